// Loading of MIDIPatternSequence: the base class reads the file into a new platform sequence,
// the grid is reset to one empty section, and the tempo track and every track are walked into
// it, every track however many. Sequence-number events (section) and channel-prefix events
// (column) move the import cursor. The grid's own stamps (a track that begins with a channel
// prefix and a sequence number at beat 0 naming a cell: what every export writes) stay out of
// the cells, since the export writes them again; a file's own (anywhere else: on the conductor
// track, later in a track, alone) are events of the song, kept in the cell they name at their
// place, or left out by name when no cell can give them back (a column past 15, a section past
// the grid's last). Every other event lands in the cell under the cursor (or, under a column
// past 15, is counted as left out of the grid's song), except tempo events (the tree's tempo
// track). Notes and user
// events are filed twice: the reported node goes to the tree track of their source track (the
// tree's tempo track for the tempo track), and the cell under the cursor gets its own copy, so
// a loaded pattern holds its notes and the next save writes them again. Lines are printed at
// once, in step order.
//
// The events are handed to their containers to be added when a container is first read or
// changed (PatternNode::PendingEvents), notes and channel messages as they lie in the platform
// track, their nodes made only then: the nodes of a large file would take many times its
// memory. Everything placing them does (the cursor, new sections, lines) happens at once, and
// so does the delegate's report of each node, in event order, before its container takes it
// (a node gets its uid and container when the container is first read). The container then
// holds the reported node itself, except for notes and channel messages, which it makes again,
// alike, from their bytes.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/NumberText.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "midi/model/SequenceNode.h"
#include "midi/sequence/TrackEventDecoder.h"
#include "platform/audiotoolbox/MIDIChannelMessage.h"
#include "platform/audiotoolbox/MIDINoteMessage.h"
#include "platform/foundation/LineSink.h"

