// Test host for the real-time path: builds render-event lists (parameter, ramp and MIDI events,
// MIDI longer than three bytes with its further bytes right after the header, as hosts lay them
// out) and channel buffers with their buffer lists, and drives the kernel adapter through whole
// render cycles with a pull-input block that serves a chosen input signal. Used by the kernel
// tests and benchmarks; the audio-unit tests build on it.
#pragma once

#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace qovtest {

struct ParameterEventSpec {
    AUEventSampleTime time = 0;
    AUParameterAddress address = 0;
    AUValue value = 0.0f;
    AUAudioFrameCount rampDuration = 0;
    AURenderEventType type = AURenderEventType::Parameter;
};

// A singly linked render-event list in the order the events are added (hosts deliver them
// ordered by time). Every event has its own storage, so addresses stay valid while adding.
class RenderEventList {
public:
    RenderEventList() = default;
    RenderEventList(const RenderEventList&) = delete;
    RenderEventList& operator=(const RenderEventList&) = delete;

    AURenderEvent& addParameter(const ParameterEventSpec& p);
    // A MIDI or SysEx event of any length; bytes beyond three follow the header directly.
    AURenderEvent& addMIDI(AUEventSampleTime time, std::vector<std::uint8_t> bytes,
                           AURenderEventType type = AURenderEventType::MIDI, std::uint8_t cable = 0);
    // An event with only a header of the given type (kinds the kernel must skip).
    AURenderEvent& addRaw(AUEventSampleTime time, AURenderEventType type);
    void clear();

    const AURenderEvent* head() const { return head_; }
    std::size_t size() const { return storage_.size(); }

private:
    AURenderEvent& append(std::size_t units);

    std::vector<std::unique_ptr<AURenderEvent[]>> storage_;
    AURenderEvent* head_ = nullptr;
    AURenderEvent* tail_ = nullptr;
};

// Deinterleaved float channels and a buffer list over them.
class ChannelBuffers {
public:
    ChannelBuffers(std::uint32_t channels, AUAudioFrameCount frames);

    // A list with one buffer per channel pointing at this object's samples.
    AudioBufferList* list() { return list_.get(); }
    // A list of the same shape with null data pointers (the host asks to render in place).
    AudioBufferList* nullList();

    float* channel(std::uint32_t c) { return samples_[c].data(); }
    const std::vector<float>& samples(std::uint32_t c) const { return samples_[c]; }
    std::uint32_t channels() const { return std::uint32_t(samples_.size()); }
    AUAudioFrameCount frames() const { return frames_; }
    void fill(const std::function<float(std::uint32_t channel, AUAudioFrameCount frame)>& value);

private:
    AUAudioFrameCount frames_;
    std::vector<std::vector<float>> samples_;
    AudioBufferListHolder list_;
    AudioBufferListHolder nullList_;
};

// A deterministic test signal: a sum of two sines per channel plus a little decorrelated
// ramp, continuous across cycles (sample index counts from the first cycle).
float testSignal(std::uint32_t channel, std::uint64_t sampleIndex);

// Drives one kernel adapter like a host: allocates its render resources, serves the input
// through a pull block (channel c, absolute sample index -> value) and renders cycle after
// cycle at an advancing sample time. Lines the kernel posts from the render path are drained
// from the main queue after every cycle (the host thread is the main thread).
class AdapterHost {
public:
    using Source = std::function<float(std::uint32_t channel, std::uint64_t sampleIndex)>;

    struct Options {
        AUAudioFrameCount maximumFrames = 512;
        // When set, this format rate is put on the adapter's output bus before allocation.
        double outputBusRate = 0.0;
        bool allocate = true;
        double startSampleTime = 0.0;
    };

    AdapterHost() : AdapterHost(Options{}) {}
    explicit AdapterHost(Options options);
    AdapterHost(const AdapterHost&) = delete;
    AdapterHost& operator=(const AdapterHost&) = delete;

    QOV_Dudurod_ExtensionDSPKernelAdapter& adapter() { return *adapter_; }
    const std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter>& shared() const { return adapter_; }

    // The signal the pull block serves; testSignal by default.
    Source input = testSignal;
    // The pull block handed to the adapter; a test may swap in a failing one.
    AURenderPullInputBlock pullBlock;

    // Renders `frames` frames into `output` (its own buffers, or null data pointers for in-place
    // rendering) at the current sample time, then advances the time. `withPull` false renders
    // without a pull block.
    AUAudioUnitStatus render(AUAudioFrameCount frames, AudioBufferList* output, const AURenderEvent* events = nullptr,
                             bool withPull = true);
    // Renders through the adapter's internalRenderBlock callable instead of `render`.
    AUAudioUnitStatus renderWithBlock(AUAudioFrameCount frames, AudioBufferList* output,
                                      const AURenderEvent* events = nullptr, bool withPull = true);

    // The input the pull block served for the cycle starting at `start` (frames x channels).
    ChannelBuffers expectedInput(std::uint64_t start, AUAudioFrameCount frames, std::uint32_t channels = 2) const;

    double sampleTime = 0.0;
    std::uint64_t pulls = 0;

private:
    std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> adapter_;
    AUInternalRenderBlock block_;
};

}  // namespace qovtest
