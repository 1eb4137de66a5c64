/*
 * Sorts one render-event list. A single pass keeps the channel events of enabled channels and
 * stores a pointer and a shifted time for each in working_. A stable sort by time follows, then
 * each entry is copied into a pool record, linked in sorted order and mirrored into tempListSort_.
 * The previous chain is freed at the start, so the input must not be the sorter's own last chain.
 */
#include "midi/live/AUMIDIEventListSorter.h"

#include "common/MIDIConstants.h"
#include "midi/live/RenderEventChain.h"

namespace {
// Events of one cycle handled without allocating (more are handled, with allocation).
constexpr std::size_t kInitialRoom = 1024;
}

AUMIDIEventListSorter::AUMIDIEventListSorter() : pool_(kInitialRoom) {
    working_.reserve(kInitialRoom);
    scratch_.reserve(kInitialRoom);
    tempListSort_.reserve(kInitialRoom);
    reset();
}

AUMIDIEventListSorter::~AUMIDIEventListSorter() { deallocateRealtimeEventListHead(); }

void AUMIDIEventListSorter::deallocateRealtimeEventListHead() {
    pool_.freeChain(lastResult_);
    lastResult_ = nullptr;
}

AURenderEvent* AUMIDIEventListSorter::sortEvents(const AURenderEvent* event, AUEventSampleTime offset) {
    // Returns its records to the pool before any new ones are made.
    deallocateRealtimeEventListHead();
    working_.clear();
    for (const AURenderEvent* record = event; record; record = record->head.next) {
        const AUMIDIEvent& midi = record->MIDI;
        const std::uint8_t status = midi.data[0];
        // System records are skipped outright here; nothing is set aside.
        if (status < STATUS_NOTEOFF || status >= STATUS_SYSEX) continue;
        if (filters(status & 0x0F)) continue;
        if (midi.eventType != AURenderEventType::MIDI && midi.eventType != AURenderEventType::MIDISysEx) continue;
        working_.push_back({&midi, render_event_chain::addSampleTime(midi.eventSampleTime, offset)});
    }
    if (working_.empty()) return nullptr;

    // Stable, so events at equal times keep their input order.
    render_event_chain::stableSortByTime(working_, scratch_);

    tempListSort_.clear();
    AURenderEvent* first = nullptr;
    AURenderEvent* previous = nullptr;
    for (const Taken& taken : working_) {
        AUMIDIEvent view = *taken.source;
        view.next = nullptr;
        view.eventSampleTime = taken.time;
        // Only next, the time and the length change; reserved, cable and the data bytes keep the
        // input's values.
        view.length = render_event_chain::boundedLength(*taken.source, "AUMIDIEvents::sortEvents()");
        AURenderEvent* record = pool_.makeRecord(view, taken.source->data);
        tempListSort_.push_back(AURenderEvent{.MIDI = view});
        if (!first) first = record;
        if (previous) previous->MIDI.next = record;
        previous = record;
    }
    // Held so that the next call or the destructor frees it.
    lastResult_ = first;
    return first;
}
