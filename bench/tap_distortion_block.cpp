// Throughput of the tube distortion, one instance per channel, at 48 kHz (2× oversampled)
// and at 96 kHz (no oversampling; frames still counted against 48 kHz real time).
#include "block_bench_support.h"
#include "effects/tap_distortion.h"

namespace {

void run(benchmark::State& state, uint32_t sr) {
    dsp::tap_distortion left, right;
    for (dsp::tap_distortion* d : {&left, &right}) {
        d->set_sample_rate(sr);
        d->activate();
        d->set_params(2.f, 5.f);
    }
    blockbench::run_frames(state, [&](float& l, float& r) {
        l = left.process(l);
        r = right.process(r);
    });
}

void BM_TapDistortionStereo512_48k(benchmark::State& state) { run(state, 48000); }
void BM_TapDistortionStereo512_96k(benchmark::State& state) { run(state, 96000); }
BENCHMARK(BM_TapDistortionStereo512_48k);
BENCHMARK(BM_TapDistortionStereo512_96k);

} // namespace