namespace {

// "<number> <kind><status>. \n<sentence>", printed at once.
void printNumbered(int number, std::string_view kind, OSStatus status, std::string_view sentence) {
    std::string line = numberText(number);
    line += kind;
    line += numberText(static_cast<std::int64_t>(status));
    line += ". \n";
    line += sentence;
    writeLine(line);
}

constexpr std::string_view kError = " Fehler: ";
constexpr std::string_view kWarning = " Warnung: ";

// Events not yet added, in the order they were handed over: notes and channel messages as
// their bytes, other events as their nodes. Sixteen bytes an event (a file's notes wait here
// twice, for the tree and for their cell): the time and eight bytes that are a note message
// (its channel byte reduced to the low four bits, all the decoder reads of it), or a mark in
// the first byte (above 0x0F, which no such channel byte reaches) followed by a channel
// message (and its place in the file's order in the last three bytes) or the index of a node.
// A note's places (its start's and its end's) wait beside, where it has them, as two small
// numbers: its start's distance from the start of the note before it with places, and how
// much its end's distance from its start differs from that note's (a file's notes lie close
// together and last alike, so each takes a byte or two instead of four), or as a mark alone
// where both distances are those of the note before it.
class LoadedEvents final : public PatternNode::PendingEvents {
public:
    static bool takes(MusicEventType type, UInt32 size) {
        return (type == kMusicEventType_MIDINoteMessage && size == sizeof(MIDINoteMessage)) ||
               (type == kMusicEventType_MIDIChannelMessage && size >= sizeof(MIDIChannelMessage) && size <= 8);
    }
    // An event takes() said yes to, with its places in the file's order.
    void add(MusicTimeStamp time, MusicEventType type, const void* payload, const MusicEventPlace& place) {
        Raw raw;
        raw.time = time;
        if (type == kMusicEventType_MIDINoteMessage) {
            std::memcpy(raw.bytes, payload, sizeof(MIDINoteMessage));
            raw.bytes[0] &= 0x0F;
            if (place.place != kMusicEventPlace_None || place.endPlace != kMusicEventPlace_None) {
                raw.bytes[0] |= kPlacedNote;
                const std::int64_t step = static_cast<std::int64_t>(place.place) - lastPutPlace_;
                const std::int64_t span = static_cast<std::int64_t>(place.endPlace) - place.place;
                if (step == lastPutStep_ && span == lastPutSpan_) {
                    raw.bytes[0] |= kPlacesAsBefore;
                } else {
                    putNumber(step);
                    putNumber(span - lastPutSpan_);
                }
                lastPutPlace_ = place.place;
                lastPutStep_ = step;
                lastPutSpan_ = span;
            }
        } else {
            raw.bytes[0] = kChannelMark;
            std::memcpy(raw.bytes + 1, payload, sizeof(MIDIChannelMessage));
            raw.bytes[5] = static_cast<std::uint8_t>(place.place);
            raw.bytes[6] = static_cast<std::uint8_t>(place.place >> 8);
            raw.bytes[7] = static_cast<std::uint8_t>(place.place >> 16);
        }
        events_.push_back(raw);
    }
    void add(std::shared_ptr<EventNode> node) {
        Raw raw;
        raw.bytes[0] = kNodeMark;
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        std::memcpy(raw.bytes + 4, &index, sizeof index);
        nodes_.push_back(std::move(node));
        events_.push_back(raw);
    }
    void makeInto(PatternNode& container) override {
        const TrackEventDecoder decoder;
        auto read = notePlaces_.cbegin();
        std::int64_t lastTakenPlace = 0;
        std::int64_t lastTakenStep = 0;
        std::int64_t lastTakenSpan = 0;
        for (const Raw& raw : events_) {
            if (raw.bytes[0] == kNodeMark) {
                std::uint32_t index = 0;
                std::memcpy(&index, raw.bytes + 4, sizeof index);
                container.addEvent(nodes_[index]);
                continue;
            }
            DecodedEvent event;
            if (raw.bytes[0] == kChannelMark) {
                const MusicEventPlace place{raw.bytes[5] | (std::uint32_t{raw.bytes[6]} << 8) |
                                                (std::uint32_t{raw.bytes[7]} << 16),
                                            kMusicEventPlace_None};
                event = decoder.decode(raw.time, kMusicEventType_MIDIChannelMessage, raw.bytes + 1,
                                       sizeof(MIDIChannelMessage), place);
            } else {
                MusicEventPlace place{};
                if (raw.bytes[0] & kPlacedNote) {
                    if ((raw.bytes[0] & kPlacesAsBefore) == 0) {
                        lastTakenStep = takeNumber(read);
                        lastTakenSpan += takeNumber(read);
                    }
                    lastTakenPlace += lastTakenStep;
                    place.place = static_cast<std::uint32_t>(lastTakenPlace);
                    place.endPlace = static_cast<std::uint32_t>(lastTakenPlace + lastTakenSpan);
                }
                std::uint8_t note[sizeof(MIDINoteMessage)];
                std::memcpy(note, raw.bytes, sizeof note);
                note[0] &= 0x0F;
                event = decoder.decode(raw.time, kMusicEventType_MIDINoteMessage, note, sizeof note, place);
            }
            if (event.node) container.addEvent(event.node);
        }
        events_.clear();
        nodes_.clear();
        notePlaces_.clear();
        lastPutPlace_ = 0;
        lastPutStep_ = 0;
        lastPutSpan_ = 0;
    }

private:
    struct Raw {
        MusicTimeStamp time = 0.0;
        std::uint8_t bytes[8] = {};
    };
    static_assert(sizeof(Raw) == 16);
    static constexpr std::uint8_t kChannelMark = 0x10;
    static constexpr std::uint8_t kNodeMark = 0x20;
    static constexpr std::uint8_t kPlacedNote = 0x40;  // on a note's channel byte: its places wait
    // With kPlacedNote: its start lies as far from the note before it, and its end from its
    // start, as that note's did from the one before it and from its start (nothing waits).
    static constexpr std::uint8_t kPlacesAsBefore = 0x80;
    std::deque<Raw> events_;
    std::vector<std::shared_ptr<EventNode>> nodes_;
    // The notes' places: each number (a signed distance) in groups of seven bits, low first,
    // the lowest bit of the first group its sign, the top bit of each group set where another
    // follows.
    std::deque<std::uint8_t> notePlaces_;
    std::int64_t lastPutPlace_ = 0;
    std::int64_t lastPutStep_ = 0;
    std::int64_t lastPutSpan_ = 0;

