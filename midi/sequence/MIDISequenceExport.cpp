// Export of the sequence tree into the platform sequence: every event goes through its kind's
// message writer, so it reaches the platform track of its channel, the delegate and the song
// length exactly as a freshly written event does; tempo events are written directly.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <typeinfo>

#include "midi/model/ChannelEvents.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequenceTexts.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/TrackNode.h"
#include "midi/sequence/TrackEventDecoder.h"

using namespace midi_sequence_texts;

namespace {

constexpr std::string_view kNoTargetSequence = "Die Ziel Sequenz ist undefiniert.";
constexpr std::string_view kNoTargetTrack = "Die Ziel Spur ist undefiniert.";
constexpr std::string_view kNoSourceTrack = "Die Quell Spur ist undefiniert.";
constexpr std::string_view kNoSourcePattern = "Das Quell Pattern ist undefiniert.";
constexpr std::string_view kNoUpdateTrack = "Die Zielspur für das Update konnte nicht ermittelt werden.";
constexpr std::string_view kUnassigned = "Ein Element konnte der Sequenz nicht zugeordnet werden.";
// The kinds whose line would say nothing ("MIDISequence::Info: .") print none.
constexpr std::string_view kNoLine = {};

// What the platform takes as an extended tempo event: a finite tempo above 0 at a time it
// can hold.
bool acceptedTempoEvent(double position, double bpm) {
    return std::isfinite(bpm) && bpm > 0.0 && std::isfinite(position) && position >= 0.0 &&
           position < kMusicTimeStamp_EndOfTrack;
}

// Calls `writer` with the node cast to its kind; a node of another class (a user event with
// status 0xFF, a plain meta event carrying a kind's type) is skipped with a warning (the caller
// records it as left out).
template <class Node, class Writer>
bool dispatchAs(const std::shared_ptr<EventNode>& event, Writer&& writer) {
    auto node = std::dynamic_pointer_cast<Node>(event);
    if (node == nullptr) {
        printWarning(kUnassigned);
        return false;
    }
    writer(node);
    return true;
}

// The highest platform track index the whole-tree export writes to: each track node's
// channel, and for each event the track its writer chooses (its channel; track 0 for system
// exclusive; channel kinds above 15, which the writers refuse, take none).
std::uint8_t highestTrackIndex(const SequenceNode& tree) {
    std::uint8_t highest = 0;
    auto visit = [&highest](const std::shared_ptr<EventNode>& event) {
        if (event == nullptr) return;
        const std::uint8_t status = event->statusMask;
        // Tempo and other status-0 nodes that are no meta event, note-offs and system
        // exclusive (track 0) need no track of their channel.
        if (status == 0xF0 || status == 0x80) return;
        if (status == 0 && dynamic_cast<const MetaEvent*>(event.get()) == nullptr) return;
        if (status >= 0x80 && status < 0xF0 && event->channel > 15) return;
        highest = std::max(highest, event->channel);
    };
    for (const auto& trackNode : tree.children()) {
        if (trackNode == nullptr) continue;
        highest = std::max(highest, trackNode->channel);
        trackNode->forEachEvent(visit);
        for (const auto& pattern : trackNode->patternChildren()) {
            if (pattern == nullptr) continue;
            pattern->forEachEvent(visit);
        }
    }
    return highest;
}

// A sequence of the same tracks (their events and lengths) and tempo track as `source`; null
// when a step fails (what was made is disposed of).
MusicSequence copyOfAdoptedSequence(MusicSequence source) {
    MusicSequence copy = nullptr;
    if (NewMusicSequence(&copy) != noErr || copy == nullptr) return nullptr;
    const auto copyTrack = [](MusicTrack from, MusicTrack to) {
        if (MusicTrackMerge(from, 0.0, kMusicTimeStamp_EndOfTrack, to, 0.0) != noErr) return false;
        MusicTimeStamp length = 0.0;
        UInt32 size = sizeof length;
        if (MusicTrackGetProperty(from, kSequenceTrackProperty_TrackLength, &length, &size) == noErr)
            MusicTrackSetProperty(to, kSequenceTrackProperty_TrackLength, &length, sizeof length);
        return true;
    };
    bool ok = true;
    MusicTrack fromTempo = nullptr;
    MusicTrack toTempo = nullptr;
    ok = MusicSequenceGetTempoTrack(source, &fromTempo) == noErr && MusicSequenceGetTempoTrack(copy, &toTempo) == noErr &&
         copyTrack(fromTempo, toTempo);
    UInt32 count = 0;
    ok = ok && MusicSequenceGetTrackCount(source, &count) == noErr;
    for (UInt32 i = 0; ok && i < count; ++i) {
        MusicTrack from = nullptr;
        MusicTrack to = nullptr;
        ok = MusicSequenceGetIndTrack(source, i, &from) == noErr && MusicSequenceNewTrack(copy, &to) == noErr &&
             copyTrack(from, to);
    }
    if (!ok) {
        DisposeMusicSequence(copy);
        return nullptr;
    }
    return copy;
}

}  // namespace

