// The event writers of MIDISequence: channel voice, system exclusive, system common and real
// time, and every meta kind. Each event writer adds its node to the tree track of the node's
// channel and calls its message writer, which writes the node into the platform track of the
// same index, tells the delegate on the main queue and keeps the song length.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "midi/model/ChannelEvents.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequenceTexts.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/TrackNode.h"
#include "midi/model/UserEvent.h"
#include "platform/audiotoolbox/MIDIMetaEvent.h"
#include "platform/audiotoolbox/MIDIRawData.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace midi_sequence_texts;

namespace {

// Sentences shared by the writers below; each is passed whole to a print helper, which puts the
// class and severity prefix in front.
constexpr std::string_view kNoTrack = "Die Spur ist undefiniert.";
constexpr std::string_view kNoTree = "Die Quell Sequenz ist undefiniert.";
constexpr std::string_view kNoEvent = "Das Event ist undefiniert.";
constexpr std::string_view kEmptyData = "Es befinden sich keine Einträge im übergebenen Daten Objekt.";

// "Es konnte kein <kind> Event für Kanal <ch> erzeugt werden." and its note variant.
std::string channelLine(std::string_view head, std::uint8_t channel) {
    std::string line(head);
    // The channel is widened before formatting so it prints as a number, not as a character. For
    // example, channel 3 with the PROGRAM CHANGE head gives "...für Kanal 3 erzeugt werden."
    line += numberText(static_cast<unsigned>(channel));
    line += " erzeugt werden.";
    return line;
}

std::string metaLine(std::string_view kind) {
    // For example, kind "META SETTEMPO" gives "Es konnte kein META SETTEMPO Event erzeugt werden."
    std::string line("Es konnte kein ");
    line += kind;
    line += " Event erzeugt werden.";
    return line;
}

// Writes one meta event of `type` with the whole of `payload` (a MIDIMetaEvent head, then the
// bytes, in 4-byte aligned storage): no payload is cut to a fixed record's size.
OSStatus newMetaEvent(MusicTrack track, double position, std::uint8_t type, std::span<const std::uint8_t> payload) {
    // The buffer is two zeroed 32-bit words for the head, then the payload rounded up to whole
    // words. For example, a 5-byte payload gives 2 + (5 + 3) / 4 = 4 words, which is 16 bytes, and
    // the unused tail bytes stay zero.
    std::vector<std::uint32_t> storage(2 + (payload.size() + 3) / 4, 0);
    // The head fields are filled through a byte view at their offsetof positions, so the code
    // never builds a MIDIMetaEvent object with a one-byte data array.
    auto* bytes = reinterpret_cast<std::uint8_t*>(storage.data());
    bytes[offsetof(MIDIMetaEvent, metaEventType)] = type;
    const auto dataLength = static_cast<std::uint32_t>(payload.size());
    // memcpy stores the 32-bit length at its offset without a typed store through the byte
    // pointer.
    std::memcpy(bytes + offsetof(MIDIMetaEvent, dataLength), &dataLength, sizeof dataLength);
    // An empty span copies nothing, which gives a meta event whose dataLength is 0.
    if (!payload.empty()) std::memcpy(bytes + offsetof(MIDIMetaEvent, data), payload.data(), payload.size());
    return MusicTrackNewMetaEvent(track, position, reinterpret_cast<const MIDIMetaEvent*>(storage.data()));
}

// A payload is written whole or not at all: one beyond what a file may hold in data (the
// reader's limit, MusicSequence.h) is refused with a line naming the event.
bool payloadFits(std::string_view kind, double position, std::size_t bytes) {
    // The limit is inclusive: a payload of exactly kMusicSequenceMaxFileDataBytes is written.
    if (bytes <= kMusicSequenceMaxFileDataBytes) return true;
    std::string line("Das ");
    line += kind;
    line += " Event bei Position ";
    line += numberText(position);
    line += " hat ";
    line += numberText(static_cast<std::uint64_t>(bytes));
    line += " Bytes Daten, mehr als eine MIDI Datei hält (";
    // The MiB figure uses integer division, so the printed size is rounded down.
    line += numberText(static_cast<std::uint64_t>(kMusicSequenceMaxFileDataBytes / (1024 * 1024)));
    line += " MiB). Das Event wird nicht geschrieben.";
    printError(line);
    return false;
}

// Channel-voice kinds carry the channel in the low nibble: above 15 it would change the kind.
// The caller records the event as left out.
bool channelInRange(std::uint8_t channel) {
    // The check is inclusive. For example, channel 16 (0x10) ORed into a note-on status 0x90 would
    // give 0xA0, a poly pressure status.
    if (channel <= 15) return true;
    std::string line("Der MIDI Kanal ");
    line += numberText(static_cast<unsigned>(channel));
    line += " liegt außerhalb von 0 bis 15. Das Event wird nicht geschrieben.";
    printError(line);
    return false;
}

// A data byte of a MIDI message holds seven bits (0 to 127): a larger value would reach the file
// masked (key 131 as key 3), an event other than the caller's. Such an event is not written
// (one line; the caller records it as left out). `what1`/`what2` name the bytes checked (empty:
// none).
bool dataBytesFit(std::string_view kind, const EventNode& event, std::string_view what1, unsigned value1,
                  std::string_view what2 = {}, unsigned value2 = 0) {
    // A byte with an empty name is not checked and always passes, so callers can check one byte or
    // none.
    const auto fits = [](std::string_view what, unsigned value) { return what.empty() || value <= 0x7F; };
    if (fits(what1, value1) && fits(what2, value2)) return true;
    // When both bytes fail, only the first is named in the line.
    const bool first = !fits(what1, value1);
    std::string line("Das ");
    line += kind;
    line += " Event bei Position ";
    line += numberText(event.position);
    // Status masks below 0xF0 are channel-voice kinds, which carry a channel. System kinds print
    // no channel.
    if (event.statusMask < 0xF0) {
        line += " auf Kanal ";
        line += numberText(static_cast<unsigned>(event.channel));
    }
    line += " hat ";
    line += first ? what1 : what2;
    line += ' ';
    line += numberText(first ? value1 : value2);
    line += "; ein MIDI Datenbyte hält nur 0 bis 127. Das Event wird nicht geschrieben.";
    printError(line);
    return false;
}

// A note-on of velocity 0 is a note-off to every reader of a file: the note would be gone.
bool velocityKeepsTheNote(const MidiNoteEvent& note) {
    // Only a velocity of exactly 0 is refused here. The 7-bit range of the velocity is checked
    // afterwards by dataBytesFit.
    if (note.velocity != 0) return true;
    printError("Die Note bei Position " + numberText(note.position) + " auf Kanal " +
               numberText(static_cast<unsigned>(note.channel)) +
               " hat die Anschlagstärke 0, die jede MIDI Datei als Note Off liest; die Note ginge verloren. Das "
               "Event wird nicht geschrieben.");
    return false;
}

}  // namespace

