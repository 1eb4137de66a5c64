// Throughput of the stereo flanger on 512-frame blocks at 48 kHz. "frames/s" counts stereo
// frames; 48000 frames/s is real time, and the "x_realtime" counter divides by it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "effects/dudurod_audio_module.h"

namespace {

constexpr int block = 512;
constexpr double rate = 48000.0;

void run(benchmark::State& state, bool lfo, bool wet_on) {
    effects::dudurod_audio_module m;
    m.set_sample_rate(48000);
    m.activate();
    // A typical setting: 2 ms delay, 4 ms sweep at 0.5 Hz, moderate feedback.
    m.setParameter(0, 0.2f);
    m.setParameter(1, 0.4f);
    m.setParameter(2, 0.025f);
    m.setParameter(3, 0.85f);
    m.setParameter(4, 0.25f);
    m.setParameter(5, lfo ? 1.f : 0.f);
    m.setParameter(6, 0.25f);
    m.setParameter(7, 0.25f);
    m.setParameter(8, wet_on ? 1.f : 0.f);
    m.setParameter(9, 1.f);
    m.setParameter(10, 1.f);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> src_l(block), src_r(block), l(block), r(block);
    for (int i = 0; i < block; ++i) {
        src_l[i] = noise(rng);
        src_r[i] = noise(rng);
    }
    for (auto _ : state) {
        // Fresh input each block, as a host hands it over; processing runs in place.
        std::copy(src_l.begin(), src_l.end(), l.begin());
        std::copy(src_r.begin(), src_r.end(), r.begin());
        m.process(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    const double frames = static_cast<double>(state.iterations()) * block;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
}

void BM_DudurodStereo512_LfoOn(benchmark::State& state) { run(state, true, true); }
void BM_DudurodStereo512_LfoOff(benchmark::State& state) { run(state, false, true); }

BENCHMARK(BM_DudurodStereo512_LfoOn);
BENCHMARK(BM_DudurodStereo512_LfoOff);

}  // namespace
