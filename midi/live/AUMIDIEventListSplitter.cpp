/*
 * Builds one chain per call for a single instance. The input is walked once; the selected views,
 * with bounded lengths, go into tempListME_, and pointers to their source records go into
 * sources_, both in the same order. Each view is then copied into a pool record, linked in input
 * order and mirrored into tempListRE_. Each instance has its own slot, channelHeads_ or
 * systemHead_. The old chain is replaced only when a new one is built, because an empty selection
 * returns null and leaves the slot as it was.
 */
#include "midi/live/AUMIDIEventListSplitter.h"

#include "common/MIDIConstants.h"
#include "midi/live/RenderEventChain.h"

namespace {
// Events of one cycle handled without allocating (more are handled, with allocation).
constexpr std::size_t kInitialRoom = 1024;
// Instance number that receives the system events.
constexpr std::int64_t kSystemInstance = -1;
}

AUMIDIEventListSplitter::AUMIDIEventListSplitter() : pool_(kInitialRoom) {
    tempListME_.reserve(kInitialRoom);
    sources_.reserve(kInitialRoom);
    tempListRE_.reserve(kInitialRoom);
    reset();
}

// Frees the chain held in every slot, the system slot included.
AUMIDIEventListSplitter::~AUMIDIEventListSplitter() {
    for (AURenderEvent*& head : channelHeads_) {
        pool_.freeChain(head);
        head = nullptr;
    }
    pool_.freeChain(systemHead_);
}

AURenderEvent* AUMIDIEventListSplitter::splitRealtimeEventListHead(const AURenderEvent* allEvents,
                                                                   std::int64_t instance) {
    // Only -1 to 15 are accepted; any other number changes nothing.
    if (instance >= NUMSAMPLERS || instance < kSystemInstance) return nullptr;

    tempListME_.clear();
    sources_.clear();
    for (const AURenderEvent* record = allEvents; record; record = record->head.next) {
        const AUMIDIEvent& midi = record->MIDI;
        const std::uint8_t status = midi.data[0];
        if (status < STATUS_NOTEOFF) continue;
        if (status < STATUS_SYSEX) {
            const std::uint8_t channel = status & 0x0F;
            // No channel equals -1, so instance -1 skips every channel event. Instance 3 takes
            // 0x93 but not 0x94.
            if (filters(channel) || channel != instance) continue;
        } else if (instance != kSystemInstance) {
            continue;  // system events belong to instance -1 only
        }
        if (midi.eventType != AURenderEventType::MIDI && midi.eventType != AURenderEventType::MIDISysEx) continue;
        AUMIDIEvent view = midi;
        view.next = nullptr;
        view.length = render_event_chain::boundedLength(midi, "AUMIDIEvents::splitRealtimeEventListHead()");
        tempListME_.push_back(view);
        // Kept beside the view, because its index finds the bytes that follow the header in the
        // source.
        sources_.push_back(&midi);
    }
    if (tempListME_.empty()) return nullptr;

    tempListRE_.clear();
    AURenderEvent* first = nullptr;
    AURenderEvent* previous = nullptr;
    for (std::size_t i = 0; i < tempListME_.size(); ++i) {
        AUMIDIEvent view = tempListME_[i];
        // Reserved is zeroed in the chain and in tempListRE_, while tempListME_ keeps the input's
        // value.
        view.reserved = 0;
        AURenderEvent* record = pool_.makeRecord(view, sources_[i]->data);
        tempListRE_.push_back(AURenderEvent{.MIDI = view});
        if (!first) first = record;
        if (previous) previous->MIDI.next = record;
        previous = record;
    }

    // The chain it replaces is freed only now: the input may have been that very chain.
    AURenderEvent*& slot = instance == kSystemInstance ? systemHead_ : channelHeads_[std::size_t(instance)];
    pool_.freeChain(slot);
    slot = first;
    return first;
}

void AUMIDIEventListSplitter::deallocateRealtimeEventListHead(std::int64_t instance) {
    // Only channel slots 0 to 15 can be freed here; the system chain is freed by its next split or
    // by the destructor.
    if (instance >= NUMSAMPLERS || instance < 0) return;
    AURenderEvent*& slot = channelHeads_[std::size_t(instance)];
    pool_.freeChain(slot);
    slot = nullptr;
}
