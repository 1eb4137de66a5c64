// Stereo cascaded-biquad filter: mode table (type, stage count, per-stage Q), responses,
// processing gains and ringing out without input.
#include "effects/biquad_filter_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "block_signal_checks.h"
#include "module_block_host.h"

namespace {

constexpr double pi = std::numbers::pi;

enum class Kind { LowPass, HighPass, BandPass, Notch, AllPass };

// Cookbook coefficients (b0, b1, b2, a1, a2), normalised by a0.
std::array<double, 5> cookbook(Kind kind, double f0, double q, double fs)
{
    // w0 is the design frequency in radians per sample and alpha the cookbook bandwidth term; for
    // example, 1200 Hz at 48 kHz gives w0 = 2π·1200/48000 = π/20.
    const double w0 = 2 * pi * f0 / fs, alpha = std::sin(w0) / (2 * q), c = std::cos(w0);
    double b0 = 0, b1 = 0, b2 = 0;
    switch (kind) {
    case Kind::LowPass: b0 = (1 - c) / 2; b1 = 1 - c; b2 = b0; break;
    case Kind::HighPass: b0 = (1 + c) / 2; b1 = -(1 + c); b2 = b0; break;
    case Kind::BandPass: b0 = alpha; b2 = -alpha; break;
    case Kind::Notch: b0 = 1; b1 = -2 * c; b2 = 1; break;
    case Kind::AllPass: break;
    }
    const double a0 = 1 + alpha;
    // The three numerator terms come first, then the two feedback terms. The module stores the
    // numerator as a0..a2 and the feedback as b1, b2, so the checks below cross the letters.
    return {b0 / a0, b1 / a0, b2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

// The table fixes the mode layout: 0–2 low-pass, 3–5 high-pass, 6–8 band-pass and 9–11 notch, with
// 1, 2 and 3 stages in each group. Modes 12 and 40 are both a three-stage all-pass, and −3 is
// expected to behave like mode 0.
TEST(BiquadFilterModule, ModeChoosesTypeStagesAndStageQ)
{
    struct Row {
        int mode;
        float q;
        Kind kind;
        int stages;
        double stage_q;
    };
    // For low-, high- and band-pass, the per-stage Q is the stages-th root of the requested Q;
    // mode 2 with Q 8 gives 8^(1/3) = 2. For notch it is Q × stages / 10; mode 11 gives 5 × 3 / 10
    // = 1.5.
    const Row rows[] = {
        {0, 0.707f, Kind::LowPass, 1, 0.707},      {1, 2.f, Kind::LowPass, 2, std::sqrt(2.0)},
        {2, 8.f, Kind::LowPass, 3, 2.0},           {-3, 0.5f, Kind::LowPass, 1, 0.5},
        {3, 0.707f, Kind::HighPass, 1, 0.707},     {4, 2.f, Kind::HighPass, 2, std::sqrt(2.0)},
        {5, 0.125f, Kind::HighPass, 3, 0.5},       {6, 1.f, Kind::BandPass, 1, 1.0},
        {7, 4.f, Kind::BandPass, 2, 2.0},          {8, 27.f, Kind::BandPass, 3, 3.0},
        {9, 2.f, Kind::Notch, 1, 0.2},             {10, 2.f, Kind::Notch, 2, 0.4},
        {11, 5.f, Kind::Notch, 3, 1.5},            {12, 1.f, Kind::AllPass, 3, 0},
        {40, 1.f, Kind::AllPass, 3, 0},
    };
    const float fs = 48000.f, f0 = 1200.f;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode);
        // A fresh module for each row, so no coefficients or state carry over from the previous
        // mode.
        dsp::biquad_filter_module m(48000);
        m.calculate_filter(f0, r.q, r.mode, 1.f);
        ASSERT_EQ(m.order, r.stages);
        // All-pass stages are only checked for unit magnitude at three frequencies, not against
        // cookbook coefficients.
        if (r.kind == Kind::AllPass) {
            for (double f : {50.0, 1200.0, 9000.0})
                EXPECT_NEAR(m.freq_gain(0, float(f), fs), 1.0, 1e-5);
        } else {
            const auto ref = cookbook(r.kind, f0, r.stage_q, fs);
            // Low- and high-pass take their Q in single precision.
            const double tol = r.kind == Kind::LowPass || r.kind == Kind::HighPass ? 1e-7 : 1e-9;
            EXPECT_NEAR(m.left[0].a0, ref[0], tol);
            EXPECT_NEAR(m.left[0].a1, ref[1], tol);
            EXPECT_NEAR(m.left[0].a2, ref[2], tol);
            EXPECT_NEAR(m.left[0].b1, ref[3], tol);
            EXPECT_NEAR(m.left[0].b2, ref[4], tol);
        }
        // Every stage on both channels must hold exactly the coefficients of the first left stage,
        // compared bit for bit.
        for (int s = 0; s < r.stages; s++) {
            for (const dsp::biquad_d1* st : {&m.left[s], &m.right[s]}) {
                EXPECT_EQ(st->a0, m.left[0].a0);
                EXPECT_EQ(st->a1, m.left[0].a1);
                EXPECT_EQ(st->a2, m.left[0].a2);
                EXPECT_EQ(st->b1, m.left[0].b1);
                EXPECT_EQ(st->b2, m.left[0].b2);
            }
        }
        // The cascade response is the stage response to the power of the stage count.
        for (double f : {30.0, 1200.0, 7000.0}) {
            const double one = m.left[0].freq_gain(float(f), fs);
            // The tolerance is 1e-6 absolute while the single-stage gain is below 1, and relative
            // to it above.
            EXPECT_NEAR(m.freq_gain(0, float(f), fs), std::pow(one, r.stages), 1e-6 * std::max(1.0, one));
        }
    }
}

// Steady-state amplitude of a sine of f Hz (even) through one channel, in blocks of 256.
double measured_gain(dsp::biquad_filter_module& m, uint16_t ch, double f, float in_gain, float out_gain)
{
    // 256 × 188 = 48128 samples, about one second at 48 kHz. The first 24128 samples let the
    // start-up transient decay. The measured 24000 samples span half a second, which holds f/2
    // whole periods only when f is even.
    const int n = 256 * 188;
    // A full-scale tone at 48 kHz; only its left channel is used.
    const std::vector<float> in = blocktest::tone(n, f, 48000.0, 1.f).l;
    std::vector<float> out(n);
    // Feeding 256-sample blocks makes the filter state carry across process_channel calls.
    for (int off = 0; off < n; off += 256)
        m.process_channel(ch, in.data() + off, out.data() + off, 256, 1, in_gain, out_gain);
    // Amplitude over the last 24000 samples (a whole number of periods).
    return blocktest::sine_amplitude(out, f, 48000.0, 24000);
}

TEST(BiquadFilterModule, ProcessingFollowsTheResponseWithInputAndOutputGains)
{
    struct Row {
        int mode;
        double f;
    };
    // Each point is checked on both channels. Mode 1 is read below and above the 1 kHz design
    // frequency; modes 5, 7 and 10 exercise high-pass, band-pass and notch cascades.
    for (const auto& r : {Row{1, 200.0}, Row{1, 4000.0}, Row{5, 3000.0}, Row{7, 1000.0}, Row{10, 700.0}}) {
        for (uint16_t ch : {0, 1}) {
            dsp::biquad_filter_module m(48000);
            m.calculate_filter(1000.f, 0.9f, r.mode);
            // The expected amplitude is the module's own cascade response scaled by the input gain
            // 0.5 and the output gain 3, so a point of unity response should read 1.5.
            const double expected = m.freq_gain(0, float(r.f), 48000.f) * 0.5 * 3.0;
            EXPECT_NEAR(measured_gain(m, ch, r.f, 0.5f, 3.0f), expected, 1e-4 + 1e-4 * expected)
                << "mode " << r.mode << " f " << r.f << " channel " << ch;
        }
    }
}

TEST(BiquadFilterModule, RingsOutWithoutInputThenStopsWriting)
{
    // One module is reused for all modes, so filter_activate must clear the previous mode's tail
    // before each impulse.
    dsp::biquad_filter_module m(48000);
    for (int mode : {0, 1, 2, 8}) {
        SCOPED_TRACE(mode);
        m.calculate_filter(500.f, 3.f, mode);
        m.filter_activate();
        std::vector<float> in(64, 0.f), out(64, 0.f);
        // A unit impulse in the first of 64 samples. With the fifth argument 1, the call is
        // expected to return 1.
        in[0] = 1.f;
        EXPECT_EQ(m.process_channel(0, in.data(), out.data(), 64, 1), 1);

        // No input: the tail keeps coming, finite and decaying, until it is exactly silent.
        double first_peak = 0, last_peak = 0;
        int blocks = 0;
        std::vector<float> buf(64);
        // The loop ends when the last stage of the left chain holds no state. The cap of 100000
        // blocks makes a filter that never settles fail instead of hanging.
        while (!m.left[m.order - 1].empty() && blocks < 100000) {
            // Pre-filling each block with 7 exposes any sample the module leaves unwritten,
            // because such a block would fail the final decay check.
            std::fill(buf.begin(), buf.end(), 7.f);
            // With no input, the call is expected to return 0 even while it still writes the tail.
            EXPECT_EQ(m.process_channel(0, nullptr, buf.data(), 64, 0), 0);
            double peak = 0;
            for (float v : buf) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, double(std::abs(v)));
            }
            if (blocks == 0)
                first_peak = peak;
            last_peak = peak;
            blocks++;
        }
        EXPECT_GT(first_peak, 1e-3) << "the tail is audible at first";
        // The last block written before the chain empties must already be below 1e-3, so the tail
        // reaches silence by decaying.
        EXPECT_LT(last_peak, 1e-3);
        EXPECT_LT(blocks, 100000);

