/*
 * Allocates PCM buffers for a format and keeps two AudioBufferList views of the same memory in
 * step with the frame length. create checks the byte size, and the constructor allocates one
 * zeroed block per buffer and points both lists at it. setFrameLength then updates the byte sizes
 * in both lists.
 */
#include "platform/avfoundation/AVAudioPCMBuffer.h"

#include <limits>

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::create(AVAudioFormatPtr format, AUAudioFrameCount frameCapacity) {
    if (!format) return nullptr;
    // Computed in 64 bits so the product cannot overflow. A size above 32 bits, such as 2^30
    // frames at 8 bytes per frame, is refused because setFrameLength stores byte sizes as 32-bit
    // values.
    const std::uint64_t bytes = std::uint64_t(frameCapacity) * format->bytesPerFrame();
    if (bytes > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    return std::make_shared<AVAudioPCMBuffer>(Key{}, std::move(format), frameCapacity);
}

AVAudioPCMBuffer::AVAudioPCMBuffer(Key, AVAudioFormatPtr format, AUAudioFrameCount frameCapacity)
    : format_(std::move(format)),
      frameCapacity_(frameCapacity),
      original_(format_->bufferCount()),
      mutable_(format_->bufferCount()) {
    const std::uint32_t buffers = format_->bufferCount();
    const std::size_t bytes = std::size_t(frameCapacity_) * format_->bytesPerFrame();
    // In an interleaved format each buffer carries every channel; otherwise each buffer carries
    // one channel.
    const std::uint32_t channelsPerBuffer = format_->isInterleaved() ? format_->channelCount() : 1;
    memory_.reserve(buffers);
    for (std::uint32_t i = 0; i < buffers; ++i) {
        // Value-initialised: a new buffer holds silence. At least one byte so every buffer has
        // its own distinct address even at capacity 0.
        memory_.push_back(std::make_unique<std::byte[]>(bytes ? bytes : 1));
        for (AudioBufferList* list : {original_.get(), mutable_.get()}) {
            list->mBuffers[i].mNumberChannels = channelsPerBuffer;
            list->mBuffers[i].mDataByteSize = 0;
            // Both lists point at the same block, so data written through either view is seen
            // through the other.
            list->mBuffers[i].mData = memory_.back().get();
        }
    }
    // Float channel pointers exist only for Float32: one pointer to the single interleaved block,
    // or one per buffer when deinterleaved.
    if (format_->commonFormat() == AVAudioCommonFormat::PCMFormatFloat32) {
        if (format_->isInterleaved()) {
            floatChannels_.push_back(reinterpret_cast<float*>(memory_[0].get()));
        } else {
            for (auto& m : memory_) floatChannels_.push_back(reinterpret_cast<float*>(m.get()));
        }
    }
}

bool AVAudioPCMBuffer::setFrameLength(AUAudioFrameCount frames) {
    // A length above capacity is refused and leaves the buffer unchanged.
    if (frames > frameCapacity_) return false;
    frameLength_ = frames;
    // Cannot overflow, because frames is at most the capacity and create refused capacities whose
    // byte size exceeds 32 bits.
    const std::uint32_t size = frames * format_->bytesPerFrame();
    for (AudioBufferList* list : {original_.get(), mutable_.get()}) {
        for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i) list->mBuffers[i].mDataByteSize = size;
    }
    return true;
}
