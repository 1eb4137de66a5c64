// Throughput of the ring modulator module on 512-frame stereo blocks, plain and with all four
// sweeps running.
#include "block_bench_support.h"
#include "effects/ringmodulator_audio_module.h"

namespace {

void run(benchmark::State& state, bool sweeps) {
    using M = effects::ringmodulator_metadata;
    const float on = sweeps ? 1.f : 0.f;
    blockbench::run_module<effects::ringmodulator_audio_module>(
        state, {{M::par_mod_detune, 20.f},
                {M::par_lfo1_mod_freq_active, on},
                {M::par_lfo1_mod_detune_active, on},
                {M::par_lfo2_lfo1_freq_active, on},
                {M::par_lfo2_mod_amount_active, on}});
}

void BM_RingModulatorStereo512(benchmark::State& state) { run(state, false); }
void BM_RingModulatorStereo512_Sweeps(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RingModulatorStereo512);
BENCHMARK(BM_RingModulatorStereo512_Sweeps);

} // namespace
