// Biquad coefficient set with the RBJ (audio EQ cookbook) low-pass, high-pass, band-pass and
// band-reject designs, a bilinear-transform all-pass and a frequency-response evaluator.
// The runners biquad_d1 / biquad_d2 derive from it; filter modules, the rotary speaker, the
// chorus, the resampler and the crossover design their filters through it.
// Designs run on whatever thread configures the filter ([any-thread], no allocation, no lock);
// the evaluators h_z / freq_gain are read-only and used for graphs.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>

namespace dsp {

// y = a0*x + a1*x[n-1] + a2*x[n-2] - b1*y[n-1] - b2*y[n-2]
class biquad_coeffs {
public:
    using cfloat = std::complex<double>;

    double a0, a1, a2;  // feed-forward
    double b1, b2;      // feedback

    biquad_coeffs() { set_null(); }

    // [any-thread] RBJ low-pass. fc cutoff in Hz (0 < fc < sr/2), q resonance (> 0), sr sample
    // rate in Hz, gain linear pass-band gain.
    void set_lp_rbj(float fc, float q, float sr, float gain = 1.0f)
    {
        const double omega = 2.0 * std::numbers::pi * fc / sr;
        const double sn = std::sin(omega);
        const double cs = std::cos(omega);
        const double alpha = sn / static_cast<float>(2 * q);
        const double inv = 1.0 / (1.0 + alpha);
        a0 = a2 = gain * inv * (1.0 - cs) * 0.5;
        a1 = a0 + a0;
        b1 = -2.0 * cs * inv;
        b2 = (1.0 - alpha) * inv;
    }

    // [any-thread] RBJ high-pass; arguments as set_lp_rbj.
    void set_hp_rbj(float fc, float q, float sr, float gain = 1.0f)
    {
        const double omega = 2.0 * std::numbers::pi * fc / sr;
        const double sn = std::sin(omega);
        const double cs = std::cos(omega);
        const double alpha = sn / static_cast<float>(2 * q);
        const double inv = 1.0 / (1.0 + alpha);
        a0 = a2 = gain * inv * (1.0 + cs) / 2;
        a1 = -2.0 * a0;
        b1 = -2.0 * cs * inv;
        b2 = (1.0 - alpha) * inv;
    }

    // [any-thread] RBJ band-pass (constant 0 dB peak); fc centre in Hz, q bandwidth factor.
    void set_bp_rbj(double fc, double q, double sr, double gain = 1.0)
    {
        const double omega = 2.0 * std::numbers::pi * fc / sr;
        const double sn = std::sin(omega);
        const double cs = std::cos(omega);
        const double alpha = sn / (2 * q);
        const double inv = 1.0 / (1.0 + alpha);
        a0 = gain * inv * alpha;
        a1 = 0.0;
        a2 = -gain * inv * alpha;
        b1 = -2.0 * cs * inv;
        b2 = (1.0 - alpha) * inv;
    }

    // [any-thread] RBJ band-reject (notch); fc centre in Hz, q bandwidth factor.
    void set_br_rbj(double fc, double q, double sr, double gain = 1.0)
    {
        const double omega = 2.0 * std::numbers::pi * fc / sr;
        const double sn = std::sin(omega);
        const double cs = std::cos(omega);
        const double alpha = sn / (2 * q);
        const double inv = 1.0 / (1.0 + alpha);
        a0 = gain * inv;
        a1 = -gain * inv * 2.0 * cs;
        a2 = gain * inv;
        b1 = -2.0 * cs * inv;
        b2 = (1.0 - alpha) * inv;
    }

    // [any-thread] Pass-through: a0 = 1, everything else 0.
    void set_null()
    {
        a0 = 1.0;
        a1 = a2 = b1 = b2 = 0.0;
    }

    // [any-thread] Bilinear prewarping: tan(pi * f / sr), f limited to 0.49 * sr.
    static double prewarp(float freq, float sr)
    {
        if (freq > sr * 0.49)
            freq = static_cast<float>(sr * 0.49);
        return std::tan(std::numbers::pi * freq / sr);
    }

    // [any-thread] Bilinear transform of the analogue section
    // (b0 + b1 s + b2 s^2) / (a0 + a1 s + a2 s^2) with s = (1 - z^-1) / (1 + z^-1), the
    // prewarping already folded into the coefficients (arguments: numerator, then denominator).
    void set_bilinear(double aa0, double aa1, double aa2, double bb0, double bb1, double bb2)
    {
        const double q = 1.0 / (bb0 + bb1 + bb2);
        a0 = (aa0 + aa1 + aa2) * q;
        a1 = 2 * (aa0 - aa2) * q;
        a2 = (aa0 - aa1 + aa2) * q;
        b1 = 2 * (bb0 - bb2) * q;
        b2 = (bb0 - bb1 + bb2) * q;
    }

    // [any-thread] Second-order all-pass centred at freq Hz with analogue pole radius pole_r.
    void set_allpass(float freq, float pole_r, float sr)
    {
        const double a = prewarp(freq, sr);
        const double q = pole_r;
        set_bilinear(a * a + q * q, -2.0 * a, 1, a * a + q * q, 2.0 * a, 1);
    }

    // [any-thread] Takes the five coefficients of another set; the state stays.
    template <class Other>
    void copy_coeffs(const Other& src)
    {
        a0 = src.a0;
        a1 = src.a1;
        a2 = src.a2;
        b1 = src.b1;
        b2 = src.b2;
    }

    // [any-thread] Transfer function at z, where z stands for z^-1.
    cfloat h_z(const cfloat& z) const
    {
        return (cfloat(a0) + a1 * z + a2 * z * z) /
               (cfloat(1.0) + b1 * z + b2 * z * z);
    }

    // [any-thread] Magnitude of the response at freq Hz for sample rate sr.
    float freq_gain(float freq, float sr) const
    {
        const float w = static_cast<float>(freq * 2.0 * std::numbers::pi / sr);
        const cfloat z = 1.0 / std::exp(cfloat(0.0, w));
        return static_cast<float>(std::abs(h_z(z)));
    }
};

} // namespace dsp
