// One render cycle through the kernel adapter: 512 frames of stereo, with and without 16
// parameter events per cycle. Reports frames rendered per second.
#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSink.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Frames per cycle; it is also the adapter's maximum frames to render.
constexpr AUAudioFrameCount kFrames = 512;

// A lively flanger: LFO on, feedback, both paths.
constexpr std::pair<AUParameterAddress, float> kLivelySetting[] = {
    {ParameterAddress::kDudurodDelay, 0.3f},   {ParameterAddress::kDudurodDepth, 0.5f},
    {ParameterAddress::kDudurodRate, 0.2f},    {ParameterAddress::kDudurodFeedback, 0.8f},
    {ParameterAddress::kDudurodStereo, 0.25f}, {ParameterAddress::kDudurodLFOModulation, 1.0f},
    {ParameterAddress::kDudurodDry, 0.25f},    {ParameterAddress::kDudurodWet, 0.25f},
    {ParameterAddress::kActive, 1.0f},         {ParameterAddress::kGainIn, 1.0f},
    {ParameterAddress::kGainOut, 1.0f},
};

struct Rig {
    Rig() {
        // Lines are dropped while the rig exists; the previous sink comes back in the destructor.
        previousSink = setLineSink([](OutputStream, std::string_view) {});
        adapter = QOV_Dudurod_ExtensionDSPKernelAdapter::create();
        // The maximum frame count is set before the render resources are allocated, and the
        // parameters are set after.
        adapter->setMaximumFramesToRender(kFrames);
        adapter->allocateRenderResources();
        for (const auto& [address, value] : kLivelySetting) adapter->setParameter(address, value);
        for (int c = 0; c < 2; ++c) {
            input[c].resize(kFrames);
            output[c].resize(kFrames);
            // Each channel holds a sine of amplitude 0.5; the right one starts 37 samples later,
            // which is 0.37 radians of phase.
            for (AUAudioFrameCount i = 0; i < kFrames; ++i) input[c][i] = float(0.5 * std::sin(0.01 * (i + 37 * c)));
        }
        list.get()->mNumberBuffers = 2;
        // Every pull copies the first `n` frames of the stored input, so each cycle is fed the
        // same signal into at most two buffers.
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n, NSInteger,
                      AudioBufferList* data) -> AUAudioUnitStatus {
            for (std::uint32_t c = 0; c < data->mNumberBuffers && c < 2; ++c) {
                auto* d = static_cast<float*>(data->mBuffers[c].mData);
                for (AUAudioFrameCount i = 0; i < n; ++i) d[i] = input[c][i];
            }
            return noErr;
        };
        // The 16 events are allocated here once, so building them in the timed loop allocates
        // nothing.
        events.resize(16);
    }
    ~Rig() { setLineSink(std::move(previousSink)); }

    // 16 parameter events spread over the cycle starting at `time`, linked in time order.
    const AURenderEvent* buildEvents(double time, float phase) {
        for (int i = 0; i < 16; ++i) {
            AUParameterEvent& e = events[i].parameter;
            e.next = i + 1 < 16 ? &events[i + 1] : nullptr;
            // Events are spaced 32 frames apart, so 16 of them span the 512-frame cycle. For
            // example, at time 1024 they fall at 1024, 1056, and so on up to 1504.
            e.eventSampleTime = AUEventSampleTime(time) + i * 32;
            e.eventType = AURenderEventType::Parameter;
            // There are 11 settings, so events 11 to 15 reuse the first five addresses.
            e.parameterAddress = kLivelySetting[i % std::size(kLivelySetting)].first;
            // The value stays in [0, 1). For example, phase 0.95 with i = 3 gives 1.1, which wraps
            // to 0.1.
            e.value = std::fmod(phase + 0.05f * i, 1.0f);
        }
        return &events[0];
    }

    AUAudioUnitStatus cycle(double time, const AURenderEvent* head) {
        // The output list is pointed back at `output` on every cycle.
        for (int c = 0; c < 2; ++c) list.get()->mBuffers[c] = AudioBuffer{1, kFrames * 4, output[c].data()};
        AudioTimeStamp ts{};
        // The cycle's sample time is the same base the events' sample times count from.
        ts.mSampleTime = time;
        AudioUnitRenderActionFlags flags = 0;
        return adapter->render(&flags, &ts, kFrames, 0, list.get(), head, &pull);
    }

    LineSinkFunction previousSink;
    std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> adapter;
    std::vector<float> input[2], output[2];
    AudioBufferListHolder list{2};
    AURenderPullInputBlock pull;
    std::vector<AURenderEvent> events;
};

void BM_RenderCycle(benchmark::State& state) {
    Rig rig;
    double time = 0;
    for (auto _ : state) {
        // This run renders with no event list at all.
        benchmark::DoNotOptimize(rig.cycle(time, nullptr));
        benchmark::DoNotOptimize(rig.output[0].data());
        time += kFrames;
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderCycle);

void BM_RenderCycleWith16ParameterEvents(benchmark::State& state) {
    Rig rig;
    double time = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        // The phase steps through 0, 0.05, … up to 0.95 and repeats every 20 cycles, so the values
        // keep changing.
        const AURenderEvent* head = rig.buildEvents(time, float(n % 20) * 0.05f);
        benchmark::DoNotOptimize(rig.cycle(time, head));
        benchmark::DoNotOptimize(rig.output[0].data());
        time += kFrames;
        // The main thread prints the kernel's posted lines; drain them off the clock before
        // the preallocated records run out.
        if (++n % 32 == 0) {
            state.PauseTiming();
            testing_support::drainMainQueue();
            state.ResumeTiming();
        }
    }
    // Frames per second, counted as iterations times 512 over the measured time.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderCycleWith16ParameterEvents);

}  // namespace
