#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "effects/simple_dudurod.h"

namespace {

using flanger = dsp::simple_dudurod<float, 2048>;

// One channel at 48 kHz with the LFO off and the tap settled at 1 ms (48 samples) + 2.
struct SettledComb {
    flanger fx;
    SettledComb(float dry, float wet, float fb, float depth_seconds = 0.f) {
        fx.setup(48000);
        fx.set_min_delay(0.001f);
        fx.set_mod_depth(depth_seconds);
        fx.set_lfo_active(0);
        fx.set_fb(fb);
        fx.set_dry(dry);
        fx.set_wet(wet);
        fx.reset();
        // The first block glides the tap (raw gains); the second runs the steady loop, whose
        // gain smoothers reach their targets within 64 samples.
        run(std::vector<float>(1024, 0.f));
        run(std::vector<float>(1024, 0.f));
    }
    std::vector<float> run(std::vector<float> x, bool active = true, float in_gain = 1.f, float out_gain = 1.f) {
        fx.process(x.data(), x.data(), static_cast<int>(x.size()), active, in_gain, out_gain);
        return x;
    }
};

// Feedback comb with a whole-sample delay D: s[n] = x[n] + fb*s[n-D], y[n] = dry*x[n] + wet*s[n-D].
std::vector<double> analytic_comb(const std::vector<float>& x, int delay, double dry, double wet, double fb) {
    std::vector<double> s(x.size()), y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        const double past = n >= static_cast<size_t>(delay) ? s[n - delay] : 0.0;
        s[n] = x[n] + fb * past;
        y[n] = dry * x[n] + wet * past;
    }
    return y;
}

TEST(SimpleDudurod, ImpulseReturnsEveryFiftySamplesScaledByFeedback) {
    struct Case {
        float dry, wet, fb;
    } cases[] = {{0.5f, 0.7f, 0.5f}, {1.f, 1.f, -0.9f}, {0.f, 4.f, 0.99f}, {1.f, 0.25f, 0.f}};
    for (const Case& c : cases) {
        SettledComb comb(c.dry, c.wet, c.fb);
        std::vector<float> x(1000, 0.f);
        x[0] = 1.f;
        const std::vector<float> y = comb.run(x);
        // 1 ms at 48 kHz is 48 samples; the tap sits two samples further.
        const std::vector<double> expected = analytic_comb(x, 50, c.dry, c.wet, c.fb);
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR(y[n], expected[n], 1e-6) << "sample " << n << " fb " << c.fb;
        EXPECT_FLOAT_EQ(y[50], c.wet);
        if (c.fb != 0.f) {
            EXPECT_FLOAT_EQ(y[100], c.wet * c.fb);
        }
    }
}

TEST(SimpleDudurod, InactiveWetPathAndGainsScaleAsDocumented) {
    SettledComb comb(0.5f, 1.f, 0.5f);
    std::vector<float> x(200, 0.f);
    x[0] = 1.f;
    const std::vector<float> y = comb.run(x, false, 2.f, 3.f);
    EXPECT_FLOAT_EQ(y[0], 2.f * 0.5f * 3.f);  // (x*in*dry)*out
    EXPECT_EQ(y[50], 0.f);                    // wet path off
    EXPECT_EQ(y[100], 0.f);
    // The line still fills while the wet path is off: switching it on hears the fourth
    // echo of the (input-gained) impulse at sample 200.
    std::vector<float> later(10, 0.f);
    EXPECT_FLOAT_EQ(comb.run(later, true)[0], 2.f * 0.5f * 0.5f * 0.5f);
}

TEST(SimpleDudurod, LfoSweepsTheTapBetweenMinimumAndMinimumPlusDepth) {
    // A ramp input read through a linearly interpolated tap gives y[n] = x[n - d(n)], so the
    // delay at every sample is n - y[n].
    flanger fx;
    const int sr = 48000;
    const float rate = 2.f;
    fx.setup(sr);
    fx.set_min_delay(0.001f);   // 48 samples
    fx.set_mod_depth(0.001f);   // 48 samples
    fx.set_rate(rate);
    fx.set_lfo_active(1);  // setup() leaves the switch as it was (off after construction)
    fx.set_fb(0.f);
    fx.set_dry(0.f);
    fx.set_wet(1.f);
    fx.settle_gains();
    fx.reset();
    const int n = sr;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i);
    std::vector<float> y = x;
    fx.process(y.data(), y.data(), n, true, 1.f, 1.f);
    double lowest = 1e9, highest = 0;
    for (int i = 2048; i < n; ++i) {
        const double d = i - static_cast<double>(y[i]);
        const double expected = 48 + 2 + 24 * (1 + std::sin(2 * std::numbers::pi * rate * i / sr));
        ASSERT_NEAR(d, expected, 0.02) << "sample " << i;
        lowest = std::min(lowest, d);
        highest = std::max(highest, d);
    }
    EXPECT_NEAR(lowest, 50.0, 0.02);
    EXPECT_NEAR(highest, 98.0, 0.02);
}

