// AUMIDIEventListSorter: takes the render-event list of one render cycle, keeps the MIDI channel
// events (status 0x80 to 0xEF, type MIDI or MIDI SysEx) of the enabled channels, shifts their
// times by an offset and returns them sorted by time (stable: equal times keep their input
// order) as a new chain that the sorter owns. The input list is only read, and never beyond
// its records: a channel message whose length claims more than three bytes keeps three (with a
// warning line).
// A returned chain stays valid until the next sortEvents() or deallocateRealtimeEventListHead()
// call, or until the sorter is destroyed (which frees it).
#pragma once

#include <memory>
#include <vector>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/live/ChannelFilter.h"
#include "midi/live/RenderEventChain.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

class AUMIDIEventListSorter final : public ChannelFilter {
public:
    // [any-thread]
    AUMIDIEventListSorter();
    ~AUMIDIEventListSorter() override;

    // [render-thread] Frees the previous chain, then builds the new one from the list starting
    // at `event` (null for an empty list). Returns its head, or null when no event passes.
    AURenderEvent* sortEvents(const AURenderEvent* event, AUEventSampleTime offset = 0);
    // [render-thread] Frees the chain held; nothing when none is held.
    void deallocateRealtimeEventListHead();

    // [any-thread] Head of the chain held, or null.
    AURenderEvent* lastResult() const { return lastResult_; }
    // [any-thread] A copy of each record of the latest chain, in chain order, with next absent.
    const std::vector<AURenderEvent>& tempListSort() const { return tempListSort_; }

    // Kept for owners that collect system events beside the sorter; the sorter never touches it.
    std::vector<std::shared_ptr<AUMIDIEventEx>> specialEvents;

private:
    struct Taken {
        const AUMIDIEvent* source;
        AUEventSampleTime time;
    };

    std::vector<AURenderEvent> tempListSort_;
    std::vector<Taken> working_;
    std::vector<Taken> scratch_;
    render_event_chain::RecordPool pool_;
    AURenderEvent* lastResult_ = nullptr;
};