// ---- Shared steps -------------------------------------------------------------------------------

template <class Node>
void MIDISequence::notifyDelegate(const std::shared_ptr<Node>& node,
                                  void (SequenceFoundDelegate::*report)(const std::shared_ptr<Node>&)) {
    // With no delegate, nothing is posted and the sequence is not locked.
    if (getDelegate() == nullptr) return;
    std::shared_ptr<MIDISequence> self = weak_from_this().lock();
    if (self == nullptr) return;  // not held by a shared_ptr: nothing may keep it alive
    // The block holds `self` and `node`, so both stay alive until the main queue runs it, even if
    // the caller drops them first.
    DispatchQueue::main().async([self, node, report] {
        // The delegate is read again on the main queue, so a delegate cleared between posting and
        // running gets no report.
        if (auto delegate = self->getDelegate()) ((*delegate).*report)(node);
    });
}

// The node is added to the tree before `write` runs, so a write that fails leaves the node in the
// tree. The writer then records the event as left out of the file through refusedWrite.
void MIDISequence::addWrittenEvent(const std::shared_ptr<EventNode>& node, const std::function<void()>& write) {
    // When there is no tree, the node is never added and `write` never runs. leaveOutOfSong
    // records the event both in the treeless count and on the platform sequence.
    const std::shared_ptr<SequenceNode> tree = getSequenceNodeField();
    if (tree == nullptr) {
        // Nothing is written without the tree the song is kept in: the event is left out, so no
        // save reports the song whole without it.
        printError(kNoTree);
        return leaveOutOfSong(*node, true);
    }
    // A channel with no tree track skips the tree step, but the file write still happens.
    if (auto track = treeTrackOfChannel(*tree, node->channel)) track->addEvent(node);
    write();
}

bool MIDISequence::writeChannelMessage(const EventNode& event, std::uint8_t status, std::uint8_t data1,
                                       std::uint8_t data2, std::string_view failureLine) {
    // The channel number is used as the platform track index, the same index as the node's tree
    // track.
    MusicTrack track = messageTrack(event, static_cast<std::int64_t>(event.channel));
    if (track == nullptr) {
        printError(kNoTrack);
        refusedWrite(event, failureLine);
        return false;
    }
    // The fourth field is written as 0. Callers pass 0 as data2 for one-data-byte kinds.
    const MIDIChannelMessage message{status, data1, data2, 0};
    const OSStatus result = MusicTrackNewMIDIChannelEvent(track, event.position, &message);
    if (result != noErr) {
        // The status is logged with the failure line first, and then checkStatus gets it.
        printStatus(kError, result, failureLine);
        checkStatus(result);
        refusedWrite(event, failureLine);
        return false;
    }
    return true;
}

// A trailing period is dropped so the position, status and channel follow the sentence. For
// example, "Note" becomes "Note (Position …, Status 144, Kanal 2)".
std::string MIDISequence::leftOutText(const EventNode& event, std::string_view what) {
    std::string text(what);
    // Only a single final '.' is removed, and only when the text is not empty.
    if (!text.empty() && text.back() == '.') text.pop_back();
    text += " (Position ";
    text += numberText(event.position);
    text += ", Status ";
    text += numberText(static_cast<unsigned>(event.statusMask));
    text += ", Kanal ";
    text += numberText(static_cast<unsigned>(event.channel));
    text += ")";
    return text;
}

// Class checks come before the status switch because these node classes cannot be told apart by
// their status mask.
std::string_view MIDISequence::leftOutKind(const EventNode& event) {
    // The kinds no file holds, named by their class (a user event's status mask is 0xFF, which
    // names a system reset).
    if (dynamic_cast<const UserEvent*>(&event) != nullptr && dynamic_cast<const MetaEvent*>(&event) == nullptr) {
        return "User Event";
    }
    if (dynamic_cast<const AParameterEvent*>(&event) != nullptr) return "Parameter Event";
    if (dynamic_cast<const AAUPresetEvent*>(&event) != nullptr) return "AU Preset Event";
    switch (event.statusMask) {
        // Mask 0x00 names a meta node "META"; any other node with that mask gets the generic
        // "Event".
        case 0x00: return dynamic_cast<const MetaEvent*>(&event) != nullptr ? "META" : "Event";
        case 0x80: return "NOTE OFF";
        case 0x90: return "Note";
        case 0xA0: return "POLY PRESSURE";
        case 0xB0: return "CONTROLLER";
        case 0xC0: return "PROGRAM CHANGE";
        case 0xD0: return "CHANNEL PRESSURE";
        case 0xE0: return "PITCHBEND";
        case 0xF0: return "SYSEX";
        case 0xF1: return "TIME CODE";
        case 0xF2: return "SONG POSITION POINTER";
        case 0xF3: return "SONG SELECT";
        case 0xF6: return "TUNE REQUEST";
        case 0xF8: return "CLOCK";
        case 0xFA: return "START";
        case 0xFB: return "CONTINUE";
        case 0xFC: return "STOP";
        case 0xFE: return "ACTIVE SENSING";
        case 0xFF: return "SYSTEM RESET";
        default: return "Event";
    }
}

void MIDISequence::refusedWrite(const EventNode& event, std::string_view what) {
    // The left-out record lives on the platform sequence, so a save can find it. With no sequence,
    // nothing is recorded.
    MusicSequence sequence = getMusicSequenceField();
    if (sequence == nullptr) return;  // no sequence, no file: the save says so itself
    MusicSequenceAddLeftOutEvent(sequence, leftOutText(event, what));
}

