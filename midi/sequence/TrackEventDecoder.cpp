/*
 * Turns one platform track event (time, type and raw payload bytes) into a DecodedEvent: a new
 * tree node stamped with its position, the kind of tree track it belongs on and the delegate
 * operation that reports it, or no node plus flags that tell why. decode() dispatches on the event
 * type and hands meta and channel messages to decodeMeta() and decodeChannelMessage(). User, sysex
 * and meta payloads are cut into capacity-sized records by fillInRecords and passed to the
 * sequence's fill methods, which append them to the node. file() then asks the caller's placement
 * for a container, adds the node to it and reports it; metaPlacement() answers from the same meta
 * table that decodeMeta() uses.
 */
#include "midi/sequence/TrackEventDecoder.h"

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "common/MIDIConstants.h"
#include "midi/model/PatternNode.h"
#include "midi/records/MIDIRawDataExtension.h"
#include "midi/records/MusicEventUserDataEx.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/audiotoolbox/MIDIChannelMessage.h"
#include "platform/audiotoolbox/MIDIMetaEvent.h"
#include "platform/audiotoolbox/MIDINoteMessage.h"
#include "platform/audiotoolbox/MIDIRawData.h"
#include "platform/audiotoolbox/MusicEventRecords.h"

namespace {

// Makes a default node and sets only its position; every other field stays at the node's default
// until the caller fills it.
template <class T>
std::shared_ptr<T> nodeAt(MusicTimeStamp time) {
    auto node = std::make_shared<T>();
    node->position = time;
    return node;
}

// Returns the concrete meta node as a MetaEvent pointer, so every entry of kMetaKinds has the same
// factory type. Its position and type are set afterwards in decodeMeta().
template <class T>
std::shared_ptr<MetaEvent> newMeta() {
    return std::make_shared<T>();
}

// Packages a decoded node with its row, target track kind and delegate operation; the flags keep
// their defaults, and callers set channelVoice or programChange afterwards where they apply.
DecodedEvent made(int row, std::shared_ptr<EventNode> node, TreeTrack track, FoundOperation operation) {
    DecodedEvent event;
    event.row = row;
    event.node = std::move(node);
    event.track = track;
    event.operation = operation;
    return event;
}

// An event with no node. iterateEvents returns right after noting the unreadable or noNodeKind
// flags, so a result with neither flag set is dropped silently (a sysex status inside a channel
// message, for example).
DecodedEvent skipped(int row) {
    DecodedEvent event;
    event.row = row;
    return event;
}

// An event whose record the platform gave without its payload, or too short for its kind: it
// cannot be read, so the reader lacks it.
DecodedEvent unreadable(int row) {
    DecodedEvent event = skipped(row);
    event.unreadable = true;
    return event;
}

// The meta kinds the import knows, by meta type.
struct MetaKind {
    std::uint8_t type;
    int row;
    TreeTrack track;
    FoundOperation operation;
    std::shared_ptr<MetaEvent> (*make)();
};

// Searched linearly by meta type in both decodeMeta() and metaPlacement(), so a kind added here is
// decoded and placed alike. Names go on their own track (TreeTrack::Own), where placeInTree may
// move them to the track's sole channel; most other metas go on the first track.
constexpr MetaKind kMetaKinds[] = {
    {META_SEQUENCENUMBER, 5, TreeTrack::First, FoundOperation::foundMetaSequenceNumberEvent, newMeta<MetaSequenceNumberEvent>},
    {META_TEXT, 6, TreeTrack::First, FoundOperation::foundMetaTextEvent, newMeta<MetaTextEvent>},
    {META_COPYRIGHT, 7, TreeTrack::First, FoundOperation::foundMetaCopyrightEvent, newMeta<MetaCopyrightEvent>},
    {META_TRACKNAME, 8, TreeTrack::Own, FoundOperation::foundMetaTrackNameEvent, newMeta<MetaTrackNameEvent>},
    {META_INSTRUMENTNAME, 9, TreeTrack::Own, FoundOperation::foundMetaInstrumentNameEvent, newMeta<MetaInstrumentNameEvent>},
    {META_LYRICS, 10, TreeTrack::First, FoundOperation::foundMetaLyricsEvent, newMeta<MetaLyricsEvent>},
    {META_MARKER, 11, TreeTrack::First, FoundOperation::foundMetaMarkerEvent, newMeta<MetaMarkerEvent>},
    {META_CUEPOINT, 12, TreeTrack::First, FoundOperation::foundMetaCuePointEvent, newMeta<MetaCuePointEvent>},
    {META_PROGRAMNAME, 13, TreeTrack::Own, FoundOperation::foundMetaProgramNameEvent, newMeta<MetaProgramNameEvent>},
    {META_DEVICENAME, 14, TreeTrack::Own, FoundOperation::foundMetaDeviceNameEvent, newMeta<MetaDeviceNameEvent>},
    {META_CHANNELPREFIX, 15, TreeTrack::Own, FoundOperation::foundMetaChannelPrefixEvent, newMeta<MetaChannelPrefixEvent>},
    {META_MIDIPORT, 16, TreeTrack::First, FoundOperation::foundMetaMidiPortEvent, newMeta<MetaMidiPortEvent>},
    {META_EOT, 17, TreeTrack::Own, FoundOperation::foundMetaEndOfTrackEvent, newMeta<MetaEndOfTrackEvent>},
    {META_SETTEMPO, 18, TreeTrack::First, FoundOperation::foundMetaSetTempoEvent, newMeta<MetaSetTempoEvent>},
    {META_SMTPOFFSET, 19, TreeTrack::First, FoundOperation::foundMetaSMTPOffsetEvent, newMeta<MetaSMTPOffsetEvent>},
    {META_TIMESIGNATURE, 20, TreeTrack::First, FoundOperation::foundMetaTimeSignatureEvent, newMeta<MetaTimeSignatureEvent>},
    {META_KEYSIGNATURE, 21, TreeTrack::First, FoundOperation::foundMetaKeySignatureEvent, newMeta<MetaKeySignatureEvent>},
    {META_SPECIFIC, 22, TreeTrack::First, FoundOperation::foundMetaSequencerSpecificEvent, newMeta<MetaSequencerSpecificEvent>},
};

// A null payload, or one shorter than the record, is refused before any memcpy reads from it. The
// record is copied out rather than cast in place, so the payload needs no particular alignment.
template <class Record>
bool holds(const void* payload, UInt32 size) {
    return payload != nullptr && size >= sizeof(Record);
}

// Hands `payload` to `fill` one record at a time: `store` puts up to 1024 bytes into the
// record and sets its count. An empty payload still makes one call, with an empty record.
template <class Record, class Store, class Fill>
void fillInRecords(std::span<const std::uint8_t> payload, Store&& store, Fill&& fill) {
    // One record is reused for every chunk, so store must set everything fill reads, count
    // included. Whatever lies beyond the new count stays as the previous chunk left it.
    Record record;
    std::size_t start = 0;
    do {
        // For a payload of 2 × kCapacity + 5 bytes, the calls get kCapacity, then kCapacity, then
        // 5 bytes. For an empty payload, count is 0, start stays 0 and the loop ends after one
        // call.
        const std::size_t count = std::min(payload.size() - start, MIDIRawDataExtension::kCapacity);
        store(record, payload.subspan(start, count));
        fill(record);
        start += count;
    } while (start < payload.size());
}

void storeUserPayload(MusicEventUserDataEx& record, std::span<const std::uint8_t> bytes) {
    // The span never exceeds kCapacity bytes (fillInRecords caps it), and that many bytes must fit
    // into record.data.bytes.
    std::copy(bytes.begin(), bytes.end(), record.data.bytes.begin());
    record.length = static_cast<std::uint32_t>(bytes.size());
}

}  // namespace

