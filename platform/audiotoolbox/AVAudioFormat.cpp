/*
 * Builds immutable, shared PCM format values from a sample type, rate, channel count and layout,
 * and refuses values that describe no PCM audio. standardFormat is create with Float32 and
 * deinterleaved fixed. The per-type byte size drives create's check, the frame size and the
 * reported bit depth.
 */
#include "platform/audiotoolbox/AVAudioFormat.h"

#include <cmath>
#include <fmt/format.h>

const char* AVAudioCommonFormatName(AVAudioCommonFormat format) {
    switch (format) {
    case AVAudioCommonFormat::PCMFormatFloat32: return "Float32";
    case AVAudioCommonFormat::PCMFormatFloat64: return "Float64";
    case AVAudioCommonFormat::PCMFormatInt16: return "Int16";
    case AVAudioCommonFormat::PCMFormatInt32: return "Int32";
    case AVAudioCommonFormat::OtherFormat: break;
    }
    return "Other";
}

// OtherFormat, and any value outside the enum, gives 0; create treats that as an unusable sample
// type.
std::uint32_t AVAudioCommonFormatBytes(AVAudioCommonFormat format) {
    switch (format) {
    case AVAudioCommonFormat::PCMFormatFloat32: return 4;
    case AVAudioCommonFormat::PCMFormatFloat64: return 8;
    case AVAudioCommonFormat::PCMFormatInt16: return 2;
    case AVAudioCommonFormat::PCMFormatInt32: return 4;
    case AVAudioCommonFormat::OtherFormat: break;
    }
    return 0;
}

AVAudioFormatPtr AVAudioFormat::standardFormat(double sampleRate, AUAudioChannelCount channels) {
    return create(AVAudioCommonFormat::PCMFormatFloat32, sampleRate, channels, false);
}

AVAudioFormatPtr AVAudioFormat::create(AVAudioCommonFormat commonFormat, double sampleRate,
                                       AUAudioChannelCount channels, bool interleaved) {
    // NaN and infinities fail isfinite, and zero or negative rates and zero channels are refused
    // too. So every format made here has a positive rate and at least one channel.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || channels == 0 ||
        AVAudioCommonFormatBytes(commonFormat) == 0) {
        return nullptr;
    }
    return std::make_shared<const AVAudioFormat>(Key{}, commonFormat, sampleRate, channels, interleaved);
}

AVAudioFormat::AVAudioFormat(Key, AVAudioCommonFormat commonFormat, double sampleRate,
                             AUAudioChannelCount channels, bool interleaved)
    : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channels), interleaved_(interleaved) {}

std::uint32_t AVAudioFormat::bytesPerFrame() const {
    const std::uint32_t sample = AVAudioCommonFormatBytes(commonFormat_);
    // An interleaved frame holds all channels in one buffer: Int16 stereo gives 2 * 2 = 4 bytes.
    // Deinterleaved, each buffer holds one channel, so the frame is 2 bytes.
    return interleaved_ ? sample * channelCount_ : sample;
}

std::map<std::string, double> AVAudioFormat::settings() const {
    const bool isFloat = commonFormat_ == AVAudioCommonFormat::PCMFormatFloat32 ||
                         commonFormat_ == AVAudioCommonFormat::PCMFormatFloat64;
    return {
        {"AVFormatIDKey", double(fourCC("lpcm"))},
        {"AVSampleRateKey", sampleRate_},
        {"AVNumberOfChannelsKey", double(channelCount_)},
        {"AVLinearPCMBitDepthKey", double(AVAudioCommonFormatBytes(commonFormat_) * 8)},
        {"AVLinearPCMIsFloatKey", isFloat ? 1.0 : 0.0},
        {"AVLinearPCMIsNonInterleaved", interleaved_ ? 0.0 : 1.0},
        {"AVLinearPCMIsBigEndianKey", 0.0},
    };
}

std::string AVAudioFormat::description() const {
    // {:g} drops a zero fraction, so a rate of 44100.0 prints as 44100.
    return fmt::format("{} ch, {:g} Hz, {}, {}", channelCount_, sampleRate_, AVAudioCommonFormatName(commonFormat_),
                       interleaved_ ? "interleaved" : "deinterleaved");
}

bool AVAudioFormat::operator==(const AVAudioFormat& other) const {
    // Rates are compared as exact doubles, so rates differing in the last bit make unequal
    // formats.
    return commonFormat_ == other.commonFormat_ && sampleRate_ == other.sampleRate_ &&
           channelCount_ == other.channelCount_ && interleaved_ == other.interleaved_;
}
