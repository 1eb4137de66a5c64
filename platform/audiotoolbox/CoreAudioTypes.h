// Core audio value types shared by every audio component: status codes, four-character codes,
// component descriptions, time stamps, buffer lists, render events and the block types a host
// and an audio unit exchange. Byte layouts are those hosts rely on and are checked below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>

using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using AUAudioFrameCount = std::uint32_t;
using AUEventSampleTime = std::int64_t;
using AUParameterAddress = std::uint64_t;
using AUValue = float;
using AUAudioUnitStatus = OSStatus;
using AudioUnitRenderActionFlags = std::uint32_t;
using AUAudioChannelCount = std::uint32_t;
using NSInteger = long;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudio_MemFullError = -108;  // out of memory (a memory limit of the machine)
inline constexpr OSStatus kAudioFileInvalidFileError = -66742;  // invalid file path / file

// Four-character code, first character in the most significant byte.
constexpr OSType fourCC(const char (&s)[5]) {
    // Each byte is cast to uint8_t first so a char with its high bit set does not sign-extend;
    // example: fourCC("abcd") is 0x61626364.
    return (OSType(std::uint8_t(s[0])) << 24) | (OSType(std::uint8_t(s[1])) << 16) |
           (OSType(std::uint8_t(s[2])) << 8) | OSType(std::uint8_t(s[3]));
}

// Five 32-bit fields, with no padding, give the 20 bytes asserted below.
struct AudioComponentDescription {
    OSType componentType = 0;
    OSType componentSubType = 0;
    OSType componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
};
static_assert(sizeof(AudioComponentDescription) == 20);

struct SMPTETime {
    std::int16_t mSubframes = 0;
    std::int16_t mSubframeDivisor = 0;
    std::uint32_t mCounter = 0;
    std::uint32_t mType = 0;
    std::uint32_t mFlags = 0;
    std::int16_t mHours = 0;
    std::int16_t mMinutes = 0;
    std::int16_t mSeconds = 0;
    std::int16_t mFrames = 0;
};

// Bits of AudioTimeStamp::mFlags telling which of its fields hold values.
enum : std::uint32_t {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
};

struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0;
    double mRateScalar = 0;
    std::uint64_t mWordClockTime = 0;
    SMPTETime mSMPTETime{};
    std::uint32_t mFlags = 0;
    std::uint32_t mReserved = 0;
};

// 4 + 4 + an 8-byte pointer on a 64-bit target makes the asserted 16 bytes.
struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};
static_assert(sizeof(AudioBuffer) == 16);

// Variable-length record: mBuffers holds mNumberBuffers entries in one allocation.
struct AudioBufferList {
    // mBuffers starts at 8 because AudioBuffer's pointer forces 8-byte alignment after the 4-byte
    // count.
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};
static_assert(offsetof(AudioBufferList, mBuffers) == 8);

// Owns one AudioBufferList with room for a fixed number of buffers (mData left null).
class AudioBufferListHolder {
public:
    // calloc zeroes every buffer, so each mData starts null and each size at 0; a failed
    // allocation throws bad_alloc rather than leaving storage_ null.
    explicit AudioBufferListHolder(std::uint32_t buffers)
        : bytes_(bytesFor(buffers)), storage_(static_cast<AudioBufferList*>(std::calloc(1, bytes_))) {
        if (!storage_) throw std::bad_alloc();
        storage_->mNumberBuffers = buffers;
    }
    AudioBufferListHolder(const AudioBufferListHolder&) = delete;
    AudioBufferListHolder& operator=(const AudioBufferListHolder&) = delete;
    // The source is left with null storage, so its destructor frees nothing (free of null does
    // nothing).
    AudioBufferListHolder(AudioBufferListHolder&& o) noexcept : bytes_(o.bytes_), storage_(o.storage_) {
        o.storage_ = nullptr;
        o.bytes_ = 0;
    }
    ~AudioBufferListHolder() { std::free(storage_); }

    static std::size_t bytesFor(std::uint32_t buffers) {
        // Example: 2 buffers take 8 + 2*16 = 40 bytes; 0 buffers still get room for one, 24 bytes.
        return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (buffers ? buffers : 1);
    }

    AudioBufferList* get() const { return storage_; }
    AudioBufferList* operator->() const { return storage_; }
    // `i` must be below capacity().
    AudioBuffer& buffer(std::uint32_t i) const { return storage_->mBuffers[i]; }
    std::uint32_t capacity() const {
        // Inverse of bytesFor: example, 40 bytes give (40 - 8) / 16 = 2 buffers.
        return std::uint32_t((bytes_ - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer));
    }

private:
    std::size_t bytes_;
    AudioBufferList* storage_;
};