void MIDISequence::eventsToMusicTrack(const std::shared_ptr<EventNode>& event, MusicTrack track, double offset) {
    // Every node that does not reach the platform sequence is recorded there as left out, by
    // its writer or here, so that no save of the sequence reports success without it.
    if (getMusicSequenceField() == nullptr) return printError(kNoTargetSequence);
    if (track == nullptr) {
        printError(kNoTargetTrack);
        if (event != nullptr) refusedWrite(*event);
        return;
    }
    if (event == nullptr) return printError("Das Event ist undefiniert.");
    event->position = event->position + offset;
    const std::uint8_t status = event->statusMask;
    if (status == 0) {
        auto meta = std::dynamic_pointer_cast<MetaEvent>(event);
        if (meta == nullptr) {
            printWarning("Ein üngültiges META Element (0x00) wurde gefunden.");
            return refusedWrite(*event);
        }
#define QOV_META_CASE(Type, Kind)                                                  \
    case Type:                                                                     \
        if (auto node = std::dynamic_pointer_cast<Meta##Kind##Event>(event)) {     \
            createMeta##Kind##Message(node);                                       \
            return;                                                                \
        }                                                                          \
        break;
        switch (meta->type) {
            QOV_META_CASE(0x00, SequenceNumber)
            QOV_META_CASE(0x01, Text)
            QOV_META_CASE(0x02, Copyright)
            QOV_META_CASE(0x03, TrackName)
            QOV_META_CASE(0x04, InstrumentName)
            QOV_META_CASE(0x05, Lyrics)
            QOV_META_CASE(0x06, Marker)
            QOV_META_CASE(0x07, CuePoint)
            QOV_META_CASE(0x08, ProgramName)
            QOV_META_CASE(0x09, DeviceName)
            QOV_META_CASE(0x20, ChannelPrefix)
            QOV_META_CASE(0x21, MidiPort)
            QOV_META_CASE(0x2F, EndOfTrack)
            QOV_META_CASE(0x51, SetTempo)
            QOV_META_CASE(0x54, SMTPOffset)
            QOV_META_CASE(0x58, TimeSignature)
            QOV_META_CASE(0x59, KeySignature)
            QOV_META_CASE(0x7F, SequencerSpecific)
            default:
                break;
        }
#undef QOV_META_CASE
        // No meta event is lost. A plain meta node (as the generic meta writer makes, the header
        // bytes in front of the payload) is written as that writer writes it; any other node
        // whose type has no kind or is not its class's (the import's nodes for types it does not
        // know, among them) with its type and its whole payload.
        const MetaEvent& node = *meta;
        if (typeid(node) == typeid(MetaEvent)) {
            MusicTrack target = messageTrack(*meta, static_cast<std::int64_t>(meta->channel));
            if (target == nullptr) {
                printError("Die Spur ist undefiniert.");
                return refusedWrite(*meta, "META");
            }
            writeRawMetaMessage(meta, target);
        } else if (auto unknown = std::dynamic_pointer_cast<MetaUnknownEvent>(event)) {
            writeMetaMessage(unknown, "META UNKNOWN", &SequenceFoundDelegate::foundMetaUnknownEvent);
        } else {
            writeMetaMessage(meta, "META", &SequenceFoundDelegate::foundMetaEvent);
        }
        return;
    }
#define QOV_STATUS_CASE(Status, Node, Writer, Line)                                                          \
    case Status:                                                                                             \
        if (dispatchAs<Node>(event, [this](const auto& n) { Writer(n); })) { if (!Line.empty()) printInfo(Line); } \
        else refusedWrite(*event);                                                                           \
        return;
    switch (status) {
        QOV_STATUS_CASE(0x90, MidiNoteEvent, createNoteMessage, std::string_view("Eine Note wurde hinzugefügt."))
        case 0x80:
            printInfo("Note Off nicht unterstützt.");
            return refusedWrite(*event);
        QOV_STATUS_CASE(0xA0, MidiPolyPressureEvent, createPolyphonicPressureMessage,
                        std::string_view("Es wurde ein Polyphonic Aftertouch Event hinzugefügt."))
        QOV_STATUS_CASE(0xB0, MidiControllerEvent, createControllerMessage, kNoLine)
        QOV_STATUS_CASE(0xC0, MidiProgramChangeEvent, createProgramChangeMessage, kNoLine)
        QOV_STATUS_CASE(0xD0, MidiChannelPressureEvent, createAfterTouchMessage, kNoLine)
        QOV_STATUS_CASE(0xE0, MidiPitchBendEvent, createPitchWheelMessage, kNoLine)
        QOV_STATUS_CASE(0xF0, SystemExclusiveEvent, createSysExMessage, kNoLine)
        QOV_STATUS_CASE(0xF1, SystemTimeCodeEvent, createSystemTimeCodeMessage, kNoLine)
        QOV_STATUS_CASE(0xF2, SystemSongPositionPointerEvent, createSystemSongPositionPointerMessage, kNoLine)
        QOV_STATUS_CASE(0xF3, SystemSongSelectEvent, createSystemSongSelectMessage, kNoLine)
        QOV_STATUS_CASE(0xF6, SystemTuneRequestEvent, createSystemTuneRequestMessage, kNoLine)
        QOV_STATUS_CASE(0xF8, SystemClockEvent, createSystemTimingClockMessage, kNoLine)
        QOV_STATUS_CASE(0xFA, SystemStartEvent, createSystemStartMessage, kNoLine)
        QOV_STATUS_CASE(0xFB, SystemContinueEvent, createSystemContinueMessage, kNoLine)
        QOV_STATUS_CASE(0xFC, SystemStopEvent, createSystemStopMessage, kNoLine)
        QOV_STATUS_CASE(0xFE, SystemActiveSensingEvent, createSystemActiveSensingMessage, kNoLine)
        QOV_STATUS_CASE(0xFF, SystemResetEvent, createSystemResetMessage, kNoLine)
        default:
            printWarning(kUnassigned);
            return refusedWrite(*event);
    }
#undef QOV_STATUS_CASE
}