    void putNumber(std::int64_t n) {
        auto bits = n < 0 ? (static_cast<std::uint64_t>(-(n + 1)) << 1) | 1u : static_cast<std::uint64_t>(n) << 1;
        while (bits >= 0x80) {
            notePlaces_.push_back(static_cast<std::uint8_t>(bits | 0x80));
            bits >>= 7;
        }
        notePlaces_.push_back(static_cast<std::uint8_t>(bits));
    }
    static std::int64_t takeNumber(std::deque<std::uint8_t>::const_iterator& at) {
        std::uint64_t bits = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = *at++;
            bits |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) break;
        }
        return (bits & 1u) ? -static_cast<std::int64_t>(bits >> 1) - 1 : static_cast<std::int64_t>(bits >> 1);
    }
};

LoadedEvents& pendingOf(PatternNode& container) {
    auto* pending = dynamic_cast<LoadedEvents*>(container.pendingEvents());
    if (pending == nullptr) {
        auto made = std::make_shared<LoadedEvents>();
        pending = made.get();
        container.setPendingEvents(std::move(made));
    }
    return *pending;
}

// Hands an event to `container`: made later when its kind allows (LoadedEvents::takes), else
// `node` itself, added later.
void handOver(PatternNode& container, const std::shared_ptr<EventNode>& node, MusicTimeStamp time,
              MusicEventType type, const void* payload, UInt32 size, const MusicEventPlace& place) {
    if (LoadedEvents::takes(type, size)) pendingOf(container).add(time, type, payload, place);
    else pendingOf(container).add(node);
}

std::string frameLine(std::string_view tail, int dashesAfter) {
    std::string line(33, '-');
    line += " Pattern Sequence ";
    line.append(static_cast<std::size_t>(dashesAfter), '-');
    line += tail;
    return line;
}

}  // namespace

void MIDIPatternSequence::loadFromFile(const URL& url) {
    // The tracks the patterns name belong to the sequence the load replaces.
    forgetTracks();
    MIDISequence::loadFromFile(url);
    // The loaded sequence is the grid's own: a sequence adopted before is no longer held, so
    // nothing is left to read later (a read that breaks off leaves the grid empty for good).
    adoptedUnread_ = false;
    loading_ = true;
    try {
        musicTrackToPatterns();
    } catch (...) {
        loading_ = false;
        throw;
    }
    loading_ = false;
}

bool MIDIPatternSequence::holdsWrittenEvents() const {
    // Every section starts with the name "New Pattern" in its first cell, and every export
    // stamps the cells anew: neither is anything a caller wrote.
    static constexpr std::string_view kNewPattern = "New Pattern";
    for (const auto& section : getSections()) {
        const auto patterns = section->getPatterns();
        for (std::size_t column = 0; column < patterns.size(); ++column) {
            if (patterns[column] == nullptr) continue;
            for (const auto& event : patterns[column]->eventList()) {
                if (std::dynamic_pointer_cast<MetaChannelPrefixEvent>(event) != nullptr ||
                    std::dynamic_pointer_cast<MetaSequenceNumberEvent>(event) != nullptr)
                    continue;
                const auto name = std::dynamic_pointer_cast<MetaTrackNameEvent>(event);
                if (column == 0 && name != nullptr && event->position == 0.0 &&
                    std::string_view(reinterpret_cast<const char*>(name->data.data()), name->data.size()) == kNewPattern)
                    continue;
                return true;
            }
        }
    }
    return false;
}