void TrackEventDecoder::print(std::string_view text) const {
    // Without a sink the message is dropped.
    if (sink_) sink_(text);
}

DecodedEvent TrackEventDecoder::decode(MusicTimeStamp time, MusicEventType type, const void* payload,
                                       UInt32 size) const {
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    // Without a sequence, only note and channel messages are decoded. Every other type is passed
    // over without a node, so the branches that call the sequence's fill methods never run with a
    // null sequence_.
    if (sequence_ == nullptr && type != kMusicEventType_MIDINoteMessage && type != kMusicEventType_MIDIChannelMessage) {
        return skipped(44);
    }
    switch (type) {
        case kMusicEventType_MIDINoteMessage: {
            if (!holds<MIDINoteMessage>(payload, size)) return unreadable(1);
            MIDINoteMessage message;
            std::memcpy(&message, bytes, sizeof message);
            auto node = nodeAt<MidiNoteEvent>(time);
            // Only the low nibble is a channel; the rest would corrupt the status later.
            node->channel = message.channel & 0x0F;
            node->duration = message.duration;
            node->number = message.note;
            node->velocity = message.velocity;
            node->releaseVelocity = message.releaseVelocity;
            // Notes go on the track of their channel; channelVoice tells iterateEvents to record
            // that channel as the track's channel.
            auto event = made(1, node, TreeTrack::Channel, FoundOperation::foundNoteEvent);
            event.channelVoice = true;
            return event;
        }
        case kMusicEventType_ExtendedNote: {
            // No node is made for an extended note. noNodeKind makes iterateEvents list the event
            // as lacking, by its position.
            DecodedEvent event = skipped(2);
            event.noNodeKind = true;
            return event;
        }
        case kMusicEventType_ExtendedTempo: {
            if (!holds<ExtendedTempoEvent>(payload, size)) return unreadable(3);
            ExtendedTempoEvent tempo;
            std::memcpy(&tempo, bytes, sizeof tempo);
            auto node = nodeAt<TempoEvent>(time);
            // Only the bpm is taken; the node is filed on the tempo track whichever source track
            // it came from.
            node->value = tempo.bpm;
            return made(3, node, TreeTrack::Tempo, FoundOperation::foundTempoEvent);
        }
        case kMusicEventType_User: {
            // The record must reach at least to its data field so the length can be read. The
            // first four bytes are read as the declared length via memcpy.
            if (payload == nullptr || size < offsetof(MusicEventUserData, data)) return unreadable(4);
            std::uint32_t length = 0;
            std::memcpy(&length, bytes, sizeof length);
            // The declared length is capped by what the platform actually delivered. Example: 10
            // bytes after the header with a declared length of 16 gives n = 10 and a warning, and
            // only those 10 bytes are copied.
            const UInt32 available = size - UInt32(offsetof(MusicEventUserData, data));
            const UInt32 n = length < available ? length : available;
            if (n < length) print(fmt::format("{}Warnung: Das Event gibt {} Datenbytes an, es enthält aber nur {}.", prefix_, length, n));
            auto node = nodeAt<UserEvent>(time);
            // The node's length is the number of bytes copied, not the declared one, so it matches
            // the data that the fill calls append.
            node->length = n;
            fillInRecords<MusicEventUserDataEx>({bytes + offsetof(MusicEventUserData, data), n}, storeUserPayload,
                                                [&](const MusicEventUserDataEx& r) { sequence_->fillUserData(r, *node); });
            return made(4, node, TreeTrack::First, FoundOperation::foundUserEvent);
        }
        case kMusicEventType_Meta:
            return decodeMeta(time, bytes, size);
        case kMusicEventType_MIDIChannelMessage:
            return decodeChannelMessage(time, bytes, size);
        case kMusicEventType_MIDIRawData: {
            // The same header check and length cap as for user events, with the raw-data header
            // layout; a short or missing record is counted as unreadable.
            if (payload == nullptr || size < offsetof(MIDIRawData, data)) {
                print("MIDISequence::Error: Sysex event pointer is nil.");
                return unreadable(41);
            }
            std::uint32_t length = 0;
            std::memcpy(&length, bytes, sizeof length);
            const UInt32 available = size - UInt32(offsetof(MIDIRawData, data));
            const UInt32 n = length < available ? length : available;
            if (n < length) print(fmt::format("{}Warnung: Das Event gibt {} Datenbytes an, es enthält aber nur {}.", prefix_, length, n));
            auto node = nodeAt<SystemExclusiveEvent>(time);
            node->length = n;
            fillInRecords<MIDIRawDataEx>(
                {bytes + offsetof(MIDIRawData, data), n},
                [](MIDIRawDataEx& r, std::span<const std::uint8_t> b) { MIDIRecordStorePayload(r, b); },
                [&](const MIDIRawDataEx& r) { sequence_->fillSysExData(r, *node); });
            return made(41, node, TreeTrack::First, FoundOperation::foundSysExEvent);
        }
        case kMusicEventType_Parameter:
            // Parameter and preset events carry no decoded payload here; only a positioned node is
            // filed.
            return made(42, nodeAt<AParameterEvent>(time), TreeTrack::First, FoundOperation::foundParameterEvent);
        case kMusicEventType_AUPreset:
            return made(43, nodeAt<AAUPresetEvent>(time), TreeTrack::First, FoundOperation::foundAUPresetEvent);
        default:
            // Any type not listed above becomes an UnknownEvent on the first track, so it stays in
            // the tree rather than being dropped.
            return made(44, nodeAt<UnknownEvent>(time), TreeTrack::First, FoundOperation::foundUnknownEvent);
    }
}

