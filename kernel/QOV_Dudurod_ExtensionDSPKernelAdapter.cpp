/*
 * Adapts the flanger kernel to the audio unit host interface. Parameter and bypass calls pass
 * straight to the kernel. Resource allocation sizes the input bus and re-initialises the kernel
 * for the output bus format. The render entry points check a cycle, pull input, set up the buffers
 * and then let the kernel process. The atomic allocated_ flag gates rendering: it is cleared
 * before any reallocation and set only after the bus and kernel are ready. The MIDI output block
 * reaches the render thread through a PublishedBlock; render reads it fresh on each call, while
 * internalRenderBlock captures it once.
 */
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"

#include <algorithm>

std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> QOV_Dudurod_ExtensionDSPKernelAdapter::create() {
    // The adapter is built inside a shared_ptr, which the shared_from_this call in
    // internalRenderBlock requires.
    return std::make_shared<QOV_Dudurod_ExtensionDSPKernelAdapter>(Key{});
}

QOV_Dudurod_ExtensionDSPKernelAdapter::QOV_Dudurod_ExtensionDSPKernelAdapter(Key) {
    // Starts from the standard format at the default rate, so the kernel and both buses hold a
    // matching format before allocateRenderResources re-initialises the kernel.
    const AVAudioFormatPtr format = AVAudioFormat::standardFormat(kDefaultSampleRate, kChannels);
    _kernel.init(static_cast<int>(format->channelCount()), format->sampleRate());
    _inputBus.init(format, kChannels);
    _outputBus = AUAudioUnitBus::create(format);
    _outputBus->setMaximumChannelCount(kChannels);
}

void QOV_Dudurod_ExtensionDSPKernelAdapter::setParameter(AUParameterAddress address, AUValue value) {
    _kernel.setParameter(address, value);
}

AUValue QOV_Dudurod_ExtensionDSPKernelAdapter::valueForParameter(AUParameterAddress address) const {
    return _kernel.getParameter(address);
}

void QOV_Dudurod_ExtensionDSPKernelAdapter::setParameterEx(std::int32_t address, AUValue value) {
    // The signed 32-bit address is widened through int64, so a negative value is sign-extended
    // before it is converted.
    _kernel.setParameter(static_cast<AUParameterAddress>(static_cast<std::int64_t>(address)), value);
}

AUValue QOV_Dudurod_ExtensionDSPKernelAdapter::getParameterEx(std::int32_t address) const {
    return _kernel.getParameter(static_cast<AUParameterAddress>(static_cast<std::int64_t>(address)));
}

AUAudioFrameCount QOV_Dudurod_ExtensionDSPKernelAdapter::maximumFramesToRender() const {
    return _kernel.getMaximumFramesToRender();
}

void QOV_Dudurod_ExtensionDSPKernelAdapter::setMaximumFramesToRender(AUAudioFrameCount frames) {
    _kernel.setMaximumFramesToRender(frames);
}

bool QOV_Dudurod_ExtensionDSPKernelAdapter::shouldBypassEffect() const { return _kernel.getBypassed(); }
void QOV_Dudurod_ExtensionDSPKernelAdapter::setShouldBypassEffect(bool bypass) { _kernel.setBypassed(bypass); }
void QOV_Dudurod_ExtensionDSPKernelAdapter::setBypass(bool bypass) { _kernel.setBypassed(bypass); }

bool QOV_Dudurod_ExtensionDSPKernelAdapter::allocateRenderResources() {
    // Cleared first, so a render cycle that arrives during reallocation returns
    // kAudioUnitErr_Uninitialized. The kernel's buffer pointers are dropped as well.
    allocated_.store(false, std::memory_order_release);
    _kernel.setBuffers(nullptr, nullptr, 0);
    // If allocation fails, allocated_ stays false and rendering keeps refusing.
    if (!_inputBus.allocateRenderResources(maximumFramesToRender())) return false;
    const AVAudioFormatPtr& format = _outputBus->format();
    // Re-initialised from the output bus's current format and then reset, so no state from an
    // earlier format or stream carries over.
    _kernel.init(static_cast<int>(format->channelCount()), format->sampleRate());
    _kernel.reset();
    // Frees MIDI output blocks that were replaced, at a point where renderCycle refuses new
    // cycles.
    _outputEventBlock.releaseRetired();
    // Set last with release order, so a render thread whose acquire load sees true also sees the
    // bus and kernel set up.
    allocated_.store(true, std::memory_order_release);
    return true;
}

