// Stereo filter of one to three identical cascaded biquads (direct form I), type and slope
// chosen by a mode number: 0-2 low-pass, 3-5 high-pass, 6-8 band-pass, 9-11 band-reject with
// 1, 2 or 3 stages, 12 and above a three-stage all-pass. Between blocks without input it lets
// the cascade ring out until it is exactly silent.
// calculate_filter / filter_activate / process_channel are [render-thread] (no allocation, no
// lock); freq_gain is [any-thread] read-only for graphs.
#pragma once

#include "effects/biquad_d1.h"
#include "effects/filter_module_iface.h"

#include <cstdint>

namespace dsp {

class biquad_filter_module : public filter_module_iface {
public:
    static constexpr int max_order = 3;

    biquad_d1 left[max_order], right[max_order];
    int order = 1;        // stages in use, 1 ... 3
    uint32_t srate;       // Hz

    // [main-thread] sample_rate in Hz.
    explicit biquad_filter_module(uint32_t sample_rate = 44100) : srate(sample_rate) {}

    // [render-thread] freq in Hz (0 < freq < srate/2), q resonance (> 0), mode 0 ... 12
    // (negative modes act as 0), gain linear gain of each stage.
    void calculate_filter(float freq, float q, int mode, float gain = 1.0) override;
    // [render-thread]
    void filter_activate() override;
    // [render-thread]
    void sanitize() override;
    // [render-thread] channel_no 0 (left) or 1 (right); any other channel writes nothing and
    // returns 0. With inmask 0 the cascade rings out from zero input, and nothing is written
    // once it is silent. lgain scales the input, rgain the output.
    int process_channel(uint16_t channel_no, const float* in, float* out, uint32_t numsamples,
                        int inmask, float lgain = 1.0, float rgain = 1.0) override;
    // [any-thread] Cascade magnitude at freq Hz for sample rate sr; subindex unused.
    float freq_gain(int subindex, float freq, float srate) const override;
};

} // namespace dsp
