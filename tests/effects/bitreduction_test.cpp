#include "effects/bitreduction.h"
#include "effects/samplereduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "block_signal_checks.h"

namespace {

TEST(BitReduction, OneBitQuantiserWithRaisedSineTransitions) {
    // 1 bit: levels −1, 0, 1. With a transition width of 0.2 the output holds a level within
    // ±0.4 of it and crosses to the next along half a cosine period between 0.4 and 0.6.
    dsp::bitreduction q;
    q.set_params(1.f, 1.f, false, 0, 1.f, 0.2f);
    auto expected = [](double x) {
        const double a = std::fabs(x), sign = x < 0 ? -1 : 1;
        const double base = std::floor(a + 0.4);  // the level below or at the plateau
        const double within = a - base;           // position above that level
        if (within <= 0.4) return sign * base;
        return sign * (base + 0.5 * (1 - std::cos(std::numbers::pi * (within - 0.4) / 0.2)));
    };
    for (double x = -1.4; x <= 1.4001; x += 0.025) {
        EXPECT_NEAR(q.process(static_cast<float>(x)), expected(static_cast<float>(x)), 2e-6) << x;
    }
    struct Row {
        float in, out;
    };
    for (Row r : {Row{-0.4f, 0.f}, Row{0.f, 0.f}, Row{0.4f, 0.f}, Row{0.5f, 0.5f}, Row{0.6f, 1.f}, Row{1.4f, 1.f},
                  Row{-0.5f, -0.5f}, Row{-0.6f, -1.f}}) {
        EXPECT_NEAR(q.process(r.in), r.out, 1e-6) << r.in;
    }
}

TEST(BitReduction, HardStepsAndNeutralBiasNeverDivideByZero) {
    // A transition width of 0 gives plain rounding to 3-bit steps; a bias of 0 counts as none.
    for (float dc : {1.f, 0.f, -2.f}) {
        dsp::bitreduction q;
        q.set_params(3.f, 1.f, false, 0, dc, 0.f);
        for (double x = -1.2; x <= 1.2; x += 0.01) {
            const float xf = static_cast<float>(x);
            const float want = static_cast<float>(std::round(double(xf) * 7) / 7);
            ASSERT_NEAR(q.process(xf), want, 1e-6) << "dc " << dc << " x " << x;
        }
    }
}

TEST(BitReduction, BiasAndMorphRoundTrip) {
    // Morph 0 gives back the input whatever the other settings; bias 1 changes nothing.
    struct Case {
        float bits;
        uint32_t mode;
        float dc, aa;
    };
    blocktest::noise n(3);
    for (Case c : {Case{1.f, 0, 1.f, 0.5f}, Case{4.f, 1, 3.f, 0.1f}, Case{12.f, 0, 0.25f, 1.f}, Case{2.f, 1, 0.f, 0.f}}) {
        dsp::bitreduction q;
        q.set_params(c.bits, 0.f, false, c.mode, c.dc, c.aa);
        for (int i = 0; i < 500; i++) {
            const float x = n();
            ASSERT_NEAR(q.process(x), x, 1e-6f * std::max(1.f, std::fabs(x))) << c.bits << " bits";
        }
    }
    EXPECT_EQ(dsp::bitreduction::add_dc(0.3f, 1.f), 0.3f);
    EXPECT_EQ(dsp::bitreduction::remove_dc(-0.3f, 1.f), -0.3f);
}

TEST(BitReduction, LogarithmicModeQuantisesOnAGeometricLadder) {
    // With hard steps every output is ±e^(k/s − s), s = √(steps/2): neighbouring levels differ by
    // the ratio e^(1/s), and each input lies within half a step (in log terms) of its level.
    for (float bits : {2.f, 4.f, 8.f}) {
        dsp::bitreduction q;
        q.set_params(bits, 1.f, false, 1, 1.f, 0.f);
        const double s = std::sqrt((std::pow(2.0, bits) - 1) / 2);
        std::set<double> levels;
        for (double x = 0.001; x < 1.0; x *= 1.01) {
            const double v = q.process(static_cast<float>(x));
            ASSERT_GT(v, 0);
            ASSERT_LE(std::fabs(std::log(v / x)), 0.5 / s + 1e-5) << bits << " bits, x " << x;
            const double k = (std::log(v) + s) * s;
            ASSERT_NEAR(k, std::round(k), 1e-3) << bits << " bits, x " << x;
            EXPECT_NEAR(q.process(static_cast<float>(-x)), -v, 1e-7);
        }
        EXPECT_EQ(q.process(0.f), 0.f);
    }
}

TEST(BitReduction, TenSecondsOfNoiseAtTheParameterExtremesStayClean) {
    struct Corner {
        float bits, morph;
        uint32_t mode;
        float dc, aa;
    };
    const Corner corners[] = {
        {1.f, 1.f, 0, 0.25f, 0.f}, {16.f, 0.f, 1, 4.f, 1.f}, {1.f, 1.f, 1, 0.f, 1.f},
        {16.f, 1.f, 0, 4.f, 0.f},  {1.f, 0.f, 1, 0.25f, 0.f},
    };
    for (uint32_t sr : blocktest::test_rates) {
        for (const Corner& c : corners) {
            dsp::bitreduction q;
            q.set_sample_rate(sr);
            q.set_params(c.bits, c.morph, false, c.mode, c.dc, c.aa);
            dsp::samplereduction hold;
            hold.set_params(c.bits * 15.f);  // 15 … 240 samples
            blocktest::noise n(sr + c.mode);
            blocktest::clean_counter clean;
            for (uint32_t i = 0; i < 10 * sr; i++) {
                const float amp = (i / (sr / 4)) % 2 ? 1.f : 1e-3f;
                const float y = q.process(static_cast<float>(hold.process(n() * amp)));
                clean(y);
            }
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, " << c.bits << " bits, mode " << c.mode;
        }
    }
}

TEST(SampleReduction, CapturesOnAverageOnceEveryAmountSamples) {
    struct Case {
        float amount;
        std::vector<int> captured;  // calls (1-based) that take the new sample, within 8
    };
    const Case cases[] = {
        {1.f, {1, 2, 3, 4, 5, 6, 7, 8}},
        {2.f, {2, 4, 6, 8}},
        {0.4f, {2, 4, 6, 8}},
        {3.f, {3, 6}},
        {0.f, {}},
    };
    for (const Case& c : cases) {
        dsp::samplereduction r;
        r.set_params(c.amount);
        std::vector<int> got;
        double held = 0;
        for (int call = 1; call <= 8; call++) {
            const double out = r.process(call * 10.0);
            if (out != held) got.push_back(call);
            held = out;
        }
        EXPECT_EQ(got, c.captured) << c.amount;
    }
}

} // namespace
