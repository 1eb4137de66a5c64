// First-order filter section, used here as an all-pass. One coefficient set can drive many
// stages whose memories live elsewhere (process_ap), which is how the phaser chains up to
// twelve identical all-pass stages; the reverb uses it as its loop low-pass.
// Setters and process are [render-thread] safe: no allocation, no lock.
#pragma once

#include <cmath>
#include <complex>

#include "effects/dsp_primitives.h"

namespace dsp {

template <class T = float, class Coeff = float>
class onepole {
public:
    using cfloat = std::complex<double>;

    T x1 = 0, y1 = 0;       // memories
    Coeff a0 = 0, a1 = 0, b1 = 0;  // y = a0*x + a1*x[n-1] - b1*y[n-1]

    // [any-thread] First-order all-pass; w in radians is half the digital frequency of the
    // -90 degree point (the bilinear tan(w) prewarp), 0 < w < pi/2.
    void set_ap_w(Coeff w)
    {
        const Coeff x = std::tan(w);
        const Coeff q = 1 / (1 + x);
        a0 = b1 = (x - 1) * q;
        a1 = 1;
    }

    // [render-thread] One sample through the section with its own memories.
    T process(T in)
    {
        in = finite_or_zero(in);
        const T out = in * a0 + x1 * a1 - y1 * b1;
        x1 = in;
        y1 = out;
        return out;
    }

    // [render-thread] One all-pass sample with memories held by the caller (a0 == b1, a1 == 1).
    T process_ap(T in, T& x1_, T& y1_) const
    {
        const T out = (in - y1_) * a0 + x1_;
        x1_ = in;
        y1_ = out;
        return out;
    }

    // [any-thread] Transfer function at z, where z stands for z^-1.
    cfloat h_z(const cfloat& z) const
    {
        return (cfloat(a0) + double(a1) * z) / (cfloat(1.0) + double(b1) * z);
    }

    // [render-thread] Clears the memories.
    void reset() { x1 = y1 = 0; }
};

} // namespace dsp
