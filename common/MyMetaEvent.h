// One MIDI meta event held as the music-track `MIDIMetaEvent` record in a heap block that this
// object owns (12 + n bytes, zero-filled, data at offset 8). The record is lent to a caller's
// closure as a read-only pointer, the form in which the music-track interface takes it.
// Not thread-bound: the block never changes after construction. [any-thread]
#pragma once

#include "platform/audiotoolbox/MIDIMetaEvent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class MyMetaEvent {
public:
    // [any-thread] Builds the block for `type` and `data`. Data longer than a 32-bit length
    // can express is cut to that length (the record cannot describe more).
    MyMetaEvent(std::uint8_t type, const std::vector<std::uint8_t>& data);
    virtual ~MyMetaEvent() = default;

    MyMetaEvent(const MyMetaEvent&) = delete;
    MyMetaEvent& operator=(const MyMetaEvent&) = delete;

    // [any-thread] Calls `body` once, synchronously, with the record; the pointer is valid
    // only during the call.
    virtual void withMIDIMetaEventPtr(const std::function<void(const MIDIMetaEvent*)>& body) const;

    // Byte size of the block: data bytes + 12.
    const std::int64_t size;

private:
    static std::int64_t blockSize(const std::vector<std::uint8_t>& data);

    struct FreeBlock {
        void operator()(std::uint8_t* p) const { ::operator delete(p, std::align_val_t{alignof(MIDIMetaEvent)}); }
    };
    std::unique_ptr<std::uint8_t, FreeBlock> mem;
};

// Self-check kept with the class: builds a type 0x7F event with three zero bytes and lends
// it to an empty closure.
void test_MyMetaEvent();