void MIDISequence::sequenceNodeToMusicSequence() {
    try {
        exportWholeTree();
        conversionStatus_ = noErr;
    } catch (const std::bad_alloc&) {
        conversionStatus_ = kAudio_MemFullError;
        trackExportClears_ = true;  // as the export leaves it when it ends
        // The sequence holds part of the song: it is marked as lacking events, so that no save
        // writes it short.
        try {
            if (getMusicSequenceField() != nullptr)
                MusicSequenceAddLeftOutEvent(getMusicSequenceField(), "der Rest des Songs (der Speicher reichte beim Export nicht)");
            printStatus(kError, kAudio_MemFullError,
                        "Der Speicher reichte nicht, um den Baum in die Sequenz zu schreiben. Die Sequenz hält nicht den "
                        "ganzen Song und wird nicht gespeichert.");
        } catch (...) {
        }
    }
}

void MIDISequence::exportWholeTree() {
    if (getMusicSequenceField() == nullptr) return printError(kNoTargetSequence);
    const std::shared_ptr<SequenceNode> tree = getSequenceNodeField();
    if (tree == nullptr) return printError("Die Quell Sequenz ist undefiniert.");
    // Everything that can be checked is checked before the sequence is emptied: a refusal
    // leaves the platform sequence as it was.
    MusicTrack tempoTrack = nullptr;
    if (MusicSequenceGetTempoTrack(getMusicSequenceField(), &tempoTrack) != noErr)
        return printError("Die Tempo Spur konnte nicht abgerufen werden.");
    if (tempoTrack == nullptr) return printError("Die Tempo Spur ist undefiniert.");
    if (auto tempoNode = tree->getTempoTrack()) {
        for (const auto& event : tempoNode->eventList()) {
            auto tempo = std::dynamic_pointer_cast<TempoEvent>(event);
            if (tempo == nullptr || acceptedTempoEvent(tempo->position, tempo->value)) continue;
            return printError("Das Tempo Event bei Position " + numberText(tempo->position) + " mit dem Tempo " +
                              numberText(tempo->value) + " kann nicht eingefügt werden. Die Sequenz bleibt unverändert.");
        }
    }
    // A sequence a caller handed over stays the caller's and is never emptied: the export goes
    // into a copy of this object's own (its tracks, their events and lengths, and its tempo
    // track), which the object holds from then on.
    if (!ownsSequence(getMusicSequenceField())) {
        MusicSequence own = copyOfAdoptedSequence(getMusicSequenceField());
        if (own == nullptr) {
            return printError("Die übernommene Sequenz konnte für den Export nicht kopiert werden. Die Sequenz bleibt unverändert.");
        }
        adoptOwned(own);
        modifyMusicSequence() = own;
        tempoTrack = nullptr;
        if (MusicSequenceGetTempoTrack(own, &tempoTrack) != noErr || tempoTrack == nullptr)
            return printError("Die Tempo Spur konnte nicht abgerufen werden.");
    }
    // Every event is written to the track of its channel: the tracks a file loaded with its
    // channels on tracks of their own lacks (channel 9 of a file of three channels) are made.
    const std::int64_t needed = static_cast<std::int64_t>(highestTrackIndex(*tree)) + 1;
    for (std::int64_t count = getNumberOfTracks(); count >= 0 && count < needed; ++count) {
        MusicTrack made = nullptr;
        const OSStatus status = MusicSequenceNewTrack(getMusicSequenceField(), &made);
        if (status != noErr) {
            return printError("Die Spur " + numberText(static_cast<std::uint64_t>(count)) +
                              " für den Export konnte nicht erzeugt werden: " +
                              numberText(static_cast<std::int64_t>(status)) + ". Die Sequenz bleibt unverändert.");
        }
    }
    // The sequence is rewritten from the whole tree: what earlier writes left out is forgotten,
    // and every event this export cannot write is recorded anew.
    forgetLeftOutEvents(tree.get());
    // Each track ends at its last event (an empty one at 0): a track keeps no length of what
    // the load or an earlier export had at its place. The song keeps its end (silence after
    // its last note, notes an edit took from its end): where no track reaches it any more,
    // the tempo track ends there.
    const auto lengthOf = [](MusicTrack track) {
        MusicTimeStamp length = 0.0;
        UInt32 size = sizeof length;
        return track && MusicTrackGetProperty(track, kSequenceTrackProperty_TrackLength, &length, &size) == noErr
                   ? length
                   : 0.0;
    };
    MusicTimeStamp songEnd = lengthOf(tempoTrack);
    const std::int64_t trackCount = getNumberOfTracks();
    for (std::int64_t i = 0; i < trackCount; ++i) songEnd = std::max(songEnd, lengthOf(getTrack(i)));
    emptyTracksForExport();
    for (std::int64_t i = 0; i < trackCount; ++i) {
        const MusicTimeStamp none = 0.0;
        if (MusicTrack track = getTrack(i); lengthOf(track) > 0.0) {
            MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, &none, sizeof none);
        }
    }
    // The tree's tempo events replace the platform's: deleting them is part of the export and
    // needs no line of its own.
    deleteTempoEvents(tempoTrack);
    // The import copied the tempo track's meta events into the tree (the conductor's time
    // signature and markers onto the first track, its names onto the tree's tempo track), which
    // writes them again below: the originals go, or every export would add another copy.
    removeReexportedTempoMetas(tempoTrack, true);
    if (auto tempoNode = tree->getTempoTrack()) {
        const auto events = tempoNode->eventChildren();
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& event = events[i];
            if (auto tempo = std::dynamic_pointer_cast<TempoEvent>(event)) {
                keepFilePlace(tempo->place);
                if (MusicTrackNewExtendedTempoEvent(tempoTrack, tempo->position, tempo->value) != noErr) {
                    printError("Das Tempo Event konnte nicht eingefügt werden.");
                    // The export ends here: this tempo event, the ones after it and every track
                    // node are missing from the sequence.
                    for (std::size_t j = i; j < events.size(); ++j) {
                        if (events[j] == nullptr) continue;
                        if (dynamic_cast<const TempoEvent*>(events[j].get()) != nullptr) refusedWrite(*events[j], "TEMPO");
                        else refusedWrite(*events[j]);
                    }
                    for (const auto& trackNode : tree->children()) {
                        if (trackNode != nullptr) refusedWrites(*trackNode);
                    }
                    return;
                }
            } else if (auto meta = std::dynamic_pointer_cast<MetaEvent>(event)) {
                // A name of the conductor track: back where the import found it.
                writeTempoTrackMeta(meta, tempoTrack);
            } else {
                printWarning(kUnassigned);  // no other kind belongs on the tempo track
                if (event != nullptr) refusedWrite(*event);
            }
        }
    }
    // Every track was emptied above: the track nodes must not empty a track again, since an
    // earlier node may have written into it (events go to the track of their own channel).
    const bool previous = trackExportClears_;
    trackExportClears_ = false;
    for (const auto& trackNode : tree->children()) {
        if (trackNode == nullptr) continue;
        MusicTrack track = nullptr;
        if (MusicSequenceGetIndTrack(getMusicSequenceField(), trackNode->channel, &track) != noErr) {
            printError("Eine Spur " + numberText(static_cast<unsigned>(trackNode->channel)) +
                       " konnte nicht abgerufen werden.");
            refusedWrites(*trackNode);
            continue;
        }
        if (track == nullptr) {
            printError(kNoUpdateTrack);
            refusedWrites(*trackNode);
            continue;
        }
        trackNodeToMusicTrack(trackNode, track);
    }
    trackExportClears_ = previous;
    MusicTimeStamp reached = lengthOf(tempoTrack);
    for (std::int64_t i = 0; i < getNumberOfTracks(); ++i) reached = std::max(reached, lengthOf(getTrack(i)));
    if (songEnd > reached) MusicTrackSetProperty(tempoTrack, kSequenceTrackProperty_TrackLength, &songEnd, sizeof songEnd);
}

