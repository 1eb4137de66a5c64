// Throughput of the multi-voice chorus (1, 4 and 8 voices, LFO on) on stereo 512-frame blocks at 48 kHz. "frames/s" counts stereo
// frames; "x_realtime" divides by the 48000 frames a second of audio holds.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "effects/multichorus_audio_module.h"

namespace {

constexpr int block = 512;

void BM_multichorus(benchmark::State& state)
{
    effects::multichorus_audio_module m;
    m.set_sample_rate(48000);
    m.par[effects::multichorus_audio_module::par_lfo] = 1.f;
    m.par[effects::multichorus_audio_module::par_voices] = static_cast<float>(state.range(0));
    m.activate();
    m.params_changed();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> in_l(block), in_r(block), out_l(block), out_r(block);
    for (int i = 0; i < block; ++i) {
        in_l[i] = noise(rng);
        in_r[i] = noise(rng);
    }
    m.ins = {in_l.data(), in_r.data()};
    m.outs = {out_l.data(), out_r.data()};
    for (auto _ : state) {
        m.process(0, block, 3, 3);
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    const double frames = static_cast<double>(state.iterations()) * block;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_multichorus)->Arg(1)->Arg(4)->Arg(8);

} // namespace
