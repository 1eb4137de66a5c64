// The object through which the audio unit reaches the real-time kernel. It owns the flanger
// kernel and a buffered input bus, creates an input and an output bus in a fixed 48000 Hz
// stereo format, and offers parameter access by address, render-resource allocation, reset and
// bypass, the host's blocks, the frame limit, the sample rate and the per-cycle render call.
//
// Threads: `render` and the callable of `internalRenderBlock` run on the host's render thread
// and neither allocate nor lock. Parameter getters and setters may be called from any thread.
// Everything else runs on the thread that configures the audio unit, never while a cycle is
// rendering.
#pragma once

#include "kernel/BufferedAudioBus.h"
#include "kernel/PublishedBlock.h"
#include "kernel/QOV_Dudurod_Extension_DSPKernel.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

#include <atomic>
#include <memory>

class QOV_Dudurod_ExtensionDSPKernelAdapter
    : public std::enable_shared_from_this<QOV_Dudurod_ExtensionDSPKernelAdapter> {
    struct Key {};

public:
    // Format of both busses and the kernel until someone sets another on a bus.
    static constexpr double kDefaultSampleRate = 48000.0;
    static constexpr AUAudioChannelCount kChannels = 2;

    // [main-thread] A new adapter: kernel at 48000 Hz with 2 channels, both busses in the
    // 48000 Hz stereo standard format, no input buffer yet.
    static std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> create();
    explicit QOV_Dudurod_ExtensionDSPKernelAdapter(Key);
    QOV_Dudurod_ExtensionDSPKernelAdapter(const QOV_Dudurod_ExtensionDSPKernelAdapter&) = delete;
    QOV_Dudurod_ExtensionDSPKernelAdapter& operator=(const QOV_Dudurod_ExtensionDSPKernelAdapter&) = delete;

    // [main-thread]
    const std::shared_ptr<AUAudioUnitBus>& inputBus() const { return _inputBus.bus; }
    const std::shared_ptr<AUAudioUnitBus>& outputBus() const { return _outputBus; }

    // [any-thread] Kernel parameter store (see the kernel for ranges).
    void setParameter(AUParameterAddress address, AUValue value);
    // [any-thread] The stored value; 0 for addresses the kernel does not hold.
    AUValue valueForParameter(AUParameterAddress address) const;
    // [any-thread] The same with a signed 32-bit address (widened with its sign, so negative
    // addresses match nothing).
    void setParameterEx(std::int32_t address, AUValue value);
    AUValue getParameterEx(std::int32_t address) const;

    // [any-thread] Largest cycle in frames; takes effect at the next allocation for the input
    // buffer, at once for the render check.
    AUAudioFrameCount maximumFramesToRender() const;
    void setMaximumFramesToRender(AUAudioFrameCount frames);

    // [any-thread] Host bypass flag of the kernel.
    bool shouldBypassEffect() const;
    void setShouldBypassEffect(bool bypass);
    void setBypass(bool bypass);

    // [main-thread] Allocates the input buffer for maximumFramesToRender frames and restarts the
    // kernel in the output bus's format. False (and nothing renders) when the buffer cannot be
    // allocated.
    bool allocateRenderResources();
    // [main-thread] Releases the input buffer; rendering returns -10867 until the next
    // allocation.
    void deallocateRenderResources();
    bool renderResourcesAllocated() const { return allocated_.load(std::memory_order_acquire); }
    // [main-thread] Resets the kernel (filter bank only).
    void reset();

    // [main-thread] The host's blocks. Only the MIDI output block is used (handed to the kernel
    // each cycle); it is copied and published here, which allocates, so it must not be called
    // from the render thread.
    void setAUMIDIOutputEventBlock(AUMIDIOutputEventBlock block);
    void setAUHostMusicalContextBlock(AUHostMusicalContextBlock block);
    void setAUHostTransportStateBlock(AUHostTransportStateBlock block);
    void setAUScheduleMIDIEventBlock(AUScheduleMIDIEventBlock block);

    // [main-thread] Kernel sample rate in Hz (setting it restarts the flanger).
    float getSamplerate() const;
    void setSamplerate(float rate);

    // [render-thread] One render cycle: pulls the input (when a pull block is given), renders
    // in place into empty output buffers, runs the kernel with the cycle's events. Returns 0,
    // -10867 before allocation, -10874 above the frame limit, -10868 when an empty output list
    // has more buffers than the input, -50 when an input or output buffer is shorter than the
    // cycle (nothing is rendered), or the pull block's failure.
    AUAudioUnitStatus render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                             AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                             const AURenderEvent* realtimeEventListHead,
                             const AURenderPullInputBlock* pullInputBlock);
    // [render-thread] Hands the buffers to the kernel and calls its spare render hook; returns 0.
    AUAudioUnitStatus render2(AUAudioFrameCount frameCount, AudioBufferList* outputData);

    // [main-thread] A render callable that keeps this adapter alive. Unlike `render`, a missing
    // pull block fails the cycle with -10876, and the kernel always sees output bus 0.
    AUInternalRenderBlock internalRenderBlock();

    // Read-only view for tests and diagnostics.
    const QOV_Dudurod_Extension_DSPKernel& kernel() const { return _kernel; }

private:
    // [render-thread] True when each buffer of `list` the kernel uses (the first
    // channelCount) has no memory or at least `bytes` of it.
    bool holdsCycle(const AudioBufferList* list, std::uint64_t bytes) const;
    AUAudioUnitStatus renderCycle(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                  AUAudioFrameCount frameCount, NSInteger kernelBusNumber, AudioBufferList* outputData,
                                  const AURenderEvent* events, const AURenderPullInputBlock* pullInputBlock,
                                  bool pullAlways, bool requireOutput, const AUMIDIOutputEventBlock* midiOutput);

    QOV_Dudurod_Extension_DSPKernel _kernel;
    BufferedInputBus _inputBus;
    std::shared_ptr<const AUHostMusicalContextBlock> _musicalContext;
    PublishedBlock<AUMIDIOutputEventBlock> _outputEventBlock;
    std::shared_ptr<const AUHostTransportStateBlock> _transportStateBlock;
    std::shared_ptr<const AUScheduleMIDIEventBlock> _scheduleMIDIEventBlock;
    std::shared_ptr<AUAudioUnitBus> _outputBus;
    std::atomic<bool> allocated_{false};
};
