/*
 * Merges two render-event lists into one time-sorted chain. take() filters each input record
 * through the channel filter, the note split and the velocity map, and stores a pointer, the
 * shifted time and the mapped velocity in working_. mixEvents() stably sorts working_ by time,
 * copies each entry into a pool record, links the records and mirrors each one into tempListSort_.
 * System records go to specialEvents instead. The previous chain is freed at the start of each
 * mix, so neither input may be the mixer's own last chain.
 */
#include "midi/live/AUMIDIEventListMixer.h"

#include <algorithm>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "midi/live/RenderEventChain.h"

namespace {
// Events of one cycle handled without allocating (more are handled, with allocation).
constexpr std::size_t kInitialRoom = 1024;
// Highest MIDI note number, the top of the note set.
constexpr std::int64_t kHighestNote = 127;
}

// The reserves let a cycle of up to kInitialRoom events run without growing these vectors; reset()
// then fills velocities and notes.
AUMIDIEventListMixer::AUMIDIEventListMixer() : pool_(kInitialRoom) {
    working_.reserve(kInitialRoom);
    scratch_.reserve(kInitialRoom);
    tempListSort_.reserve(kInitialRoom);
    reset();
}

AUMIDIEventListMixer::~AUMIDIEventListMixer() { deallocateRealtimeEventListHead(); }

void AUMIDIEventListMixer::reset() {
    ChannelFilter::reset();
    velocities.assign(128, 0);
    // Identity map: entry i holds i.
    for (std::size_t i = 0; i < velocities.size(); ++i) velocities[i] = std::uint8_t(i);
    velocities[0] = 1;
    notes.clear();
    // Full note set, 0 to 127 in order.
    for (std::int64_t n = 0; n <= kHighestNote; ++n) notes.push_back(std::uint8_t(n));
}

// Example: channels 4 and index 2 give i = 0, 4, ..., 124, so notes 2, 6, ..., 126. Index -3 drops
// i = 0, whose note would be -3, and starts at 1.
void AUMIDIEventListMixer::makeNoteFilter(std::int64_t channels, std::int64_t index) {
    notes.clear();
    if (channels < 1) {
        debugprint("AUMIDIEvents::makeNoteFilter() : WARNING: The note step must be at least 1; no note passes the split.");
        return;
    }
    for (std::int64_t i = 0; i <= kHighestNote; ++i) {
        // Written as index > 127 - i so that a huge index cannot overflow i + index.
        if (index > kHighestNote - i) break;  // i + index above 127
        const std::int64_t n = i + index;
        if (i % channels == 0 && n >= 0) notes.push_back(std::uint8_t(n));
    }
}

void AUMIDIEventListMixer::deallocateRealtimeEventListHead() {
    pool_.freeChain(lastResult_);
    lastResult_ = nullptr;
}

bool AUMIDIEventListMixer::take(const AUMIDIEvent& midi, bool firstList, AUEventSampleTime offset, bool noteSplit) {
    const std::uint8_t status = midi.data[0];
    // Bytes below note-off are not status bytes; such records are dropped without a word.
    if (status < STATUS_NOTEOFF) return false;
    if (status >= STATUS_SYSEX) {
        // The bytes come from the input record itself: every one its length names for system
        // exclusive, at most the three inline ones for any other record.
        const std::uint16_t length = render_event_chain::boundedLength(midi, "AUMIDIEvents::mixEvents()");
        // Set aside at their own, unshifted time and never linked; returning false keeps them out
        // of working_.
        specialEvents.push_back(std::make_shared<AUMIDIEventEx>(midi.eventType, midi.data, length, midi.eventSampleTime));
        return false;
    }
    const std::uint8_t channel = status & 0x0F;
    const std::uint8_t kind = status & 0xF0;
    if (filters(channel)) {
        const std::uint8_t controller = midi.data[1];
        const bool keepsSilence = kind == STATUS_CONTROLLER &&
                                  (controller == CONTROLLER_NOTES_OFF || controller == CONTROLLER_SOUNDS_OFF ||
                                   controller == CONTROLLER_RESET_CONTROLLERS);
        // On a muted channel only list 1's All Notes Off, All Sound Off and Reset All Controllers
        // go on; everything from list 2 is dropped.
        if (!firstList || !keepsSilence) return false;
    }
    // Linear search over the note set, at most 128 entries; other kinds pass the split untouched.
    if (noteSplit && (kind == STATUS_NOTEON || kind == STATUS_NOTEOFF) &&
        std::find(notes.begin(), notes.end(), midi.data[1]) == notes.end()) {
        return false;
    }
    std::uint8_t velocity = midi.data[2];
    // Only note-ons with velocity 1 to 127 are mapped, so a note-on of velocity 0 stays 0. The
    // size check guards against a shorter map assigned by the owner.
    if (kind == STATUS_NOTEON && velocity >= 1 && velocity <= 127 && velocity < velocities.size()) {
        velocity = velocities[velocity];
        if (firstList && velocity == 0) {
            realtimeprint("AUMIDIEvents::mixEvents() : WARNING: An ON velocity was mapped to zero!");
        }
    }
    // The type is checked only after the filters, so an event of any other type is dropped even
    // when it passed them.
    if (midi.eventType != AURenderEventType::MIDI && midi.eventType != AURenderEventType::MIDISysEx) return false;
    // A saturating add keeps a large offset from wrapping the time around.
    working_.push_back({&midi, render_event_chain::addSampleTime(midi.eventSampleTime, offset), velocity});
    return true;
}

AURenderEvent* AUMIDIEventListMixer::mixEvents(const AURenderEvent* ev1, const AURenderEvent* ev2,
                                               AUEventSampleTime offset1, AUEventSampleTime offset2, bool noteSplit) {
    // Freed first, so the pool can reuse those records for the new chain.
    deallocateRealtimeEventListHead();
    working_.clear();
    for (const AURenderEvent* record = ev1; record; record = record->head.next) take(record->MIDI, true, offset1, noteSplit);
    for (const AURenderEvent* record = ev2; record; record = record->head.next) take(record->MIDI, false, offset2, noteSplit);
    if (working_.empty()) return nullptr;

    // Stable, and list 1 was appended first, so at equal times list 1 stays ahead of list 2.
    render_event_chain::stableSortByTime(working_, scratch_);

    tempListSort_.clear();
    AURenderEvent* first = nullptr;
    AURenderEvent* previous = nullptr;
    for (const Taken& taken : working_) {
        AUMIDIEvent view = *taken.source;
        view.next = nullptr;
        view.eventSampleTime = taken.time;
        view.reserved = 0;
        // Output records carry zero in reserved and cable whatever the input held.
        view.cable = 0;
        view.length = render_event_chain::boundedLength(*taken.source, "AUMIDIEvents::mixEvents()");
        AURenderEvent* record = pool_.makeRecord(view, taken.source->data);
        record->MIDI.data[2] = taken.velocity;
        // The mapped velocity goes into both the record and its copy, since data byte 2 is inline.
        view.data[2] = taken.velocity;
        tempListSort_.push_back(AURenderEvent{.MIDI = view});
        if (!first) first = record;
        if (previous) previous->MIDI.next = record;
        previous = record;
    }
    // Kept so that the next mix or the destructor frees this chain.
    lastResult_ = first;
    return first;
}
