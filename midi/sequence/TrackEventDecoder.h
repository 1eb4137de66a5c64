// TrackEventDecoder: turns one event that a platform track iterator reports (time, type
// number, payload record and its size) into the event node of the matching class, filled from
// the payload, and says where the node belongs in the sequence tree and which listener
// operation reports it. Both sequence imports (the plain one of MIDISequence and the pattern
// grid's) use it, so the two cannot read an event differently; each passes its own placement
// of nodes and its own print sink.
//
// Payload records are read with memcpy, never past the size the iterator reports. Variable
// payloads (meta, system exclusive, user) are copied whole through the importing sequence's
// fill operations (fillMetaData, fillSysExData, fillUserData), handed one fixed record of at
// most 1024 bytes at a time (one empty record for an empty payload), so a sequence that
// replaces them decides what its nodes hold. The node's `length` is the payload's byte count; a
// record whose length field claims more bytes than the iterator reports keeps the bytes there
// are, with one warning line.
// Runs on the importing thread; keeps no state between events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "midi/sequence/SequenceFoundDelegate.h"
#include "platform/audiotoolbox/MusicSequence.h"

class MIDISequence;
class PatternNode;

// Where a node goes in the tree.
enum class TreeTrack : std::uint8_t {
    Channel,  // the track at the node's MIDI channel
    Own,      // the track of the source track's index (the tempo track for index -1)
    Tempo,    // the tempo track
    First,    // track 0
};

// One decoded event.
struct DecodedEvent {
    // Row of the import table (1–44) that matched.
    int row = 44;
    // The new node, with `position` and its row's fields set; null when the event makes none.
    std::shared_ptr<EventNode> node;
    TreeTrack track = TreeTrack::First;
    FoundOperation operation = FoundOperation::foundUnknownEvent;
    // A note or channel-voice message: its channel is the source track's channel.
    bool channelVoice = false;
    // A program change: its value is the channel's patch.
    bool programChange = false;
    // No node because the record came without its payload (or too short for its kind): the
    // event could not be read, unlike the kinds that make no node by design (rows 2 and 29).
    bool unreadable = false;
    // No node because the tree has none for the kind (an extended note, row 2), which no file
    // holds either: the tree lacks the event, so its exports keep a save from losing it.
    bool noNodeKind = false;
};

class TrackEventDecoder {
public:
    // Receives each line the decoder prints (one text, no line break).
    using Sink = std::function<void(std::string_view)>;
    // Chooses the container (a tree track or a pattern) that takes a decoded node; null drops
    // the node unreported.
    using Placement = std::function<std::shared_ptr<PatternNode>(const DecodedEvent&)>;

    // `prefix` opens the error and warning lines ("MIDISequence::" for the plain import, empty
    // for the pattern grid's); `sequence` is the importing sequence, whose fill operations copy
    // the payloads. It must outlive the decoder.
    TrackEventDecoder(Sink sink, std::string prefix, MIDISequence& sequence)
        : sink_(std::move(sink)), prefix_(std::move(prefix)), sequence_(&sequence) {}
    // A decoder of notes and channel messages alone (the kinds that copy no payload), printing
    // nothing: every other kind makes no node.
    TrackEventDecoder() : sequence_(nullptr) {}

    // [caller's thread] Decodes one event. `payload` may be null; `size` is the number of bytes
    // it points to. Prints the lines of a missing or short payload.
    DecodedEvent decode(MusicTimeStamp time, MusicEventType type, const void* payload, UInt32 size) const;

    // [caller's thread] Adds a decoded node to the container `place` picks and, when `delegate`
    // is present, reports it. Returns false when there was no node or no container. A meta
    // event of no known kind is filed like any other, without a line: its node keeps its type
    // and payload, which every writer writes back whole.
    bool file(const DecodedEvent& event, const Placement& place, SequenceFoundDelegate* delegate) const;

    // [any-thread] Where decode() puts a meta event of `metaType`, known from the type alone:
    // nothing is decoded and no fill operation runs (for the export, which only asks).
    static TreeTrack metaPlacement(std::uint8_t metaType);

private:
    void print(std::string_view text) const;
    DecodedEvent decodeChannelMessage(MusicTimeStamp time, const std::uint8_t* payload, UInt32 size) const;
    DecodedEvent decodeMeta(MusicTimeStamp time, const std::uint8_t* payload, UInt32 size) const;

    Sink sink_;
    std::string prefix_;
    MIDISequence* sequence_;
};
