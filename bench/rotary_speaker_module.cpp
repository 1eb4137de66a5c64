// Throughput of the rotary speaker (tremolo speed) on stereo 512-frame blocks at 48 kHz.
#include "block_bench_support.h"
#include "effects/rotary_speaker_audio_module.h"

namespace {

void BM_rotary_speaker(benchmark::State& state)
{
    using M = effects::rotary_speaker_audio_module;
    blockbench::run_module<M>(state, {{M::par_speed, 2.f}});
}

BENCHMARK(BM_rotary_speaker);

} // namespace
