// A block of PCM audio in one format with a fixed frame capacity, exposed as the buffer lists
// that render calls take. The memory is allocated once at creation and zero-filled; nothing
// reallocates afterwards, so a render thread may read and write the samples freely. Created and
// destroyed on the main thread (render-resource allocation); samples used on the render thread.
#pragma once

#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/audiotoolbox/AVAudioFormat.h"

#include <memory>
#include <vector>

class AVAudioPCMBuffer {
    struct Key {};

public:
    // [main-thread] A buffer of `frameCapacity` frames in `format`; null without a format or
    // when the capacity does not fit the byte-size fields of a buffer list.
    static std::shared_ptr<AVAudioPCMBuffer> create(AVAudioFormatPtr format, AUAudioFrameCount frameCapacity);

    AVAudioPCMBuffer(Key, AVAudioFormatPtr format, AUAudioFrameCount frameCapacity);
    AVAudioPCMBuffer(const AVAudioPCMBuffer&) = delete;
    AVAudioPCMBuffer& operator=(const AVAudioPCMBuffer&) = delete;

    const AVAudioFormatPtr& format() const { return format_; }
    AUAudioFrameCount frameCapacity() const { return frameCapacity_; }

    // Valid frames, 0 after creation. Setting it sets each buffer's byte size in both lists;
    // values above the capacity are refused (false).
    AUAudioFrameCount frameLength() const { return frameLength_; }
    bool setFrameLength(AUAudioFrameCount frames);

    // [any-thread] The buffer's own list; its data pointers always point at this buffer's memory.
    const AudioBufferList* audioBufferList() const { return original_.get(); }
    // [any-thread] A second list over the same memory that callers (a host's pull) may rewrite.
    AudioBufferList* mutableAudioBufferList() { return mutable_.get(); }

    // [any-thread] Float32 samples: one pointer per channel when deinterleaved, one pointer to the
    // interleaved frames otherwise (see stride); null for other sample types.
    float* const* floatChannelData() const {
        return floatChannels_.empty() ? nullptr : floatChannels_.data();
    }
    // Samples between two frames of one channel in floatChannelData (1 when deinterleaved).
    std::uint32_t stride() const { return format_->isInterleaved() ? format_->channelCount() : 1; }

private:
    AVAudioFormatPtr format_;
    AUAudioFrameCount frameCapacity_;
    AUAudioFrameCount frameLength_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> memory_;
    std::vector<float*> floatChannels_;
    AudioBufferListHolder original_;
    AudioBufferListHolder mutable_;
};
