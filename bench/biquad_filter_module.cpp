// Throughput of the stereo cascaded-biquad filter on 512-frame blocks at 48 kHz, for one, two
// and three stages of low-pass.
#include "block_bench_support.h"
#include "effects/biquad_filter_module.h"

namespace {

void BM_biquad_filter(benchmark::State& state)
{
    dsp::biquad_filter_module f(48000);
    f.calculate_filter(1200.f, 0.9f, static_cast<int>(state.range(0)) - 1, 1.f);
    blockbench::stereo_io io;
    blockbench::run_blocks(state, [&] {
        io.refill();
        f.process_channel(0, io.l.data(), io.out_l.data(), blockbench::block, 1);
        f.process_channel(1, io.r.data(), io.out_r.data(), blockbench::block, 1);
        blockbench::keep(io.out_l, io.out_r);
    });
}
BENCHMARK(BM_biquad_filter)->Arg(1)->Arg(2)->Arg(3);

} // namespace
