/*
 * Tests dsp::reverb directly: the section lengths and decay factors for each room type, the
 * impulse response without feedback, feedback crossing between channels, silence after reset, and
 * stability at extreme settings. The setters only store values. update_times derives the
 * fixed-point lengths tl/tr and the decays ldec/rdec from them, and reset empties the delay lines.
 * process works in place on a single stereo sample per call.
 */
#include "effects/reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "block_signal_checks.h"

namespace {

// Section lengths in samples per room type (left, right), from the room table.
const int lengths[6][2][6] = {
    {{397, 457, 549, 649, 773, 877}, {383, 429, 631, 756, 803, 901}},
    {{697, 957, 649, 1049, 473, 587}, {783, 929, 531, 1177, 501, 681}},
    {{697, 957, 649, 1249, 1573, 1877}, {783, 929, 531, 1377, 1671, 1781}},
    {{1097, 1057, 1049, 1083, 1075, 1003}, {1087, 1031, 1039, 1055, 1099, 1073}},
    {{197, 357, 549, 949, 1173, 1477}, {133, 229, 431, 1277, 1671, 1881}},
    {{197, 257, 549, 619, 1173, 1577}, {133, 179, 431, 497, 1371, 1881}},
};

// The reverb holds 24 KB of delay lines: keep it off the test's stack.
std::unique_ptr<dsp::reverb> make(int type, float diffusion, float fb, float lfo_hz = 0.f) {
    auto r = std::make_unique<dsp::reverb>();
    r->set_sample_rate(48000);
    r->set_type(type);
    r->set_diffusion(diffusion);
    r->set_fb(fb);
    r->set_lfo_rate(lfo_hz);
    // update_times must follow every setter, because the lengths and decays are computed from the
    // stored settings only here.
    r->update_times();
    r->reset();
    return r;
}

// Type 7 and type −1 lie outside the table and both use row 2, the same sections as type 2.
TEST(Reverb, SectionsDecayByExpOfMinusLengthOverD) {
    struct Case {
        int type, table_row;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{5, 5}, Case{7, 2}, Case{-1, 2}}) {
        for (float diffusion : {0.f, 0.5f, 1.f}) {
            auto r = make(c.type, diffusion, 0.f);
            // D grows linearly with diffusion: 1000 at 0, 2200 at 0.5 and 3400 at 1. At 0.5 the
            // 397-sample section decays by exp(−397 / 2200) ≈ 0.835.
            const double D = diffusion * 2400.0 + 1000.0;
            for (int i = 0; i < 6; i++) {
                // The lengths are stored shifted left by 16 bits, a 16.16 fixed-point value, so
                // 397 is stored as 397 · 65536.
                EXPECT_EQ(r->tl[i], lengths[c.table_row][0][i] << 16) << c.type;
                EXPECT_EQ(r->tr[i], lengths[c.table_row][1][i] << 16) << c.type;
                EXPECT_NEAR(r->ldec[i], std::exp(-lengths[c.table_row][0][i] / D), 1e-6) << c.type << " L" << i;
                EXPECT_NEAR(r->rdec[i], std::exp(-lengths[c.table_row][1][i] / D), 1e-6) << c.type << " R" << i;
            }
        }
    }
    EXPECT_NEAR(make(0, 0.f, 0.f)->ldec[0], 0.672, 5e-4);  // exp(−0.397)
    EXPECT_STREQ(effects::reverb_room_sizes[3], "Tunnel-like");
}

