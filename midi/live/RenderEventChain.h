// Owned render-event lists: chains of AURenderEvent records that one list processor builds,
// hands out and frees. Every record is at least one full AURenderEvent and long enough for
// every data byte its length field names (bytes past the inline three follow the header
// directly, as hosts lay them out). Helpers for the processors in this folder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audiotoolbox/CoreAudioTypes.h"

namespace render_event_chain {

// A processor's supply of records, so that building and freeing chains on the render thread
// allocates nothing: plain records (up to three data bytes) come from a block made once and
// are reused as chains are freed. Longer records, and plain ones beyond the block, come from
// the heap. Used by one thread at a time; every chain must be freed before the pool goes.
class RecordPool {
public:
    explicit RecordPool(std::size_t capacity);
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;

    // One record whose MIDI view is `view` (next absent, `reserved` kept as given) and whose
    // data are the `view.length` bytes starting at `bytes` (at least the three inline ones;
    // bytes past the length are zero). Free it with freeChain.
    AURenderEvent* makeRecord(const AUMIDIEvent& view, const std::uint8_t* bytes);
    // Frees `head` and every record reached from it through next. Null does nothing.
    void freeChain(AURenderEvent* head);

private:
    bool owns(const AURenderEvent* record) const {
        return record >= slots_.get() && record < slots_.get() + capacity_;
    }

    std::size_t capacity_;
    std::unique_ptr<AURenderEvent[]> slots_;
    AURenderEvent* free_ = nullptr;  // unused slots, linked through next
};

// Sorts `items` by their `time`, keeping the order of equal times, without allocating while
// `scratch` has room for them all.
template <class T>
void stableSortByTime(std::vector<T>& items, std::vector<T>& scratch) {
    const auto less = [](const T& a, const T& b) { return a.time < b.time; };
    const std::size_t n = items.size();
    if (std::is_sorted(items.begin(), items.end(), less)) return;  // each input list mostly is
    scratch.resize(n);
    T* from = items.data();
    T* to = scratch.data();
    // Bottom-up merging; std::merge takes from the first run on equal times.
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, less);
        }
        std::swap(from, to);
    }
    if (from != items.data()) std::copy(from, from + n, items.data());
}

// [any-thread] `a + b`, saturated at the limits of a sample time instead of wrapping.
AUEventSampleTime addSampleTime(AUEventSampleTime a, AUEventSampleTime b);

// What a record holds decides how many of its bytes are read, not what its status claims. A
// short MIDI record (type MIDI) holds three data bytes, the header's inline ones. A
// system-exclusive record (type MIDISysEx) holds every byte its length names, laid out after the
// header, whatever system status it carries: F0 system exclusive, an F7-led continuation, the
// library's own meta records (status 0xFD, a marker's text say). A channel message (status
// 0x80-0xEF) has three bytes at most, whatever the record type.
constexpr std::uint16_t kInlineBytes = 3;

// [any-thread] Whether `event`'s record may hold more than its three inline bytes.
constexpr bool mayCarryMoreBytes(const AUMIDIEvent& event) noexcept {
    return event.eventType == AURenderEventType::MIDISysEx && event.data[0] >= 0xF0;
}

// [render-thread] The length a copy of `event` keeps: a record that cannot hold more than its
// inline bytes keeps at most three, with the warning line "<who> : WARNING: A channel message
// claims <n> data bytes; only its 3 are kept." (or "A system message ..." for status 0xF0 and
// up; lock-free, no allocation); a system record of type MIDISysEx keeps its own. Most events leave at
// the first test; longEventLength is the rest, out of line.
std::uint16_t longEventLength(const AUMIDIEvent& event, const char* who) noexcept;
inline std::uint16_t boundedLength(const AUMIDIEvent& event, const char* who) noexcept {
    if (event.length <= kInlineBytes) [[likely]] return event.length;
    return longEventLength(event, who);
}

}  // namespace render_event_chain