void MIDIPatternSequence::musicTrackToPatterns() {
    // A load replaces the grid by its own choice; a read asked for on its own says what it drops.
    if (!loading_ && holdsWrittenEvents()) {
        writeLine("Warnung: Das Raster wird durch die Sequenz ersetzt; seine bisherigen Events werden verworfen.");
    }
    const bool unread = adoptedUnread_;
    // The cells' tracks are the ones this read walks (an export's, or a load's stamped ones):
    // clearing the grid must not delete them first.
    forgetTracks();
    try {
        clearAllSections();
        // The grid holds what the file holds: no "New Pattern" beside the loaded one.
        if (!getSections().empty()) getSections().front()->clear();
        musicSequenceToSequenceNode();
    } catch (...) {
        // A half-read grid would be what the next save writes: the grid and the tree are left
        // empty instead (the delegates are not called again: one of them may have thrown), and a
        // sequence the caller handed over counts as unread again, so no export replaces it.
        forgetTracks();
        auto& sections = modifySections();
        sections.clear();
        sections.push_back(std::make_shared<Section>());
        sections.front()->clear();
        if (const auto tree = getSequenceNodeField()) tree->clear();
        setCurrentPattern(nullptr);
        setCurrentChannelIndex(0);
        setCurrentPatternIndex(0);
        setSequenceLength(0.0);
        // Only a caller's sequence stays unread (its tracks must not be replaced by an export);
        // the grid's own is never read again by itself, so the grid stays empty.
        adoptedUnread_ = unread && !ownsSequence(getMusicSequenceField());
        writeLine("Fehler: Das Lesen der Sequenz wurde abgebrochen; das Raster und der Baum sind leer.");
        throw;
    }
}

void MIDIPatternSequence::musicSequenceToSequenceNode() {
    MusicSequence sequence = getMusicSequenceField();
    if (sequence == nullptr) return writeLine("Fehler: Die Sequenz ist undefiniert.");
    adoptedUnread_ = false;  // the grid reads it now
    // The tree holds what this read finds, as the grid does: a second read must not add to it.
    // A grid without a tree gets one, which the record of a tree taken away goes into and is
    // replaced by what the sequence lacks, as a tree's own record is.
    lackedEventsRecord()->clear();
    noteLackedEventsInTree();
    setCurrentPattern(nullptr);
    setCurrentChannelIndex(0);
    setCurrentPatternIndex(0);
    setSequenceLength(0.0);
    droppedAtRead_ = 0;
    writeLine("\nDiagnose:");
    writeLine(frameLine("START", 36));

    MusicTrack tempoTrack = nullptr;
    OSStatus status = MusicSequenceGetTempoTrack(sequence, &tempoTrack);
    diagnose("\nDiagnose: Tempo Spur :");
    if (status != noErr) {
        printNumbered(188, kError, status, "Die Tempo Spur konnte nicht ermittelt werden.");
        checkStatus(status);
        noteUnread("Tempo Spur (nicht gelesen)");
    } else {
        getTrackLength(tempoTrack);
        getTrackTimeResolution(tempoTrack);
        iterateEvents(tempoTrack, -1);
    }

    UInt32 count = 0;
    status = MusicSequenceGetTrackCount(sequence, &count);
    if (status != noErr) {
        printNumbered(206, kError, status, "Die Anzahl der Spuren konnte nicht ermittelt werden.");
        checkStatus(status);
        noteUnread("Spuren (ihre Anzahl war nicht lesbar)");
    }
    diagnose("Diagnose: Es wurden " + std::to_string(count) + " Spuren in der MIDI Datei gefunden.");

    // Every track is read, however many the sequence holds: a track left unread would be
    // missing from the next save, and the grid writes a track for each of its non-empty cells
    // (more than the track limit of 10,000 in a grid of many sections), so a file it saved
    // comes back whole.
    for (UInt32 i = 0; i < count; ++i) {
        MusicTrack track = nullptr;
        status = MusicSequenceGetIndTrack(sequence, i, &track);
        if (status != noErr) {
            printNumbered(225, kError, status, "Für den Index konnte keine Spur ermittelt werden.");
            checkStatus(status);
            noteUnread("Spuren " + std::to_string(i) + " bis " + std::to_string(count - 1) + " (nicht gelesen)");
            break;
        }
        diagnose("\nDiagnose: Spur Nr. " + std::to_string(i) + ":");
        getTrackLength(track);
        getTrackLoopInfo(track);
        getTrackOffsetTime(track);
        getTrackMuteStaus(track);
        getTrackSoloStatus(track);
        getTrackAutomatedParameters(track);
        iterateEvents(track, static_cast<std::int64_t>(i));
    }
    if (droppedAtRead_ != 0) {
        writeLine("Warnung: " + numberText(droppedAtRead_) +
                  " Event(s) der Sequenz haben keinen Platz im Raster (ein Kanal Prefix über 15 wählte ihre Spalte) "
                  "und fehlen darin; jede Sicherung wird verweigert, bis das Lied sie nicht mehr braucht "
                  "(getSequenceNode()->lackedEvents = 0 nimmt den Verlust an).");
    }
    writeLine("\nDiagnose:");
    writeLine(frameLine("STOP", 37) + "\n");
}

