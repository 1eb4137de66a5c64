// One render cycle of the whole audio unit through its render block: 512 frames of stereo at
// 44100 Hz, with the output limiter off and on, on material the limiter passes through (quiet)
// and material it limits all the time (loud), and with a few MIDI and parameter events per
// cycle. Reports frames rendered per second, CPU time per frame and multiples of real time.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "block_bench_support.h"
#include "kernel/ParameterAddresses.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/avfoundation/AVAudioFormat.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSink.h"

namespace {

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
    explicit Rig(bool limiter, bool loud = true) {
        previousSink = setLineSink([](OutputStream, std::string_view) {});
        // The unit installs its factory presets into the Documents folder: keep it off the home folder.
        char pattern[] = "/tmp/qov-bench-XXXXXX";
        documents = mkdtemp(pattern);
        setenv("QOV_DOCUMENTS_DIR", documents.c_str(), 1);

        unit = *QOV_Dudurod_Extension_AudioUnit::create(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
        (*unit->outputBusses())[0]->setFormat(AVAudioFormat::standardFormat(44100.0, 2));
        unit->setMaximumFramesToRender(kFrames);
        Error error;
        unit->hostAllocate(error);
        for (const auto& [address, value] : kLivelySetting) unit->setParameter(std::int32_t(address), value);
        unit->setParameter(std::int32_t(ParameterAddress::kFinalLimiter), limiter ? 1.0f : 0.0f);
        unit->setMIDIOutputEventBlock(std::make_shared<const AUMIDIOutputEventBlock>(
            [](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return noErr; }));
        block = unit->internalRenderBlock();
        testing_support::drainMainQueue();

        for (int c = 0; c < 2; ++c) {
            input[c].resize(kFrames);
            output[c].resize(kFrames);
            for (AUAudioFrameCount i = 0; i < kFrames; ++i) {
                // 1.5 is limited all the time; 0.2 stays below full scale through the flanger.
                input[c][i] = float((loud ? 1.5 : 0.2) * std::sin(0.01 * (i + 37 * c)));
            }
        }
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n, NSInteger,
                      AudioBufferList* data) -> AUAudioUnitStatus {
            for (std::uint32_t c = 0; c < data->mNumberBuffers && c < 2; ++c) {
                auto* d = static_cast<float*>(data->mBuffers[c].mData);
                for (AUAudioFrameCount i = 0; i < n; ++i) d[i] = input[c][i];
            }
            return noErr;
        };
        events.resize(4);
    }

    ~Rig() {
        block = nullptr;
        unit.reset();
        testing_support::drainMainQueue();
        std::error_code ignored;
        std::filesystem::remove_all(documents, ignored);
        unsetenv("QOV_DOCUMENTS_DIR");
        setLineSink(std::move(previousSink));
    }

    // A note, a control change and two parameter events in the cycle starting at `time`.
    const AURenderEvent* buildEvents(double time, int n) {
        auto midi = [&](int i, std::uint8_t s, std::uint8_t d1, std::uint8_t d2) {
            AUMIDIEvent& e = events[std::size_t(i)].MIDI;
            e = AUMIDIEvent{};
            e.eventSampleTime = AUEventSampleTime(time) + i * 100;
            e.eventType = AURenderEventType::MIDI;
            e.length = 3;
            e.data[0] = s;
            e.data[1] = d1;
            e.data[2] = d2;
        };
        midi(0, 0x90, std::uint8_t(40 + n % 40), 100);
        midi(1, 0xB0, 17, std::uint8_t(n % 128));  // controller 17 drives the depth by default
        for (int i = 2; i < 4; ++i) {
            AUParameterEvent& e = events[std::size_t(i)].parameter;
            e = AUParameterEvent{};
            e.eventSampleTime = AUEventSampleTime(time) + i * 100;
            e.eventType = AURenderEventType::Parameter;
            e.parameterAddress = kLivelySetting[std::size_t(i)].first;  // rate, then feedback
            e.value = float(n % 10) * 0.1f;
        }
        for (std::size_t i = 0; i < 4; ++i) events[i].head.next = i + 1 < 4 ? &events[i + 1] : nullptr;
        return &events[0];
    }

    AUAudioUnitStatus cycle(double time, const AURenderEvent* head) {
        for (int c = 0; c < 2; ++c) list.get()->mBuffers[c] = AudioBuffer{1, kFrames * 4, output[c].data()};
        AudioTimeStamp ts{};
        ts.mSampleTime = time;
        AudioUnitRenderActionFlags flags = 0;
        return block(&flags, &ts, kFrames, 0, list.get(), head, &pull);
    }

    LineSinkFunction previousSink;
    std::string documents;
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
    AUInternalRenderBlock block;
    std::vector<float> input[2], output[2];
    AudioBufferListHolder list{2};
    AURenderPullInputBlock pull;
    std::vector<AURenderEvent> events;
};

void report(benchmark::State& state) {
    blockbench::report_frames(state, double(state.iterations()) * kFrames, 44100.0);
}

// Args: limiter 0 off, 1 on; loud 0 quiet material, 1 material over full scale.
void BM_UnitRenderBlock(benchmark::State& state) {
    Rig rig(state.range(0) != 0, state.range(1) != 0);
    double time = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.cycle(time, nullptr));
        benchmark::DoNotOptimize(rig.output[0].data());
        time += kFrames;
    }
    report(state);
}
BENCHMARK(BM_UnitRenderBlock)->ArgNames({"limiter", "loud"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

void BM_UnitRenderBlockWithEvents(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    double time = 0;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.cycle(time, rig.buildEvents(time, n)));
        benchmark::DoNotOptimize(rig.output[0].data());
        time += kFrames;
        // The main thread's share (trace lines, controller tasks, monitor, echoes) runs off the
        // clock, before the render thread's preallocated records run out.
        if (++n % 32 == 0) {
            state.PauseTiming();
            testing_support::drainMainQueue();
            state.ResumeTiming();
        }
    }
    report(state);
}
BENCHMARK(BM_UnitRenderBlockWithEvents)->ArgName("limiter")->Arg(0)->Arg(1);

// A burst of control changes in one cycle (a controller sweep sent at once): each keeps only
// its controller's latest value for the main thread, whatever their number.
void BM_UnitRenderBlockWithControllerBurst(benchmark::State& state) {
    Rig rig(false);
    const auto count = std::size_t(state.range(0));
    std::vector<AURenderEvent> burst(count);
    for (std::size_t i = 0; i < count; ++i) {
        AUMIDIEvent& e = burst[i].MIDI;
        e = AUMIDIEvent{};
        e.eventSampleTime = AUEventSampleTime(i % kFrames);
        e.eventType = AURenderEventType::MIDI;
        e.length = 3;
        e.data[0] = 0xB0;
        e.data[1] = std::uint8_t(16 + i % 11);
        e.data[2] = std::uint8_t(i % 128);
        e.next = nullptr;
        if (i > 0) burst[i - 1].head.next = &burst[i];
    }
    double time = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) burst[i].MIDI.eventSampleTime = AUEventSampleTime(time) + AUEventSampleTime(i % kFrames);
        benchmark::DoNotOptimize(rig.cycle(time, burst.data()));
        time += kFrames;
        // The main thread's share runs off the clock after every cycle.
        state.PauseTiming();
        testing_support::drainMainQueue();
        state.ResumeTiming();
    }
    state.counters["events/s"] =
        benchmark::Counter(double(state.iterations()) * double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnitRenderBlockWithControllerBurst)->ArgName("events")->Arg(16)->Arg(400);

}  // namespace
