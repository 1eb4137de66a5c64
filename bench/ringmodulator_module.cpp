// Throughput of the ring modulator module on 512-frame stereo blocks, plain and with all four
// sweeps running.
#include <memory>

#include "block_bench_support.h"
#include "effects/ringmodulator_audio_module.h"

namespace {

void run(benchmark::State& state, bool sweeps) {
    using M = effects::ringmodulator_metadata;
    auto m = std::make_unique<effects::ringmodulator_audio_module>();
    m->set_sample_rate(48000);
    m->activate();
    m->par[M::par_mod_detune] = 20;
    for (int s : {M::par_lfo1_mod_freq_active, M::par_lfo1_mod_detune_active, M::par_lfo2_lfo1_freq_active,
                  M::par_lfo2_mod_amount_active})
        m->par[s] = sweeps ? 1.f : 0.f;
    m->params_changed();
    blockbench::stereo_block b;
    std::vector<float> out_l(blockbench::block), out_r(blockbench::block);
    m->ins[0] = b.l.data();
    m->ins[1] = b.r.data();
    m->outs[0] = out_l.data();
    m->outs[1] = out_r.data();
    for (auto _ : state) {
        b.refill();
        m->process(0, blockbench::block, ~0u, ~0u);
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    blockbench::report(state);
}

void BM_RingModulatorStereo512(benchmark::State& state) { run(state, false); }
void BM_RingModulatorStereo512_Sweeps(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RingModulatorStereo512);
BENCHMARK(BM_RingModulatorStereo512_Sweeps);

} // namespace