namespace {

// Whether a place stamp's value is one the grid writes as its own: a channel prefix of one
// byte naming a column (0-15), a sequence number of two bytes naming a section the grid holds.
bool gridStampValue(const DecodedEvent& event, std::uint16_t sections) {
    const auto& meta = static_cast<const MetaEvent&>(*event.node);
    if (event.row == 15) return meta.data.size() == 1 && meta.data[0] < MIDIPatternSequence::Section::channelCount;
    return meta.data.size() == 2 && static_cast<const MetaSequenceNumberEvent&>(meta).getSequenceNumber() < sections;
}

}  // namespace

void MIDIPatternSequence::keepFileStamp(const DecodedEvent& event) {
    moveCursor(event);
    const auto cell = getCurrentPattern();
    if (cell == nullptr) {
        // A column past 15: the stamp, as the events after it, has no cell.
        ++droppedAtRead_;
        leaveOutOfSong(*event.node, false);
    } else if (event.row == 5 &&
               static_cast<const MetaSequenceNumberEvent&>(*event.node).getSequenceNumber() != getCurrentPatternIndex()) {
        // A section past the grid's last: the events after it go to the last, the number itself
        // cannot be given back.
        writeLine("Warnung: Die Sequenznummer " +
                  numberText(static_cast<unsigned>(
                      static_cast<const MetaSequenceNumberEvent&>(*event.node).getSequenceNumber())) +
                  " hat keinen Platz im Raster und fehlt darin; jede Sicherung wird verweigert, bis das Lied sie "
                  "nicht mehr braucht (getSequenceNode()->lackedEvents = 0 nimmt den Verlust an).");
        leaveOutOfSong(*event.node, false);
    } else {
        handOver(*cell, event.node, event.node->position, kMusicEventType_Meta, nullptr, 0, MusicEventPlace{});
    }
    if (const auto delegate = getDelegate()) reportFound(*delegate, event.operation, event.node);
}

void MIDIPatternSequence::moveCursor(const DecodedEvent& event) {
    if (event.row == 5) {
        std::uint16_t section = static_cast<const MetaSequenceNumberEvent&>(*event.node).getSequenceNumber();
        if (section >= maxImportedSections) {
            writeLine("Warnung: Die Sektionsnummer " + numberText(static_cast<unsigned>(section)) +
                      " ist größer als das Maximum; die Events werden in Sektion " +
                      numberText(static_cast<unsigned>(maxImportedSections - 1)) + " abgelegt.");
            section = maxImportedSections - 1;
        }
        setCurrentPatternIndex(section);
    } else if (event.row == 15) {
        setCurrentChannelIndex(static_cast<const MetaChannelPrefixEvent&>(*event.node).getPrefix());
    }
    // The cell under the cursor from now on (its section made now, so a track of stamps alone
    // still shows its section); none for a column past 15, whose events the read counts.
    setCurrentPattern(getCurrentChannelIndex() < Section::channelCount ? cellAtCursor() : nullptr);
}