void QOV_Dudurod_ExtensionDSPKernelAdapter::deallocateRenderResources() {
    allocated_.store(false, std::memory_order_release);
    _inputBus.deallocateRenderResources();
    _kernel.setBuffers(nullptr, nullptr, 0);
    _outputEventBlock.releaseRetired();
}

void QOV_Dudurod_ExtensionDSPKernelAdapter::reset() { _kernel.reset(); }

void QOV_Dudurod_ExtensionDSPKernelAdapter::setAUMIDIOutputEventBlock(AUMIDIOutputEventBlock block) {
    // Published so the render thread reads it without a lock. The block it replaces stays alive
    // until the next releaseRetired.
    _outputEventBlock.publish(std::move(block));
}

void QOV_Dudurod_ExtensionDSPKernelAdapter::setAUHostMusicalContextBlock(AUHostMusicalContextBlock block) {
    // Held as a shared copy, or null when the host passes an empty block.
    _musicalContext = block ? std::make_shared<const AUHostMusicalContextBlock>(std::move(block)) : nullptr;
}

void QOV_Dudurod_ExtensionDSPKernelAdapter::setAUHostTransportStateBlock(AUHostTransportStateBlock block) {
    _transportStateBlock = block ? std::make_shared<const AUHostTransportStateBlock>(std::move(block)) : nullptr;
}

void QOV_Dudurod_ExtensionDSPKernelAdapter::setAUScheduleMIDIEventBlock(AUScheduleMIDIEventBlock block) {
    _scheduleMIDIEventBlock = block ? std::make_shared<const AUScheduleMIDIEventBlock>(std::move(block)) : nullptr;
}

float QOV_Dudurod_ExtensionDSPKernelAdapter::getSamplerate() const { return _kernel.getSamplerate(); }
void QOV_Dudurod_ExtensionDSPKernelAdapter::setSamplerate(float rate) { _kernel.setSamplerate(rate); }

bool QOV_Dudurod_ExtensionDSPKernelAdapter::holdsCycle(const AudioBufferList* list, std::uint64_t bytes) const {
    // Checks only the buffers the kernel uses: the smaller of the buffer count and the kernel's
    // channel count, with a negative channel count treated as 0.
    const std::uint32_t used = std::min(list->mNumberBuffers, std::uint32_t(std::max(_kernel.channelCount(), 0)));
    for (std::uint32_t c = 0; c < used; ++c) {
        const AudioBuffer& buffer = list->mBuffers[c];
        // A buffer with no memory is skipped. A buffer with memory but less than one cycle fails
        // the check.
        if (buffer.mData && buffer.mDataByteSize < bytes) return false;
    }
    return true;
}

