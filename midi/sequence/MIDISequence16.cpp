/*
 * Gives the sequence sixteen platform tracks, checks that they exist, lists one track's events as
 * copied records, and plays the sequence on a platform music player. Events are read with a
 * platform iterator. Each event's record is copied into a variant chosen by its type, and events
 * of other types are printed and skipped. The player is made on the first `play`, kept in
 * `player_`, and stopped, detached and disposed in `release` before the base release runs.
 * Messages are printed at once, and each failing status is also passed to `checkStatus`.
 */
#include "midi/sequence/MIDISequence16.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/NumberText.h"
#include "platform/dispatch/LineSink.h"

namespace {

// "<step> <word>: <status>. \n<sentence>", printed at once.
void printStep(int step, std::string_view word, OSStatus status, std::string_view sentence) {
    // Builds one line. For example, step 1, word "Fehler", status -50 and sentence "x" give "1
    // Fehler: -50. \nx".
    std::string line = numberText(step);
    line += ' ';
    line += word;
    line += ": ";
    line += numberText(static_cast<std::int64_t>(status));
    line += ". \n";
    line += sentence;
    printItems(line);
}

// Copies the fixed head of a record of type `Record` (at most `head` bytes, never more than
// the platform handed out) into a zeroed record.
template <class Record>
MIDISequence16::TimedMIDIEvent::Record copyHead(const void* data, UInt32 size, std::size_t head) {
    Record record{};
    // The copy length is the smallest of `head`, `size` and the record size. For example, a size
    // of 3 with a head of 5 copies 3 bytes, and the rest stays zero from the line above. Null data
    // or a length of 0 leaves the record all zero.
    const std::size_t n = std::min<std::size_t>({head, size, sizeof(Record)});
    if (data != nullptr && n != 0) std::memcpy(&record, data, n);
    return record;
}

std::optional<MIDISequence16::TimedMIDIEvent::Record> copyRecord(MusicEventType type, const void* data,
                                                                 UInt32 size) {
    // Each handled event type maps to one variant alternative. Any other type gives nullopt, which
    // the caller prints and leaves out.
    switch (type) {
        case kMusicEventType_ExtendedNote: return copyHead<ExtendedNoteOnEvent>(data, size, 32);
        case kMusicEventType_ExtendedTempo: return copyHead<ExtendedTempoEvent>(data, size, 8);
        case kMusicEventType_User: return copyHead<MusicEventUserData>(data, size, 5);
        case kMusicEventType_Meta: return copyHead<MIDIMetaEvent>(data, size, 9);
        case kMusicEventType_MIDINoteMessage: return copyHead<MIDINoteMessage>(data, size, 8);
        case kMusicEventType_MIDIChannelMessage: return copyHead<MIDIChannelMessage>(data, size, 4);
        case kMusicEventType_MIDIRawData: return copyHead<MIDIRawData>(data, size, 5);
        case kMusicEventType_Parameter: return copyHead<ParameterEvent>(data, size, 16);
        default: return std::nullopt;
    }
}

}  // namespace

void MIDISequence16::initialise() {
    MIDISequence::initialise();
    // The base initialisation runs first, and the track limit is set to 16 before `create` is
    // asked for 16 tracks.
    setMaxTracks(16);
    create(16);
}

void MIDISequence16::release() {
    // The player is stopped and detached from the sequence before it is disposed, all before the
    // base release. Setting `player_` to null makes a second release skip this block.
    if (player_ != nullptr) {
        MusicPlayerStop(player_);
        MusicPlayerSetSequence(player_, nullptr);
        DisposeMusicPlayer(player_);
        player_ = nullptr;
    }
    MIDISequence::release();
}

bool MIDISequence16::checkTracks() {
    if (getMusicSequenceField() == nullptr) {
        printItems("Fehler: Die Sequenz ist undefiniert.");
        return false;
    }
    // Each index below `trackCount` must give a track. The first failing index returns false, and
    // tracks beyond 16 are not looked at.
    for (std::uint32_t i = 0; i < trackCount; ++i) {
        MusicTrack track = nullptr;
        const OSStatus status = MusicSequenceGetIndTrack(getMusicSequenceField(), i, &track);
        if (status != noErr) {
            printItems("Warnung: Die Sequenz ist nicht kompatibel. Es müssen 16 Spuren für 16 MIDI Kanäle vorhanden "
                       "sein. : " +
                       numberText(static_cast<std::int64_t>(status)));
            checkStatus(status);
            return false;
        }
    }
    return true;
}

