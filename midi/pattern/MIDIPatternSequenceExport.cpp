// Export of the pattern grid into the platform sequence: one track per exported pattern, its
// events at their own positions, led by two stamps at beat 0 that name its place in the grid
// (channel prefix = column, sequence number = section). Sections follow each other every four
// beats; a pattern's start beat is 4 × its section index.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/NumberText.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "platform/foundation/LineSink.h"

namespace {

// The kinds of the place stamps an export writes in front of every cell's track.
bool isStamp(const std::shared_ptr<EventNode>& event) {
    return std::dynamic_pointer_cast<MetaChannelPrefixEvent>(event) != nullptr ||
           std::dynamic_pointer_cast<MetaSequenceNumberEvent>(event) != nullptr;
}

// Whether a stamp names cell (section, column), so that written in that cell's track (after the
// cell's own stamps) it moves a load's cursor nowhere else: a file's own stamp, which a load
// keeps in the cell it names, is written back in place. One that names another cell would file
// the cell's later events there on a load.
bool namesCell(const EventNode& event, std::uint64_t section, std::uint64_t column) {
    if (const auto* number = dynamic_cast<const MetaSequenceNumberEvent*>(&event)) {
        return number->getSequenceNumber() == section;
    }
    if (const auto* prefix = dynamic_cast<const MetaChannelPrefixEvent*>(&event)) return prefix->getPrefix() == column;
    return true;
}

constexpr std::string_view kStampInCell =
    "Fehler: Ein Pattern hält einen Kanal Prefix oder eine Sequenznummer, die ein anderes Pattern benennen (Spalte "
    "und Sektion setzt das Raster selbst); das Event wird nicht geschrieben.";

constexpr std::string_view kUnreadAdoption =
    "Fehler: Die übernommene Sequenz wurde noch nicht in das Raster gelesen (musicTrackToPatterns); ein Export würde "
    "ihre Spuren ersetzen und wird nicht ausgeführt.";
constexpr std::string_view kUnreadAdoptionNotSaved =
    "Fehler: Die übernommene Sequenz wurde noch nicht in das Raster gelesen (musicTrackToPatterns); ein Export würde "
    "ihre Spuren ersetzen. Die Datei wurde nicht gespeichert, die Sequenz bleibt unverändert.";
constexpr std::string_view kUnreadAdoptionNotWritten =
    "Fehler: Die übernommene Sequenz wurde noch nicht in das Raster gelesen (musicTrackToPatterns); das Event wird "
    "nicht geschrieben.";
constexpr std::string_view kOutsideTheGrid =
    "Fehler: Die Pattern Sequenz speichert nur ihr Raster; ein Event außerhalb eines Patterns wird nicht geschrieben "
    "(ein create...Event Schreiber oder getPattern(...)->addEvent legt es in ein Pattern).";

}  // namespace

bool MIDIPatternSequence::refusesUnreadAdoption(std::string_view refusal) {
    if (!adoptedUnread_) return false;
    if (keepsUnreadAdoption(refusal)) return true;
    // Nothing in it an export would delete: the grid reads it now, so the adopted song (empty
    // but for tempo events) replaces the grid's, as a read would, and is what the grid exports.
    const bool wasLoading = loading_;
    loading_ = true;  // adopting replaces the song by the caller's choice: no warning
    try {
        musicTrackToPatterns();
    } catch (...) {
        loading_ = wasLoading;
        throw;
    }
    loading_ = wasLoading;
    return false;
}

void MIDIPatternSequence::updateSequence() {
    // The grid alone decides what the platform sequence holds: tracks of an earlier export or
    // of a loaded file go, and every pattern gets a new track when it is written.
    if (refusesUnreadAdoption(kUnreadAdoption)) return;
    // The sequence is rebuilt from the whole grid: what earlier writes left out is forgotten,
    // and every event this export cannot write is recorded anew. The grid was read together
    // with the tree: what the tree lacks, the grid lacks.
    forgetLeftOutEvents(lackedEventsRecord().get());
    forgetTracks();
    deleteAllTracks();
    // A load put the tempo track's meta events in the grid, which writes them again.
    MusicTrack tempoTrack = nullptr;
    if (getMusicSequenceField() != nullptr &&
        MusicSequenceGetTempoTrack(getMusicSequenceField(), &tempoTrack) == noErr) {
        removeReexportedTempoMetas(tempoTrack, true);
    }
    setSequenceLength(0.0);
    for (std::size_t i = 0; i < getSections().size(); ++i) updateSection(static_cast<std::uint16_t>(i));
}

