/*
 * Tube-style shaper. set_params either marks the path linear or turns drive and blend into the
 * coefficients of two square-root curves, one per polarity, normalised by norm. process upsamples
 * each sample into oversampling values and shapes them. It then passes them through a one-pole DC
 * blocker whose memories flush tiny values to 0, records the largest result in meter and
 * downsamples back.
 */
#include "effects/tap_distortion.h"

#include "effects/dsp_primitives.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

// D takes the square root of the magnitude and M flushes values within 1e-8 of 0 to 0, which keeps
// tiny values out of the filter memories.
inline float D(float v) { return std::fabs(v) > 1e-8f ? std::sqrt(std::fabs(v)) : 0.f; }
inline float M(float v) { return std::fabs(v) > 1e-8f ? v : 0.f; }

}  // namespace

void tap_distortion::set_sample_rate(uint32_t sr) {
    srate = sr;
    // 44100 and 48000 Hz give a factor of 2 (88200 and 96000), while 96000 Hz gives 1.
    oversampling = 2 * static_cast<uint64_t>(sr) < 96001 ? 2 : 1;
    resampler.set_params(srate, oversampling, 2);
}

void tap_distortion::activate() {
    is_active = true;
    reset();
    set_params(0.f, 0.f);
}

void tap_distortion::set_params(float blend, float drive) {
    if (blend == blend_old && drive == drive_old) return;
    // The curve tends to the identity as the drive falls to 0 (its ratio 12 / drive grows
    // without bound); at 0 itself the formulas give inf − inf, so no drive bypasses the curve.
    linear = !(drive > 0.f) || !std::isfinite(drive);
    if (!linear) {
        // Drive 1 with blend 0 gives drive_ratio 12 and blend_ratio 12 / 10.5 · 780 / 33 ≈ 27.
        drive_ratio = 12.f / drive;
        blend_ratio = drive_ratio / (10.5f - blend) * 780.f / 33.f;
        const float r2 = drive_ratio * drive_ratio;
        pos_a = D(2 * r2 - 1) + 1;
        pos_b = (2 - pos_a) / 2;
        pos_c = (r2 - pos_a + 1) / 2;
        knee = pos_a / D(2 * D(2 * r2 - 1) - 2 * r2);
        knee_sq = knee * knee + 1;
        neg_b = -blend_ratio / D(knee_sq);
        neg_a = 2 * knee * blend_ratio / D(knee_sq);
        neg_c = blend_ratio * blend_ratio / knee_sq;
        neg_range = 2 * neg_b + D(2 * neg_a + 4 * neg_c - 1);
        norm = 2 / (neg_range + 1);
    }
    // At 48000 Hz the coefficient is 4800 / 4801 ≈ 0.9998, used in the high-pass y = c · (x −
    // x_prev + y_prev).
    dc_coeff = 0.1f * srate / (0.1f * srate + 1);
    drive_old = drive;
    blend_old = blend;
}

void tap_distortion::reset() {
    prev_shaped = prev_out = meter = 0.f;
    resampler.reset();
}

float tap_distortion::process(float in) {
    in = finite_or_zero(in);
    double* s = resampler.upsample(in);
    meter = 0.f;
    for (int i = 0; i < oversampling; i++) {
        const float v = static_cast<float>(s[i]);
        float shaped;
        if (linear)
            shaped = v;
        else if (v >= 0)
            shaped = (D(pos_c + v * (pos_a - v)) + pos_b) * norm;
        else
            shaped = -(D(neg_c - v * (neg_a + v)) + neg_b) * norm;
        const float y = dc_coeff * (shaped - prev_shaped + prev_out);
        prev_shaped = M(shaped);
        prev_out = M(y);
        s[i] = y;
        meter = std::max(meter, y);
    }
    return static_cast<float>(resampler.downsample(s));
}

}  // namespace dsp