// This overload names the event by its kind, using leftOutKind.
void MIDISequence::refusedWrite(const EventNode& event) { refusedWrite(event, leftOutKind(event)); }

// The left-out record of the song is kept in the current tree. When this returns null, callers
// fall back to the treeless counter.
std::shared_ptr<SequenceNode> MIDISequence::lackedEventsRecord() { return getSequenceNodeField(); }

// The event is recorded in the song's record so that every later save sees it. `onSequence` also
// registers it on the platform sequence.
void MIDISequence::leaveOutOfSong(const EventNode& event, bool onSequence) {
    if (const auto tree = lackedEventsRecord()) {
        tree->noteLackedEvent(leftOutText(event, leftOutKind(event)), kMusicSequenceLeftOutNamed);
    } else {
        noteLackedWithoutTree(leftOutText(event, leftOutKind(event)));
    }
    if (onSequence) refusedWrite(event);
}

// A read with no tree has nothing to fill, so the name is dropped and nothing is counted.
void MIDISequence::noteUnread(std::string what) {
    // Without a tree the read fills nothing that could lack it: the sequence still holds it.
    if (const auto tree = lackedEventsRecord()) tree->noteLackedEvent(std::move(what), kMusicSequenceLeftOutNamed);
}

void MIDISequence::noteLackedWithoutTree(std::string name) {
    // The count grows on every call. Names are kept only up to kMusicSequenceLeftOutNamed, so
    // after that only the count rises.
    ++treelessLacked_;
    if (treelessLackedNames_.size() < kMusicSequenceLeftOutNamed) treelessLackedNames_.push_back(std::move(name));
}

void MIDISequence::setSequenceNodeField(std::shared_ptr<SequenceNode> v) {
    // What the song lacks follows the object to every tree set after it: the tree set before
    // hands its record over (and keeps none, so a tree set again is not counted twice), unless
    // a new song (create, a load) made that record the old song's.
    const std::shared_ptr<SequenceNode> old = sequenceNode_;
    // The old record is handed over only when the carry flag is set, an old tree exists, it is not
    // the tree being set again, and it lacks something.
    if (carryTreeRecord_ && old != nullptr && old != v && old->lackedEvents != 0) {
        for (std::uint64_t i = 0; i < old->lackedEvents; ++i) {
            // Counts beyond the stored names are replayed with empty names, so the count carries
            // over exactly even when the names stopped at the cap.
            noteLackedWithoutTree(i < old->lackedEventNames.size() ? old->lackedEventNames[i] : std::string());
        }
        // The old tree is emptied so that setting it again later does not add its entries a second
        // time.
        old->lackedEvents = 0;
        old->lackedEventNames.clear();
    }
    // The flag is set back to true on every call, so clearing it affects only the next set.
    carryTreeRecord_ = true;
    sequenceNode_ = std::move(v);
    if (sequenceNode_ == nullptr || treelessLacked_ == 0) return;
    // Everything noted while there was no tree moves into the new tree. An entry without a stored
    // name passes an empty string.
    for (std::uint64_t i = 0; i < treelessLacked_; ++i) {
        sequenceNode_->noteLackedEvent(i < treelessLackedNames_.size() ? treelessLackedNames_[i] : std::string(),
                                       kMusicSequenceLeftOutNamed);
    }
    // The treeless record is reset only after a non-null tree has taken it over. Setting null
    // keeps it for the next tree.
    treelessLacked_ = 0;
    treelessLackedNames_.clear();
}

std::string MIDISequence::readTrackName(std::int64_t index) {
    // A negative index names the tempo track; any other index gives, for example, "Spur 3" for
    // index 3.
    return index < 0 ? std::string("Tempo Spur") : "Spur " + numberText(index);
}

// The track's own events and the events of each direct pattern child are all registered as left
// out, each named by its kind.
void MIDISequence::refusedWrites(const TrackNode& trackNode) {
    const auto leaveOut = [this](const std::shared_ptr<EventNode>& event) {
        if (event != nullptr) refusedWrite(*event);
    };
    for (const auto& event : trackNode.eventChildren()) leaveOut(event);
    for (const auto& pattern : trackNode.patternChildren()) {
        // Null patterns and null events are skipped, not recorded.
        if (pattern == nullptr) continue;
        for (const auto& event : pattern->eventChildren()) leaveOut(event);
    }
}

// ---- Channel voice ------------------------------------------------------------------------------

void MIDISequence::createNoteEvent(double position, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                   std::uint8_t releaseVelocity, float duration) {
    auto node = std::make_shared<MidiNoteEvent>();
    node->channel = channel;
    node->position = position;
    node->duration = duration;
    node->number = note;
    node->velocity = velocity;
    node->releaseVelocity = releaseVelocity;
    // The lambda captures `node` by reference; addWrittenEvent runs it before this function
    // returns.
    addWrittenEvent(node, [&] { createNoteMessage(node); });
}

void MIDISequence::createNoteMessage(const std::shared_ptr<MidiNoteEvent>& event) {
    // A null event is only logged; no left-out record is made because there is no node to
    // describe.
    if (event == nullptr) return printError(kNoEvent);
    if (!channelInRange(event->channel)) return refusedWrite(*event, "Note");
    // The velocity-0 check runs before the range checks, so a zero velocity is reported as a lost
    // note rather than as a byte range error.
    if (!velocityKeepsTheNote(*event) ||
        !dataBytesFit("Note", *event, "die Notennummer", event->number, "die Anschlagstärke", event->velocity) ||
        !dataBytesFit("Note", *event, "die Loslassgeschwindigkeit", event->releaseVelocity))
        return refusedWrite(*event, "Note");
    MusicTrack track = messageTrack(*event, static_cast<std::int64_t>(event->channel));
    if (track == nullptr) {
        printError(kNoTrack);
        return refusedWrite(*event, "Note");
    }
    // The note is written with the node's channel, key, both velocities and duration; `duration`
    // is a float.
    const MIDINoteMessage message{event->channel, event->number, event->velocity, event->releaseVelocity,
                                  event->duration};
    const OSStatus result = MusicTrackNewMIDINoteEvent(track, event->position, &message);
    if (result != noErr) {
        // This failure line is worded for a note ("keine neue Note") instead of the generic
        // channel line.
        printStatus(kError, result, channelLine("Es konnte keine neue Note für Kanal ", event->channel));
        checkStatus(result);
        return refusedWrite(*event, "Note");
    }
    notifyDelegate(event, &SequenceFoundDelegate::foundNoteEvent);
    // The song length is extended only after a successful write and a posted report.
    ensureSongLength(event->position);
}

