// Throughput of the crossover splitting a stereo signal into 3 and into 8 bands at the
// steepest slope (four biquads per split).
#include <cmath>
#include <memory>

#include "block_bench_support.h"
#include "effects/crossover.h"

namespace {

void run(benchmark::State& state, int bands) {
    auto x = std::make_unique<dsp::crossover>();
    x->init(2, bands, 48000);
    x->set_mode(2);
    for (int f = bands - 2; f >= 0; --f) x->set_filter(f, 60.f * std::pow(2.6f, static_cast<float>(f)));
    // The lowest band of the left and the highest of the right go back into the frame, so the
    // harness keeps the work.
    blockbench::run_frames(state, [&](float& l, float& r) {
        const float in[2] = {l, r};
        x->process(in);
        l = x->get_value(0, 0);
        r = x->get_value(1, bands - 1);
    });
}

void BM_CrossoverStereo512_3Bands(benchmark::State& state) { run(state, 3); }
void BM_CrossoverStereo512_8Bands(benchmark::State& state) { run(state, 8); }
BENCHMARK(BM_CrossoverStereo512_3Bands);
BENCHMARK(BM_CrossoverStereo512_8Bands);

} // namespace