// ---- Render events -------------------------------------------------------------------------

enum class AURenderEventType : std::uint8_t {
    Parameter = 1,
    ParameterRamp = 2,
    MIDI = 8,
    MIDISysEx = 9,
    MIDIEventList = 10,
};

inline constexpr AUEventSampleTime AUEventSampleTimeImmediate = -4294967296LL;

union AURenderEvent;

// The prefix every union member shares, so reading head.eventType tells which member holds the
// event.
struct AURenderEventHeader {
    union AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    std::uint8_t reserved;
};

struct AUParameterEvent {
    union AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    std::uint8_t reserved[3];
    AUAudioFrameCount rampDurationSampleFrames;
    AUParameterAddress parameterAddress;
    AUValue value;
};

// A MIDI event longer than three bytes keeps its further bytes directly after `data`.
struct AUMIDIEvent {
    union AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    std::uint8_t reserved;
    // The total byte count; bytes beyond the three in `data` follow the record.
    std::uint16_t length;
    std::uint8_t cable;
    std::uint8_t data[3];
};

// Sized by its largest member, the 40-byte parameter event.
union AURenderEvent {
    AURenderEventHeader head;
    AUParameterEvent parameter;
    AUMIDIEvent MIDI;
};

// Each field is pinned on the 64-bit layout: the 8-byte next pointer at 0, the sample time at 8,
// the type at 16.
static_assert(offsetof(AURenderEventHeader, next) == 0);
static_assert(offsetof(AURenderEventHeader, eventSampleTime) == 8);
static_assert(offsetof(AURenderEventHeader, eventType) == 16);
static_assert(offsetof(AURenderEventHeader, reserved) == 17);
static_assert(sizeof(AURenderEventHeader) == 24);
static_assert(offsetof(AUParameterEvent, reserved) == 17);
// Three reserved bytes bring the ramp duration to a 4-byte boundary at 20, ahead of the 8-byte
// address at 24.
static_assert(offsetof(AUParameterEvent, rampDurationSampleFrames) == 20);
static_assert(offsetof(AUParameterEvent, parameterAddress) == 24);
static_assert(offsetof(AUParameterEvent, value) == 32);
static_assert(sizeof(AUParameterEvent) == 40);
static_assert(offsetof(AUMIDIEvent, length) == 18);
static_assert(offsetof(AUMIDIEvent, cable) == 20);
// The MIDI event's three data bytes end at byte 24, exactly filling the record.
static_assert(offsetof(AUMIDIEvent, data) == 21);
static_assert(sizeof(AUMIDIEvent) == 24);
static_assert(sizeof(AURenderEvent) == 40);

// ---- Blocks ------------------------------------------------------------------------------------
// Every block may be absent (an empty std::function). Blocks shared with the render thread are
// published as shared_ptr<const Block> so that handing one over never allocates there.

using AURenderPullInputBlock = std::function<AUAudioUnitStatus(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
    AUAudioFrameCount frameCount, NSInteger inputBusNumber, AudioBufferList* inputData)>;

using AUInternalRenderBlock = std::function<AUAudioUnitStatus(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
    AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
    const AURenderEvent* realtimeEventListHead, const AURenderPullInputBlock* pullInputBlock)>;

using AURenderBlock = std::function<AUAudioUnitStatus(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
    AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
    const AURenderPullInputBlock* pullInputBlock)>;

using AUMIDIOutputEventBlock = std::function<OSStatus(
    AUEventSampleTime eventSampleTime, std::uint8_t cable, NSInteger length, const std::uint8_t* midiBytes)>;

using AUHostMusicalContextBlock = std::function<bool(
    double* currentTempo, double* timeSignatureNumerator, NSInteger* timeSignatureDenominator,
    double* currentBeatPosition, NSInteger* sampleOffsetToNextBeat, double* currentMeasureDownbeatPosition)>;

using AUHostTransportStateBlock = std::function<bool(
    std::uint32_t* transportStateFlags, double* currentSamplePosition, double* cycleStartBeatPosition,
    double* cycleEndBeatPosition)>;

using AUScheduleMIDIEventBlock = std::function<void(
    AUEventSampleTime eventSampleTime, std::uint8_t cable, NSInteger length, const std::uint8_t* midiBytes)>;