void MIDISequence::createPolyphonicPressureEvent(double position, std::uint8_t channel, std::uint8_t number,
                                                 std::uint8_t value) {
    auto node = std::make_shared<MidiPolyPressureEvent>();
    node->channel = channel;
    node->position = position;
    node->number = number;
    node->value = value;
    addWrittenEvent(node, [&] { createPolyphonicPressureMessage(node); });
}

void MIDISequence::createPolyphonicPressureMessage(const std::shared_ptr<MidiPolyPressureEvent>& event) {
    if (event == nullptr) return printError(kNoEvent);
    if (!channelInRange(event->channel)) return refusedWrite(*event, "POLY PRESSURE");
    // Both the note number and the pressure value must fit in 7 bits before anything is written.
    if (!dataBytesFit("POLY PRESSURE", *event, "die Notennummer", event->number, "den Druckwert", event->value))
        return refusedWrite(*event, "POLY PRESSURE");
    // writeChannelMessage handles a missing track and a failing write itself, including the
    // left-out record, so this writer just returns.
    if (!writeChannelMessage(*event, event->getStausByte(), event->number, event->value,
                             channelLine("Es konnte kein POLY PRESSURE Event für Kanal ", event->channel)))
        return;
    notifyDelegate(event, &SequenceFoundDelegate::foundPolyPressureEvent);
    ensureSongLength(event->position);
}

void MIDISequence::createControllerEvent(double position, std::uint8_t channel, std::uint8_t number,
                                         std::uint8_t value) {
    auto node = std::make_shared<MidiControllerEvent>();
    node->channel = channel;
    node->position = position;
    node->number = number;
    node->value = value;
    addWrittenEvent(node, [&] { createControllerMessage(node); });
}

void MIDISequence::createControllerMessage(const std::shared_ptr<MidiControllerEvent>& event) {
    if (event == nullptr) return printError(kNoEvent);
    if (!channelInRange(event->channel)) return refusedWrite(*event, "CONTROLLER");
    if (!dataBytesFit("CONTROLLER", *event, "die Controller Nummer", event->number, "den Controller Wert", event->value))
        return refusedWrite(*event, "CONTROLLER");
    // The controller writer words its missing-track line without "Fehler: ".
    MusicTrack track = messageTrack(*event, static_cast<std::int64_t>(event->channel));
    if (track == nullptr) {
        safeprint("MIDISequence::Die Spur ist undefiniert.");
        return refusedWrite(*event, "CONTROLLER");
    }
    // Same message layout as writeChannelMessage: status byte, controller number, value, and 0.
    const MIDIChannelMessage message{event->getStausByte(), event->number, event->value, 0};
    const OSStatus result = MusicTrackNewMIDIChannelEvent(track, event->position, &message);
    if (result != noErr) {
        printStatus(kError, result, channelLine("Es konnte kein CONTROLLER Eventfür Kanal ", event->channel));
        checkStatus(result);
        return refusedWrite(*event, "CONTROLLER");
    }
    notifyDelegate(event, &SequenceFoundDelegate::foundControllerEvent);
    ensureSongLength(event->position);
}

void MIDISequence::createProgramChangeEvent(double position, std::uint8_t channel, std::uint8_t value) {
    auto node = std::make_shared<MidiProgramChangeEvent>();
    node->channel = channel;
    node->position = position;
    node->value = value;
    addWrittenEvent(node, [&] { createProgramChangeMessage(node); });
}

void MIDISequence::createProgramChangeMessage(const std::shared_ptr<MidiProgramChangeEvent>& event) {
    if (event == nullptr) return printError(kNoEvent);
    if (!channelInRange(event->channel)) return refusedWrite(*event, "PROGRAM CHANGE");
    if (!dataBytesFit("PROGRAM CHANGE", *event, "die Programmnummer", event->value))
        return refusedWrite(*event, "PROGRAM CHANGE");
    // Program change carries one data byte, so data2 is 0.
    if (!writeChannelMessage(*event, event->getStausByte(), event->value, 0,
                             channelLine("Es konnte kein PROGRAM CHANGE Event für Kanal ", event->channel)))
        return;
    notifyDelegate(event, &SequenceFoundDelegate::foundProgramChangeEvent);
    ensureSongLength(event->position);
}

void MIDISequence::createAfterTouchEvent(double position, std::uint8_t channel, std::uint8_t value) {
    auto node = std::make_shared<MidiChannelPressureEvent>();
    node->channel = channel;
    node->position = position;
    node->value = value;
    addWrittenEvent(node, [&] { createAfterTouchMessage(node); });
}

void MIDISequence::createAfterTouchMessage(const std::shared_ptr<MidiChannelPressureEvent>& event) {
    if (event == nullptr) return printError(kNoEvent);
    if (!channelInRange(event->channel)) return refusedWrite(*event, "CHANNEL PRESSURE");
    if (!dataBytesFit("CHANNEL PRESSURE", *event, "den Druckwert", event->value))
        return refusedWrite(*event, "CHANNEL PRESSURE");
    // Channel pressure also carries one data byte, so data2 is 0.
    if (!writeChannelMessage(*event, event->getStausByte(), event->value, 0,
                             channelLine("Es konnte kein CHANNEL PRESSURE Event für Kanal ", event->channel)))
        return;
    notifyDelegate(event, &SequenceFoundDelegate::foundChannelPressureEvent);
    ensureSongLength(event->position);
}

void MIDISequence::createPitchWheelEvent(double position, std::uint8_t channel, std::uint8_t msb, std::uint8_t lsb) {
    auto node = std::make_shared<MidiPitchBendEvent>();
    node->channel = channel;
    node->position = position;
    // The constructor writes into `bend` directly; the message writer below accepts a node whose
    // `bend` is empty.
    node->bend->msb = msb;
    node->bend->lsb = lsb;
    addWrittenEvent(node, [&] { createPitchWheelMessage(node); });
}

