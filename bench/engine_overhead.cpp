// Engine overhead: one of the container's loops rendered in 512-frame cycles through the graph
// (player -> effect unit -> main mixer -> output) against the same unit's render block called
// directly with a pull block that copies the decoded loop. The effect is the built-in peak
// limiter. Goal: the graph costs at most 10 % more than the direct calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/BuiltInPeakLimiter.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"

namespace {

constexpr AUAudioFrameCount kCycle = 512;

std::shared_ptr<AVAudioFile> loop() {
    static auto file = *AVAudioFile::openForReading(URL::fileURL(QOV_LOOPS_DIR "/4.m4a"));
    return file;
}

std::shared_ptr<AUAudioUnit> limiter() {
    static std::once_flag once;
    std::call_once(once, registerBuiltInAudioComponents);
    return *AudioComponentRegistry::shared().instantiate(BuiltInPeakLimiter::kDescription);
}

void BM_UnitRenderBlockDirect(benchmark::State& state) {
    auto file = loop();
    const auto& src = file->samples()->channels;
    const auto frames = std::size_t(file->length());
    auto unit = limiter();
    unit->setMaximumFramesToRender(kCycle);
    Error error;
    (*unit->inputBusses())[0]->setFormat(AVAudioFormat::standardFormat(44100, 2), error);
    (*unit->outputBusses())[0]->setFormat(AVAudioFormat::standardFormat(44100, 2), error);
    unit->hostAllocate(error);
    const AURenderBlock block = unit->renderBlock();
    std::vector<float> l(kCycle), r(kCycle);
    AudioBufferListHolder out(2);
    std::size_t pos = 0;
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
    for (auto _ : state) {
        out.buffer(0) = AudioBuffer{1, kCycle * 4, l.data()};
        out.buffer(1) = AudioBuffer{1, kCycle * 4, r.data()};
        AudioUnitRenderActionFlags flags = 0;
        block(&flags, &ts, kCycle, 0, out.get(), &pull);
        pos = (pos + kCycle) % frames;
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCycle);
}
BENCHMARK(BM_UnitRenderBlockDirect);

void BM_UnitThroughEngineGraph(benchmark::State& state) {
    auto file = loop();
    AVAudioEngine engine;
    const auto stereo = AVAudioFormat::standardFormat(44100, 2);
    (void)engine.enableManualRenderingMode(stereo, kCycle);
    auto player = std::make_shared<AVAudioPlayerNode>();
    auto effect = std::make_shared<AVAudioUnitEffect>(limiter());
    engine.attach(player);
    engine.attach(effect);
    engine.connect(player, effect, stereo);
    engine.connect(effect, engine.mainMixerNode(), stereo);
    (void)engine.start();
    player->play();
    std::vector<float> l(kCycle), r(kCycle);
    float* out[2] = {l.data(), r.data()};
    std::size_t rendered = 0;
    for (auto _ : state) {
        if (rendered == 0) {
            state.PauseTiming();
            player->stop();
            for (int i = 0; i < 8; ++i) player->scheduleFile(file, std::nullopt, {});
            player->play();
            rendered = 7 * std::size_t(file->length()) / kCycle;
            state.ResumeTiming();
        }
        engine.renderCycle(kCycle, out, 2);
        --rendered;
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCycle);
    player->stop();
}
BENCHMARK(BM_UnitThroughEngineGraph);

}  // namespace
