// The music-track meta-event record: a fixed 8-byte header followed by `dataLength` bytes.
// The declared record carries one data byte and pads to 12 bytes; real events are allocated
// as 12 + n bytes and the data runs past the declared array. Plain data, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct MIDIMetaEvent {
    std::uint8_t metaEventType;
    std::uint8_t unused1;
    std::uint8_t unused2;
    std::uint8_t unused3;
    std::uint32_t dataLength;
    std::uint8_t data[1];
};

static_assert(sizeof(MIDIMetaEvent) == 12);
static_assert(alignof(MIDIMetaEvent) == 4);
static_assert(offsetof(MIDIMetaEvent, metaEventType) == 0);
static_assert(offsetof(MIDIMetaEvent, unused1) == 1);
static_assert(offsetof(MIDIMetaEvent, unused2) == 2);
static_assert(offsetof(MIDIMetaEvent, unused3) == 3);
static_assert(offsetof(MIDIMetaEvent, dataLength) == 4);
static_assert(offsetof(MIDIMetaEvent, data) == 8);