void MIDISequence::createPitchWheelMessage(const std::shared_ptr<MidiPitchBendEvent>& event) {
    if (event == nullptr) return printError(kNoEvent);
    if (!channelInRange(event->channel)) return refusedWrite(*event, "PITCHBEND");
    // A node without `bend` is written with both bytes 0.
    const std::uint8_t msb = event->bend ? event->bend->msb : 0;
    const std::uint8_t lsb = event->bend ? event->bend->lsb : 0;
    if (!dataBytesFit("PITCHBEND", *event, "das MSB", msb, "das LSB", lsb)) return refusedWrite(*event, "PITCHBEND");
    // The MSB is passed as the first data byte and the LSB as the second.
    if (!writeChannelMessage(*event, event->getStausByte(), msb, lsb,
                             channelLine("Es konnte kein PITCHBEND Event für Kanal ", event->channel)))
        return;
    notifyDelegate(event, &SequenceFoundDelegate::foundPitchBendEvent);
    ensureSongLength(event->position);
}

// ---- System exclusive ---------------------------------------------------------------------------

void MIDISequence::createSysExEvent(double position, std::uint16_t length, const std::vector<std::uint8_t>& data) {
    auto node = std::make_shared<SystemExclusiveEvent>();
    node->position = position;
    // The bytes are copied as given; `length` is kept separately and checked against them by the
    // message writer.
    node->data = data;
    node->length = length;
    addWrittenEvent(node, [&] { createSysExMessage(node); });
}

void MIDISequence::createSysExMessage(const std::shared_ptr<SystemExclusiveEvent>& event) {
    if (event == nullptr) return printError(kNoEvent);
    // SysEx has no channel, so it always goes to platform track 0.
    MusicTrack track = messageTrack(*event, 0);
    if (track == nullptr) {
        printError(kNoTrack);
        return refusedWrite(*event, "SYSEX");
    }
    // A node without bytes has nothing for the platform to keep (it takes no empty message).
    if (event->data.empty()) return printWarning(kEmptyData);
    // A length short of the bytes would cut the message (a 70,000-byte message given to the
    // event writer, whose length holds 16 bits, would keep 4464 bytes and lose its F7): the file
    // would hold another event than the node's. It is left out, named, never cut.
    if (event->length < event->data.size()) {
        std::string line("Die Länge des SysEx Events bei Position ");
        line += numberText(event->position);
        line += " (";
        line += numberText(static_cast<std::uint64_t>(event->length));
        line += ") ist kürzer als seine Daten (";
        line += numberText(static_cast<std::uint64_t>(event->data.size()));
        line += " Bytes); die Datei hielte die Nachricht abgeschnitten. Das Event wird nicht geschrieben.";
        printError(line);
        return refusedWrite(*event, "SYSEX");
    }
    // A length beyond the bytes: the record carries the bytes the node holds, never more.
    const std::size_t count = event->data.size();
    // By this point `length` is at least the byte count, so this warning fires only when `length`
    // is larger.
    if (count != event->length) {
        std::string line("Die Länge des SysEx Events (");
        line += numberText(static_cast<std::uint64_t>(event->length));
        line += ") passt nicht zu seinen Daten (";
        line += numberText(static_cast<std::uint64_t>(event->data.size()));
        line += " Bytes). Es werden ";
        line += numberText(static_cast<std::uint64_t>(count));
        line += " Bytes geschrieben.";
        printWarning(line);
    }
    // A leading F0 is the message's status, which the file writes before the length: the
    // bytes after it are its data.
    const std::size_t dataBytes = count - (event->data[0] == 0xF0 ? 1 : 0);
    if (!payloadFits("SYSEX", event->position, dataBytes)) return refusedWrite(*event, "SYSEX");
    // A MIDIRawData head (the 32-bit length) followed by the payload, 4-byte aligned.
    std::vector<std::uint32_t> storage(1 + (count + 3) / 4, 0);
    const auto length32 = static_cast<std::uint32_t>(count);
    std::memcpy(storage.data(), &length32, sizeof length32);
    // The bytes, including any leading F0, are copied to the data offset of MIDIRawData.
    std::memcpy(reinterpret_cast<std::uint8_t*>(storage.data()) + offsetof(MIDIRawData, data), event->data.data(),
                count);
    const OSStatus result =
        MusicTrackNewMIDIRawDataEvent(track, event->position, reinterpret_cast<const MIDIRawData*>(storage.data()));
    if (result != noErr) {
        printStatus(kError, result, "Es konnte kein SYSEX Event erzeugt werden.");
        checkStatus(result);
        return refusedWrite(*event, "SYSEX");
    }
    notifyDelegate(event, &SequenceFoundDelegate::foundSysExEvent);
    ensureSongLength(event->position);
}

// ---- System common and real time ----------------------------------------------------------------

namespace {

// The start writer words its failure line with its own number in front.
constexpr std::string_view kStartPrefix = "1662 Fehler: ";

}  // namespace

// Each use defines one writer. D1 and D2 are expressions on `event`, each evaluated more than
// once. An empty What name skips that byte's check. The status written is the node's own
// statusMask, and the track is chosen by the node's channel field. None of these writers checks
// the channel range.
#define QOV_SYSTEM_MESSAGE(Writer, Node, Report, Line, D1, D2, Prefix, Kind, What1, What2)               \
    void MIDISequence::Writer(const std::shared_ptr<Node>& event) {                                      \
        if (event == nullptr) return printError(kNoEvent);                                               \
        if (!dataBytesFit(Kind, *event, What1, static_cast<unsigned>(D1), What2, static_cast<unsigned>(D2))) \
            return refusedWrite(*event, Line);                                                           \
        MusicTrack track = messageTrack(*event, static_cast<std::int64_t>(event->channel));              \
        if (track == nullptr) {                                                                          \
            printError(kNoTrack);                                                                        \
            return refusedWrite(*event, Line);                                                           \
        }                                                                                                \
        const MIDIChannelMessage message{event->statusMask, static_cast<std::uint8_t>(D1),               \
                                         static_cast<std::uint8_t>(D2), 0};                              \
        const OSStatus result = MusicTrackNewMIDIChannelEvent(track, event->position, &message);         \
        if (result != noErr) {                                                                           \
            printStatus(Prefix, result, Line);                                                           \
            checkStatus(result);                                                                         \
            return refusedWrite(*event, Line);                                                           \
        }                                                                                                \
        notifyDelegate(event, &SequenceFoundDelegate::Report);                                           \
        ensureSongLength(event->position);                                                               \
    }

