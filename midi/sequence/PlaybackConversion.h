// The conversion of one sequence-tree node into render events, at a fixed 120 beats per minute
// (one beat lasts samplerate / 2 samples), shared by the two playback conversions: the one that
// walks a built tree (MIDISequence::nodesToAUMIDIEvent) and the one that reads the platform
// sequence directly (MIDISequence::importForPlayback), so the two cannot make different events
// or lines. Sample times from the tree's numbers are range-checked: NaN becomes 0, values past
// the 64-bit range saturate.
// Internal to the sequence layer.
#pragma once

#include <algorithm>
#include <cmath>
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

// One render event of a sample time being ordered as the file writer orders a tick (keyTick,
// then strikeAfterEnds).
struct TickEvent {
    std::uint32_t place = 0;       // in the file's order (0: none); a note-off's: its note's end
    std::uint32_t startPlace = 0;  // a note-off's: its note's place (0: none)
    std::int32_t note = -1;        // channel << 7 | key of a note-on or note-off, else -1
    bool off = false;
    bool earlier = false;   // a note-off's: its note began at an earlier time
    std::uint32_t key = 0;  // set by keyTick
};

// Carried beside a note-off's note's place (places take 24 bits) while a conversion orders its
// events: the note began at an earlier time.
inline constexpr std::uint32_t kBeganEarlier = 1u << 31;

// Keys the events of one sample time, given in the order of making (a track's events in turn,
// a note-off right after its note-on), so that a stable sort by key sends them as a save writes
// them into a file: by place, and an event without one right after the event made before it
// (an event a caller wrote into a loaded song keeps its spot in its track, after the note-offs
// of notes begun earlier). True when the keys are not in the given order.
inline bool keyTick(std::span<TickEvent> events) {
    std::uint32_t key = 0;
    bool unordered = false;
    for (TickEvent& e : events) {
        const std::uint32_t k = e.place != 0 ? e.place : key;
        if (k < key) unordered = true;
        e.key = key = k;
    }
    return unordered;
}

// Over note-offs in an order: the last one in a range that a place was not struck before, each
// off holding the places past `after` and before `before` (none when both are 0). A tree of the
// greatest `after` and the least `before` of each span, so that a time of many notes of one key
// ending and starting costs a search per note.
class UnheldEnds {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};
    // `bounds`: each off's (after, before).
    void build(std::span<const std::pair<std::uint32_t, std::uint32_t>> bounds) {
        leaves_ = 1;
        while (leaves_ < bounds.size()) leaves_ <<= 1;
        // Spare leaves hold every place, so that no search takes them.
        after_.assign(2 * leaves_, 0);
        before_.assign(2 * leaves_, ~std::uint32_t{0});
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            after_[leaves_ + i] = bounds[i].first;
            before_[leaves_ + i] = bounds[i].second;
        }
        for (std::size_t n = leaves_; n-- > 1;) {
            after_[n] = std::max(after_[2 * n], after_[2 * n + 1]);
            before_[n] = std::min(before_[2 * n], before_[2 * n + 1]);
        }
    }
    // The last index in [from, to) whose off `place` (0: none, never struck before one) was not
    // struck before; kNone when there is none.
    std::size_t last(std::size_t from, std::size_t to, std::uint32_t place) const {
        if (from >= to) return kNone;
        if (place == 0) return to - 1;
        return search(1, 0, leaves_, from, to, place);
    }

private:
    std::size_t search(std::size_t n, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to,
                       std::uint32_t place) const {
        if (hi <= from || lo >= to || (after_[n] < place && place < before_[n])) return kNone;
        if (hi - lo == 1) return lo;
        const std::size_t mid = (lo + hi) / 2;
        const std::size_t right = search(2 * n + 1, mid, hi, from, to, place);
        return right != kNone ? right : search(2 * n, lo, mid, from, to, place);
    }
    std::vector<std::uint32_t> after_, before_;
    std::size_t leaves_ = 1;
};

// Working memory of strikeAfterEnds.
struct StrikeScratch {
    std::vector<std::pair<std::int32_t, std::uint32_t>> endings;  // note, index
    std::vector<std::pair<std::int32_t, std::uint32_t>> zeros;    // note, index
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bounds;  // per ending: (after, before)
    std::vector<std::uint32_t> places, runs;
    UnheldEnds unheld;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranks;
};

