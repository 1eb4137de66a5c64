// Throughput of the stereo reverb (large room, modulated, with loop feedback).
#include <memory>

#include "block_bench_support.h"
#include "effects/reverb.h"

namespace {

void BM_ReverbStereo512(benchmark::State& state) {
    auto rv = std::make_unique<dsp::reverb>();
    rv->set_sample_rate(48000);
    rv->set_type(2);
    rv->set_diffusion(0.5f);
    rv->set_fb(0.7f);
    rv->set_lfo_rate(0.5f);
    rv->update_times();
    rv->reset();
    blockbench::run_frames(state, [&](float& l, float& r) { rv->process(l, r); });
}
BENCHMARK(BM_ReverbStereo512);

} // namespace