// Time code checks only its value byte; with an empty second name, D2 is 0 and is not checked.
QOV_SYSTEM_MESSAGE(createSystemTimeCodeMessage, SystemTimeCodeEvent, foundSystemTimeCodeEvent,
                   "Es konnte kein TIME CODE Event erzeugt werden.", event->value, 0, kError, "TIME CODE", "den Wert", "")
QOV_SYSTEM_MESSAGE(createSystemSongPositionPointerMessage, SystemSongPositionPointerEvent,
                   foundSystemSongPositionPointerEvent, "Es konnte kein SONG POSITION POINTER Event erzeugt werden.",
                   event->msb, event->lsb, kError, "SONG POSITION POINTER", "das MSB", "das LSB")
QOV_SYSTEM_MESSAGE(createSystemSongSelectMessage, SystemSongSelectEvent, foundSystemSongSelectEvent,
                   "Es konnte kein SONG SELECT Event erzeugt werden.", event->value, 0, kError, "SONG SELECT", "den Wert", "")
QOV_SYSTEM_MESSAGE(createSystemTuneRequestMessage, SystemTuneRequestEvent, foundSystemTuneRequestEvent,
                   "Es konnte kein TUNE REQUEST Event erzeugt werden.", 0, 0, kError, "TUNE REQUEST", "", "")
QOV_SYSTEM_MESSAGE(createSystemTimingClockMessage, SystemClockEvent, foundSystemClockEvent,
                   "Es konnte kein CLOCK Event erzeugt werden.", 0, 0, kError, "CLOCK", "", "")
QOV_SYSTEM_MESSAGE(createSystemStartMessage, SystemStartEvent, foundSystemStartEvent,
                   "Es konnte kein START Event erzeugt werden.", 0, 0, kStartPrefix, "START", "", "")
QOV_SYSTEM_MESSAGE(createSystemContinueMessage, SystemContinueEvent, foundSystemContinueEvent,
                   "Es konnte kein CONTINUE Event erzeugt werden.", 0, 0, kError, "CONTINUE", "", "")
QOV_SYSTEM_MESSAGE(createSystemStopMessage, SystemStopEvent, foundSystemStopEvent,
                   "Es konnte kein STOP Event erzeugt werden.", 0, 0, kError, "STOP", "", "")
QOV_SYSTEM_MESSAGE(createSystemActiveSensingMessage, SystemActiveSensingEvent, foundSystemActiveSensingEvent,
                   "Es konnte kein ACTIVE SENSING Event erzeugt werden.", 0, 0, kError, "ACTIVE SENSING", "", "")
QOV_SYSTEM_MESSAGE(createSystemResetMessage, SystemResetEvent, foundSystemResetEvent,
                   "Es konnte kein SYSTEM RESET Event erzeugt werden.", 0, 0, kError, "SYSTEM RESET", "", "")
#undef QOV_SYSTEM_MESSAGE

void MIDISequence::createSystemTimeCodeEvent(double position, std::uint8_t value) {
    auto node = std::make_shared<SystemTimeCodeEvent>();
    node->position = position;
    node->value = value;
    addWrittenEvent(node, [&] { createSystemTimeCodeMessage(node); });
}

void MIDISequence::createSystemSongPositionPointerEvent(double position, std::uint8_t msb, std::uint8_t lsb) {
    auto node = std::make_shared<SystemSongPositionPointerEvent>();
    node->position = position;
    node->msb = msb;
    node->lsb = lsb;
    addWrittenEvent(node, [&] { createSystemSongPositionPointerMessage(node); });
}

void MIDISequence::createSystemSongSelectEvent(double position, std::uint8_t value) {
    auto node = std::make_shared<SystemSongSelectEvent>();
    node->position = position;
    node->value = value;
    addWrittenEvent(node, [&] { createSystemSongSelectMessage(node); });
}

// Defines constructors for nodes with nothing but a position; the node is captured by reference
// and written inside addWrittenEvent.
#define QOV_DATALESS_SYSTEM_EVENT(Writer, Node, Message)              \
    void MIDISequence::Writer(double position) {                     \
        auto node = std::make_shared<Node>();                        \
        node->position = position;                                   \
        addWrittenEvent(node, [&] { Message(node); });               \
    }

QOV_DATALESS_SYSTEM_EVENT(createSystemTuneRequestEvent, SystemTuneRequestEvent, createSystemTuneRequestMessage)
QOV_DATALESS_SYSTEM_EVENT(createSystemTimingClockEvent, SystemClockEvent, createSystemTimingClockMessage)
QOV_DATALESS_SYSTEM_EVENT(createSystemStartEvent, SystemStartEvent, createSystemStartMessage)
QOV_DATALESS_SYSTEM_EVENT(createSystemContinueEvent, SystemContinueEvent, createSystemContinueMessage)
QOV_DATALESS_SYSTEM_EVENT(createSystemStopEvent, SystemStopEvent, createSystemStopMessage)
QOV_DATALESS_SYSTEM_EVENT(createSystemActiveSensingEvent, SystemActiveSensingEvent, createSystemActiveSensingMessage)
QOV_DATALESS_SYSTEM_EVENT(createSystemResetEvent, SystemResetEvent, createSystemResetMessage)
QOV_DATALESS_SYSTEM_EVENT(createMetaEndOfTrackEvent, MetaEndOfTrackEvent, createMetaEndOfTrackMessage)
#undef QOV_DATALESS_SYSTEM_EVENT

// ---- Meta events --------------------------------------------------------------------------------

template <class Node>
void MIDISequence::writeMetaMessage(const std::shared_ptr<Node>& event, std::string_view kind,
                                    void (SequenceFoundDelegate::*report)(const std::shared_ptr<Node>&)) {
    // This writer does not call ensureSongLength, unlike writeRawMetaMessage and the channel
    // writers.
    if (event == nullptr) return printError(kNoEvent);
    // The platform track index is the node's channel field, matching its tree track in
    // addWrittenEvent.
    MusicTrack track = messageTrack(*event, static_cast<std::int64_t>(event->channel));
    if (track == nullptr) {
        printError(kNoTrack);
        return refusedWrite(*event, kind);
    }
    // The node's whole payload goes out, however long, or nothing of it.
    if (!payloadFits(kind, event->position, event->data.size())) return refusedWrite(*event, kind);
    // The node's `data` is the payload alone; no header bytes are skipped here, unlike
    // writeRawMetaMessage.
    const OSStatus result = newMetaEvent(track, event->position, event->type, event->data);
    if (result != noErr) {
        printStatus(kError, result, metaLine(kind));
        checkStatus(result);
        return refusedWrite(*event, kind);
    }
    notifyDelegate(event, report);
}

