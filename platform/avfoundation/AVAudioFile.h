// AVAudioFile: an audio file opened for reading. Only MPEG-4 audio files holding AAC are
// accepted: the file is opened through the file protocol only (no playlists, no network, no
// other demuxer), and files longer than kMaximumSeconds or with more than kMaximumChannels
// channels are refused. The whole file is decoded at open into float32 deinterleaved samples
// at the file's rate (the loops this plays are short), so reads never decode and a player can
// hand the samples to a render thread. Every failure is an Error with a readable description.
// Opening and reading are [any-thread, not render]; `samples()` may be read on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/avfoundation/AVAudioPCMBuffer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

using AVAudioFramePosition = std::int64_t;

// Decoded samples of one file: one vector per channel, all of `frames` samples. Immutable once
// made, so any thread may read it.
struct AVAudioFileSamples {
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;
    AVAudioFramePosition frames = 0;
};

class AVAudioFile {
    struct Key {};

public:
    static constexpr double kMaximumSeconds = 600.0;
    static constexpr std::uint32_t kMaximumChannels = 8;
    // Domain of the errors opening and reading report.
    static constexpr const char* ErrorDomain = "com.qov.avfaudio";
    // Codes: the file could not be read at all, is not MPEG-4 AAC audio, is beyond the caps,
    // or is damaged; a read into a buffer of another format.
    enum ErrorCode : std::int64_t { unreadable = 1, unsupportedFormat = 2, beyondLimits = 3, damaged = 4, badBuffer = 5 };

    // [any-thread, not render] Opens and decodes the file at `url` (a file URL).
    static std::expected<std::shared_ptr<AVAudioFile>, Error> openForReading(const URL& url);

    AVAudioFile(Key, URL url, std::shared_ptr<const AVAudioFileSamples> samples);
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    const URL& url() const { return url_; }
    // Float32, deinterleaved, at the file's rate and channel count.
    const AVAudioFormatPtr& processingFormat() const { return format_; }
    // The format the file's audio is stored in, as far as it matters here (rate and channels).
    const AVAudioFormatPtr& fileFormat() const { return format_; }
    // Frames in the file.
    AVAudioFramePosition length() const { return samples_->frames; }
    // Where the next read starts; [0, length].
    AVAudioFramePosition framePosition() const { return position_; }
    void setFramePosition(AVAudioFramePosition position);

    // [any-thread, not render] Reads up to `frames` frames (at most the buffer's capacity) from
    // framePosition into `buffer`, which must be in the processing format; sets its frame
    // length (0 at the end of the file) and advances framePosition.
    bool read(AVAudioPCMBuffer& buffer, AUAudioFrameCount frames, Error& error);

    // The whole decoded file.
    const std::shared_ptr<const AVAudioFileSamples>& samples() const { return samples_; }

private:
    URL url_;
    std::shared_ptr<const AVAudioFileSamples> samples_;
    AVAudioFormatPtr format_;
    AVAudioFramePosition position_ = 0;
};
