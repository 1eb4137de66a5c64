// Direct-form-II biquad runner over biquad_coeffs: two state words. The workhorse filter of the
// rotary speaker, the chorus post filters, the resampler and the crossover.
// process/reset/sanitize are [render-thread]: no allocation, no lock.
#pragma once

#include "effects/biquad_coeffs.h"
#include "effects/dsp_primitives.h"

#include <cmath>

namespace dsp {

class biquad_d2 : public biquad_coeffs {
public:
    double w1 = 0, w2 = 0;

    // [render-thread] One sample through the section. An input that is not a normal number
    // (denormal, infinity, NaN) or is below 2^-24 counts as silence, and the state words are
    // flushed below 2^-24 first, so the filter never carries garbage or denormals.
    double process(double in)
    {
        sanitize_denormal(in);
        dsp::sanitize(in);
        dsp::sanitize(w1);
        dsp::sanitize(w2);
        const double tmp = in - w1 * b1 - w2 * b2;
        const double out = tmp * a0 + w1 * a1 + w2 * a2;
        w2 = w1;
        w1 = tmp;
        return out;
    }

    // [render-thread] Clears the state.
    void reset() { w1 = w2 = 0.0; }

    // [render-thread] Flushes the state words below 2^-24 to zero.
    void sanitize()
    {
        dsp::sanitize(w1);
        dsp::sanitize(w2);
    }
};

} // namespace dsp