// The target track is given by the caller, and nothing is added to the tree. On success there is
// no delegate report and no song length change; a failure is only logged and recorded as left out.
void MIDISequence::writeTempoTrackMeta(const std::shared_ptr<MetaEvent>& event, MusicTrack tempoTrack) {
    if (event == nullptr) return printError(kNoEvent);
    if (!payloadFits("META", event->position, event->data.size())) return refusedWrite(*event, "META");
    const OSStatus result = newMetaEvent(tempoTrack, event->position, event->type, event->data);
    if (result != noErr) {
        printStatus(kError, result, metaLine("META"));
        checkStatus(result);
        refusedWrite(*event, "META");
    }
}

void MIDISequence::createMetaEvent(double position, std::int64_t length, const std::vector<std::uint8_t>& data,
                                   std::uint8_t type) {
    auto node = std::make_shared<MetaEvent>();
    node->type = type;
    node->position = position;
    node->data = data;
    // A length beyond what the 32-bit field holds is kept at its maximum.
    node->length = static_cast<std::uint32_t>(std::clamp<std::int64_t>(length, 0, UINT32_MAX));
    // A message is its three header bytes, then its payload: one of three bytes is a meta event
    // without payload (an empty text), written as such; a shorter one is none a file can hold.
    // The writers below keep no node of a refused event, so the song itself notes it as left
    // out: every save refuses, whatever export runs first, until the caller accepts the loss.
    if (length < 3) {
        printError("Die Meta Nachricht (Typ " + numberText(static_cast<unsigned>(type)) + ") hat die Länge " +
                   numberText(length) + "; ohne ihren Kopf von 3 Bytes ist sie keine Meta Nachricht. Das Event wird "
                   "nicht geschrieben.");
        // The node was never added to the tree, so the song's own record must carry the loss.
        return leaveOutOfSong(*node, true);
    }
    // A channel prefix changes what the events after it belong to when a file is read (the
    // pattern grid files a track's events by its prefix); it is written by its own kind's
    // writer, which each class checks, never raw.
    if (type == 0x20) {
        printError("Ein Kanal Prefix (Meta Typ 0x20) wird nur mit createMetaChannelPrefixEvent geschrieben. "
                   "Das Event wird nicht geschrieben.");
        return leaveOutOfSong(*node, true);
    }
    // Each data byte is printed as a decimal number, which also includes the three header bytes.
    std::string line("META: length: ");
    line += numberText(length);
    line += ", data : [";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i != 0) line += ", ";
        line += numberText(static_cast<unsigned>(data[i]));
    }
    line += "]";
    safeprint(line);
    addWrittenEvent(node, [&] {
        // A raw meta event always goes to platform track 0, whatever the node's channel.
        MusicTrack target = messageTrack(*node, 0);
        if (target == nullptr) {
            safeprint("Fehler: Die Spur ist undefiniert.");  // this writer's line has no class prefix
            return refusedWrite(*node, "META");
        }
        writeRawMetaMessage(node, target);
    });
}

void MIDISequence::writeRawMetaMessage(const std::shared_ptr<MetaEvent>& node, MusicTrack track) {
    // Empty data is only warned about and is not recorded as left out, so the node stays in the
    // tree.
    if (node->data.empty()) return printWarning(kEmptyData);  // no message: nothing to keep
    // The payload follows the three header bytes and ends at `length` or at the end of the
    // bytes given, whichever comes first (never read past the data).
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(node->length), node->data.size());
    // When `end` is 3 or less, the payload is empty; subspan(0, 0) then writes a meta event with
    // no data.
    const std::size_t count = end > 3 ? end - 3 : 0;
    // The warning fires when `length` exceeds the bytes held. A `length` shorter than the bytes
    // cuts the payload without any warning.
    if (end < node->length) {
        std::string warn("Die Meta Nachricht ist kürzer als ihre Länge (");
        warn += numberText(static_cast<std::uint64_t>(node->data.size()));
        warn += " von ";
        warn += numberText(static_cast<std::uint64_t>(node->length));
        warn += " Bytes).";
        printWarning(warn);
    }
    if (!payloadFits("META", node->position, count)) return refusedWrite(*node, "META");
    // The type comes from node->type; the header bytes in `data` are skipped and never compared
    // with it.
    const OSStatus result = newMetaEvent(track, node->position, node->type,
                                         std::span<const std::uint8_t>(node->data).subspan(count != 0 ? 3 : 0, count));
    if (result != noErr) {
        printStatus(kError, result, "Es konnte kein META Event erzeugt werden.");
        checkStatus(result);
        return refusedWrite(*node, "META");
    }
    notifyDelegate(node, &SequenceFoundDelegate::foundMetaEvent);
    ensureSongLength(node->position);
}

// The export writes meta nodes of a type no kind has through the shared path too.
template void MIDISequence::writeMetaMessage<MetaEvent>(const std::shared_ptr<MetaEvent>&, std::string_view,
                                                        void (SequenceFoundDelegate::*)(const std::shared_ptr<MetaEvent>&));
// These explicit instantiations emit the template's code for both node classes, so other source
// files can call it without seeing its definition.
template void MIDISequence::writeMetaMessage<MetaUnknownEvent>(
    const std::shared_ptr<MetaUnknownEvent>&, std::string_view,
    void (SequenceFoundDelegate::*)(const std::shared_ptr<MetaUnknownEvent>&));

