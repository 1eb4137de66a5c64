// Shared harness for the DSP block and module benchmarks: 512-frame stereo blocks of noise at
// 48 kHz, a loop that hands each block fresh input, and the counters every benchmark reports.
// "frames/s" counts stereo frames, "time/frame" is the CPU time of one (in ns), "x_realtime" divides by
// the 48000 frames a second holds.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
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

// Noise in l/r plus separate output buffers, for processors that do not run in place.
struct stereo_io : stereo_block {
    std::vector<float> out_l, out_r;
    stereo_io() : out_l(block), out_r(block) {}
};

// Keeps the compiler from dropping the work whose results land in these two buffers.
inline void keep(std::vector<float>& a, std::vector<float>& b) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
}

// frames/s, time/frame (CPU time per stereo frame, printed in ns) and x_realtime for `frames` frames at `sample_rate`.
inline void report_frames(benchmark::State& state, double frames, double sample_rate) {
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["time/frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / sample_rate, benchmark::Counter::kIsRate);
}

inline void report(benchmark::State& state) { report_frames(state, static_cast<double>(state.iterations()) * block, rate); }

// Runs `step` (one block of work) for every iteration, then reports the counters.
template <class Step>
void run_blocks(benchmark::State& state, Step&& step) {
    for (auto _ : state) step();
    report(state);
}

// In-place processing frame by frame: `frame(left, right)` rewrites one stereo frame.
template <class Frame>
void run_frames(benchmark::State& state, Frame&& frame) {
    stereo_block b;
    run_blocks(state, [&] {
        b.refill();
        for (int i = 0; i < block; ++i) frame(b.l[i], b.r[i]);
        keep(b.l, b.r);
    });
}

// A stereo framework module (ins/outs port arrays, process(offset, count, in_mask, out_mask)),
// already configured and activated, processing whole blocks.
template <class Module>
void run_module(benchmark::State& state, Module& m) {
    stereo_io io;
    m.ins[0] = io.l.data();
    m.ins[1] = io.r.data();
    m.outs[0] = io.out_l.data();
    m.outs[1] = io.out_r.data();
    run_blocks(state, [&] {
        io.refill();
        m.process(0, block, 3u, 3u);
        keep(io.out_l, io.out_r);
    });
}

// Builds a stereo framework module at 48 kHz, sets the given (parameter index, value) pairs,
// activates it and runs it on whole blocks.
template <class Module>
void run_module(benchmark::State& state, std::initializer_list<std::pair<int, float>> values) {
    auto m = std::make_unique<Module>();
    m->set_sample_rate(48000);
    for (const auto& [index, value] : values) m->par[index] = value;
    m->activate();
    m->params_changed();
    run_module(state, *m);
}

} // namespace blockbench