// Given one sample time's events in the order keyTick gives them, moves each note-on that comes
// before the note-off of an earlier note of its channel and key to right after the last such
// note-off (its zero-length note's off, the next note-off of its note that began at this time
// and comes before that, with it), as the file writer does: unless the file struck the key again there before the
// off, the note was written, copied or moved there, and struck first it would sound for no
// time. The file struck it again when its place lies between that note's start and end and
// every place from it to that end is held by an event of this time (a file's tick reads into
// one run of places). `order` gets the events' indices in their new order; false (`order`
// untouched) when nothing moves.
inline bool strikeAfterEnds(std::span<const TickEvent> events, std::vector<std::uint32_t>& order,
                            StrikeScratch& scratch) {
    auto& endings = scratch.endings;
    endings.clear();
    for (std::uint32_t i = 0; i < events.size(); ++i) {
        if (events[i].off && events[i].earlier && events[i].note >= 0) endings.emplace_back(events[i].note, i);
    }
    if (endings.empty()) return false;
    std::sort(endings.begin(), endings.end());
    // Whether a note-on comes before a note-off of an earlier note of its key.
    const auto struck = [&](std::uint32_t i) {
        const TickEvent& e = events[i];
        if (e.off || e.note < 0) return false;
        const auto past = std::upper_bound(endings.begin(), endings.end(),
                                           std::pair<std::int32_t, std::uint32_t>{e.note, ~std::uint32_t{0}});
        return past != endings.begin() && (past - 1)->first == e.note && (past - 1)->second > i;
    };
    std::uint32_t first = 0;
    while (first < events.size() && !struck(first)) ++first;
    if (first == events.size()) return false;
    // The places a re-strike read from the file before each off can have: past its note's start
    // and in the run of the time's places that ends with the off, before the off.
    auto& places = scratch.places;
    places.clear();
    for (const TickEvent& e : events) {
        if (e.place != 0) places.push_back(e.place);
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    auto& runs = scratch.runs;
    runs.resize(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) runs[i] = i > 0 && places[i - 1] + 1 == places[i] ? runs[i - 1] : places[i];
    auto& bounds = scratch.bounds;
    bounds.clear();
    for (const auto& [note, index] : endings) {
        const TickEvent& off = events[index];
        if (off.startPlace == 0 || off.place == 0 || off.startPlace >= off.place) {
            bounds.emplace_back(0, 0);
            continue;
        }
        const auto at = std::lower_bound(places.begin(), places.end(), off.place);
        bounds.emplace_back(std::max(off.startPlace, runs[static_cast<std::size_t>(at - places.begin())] - 1), off.place);
    }
    scratch.unheld.build(bounds);
    // The note-offs of zero-length notes (whose notes began at this time), by note.
    auto& zeros = scratch.zeros;
    zeros.clear();
    for (std::uint32_t i = 0; i < events.size(); ++i) {
        if (events[i].off && !events[i].earlier && events[i].note >= 0) zeros.emplace_back(events[i].note, i);
    }
    std::sort(zeros.begin(), zeros.end());
    auto& ranks = scratch.ranks;
    ranks.clear();
    for (std::uint32_t i = 0; i < events.size(); ++i) ranks.emplace_back(std::uint64_t{i} << 1, i);
    bool moved = false;
    for (std::uint32_t i = first; i < events.size(); ++i) {
        const TickEvent& e = events[i];
        if (e.off || e.note < 0) continue;
        const auto from = std::lower_bound(endings.begin(), endings.end(), std::pair<std::int32_t, std::uint32_t>{e.note, i + 1});
        const auto to = std::lower_bound(from, endings.end(), std::pair<std::int32_t, std::uint32_t>{e.note + 1, 0});
        // The last note-off after it that it was not struck before.
        const std::size_t found = scratch.unheld.last(static_cast<std::size_t>(from - endings.begin()),
                                                      static_cast<std::size_t>(to - endings.begin()), e.place);
        if (found == UnheldEnds::kNone) continue;
        const std::uint32_t last = endings[found].second;
        moved = true;
        const std::uint64_t rank = (std::uint64_t{last} << 1) + 1;
        ranks[i].first = rank;
        const auto zero = std::lower_bound(scratch.zeros.begin(), scratch.zeros.end(),
                                           std::pair<std::int32_t, std::uint32_t>{e.note, i + 1});
        if (zero != scratch.zeros.end() && zero->first == e.note && zero->second < last) ranks[zero->second].first = rank;
    }
    if (!moved) return false;
    std::stable_sort(ranks.begin(), ranks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    order.clear();
    for (const auto& r : ranks) order.push_back(r.second);
    return true;
}

// The channel << 7 | key of a note-on or note-off (8n, as the conversions make it), else -1;
// `off` tells which.
inline std::int32_t noteOf(const std::uint8_t* bytes, std::uint16_t length, bool& off) {
    const std::uint8_t kind = bytes[0] & 0xF0;
    off = kind == 0x80;
    if (length < 2 || (kind != 0x80 && kind != 0x90)) return -1;
    return static_cast<std::int32_t>((bytes[0] & 0x0F) << 7 | (bytes[1] & 0x7F));
}

// The same for a note read from a file (`placed`: its end has a place in the file's order),
// whose end lies on a tick of the file's `resolution` (ticks a beat): the sample of that tick,
// the very sample every other event of the tick gets (the 32-bit duration alone can miss it by
// one, which would send a note-off after the note struck again at its end). Other notes as
// above.
inline AUEventSampleTime noteOffTime(AUEventSampleTime start, double position, float duration, double beatLength,
                                     bool placed, double resolution) {
    const double end = position + static_cast<double>(duration);
    if (!placed || !(resolution > 0.0) || !std::isfinite(end)) return noteOffTime(start, duration, beatLength);
    return std::max(start, timeOf(std::round(end * resolution) / resolution, beatLength));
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

// Converts one node. A note's note-off carries the note's release velocity. The sink takes:
//   midi(time, beats, b0, b1, b2, length, duration)  a MIDI event of `length` (2 or 3) bytes
//                                                     (`duration`: a note-on's, else 0)
//   bytes(type, data, count, time, beats, meta)       an event of `count` bytes (meta: 127 for
//                                                     none)
//   print(text)                                       one line
//   dump(node)                                        the node's own dump lines
// A note makes its note-on, then its note-off.
// `resolution`: the ticks a beat of the file the sequence was read from (0: none).
template <class Sink>
void convertNode(const EventNode& node, double beatLength, double resolution, Sink& sink) {
    const EventNode* n = &node;
    const AUEventSampleTime time = timeOf(n->position, beatLength);
    auto noteOnOff = [&](const MidiNoteEvent& note) {
        warnChannel(sink, note.channel);
        sink.midi(time, note.position, channelStatus(STATUS_NOTEON, note.channel), note.number, note.velocity, 3,
                  static_cast<double>(note.duration));
        sink.midi(noteOffTime(time, note.position, note.duration, beatLength, note.endPlace.known(), resolution),
                  note.position + static_cast<double>(note.duration), channelStatus(STATUS_NOTEOFF, note.channel),
                  note.number, note.releaseVelocity, 3, 0.0);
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
