// AUMIDIEventListMixer: merges two render-event lists into one chain sorted by time (stable:
// list 1 before list 2 at equal times, each in its own order), each list shifted by its own
// offset. Channels the filter mutes are dropped (list 1 keeps All Notes Off, All Sound Off and
// Reset All Controllers on them); an optional note split keeps only note-ons and note-offs of
// the notes in `notes`; note-on velocities go through `velocities`. System events (status 0xF0
// and up) never enter the chain: they are appended, at their own time, to `specialEvents`,
// which the owner collects and empties (each one a record of its own, allocated: the only
// allocation of a mix once the chain's prepared room suffices). Inputs are only read, and never
// beyond their records: a record whose length claims more than three bytes keeps three (with a
// warning line), unless it is a system record of type MIDISysEx (system exclusive, an F7-led
// continuation, the library's own meta records), whose bytes follow its header. The chain belongs to the mixer and stays valid until the next
// mixEvents() or deallocateRealtimeEventListHead() call, or until the mixer is destroyed (which
// frees it).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/live/ChannelFilter.h"
#include "midi/live/RenderEventChain.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

class AUMIDIEventListMixer final : public ChannelFilter {
public:
    // [any-thread] Reset state: all channels, identity velocity map (0 maps to 1), all notes.
    AUMIDIEventListMixer();
    ~AUMIDIEventListMixer() override;

    // [any-thread] Enables every channel, restores the velocity map and the full note set.
    // specialEvents and the chain held are kept.
    void reset() override;
    // [any-thread] The note set becomes index, index + channels, index + 2 * channels, ... up
    // to 127. A step below 1 is refused with a warning and leaves the set empty; notes below 0
    // are left out.
    void makeNoteFilter(std::int64_t channels, std::int64_t index);
    // [render-thread] Frees the previous chain, then mixes the lists starting at `ev1` and
    // `ev2` (null for an empty list). Returns the new chain's head, or null when no event was
    // taken.
    AURenderEvent* mixEvents(const AURenderEvent* ev1, const AURenderEvent* ev2, AUEventSampleTime offset1,
                             AUEventSampleTime offset2, bool noteSplit = false);
    // [render-thread] Frees the chain held; nothing when none is held.
    void deallocateRealtimeEventListHead();

    // [any-thread] Head of the chain held, or null.
    AURenderEvent* lastResult() const { return lastResult_; }
    // [any-thread] A copy of each record of the latest chain, in chain order, with next absent.
    const std::vector<AURenderEvent>& tempListSort() const { return tempListSort_; }

    // Note-on velocity map, indexed by the incoming velocity 1 to 127 (an entry the owner's map
    // lacks leaves the velocity as it is).
    std::vector<std::uint8_t> velocities = std::vector<std::uint8_t>(128, 0);
    // The note set of the note split.
    std::vector<std::uint8_t> notes = std::vector<std::uint8_t>(128, 0);
    // System events set aside, in the order met; they accumulate until the owner empties them.
    std::vector<std::shared_ptr<AUMIDIEventEx>> specialEvents;

private:
    struct Taken {
        const AUMIDIEvent* source;
        AUEventSampleTime time;
        std::uint8_t velocity;  // data byte 2 after the velocity map
    };

    bool take(const AUMIDIEvent& midi, bool firstList, AUEventSampleTime offset, bool noteSplit);

    std::vector<AURenderEvent> tempListSort_;
    std::vector<Taken> working_;
    std::vector<Taken> scratch_;
    render_event_chain::RecordPool pool_;
    AURenderEvent* lastResult_ = nullptr;
};
