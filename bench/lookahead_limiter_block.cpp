// Throughput of the stereo look-ahead limiter (5 ms look-ahead, threshold well inside the
// noise so it limits all the time), with and without the automatic release.
#include "block_bench_support.h"
#include "effects/lookahead_limiter.h"

namespace {

void run(benchmark::State& state, bool asc) {
    dsp::lookahead_limiter lim;
    lim.set_params(0.25f, 5.f, 50.f, 1.f, asc, 1.f);
    lim.set_sample_rate(48000);
    blockbench::run_frames(state, [&](float& l, float& r) { lim.process(l, r); });
}

void BM_LookaheadLimiterStereo512(benchmark::State& state) { run(state, false); }
void BM_LookaheadLimiterStereo512_Asc(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_LookaheadLimiterStereo512);
BENCHMARK(BM_LookaheadLimiterStereo512_Asc);

} // namespace
