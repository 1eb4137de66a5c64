// What the sequencer plays: one load's events, ascending by file time, in compact form, with the
// sequence they came from. Built on the control side, read (never changed) by the render
// thread, freed on the control side once the render thread cannot reach it any more.
//
// Handover. A material reaches the render thread only through the load command that names it.
// The render thread claims it when it takes that command (Queued -> Claimed). A newer load can
// supersede it before that: the control side then releases it (Queued -> Released) and frees
// its events and sequence at once, on its own thread. Both moves are one compare-and-exchange,
// so exactly one side wins. The control side releases a material only after it has queued the
// command that supersedes it, so a render thread that finds a material released takes the
// superseding command in the same pass and never plays it; while it passes, it reads only the
// summary (count, duration), which stays until the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "midi/live/AUMIDISequencer.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/PlaybackList.h"

class MIDISequence16;

struct AUMIDISequencer::Material {
    // The sequence a load read. A file load reads the platform sequence straight into events;
    // the sequence tree is built only when a caller asks for the sequence (or at once, for a
    // platform sequence that stays its caller's).
    struct Source {
        std::shared_ptr<MIDISequence16> sequence;
        bool treeBuilt = false;
    };

    enum Claim : std::uint8_t { Queued, Claimed, Released };

    // [any-thread] `status` moved to `channel` (0-15) when it is a channel message's (0x80 to
    // 0xEF); a channel of -1, and every other status, leave it as it is.
    static constexpr std::uint8_t movedStatus(std::uint8_t status, int channel) {
        if (channel < 0 || status < 0x80 || status >= 0xF0) return status;
        return static_cast<std::uint8_t>((status & 0xF0) | channel);
    }

    std::shared_ptr<Source> source;
    PlaybackList events;
    // Loaded with isMultiChannel false: a channel move reaches it while it waits for the loop
    // restart too, as its load there would move it to the current channel.
    bool singleChannel = false;

    // [control] Fixes the summary; call once the events are complete, before the handover.
    void seal() {
        count_ = events.size();
        lastTime_ = events.lastTime();
    }
    // [any-thread] Number of events and file time of the last one (0 without events): the
    // summary, readable as long as the object lives.
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::int64_t duration() const { return lastTime_; }

    // [render-thread] Claims the material when the render thread takes a command naming it.
    void claimForRender() const {
        std::uint8_t expected = Queued;
        claim_.compare_exchange_strong(expected, Claimed, std::memory_order_acq_rel, std::memory_order_acquire);
    }
    // [control] Releases a material the render thread has not claimed, freeing its events and
    // sequence; false when the render thread holds (or may hold) it.
    bool releaseUnclaimed() {
        std::uint8_t expected = Queued;
        if (!claim_.compare_exchange_strong(expected, Released, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return expected == Released;
        }
        events = PlaybackList();
        source.reset();
        records_.reset();
        return true;
    }
    // [any-thread] Whether the events may be read: not released. On the render thread the
    // answer is final once it has claimed the material.
    bool readable() const { return claim_.load(std::memory_order_acquire) != Released; }

    // [any-thread, readable] File time of event `i` (which must exist).
    std::int64_t timeAt(std::size_t i) const { return events[i].time; }
    // [any-thread, readable] Index of the first event whose time is not below `time`.
    std::optional<std::int64_t> firstAtOrAfter(std::int64_t time) const {
        const std::size_t i = events.firstAtOrAfter(time);
        if (i == events.size()) return std::nullopt;
        return static_cast<std::int64_t>(i);
    }

    // [control, readable] The events as records of their own, channel messages moved to
    // `channel` (0-15; -1 leaves them), made on the first call for that channel and kept, so
    // every call hands out the same records.
    const EventList& records(int channel) const {
        if (!records_ || recordsChannel_ != channel) {
            records_ = events.toEventList();
            recordsChannel_ = channel;
            if (channel >= 0) {
                for (const auto& record : *records_) record->data()[0] = movedStatus(record->data()[0], channel);
            }
        }
        return *records_;
    }

    // [control] The serial of the last command that names this material (bookkeeping of the
    // control side, written through the const pointers the commands carry).
    mutable std::uint64_t lastCommand = 0;

private:
    mutable std::atomic<std::uint8_t> claim_{Queued};
    std::size_t count_ = 0;
    std::int64_t lastTime_ = 0;
    mutable std::optional<EventList> records_;
    mutable int recordsChannel_ = -1;
};