std::vector<MIDISequence16::TimedMIDIEvent> MIDISequence16::getTrackEvents(std::int64_t index) {
    return getTrackEvents(getTrack(index));
}

std::vector<MIDISequence16::TimedMIDIEvent> MIDISequence16::getTrackEvents(MusicTrack track) {
    std::vector<TimedMIDIEvent> result;
    MusicEventIterator iterator = nullptr;
    OSStatus status = NewMusicEventIterator(track, &iterator);
    if (status != noErr) {
        printStep(108, "Fehler", status, "Es konnte kein Iterator erzeugt werden.");
        checkStatus(status);
        return result;  // nothing to walk without an iterator
    }
    // When this query fails, `hasEvent` is forced to 0, so the loop is skipped and the iterator is
    // still disposed below.
    Boolean hasEvent = 0;
    status = MusicEventIteratorHasCurrentEvent(iterator, &hasEvent);
    if (status != noErr) {
        printStep(116, "Fehler", status, "Es konnte kein Event gefunden werden.");
        checkStatus(status);
        hasEvent = 0;
    }
    while (hasEvent) {
        MusicTimeStamp time = -1.0;
        MusicEventType type = 0;
        const void* data = nullptr;
        UInt32 size = 0;
        status = MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size);
        // A failing read skips only this event; the loop still moves on to the next one.
        if (status != noErr) {
            // Left out rather than listed with the values of an earlier event.
            printStep(132, "Fehler", status, "Es konnten keine Event Information abgerufen werden.");
        } else if (auto record = copyRecord(type, data, size)) {
            result.emplace_back(type, time, std::move(record));
        } else {
            printItems("Something or other " + numberText(static_cast<std::uint64_t>(type)));
        }
        // Either failing step ends the walk, and the events gathered so far are still returned.
        status = MusicEventIteratorHasNextEvent(iterator, &hasEvent);
        if (status != noErr) {
            printStep(235, "Warnung", status, "Es konnte keine Folge Event ermittelt weren..");
            checkStatus(status);
            break;
        }
        status = MusicEventIteratorNextEvent(iterator);
        if (status != noErr) {
            printStep(242, "Warnung", status, "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?).");
            checkStatus(status);
            break;
        }
    }
    // Reached on every path once the iterator exists.
    DisposeMusicEventIterator(iterator);
    return result;
}

void MIDISequence16::play() {
    if (getMusicSequenceField() == nullptr) {
        printItems("Fehler: Die Sequenz ist undefiniert.");
        return;
    }
    if (player_ == nullptr) {
        // The player is made only once. A failed creation leaves `player_` null, so the next call
        // tries again.
        const OSStatus status = NewMusicPlayer(&player_);
        if (status != noErr) {
            player_ = nullptr;
            printStep(269, "Fehler", status, "Der Player konnte nicht erzeugt werden.");
            checkStatus(status);
            return;
        }
    }
    // The sequence is assigned again on each call, then prerolled and started. The first failing
    // step is reported and ends the call.
    OSStatus status = MusicPlayerSetSequence(player_, getMusicSequenceField());
    if (status != noErr) {
        printStep(277, "Fehler", status, "Die Sequenz konnte nicht dem Player zugeordnet werden.");
        checkStatus(status);
        return;
    }
    status = MusicPlayerPreroll(player_);
    if (status != noErr) {
        printStep(285, "Fehler", status, "Die Sequenz konnte nicht vorbereitet werden.");
        checkStatus(status);
        return;
    }
    status = MusicPlayerStart(player_);
    if (status != noErr) {
        printStep(293, "Fehler", status, "Die Sequenz konnte nicht gestartet werden.");
        checkStatus(status);
    }
}

void MIDISequence16::stop() {
    // The player is kept, so a later `play` reuses it.
    if (player_ != nullptr) MusicPlayerStop(player_);
}

bool MIDISequence16::isPlaying() const {
    Boolean playing = 0;
    // A failing status query counts as not playing.
    if (player_ == nullptr || MusicPlayerIsPlaying(player_, &playing) != noErr) return false;
    return playing != 0;
}
