/*
 * Checks the bit-depth quantiser in its linear and logarithmic modes against expectations computed
 * here: rounding to 2^bits − 1 steps per unit, cosine-shaped transitions between levels, the
 * geometric ladder of the log mode, and input coming back unchanged at morph 0 or bias 1. A stress
 * test runs held noise through a sample-and-hold into the quantiser at each test rate and each
 * parameter corner, and counts the outputs that clean_counter rejects. A recording drawing context
 * checks which drawing calls the graph query makes and what the graph, layer and gridline queries
 * return. A last table fixes how often the sample reducer takes a new input. Every quantiser gets
 * set_params before it is processed or drawn, with arguments in the order bits, morph, bypass,
 * mode, bias and transition width.
 */
#include "effects/bitreduction.h"
#include "effects/graph_draw_context.h"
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
    // expected works on |x| and restores the sign afterwards; for example, x = 0.45 lies 0.05 into
    // the transition and gives 0.5·(1 − cos(π/4)) ≈ 0.146.
    auto expected = [](double x) {
        const double a = std::fabs(x), sign = x < 0 ? -1 : 1;
        const double base = std::floor(a + 0.4);  // the level below or at the plateau
        const double within = a - base;           // position above that level
        if (within <= 0.4) return sign * base;
        return sign * (base + 0.5 * (1 - std::cos(std::numbers::pi * (within - 0.4) / 0.2)));
    };
    // The bound 1.4001 keeps the last step despite drift in the accumulated double; x is rounded
    // to float before both sides see it.
    for (double x = -1.4; x <= 1.4001; x += 0.025) {
        EXPECT_NEAR(q.process(static_cast<float>(x)), expected(static_cast<float>(x)), 2e-6) << x;
    }
    struct Row {
        float in, out;
    };
    // These rows fix the edges: ±0.4 stay on 0, ±0.5 sit halfway, and ±0.6 have already reached
    // ±1.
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
            // 3 bits give 2^3 − 1 = 7 steps per unit, so x = 0.5 becomes round(3.5)/7 = 4/7 ≈
            // 0.571. The same rounding is required for biases 1, 0 and −2.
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
    // Seed 3 makes the noise repeatable. The cases mix both modes, biases on either side of 1, and
    // transition widths from 0 to 1.
    blocktest::noise n(3);
    for (Case c : {Case{1.f, 0, 1.f, 0.5f}, Case{4.f, 1, 3.f, 0.1f}, Case{12.f, 0, 0.25f, 1.f}, Case{2.f, 1, 0.f, 0.f}}) {
        dsp::bitreduction q;
        q.set_params(c.bits, 0.f, false, c.mode, c.dc, c.aa);
        for (int i = 0; i < 500; i++) {
            const float x = n();
            ASSERT_NEAR(q.process(x), x, 1e-6f * std::max(1.f, std::fabs(x))) << c.bits << " bits";
        }
    }
    // With a bias of 1, both helpers are expected to return their input exactly.
    EXPECT_EQ(dsp::bitreduction::add_dc(0.3f, 1.f), 0.3f);
    EXPECT_EQ(dsp::bitreduction::remove_dc(-0.3f, 1.f), -0.3f);
}

TEST(BitReduction, LogarithmicModeQuantisesOnAGeometricLadder) {
    // With hard steps every output is ±e^(k/s − s), s = √(steps/2): neighbouring levels differ by
    // the ratio e^(1/s), and each input lies within half a step (in log terms) of its level.
    for (float bits : {2.f, 4.f, 8.f}) {
        dsp::bitreduction q;
        q.set_params(bits, 1.f, false, 1, 1.f, 0.f);
        // steps = 2^bits − 1; for example, 4 bits give s = √7.5 ≈ 2.74 and a ratio between
        // neighbouring levels of e^(1/s) ≈ 1.44.
        const double s = std::sqrt((std::pow(2.0, bits) - 1) / 2);
        std::set<double> levels;
        // Inputs grow by 1 % per step, so even at 8 bits (ratio ≈ 1.09) several samples land on
        // each level.
        for (double x = 0.001; x < 1.0; x *= 1.01) {
            const double v = q.process(static_cast<float>(x));
            ASSERT_GT(v, 0);
            // The log distance to the chosen level may be at most half a rung, 0.5/s, plus float
            // slack.
            ASSERT_LE(std::fabs(std::log(v / x)), 0.5 / s + 1e-5) << bits << " bits, x " << x;
            // Inverting v = e^(k/s − s) recovers k, which must be an integer.
            const double k = (std::log(v) + s) * s;
            ASSERT_NEAR(k, std::round(k), 1e-3) << bits << " bits, x " << x;
            // Negative inputs must map to the mirrored level.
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
    // The corners pair 1 and 16 bits with morph 0 and 1 and both modes, biases from 0.25 to 4 and
    // also 0, and transition widths of 0 and 1.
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
            // Adding the mode to the rate gives a different noise sequence per rate and mode.
            blocktest::noise n(sr + c.mode);
            blocktest::clean_counter clean;
            for (uint32_t i = 0; i < 10 * sr; i++) {
                // The amplitude alternates every quarter second between 1e-3 and 1, starting
                // quiet; at sr = 48000 each stretch is 12000 samples.
                const float amp = (i / (sr / 4)) % 2 ? 1.f : 1e-3f;
                const float y = q.process(static_cast<float>(hold.process(n() * amp)));
                clean(y);
            }
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, " << c.bits << " bits, mode " << c.mode;
        }
    }
}

