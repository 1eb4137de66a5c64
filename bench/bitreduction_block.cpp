// Throughput of the lo-fi pair: sample reduction then 6-bit quantisation with soft steps, per
// channel, linear and logarithmic.
#include "block_bench_support.h"
#include "effects/bitreduction.h"
#include "effects/samplereduction.h"

namespace {

void run(benchmark::State& state, uint32_t mode) {
    dsp::bitreduction q;
    q.set_sample_rate(48000);
    q.set_params(6.f, 1.f, false, mode, 1.f, 0.3f);
    dsp::samplereduction hold_l, hold_r;
    hold_l.set_params(2.5f);
    hold_r.set_params(2.5f);
    blockbench::run_frames(state, [&](float& l, float& r) {
        l = q.process(static_cast<float>(hold_l.process(l)));
        r = q.process(static_cast<float>(hold_r.process(r)));
    });
}

void BM_BitReductionStereo512_Linear(benchmark::State& state) { run(state, 0); }
void BM_BitReductionStereo512_Log(benchmark::State& state) { run(state, 1); }
BENCHMARK(BM_BitReductionStereo512_Linear);
BENCHMARK(BM_BitReductionStereo512_Log);

} // namespace
