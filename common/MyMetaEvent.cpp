/*
 * Lays out a meta-event record by hand in an aligned heap block: the size is computed first, then
 * the block is zeroed, then the type, the 32-bit length and the data are written at the record's
 * field offsets.
 */
#include "common/MyMetaEvent.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {
constexpr std::size_t kHeader = 12;  // sizeof(MIDIMetaEvent)
constexpr std::size_t kMaxData = std::numeric_limits<std::uint32_t>::max();
}

std::int64_t MyMetaEvent::blockSize(const std::vector<std::uint8_t>& data) {
    // The data size is capped at the 32-bit maximum before the 12-byte header is added; three data
    // bytes give a 15-byte block.
    return static_cast<std::int64_t>(std::min(data.size(), kMaxData) + kHeader);
}

MyMetaEvent::MyMetaEvent(std::uint8_t type, const std::vector<std::uint8_t>& data)
    : size(blockSize(data)),
      mem(static_cast<std::uint8_t*>(
          ::operator new(static_cast<std::size_t>(size), std::align_val_t{alignof(MIDIMetaEvent)}))) {
    const std::size_t n = static_cast<std::size_t>(size) - kHeader;
    // Zeroing the whole block first gives every byte not written below a defined value of 0.
    std::memset(mem.get(), 0, static_cast<std::size_t>(size));
    const auto length = static_cast<std::uint32_t>(n);
    mem.get()[offsetof(MIDIMetaEvent, metaEventType)] = type;
    std::memcpy(mem.get() + offsetof(MIDIMetaEvent, dataLength), &length, sizeof length);
    // n is the capped length, so only the first n bytes are copied; empty data skips the copy.
    if (n) std::memcpy(mem.get() + offsetof(MIDIMetaEvent, data), data.data(), n);
}

void MyMetaEvent::withMIDIMetaEventPtr(const std::function<void(const MIDIMetaEvent*)>& body) const {
    if (body) body(reinterpret_cast<const MIDIMetaEvent*>(mem.get()));
}

void test_MyMetaEvent() {
    auto event = std::make_shared<MyMetaEvent>(0x7F, std::vector<std::uint8_t>{0, 0, 0});
    event->withMIDIMetaEventPtr([](const MIDIMetaEvent*) {});
}
