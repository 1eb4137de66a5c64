// Biquad designs and runners checked against the audio EQ cookbook formulas and the difference
// equation, recomputed here independently of the filter code.
#include "effects/biquad_coeffs.h"
#include "effects/biquad_d1.h"
#include "effects/biquad_d2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using cd = std::complex<double>;
constexpr double pi = std::numbers::pi;

// Normalised cookbook section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Section {
    // Numerator terms b and feedback terms a after dividing by a0, which is left implicit as 1.
    double b0, b1, b2, a1, a2;
};

enum class Kind { LowPass, HighPass, BandPass, Notch };

// The gain scales only the numerator, so it multiplies the whole response; gain 0.5 halves the
// magnitude at every frequency.
Section cookbook(Kind kind, double f0, double q, double fs, double gain)
{
    const double w0 = 2 * pi * f0 / fs;
    const double alpha = std::sin(w0) / (2 * q);
    const double c = std::cos(w0);
    double b0 = 0, b1 = 0, b2 = 0;
    switch (kind) {
    case Kind::LowPass: b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; break;
    case Kind::HighPass: b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; break;
    case Kind::BandPass: b0 = alpha; b1 = 0; b2 = -alpha; break; // constant 0 dB peak gain
    case Kind::Notch: b0 = 1; b1 = -2 * c; b2 = 1; break;
    }
    const double a0 = 1 + alpha;
    return {gain * b0 / a0, gain * b1 / a0, gain * b2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

cd response(const Section& s, double w)
{
    // z1 is z^-1 on the unit circle at angle w, so this evaluates the transfer function at that
    // frequency.
    const cd z1 = std::polar(1.0, -w);
    return (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
}

// Notch maps to set_br_rbj. Tests also pass a biquad_d1 here, which therefore binds to a
// biquad_coeffs reference and shares the same setters.
void design(dsp::biquad_coeffs& c, Kind kind, float f0, float q, float fs, float gain)
{
    switch (kind) {
    case Kind::LowPass: c.set_lp_rbj(f0, q, fs, gain); break;
    case Kind::HighPass: c.set_hp_rbj(f0, q, fs, gain); break;
    case Kind::BandPass: c.set_bp_rbj(f0, q, fs, gain); break;
    case Kind::Notch: c.set_br_rbj(f0, q, fs, gain); break;
    }
}

struct DesignCase {
    Kind kind;
    float f0, q, fs, gain;
};

// The cases cover five sample rates, Q from 0.125 to 8, design frequencies from 20 Hz up to
// 0.375·fs, and gains other than 1 to check numerator scaling. 1.41421354f is √2 in single
// precision.
const DesignCase kDesigns[] = {
    {Kind::LowPass, 1000.f, 0.707f, 48000.f, 1.f},  {Kind::LowPass, 800.f, 0.7f, 44100.f, 1.f},
    {Kind::LowPass, 25000.f, 0.8f, 192000.f, 0.5f}, {Kind::LowPass, 20.f, 8.f, 96000.f, 2.f},
    {Kind::HighPass, 800.f, 0.7f, 48000.f, 1.f},    {Kind::HighPass, 15000.f, 1.41421354f, 44100.f, 1.f},
    {Kind::BandPass, 2000.f, 0.7f, 48000.f, 1.f},   {Kind::BandPass, 100.f, 0.125f, 96000.f, 1.f},
    {Kind::BandPass, 5000.f, 8.f, 44100.f, 3.f},    {Kind::Notch, 1000.f, 0.4f, 48000.f, 1.f},
    {Kind::Notch, 12000.f, 0.3f, 32000.f, 0.25f},
};

TEST(BiquadCoeffs, RbjDesignsMatchTheCookbook)
{
    for (const auto& d : kDesigns) {
        SCOPED_TRACE(testing::Message() << "kind " << int(d.kind) << " f0 " << d.f0 << " q " << d.q
                                        << " fs " << d.fs);
        dsp::biquad_coeffs c;
        design(c, d.kind, d.f0, d.q, d.fs, d.gain);
        const Section ref = cookbook(d.kind, d.f0, d.q, d.fs, d.gain);
        // The library names the numerator a0..a2 and the feedback b1, b2, the reverse of the
        // cookbook letters, which is why these comparisons cross.
        EXPECT_NEAR(c.a0, ref.b0, 1e-9);
        EXPECT_NEAR(c.a1, ref.b1, 1e-9);
        EXPECT_NEAR(c.a2, ref.b2, 1e-9);
        EXPECT_NEAR(c.b1, ref.a1, 1e-9);
        EXPECT_NEAR(c.b2, ref.a2, 1e-9);

        // The response seen through h_z equals the cookbook transfer function on the unit circle.
        for (double f : {0.0, 20.0, 440.0, double(d.f0), 0.3 * d.fs, 0.5 * d.fs}) {
            const double w = 2 * pi * f / d.fs;
            // h_z takes the same argument that response treats as z^-1.
            const cd h = c.h_z(std::polar(1.0, -w));
            const cd r = response(ref, w);
            EXPECT_NEAR(h.real(), r.real(), 1e-9) << "f " << f;
            EXPECT_NEAR(h.imag(), r.imag(), 1e-9) << "f " << f;
            // freq_gain works with a single-precision angle and returns a float.
            const float wf = static_cast<float>(f * 2.0 * pi / d.fs);
            // The reference is evaluated at the float-rounded angle, so the tolerance only has to
            // cover the precision of the float result.
            const double rf = std::abs(response(ref, wf));
            EXPECT_NEAR(c.freq_gain(float(f), d.fs), rf, 1e-6 * std::max(1.0, rf)) << "f " << f;
        }
    }
}

TEST(BiquadCoeffs, ResponsesHaveTheirDesignedShape)
{
    dsp::biquad_coeffs c;
    c.set_lp_rbj(1000, 0.707f, 48000, 1);
    // At Q 0.707, the low-pass is unity at DC and about −3 dB at its corner frequency.
    EXPECT_NEAR(c.freq_gain(0, 48000), 1.0, 1e-6);
    EXPECT_NEAR(20 * std::log10(c.freq_gain(1000, 48000)), -3.0, 0.02);

    c.set_hp_rbj(1000, 0.707f, 48000, 1);
    EXPECT_NEAR(c.freq_gain(24000, 48000), 1.0, 1e-6);
    EXPECT_NEAR(c.freq_gain(0, 48000), 0.0, 1e-6);

    // The band-pass numerator is alpha, 0, −alpha, so a1 is exactly zero and a2 exactly −a0, with
    // unity gain at the centre.
    c.set_bp_rbj(2000, 0.7, 48000, 1);
    EXPECT_EQ(c.a1, 0.0);
    EXPECT_EQ(c.a2, -c.a0);
    EXPECT_NEAR(c.freq_gain(2000, 48000), 1.0, 1e-6);

    c.set_br_rbj(1000, 0.4, 48000, 1);
    // The notch response falls to zero at its centre, within 1e-4, while DC passes at unity.
    EXPECT_NEAR(c.freq_gain(1000, 48000), 0.0, 1e-4);
    EXPECT_NEAR(c.freq_gain(0, 48000), 1.0, 1e-6);

    // set_null and a default-constructed set both give the identity section, H = 1.
    c.set_null();
    EXPECT_EQ(c.a0, 1.0);
    EXPECT_EQ(c.a1, 0.0);
    EXPECT_EQ(c.a2, 0.0);
    EXPECT_EQ(c.b1, 0.0);
    EXPECT_EQ(c.b2, 0.0);
    EXPECT_EQ(dsp::biquad_coeffs().a0, 1.0) << "a default set passes the signal through";
}

TEST(BiquadCoeffs, PrewarpLimitsTheFrequencyBelowNyquist)
{
    // 30000 Hz is above the 24000 Hz Nyquist, so the frequency is capped at 0.49·fs = 23520 Hz
    // before taking tan(π·f/fs). 1000 Hz passes uncapped.
    EXPECT_DOUBLE_EQ(dsp::biquad_coeffs::prewarp(30000, 48000), std::tan(pi * 23520.0 / 48000.0));
    EXPECT_DOUBLE_EQ(dsp::biquad_coeffs::prewarp(1000, 48000), std::tan(pi * 1000.0 / 48000.0));
}

TEST(BiquadCoeffs, AllpassIsTheBilinearImageOfItsAnalogueSection)
{
    // 30000 Hz exceeds Nyquist at 48 kHz and exercises the same 0.49·fs cap as prewarp.
    for (float f : {100.f, 1000.f, 8000.f, 30000.f}) {
        for (float r : {0.5f, 1.0f}) {
            dsp::biquad_coeffs c;
            c.set_allpass(f, r, 48000);
            const double p = std::tan(pi * std::min(double(f), 0.49 * 48000.0) / 48000.0);
            for (double w : {0.01, 0.3, 1.0, 2.0, 3.1}) {
                const cd z1 = std::polar(1.0, -w);
                // The bilinear map here has no 2/T factor, which matches the tan(π·f/fs) prewarp
                // used for p.
                const cd s = (1.0 - z1) / (1.0 + z1);
                // The analogue all-pass has poles at −p ± j·r and zeros mirrored at p ± j·r, so
                // numerator and denominator have equal magnitude along the imaginary axis.
                const cd ha = (s * s - 2.0 * p * s + p * p + double(r) * r) /
                              (s * s + 2.0 * p * s + p * p + double(r) * r);
                const cd h = c.h_z(z1);
                EXPECT_NEAR(h.real(), ha.real(), 1e-9);
                EXPECT_NEAR(h.imag(), ha.imag(), 1e-9);
                EXPECT_NEAR(std::abs(h), 1.0, 1e-9) << "an all-pass passes every frequency at unity";
            }
        }
    }
}

TEST(BiquadCoeffs, CopyCoeffsTakesCoefficientsButNotState)
{
    dsp::biquad_d2 a, b;
    a.set_lp_rbj(500, 1, 44100);
    // One sample leaves state in b's w1, recorded next so it can be checked after copying.
    b.process(0.5);
    const double w1 = b.w1;
    b.copy_coeffs(a);
    EXPECT_EQ(b.a0, a.a0);
    EXPECT_EQ(b.a1, a.a1);
    EXPECT_EQ(b.a2, a.a2);
    EXPECT_EQ(b.b1, a.b1);
    EXPECT_EQ(b.b2, a.b2);
    EXPECT_EQ(b.w1, w1);
}

// Direct difference equation, the reference both runners must reproduce.
std::vector<double> filter_reference(const dsp::biquad_coeffs& c, const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); n++) {
        // Samples before the start count as zero, so both runners are expected to begin from
        // cleared state.
        const double xm1 = n >= 1 ? x[n - 1] : 0, xm2 = n >= 2 ? x[n - 2] : 0;
        const double ym1 = n >= 1 ? y[n - 1] : 0, ym2 = n >= 2 ? y[n - 2] : 0;
        y[n] = c.a0 * x[n] + c.a1 * xm1 + c.a2 * xm2 - c.b1 * ym1 - c.b2 * ym2;
    }
    return y;
}

std::vector<double> noise(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    // Magnitudes of at least 0.01 with a random sign keep every sample well above the tiny values
    // that the direct form II treats as silence.
    std::uniform_real_distribution<double> mag(0.01, 1.0);
    std::bernoulli_distribution sign;
    std::vector<double> x(n);
    for (auto& v : x)
        v = sign(gen) ? mag(gen) : -mag(gen);
    return x;
}

TEST(BiquadRunners, BothFormsFollowTheDifferenceEquation)
{
    // Seed 7 makes the sequence repeatable from run to run.
    const auto x = noise(4000, 7);
    for (const auto& d : kDesigns) {
        dsp::biquad_d1 f1;
        dsp::biquad_d2 f2;
        design(f1, d.kind, d.f0, d.q, d.fs, d.gain);
        // f2 copies its coefficients from f1, so the two runners differ only in how they evaluate
        // the equation.
        f2.copy_coeffs(f1);
        const auto ref = filter_reference(f1, x);
        for (size_t n = 0; n < x.size(); n++) {
            ASSERT_EQ(f1.process(x[n]), ref[n]) << "sample " << n;
            ASSERT_NEAR(f2.process(x[n]), ref[n], 1e-12 * std::max(1.0, std::abs(ref[n])))
                << "sample " << n;
        }
    }
}

TEST(BiquadRunners, DirectFormOneRingsOutAndEmpties)
{
    dsp::biquad_d1 f;
    f.set_lp_rbj(1000, 0.707f, 48000);
    EXPECT_TRUE(f.empty());
    EXPECT_NE(f.process(1.0), 0.0);
    EXPECT_FALSE(f.empty());
    // Ringing out leaves the input memories alone; with none left it equals feeding zeros.
    dsp::biquad_d1 fed = f;
    fed.process(0.0);
    fed.process(0.0);
    dsp::biquad_d1 rung = fed;
    EXPECT_EQ(rung.process_zeroin(), fed.process(0.0));
    EXPECT_EQ(rung.y2, fed.y2);
    // The loop depends on sanitize to reach exact zeros, and 100000 steps bound it.
    for (int i = 0; i < 100000 && !f.empty(); i++) {
        f.process_zeroin();
        f.sanitize();
    }
    EXPECT_TRUE(f.empty()) << "a decayed tail is flushed to exact silence";
    f.process(1.0);
    // reset must clear both the output and the input memories.
    f.reset();
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(f.x1, 0.0);
    EXPECT_EQ(f.x2, 0.0);
}

TEST(BiquadRunners, DirectFormTwoTreatsUnusableInputAsSilence)
{
    // Subnormals, small normal values such as 1e-9 and −3e-8, NaN and both infinities must each
    // give a zero output and leave w1 at zero.
    const double bad[] = {std::numeric_limits<double>::denorm_min(), 1e-310, 1e-9, -3e-8,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double x : bad) {
        dsp::biquad_d2 f;
        f.set_lp_rbj(1000, 0.707f, 48000);
        EXPECT_EQ(f.process(x), 0.0) << x;
        EXPECT_EQ(f.w1, 0.0) << x;
        // A following ordinary sample must come out finite, so nothing non-finite reached the
        // state.
        EXPECT_TRUE(std::isfinite(f.process(0.5)));
    }
    dsp::biquad_d2 f;
    f.set_lp_rbj(1000, 0.707f, 48000);
    f.w1 = 1e-9;
    f.w2 = -1e-9;
    // sanitize must zero state values of magnitude 1e-9, the same level the input check drops.
    f.sanitize();
    EXPECT_EQ(f.w1, 0.0);
    EXPECT_EQ(f.w2, 0.0);
    f.w1 = 0.25;
    f.reset();
    EXPECT_EQ(f.w1, 0.0);
}

} // namespace
