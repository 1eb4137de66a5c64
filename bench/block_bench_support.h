// Shared frame for the DSP block benchmarks: 512-frame stereo blocks of noise at 48 kHz;
// "frames/s" counts stereo frames, "x_realtime" divides by 48000.
#pragma once

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace blockbench {

constexpr int block = 512;
constexpr double rate = 48000.0;

struct stereo_block {
    std::vector<float> src_l, src_r, l, r;
    stereo_block() : src_l(block), src_r(block), l(block), r(block) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int i = 0; i < block; ++i) {
            src_l[i] = noise(rng);
            src_r[i] = noise(rng);
        }
    }
    // Fresh input each block, as a host hands it over.
    void refill() {
        l = src_l;
        r = src_r;
    }
};

inline void report(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations()) * block;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
}

} // namespace blockbench
