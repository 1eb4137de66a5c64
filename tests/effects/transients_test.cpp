/*
 * Tests a transient shaper that turns attack and release settings into per-sample coefficients and
 * into squared, sign-dependent levels. It scales each frame by a gain driven by a separate
 * detector value passed to process(). Frames wait in a ring for the look-ahead before leaving. The
 * gain can change by at most max_step per sample in either direction. Channels and sample rate are
 * set before parameters, and processing with neither of them set must still pass audio.
 */
#include "effects/transients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "block_signal_checks.h"

namespace {

TEST(Transients, CoefficientsFollowTheirTimeConstants) {
    for (uint32_t sr : blocktest::test_rates) {
        dsp::transients t;
        t.set_sample_rate(sr);
        t.set_params(10.f, 0.f, 100.f, 0.f, 1.f, 0);
        // A factor 4 per millisecond, 1 ms to −40 dB, 200 ms to −40 dB, halving per release time.
        EXPECT_NEAR(std::pow(t.max_step, 0.001 * sr), 4.0, 1e-9) << sr;
        EXPECT_NEAR(std::pow(t.attack_coeff, 0.001 * sr), 0.01, 1e-9) << sr;
        EXPECT_NEAR(std::pow(t.release_coeff, 0.2 * sr), 0.01, 1e-6) << sr;
        EXPECT_NEAR(std::pow(t.release_factor, 0.1 * sr), 0.5, 1e-6) << sr;
    }
    dsp::transients t;
    t.set_sample_rate(48000);
    // 4^(1/48) = e^(ln 4 / 48) ≈ 1.0293, the fourfold rise spread over the 48 samples of one
    // millisecond.
    EXPECT_NEAR(t.max_step, 1.0293, 1e-4);
}

TEST(Transients, LevelsAreSquaredWithTheirOwnScalesPerSign) {
    struct Case {
        float att_in, rel_in, att_level, rel_level;
    };
    // Positive inputs are scaled by 8, squared, then multiplied by 0.25 for attack or 0.5 for
    // release. Negative inputs are scaled by 4, squared and multiplied by −0.25 for both, so at
    // the same magnitude a cut is four times weaker than an attack boost.
    const Case cases[] = {
        {0.5f, 0.5f, 4.f, 8.f},     // 0.25·(8·0.5)², 0.5·(8·0.5)²
        {-0.5f, -0.5f, -1.f, -1.f}, // −0.25·(4·0.5)²
        {1.f, 1.f, 16.f, 32.f},
        {-1.f, -1.f, -4.f, -4.f},
        {0.f, 0.f, 0.f, 0.f},
    };
    for (const Case& c : cases) {
        dsp::transients t;
        t.set_params(20.f, c.att_in, 200.f, c.rel_in, 0.5f, 0);
        EXPECT_FLOAT_EQ(t.attack_level, c.att_level) << c.att_in;
        EXPECT_FLOAT_EQ(t.release_level, c.rel_level) << c.rel_in;
    }
}

TEST(Transients, NeutralLevelsDelayTheFramesByTheHeldLookAhead) {
    struct Case {
        int requested, applied;
    };
    // The requested look-ahead is clamped to 0..100 frames, so 150 becomes 100 and −5 becomes 0.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{37, 37}, Case{100, 100}, Case{150, 100}, Case{-5, 0}}) {
        dsp::transients t;
        t.set_channels(2);
        t.set_sample_rate(48000);
        t.set_params(20.f, 0.f, 200.f, 0.f, 0.5f, c.requested);
        EXPECT_EQ(t.lookahead, c.applied);
        blocktest::noise n(c.requested + 100);
        std::vector<float> left, right;
        for (int i = 0; i < 600; i++) {
            float frame[2] = {n(), n()};
            left.push_back(frame[0]);
            right.push_back(frame[1]);
            // The left sample serves as the detector value. With both levels at 0 the gain stays
            // neutral, so each output must equal the input from exactly the applied number of
            // frames earlier, and must be zero until the ring has filled.
            t.process(frame, frame[0]);
            const int src = i - c.applied;
            ASSERT_EQ(frame[0], src >= 0 ? left[src] : 0.f) << c.requested << " frame " << i;
            ASSERT_EQ(frame[1], src >= 0 ? right[src] : 0.f) << c.requested << " frame " << i;
        }
    }
}