void MIDIPatternSequence::updateSection(std::uint16_t sectionIndex) {
    if (sectionIndex >= getSections().size()) return writeLine("Fehler: Mit der Anzahl der Sektionen stimmt etwas nicht.");
    // The grid's tracks would be mixed into the caller's, and the read the save asks for first
    // would drop them again.
    if (refusesUnreadAdoption(kUnreadAdoption)) return;
    const auto patterns = getSections()[sectionIndex]->getPatterns();
    for (std::size_t column = 0; column < patterns.size(); ++column) {
        const auto& pattern = patterns[column];
        if (pattern == nullptr) continue;
        if (pattern->isEmpty()) {
            // Nothing to write; an earlier export's track would show content that is gone.
            unlink(*pattern);
            continue;
        }
        exportPattern(pattern, sectionIndex, static_cast<std::uint8_t>(column));
    }
}

void MIDIPatternSequence::updateTrack(std::uint8_t channelIndex) {
    if (channelIndex > 15) return writeLine("Fehler: Mit dem Pattern Index (Kanal) stimmt etwas nicht.");
    if (refusesUnreadAdoption(kUnreadAdoption)) return;
    for (std::size_t i = 0; i < getSections().size(); ++i) {
        const auto section = static_cast<std::uint16_t>(i);
        const auto pattern = getPattern(section, channelIndex);
        if (pattern == nullptr) continue;
        exportPattern(pattern, section, channelIndex);
    }
}

void MIDIPatternSequence::exportPattern(const std::shared_ptr<PatternNode>& pattern, std::uint16_t sectionIndex,
                                        std::uint8_t channel) {
    pattern->channel = channel;
    pattern->offset = 4.0 * static_cast<double>(sectionIndex);
    unlink(*pattern);
    pattern->link = createTrack();
    writeStamps(pattern->link, sectionIndex, channel);
    patternNodeToMusicTrack(pattern, pattern->link);
}

void MIDIPatternSequence::writeStamps(MusicTrack track, std::uint16_t sectionIndex, std::uint8_t channel) {
    // The stamps lead the track (equal times keep their order), so a read files every event of
    // the track, those at beat 0 included, into this cell. They are the grid's marks of place,
    // written straight into the track: never added to the cell (its events stay the caller's),
    // and no event of the song for the delegate to hear of.
    if (track == nullptr) return;
    const auto write = [track](std::uint8_t type, std::initializer_list<std::uint8_t> payload) {
        // A meta record: its 8-byte head, then the payload (past the declared one-byte array).
        alignas(MIDIMetaEvent) std::uint8_t record[sizeof(MIDIMetaEvent) + 4] = {};
        auto* meta = reinterpret_cast<MIDIMetaEvent*>(record);
        meta->metaEventType = type;
        meta->dataLength = static_cast<std::uint32_t>(payload.size());
        std::memcpy(record + offsetof(MIDIMetaEvent, data), payload.begin(), payload.size());
        const OSStatus status = MusicTrackNewMetaEvent(track, 0.0, meta);
        if (status != noErr) {
            writeLine("Fehler: Die Platzmarke eines Patterns konnte nicht geschrieben werden: " +
                      numberText(static_cast<std::int64_t>(status)));
        }
    };
    write(0x20, {channel});
    write(0x00, {static_cast<std::uint8_t>(sectionIndex & 0xFF), static_cast<std::uint8_t>(sectionIndex >> 8)});  // low byte first
}

void MIDIPatternSequence::patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode,
                                                  MusicTrack musicTrack) {
    if (getMusicSequenceField() == nullptr) return writeLine("Fehler: Die Ziel Sequenz ist undefiniert.");
    if (patternNode == nullptr) return writeLine("Fehler: Das Quell Pattern ist undefiniert.");
    if (musicTrack == nullptr) {
        writeLine("Fehler: Die Ziel Spur ist undefiniert.");
        for (const auto& event : patternNode->eventChildren()) {
            if (event != nullptr) refusedWrite(*event);
        }
        return;
    }
    // The event writers ask getTrack() for the track of each event's channel; while this
    // pattern is written every index answers its own track, so no event strays into the
    // track of another pattern.
    const MusicTrack previous = exportTarget_;
    exportTarget_ = musicTrack;
    // The cell this pattern is (the export sets its channel and start beat).
    const double section = patternNode->offset / 4.0;
    const bool placed = std::isfinite(section) && section >= 0.0 && section == std::floor(section);
    patternNode->forEachEvent([&](const std::shared_ptr<EventNode>& event) {
        if (event != nullptr && isStamp(event) &&
            !(placed && namesCell(*event, static_cast<std::uint64_t>(section), patternNode->channel))) {
            // Written into the track it would place the cell's later events elsewhere on a load:
            // left out, so every save refuses until it is taken out of the cell.
            writeLine(kStampInCell);
            return refusedWrite(*event);
        }
        eventsToMusicTrack(event, musicTrack, 0.0);
    });
    exportTarget_ = previous;
}

MusicTrack MIDIPatternSequence::getTrack(std::int64_t trackIndex) {
    if (exportTarget_ != nullptr) return exportTarget_;
    return MIDISequence::getTrack(trackIndex);
}

void MIDIPatternSequence::patternsToMusicSequence() { updateSequence(); }