TEST(Reverb, WithoutFeedbackEachOutputIsTheInputThroughTwoAllPasses) {
    // Two all-pass combs in series: the first output sample is g1·g2, later ones come at the
    // comb delays, and the response keeps the impulse's energy (|H| = 1 at every frequency).
    auto r = make(0, 0.f, 0.f);
    std::vector<float> left, right;
    for (int n = 0; n < 60000; n++) {
        float l = n == 0 ? 1.f : 0.f, rr = 0.f;
        r->process(l, rr);
        left.push_back(l);
        right.push_back(rr);
    }
    // These are the decays of left sections 0 and 1 at diffusion 0 (D = 1000): about 0.672 and
    // 0.633. Their product, about 0.425, is the first output sample.
    const double g1 = std::exp(-397 / 1000.0), g2 = std::exp(-457 / 1000.0);
    EXPECT_NEAR(left[0], g1 * g2, 1e-6);
    // Nothing can come out between the direct term and the shorter comb delay of 397 samples.
    for (int n = 1; n < 397; n++) ASSERT_EQ(left[n], 0.f) << n;
    // Next terms: (1 − g1²)·(−g2) at 397 and (−g1)·(1 − g2²) at 457.
    EXPECT_NEAR(left[397], -(1 - g1 * g1) * g2, 1e-6);
    EXPECT_NEAR(left[457], -g1 * (1 - g2 * g2), 1e-6);
    // The sum of squares over 60000 samples must come within 1e-4 of the impulse's unit energy.
    // The tail beyond that point is too small to count.
    double energy = 0;
    for (float v : left) energy += double(v) * v;
    EXPECT_NEAR(energy, 1.0, 1e-4);
    for (float v : right) ASSERT_EQ(v, 0.f);  // the chains are independent without feedback
}

TEST(Reverb, FeedbackCrossesIntoTheOtherChannel) {
    // Type 2 with feedback 0.7 and a 0.5 Hz LFO. The impulse goes in on the left only, so any
    // energy on the right must come through the feedback path.
    auto r = make(2, 0.5f, 0.7f, 0.5f);
    double right_energy = 0;
    for (int n = 0; n < 20000; n++) {
        float l = n == 0 ? 1.f : 0.f, rr = 0.f;
        r->process(l, rr);
        right_energy += double(rr) * rr;
    }
    EXPECT_GT(right_energy, 1e-3);
}

TEST(Reverb, AfterResetSilenceStaysSilentWhateverTheLfo) {
    auto r = make(4, 1.f, 0.9f, 3.f);
    blocktest::noise n;
    for (int i = 0; i < 5000; i++) {
        float l = n(), rr = n();
        r->process(l, rr);
    }
    // After reset, exact zeros in must give exact zeros out for 20000 samples. This holds with
    // feedback 0.9 and a 3 Hz LFO, so reset leaves nothing behind that could still be heard.
    r->reset();
    for (int i = 0; i < 20000; i++) {
        float l = 0.f, rr = 0.f;
        r->process(l, rr);
        ASSERT_EQ(l, 0.f) << i;
        ASSERT_EQ(rr, 0.f) << i;
    }
}

TEST(Reverb, TenSecondsOfNoiseAtTheParameterExtremesStayClean) {
    struct Corner {
        int type;
        float diffusion, fb, cutoff, lfo;
    };
    // The corners cover both cutoff extremes (20 Hz and 100 kHz), feedback 0.99, the fastest LFO
    // and type 9, which lies outside the table.
    const Corner corners[] = {
        {0, 0.f, 0.f, 20.f, 0.f},
        {2, 1.f, 0.99f, 100000.f, 10.f},
        {5, 1.f, 0.99f, 20.f, 10.f},
        {9, 0.f, 0.99f, 100000.f, 0.f},
    };
    for (uint32_t sr : blocktest::test_rates) {
        for (const Corner& c : corners) {
            auto r = std::make_unique<dsp::reverb>();
            r->set_sample_rate(sr);
            r->set_type(c.type);
            r->set_diffusion(c.diffusion);
            r->set_fb(c.fb);
            r->set_cutoff(c.cutoff);
            r->set_lfo_rate(c.lfo);
            r->update_times();
            r->reset();
            blocktest::noise n(sr + c.type);
            blocktest::clean_counter clean;
            for (uint32_t i = 0; i < 10 * sr; i++) {
                // Noise, then a long tail into digital silence.
                const float amp = i < 3 * sr ? 1.f : 0.f;
                float l = n() * amp, rr = n() * amp;
                r->process(l, rr);
                // Every output sample, on both channels, goes through the clean counter, including
                // the whole decaying tail.
                clean(l);
                clean(rr);
            }
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, type " << c.type << ", first " << clean.first_bad;
        }
    }
}

} // namespace
