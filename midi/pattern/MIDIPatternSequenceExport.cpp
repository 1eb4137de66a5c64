// Export of the pattern grid into the platform sequence: one track per exported pattern, its
// events at their own positions, led by two stamps at beat 0 that name its place in the grid
// (channel prefix = column, sequence number = section). Sections follow each other every four
// beats; a pattern's start beat is 4 × its section index.
#include <algorithm>

#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "platform/foundation/LineSink.h"

namespace {

// The stamps an export writes: removed before new ones are added, so a pattern carries one
// pair however often it is exported.
bool isStamp(const std::shared_ptr<EventNode>& event) {
    return std::dynamic_pointer_cast<MetaChannelPrefixEvent>(event) != nullptr ||
           std::dynamic_pointer_cast<MetaSequenceNumberEvent>(event) != nullptr;
}

void removeStamps(PatternNode& pattern) {
    auto events = pattern.events();
    const auto end = std::remove_if(events.begin(), events.end(), isStamp);
    if (end == events.end()) return;
    events.erase(end, events.end());
    pattern.setEvents(std::move(events));
}

}  // namespace

void MIDIPatternSequence::updateSequence() {
    // The grid alone decides what the platform sequence holds: tracks of an earlier export or
    // of a loaded file go, and every pattern gets a new track when it is written.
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
    const auto patterns = getSections()[sectionIndex]->getPatterns();
    for (std::size_t column = 0; column < patterns.size(); ++column) {
        const auto& pattern = patterns[column];
        if (pattern == nullptr) continue;
        removeStamps(*pattern);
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
    for (std::size_t i = 0; i < getSections().size(); ++i) {
        const auto section = static_cast<std::uint16_t>(i);
        const auto pattern = getPattern(section, channelIndex);
        if (pattern == nullptr) continue;
        removeStamps(*pattern);
        exportPattern(pattern, section, channelIndex);
    }
}

void MIDIPatternSequence::exportPattern(const std::shared_ptr<PatternNode>& pattern, std::uint16_t sectionIndex,
                                        std::uint8_t channel) {
    // The stamps lead the pattern (and so its track, whose equal times keep their order), so a
    // load files every event of the track, those at beat 0 included, into this cell.
    pattern->addEvent(MetaChannelPrefixEvent::make(0.0, channel));
    pattern->addEvent(MetaSequenceNumberEvent::make(0.0, sectionIndex));
    auto events = pattern->events();
    std::rotate(events.begin(), events.end() - 2, events.end());
    pattern->setEvents(std::move(events));

    pattern->channel = channel;
    pattern->offset = 4.0 * static_cast<double>(sectionIndex);
    unlink(*pattern);
    pattern->link = createTrack();
    patternNodeToMusicTrack(pattern, pattern->link);
}

void MIDIPatternSequence::patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode,
                                                  MusicTrack musicTrack) {
    if (getMusicSequenceField() == nullptr) return writeLine("Fehler: Die Ziel Sequenz ist undefiniert.");
    if (patternNode == nullptr) return writeLine("Fehler: Das Quell Pattern ist undefiniert.");
    if (musicTrack == nullptr) return writeLine("Fehler: Die Ziel Spur ist undefiniert.");
    // The event writers ask getTrack() for the track of each event's channel; while this
    // pattern is written every index answers its own track, so no event strays into the
    // track of another pattern.
    const MusicTrack previous = exportTarget_;
    exportTarget_ = musicTrack;
    for (const auto& event : patternNode->eventChildren()) eventsToMusicTrack(event, musicTrack, 0.0);
    exportTarget_ = previous;
}

MusicTrack MIDIPatternSequence::getTrack(std::int64_t trackIndex) {
    if (exportTarget_ != nullptr) return exportTarget_;
    return MIDISequence::getTrack(trackIndex);
}

void MIDIPatternSequence::patternsToMusicSequence() { updateSequence(); }

void MIDIPatternSequence::saveToFile(const URL& url) {
    patternsToMusicSequence();
    MIDISequence::saveToFile(url);
}
