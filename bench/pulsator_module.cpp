// Throughput of the pulsator module (sine tremolo at 4 Hz) on 512-frame stereo blocks.
#include "block_bench_support.h"
#include "effects/pulsator_audio_module.h"

namespace {

void BM_PulsatorStereo512(benchmark::State& state) {
    using M = effects::pulsator_metadata;
    blockbench::run_module<effects::pulsator_audio_module>(state, {{M::par_timing, 2.f}, {M::par_hz, 4.f}});
}
BENCHMARK(BM_PulsatorStereo512);

} // namespace
