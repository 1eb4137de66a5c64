#include "effects/crossover.h"
#include "effects/graph_draw_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "block_signal_checks.h"

namespace {

// 8 × 8 × 4 biquads per direction: too big for a test's stack.
std::unique_ptr<dsp::crossover> make(int channels, int bands, uint32_t sr) {
    auto x = std::make_unique<dsp::crossover>();
    x->init(channels, bands, sr);
    return x;
}

// Spectrum of an impulse response at one frequency (direct Fourier sum).
std::complex<double> response_at(const std::vector<double>& h, double f, double sr) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < h.size(); n++) sum += h[n] * std::polar(1.0, -2 * std::numbers::pi * f * n / sr);
    return sum;
}

TEST(Crossover, InitKeepsAtMostEightChannelsAndBands) {
    auto x = make(10, 12, 48000);
    EXPECT_EQ(x->channels, 8);
    EXPECT_EQ(x->bands, 8);
    for (int b = 0; b < 8; b++) EXPECT_EQ(x->level[b], 1.f);
    auto y = make(-3, -1, 48000);
    EXPECT_EQ(y->channels, 0);
    EXPECT_EQ(y->bands, 0);
}

TEST(Crossover, SplitsStayTenPercentApartAndWithinTheAudibleRange) {
    auto x = make(2, 3, 48000);
    x->set_mode(1);
    x->set_filter(1, 5000.f);
    ASSERT_EQ(x->set_filter(0, 1000.f), 1000.f);
    struct Case {
        int split;
        float asked, applied;
    };
    const Case cases[] = {
        {1, 1050.f, 1100.f},   // at least 1.1 × the split below
        {1, 30000.f, 20000.f}, // top of the range
        {0, 19000.f, 18000.f}, // at most 0.9 × the split above (now 20000)
        {0, 5.f, 10.f},        // bottom of the range
        {1, 2.f, 11.f},        // 1.1 × 10
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(x->set_filter(c.split, c.asked), c.applied) << c.asked;
    // Splits that do not exist are refused without touching anything.
    EXPECT_EQ(x->set_filter(2, 1000.f), 0.f);
    EXPECT_EQ(x->set_filter(7, 1000.f), 0.f);
    EXPECT_EQ(x->set_filter(-1, 1000.f), 0.f);
}

TEST(Crossover, AnUnchangedSplitOrModeRedesignsNothing) {
    auto x = make(2, 2, 48000);
    x->set_mode(0);
    x->set_filter(0, 800.f);
    x->lp[0][0][0].a0 = 42.0;  // a redesign would overwrite it
    EXPECT_EQ(x->set_filter(0, 800.f), 800.f);
    EXPECT_EQ(x->lp[0][0][0].a0, 42.0);
    x->set_mode(0);
    EXPECT_EQ(x->lp[0][0][0].a0, 42.0);
    EXPECT_EQ(x->set_filter(0, 800.f, true), 800.f);
    EXPECT_NE(x->lp[0][0][0].a0, 42.0);
    x->lp[0][0][0].a0 = 42.0;
    x->set_mode(2);
    EXPECT_NE(x->lp[0][0][0].a0, 42.0);
    EXPECT_EQ(x->get_filter_count(), 4);
    x->set_mode(9);
    EXPECT_EQ(x->get_filter_count(), 1);
}

TEST(Crossover, TwoBandsMeetAtTheSplitAndSumToANearlyFlatMagnitude) {
    // An RBJ low- or high-pass has |H| = Q at its corner, so each band meets the other at the
    // product of its stages' Q: 0.7071² = 0.5 for two stages (a Linkwitz–Riley split whose
    // bands add up to an all-pass, |sum| = 1) and (0.54 · 1.34)² for four, whose slightly
    // higher Q leaves a ripple of under half a decibel in the sum.
    const double sr = 48000, fc = 1000;
    struct Case {
        int mode;
        double at_split, sum_tolerance;
    };
    for (Case c : {Case{1, 0.5, 2e-3}, Case{2, std::pow(0.54 * 1.34, 2), 0.06}}) {
        const int mode = c.mode;
        auto x = make(1, 2, 48000);
        x->set_mode(mode);
        x->set_filter(0, static_cast<float>(fc), true);
        std::vector<double> low, high, sum;
        for (int n = 0; n < 16384; n++) {
            const float in = n == 0 ? 1.f : 0.f;
            x->process(&in);
            low.push_back(x->get_value(0, 0));
            high.push_back(x->get_value(0, 1));
            sum.push_back(low.back() + high.back());
        }
        EXPECT_NEAR(std::abs(response_at(low, fc, sr)), c.at_split, 1e-3) << mode;
        EXPECT_NEAR(std::abs(response_at(high, fc, sr)), c.at_split, 1e-3) << mode;
        for (double f : {30.0, 200.0, 700.0, 1000.0, 1500.0, 6000.0, 18000.0})
            EXPECT_NEAR(std::abs(response_at(sum, f, sr)), 1.0, c.sum_tolerance) << "mode " << mode << ", " << f << " Hz";
        // Far from the split the other band is nearly silent, steeper with more stages.
        const double leak = std::abs(response_at(high, 100, sr));
        EXPECT_LT(leak, mode == 1 ? 1e-3 : 1e-6) << mode;
    }
}

TEST(Crossover, BandsAreScaledByTheirLevelsAndIndexesAreChecked) {
    auto x = make(2, 3, 44100);
    x->set_mode(1);
    x->set_filter(1, 4000.f);
    x->set_filter(0, 400.f);
    x->set_level(1, 0.f);
    x->set_level(2, 2.f);
    x->set_level(8, 5.f);   // ignored
    x->set_level(-1, 5.f);  // ignored
    x->set_active(9, false);
    blocktest::noise n;
    for (int i = 0; i < 1000; i++) {
        const float in[2] = {n(), n()};
        x->process(in);
        ASSERT_EQ(x->get_value(0, 1), 0.f);
        ASSERT_EQ(x->get_value(1, 1), 0.f);
    }
    EXPECT_NE(x->get_value(0, 2), 0.f);
    EXPECT_EQ(x->get_value(2, 0), 0.f);  // no third channel
    EXPECT_EQ(x->get_value(0, 3), 0.f);  // no fourth band
    EXPECT_EQ(x->get_value(9, -1), 0.f);
}

struct recording_context : effects::graph_draw_context {
    std::vector<std::array<float, 4>> colours;
    std::vector<float> widths;
    void set_source_rgba(float r, float g, float b, float a) override { colours.push_back({r, g, b, a}); }
    void set_line_width(float w) override { widths.push_back(w); }
};

TEST(Crossover, GraphDrawsEachBandOnTheDbScaleAndCountsRedraws) {
    auto x = make(1, 2, 48000);
    EXPECT_EQ(x->redraw_graph, 1);
    x->set_mode(1);               // +1 for the split, +1 for the mode, held at 2
    EXPECT_EQ(x->redraw_graph, 2);
    x->set_filter(0, 1000.f, true);
    x->set_active(1, false);
    EXPECT_EQ(x->redraw_graph, 2);
    unsigned int layers = 0;
    EXPECT_TRUE(x->get_layers(0, 3, layers));
    EXPECT_EQ(layers, 4u);
    EXPECT_TRUE(x->get_layers(0, 0, layers));
    EXPECT_EQ(layers, 5u);

    const int points = 64;
    float data[points];
    recording_context ctx;
    ASSERT_TRUE(x->get_graph(0, 0, data, points, &ctx, nullptr));
    EXPECT_EQ(ctx.colours.size(), size_t(points));
    EXPECT_FLOAT_EQ(ctx.colours[0][3], 0.8f);
    // Point 0 is 20 Hz, deep in the low band's passband: 0 dB sits at 0.4.
    EXPECT_NEAR(data[0], 0.4f, 1e-4);
    ASSERT_TRUE(x->get_graph(1, 0, data, points, &ctx, nullptr));
    EXPECT_FLOAT_EQ(ctx.colours.back()[3], 0.3f);  // inactive band
    // −6 dB at the split on the graph scale: ln(0.5)/ln(256) + 0.4 = 0.275.
    const int at_split = static_cast<int>(std::round(points * std::log(1000.0 / 20) / std::log(1000.0)));
    const float split_f = 20.f * std::pow(1000.f, float(at_split) / points);
    EXPECT_NEAR(std::pow(256.f, data[at_split] - 0.4f), 0.5f, 0.5f * std::fabs(split_f / 1000.f - 1.f) + 0.02f);
    ASSERT_TRUE(x->get_graph(0, 0, data, points, nullptr, nullptr));  // no drawing context: data only

    for (int i = 0; i < 4; i++) EXPECT_FALSE(x->get_graph(2, 0, data, points, &ctx, nullptr));
    EXPECT_EQ(x->redraw_graph, 0);
    EXPECT_FALSE(x->get_layers(0, 1, layers));
    EXPECT_EQ(layers, 0u);
}

TEST(Crossover, TenSecondsOfNoiseAtTheParameterExtremesStayClean) {
    struct Corner {
        int mode;
        float low, high, level;
    };
    const Corner corners[] = {{0, 10.f, 20000.f, 0.f}, {2, 10.f, 20000.f, 4.f}, {1, 10.f, 11.f, 4.f}, {2, 18000.f, 20000.f, 1.f}};
    for (uint32_t sr : blocktest::test_rates) {
        for (const Corner& c : corners) {
            auto x = make(2, 3, sr);
            x->set_mode(c.mode);
            x->set_filter(1, c.high);
            x->set_filter(0, c.low);
            x->set_filter(1, c.high);
            for (int b = 0; b < 3; b++) x->set_level(b, c.level);
            blocktest::noise n(sr + c.mode);
            blocktest::clean_counter clean;
            for (uint32_t i = 0; i < 10 * sr; i++) {
                const float amp = (i / (sr / 2)) % 3 == 0 ? 0.f : 1.f;
                const float in[2] = {n() * amp, n() * amp};
                x->process(in);
                for (int ch = 0; ch < 2; ch++)
                    for (int b = 0; b < 3; b++) clean(x->get_value(ch, b));
            }
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, mode " << c.mode << ", first " << clean.first_bad;
        }
    }
    // The full 8 × 8 bank for a moment.
    auto x = make(8, 8, 48000);
    x->set_mode(2);
    for (int f = 6; f >= 0; f--) x->set_filter(f, 50.f * std::pow(2.5f, float(f)));
    blocktest::noise n;
    blocktest::clean_counter clean;
    for (int i = 0; i < 4800; i++) {
        float in[8];
        for (float& v : in) v = n();
        x->process(in);
        for (int ch = 0; ch < 8; ch++)
            for (int b = 0; b < 8; b++) clean(x->get_value(ch, b));
    }
    EXPECT_EQ(clean.bad, 0);
}

} // namespace