void MIDISequence::removeReexportedTempoMetas(MusicTrack tempoTrack, bool allMetas) {
    MusicEventIterator iterator = nullptr;
    if (tempoTrack == nullptr || NewMusicEventIterator(tempoTrack, &iterator) != noErr) return;
    Boolean hasEvent = 0;
    while (MusicEventIteratorHasCurrentEvent(iterator, &hasEvent) == noErr && hasEvent) {
        MusicTimeStamp time = 0.0;
        MusicEventType type = 0;
        const void* payload = nullptr;
        UInt32 size = 0;
        bool remove = false;
        // Only where the import put each meta event is asked for, by its type: the payload is
        // not read, so no fill operation (which only the import calls) runs here.
        if (MusicEventIteratorGetEventInfo(iterator, &time, &type, &payload, &size) == noErr &&
            type == kMusicEventType_Meta && payload != nullptr && size >= offsetof(MIDIMetaEvent, data)) {
            remove = allMetas ||
                     TrackEventDecoder::metaPlacement(static_cast<const std::uint8_t*>(payload)[0]) == TreeTrack::First;
        }
        // A deleted event leaves the iterator on the next one.
        const OSStatus moved = remove ? MusicEventIteratorDeleteEvent(iterator) : MusicEventIteratorNextEvent(iterator);
        if (moved != noErr) break;
    }
    DisposeMusicEventIterator(iterator);
}

