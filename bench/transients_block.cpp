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
    blockbench::run_frames(state, [&](float& l, float& r) {
        float frame[2] = {l, r};
        t.process(frame, std::max(std::fabs(frame[0]), std::fabs(frame[1])));
        l = frame[0];
        r = frame[1];
    });
}
BENCHMARK(BM_TransientsStereo512);

} // namespace