DecodedEvent TrackEventDecoder::decodeMeta(MusicTimeStamp time, const std::uint8_t* bytes, UInt32 size) const {
    // At least the header up to the data field is needed, since both the type byte and dataLength
    // lie inside it.
    if (bytes == nullptr || size < offsetof(MIDIMetaEvent, data)) {
        print(prefix_ + "Fehler: Es wurde ein NULL Pointer als Event übergeben!");
        return unreadable(23);
    }
    const std::uint8_t metaType = bytes[0];
    std::uint32_t length = 0;
    std::memcpy(&length, bytes + offsetof(MIDIMetaEvent, dataLength), sizeof length);

    DecodedEvent event;
    std::shared_ptr<MetaEvent> node;
    // The first kind with this meta type wins. If none matches, node stays empty and the
    // unknown-meta branch below takes over.
    for (const auto& kind : kMetaKinds) {
        if (kind.type == metaType) {
            node = kind.make();
            event = made(kind.row, node, kind.track, kind.operation);
            break;
        }
    }
    if (!node) {
        node = std::make_shared<MetaUnknownEvent>();
        event = made(23, node, TreeTrack::First, FoundOperation::foundMetaUnknownEvent);
    }
    // The real meta type is kept, also for kinds the import does not know.
    node->type = metaType;
    node->position = time;

    const UInt32 available = size - UInt32(offsetof(MIDIMetaEvent, data));
    const UInt32 n = length < available ? length : available;
    if (n < length) print(fmt::format("{}Warnung: Das Event gibt {} Datenbytes an, es enthält aber nur {}.", prefix_, length, n));
    node->length = n;
    // Each record carries the meta type as well as its chunk of data, because a record passed to
    // fillMetaData stands alone.
    fillInRecords<MIDIMetaEventEx>(
        {bytes + offsetof(MIDIMetaEvent, data), n},
        [metaType](MIDIMetaEventEx& r, std::span<const std::uint8_t> b) {
            r.metaEventType = metaType;
            MIDIRecordStorePayload(r, b);
        },
        [&](const MIDIMetaEventEx& r) { sequence_->fillMetaData(r, *node); });
    // The returned event holds the same node that the fill calls appended to, so the node is
    // complete when the caller files it.
    return event;
}