void MIDISequence::trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, MusicTrack musicTrack) {
    if (getMusicSequenceField() == nullptr) return printError(kNoTargetSequence);
    if (musicTrack == nullptr) {
        printError(kNoTargetTrack);
        if (trackNode != nullptr) refusedWrites(*trackNode);
        return;
    }
    if (trackNode == nullptr) return printError(kNoSourceTrack);
    if (trackExportClears_) emptyTrackForExport(musicTrack);
    const auto write = [&](const std::shared_ptr<EventNode>& event) { eventsToMusicTrack(event, musicTrack, 0.0); };
    trackNode->forEachEvent(write);
    for (const auto& pattern : trackNode->patternChildren()) {
        if (pattern == nullptr) continue;
        pattern->forEachEvent(write);
    }
}

void MIDISequence::trackNodeToMusicSequence(const std::shared_ptr<TrackNode>& trackNode) {
    if (getMusicSequenceField() == nullptr) return printError(kNoTargetSequence);
    if (trackNode == nullptr) return printError(kNoSourceTrack);
    // The sequence is rewritten from the node alone: what earlier writes left out is forgotten
    // (what the node's own song lacks stays), and what this export leaves out is recorded anew.
    forgetLeftOutEvents(trackNode->sequence.lock().get());
    emptyTracksForExport();
    // The track of the node's channel, made when the song lacks it (a loaded song has tracks only
    // for the channels it uses); its events go to the tracks of their own channels.
    MusicTrack track = writerTrackAt(static_cast<std::int64_t>(trackNode->channel));
    if (track == nullptr) {
        printError(kNoUpdateTrack);
        return refusedWrites(*trackNode);
    }
    const bool previous = trackExportClears_;
    trackExportClears_ = false;  // emptied just above
    trackNodeToMusicTrack(trackNode, track);
    trackExportClears_ = previous;
}

