// The conversion of one sequence-tree node into render events, at a fixed 120 beats per minute
// (one beat lasts samplerate / 2 samples), shared by the two playback conversions: the one that
// walks a built tree (MIDISequence::nodesToAUMIDIEvent) and the one that reads the platform
// sequence directly (MIDISequence::importForPlayback), so the two cannot make different events
// or lines. Sample times from the tree's numbers are range-checked: NaN becomes 0, values past
// the 64-bit range saturate.
// Internal to the sequence layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "common/MIDIConstants.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SampleTimeMath.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/UserEvent.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

namespace playback_conversion {

// A status byte never turns into another kind: only the channel's low four bits are added.
inline std::uint8_t channelStatus(std::uint8_t statusMask, std::uint8_t channel) {
    return static_cast<std::uint8_t>(statusMask | (channel & 0x0F));
}

// The sample time of a position in beats.
inline AUEventSampleTime timeOf(double position, double beatLength) {
    return sample_time::truncToI64(position * beatLength);
}

// The sample time of a note's end: its start plus its duration in samples (a float product,
// which converts to double exactly).
inline AUEventSampleTime noteOffTime(AUEventSampleTime start, float duration, double beatLength) {
    return sample_time::addSaturated(start, sample_time::truncToI64(duration * static_cast<float>(beatLength)));
}

// The line for a channel-voice node whose channel is above 15 (its events use the low four
// bits of it); nothing for channels 0 to 15.
template <class Sink>
void warnChannel(Sink& sink, std::uint8_t channel) {
    if (channel <= 15) return;
    sink.print(fmt::format("warning: channel {} is above 15; the events use channel {}.", channel, channel & 0x0F));
}

// A pitch-bend node whose bend value was taken away after it was made: nothing to play.
inline constexpr std::string_view kNoBend = "error: pitch bend event without a bend value.";

// The payload bytes an event carries: every byte of `data`, whatever `length` says (the
// length is only tested for 0). Nothing is cut: a payload too long for one event is skipped
// with a line.
inline std::span<const std::uint8_t> payloadOf(const UserEvent& node) { return {node.data.data(), node.data.size()}; }

// Converts one node. The sink takes:
//   midi(time, beats, b0, b1, b2, length, duration)  a MIDI event of `length` (2 or 3) bytes
//                                                     (`duration`: a note-on's, else 0)
//   bytes(type, data, count, time, beats, meta)       an event of `count` bytes (meta: 127 for
//                                                     none)
//   print(text)                                       one line
//   dump(node)                                        the node's own dump lines
// A note makes its note-on, then its note-off.
template <class Sink>
void convertNode(const EventNode& node, double beatLength, Sink& sink) {
    const EventNode* n = &node;
    const AUEventSampleTime time = timeOf(n->position, beatLength);
    auto noteOnOff = [&](const MidiNoteEvent& note) {
        warnChannel(sink, note.channel);
        sink.midi(time, note.position, channelStatus(STATUS_NOTEON, note.channel), note.number, note.velocity, 3,
                  static_cast<double>(note.duration));
        sink.midi(noteOffTime(time, note.duration, beatLength), note.position + static_cast<double>(note.duration),
                  channelStatus(STATUS_NOTEOFF, note.channel), note.number, 0x00, 3, 0.0);
    };
    auto controllerChange = [&](const MidiControllerEvent& controller) {
        warnChannel(sink, controller.channel);
        sink.midi(time, controller.position, channelStatus(STATUS_CONTROLLER, controller.channel), controller.number,
                  controller.value, 3, 0.0);
    };
    // Notes and controllers, nearly all of a file, are matched by their exact class before the
    // casts (no class derives from either, so the result is the same).
    const std::type_info& kind = typeid(*n);
    if (kind == typeid(MidiNoteEvent)) {
        noteOnOff(static_cast<const MidiNoteEvent&>(*n));
    } else if (kind == typeid(MidiControllerEvent)) {
        controllerChange(static_cast<const MidiControllerEvent&>(*n));
    } else if (const auto* note = dynamic_cast<const MidiNoteEvent*>(n)) {
        noteOnOff(*note);
    } else if (const auto* program = dynamic_cast<const MidiProgramChangeEvent*>(n)) {
        warnChannel(sink, program->channel);
        sink.midi(time, n->position, channelStatus(STATUS_PROGRAM, program->channel), program->value, 0, 2, 0.0);
    } else if (const auto* controller = dynamic_cast<const MidiControllerEvent*>(n)) {
        controllerChange(*controller);
    } else if (const auto* bend = dynamic_cast<const MidiPitchBendEvent*>(n)) {
        if (bend->bend == nullptr) {
            sink.print(kNoBend);
            return;
        }
        warnChannel(sink, bend->channel);
        sink.midi(time, n->position, channelStatus(STATUS_PITCHBEND, bend->channel), bend->bend->msb, bend->bend->lsb, 3,
                  0.0);
    } else if (const auto* pressure = dynamic_cast<const MidiChannelPressureEvent*>(n)) {
        warnChannel(sink, pressure->channel);
        sink.midi(time, n->position, channelStatus(STATUS_CPRESSURE, pressure->channel), pressure->value, 0, 2, 0.0);
    } else if (const auto* poly = dynamic_cast<const MidiPolyPressureEvent*>(n)) {
        warnChannel(sink, poly->channel);
        sink.midi(time, n->position, channelStatus(STATUS_PPRESSURE, poly->channel), poly->number, poly->value, 3, 0.0);
    } else if (const auto* meta = dynamic_cast<const MetaEvent*>(n)) {
        if (meta->data.empty()) {
            sink.print("error: data count of meta is zero.");
            return;
        }
        if (meta->length == 0) {
            sink.print("error: meta length is smaller than 1.");
            return;
        }
        const auto payload = payloadOf(*meta);
        if (payload.size() > 0xFFFF - 3) {
            sink.print(fmt::format("error: meta data of {} bytes do not fit one event.", payload.size()));
            return;
        }
        // Meta events are assembled here: status, type, a zero, then the payload.
        std::vector<std::uint8_t> bytes{STATUS_RESERVED4, meta->type, 0x00};
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        sink.bytes(AURenderEventType::MIDISysEx, bytes.data(), static_cast<std::uint32_t>(bytes.size()), time,
                   n->position, meta->type);
    } else if (const auto* user = dynamic_cast<const UserEvent*>(n)) {
        const bool sysex = dynamic_cast<const SystemExclusiveEvent*>(n) != nullptr;
        sink.print(fmt::format("{}{} : ", sysex ? " S Y S E X : length = " : " U S E R E V E N T : length = ",
                               user->length));
        sink.dump(*user);
        // The first byte is tested first, then the length; an empty payload has no first byte
        // and counts as too short.
        if (!user->data.empty() && user->data.front() == 0) {
            sink.print("error: data of user event is 0.");
            return;
        }
        if (user->data.empty() || user->length == 0) {
            sink.print("error: user event length is smaller than 1.");
            return;
        }
        const auto payload = payloadOf(*user);
        if (payload.size() > 0xFFFF) {
            sink.print(fmt::format("error: user data of {} bytes do not fit one event.", payload.size()));
            return;
        }
        sink.bytes(AURenderEventType::MIDISysEx, payload.data(), static_cast<std::uint32_t>(payload.size()), time,
                   n->position, 127);
    } else {
        sink.midi(time, 0.0, 0x00, 0x00, 0x00, 3, 0.0);
    }
}

// Whether a node of the tree's tempo track plays as a meta event: every meta node there but a
// tempo (the tempo events come from the platform's tempo track).
inline bool isConductorMeta(const EventNode& node) {
    const auto* meta = dynamic_cast<const MetaEvent*>(&node);
    return meta != nullptr && meta->type != META_SETTEMPO;
}

// The line for every event without a status byte, printed after a conversion.
inline constexpr std::string_view kInvalidEvent = "INVALID EVENT (status): QOV_Dudurod_Extension.AUMIDIEventEx";

}  // namespace playback_conversion
