// What the sequencer plays: one load's events, ascending by file time, in compact form, with the
// sequence they came from. Built on the control side, read (never changed) by the render
// thread, freed on the control side once the render thread has let go of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "midi/live/AUMIDISequencer.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/PlaybackList.h"

class MIDISequence16;

struct AUMIDISequencer::Material {
    // The sequence a load read, shared by the moved copies of its material. A file load reads
    // the platform sequence straight into events; the sequence tree is built only when a caller
    // asks for the sequence.
    struct Source {
        std::shared_ptr<MIDISequence16> sequence;
        bool treeBuilt = false;
    };
    std::shared_ptr<Source> source;
    PlaybackList events;
    // A channel move builds a moved copy of every material the render side may hold and hands
    // them over as one list: this copy replaces `movedFrom` wherever it plays or waits.
    const Material* movedFrom = nullptr;
    const Material* nextMoved = nullptr;

    // [control] The events as records of their own, made on the first call and kept, so every
    // call hands out the same records.
    const EventList& records() const {
        if (!records_) records_ = events.toEventList();
        return *records_;
    }
    // [any-thread] Number of events.
    std::size_t size() const { return events.size(); }
    bool empty() const { return events.empty(); }
    // [any-thread] File time of event `i` (which must exist).
    std::int64_t timeAt(std::size_t i) const { return events[i].time; }
    // [any-thread] File time of the last event, 0 without events.
    std::int64_t duration() const { return events.lastTime(); }
    // [any-thread] Index of the first event whose time is not below `time`.
    std::optional<std::int64_t> firstAtOrAfter(std::int64_t time) const {
        const std::size_t i = events.firstAtOrAfter(time);
        if (i == events.size()) return std::nullopt;
        return static_cast<std::int64_t>(i);
    }

private:
    mutable std::optional<EventList> records_;
};