void MIDISequence::patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode, MusicTrack musicTrack) {
    if (getMusicSequenceField() == nullptr) return printError(kNoTargetSequence);
    if (patternNode == nullptr) return printError(kNoSourcePattern);
    if (musicTrack == nullptr) {
        printError(kNoTargetTrack);
        for (const auto& event : patternNode->eventChildren()) {
            if (event != nullptr) refusedWrite(*event);
        }
        return;
    }
    emptyTrackForExport(musicTrack);
    for (const auto& event : patternNode->eventChildren()) eventsToMusicTrack(event, musicTrack, 0.0);
}

void MIDISequence::patternNodeToMusicSequence(const std::shared_ptr<PatternNode>& patternNode) {
    if (getMusicSequenceField() == nullptr) return printError(kNoTargetSequence);
    if (patternNode == nullptr) return printError(kNoSourcePattern);
    forgetLeftOutEvents(patternNode->sequence.lock().get());  // rewritten from the node alone, as above
    emptyTracksForExport();
    MusicTrack first = writerTrackAt(0);  // made when the song has no track
    for (const auto& event : patternNode->eventChildren()) eventsToMusicTrack(event, first, 0.0);
}

void MIDISequence::emptyTracksForExport() {
    const std::int64_t n = getNumberOfTracks();
    for (std::int64_t i = 0; i < n; ++i) emptyTrackForExport(getTrack(i));
    setSequenceLength(0.0);
}

void MIDISequence::emptyTrackForExport(MusicTrack track) {
    // A track already empty (a channel's track the file had no events for, say) is what the
    // export wants: nothing to say about it.
    if (isEmpty(track)) return;
    forgetChannelTracks();
    if (MusicTrackClear(track, 0.0, kMusicTimeStamp_EndOfTrack) != noErr) {
        printWarning("Die Spur konnte nicht geleert werden oder hatte keine Events.");
    }
}