DecodedEvent TrackEventDecoder::decodeChannelMessage(MusicTimeStamp time, const std::uint8_t* bytes,
                                                     UInt32 size) const {
    if (!holds<MIDIChannelMessage>(bytes, size)) return unreadable(40);
    MIDIChannelMessage message;
    std::memcpy(&message, bytes, sizeof message);
    const std::uint8_t status = message.status;
    // Taken from every status, but used only for channel voice messages (below 0xF0); system
    // messages get no channel.
    const std::uint8_t channel = status & 0x0F;

    // Shared by the five channel voice kinds: it stamps the channel, targets the channel's track
    // and sets channelVoice.
    auto voice = [&](int row, std::shared_ptr<EventNode> node, FoundOperation operation) {
        node->channel = channel;
        auto event = made(row, std::move(node), TreeTrack::Channel, operation);
        event.channelVoice = true;
        return event;
    };
    if (status < 0xF0) {
        // Dispatch is on the high nibble. A high nibble that none of the five cases names falls
        // through to an UnknownEvent on the first track.
        switch (status & 0xF0) {
            case STATUS_PPRESSURE: {
                auto node = nodeAt<MidiPolyPressureEvent>(time);
                node->number = message.data1;
                node->value = message.data2;
                return voice(24, node, FoundOperation::foundPolyPressureEvent);
            }
            case STATUS_CONTROLLER: {
                auto node = nodeAt<MidiControllerEvent>(time);
                node->number = message.data1;
                node->value = message.data2;
                return voice(25, node, FoundOperation::foundControllerEvent);
            }
            case STATUS_PROGRAM: {
                auto node = nodeAt<MidiProgramChangeEvent>(time);
                node->value = message.data1;
                // programChange lets iterateEvents store the value in the patch table under the
                // node's channel.
                auto event = voice(26, node, FoundOperation::foundProgramChangeEvent);
                event.programChange = true;
                return event;
            }
            case STATUS_CPRESSURE: {
                auto node = nodeAt<MidiChannelPressureEvent>(time);
                node->value = message.data1;
                return voice(27, node, FoundOperation::foundChannelPressureEvent);
            }
            case STATUS_PITCHBEND: {
                auto node = nodeAt<MidiPitchBendEvent>(time);
                node->bend->msb = message.data1;
                node->bend->lsb = message.data2;
                return voice(28, node, FoundOperation::foundPitchBendEvent);
            }
            default:
                break;
        }
        // The channel is not stamped here, so an unrecognised voice status goes to the first
        // track, not to its channel's track.
        return made(40, nodeAt<UnknownEvent>(time), TreeTrack::First, FoundOperation::foundUnknownEvent);
    }
    switch (status) {
        case STATUS_SYSEX:
            // No node and no flag: iterateEvents drops it without noting anything as lacking.
            return skipped(29);
        case STATUS_TIMECODE: {
            auto node = nodeAt<SystemTimeCodeEvent>(time);
            node->value = message.data1;
            return made(30, node, TreeTrack::First, FoundOperation::foundSystemTimeCodeEvent);
        }
        case STATUS_SONGPOSITION: {
            auto node = nodeAt<SystemSongPositionPointerEvent>(time);
            node->msb = message.data1;
            node->lsb = message.data2;
            return made(31, node, TreeTrack::First, FoundOperation::foundSystemSongPositionPointerEvent);
        }
        case STATUS_SONGSELECT: {
            auto node = nodeAt<SystemSongSelectEvent>(time);
            node->value = message.data1;
            return made(32, node, TreeTrack::First, FoundOperation::foundSystemSongSelectEvent);
        }
        case STATUS_TUNEREQUEST:
            return made(33, nodeAt<SystemTuneRequestEvent>(time), TreeTrack::First, FoundOperation::foundSystemTuneRequestEvent);
        case STATUS_TIMINGCLOCK:
            return made(34, nodeAt<SystemClockEvent>(time), TreeTrack::First, FoundOperation::foundSystemClockEvent);
        case STATUS_START:
            return made(35, nodeAt<SystemStartEvent>(time), TreeTrack::First, FoundOperation::foundSystemStartEvent);
        case STATUS_CONTINUE:
            return made(36, nodeAt<SystemContinueEvent>(time), TreeTrack::First, FoundOperation::foundSystemContinueEvent);
        case STATUS_STOP:
            return made(37, nodeAt<SystemStopEvent>(time), TreeTrack::First, FoundOperation::foundSystemStopEvent);
        case STATUS_ACTIVESENSING:
            return made(38, nodeAt<SystemActiveSensingEvent>(time), TreeTrack::First,
                        FoundOperation::foundSystemActiveSensingEvent);
        case STATUS_RESET:
            return made(39, nodeAt<SystemResetEvent>(time), TreeTrack::First, FoundOperation::foundSystemResetEvent);
        default:
            // A system status none of the cases names is kept as an UnknownEvent rather than
            // dropped.
            return made(40, nodeAt<UnknownEvent>(time), TreeTrack::First, FoundOperation::foundUnknownEvent);
    }
}

bool TrackEventDecoder::file(const DecodedEvent& event, const Placement& place, SequenceFoundDelegate* delegate) const {
    if (!event.node) return false;
    // An empty placement, or one that returns no container, leaves the node unfiled and
    // unreported, and the result is false.
    auto container = place ? place(event) : nullptr;
    if (!container) return false;
    // The node is added before the report, so the delegate is told of a node already in the tree.
    container->addEvent(event.node);
    // reportFound calls the delegate only when the node's class matches the operation; a mismatch
    // is neither reported nor signalled in the result.
    if (delegate != nullptr) reportFound(*delegate, event.operation, event.node);
    return true;
}

TreeTrack TrackEventDecoder::metaPlacement(std::uint8_t metaType) {
    for (const auto& kind : kMetaKinds) {
        if (kind.type == metaType) return kind.track;
    }
    // Matches decodeMeta(), which puts a meta of an unknown type on the first track.
    return TreeTrack::First;  // a type of no known kind, as decodeMeta() places it
}