// Each use defines a text constructor and its message writer, which goes through writeMetaMessage
// with the kind's log name and report.
#define QOV_META_TEXT_WRITERS(Kind, Line)                                                        \
    void MIDISequence::createMeta##Kind##Event(double position, const std::string& text) {        \
        auto node = std::make_shared<Meta##Kind##Event>();                                        \
        node->position = position;                                                                \
        node->setText(text);                                                                      \
        addWrittenEvent(node, [&] { createMeta##Kind##Message(node); });                          \
    }                                                                                             \
    void MIDISequence::createMeta##Kind##Message(const std::shared_ptr<Meta##Kind##Event>& event) { \
        writeMetaMessage(event, Line, &SequenceFoundDelegate::foundMeta##Kind##Event);            \
    }

// The kind names come out exactly as written here; for example, Marker logs as "META TEXTMARKER".
QOV_META_TEXT_WRITERS(Text, "META DESCRIPTION")
QOV_META_TEXT_WRITERS(Copyright, "META COPYRIGHT")
QOV_META_TEXT_WRITERS(TrackName, "META TRACKNAME")
QOV_META_TEXT_WRITERS(InstrumentName, "META INSTRUMENTNAME")
QOV_META_TEXT_WRITERS(Lyrics, "META LYRICS")
QOV_META_TEXT_WRITERS(Marker, "META TEXTMARKER")
QOV_META_TEXT_WRITERS(CuePoint, "META CUEPOINT")
QOV_META_TEXT_WRITERS(ProgramName, "META PROGRAMNAME")
QOV_META_TEXT_WRITERS(DeviceName, "META DEVICENAME")
#undef QOV_META_TEXT_WRITERS

#define QOV_META_DATA_MESSAGE(Kind, Line)                                                           \
    void MIDISequence::createMeta##Kind##Message(const std::shared_ptr<Meta##Kind##Event>& event) { \
        writeMetaMessage(event, Line, &SequenceFoundDelegate::foundMeta##Kind##Event);            \
    }

QOV_META_DATA_MESSAGE(SequenceNumber, "META TRACKNUMBER")
QOV_META_DATA_MESSAGE(ChannelPrefix, "META CANNELPREFIX")
QOV_META_DATA_MESSAGE(MidiPort, "META MIDIPORT")
QOV_META_DATA_MESSAGE(EndOfTrack, "META ENDOFTRACK")
QOV_META_DATA_MESSAGE(SetTempo, "META SETTEMPO")
QOV_META_DATA_MESSAGE(SMTPOffset, "META SMTPOFFSET")
QOV_META_DATA_MESSAGE(TimeSignature, "META TIMESIGNATURE")
QOV_META_DATA_MESSAGE(KeySignature, "META KEYSIGNATURE")
QOV_META_DATA_MESSAGE(SequencerSpecific, "META SEQUENCERSPECIFIC")
#undef QOV_META_DATA_MESSAGE

void MIDISequence::createMetaSequenceNumberEvent(double position, std::uint16_t value) {
    auto node = std::make_shared<MetaSequenceNumberEvent>();
    node->position = position;
    // The setter builds the payload that writeMetaMessage writes whole.
    node->setSequenceNumber(value);
    addWrittenEvent(node, [&] { createMetaSequenceNumberMessage(node); });
}

void MIDISequence::createMetaChannelPrefixEvent(double position, std::uint8_t prefix) {
    auto node = std::make_shared<MetaChannelPrefixEvent>();
    node->position = position;
    // This path is the only one that writes a channel prefix, since createMetaEvent refuses type
    // 0x20.
    node->setPrefix(prefix);
    addWrittenEvent(node, [&] { createMetaChannelPrefixMessage(node); });
}

void MIDISequence::createMetaMidiPortEvent(double position, std::uint8_t port) {
    auto node = std::make_shared<MetaMidiPortEvent>();
    node->position = position;
    node->setPort(port);
    addWrittenEvent(node, [&] { createMetaMidiPortMessage(node); });
}

void MIDISequence::createMetaSetTempoEvent(double position, std::uint8_t value1, std::uint8_t value2,
                                           std::uint8_t value3) {
    auto node = std::make_shared<MetaSetTempoEvent>();
    node->position = position;
    // The three bytes are handed to setTempo; this file does not check them.
    node->setTempo(value1, value2, value3);
    addWrittenEvent(node, [&] { createMetaSetTempoMessage(node); });
}

void MIDISequence::createMetaSMTPOffsetEvent(double position, std::uint8_t hours, std::uint8_t minutes,
                                             std::uint8_t seconds, std::uint8_t frames, std::uint8_t fract) {
    auto node = std::make_shared<MetaSMTPOffsetEvent>();
    node->position = position;
    node->setOffset(hours, minutes, seconds, frames, fract);
    addWrittenEvent(node, [&] { createMetaSMTPOffsetMessage(node); });
}

void MIDISequence::createMetaTimeSignatureEvent(double position, std::uint8_t numerator, std::uint8_t denumerator,
                                                std::uint8_t _8th, std::uint8_t _32nd) {
    auto node = std::make_shared<MetaTimeSignatureEvent>();
    node->position = position;
    node->setSignature(numerator, denumerator, _8th, _32nd);
    addWrittenEvent(node, [&] { createMetaTimeSignatureMessage(node); });
}

void MIDISequence::createMetaKeySignatureEvent(double position, std::uint8_t sf, std::uint8_t mi) {
    auto node = std::make_shared<MetaKeySignatureEvent>();
    node->position = position;
    node->setSignature(sf, mi);
    addWrittenEvent(node, [&] { createMetaKeySignatureMessage(node); });
}

void MIDISequence::createMetaSequencerSpecificEvent(double position, std::uint32_t length,
                                                    const std::vector<std::uint8_t>& data) {
    auto node = std::make_shared<MetaSequencerSpecificEvent>();
    node->position = position;
    // Both `length` and the bytes go to setData; how they are reconciled is up to the node class.
    node->setData(length, data);
    addWrittenEvent(node, [&] { createMetaSequencerSpecificMessage(node); });
}

void MIDISequence::createUserEvent(double position) {
    // No node is created and nothing is written: with track 0 present, only the song length is
    // extended to `position`.
    if (getTrack(0) == nullptr) return printError(kNoTrack);
    ensureSongLength(position);
}

void MIDISequence::createExtraEvent(double position) {
    // Same as createUserEvent: a check of track 0 and a song-length extension, with no node and no
    // write.
    if (getTrack(0) == nullptr) return printError(kNoTrack);
    ensureSongLength(position);
}