TEST(Transients, AnAttackBoostRisesAtMostFourfoldPerMillisecond) {
    const uint32_t sr = 48000;
    struct Case {
        float att_level;
        bool boost;
    };
    for (Case c : {Case{1.f, true}, Case{-1.f, false}}) {
        dsp::transients t;
        t.set_sample_rate(sr);
        t.set_params(30.f, c.att_level, 300.f, 0.f, 1.f, 0);
        double prev = 1.0, extreme = 1.0;
        for (int i = 0; i < 4800; i++) {
            // 10 ms of near silence, then a loud tone.
            float x = i < 480 ? 1e-6f : 0.5f * std::sin(2 * M_PI * 440 * i / sr);
            float frame = x;
            t.process(&frame, x);
            const double g = t.new_gain;
            // Look-ahead 0: the frame leaves scaled by the gain its own level produced.
            ASSERT_FLOAT_EQ(frame, static_cast<float>(x * g)) << i;
            // Consecutive gains may differ by at most a factor of max_step up or down; the 1e-12
            // slack absorbs rounding in the ratio.
            ASSERT_LE(g / prev, t.max_step * (1 + 1e-12)) << i;
            ASSERT_GE(g / prev, 1 / t.max_step * (1 - 1e-12)) << i;
            extreme = c.boost ? std::max(extreme, g) : std::min(extreme, g);
            prev = g;
        }
        if (c.boost) {
            EXPECT_GT(extreme, 2.0);
        } else {
            EXPECT_LT(extreme, 0.5);
        }
    }
}

TEST(Transients, ASustainBoostOrCutActsOnTheDecayingTail) {
    // After the attack the level falls; the held release envelope then lies above it, so the
    // sustain part of the gain follows the sign of the release level.
    const uint32_t sr = 48000;
    struct Case {
        float rel_level;
        bool boost;
    };
    for (Case c : {Case{0.5f, true}, Case{-0.5f, false}}) {
        dsp::transients t;
        t.set_sample_rate(sr);
        t.set_params(1.f, 0.f, 300.f, c.rel_level, 0.9f, 0);
        double tail_gain = 1.0;
        for (int i = 0; i < 24000; i++) {
            // A struck tone: full level, then an exponential decay of 100 ms.
            const float env = i < 480 ? 1.f : std::exp(-(i - 480) / (0.1f * sr));
            const float x = env * std::sin(2 * static_cast<float>(M_PI) * 220 * i / sr);
            float frame = x;
            t.process(&frame, x);
            // Sample 12000 lies 11520 samples into the decay, about 2.4 of its 4800-sample time
            // constants, so the tone has fallen to roughly 9% of its starting level.
            if (i == 12000) tail_gain = t.new_gain;
        }
        if (c.boost) {
            EXPECT_GT(tail_gain, 1.1) << c.rel_level;
        } else {
            EXPECT_LT(tail_gain, 0.9) << c.rel_level;
        }
    }
}

TEST(Transients, ProcessingBeforeSetUpIsSafe) {
    // No channels and no sample rate yet: a single-channel ring exists, the frame passes.
    dsp::transients t;
    float x = 0.25f;
    // Before any set-up, the frame passes unchanged and without delay.
    t.process(&x, x);
    EXPECT_EQ(x, 0.25f);
    t.set_sample_rate(44100);
    t.set_params(10.f, 0.f, 100.f, 0.f, 1.f, 3);
    for (int i = 0; i < 10; i++) {
        float y = 0.5f;
        t.process(&y, y);
        // With a look-ahead of 3, the first three outputs come from the empty ring as 0; after
        // that the constant 0.5 passes at unit gain.
        EXPECT_EQ(y, i >= 3 ? 0.5f : 0.f);
    }
}

TEST(Transients, TenSecondsOfNoiseAtTheParameterExtremesStayClean) {
    struct Corner {
        float att_time, att_level, rel_time, rel_level, sust;
        int look;
    };
    // 2^−12 is the smallest sustain value the corners use, and 1 is the largest.
    const float min_thres = std::pow(2.f, -12.f);
    const Corner corners[] = {
        {1.f, -1.f, 1.f, -1.f, min_thres, 0},
        {500.f, 1.f, 5000.f, 1.f, 1.f, 100},
        {1.f, 1.f, 5000.f, -1.f, 1.f, 100},
        {500.f, -1.f, 1.f, 1.f, min_thres, 0},
    };
    for (uint32_t sr : blocktest::test_rates) {
        for (const Corner& c : corners) {
            dsp::transients t;
            t.set_channels(2);
            t.set_sample_rate(sr);
            t.set_params(c.att_time, c.att_level, c.rel_time, c.rel_level, c.sust, c.look);
            blocktest::noise n(sr ^ c.look);
            blocktest::clean_counter clean;
            for (uint32_t i = 0; i < 10 * sr; i++) {
                // Alternating loud bursts, quiet passages and digital silence.
                const uint32_t seg = (i / (sr / 5)) % 4;
                const float amp = seg == 0 ? 1.f : seg == 1 ? 1e-4f : seg == 2 ? 0.f : 0.3f;
                float frame[2] = {n() * amp, n() * amp};
                // The detector gets the larger magnitude of the two channels, so one gain serves
                // both.
                t.process(frame, std::max(std::fabs(frame[0]), std::fabs(frame[1])));
                clean(frame[0]);
                clean(frame[1]);
            }
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, corner " << (&c - corners) << ", first " << clean.first_bad;
            // The gain itself must also stay finite after the silent and near-silent passages.
            EXPECT_TRUE(std::isfinite(t.new_gain));
        }
    }
}

} // namespace