// Checks every colour and line-width call against fixed values and counts how many calls arrived.
struct recording_context : effects::graph_draw_context {
    int colours = 0, widths = 0;
    void set_source_rgba(float r, float g, float b, float a) override {
        EXPECT_EQ(r, 0.15f);
        EXPECT_EQ(g, 0.2f);
        EXPECT_EQ(b, 0.f);
        EXPECT_EQ(a, 0.15f);
        colours++;
    }
    void set_line_width(float w) override {
        EXPECT_EQ(w, 1.f);
        widths++;
    }
};

TEST(BitReduction, GraphShowsOneSineCycleAndItsShapedCurve) {
    dsp::bitreduction q;
    q.set_params(1.f, 1.f, false, 0, 1.f, 0.f);
    const int n = 32;
    float data[n];
    recording_context ctx;
    // Index 0 draws the input, one sine cycle over the 32 points, with one colour call and one
    // width call per point.
    ASSERT_TRUE(q.get_graph(0, 0, data, n, &ctx, nullptr));
    EXPECT_EQ(ctx.colours, n);
    EXPECT_EQ(ctx.widths, n);
    for (int i = 0; i < n; i++) EXPECT_NEAR(data[i], std::sin(2 * std::numbers::pi * i / n), 1e-6);
    // Index 1 is the 1-bit hard-step curve, so each point is the sine rounded to −1, 0 or 1.
    ASSERT_TRUE(q.get_graph(1, 0, data, n, &ctx, nullptr));
    EXPECT_EQ(ctx.colours, n);  // the curve itself gets no drawing calls
    for (int i = 0; i < n; i++) EXPECT_EQ(data[i], std::round(std::sin(2 * std::numbers::pi * i / n))) << i;

    unsigned int layers = 0;
    // The first call reports true and puts 5 in layers. The identical call then reports false with
    // 0, while a call with 0 as second argument reports true.
    EXPECT_TRUE(q.get_layers(0, 5, layers));
    EXPECT_EQ(layers, 5u);
    EXPECT_FALSE(q.get_graph(2, 0, data, n, &ctx, nullptr));
    EXPECT_FALSE(q.get_layers(0, 5, layers));
    EXPECT_EQ(layers, 0u);
    EXPECT_TRUE(q.get_layers(0, 0, layers));

    q.set_params(1.f, 1.f, true, 0, 1.f, 0.f);  // bypassed: the input drawn on every sub-index
    // With bypass set, index 1 shows the input sine and makes one colour call per point as well,
    // bringing the count to 2n.
    ASSERT_TRUE(q.get_graph(1, 0, data, n, &ctx, nullptr));
    EXPECT_EQ(ctx.colours, 2 * n);
    EXPECT_NEAR(data[3], std::sin(2 * std::numbers::pi * 3 / n), 1e-6);

    float value = -1.f;
    bool vertical = true;
    std::string legend = "keep";
    // Only grid line (0, 0) exists: a horizontal line at 0, with the legend left as it was.
    EXPECT_TRUE(q.get_gridline(0, 0, value, vertical, legend, &ctx));
    EXPECT_EQ(value, 0.f);
    EXPECT_FALSE(vertical);
    EXPECT_EQ(legend, "keep");
    EXPECT_FALSE(q.get_gridline(0, 1, value, vertical, legend, &ctx));
    EXPECT_FALSE(q.get_gridline(1, 0, value, vertical, legend, &ctx));
}

TEST(SampleReduction, CapturesOnAverageOnceEveryAmountSamples) {
    struct Case {
        float amount;
        std::vector<int> captured;  // calls (1-based) that take the new sample, within 8
    };
    // Amount 0.4 is expected to capture exactly like 2, and amount 0 never captures within eight
    // calls.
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
        // Each call's input, call × 10, differs from every earlier one, so any change in output
        // marks a capture; held starts at 0, the output before any capture.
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
