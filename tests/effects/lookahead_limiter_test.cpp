#include "effects/lookahead_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "block_signal_checks.h"

namespace {

// Runs a mono signal (fed to both channels) through the limiter; returns the left output.
std::vector<float> run(dsp::lookahead_limiter& lim, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        float l = in[i], r = in[i];
        lim.process(l, r);
        EXPECT_EQ(l, r);
        out[i] = l;
    }
    return out;
}

dsp::lookahead_limiter make(uint32_t sr, float limit, float attack_ms, float release_ms) {
    dsp::lookahead_limiter lim;
    lim.set_params(limit, attack_ms, release_ms);
    lim.set_sample_rate(sr);
    lim.activate();
    return lim;
}

// The sample index where the output reaches its largest magnitude.
size_t loudest(const std::vector<float>& v) {
    return std::max_element(v.begin(), v.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
           v.begin();
}

TEST(LookaheadLimiter, GainRampsLinearlyOverTheAttackAndMeetsThePeakExactly) {
    // 5 ms at 48 kHz: the gain must fall along a straight line over 240 samples, reach
    // threshold / peak exactly when the peak is output, then recover at (1 − g) / (sr · release).
    const uint32_t sr = 48000;
    const float threshold = 0.5f, release_s = 0.05f, level = 0.25f;
    const int ramp = 240;
    auto lim = make(sr, threshold, 5.f, release_s * 1000.f);

    const size_t t0 = 2000;
    std::vector<float> in(6000, level);
    in[t0] = 1.f;
    auto out = run(lim, in);

    const size_t peak_out = loudest(out);
    ASSERT_GT(peak_out, t0);
    const size_t latency = peak_out - t0;
    EXPECT_EQ(latency, size_t(ramp - 1));  // the ring holds `ramp` frames, the newest is read last
    // The gain is a running float sum of 240 equal steps: exact up to rounding.
    EXPECT_NEAR(out[peak_out], threshold, 1e-5);

    // Before the look-ahead reaches the peak the level passes untouched.
    for (size_t t = t0 - 200; t < t0; t++) ASSERT_FLOAT_EQ(out[t], level) << t;
    // The ramp: sample m of the ramp carries gain 1 − m · (1 − 0.5) / 240.
    for (int m = 1; m < ramp; m++) {
        const double gain = 1.0 - m * (1.0 - threshold) / ramp;
        ASSERT_NEAR(out[t0 + m - 1], level * gain, 5e-6) << "ramp sample " << m;
    }
    // The release: a straight line back up from 0.5.
    const double slope = (1.0 - threshold) / (sr * release_s);
    for (int m : {1, 100, 1000, 2000}) {
        const double gain = std::min(1.0, threshold + m * slope);
        ASSERT_NEAR(out[peak_out + m], level * gain, 1e-4) << "release sample " << m;
    }
    EXPECT_FLOAT_EQ(out.back(), level);  // fully recovered after 2400 samples
}

TEST(LookaheadLimiter, ALaterPeakBendsTheRampOnlyWhenItNeedsAStrongerReduction) {
    const float threshold = 0.5f, level = 0.1f, release_s = 0.05f;
    const uint32_t sr = 48000;
    const size_t t0 = 2000, late = 239;

    {
        // 4.0 needs gain 0.125: one straight line from the gain when it arrives down to 0.125
        // when it leaves; the earlier 1.0 is output on that line, below the threshold.
        auto lim = make(sr, threshold, 5.f, release_s * 1000.f);
        std::vector<float> in(5000, level);
        in[t0] = 1.f;
        in[t0 + 100] = 4.f;
        auto out = run(lim, in);
        EXPECT_NEAR(out[t0 + 100 + late], threshold, 2e-5);
        const double g_start = out[t0 + 100] / level;
        const double slope = (0.125 - g_start) / late;
        for (size_t k = 0; k < late; k++) {
            const size_t t = t0 + 100 + k;
            ASSERT_NEAR(out[t], in[t - late] * (g_start + slope * k), 2e-5) << "sample " << k;
        }
        EXPECT_LT(out[t0 + late], threshold * 0.9f);
    }
    {
        // 0.6 only needs 0.833, which the release from the first peak stays under: the first
        // peak is met exactly and the second comes out on the release line.
        auto lim = make(sr, threshold, 5.f, release_s * 1000.f);
        std::vector<float> in(5000, level);
        in[t0] = 1.f;
        in[t0 + 100] = 0.6f;
        auto out = run(lim, in);
        EXPECT_NEAR(out[t0 + late], threshold, 1e-5);
        const double release_slope = (1.0 - threshold) / (sr * release_s);
        EXPECT_NEAR(out[t0 + 100 + late], 0.6 * (threshold + 100 * release_slope), 1e-5);
    }
}

TEST(LookaheadLimiter, RandomPeaksNeverExceedTheThreshold) {
    for (uint32_t sr : blocktest::test_rates) {
        for (float attack : {0.5f, 5.f, 30.f}) {
            const float threshold = 0.3f;
            auto lim = make(sr, threshold, attack, 20.f);
            blocktest::noise n(sr + static_cast<uint32_t>(attack * 10), 0.4f);
            std::mt19937 spikes(7);
            float worst = 0;
            for (int i = 0; i < static_cast<int>(sr); i++) {
                float l = n(), r = n();
                if (spikes() % 97 == 0) l *= 1.f + (spikes() % 20);
                lim.process(l, r);
                worst = std::max({worst, std::fabs(l), std::fabs(r)});
            }
            // Float ramps drift by a fraction of an ulp per step over the look-ahead.
            const float frames = sr * attack / 1000.f;
            EXPECT_LE(worst, threshold * (1 + 1e-5f + 1.5e-7f * frames)) << sr << " Hz, attack " << attack;
        }
    }
}

TEST(LookaheadLimiter, AttenuationReportsTheLowestGainOnce) {
    auto lim = make(48000, 0.5f, 1.f, 50.f);
    std::vector<float> in(1000, 0.f);
    in[500] = 2.f;
    run(lim, in);
    EXPECT_NEAR(lim.get_attenuation(), 0.25f, 1e-6);
    EXPECT_EQ(lim.get_attenuation(), 1.f);
}

TEST(LookaheadLimiter, LookAheadFollowsTheAttackOnlyAfterResetAndStaysInsideTheRing) {
    struct Case {
        float attack_ms;
        size_t latency;  // samples from a peak in to its output at 48 kHz
    };
    // 0 ms: the shortest look-ahead (the frame itself); above 100 ms: held at the ring size.
    for (Case c : {Case{5.f, 239}, Case{0.f, 0}, Case{100.f, 4799}, Case{1000.f, 4799}, Case{-3.f, 0}}) {
        auto lim = make(48000, 0.5f, 5.f, 50.f);
        lim.set_params(0.5f, c.attack_ms, 50.f);
        {
            std::vector<float> in(2000, 0.f);
            in[1000] = 1.f;
            auto out = run(lim, in);
            EXPECT_EQ(loudest(out), 1239u) << "a new attack must wait for reset";
        }
        lim.reset();
        std::vector<float> in(20000, 0.f);
        in[10000] = 1.f;
        auto out = run(lim, in);
        EXPECT_EQ(loudest(out), 10000 + c.latency) << c.attack_ms << " ms";
        EXPECT_NEAR(out[10000 + c.latency], 0.5f, 1e-7 * (c.latency + 1) + 1e-6) << c.attack_ms << " ms";
    }
}

TEST(LookaheadLimiter, FirstLookAheadAfterResetIsSilentAndUnsetLimiterPassesThrough) {
    auto lim = make(48000, 0.9f, 5.f, 50.f);
    std::vector<float> in(480, 0.3f);
    auto out = run(lim, in);
    for (size_t t = 0; t < 240; t++) ASSERT_EQ(out[t], 0.f) << t;

    dsp::lookahead_limiter unset;
    float l = 0.7f, r = -0.2f;
    unset.process(l, r);
    EXPECT_EQ(l, 0.7f);
    EXPECT_EQ(r, -0.2f);
}

TEST(LookaheadLimiter, PeaksRightAfterAResetAreLimitedLikeAnyOther) {
    // One peak inside the first look-ahead after the reset (its output falls in the silent
    // stretch) and one just after it: the second must still come out at the threshold.
    for (size_t first : {20u, 100u, 230u}) {
        auto lim = make(48000, 0.5f, 5.f, 50.f);
        std::vector<float> in(2000, 0.1f);
        in[first] = 2.f;
        in[300] = 2.f;
        auto out = run(lim, in);
        for (size_t t = 0; t < 240; t++) ASSERT_EQ(out[t], 0.f) << t;
        for (size_t t = 240; t < out.size(); t++) ASSERT_LE(std::fabs(out[t]), 0.5f + 1e-5f) << first << " @" << t;
        EXPECT_NEAR(out[first + 239], 0.5f, 1e-5) << first;
        EXPECT_NEAR(out[300 + 239], 0.5f, 1e-5) << first;
    }
}

TEST(LookaheadLimiter, AutomaticReleaseAimsAtTheAveragePeakStillInTheWindow) {
    // A peak of 1.0 over 0.25 followed by 40 peaks of 0.3 inside its window. When the big peak
    // leaves, the plain release heads for 1 at (1 − g) / (sr · release); the automatic release
    // heads for threshold / average window peak = 0.25 / 0.3 instead, a gentler slope.
    const uint32_t sr = 48000;
    const float threshold = 0.25f, release_s = 0.02f, level = 0.05f;
    const size_t t0 = 2000, late = 239;
    std::vector<float> in(4000, level);
    in[t0] = 1.f;
    for (size_t t = t0 + 5; t <= t0 + 200; t += 5) in[t] = 0.3f;

    auto plain = make(sr, threshold, 5.f, release_s * 1000.f);
    dsp::lookahead_limiter asc;
    asc.set_params(threshold, 5.f, release_s * 1000.f, 1.f, true, 1.f);
    asc.set_sample_rate(sr);
    auto a = run(plain, in);
    auto b = run(asc, in);
    EXPECT_FALSE(plain.get_asc());
    EXPECT_TRUE(asc.get_asc());
    EXPECT_FALSE(asc.get_asc());

    auto slope_at = [&](const std::vector<float>& out, size_t k) {
        return (out[t0 + late + k + 1] - out[t0 + late + k]) / level;
    };
    const double g = threshold;
    const double plain_slope = (1 - g) / (sr * release_s);
    const double asc_slope = (threshold / 0.3 - g) / (sr * release_s);
    EXPECT_NEAR(slope_at(a, 1), plain_slope, plain_slope * 0.01);
    EXPECT_NEAR(slope_at(b, 1), asc_slope, asc_slope * 0.01);
}

TEST(LookaheadLimiter, TenSecondsOfNoiseAtTheParameterExtremesStayClean) {
    struct Corner {
        float limit, attack, release, weight;
        bool asc;
        float asc_coeff;
    };
    const Corner corners[] = {
        {1.f / 1024, 0.f, 1.f, 1.f, true, 0.0625f},
        {1.f, 100.f, 1000.f, 1.f, false, 1.f},
        {1.f / 1024, 100.f, 1.f, 1.f, true, 1.f},
        {1.f, 0.f, 1000.f, 1.f, true, 0.0625f},
    };
    for (uint32_t sr : blocktest::test_rates) {
        for (const Corner& c : corners) {
            dsp::lookahead_limiter lim;
            lim.set_params(c.limit, c.attack, c.release, c.weight, c.asc, c.asc_coeff);
            lim.set_sample_rate(sr);
            blocktest::noise n(sr, 1.f);
            blocktest::clean_counter clean;
            for (uint32_t i = 0; i < 10 * sr; i++) {
                // Bursts of loud noise with silent gaps, so release and recovery run too.
                const float amp = (i / (sr / 4)) % 3 == 2 ? 0.f : ((i / (sr / 2)) % 2 ? 8.f : 1.f);
                float l = n() * amp, r = n() * amp;
                lim.process(l, r);
                clean(l);
                clean(r);
            }
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, limit " << c.limit << ", first " << clean.first_bad;
            EXPECT_TRUE(std::isfinite(lim.gain));
        }
    }
}

} // namespace
