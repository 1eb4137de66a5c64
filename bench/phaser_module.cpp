// Throughput of the stereo phaser (1, 6 and 12 stages, LFO on) on stereo 512-frame blocks at 48 kHz.
#include "block_bench_support.h"
#include "effects/phaser_audio_module.h"

namespace {

void BM_phaser(benchmark::State& state)
{
    using M = effects::phaser_audio_module;
    blockbench::run_module<M>(state, {{M::par_lfo, 1.f}, {M::par_stages, static_cast<float>(state.range(0))}});
}

BENCHMARK(BM_phaser)->Arg(1)->Arg(6)->Arg(12);

} // namespace
