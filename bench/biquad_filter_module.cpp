// Throughput of the stereo cascaded-biquad filter on 512-frame blocks at 48 kHz, for one, two
// and three stages of low-pass. "frames/s" counts stereo frames; "x_realtime" divides by the
// 48000 frames a second of audio holds.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "effects/biquad_filter_module.h"

namespace {

constexpr int block = 512;

void BM_biquad_filter(benchmark::State& state)
{
    dsp::biquad_filter_module f(48000);
    f.calculate_filter(1200.f, 0.9f, static_cast<int>(state.range(0)) - 1, 1.f);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> in_l(block), in_r(block), out_l(block), out_r(block);
    for (int i = 0; i < block; ++i) {
        in_l[i] = noise(rng);
        in_r[i] = noise(rng);
    }
    for (auto _ : state) {
        f.process_channel(0, in_l.data(), out_l.data(), block, 1);
        f.process_channel(1, in_r.data(), out_r.data(), block, 1);
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    const double frames = static_cast<double>(state.iterations()) * block;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_biquad_filter)->Arg(1)->Arg(2)->Arg(3);

} // namespace
