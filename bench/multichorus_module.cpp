// Throughput of the multi-voice chorus (1, 4 and 8 voices, LFO on) on stereo 512-frame blocks at 48 kHz.
#include "block_bench_support.h"
#include "effects/multichorus_audio_module.h"

namespace {

void BM_multichorus(benchmark::State& state)
{
    using M = effects::multichorus_audio_module;
    blockbench::run_module<M>(state, {{M::par_lfo, 1.f}, {M::par_voices, static_cast<float>(state.range(0))}});
}

BENCHMARK(BM_multichorus)->Arg(1)->Arg(4)->Arg(8);

} // namespace