std::shared_ptr<PatternNode> MIDIPatternSequence::cellAtCursor() {
    const std::size_t before = getSections().size();
    // A file's sections are what it holds: growing the grid to them loses nothing, so no line.
    growToSection(getCurrentPatternIndex());
    auto pattern = getPattern(getCurrentPatternIndex(), getCurrentChannelIndex());
    // Sections a file addresses come as the file has them: without a "New Pattern" of their own.
    for (std::size_t i = before; i < getSections().size(); ++i) getSections()[i]->clear();
    return pattern;
}

std::shared_ptr<PatternNode> MIDIPatternSequence::cursorPattern(const DecodedEvent& event) {
    // A column past 15 (a channel prefix over 15 chose it) is no cell: the event is missing
    // from the grid, so the song lacks it (counted, named in one line after the read).
    if (getCurrentChannelIndex() >= Section::channelCount) {
        ++droppedAtRead_;
        leaveOutOfSong(*event.node, false);
        return nullptr;
    }
    auto pattern = cellAtCursor();
    setCurrentPattern(pattern);
    return pattern;
}

void MIDIPatternSequence::iterateEvents(MusicTrack track, std::int64_t index) {
    if (track == nullptr) return writeLine("Fehler: Die Spur ist undefiniert.");
    MusicEventIterator iterator = nullptr;
    OSStatus status = NewMusicEventIterator(track, &iterator);
    // A platform failure leaves events of the track unread: the grid's song lacks them
    // (noteUnread), so its saves refuse until the caller accepts the loss.
    if (status != noErr) {
        printNumbered(266, kError, status, "Es konnte kein Iterator erzeugt werden.");
        return noteUnread(readTrackName(index) + " (nicht lesbar)");
    }
    Boolean hasEvent = 0;
    status = MusicEventIteratorHasCurrentEvent(iterator, &hasEvent);
    if (status != noErr) {
        printNumbered(275, kError, status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden.");
        DisposeMusicEventIterator(iterator);
        return noteUnread(readTrackName(index) + " (nicht lesbar)");
    }

    const auto tree = getSequenceNodeField();
    const TrackEventDecoder decoder([](std::string_view line) { writeLine(line); }, "", *this);
    // Decodes the grid's copy of a note or user event; its lines were printed for the first.
    const TrackEventDecoder copier([](std::string_view) {}, "", *this);
    bool stamped = false;
    // The first event of the track when it may open the grid's own stamps (a channel prefix at
    // beat 0 naming a column): held back until the next event says whether a sequence number
    // at beat 0 follows it.
    std::optional<DecodedEvent> head;
    std::uint64_t eventsRead = 0;
    const TrackEventDecoder::Placement place = [&](const DecodedEvent& event) -> std::shared_ptr<PatternNode> {
        // Notes and user events: the tree track of the source track (the tempo track for the
        // tempo track itself), or the tree's last track when it has fewer: the tree is no part
        // of what the grid saves (the cell keeps its own copy), so nothing is moved in a file
        // and no line is due; tempo events: the tree's tempo track.
        if (event.row == 1 || event.row == 4) {
            if (!tree) return nullptr;
            if (index < 0) return tree->getTempoTrack();
            if (tree->getTrackCount() == 0) tree->growTo(1);
            const std::int64_t last = static_cast<std::int64_t>(tree->getTrackCount()) - 1;
            return tree->getTrack(static_cast<std::uint16_t>(std::min<std::int64_t>(index, last)));
        }
        if (event.track == TreeTrack::Tempo) return tree ? tree->getTempoTrack() : nullptr;
        return cursorPattern(event);
    };

    MusicTimeStamp lastRead = 0.0;
    while ((hasEvent & 1) != 0) {
        MusicTimeStamp time = 0.0;
        MusicEventType type = 0;
        const void* payload = nullptr;
        UInt32 size = 0;
        // With the event's place in the file's order.
        MusicEventPlace at{kMusicEventPlace_None, kMusicEventPlace_None};
        status = MusicEventIteratorGetEventInfoAndPlace(iterator, &time, &type, &payload, &size, &at);
        if (status != noErr) {
            printNumbered(296, kError, status, "Zum Event konnten keine Informationen abgerufen werden.");
            noteUnread(unreadEventName(index, lastRead));
        } else {
            lastRead = time;
            ensureSongLength(time);
            const DecodedEvent event = decoder.decode(time, type, payload, size, at);
            ++eventsRead;
            if (event.unreadable) noteUnread(emptyEventName(index, time));
            if (event.noNodeKind) noteUnread(noNodeEventName(index, time));
            const bool placeStamp = event.node && (event.row == 5 || event.row == 15);
            const auto sections = static_cast<std::uint16_t>(maxImportedSections);
            bool gridPair = false;
            if (head) {
                stamped = true;
                gridPair = placeStamp && event.row == 5 && time == 0.0 && eventsRead == 2 && gridStampValue(event, sections);
                if (gridPair) {
                    // The grid's own stamps: they move the cursor and are reported, and stay out
                    // of the cell, since every export writes them in front of each cell's track.
                    moveCursor(*head);
                    if (const auto delegate = getDelegate()) reportFound(*delegate, head->operation, head->node);
                    moveCursor(event);
                    if (const auto delegate = getDelegate()) reportFound(*delegate, event.operation, event.node);
                } else {
                    keepFileStamp(*head);
                }
                head.reset();
            }
            if (gridPair) {
                // read whole above
            } else if (placeStamp && index >= 0 && eventsRead == 1 && event.row == 15 && time == 0.0 &&
                       gridStampValue(event, sections)) {
                head = event;
            } else if (placeStamp) {
                // The file's own stamp: it moves the cursor, and the cell it names keeps it.
                stamped = true;
                keepFileStamp(event);
            } else if (event.node) {
                // Placed now, added when first read; the delegate hears of the node at once.
                if (auto container = place(event)) {
                    handOver(*container, event.node, time, type, payload, size, at);
                    if (const auto delegate = getDelegate()) reportFound(*delegate, event.operation, event.node);
                }
                // The cell keeps the note or user event too (not reported a second time).
                if (event.row == 1 || event.row == 4) {
                    if (auto cell = cursorPattern(event)) {
                        if (LoadedEvents::takes(type, size)) {
                            handOver(*cell, nullptr, time, type, payload, size, at);
                        } else if (const DecodedEvent copy = copier.decode(time, type, payload, size, at); copy.node) {
                            handOver(*cell, copy.node, time, type, payload, size, at);
                        }
                    }
                }
            }
        }
        bool nextUnknown = false;
        status = MusicEventIteratorHasNextEvent(iterator, &hasEvent);
        if (status != noErr) {
            printNumbered(1150, kWarning, status, "Das Folge Event konnte nicht ermittelt werden.");
            checkStatus(status);
            hasEvent = 0;  // unknown: reading on could repeat the same event for ever
            nextUnknown = true;
        }
        const bool more = (hasEvent & 1) != 0;
        status = MusicEventIteratorNextEvent(iterator);
        if (status != noErr) {
            printNumbered(1157, kWarning, status, "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?).");
            checkStatus(status);
            hasEvent = 0;  // the iterator did not move: the next read would repeat this event
            // Events the track still holds are not read: those the platform said follow, or
            // (when it could not say) possibly some.
            if (more || nextUnknown) noteUnread(restUnreadName(index, lastRead));
        } else if (nextUnknown) {
            // Moved on: whether an event stands there says whether the rest goes unread.
            Boolean left = 0;
            if (MusicEventIteratorHasCurrentEvent(iterator, &left) != noErr || (left & 1) != 0) {
                noteUnread(restUnreadName(index, lastRead));
            }
        }
    }
    DisposeMusicEventIterator(iterator);
    // A track of a channel prefix alone: the file's own.
    if (head) {
        stamped = true;
        keepFileStamp(*head);
    }

    // A track that names its place in the grid is that cell's track from now on, so clearing
    // or replacing the cell removes it.
    if (stamped && index >= 0 && getCurrentPattern() != nullptr) getCurrentPattern()->link = track;
}
