// An audio-unit bus together with the PCM buffer its audio is pulled into. The kernel adapter
// holds one input bus by value: it creates the bus on the main thread, allocates the buffer when
// render resources are allocated, and on the render thread pulls each cycle's input into it.
#pragma once

#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/avfoundation/AVAudioFormat.h"
#include "platform/avfoundation/AVAudioPCMBuffer.h"

#include <memory>

class BufferedAudioBus {
public:
    // [main-thread] Creates the bus in `format` (float32 deinterleaved) with the given channel
    // limit; no buffer yet.
    void init(AVAudioFormatPtr format, AUAudioChannelCount maxChannels);
    // [main-thread] A buffer of `frameCapacity` frames in the bus's current format, replacing
    // the previous one. False (and no buffer) when it cannot be created.
    bool allocateRenderResources(AUAudioFrameCount frameCapacity);
    // [main-thread] Releases the buffer.
    void deallocateRenderResources();

    std::shared_ptr<AUAudioUnitBus> bus;
    AUAudioFrameCount maxFrames = 0;
    std::shared_ptr<AVAudioPCMBuffer> pcmBuffer;
    const AudioBufferList* originalAudioBufferList = nullptr;
    AudioBufferList* mutableAudioBufferList = nullptr;
};

class BufferedInputBus : public BufferedAudioBus {
public:
    // [render-thread] Pulls `frameCount` frames of input into the buffer through the host's
    // block. -10876 (no connection) without a block, -10867 (uninitialised) without a buffer,
    // -10874 (too many frames) above the buffer's capacity; otherwise the block's status.
    AUAudioUnitStatus pullInput(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                AUAudioFrameCount frameCount, NSInteger inputBusNumber,
                                const AURenderPullInputBlock* pullInputBlock);
    // [render-thread] Points the mutable list at the buffer's own memory again with the full
    // capacity, undoing whatever the host did to it in the previous pull.
    void prepareInputBufferList();
};
