// Direct-form-I biquad runner over biquad_coeffs: keeps the two previous inputs and outputs.
// Used by the stereo filter module (biquad_filter_module), which can let a cascade ring out
// from zero input. process*/reset/sanitize are [render-thread]: no allocation, no lock.
#pragma once

#include "effects/biquad_coeffs.h"
#include "effects/dsp_primitives.h"

#include <cmath>

namespace dsp {

class biquad_d1 : public biquad_coeffs {
public:
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // [render-thread] One sample through the section.
    double process(double in)
    {
        in = finite_or_zero(in);
        const double out = in * a0 + x1 * a1 + x2 * a2 - y1 * b1 - y2 * b2;
        x2 = x1;
        y2 = y1;
        x1 = in;
        y1 = out;
        return out;
    }

    // [render-thread] One sample with zero input (ringing out); the input memories stay.
    double process_zeroin()
    {
        const double out = -y1 * b1 - y2 * b2;
        y2 = y1;
        y1 = out;
        return out;
    }

    // [any-thread] True when the output memories are both exactly zero.
    bool empty() const { return y1 == 0.0 && y2 == 0.0; }

    // [render-thread] Clears the state.
    void reset() { x1 = x2 = y1 = y2 = 0.0; }

    // [render-thread] Flushes state words below 2^-24 to zero, so a decaying tail does not
    // sink into slow denormal arithmetic.
    void sanitize()
    {
        dsp::sanitize(x1);
        dsp::sanitize(x2);
        dsp::sanitize(y1);
        dsp::sanitize(y2);
    }
};

} // namespace dsp
