// The MIDI packet record of the MIDI services: a 64-bit time stamp, a 16-bit length and room
// for 256 data bytes, packed on 4-byte boundaries so that the data begin at byte 10. Used as a
// record type only. Plain data, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

using MIDITimeStamp = std::uint64_t;

#pragma pack(push, 4)
struct MIDIPacket {
    MIDITimeStamp timeStamp;
    std::uint16_t length;
    std::uint8_t data[256];
};
#pragma pack(pop)

static_assert(offsetof(MIDIPacket, timeStamp) == 0);
static_assert(offsetof(MIDIPacket, length) == 8);
static_assert(offsetof(MIDIPacket, data) == 10);
