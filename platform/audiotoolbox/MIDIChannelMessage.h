// The music-track channel-message record: a status byte and up to two data bytes. 4 bytes.
// Plain data, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct MIDIChannelMessage {
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t reserved;
};

static_assert(sizeof(MIDIChannelMessage) == 4);
static_assert(offsetof(MIDIChannelMessage, status) == 0);
static_assert(offsetof(MIDIChannelMessage, data1) == 1);
static_assert(offsetof(MIDIChannelMessage, data2) == 2);
static_assert(offsetof(MIDIChannelMessage, reserved) == 3);
