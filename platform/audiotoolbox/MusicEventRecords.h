// The music-track event records that only the music-sequence service speaks: user data,
// extended tempo and note events, parameter and preset events, and the loop-info property
// value. Little-endian, natural alignment; layouts are fixed. Plain data, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// User event: a 32-bit length followed by `length` bytes. Declared with one data byte and
// padded to 8; real events run past the declared array.
struct MusicEventUserData {
    std::uint32_t length;
    std::uint8_t data[1];
};
static_assert(sizeof(MusicEventUserData) == 8);
static_assert(offsetof(MusicEventUserData, data) == 4);

struct ExtendedTempoEvent {
    double bpm;
};
static_assert(sizeof(ExtendedTempoEvent) == 8);

struct NoteParamsControlValue {
    std::uint32_t mID;
    float mValue;
};

struct MusicDeviceNoteParams {
    std::uint32_t argCount;
    float mPitch;
    float mVelocity;
    NoteParamsControlValue mControls[1];
};

struct ExtendedNoteOnEvent {
    std::uint32_t instrumentID;
    std::uint32_t groupID;
    float duration;
    MusicDeviceNoteParams extendedParams;
};
static_assert(sizeof(ExtendedNoteOnEvent) == 32);
static_assert(offsetof(ExtendedNoteOnEvent, duration) == 8);
static_assert(offsetof(ExtendedNoteOnEvent, extendedParams) == 12);
static_assert(offsetof(ExtendedNoteOnEvent, extendedParams.mPitch) == 16);
static_assert(offsetof(ExtendedNoteOnEvent, extendedParams.mControls) == 24);

struct ParameterEvent {
    std::uint32_t parameterID;
    std::uint32_t scope;
    std::uint32_t element;
    float value;
};
static_assert(sizeof(ParameterEvent) == 16);
static_assert(offsetof(ParameterEvent, value) == 12);

// The preset reference is opaque to the service; it is stored and handed back as given.
struct AUPresetEvent {
    std::uint32_t scope;
    std::uint32_t element;
    const void* preset;
};
static_assert(sizeof(AUPresetEvent) == 16);
static_assert(offsetof(AUPresetEvent, preset) == 8);

// Track property 0. 0 loops means "loop for ever" to a player.
struct MusicTrackLoopInfo {
    double loopDuration;
    std::int32_t numberOfLoops;
};
static_assert(sizeof(MusicTrackLoopInfo) == 16);
static_assert(offsetof(MusicTrackLoopInfo, numberOfLoops) == 8);
