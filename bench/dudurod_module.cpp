// Throughput of the stereo flanger on 512-frame blocks at 48 kHz, processing in place, with the
// LFO sweeping and standing still.
#include <array>

#include "block_bench_support.h"
#include "effects/dudurod_audio_module.h"

namespace {

void run(benchmark::State& state, bool lfo, bool wet_on) {
    effects::dudurod_audio_module m;
    m.set_sample_rate(48000);
    m.activate();
    // A typical setting: 2 ms delay, 4 ms sweep at 0.5 Hz, moderate feedback; parameter i
    // takes values[i].
    const std::array<float, 11> values{0.2f,  0.4f, 0.025f, 0.85f, 0.25f, lfo ? 1.f : 0.f,
                                       0.25f, 0.25f, wet_on ? 1.f : 0.f, 1.f, 1.f};
    for (int i = 0; i < static_cast<int>(values.size()); ++i) m.setParameter(i, values[i]);
    blockbench::stereo_block b;
    blockbench::run_blocks(state, [&] {
        b.refill();
        m.process(b.l.data(), b.r.data(), blockbench::block);
        blockbench::keep(b.l, b.r);
    });
}

void BM_DudurodStereo512_LfoOn(benchmark::State& state) { run(state, true, true); }
void BM_DudurodStereo512_LfoOff(benchmark::State& state) { run(state, false, true); }

BENCHMARK(BM_DudurodStereo512_LfoOn);
BENCHMARK(BM_DudurodStereo512_LfoOff);

}  // namespace
