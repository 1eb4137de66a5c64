/*
 * Manages a bus and its PCM buffer: init creates the bus, allocateRenderResources builds the
 * buffer and caches its two buffer-list pointers, and pullInput fills that buffer from the host.
 * The cached pointers and maxFrames are reset together whenever the buffer goes away.
 */
#include "kernel/BufferedAudioBus.h"

void BufferedAudioBus::init(AVAudioFormatPtr format, AUAudioChannelCount maxChannels) {
    // Clearing the buffer and cached pointers here means none of them keeps pointing into a buffer
    // made for an earlier format.
    maxFrames = 0;
    pcmBuffer.reset();
    originalAudioBufferList = nullptr;
    mutableAudioBufferList = nullptr;
    bus = AUAudioUnitBus::create(std::move(format));
    if (bus) bus->setMaximumChannelCount(maxChannels);
}

bool BufferedAudioBus::allocateRenderResources(AUAudioFrameCount frameCapacity) {
    // Releasing first means a failed allocation leaves no buffer and maxFrames at 0.
    deallocateRenderResources();
    if (!bus) return false;
    pcmBuffer = AVAudioPCMBuffer::create(bus->format(), frameCapacity);
    if (!pcmBuffer) return false;
    maxFrames = frameCapacity;
    originalAudioBufferList = pcmBuffer->audioBufferList();
    mutableAudioBufferList = pcmBuffer->mutableAudioBufferList();
    return true;
}

void BufferedAudioBus::deallocateRenderResources() {
    pcmBuffer.reset();
    maxFrames = 0;
    originalAudioBufferList = nullptr;
    mutableAudioBufferList = nullptr;
}

AUAudioUnitStatus BufferedInputBus::pullInput(AudioUnitRenderActionFlags* actionFlags,
                                              const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                              NSInteger inputBusNumber,
                                              const AURenderPullInputBlock* pullInputBlock) {
    // The checks run in order, so a missing block is reported before a missing buffer, and a
    // missing buffer before an oversized request.
    if (!pullInputBlock || !*pullInputBlock) return kAudioUnitErr_NoConnection;
    if (!mutableAudioBufferList) return kAudioUnitErr_Uninitialized;
    if (frameCount > maxFrames) return kAudioUnitErr_TooManyFramesToProcess;
    prepareInputBufferList();
    return (*pullInputBlock)(actionFlags, timestamp, frameCount, inputBusNumber, mutableAudioBufferList);
}

void BufferedInputBus::prepareInputBufferList() {
    if (!originalAudioBufferList || !mutableAudioBufferList) return;
    // Example: 512 frames of 32-bit float deinterleaved audio give 512 * 4 = 2048 bytes per
    // channel buffer.
    const std::uint32_t byteSize = maxFrames * pcmBuffer->format()->bytesPerFrame();
    mutableAudioBufferList->mNumberBuffers = originalAudioBufferList->mNumberBuffers;
    for (std::uint32_t i = 0; i < originalAudioBufferList->mNumberBuffers; ++i) {
        mutableAudioBufferList->mBuffers[i].mNumberChannels = originalAudioBufferList->mBuffers[i].mNumberChannels;
        // The data pointer is restored from the buffer's own list as well as the size, because
        // each pull hands the host the mutable list.
        mutableAudioBufferList->mBuffers[i].mData = originalAudioBufferList->mBuffers[i].mData;
        mutableAudioBufferList->mBuffers[i].mDataByteSize = byteSize;
    }
}