TEST(SimpleDudurod, TapJumpGlidesOverTheRampLength) {
    SettledComb comb(0.f, 1.f, 0.f);
    std::vector<float> warm(4096);
    for (int i = 0; i < 4096; ++i) warm[i] = static_cast<float>(i);
    comb.run(warm);
    comb.fx.set_min_delay(0.002f);  // 96 samples: the tap moves from 50 to 98
    std::vector<float> x(1500);
    for (int i = 0; i < 1500; ++i) x[i] = static_cast<float>(4096 + i);
    const std::vector<float> y = comb.run(x);
    for (int k = 0; k < 1024; ++k) {
        const double d = x[k] - static_cast<double>(y[k]);
        ASSERT_NEAR(d, 50 + 48.0 * k / 1024, 0.02) << "sample " << k;
    }
    for (int k = 1024; k < 1500; ++k) ASSERT_NEAR(x[k] - y[k], 98.0, 0.02) << "sample " << k;
}

TEST(SimpleDudurod, SteadyLoopGlidesGainChangesOver64Samples) {
    SettledComb comb(1.f, 0.f, 0.f);
    comb.fx.set_dry(0.f);
    const std::vector<float> y = comb.run(std::vector<float>(100, 1.f));
    for (int k = 0; k < 64; ++k) ASSERT_NEAR(y[k], 1.f - (k + 1) / 64.f, 1e-6) << k;
    EXPECT_EQ(y[63], 0.f);
    EXPECT_EQ(y[99], 0.f);
}

TEST(SimpleDudurod, LfoOffKeepsThePhase) {
    SettledComb comb(1.f, 1.f, 0.f);
    comb.fx.reset_phase(0.3f);
    const auto before = comb.fx.phase.get();
    comb.run(std::vector<float>(5000, 0.25f));
    EXPECT_EQ(comb.fx.phase.get(), before);
}

TEST(SimpleDudurod, TapsBeyondTheLineAreClampedInsideIt) {
    // 10 ms + 10 ms at 192 kHz needs about 3842 samples; the line holds 2048.
    flanger fx;
    fx.setup(192000);
    fx.set_min_delay(0.01f);
    fx.set_mod_depth(0.01f);
    fx.set_rate(20.f);
    fx.set_fb(0.99f);
    fx.set_dry(1.f);
    fx.set_wet(1.f);
    fx.reset();
    std::vector<float> x(192000);
    unsigned seed = 1;
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.f * 2.f - 1.f;
    }
    fx.process(x.data(), x.data(), static_cast<int>(x.size()), true, 1.f, 1.f);
    for (float v : x) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LE(fx.last_tap(), flanger::max_tap);
    EXPECT_GE(fx.last_tap(), 0);
}

// Hosts hand over blocks of any size: the output must not depend on how the signal is cut.
TEST(SimpleDudurod, OutputDoesNotDependOnTheBlockSize) {
    struct Case {
        int rate;
        float min_delay, depth, lfo_rate;
        int lfo;
    } cases[] = {
        {48000, 0.002f, 0.004f, 0.5f, 1},    // typical sweep
        {44100, 0.0001f, 0.0001f, 20.f, 1},  // shortest taps at the fastest rate
        {8000, 0.0001f, 0.0001f, 3.f, 1},    // taps under four samples
        {96000, 0.01f, 0.01f, 7.f, 1},       // longest settings
        {192000, 0.01f, 0.01f, 7.f, 1},      // beyond the line: clamped taps
        {48000, 0.003f, 0.f, 0.f, 0},        // LFO off
    };
    for (const Case& c : cases) {
        std::vector<float> input(6000);
        unsigned seed = 99;
        for (float& v : input) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) / 16777216.f - 0.5f;
        }
        std::vector<float> reference;
        for (int block : {1, 3, 64, 512, 1000, 6000}) {
            flanger fx;
            fx.setup(c.rate);
            fx.set_min_delay(c.min_delay);
            fx.set_mod_depth(c.depth);
            fx.set_rate(c.lfo_rate);
            fx.set_lfo_active(c.lfo);
            fx.set_fb(-0.95f);
            fx.set_dry(0.7f);
            fx.set_wet(1.3f);
            fx.settle_gains();
            fx.reset();
            std::vector<float> y = input;
            for (int at = 0; at < static_cast<int>(y.size()); at += block) {
                const int len = std::min(block, static_cast<int>(y.size()) - at);
                fx.process(y.data() + at, y.data() + at, len, true, 0.9f, 1.1f);
            }
            if (reference.empty()) {
                reference = y;
                continue;
            }
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_EQ(y[i], reference[i]) << "rate " << c.rate << " block " << block << " sample " << i;
        }
    }
}

TEST(SimpleDudurod, ZeroSamplesChangeNothing) {
    SettledComb comb(1.f, 1.f, 0.5f);
    const auto phase = comb.fx.phase.get();
    const int pos = comb.fx.delay.pos;
    float dummy = 3.f;
    comb.fx.process(&dummy, &dummy, 0, true, 1.f, 1.f);
    EXPECT_EQ(dummy, 3.f);
    EXPECT_EQ(comb.fx.delay.pos, pos);
    EXPECT_EQ(comb.fx.phase.get(), phase);
}

}  // namespace
