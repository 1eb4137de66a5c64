// Throughput of the pulsator module (sine tremolo at 4 Hz) on 512-frame stereo blocks.
#include <memory>

#include "block_bench_support.h"
#include "effects/pulsator_audio_module.h"

namespace {

void BM_PulsatorStereo512(benchmark::State& state) {
    using M = effects::pulsator_metadata;
    auto m = std::make_unique<effects::pulsator_audio_module>();
    m->set_sample_rate(48000);
    m->activate();
    m->par[M::par_timing] = 2;
    m->par[M::par_hz] = 4;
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
BENCHMARK(BM_PulsatorStereo512);

} // namespace
