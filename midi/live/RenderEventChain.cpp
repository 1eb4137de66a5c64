/*
 * Builds AURenderEvent records, pooled or on the heap, with their extra data bytes following the
 * MIDI header, and frees whole chains back to their source. Lengths a record cannot hold are
 * clamped with one real-time warning line.
 */
#include "midi/live/RenderEventChain.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "midi/model/SampleTimeMath.h"

namespace render_event_chain {

namespace {

constexpr std::size_t kDataOffset = offsetof(AUMIDIEvent, data);

std::size_t recordSize(std::uint16_t length) {
    // At least one full AURenderEvent, plus room for the data bytes from the data field on, with
    // three reserved even for shorter lengths.
    return std::max(sizeof(AURenderEvent), kDataOffset + std::max<std::size_t>(length, 3));
}

// Writes the record into `mem` (`size` bytes).
AURenderEvent* fill(void* mem, std::size_t size, const AUMIDIEvent& view, const std::uint8_t* bytes) {
    // Zeroing all of size keeps bytes past the length at zero. next is cleared so the copy never
    // links into the source's chain, and max(length, 3) bytes are read, so bytes must supply at
    // least three.
    std::memset(mem, 0, size);
    auto* record = new (mem) AURenderEvent{};
    AUMIDIEvent header = view;
    header.next = nullptr;
    std::memcpy(&record->MIDI, &header, sizeof(AUMIDIEvent));
    auto* data = reinterpret_cast<std::uint8_t*>(mem) + kDataOffset;
    std::memcpy(data, bytes, std::max<std::size_t>(view.length, 3));
    return record;
}

}  // namespace

RecordPool::RecordPool(std::size_t capacity) : capacity_(capacity), slots_(new AURenderEvent[capacity]{}) {
    // Links the slots so that slot 0 is handed out first.
    for (std::size_t i = capacity_; i-- > 0;) {
        slots_[i].head.next = free_;
        free_ = &slots_[i];
    }
}

AURenderEvent* RecordPool::makeRecord(const AUMIDIEvent& view, const std::uint8_t* bytes) {
    const std::size_t size = recordSize(view.length);
    // Only records that fit a plain AURenderEvent use the pool; the aligned heap path is matched
    // by the aligned delete in freeChain.
    if (size == sizeof(AURenderEvent) && free_) {
        AURenderEvent* slot = free_;
        free_ = slot->head.next;
        return fill(slot, size, view, bytes);
    }
    return fill(::operator new(size, std::align_val_t{alignof(AURenderEvent)}), size, view, bytes);
}

void RecordPool::freeChain(AURenderEvent* head) {
    while (head) {
        // next is read before the record is relinked, because relinking overwrites it.
        AURenderEvent* next = head->head.next;
        if (owns(head)) {
            head->head.next = free_;
            free_ = head;
        } else {
            ::operator delete(static_cast<void*>(head), std::align_val_t{alignof(AURenderEvent)});
        }
        head = next;
    }
}

AUEventSampleTime addSampleTime(AUEventSampleTime a, AUEventSampleTime b) { return sample_time::addSaturated(a, b); }

// The rare case of boundedLength, kept out of line.
std::uint16_t longEventLength(const AUMIDIEvent& event, const char* who) noexcept {
    if (event.length <= kInlineBytes || mayCarryMoreBytes(event)) return event.length;
    const bool channelMessage = event.data[0] < STATUS_SYSEX;
    char buffer[160];
    const auto result = fmt::format_to_n(buffer, sizeof buffer, "{} : WARNING: A {} message claims {} data bytes; only its {} are kept.",
                                         who, channelMessage ? "channel" : "system", event.length, kInlineBytes);
    // format_to_n reports the untruncated size, so the line is cut at the 160-byte buffer.
    realtimeprint(std::string_view(buffer, std::min(result.size, sizeof buffer)));
    return kInlineBytes;
}

}  // namespace render_event_chain
