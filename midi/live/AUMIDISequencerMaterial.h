// What the sequencer plays: one load's events, ascending by file time, with the sequence they
// came from. Built on the control side, read (never changed) by the render thread, freed on the
// control side once the render thread has let go of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/live/AUMIDISequencer.h"

class MIDISequence16;

struct AUMIDISequencer::Material {
    std::shared_ptr<MIDISequence16> sequence;
    std::vector<std::shared_ptr<AUMIDIEventEx>> events;
    // The events' headers side by side, and every event's data bytes one after another
    // (`offsets[i]` is where event i's begin), so the render cycle reads contiguous memory.
    std::vector<AUMIDIEvent> headers;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> counts;
    // A channel move builds a moved copy of every material the render side may hold and hands
    // them over as one list: this copy replaces `movedFrom` wherever it plays or waits.
    const Material* movedFrom = nullptr;
    const Material* nextMoved = nullptr;

    // [control] Builds the contiguous copies from `events`.
    void prepare() {
        headers.clear();
        bytes.clear();
        offsets.clear();
        counts.clear();
        headers.reserve(events.size());
        offsets.reserve(events.size());
        counts.reserve(events.size());
        for (const auto& e : events) {
            AUMIDIEvent h = e->event();
            h.next = nullptr;
            headers.push_back(h);
            offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
            counts.push_back(e->length());
            bytes.insert(bytes.end(), e->data(), e->data() + e->length());
        }
    }
    // [any-thread] Data bytes of event `i`.
    const std::uint8_t* dataAt(std::size_t i) const { return bytes.data() + offsets[i]; }

    // [any-thread] File time of event `i` (which must exist).
    std::int64_t timeAt(std::size_t i) const { return headers[i].eventSampleTime; }
    // [any-thread] File time of the last event, 0 without events.
    std::int64_t duration() const { return headers.empty() ? 0 : timeAt(headers.size() - 1); }
    // [any-thread] Index of the first event whose time is not below `time`.
    std::optional<std::int64_t> firstAtOrAfter(std::int64_t time) const {
        auto it = std::partition_point(headers.begin(), headers.end(),
                                       [&](const AUMIDIEvent& h) { return h.eventSampleTime < time; });
        if (it == headers.end()) return std::nullopt;
        return static_cast<std::int64_t>(it - headers.begin());
    }
};
