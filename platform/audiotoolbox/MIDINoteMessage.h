// The music-track note record: channel, key, velocities and a duration in beats. 8 bytes,
// little-endian. Plain data, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct MIDINoteMessage {
    std::uint8_t channel;
    std::uint8_t note;
    std::uint8_t velocity;
    std::uint8_t releaseVelocity;
    float duration;
};

static_assert(sizeof(MIDINoteMessage) == 8);
static_assert(offsetof(MIDINoteMessage, channel) == 0);
static_assert(offsetof(MIDINoteMessage, note) == 1);
static_assert(offsetof(MIDINoteMessage, velocity) == 2);
static_assert(offsetof(MIDINoteMessage, releaseVelocity) == 3);
static_assert(offsetof(MIDINoteMessage, duration) == 4);
