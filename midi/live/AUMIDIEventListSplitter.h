// AUMIDIEventListSplitter: divides the render-event list of one render cycle among NUMSAMPLERS
// (16) instances, one per MIDI channel. Instance k gets the channel events (status 0x80 to 0xEF)
// of channel k, when channel k is enabled; instance -1 gets the system events (status 0xF0 and
// up), whatever the channel filter says. System events reach no channel instance. Only events
// of type MIDI or MIDI SysEx are taken; input order and times are kept; the input is only read,
// and never beyond its records: a record whose length claims more than three bytes keeps three
// (with a warning line), unless it is a system record of type MIDISysEx (system exclusive, an
// F7-led continuation, the library's own meta records), whose bytes follow its header.
// Every chain belongs to the splitter: the chain of instance k stays valid until
// deallocateRealtimeEventListHead(k) or the next split for k that builds a chain; the chain of
// instance -1 until the next split for -1. Destroying the splitter frees them all.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "midi/live/ChannelFilter.h"
#include "midi/live/RenderEventChain.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

class AUMIDIEventListSplitter final : public ChannelFilter {
public:
    static constexpr std::int64_t NUMSAMPLERS = 16;

    // [any-thread]
    AUMIDIEventListSplitter();
    ~AUMIDIEventListSplitter() override;

    // [render-thread] Builds the chain of `instance` (-1 to 15) from the list starting at
    // `allEvents` (null for an empty list) and returns its head; null when nothing is selected
    // or the instance is out of range (then nothing changes). A new chain for an instance
    // replaces and frees the one held for it.
    AURenderEvent* splitRealtimeEventListHead(const AURenderEvent* allEvents, std::int64_t instance);
    // [render-thread] Frees the chain held for `instance` (0 to 15); any other number does
    // nothing.
    void deallocateRealtimeEventListHead(std::int64_t instance);

    // [any-thread] Head of the chain held for each instance 0 to 15 (null when none).
    const std::array<AURenderEvent*, NUMSAMPLERS>& channelHeads() const { return channelHeads_; }
    // [any-thread] The MIDI views the latest call selected, in input order (lengths bounded).
    const std::vector<AUMIDIEvent>& tempListME() const { return tempListME_; }
    // [any-thread] A copy of each record of the latest chain, in chain order, with next absent.
    const std::vector<AURenderEvent>& tempListRE() const { return tempListRE_; }

private:
    std::vector<AUMIDIEvent> tempListME_;
    std::vector<const AUMIDIEvent*> sources_;  // the input records behind tempListME_
    std::vector<AURenderEvent> tempListRE_;
    render_event_chain::RecordPool pool_;
    std::array<AURenderEvent*, NUMSAMPLERS> channelHeads_{};
    AURenderEvent* systemHead_ = nullptr;  // chain of instance -1
};
