/*
 * Integer-factor oversampler: `set_params` clamps rate, factor and stage count and designs one
 * low-pass shared by every stage of both banks. `upsample` fills `tmp` with one input sample and
 * `factor − 1` zeros through bank 0; `downsample` filters a block through bank 1 and keeps its
 * first sample.
 */
#include "effects/resampleN.h"

#include <algorithm>

namespace dsp {

void resampleN::set_params(uint32_t sr, int f, int fi) {
    // Clamped to rate ≥ 2, factor 1 … 16 and 1 … 4 stages, so the loops never pass `tmp[16]` or
    // the four-stage banks.
    srate = std::max<uint32_t>(2, sr);
    factor = std::min(16, std::max(1, f));
    filters = std::min(4, std::max(1, fi));
    // Corner is at least 25 kHz: at 48000 Hz, half the rate (24000) is raised to 25000; at 96000
    // Hz it is 48000. It is designed at the raised rate.
    const double corner = std::max(25000.0, srate / 2.0);
    filter[0][0].set_lp_rbj(static_cast<float>(corner), 0.8f, static_cast<float>(srate * factor), 1.f);
    for (int i = 1; i < filters; i++) filter[0][i].copy_coeffs(filter[0][0]);
    for (int i = 0; i < filters; i++) filter[1][i].copy_coeffs(filter[0][0]);
}

void resampleN::reset() {
    for (auto& bank : filter)
        for (biquad_d2& f : bank) f.reset();
    for (double& v : tmp) v = 0.0;
}

double* resampleN::upsample(double x) {
    tmp[0] = x;
    if (factor > 1) {
        // Zero stuffing spreads the sample's energy over `factor` slots; scaling the one
        // non-zero slot by the factor keeps the passband at its original level.
        tmp[0] = x * factor;
        for (int f = 0; f < filters; f++) tmp[0] = filter[0][f].process(tmp[0]);
        for (int i = 1; i < factor; i++) {
            tmp[i] = 0;
            for (int f = 0; f < filters; f++) tmp[i] = filter[0][f].process(tmp[i]);
        }
    }
    // `tmp` is reused, so each call overwrites the block the previous one returned.
    return tmp;
}

double resampleN::downsample(double* samples) {
    // Factor 1 passes through unfiltered.
    if (factor < 2) return samples[0];
    for (int i = 0; i < factor; i++) {
        for (int f = 0; f < filters; f++) samples[i] = filter[1][f].process(samples[i]);
    }
    // Only the first filtered sample is kept; the others are dropped after passing through the
    // filters.
    return samples[0];
}

}  // namespace dsp
