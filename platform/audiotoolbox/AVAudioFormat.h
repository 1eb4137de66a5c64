// Audio format descriptions: sample rate, channel count, sample type and layout of PCM audio.
// Formats are immutable and shared (held as std::shared_ptr<const AVAudioFormat>), so a format
// handed to a bus or a buffer can never change under it. Busses, PCM buffers and the audio unit
// create and compare them on the main thread; reading one is safe from any thread.
#pragma once

#include "platform/audiotoolbox/CoreAudioTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

enum class AVAudioCommonFormat : NSInteger {
    OtherFormat = 0,
    PCMFormatFloat32 = 1,
    PCMFormatFloat64 = 2,
    PCMFormatInt16 = 3,
    PCMFormatInt32 = 4,
};

// Text of a common format for descriptions ("Float32", "Int16", ...).
const char* AVAudioCommonFormatName(AVAudioCommonFormat format);

// Bytes of one sample of one channel in the given common format (0 for OtherFormat).
std::uint32_t AVAudioCommonFormatBytes(AVAudioCommonFormat format);

class AVAudioFormat;
using AVAudioFormatPtr = std::shared_ptr<const AVAudioFormat>;

class AVAudioFormat {
    struct Key {};

public:
    // [any-thread] The standard format: 32-bit float, one buffer per channel (deinterleaved).
    // Returns null for a sample rate that is not finite and positive or for 0 channels.
    static AVAudioFormatPtr standardFormat(double sampleRate, AUAudioChannelCount channels);

    // [any-thread] Any PCM format; null when the values cannot describe one.
    static AVAudioFormatPtr create(AVAudioCommonFormat commonFormat, double sampleRate,
                                   AUAudioChannelCount channels, bool interleaved);

    AVAudioFormat(Key, AVAudioCommonFormat commonFormat, double sampleRate, AUAudioChannelCount channels,
                  bool interleaved);

    double sampleRate() const { return sampleRate_; }
    AUAudioChannelCount channelCount() const { return channelCount_; }
    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    bool isInterleaved() const { return interleaved_; }
    // Float32 and deinterleaved: the format audio units render in.
    bool isStandard() const { return commonFormat_ == AVAudioCommonFormat::PCMFormatFloat32 && !interleaved_; }
    // Channel layout tag; formats of one or two channels carry none.
    std::optional<std::uint32_t> channelLayout() const { return std::nullopt; }
    // Buffers a buffer list of this format holds: one per channel, or one when interleaved.
    std::uint32_t bufferCount() const { return interleaved_ ? 1 : channelCount_; }
    // Bytes of one frame in one buffer.
    std::uint32_t bytesPerFrame() const;
    // The format as a settings table (format id, rate, channels, bit depth, float, interleaving).
    std::map<std::string, double> settings() const;
    // Readable one-line text, e.g. "2 ch, 48000 Hz, Float32, deinterleaved".
    std::string description() const;

    bool operator==(const AVAudioFormat& other) const;

private:
    AVAudioCommonFormat commonFormat_;
    double sampleRate_;
    AUAudioChannelCount channelCount_;
    bool interleaved_;
};

// Equality of two shared formats by value (two nulls are equal); == on the pointers compares
// identity only.
inline bool sameFormat(const AVAudioFormatPtr& a, const AVAudioFormatPtr& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}