        // Once the chain is empty, the 7s must survive, which means nothing was written.
        std::fill(buf.begin(), buf.end(), 7.f);
        EXPECT_EQ(m.process_channel(0, nullptr, buf.data(), 64, 0), 0);
        EXPECT_EQ(buf, std::vector<float>(64, 7.f)) << "a silent filter leaves the buffer alone";
    }
}

TEST(BiquadFilterModule, ActivateClearsAndUnknownChannelsAreRefused)
{
    // Mode 2 gives three low-pass stages per channel, so stage indexes 0–2 are valid.
    dsp::biquad_filter_module m(44100);
    m.calculate_filter(1000.f, 0.7f, 2);
    std::vector<float> in(32, 0.5f), out(32, 9.f);
    // Channel 1 feeds the right chain, whose last stage then holds state.
    m.process_channel(1, in.data(), out.data(), 32, 1);
    EXPECT_FALSE(m.right[2].empty());
    m.filter_activate();
    for (int s = 0; s < 3; s++) {
        EXPECT_TRUE(m.left[s].empty());
        EXPECT_TRUE(m.right[s].empty());
    }
    std::fill(out.begin(), out.end(), 9.f);
    // Channel 2 does not exist: the call returns 0 and leaves the output's 9s in place.
    EXPECT_EQ(m.process_channel(2, in.data(), out.data(), 32, 1), 0);
    EXPECT_EQ(out, std::vector<float>(32, 9.f));
}

} // namespace
