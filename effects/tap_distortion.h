// Single-channel tube-style waveshaper: an asymmetric square-root transfer curve set by a
// drive and a blend value, followed by a DC-blocking high-pass, run at twice the sample rate
// when that stays within 96 kHz.
//
// Set-up (`set_sample_rate`, `activate`, `set_params`) runs on the owning thread while nothing is
// processed; `process` runs on the render thread (no allocation, no lock).
#pragma once

#include <cstdint>

#include "effects/resampleN.h"

namespace dsp {

class tap_distortion {
public:
    float drive_ratio = 0.f;
    float pos_a = 0.f;  // curve coefficient of the positive half
    int oversampling = 1;
    resampleN resampler;
    uint32_t srate = 0;
    bool is_active = false;
    bool linear = true;  // no drive: the curve is the identity

    // [main-thread] sample rate in Hz; oversamples by 2 when 2 · sr stays within 96 kHz.
    void set_sample_rate(uint32_t sr);
    // [main-thread] clears the filter memories and starts with no drive until the first
    // `set_params`.
    void activate();
    // [main-thread] clears the DC blocker's and the resampler's memories.
    void reset();
    void deactivate() { is_active = false; }
    // [main-thread] blend: curve asymmetry −10 … 10; drive: 0.1 … 10 (0 or less: no drive, the
    // shaper passes the signal through its DC blocker only). Recomputes only on a change.
    void set_params(float blend, float drive);
    // [render-thread] one sample; a NaN or infinite sample counts as 0.
    float process(float in);
    // [any-thread] the largest value the shaper produced for the last sample (0 if none > 0).
    float get_distortion_level() const { return meter; }

private:
    float blend_old = -1.f, drive_old = -1.f;
    float meter = 0.f;  // largest processed value of the last sample
    float blend_ratio = 0.f;
    float pos_b = 0.f, neg_a = 0.f, neg_b = 0.f, pos_c = 0.f, neg_c = 0.f;
    float neg_range = 0.f, knee = 0.f, dc_coeff = 0.f, knee_sq = 0.f, norm = 0.f;
    float prev_shaped = 0.f, prev_out = 0.f;  // high-pass memories
};

}  // namespace dsp
