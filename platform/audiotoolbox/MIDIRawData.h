// The music-track raw-data record (system-exclusive and other raw MIDI bytes): a 32-bit length
// followed by `length` bytes. The declared record carries one data byte and pads to 8 bytes;
// real events are allocated as head + n bytes and the data run past the declared array.
// Plain data, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct MIDIRawData {
    std::uint32_t length;
    std::uint8_t data[1];
};

static_assert(sizeof(MIDIRawData) == 8);
static_assert(alignof(MIDIRawData) == 4);
static_assert(offsetof(MIDIRawData, length) == 0);
static_assert(offsetof(MIDIRawData, data) == 4);