AUAudioUnitStatus QOV_Dudurod_ExtensionDSPKernelAdapter::renderCycle(
    AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
    NSInteger kernelBusNumber, AudioBufferList* outputData, const AURenderEvent* events,
    const AURenderPullInputBlock* pullInputBlock, bool pullAlways, bool requireOutput,
    const AUMIDIOutputEventBlock* midiOutput) {
    // Refuses every cycle until allocateRenderResources has completed.
    if (!allocated_.load(std::memory_order_acquire)) return kAudioUnitErr_Uninitialized;
    // The cycle must fit both the kernel's capacity and the input bus's capacity.
    if (frameCount > _kernel.getMaximumFramesToRender() || frameCount > _inputBus.maxFrames) {
        return kAudioUnitErr_TooManyFramesToProcess;
    }

    // internalRenderBlock passes pullAlways, so its cycles always pull. render pulls only when the
    // host supplies a non-empty pull block.
    if (pullAlways || (pullInputBlock && *pullInputBlock)) {
        AudioUnitRenderActionFlags pullFlags = 0;
        const AUAudioUnitStatus status = _inputBus.pullInput(&pullFlags, timestamp, frameCount, 0, pullInputBlock);
        // A pull error is returned unchanged and nothing is processed.
        if (status != noErr) return status;
    }

    const AudioBufferList* in = _inputBus.mutableAudioBufferList;
    AudioBufferList* out = outputData;

    // An output whose first buffer has no memory renders in place in the input buffers.
    if (out && out->mNumberBuffers > 0 && out->mBuffers[0].mData == nullptr) {
        // Rendering in place needs an input buffer for every output buffer.
        if (out->mNumberBuffers > in->mNumberBuffers) return kAudioUnitErr_FormatNotSupported;
        for (std::uint32_t i = 0; i < out->mNumberBuffers; ++i) {
            out->mBuffers[i].mData = in->mBuffers[i].mData;
            // The size is capped at one cycle of floats: 512 frames give 2048 bytes even when the
            // input buffer is larger.
            out->mBuffers[i].mDataByteSize = std::min(in->mBuffers[i].mDataByteSize,
                                                      static_cast<std::uint32_t>(frameCount * sizeof(float)));
        }
    }

    // The kernel copies and processes whole cycles: every buffer it touches must hold one.
    const std::uint64_t cycleBytes = std::uint64_t(frameCount) * sizeof(float);
    // Runs after the in-place step, so borrowed input buffers are measured at their capped size.
    if (!holdsCycle(in, cycleBytes) || (out && !holdsCycle(out, cycleBytes))) return kAudio_ParamError;

    _kernel.setBuffers(in, out, static_cast<int>(kernelBusNumber));
    // With a null output, render (requireOutput true) returns noErr without processing, while the
    // internal render block (requireOutput false) still processes.
    if (out || !requireOutput) {
        _kernel.processWithEvents(timestamp, frameCount, events, midiOutput);
    }
    return noErr;
}

AUAudioUnitStatus QOV_Dudurod_ExtensionDSPKernelAdapter::render(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
    NSInteger outputBusNumber, AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
    const AURenderPullInputBlock* pullInputBlock) {
    // Reads the most recently published MIDI output block on every call.
    return renderCycle(actionFlags, timestamp, frameCount, outputBusNumber, outputData, realtimeEventListHead,
                       pullInputBlock, false, true, _outputEventBlock.get());
}

AUAudioUnitStatus QOV_Dudurod_ExtensionDSPKernelAdapter::render2(AUAudioFrameCount frameCount,
                                                                 AudioBufferList* outputData) {
    // Unlike renderCycle, goes straight to the kernel on bus 0 with the input bus's current
    // buffers and does not pull input.
    _kernel.setBuffers(_inputBus.mutableAudioBufferList, outputData, 0);
    _kernel.process2(frameCount, 0);
    return noErr;
}

AUInternalRenderBlock QOV_Dudurod_ExtensionDSPKernelAdapter::internalRenderBlock() {
    // The callable holds a strong reference, so the adapter lives as long as any copy of the
    // callable.
    auto self = shared_from_this();
    // The callable keeps the MIDI output block of this moment alive for as long as it lives.
    std::shared_ptr<const AUMIDIOutputEventBlock> midiOutput = _outputEventBlock.shared();
    // The MIDI block is fixed when this call is made: blocks published later reach render but not
    // this callable. The host's bus number is ignored and bus 0 is used.
    return [self, midiOutput](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                              AUAudioFrameCount frameCount, NSInteger, AudioBufferList* outputData,
                              const AURenderEvent* events, const AURenderPullInputBlock* pullInputBlock) {
        return self->renderCycle(actionFlags, timestamp, frameCount, 0, outputData, events, pullInputBlock, true,
                                 false, midiOutput.get());
    };
}
