// Throughput of the stereo flanger on 512-frame blocks at 48 kHz, processing in place, with the
// LFO sweeping and standing still, and with automation that moves the tap (a glide in every
// block) or a gain (a ramp in every block).
#include <array>
#include <utility>

#include "block_bench_support.h"
#include "effects/dudurod_audio_module.h"

namespace {

enum class Automation { none, tap_glide, gain_change };

void run(benchmark::State& state, bool lfo, bool wet_on, Automation automation = Automation::none) {
    effects::dudurod_audio_module m;
    m.set_sample_rate(48000);
    m.activate();
    // A typical setting: 2 ms delay, 4 ms sweep at 0.5 Hz, moderate feedback.
    using M = effects::dudurod_audio_module;
    const std::array<std::pair<int, float>, 11> values{{
        {M::index_delay, 0.2f},
        {M::index_depth, 0.4f},
        {M::index_rate, 0.025f},
        {M::index_feedback, 0.85f},
        {M::index_stereo, 0.25f},
        {M::index_lfo, lfo ? 1.f : 0.f},
        {M::index_dry, 0.25f},
        {M::index_wet, 0.25f},
        {M::index_active, wet_on ? 1.f : 0.f},
        {M::index_level_in, 1.f},
        {M::index_level_out, 1.f},
    }};
    for (const auto& [index, value] : values) m.setParameter(index, value);
    blockbench::stereo_block b;
    int n = 0;
    blockbench::run_blocks(state, [&] {
        ++n;
        // Delay 2.08 / 2.18 ms, dry gain 1.0 / 1.2: a new value before every block.
        if (automation == Automation::tap_glide) m.setParameter(M::index_delay, n % 2 ? 0.21f : 0.2f);
        if (automation == Automation::gain_change) m.setParameter(M::index_dry, n % 2 ? 0.3f : 0.25f);
        b.refill();
        m.process(b.l.data(), b.r.data(), blockbench::block);
        blockbench::keep(b.l, b.r);
    });
}

void BM_DudurodStereo512_LfoOn(benchmark::State& state) { run(state, true, true); }
void BM_DudurodStereo512_LfoOff(benchmark::State& state) { run(state, false, true); }

void BM_DudurodStereo512_AutomatedTapGlide(benchmark::State& state) { run(state, true, true, Automation::tap_glide); }
void BM_DudurodStereo512_AutomatedGain(benchmark::State& state) { run(state, true, true, Automation::gain_change); }

BENCHMARK(BM_DudurodStereo512_LfoOn);
BENCHMARK(BM_DudurodStereo512_LfoOff);
BENCHMARK(BM_DudurodStereo512_AutomatedTapGlide);
BENCHMARK(BM_DudurodStereo512_AutomatedGain);

}  // namespace
