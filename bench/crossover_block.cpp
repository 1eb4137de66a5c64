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
    blockbench::stereo_block b;
    float sink = 0.f;
    for (auto _ : state) {
        b.refill();
        for (int i = 0; i < blockbench::block; ++i) {
            const float in[2] = {b.l[i], b.r[i]};
            x->process(in);
            sink += x->get_value(0, 0) + x->get_value(1, bands - 1);
        }
        benchmark::DoNotOptimize(sink);
    }
    blockbench::report(state);
}

void BM_CrossoverStereo512_3Bands(benchmark::State& state) { run(state, 3); }
void BM_CrossoverStereo512_8Bands(benchmark::State& state) { run(state, 8); }
BENCHMARK(BM_CrossoverStereo512_3Bands);
BENCHMARK(BM_CrossoverStereo512_8Bands);

} // namespace
