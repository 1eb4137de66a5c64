/*
 * Builds and frees stand-alone render-event records. Each record is one aligned heap block, sized
 * by recordSize and zeroed, that holds a copied MIDI header followed by its data bytes. freeChain
 * releases blocks by following head.next. addSampleTime only forwards to the saturating add in
 * sample_time.
 */
#include "midi/RenderEventChain.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "midi/SampleTimeMath.h"

namespace render_event_chain {

namespace {

// Where the data bytes begin inside an AUMIDIEvent; bytes past the inline ones continue right
// after this offset in the same block.
constexpr std::size_t kDataOffset = offsetof(AUMIDIEvent, data);

std::size_t recordSize(std::uint16_t length) {
    // A length of 0 to 3 still reserves three data bytes, and no block is ever smaller than a
    // whole AURenderEvent.
    return std::max(sizeof(AURenderEvent), kDataOffset + std::max<std::size_t>(length, 3));
}

}  // namespace

AURenderEvent* makeRecord(const AUMIDIEvent& view, const std::uint8_t* bytes) {
    const std::size_t size = recordSize(view.length);
    void* mem = ::operator new(size, std::align_val_t{alignof(AURenderEvent)});
    // Zeroing makes the padding and any reserved bytes beyond those copied below read as zero.
    std::memset(mem, 0, size);
    auto* record = new (mem) AURenderEvent{};
    AUMIDIEvent header = view;
    // A cleared next keeps the new record out of the chain that `view` came from.
    header.next = nullptr;
    std::memcpy(&record->MIDI, &header, sizeof(AUMIDIEvent));
    auto* data = reinterpret_cast<std::uint8_t*>(mem) + kDataOffset;
    // Copies at least three bytes, so `bytes` must hold three even when the length is smaller.
    std::memcpy(data, bytes, std::max<std::size_t>(view.length, 3));
    return record;
}

void freeChain(AURenderEvent* head) {
    while (head) {
        // Read before the block is freed; the delete's alignment must match the one used by
        // makeRecord's new.
        AURenderEvent* next = head->head.next;
        ::operator delete(static_cast<void*>(head), std::align_val_t{alignof(AURenderEvent)});
        head = next;
    }
}

AUEventSampleTime addSampleTime(AUEventSampleTime a, AUEventSampleTime b) { return sample_time::addSaturated(a, b); }

}  // namespace render_event_chain
