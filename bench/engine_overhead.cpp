// Engine overhead: one of the container's loops rendered in 512-frame cycles through the graph
// (player -> effect unit -> main mixer -> output) against the same unit's render block called
// directly with a pull block that copies the decoded loop. Two units: the flanger with its
// default settings (what the program plays) and the built-in peak limiter, a unit that costs
// next to nothing, so the graph's own cost shows plainly.
// Goal: the graph costs at most 10 % more than the direct calls of the flanger.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/BuiltInPeakLimiter.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSink.h"
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

namespace {

// Frames per render cycle; it also sets the unit's and the engine's maximum frames, and `kCycle *
// 4` below is the byte size of one 512-float channel buffer.
constexpr AUAudioFrameCount kCycle = 512;

enum class Unit { flanger, limiter };

// The decoded loop is opened once, on the first call, and the same file object is shared by every
// benchmark that follows.
std::shared_ptr<AVAudioFile> loop() {
    static auto file = *AVAudioFile::openForReading(URL::fileURL(QOV_LOOPS_DIR "/4.m4a"));
    return file;
}

// The unit, made as a host makes it; its lines and its factory presets go nowhere that lasts.
class UnitRig {
public:
    explicit UnitRig(Unit kind) {
        // Lines are dropped for the rig's lifetime; the sink that was there before is restored
        // last in the destructor.
        previousSink_ = setLineSink([](OutputStream, std::string_view) {});
        if (kind == Unit::flanger) {
            // mkdtemp fills in the X's with a unique name, and the unit's documents folder is
            // pointed there before the unit is created, so what it writes goes into a folder the
            // destructor removes.
            char pattern[] = "/tmp/qov-bench-XXXXXX";
            documents_ = mkdtemp(pattern);
            setenv("QOV_DOCUMENTS_DIR", documents_.c_str(), 1);
            unit = *QOV_Dudurod_Extension_AudioUnit::create(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
        } else {
            // The rig is built again for every benchmark run, but the built-in components are
            // registered only once per process.
            static std::once_flag once;
            std::call_once(once, registerBuiltInAudioComponents);
            unit = *AudioComponentRegistry::shared().instantiate(BuiltInPeakLimiter::kDescription);
        }
        // Runs whatever creating the unit posted to the main queue, so it is not left to land
        // inside the timed loop.
        testing_support::drainMainQueue();
    }
    ~UnitRig() {
        // The unit goes first and its teardown work is drained while lines are still silenced and
        // before its folder is removed.
        unit.reset();
        testing_support::drainMainQueue();
        // Empty only for the limiter, which gets no folder or environment variable.
        if (!documents_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(documents_, ignored);
            unsetenv("QOV_DOCUMENTS_DIR");
        }
        setLineSink(std::move(previousSink_));
    }
    UnitRig(const UnitRig&) = delete;
    UnitRig& operator=(const UnitRig&) = delete;

    std::shared_ptr<AUAudioUnit> unit;

private:
    LineSinkFunction previousSink_;
    std::string documents_;
};

void BM_UnitRenderBlockDirect(benchmark::State& state, Unit kind) {
    auto file = loop();
    const auto& src = file->samples()->channels;
    const auto frames = std::size_t(file->length());
    UnitRig rig(kind);
    auto& unit = rig.unit;
    unit->setMaximumFramesToRender(kCycle);
    // Both busses take the loop's processing format before hostAllocate; the error value is not
    // checked.
    Error error;
    (*unit->inputBusses())[0]->setFormat(file->processingFormat(), error);
    (*unit->outputBusses())[0]->setFormat(file->processingFormat(), error);
    unit->hostAllocate(error);
    const AURenderBlock block = unit->renderBlock();
    std::vector<float> l(kCycle), r(kCycle);
    AudioBufferListHolder out(2);
    std::size_t pos = 0;
    // Copies `n` frames from `pos`, wrapping to the loop's start. For example, with 1000 frames,
    // `pos` 768 and `n` 512, 232 frames come from the end and 280 from the start.
    const AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                                            NSInteger, AudioBufferList* list) -> AUAudioUnitStatus {
        for (std::uint32_t c = 0; c < 2; ++c) {
            auto* d = static_cast<float*>(list->mBuffers[c].mData);
            const std::size_t first = std::min<std::size_t>(n, frames - pos);
            std::copy_n(src[c].data() + pos, first, d);
            std::copy_n(src[c].data(), n - first, d + first);
        }
        return 0;
    };
    AudioTimeStamp ts{};
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    for (auto _ : state) {
        // Rewritten before every render so the output list points at `l` and `r`, 512 floats each,
        // on every cycle.
        out.buffer(0) = AudioBuffer{1, kCycle * 4, l.data()};
        out.buffer(1) = AudioBuffer{1, kCycle * 4, r.data()};
        AudioUnitRenderActionFlags flags = 0;
        block(&flags, &ts, kCycle, 0, out.get(), &pull);
        // The read position and the sample time both move one cycle ahead; the position wraps at
        // the loop's length.
        pos = (pos + kCycle) % frames;
        ts.mSampleTime += kCycle;
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCycle);
}
BENCHMARK_CAPTURE(BM_UnitRenderBlockDirect, flanger, Unit::flanger);
BENCHMARK_CAPTURE(BM_UnitRenderBlockDirect, limiter, Unit::limiter);

void BM_UnitThroughEngineGraph(benchmark::State& state, Unit kind) {
    auto file = loop();
    UnitRig rig(kind);
    {
        // The engine lives in this inner scope so that it and its nodes are gone before the rig's
        // destructor releases the unit.
        AVAudioEngine engine;
        const auto format = file->processingFormat();
        (void)engine.enableManualRenderingMode(format, kCycle);
        auto player = std::make_shared<AVAudioPlayerNode>();
        auto effect = std::make_shared<AVAudioUnitEffect>(rig.unit);
        engine.attach(player);
        engine.attach(effect);
        engine.connect(player, effect, format);
        engine.connect(effect, engine.mainMixerNode(), format);
        (void)engine.start();
        player->play();
        std::vector<float> l(kCycle), r(kCycle);
        float* out[2] = {l.data(), r.data()};
        std::size_t rendered = 0;
        for (auto _ : state) {
            // Off the clock, eight copies of the loop are scheduled but only seven loops' worth of
            // cycles are counted, leaving a copy of margin. For example, a 96000-frame loop gives
            // 7 * 96000 / 512 = 1312 cycles before the next refill.
            if (rendered == 0) {
                state.PauseTiming();
                player->stop();
                for (int i = 0; i < 8; ++i) player->scheduleFile(file, std::nullopt, {});
                player->play();
                rendered = 7 * std::size_t(file->length()) / kCycle;
                state.ResumeTiming();
            }
            // Pulls one 512-frame cycle through player, effect and mixer into `l` and `r`.
            engine.renderCycle(kCycle, out, 2);
            --rendered;
            benchmark::DoNotOptimize(l.data());
        }
        state.SetItemsProcessed(std::int64_t(state.iterations()) * kCycle);
        player->stop();
        engine.stop();
    }
}
BENCHMARK_CAPTURE(BM_UnitThroughEngineGraph, flanger, Unit::flanger);
BENCHMARK_CAPTURE(BM_UnitThroughEngineGraph, limiter, Unit::limiter);

}  // namespace