void MIDIPatternSequence::saveToFile(const URL& url) {
    // An adopted sequence the grid has not read is saved as it stands or not at all: while it
    // lacks events of the song written into it, its save refuses as every save of it does.
    if (adoptedUnread_ && leftOutEventCount() != 0) return MIDISequence::saveToFile(url);
    if (keepsUnreadAdoption(kUnreadAdoptionNotSaved)) return setSaveStatus(kAudioToolboxErr_CannotDoInCurrentContext);
    patternsToMusicSequence();
    MIDISequence::saveToFile(url);
}

void MIDIPatternSequence::addWrittenEvent(const std::shared_ptr<EventNode>& node, const std::function<void()>& write) {
    // Every write the grid cannot keep in a cell is left out of its song (leaveOutOfSong): named,
    // and every save of the sequence refuses, through any holder, until the loss is accepted.
    // The read a save asks for first replaces the grid: a write kept there now would be lost.
    if (refusesUnreadAdoption(kUnreadAdoptionNotWritten)) return leaveOutOfSong(*node, true);
    // A channel kind on a channel above 15 has no column; its writer refuses it with its line
    // (and records it on the sequence, which the grid's next export would forget).
    const bool channelVoice = node->statusMask >= 0x80 && node->statusMask < 0xF0;
    if (channelVoice && node->channel > 15) {
        const std::uint64_t before = leftOutEventCount();
        placing_ = node.get();
        write();
        placing_ = nullptr;
        return leaveOutOfSong(*node, leftOutEventCount() == before);
    }
    // The section that holds the position (sections start every four beats), the column of the
    // channel (kinds without one have channel 0).
    const double section = std::floor(node->position / 4.0);
    // Channel prefixes and sequence numbers name a cell: kept in the cell they land in when they
    // name it (written in place, as a file's own are), else they would place the cell's later
    // events elsewhere on a load. A plain meta node of either type has no value to check.
    const auto meta = std::dynamic_pointer_cast<MetaEvent>(node);
    const bool stampType = isStamp(node) || (meta != nullptr && (meta->type == 0x00 || meta->type == 0x20));
    if (stampType && (!isStamp(node) || !(section >= 0.0 && namesCell(*node, static_cast<std::uint64_t>(section), node->channel)))) {
        writeLine("Fehler: Ein Kanal Prefix oder eine Sequenznummer, die ein anderes Pattern benennen als das, in "
                  "das sie fallen (Spalte und Sektion setzt das Raster beim Export selbst); das Event wird nicht "
                  "geschrieben.");
        return leaveOutOfSong(*node, true);
    }
    if (!(section >= 0.0 && section < static_cast<double>(maxImportedSections))) {
        writeLine("Fehler: Die Position " + numberText(node->position) +
                  " liegt außerhalb des Rasters (Sektionen 0 bis " +
                  numberText(static_cast<unsigned>(maxImportedSections - 1)) +
                  ", je 4 Schläge); das Event wird nicht geschrieben.");
        return leaveOutOfSong(*node, true);
    }
    // The section the position asks for is made without a line: the write loses nothing.
    growToSection(static_cast<std::uint16_t>(section));
    const auto cell = getPattern(static_cast<std::uint16_t>(section), node->channel);
    if (cell == nullptr) return leaveOutOfSong(*node, true);  // getPattern() said why
    cell->addEvent(node);
    // Written into the cell's track too, so the platform sequence shows it before the next
    // export; the node is in the grid either way. A new track starts with the cell's stamps,
    // so that a read of the sequence before the next export files it here too.
    if (cell->link == nullptr) {
        cell->link = createTrack();
        writeStamps(cell->link, static_cast<std::uint16_t>(section), node->channel);
    }
    if (cell->link == nullptr) return;
    const MusicTrack previous = exportTarget_;
    exportTarget_ = cell->link;
    placing_ = node.get();
    write();
    placing_ = nullptr;
    exportTarget_ = previous;
}

MusicTrack MIDIPatternSequence::messageTrack(const EventNode& event, std::int64_t) {
    if (exportTarget_ != nullptr) return exportTarget_;
    writeLine(kOutsideTheGrid);
    // The writer records the refusal on the sequence, which the next export forgets: an event
    // no cell holds is lost with it, so the grid's song keeps the record (one the grid places
    // itself is counted there).
    if (&event != placing_ && !heldInCell(event)) leaveOutOfSong(event, false);
    return nullptr;
}

bool MIDIPatternSequence::heldInCell(const EventNode& event) const {
    const auto pattern = event.pattern.lock();
    if (pattern == nullptr) return false;
    bool isCell = false;
    for (const auto& section : getSections()) {
        for (const auto& cell : section->getPatterns()) isCell = isCell || cell == pattern;
        if (isCell) break;
    }
    if (!isCell) return false;
    for (const auto& held : pattern->eventList()) {
        if (held.get() == &event) return true;
    }
    return false;
}
