// Throughput of the transient shaper on stereo frames with a 1 ms look-ahead.
#include <algorithm>
#include <cmath>

#include "block_bench_support.h"
#include "effects/transients.h"

namespace {

void BM_TransientsStereo512(benchmark::State& state) {
    dsp::transients t;
    t.set_channels(2);
    t.set_sample_rate(48000);
    t.set_params(30.f, 0.5f, 300.f, -0.5f, 0.5f, 48);
    blockbench::stereo_block b;
    for (auto _ : state) {
        b.refill();
        for (int i = 0; i < blockbench::block; ++i) {
            float frame[2] = {b.l[i], b.r[i]};
            t.process(frame, std::max(std::fabs(frame[0]), std::fabs(frame[1])));
            b.l[i] = frame[0];
            b.r[i] = frame[1];
        }
        benchmark::DoNotOptimize(b.l.data());
        benchmark::ClobberMemory();
    }
    blockbench::report(state);
}
BENCHMARK(BM_TransientsStereo512);

} // namespace
