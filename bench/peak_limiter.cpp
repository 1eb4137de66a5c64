// The built-in peak limiter's signal core on 512 stereo frames of a signal 12 dB over full
// scale (every frame reduced). Reports frames processed per second.
#include "platform/audiotoolbox/PeakLimiterDSP.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_PeakLimiterStereo512(benchmark::State& state) {
    constexpr std::uint32_t kFrames = 512;
    PeakLimiterDSP dsp;
    dsp.prepare(48000.0);
    std::vector<float> source(kFrames), left(kFrames), right(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) source[i] = float(3.98 * std::sin(0.0577 * i));
    float* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), left.begin());
        std::copy(source.begin(), source.end(), right.begin());
        dsp.process(channels, 2, kFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_PeakLimiterStereo512);

}  // namespace
