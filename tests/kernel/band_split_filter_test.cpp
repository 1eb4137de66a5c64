/*
 * Checks the three-band splitter's filter settings and state. For a single 4-pole SV filter it
 * covers the coefficients at default and clamped settings, and for the bank its default split
 * points and the rule that keeps the two split points ordered. It also checks that reset moves all
 * four filters to the middle and clears both filter state and band buffers, and that a new sample
 * rate reaches every filter.
 */
#include "kernel/BandSplitFilter3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

TEST(SVFilter4Pole1, CoefficientsFollowTheCutoffAndResonance) {
    SVFilter4Pole1 f;
    // Cutoff 0.5 maps to 440 / 14080 * 0.5; resonance 0 gives q2 = 0.05.
    const float c = 440.0f / 14080.0f * 0.5f;
    EXPECT_FLOAT_EQ(f.cf, c);
    EXPECT_FLOAT_EQ(f.booster, 1.65f);
    // The expected cq is 1 / (q2 * (2 - cf) * 25) with q2 = 0.05. The tolerance allows for float
    // rounding against the double reference.
    EXPECT_NEAR(f.cq, 1.0 / (0.05 * (2.0 - c) * 25.0), 1e-5);

    f.setCutoff(0.0f);
    // A cutoff of 0 is floored at 0.0012 rather than mapped to 0.
    EXPECT_FLOAT_EQ(f.cf, 0.0012f);
    f.setCutoff(1.0f);
    EXPECT_FLOAT_EQ(f.cf, 1.0f);

    f.fResonance = 2.0f;  // clamped to 1: q2 = 1.05
    f.processParameters();
    EXPECT_FLOAT_EQ(f.resonance, 1.0f);
    // booster is 0.7 + (1 - q2); with q2 = 1.05 that gives 0.65.
    EXPECT_FLOAT_EQ(f.booster, 0.7f + (1.0f - 1.05f));
    EXPECT_NEAR(f.cq, 1.0 / (1.05 * 1.0 * 25.0), 1e-6);
}

TEST(BandSplitFilter3, ConstructionSetsSplitPointsGainsAndSilence) {
    auto bank = std::make_unique<BandSplitFilter3>();
    EXPECT_FLOAT_EQ(bank->fCutoff1, 0.333f);
    EXPECT_FLOAT_EQ(bank->fCutoff2, 0.666f);
    EXPECT_FLOAT_EQ(bank->lpf[1].fCutoff, 0.333f);
    EXPECT_FLOAT_EQ(bank->hpf[0].fCutoff, 0.666f);
    // Only the product of the three band gains is fixed here, not each gain.
    EXPECT_FLOAT_EQ(bank->fGainLP * bank->fGainBP * bank->fGainHP, 1.0f);
    EXPECT_FLOAT_EQ(bank->fSamplerate, 48000.0f);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(bank->bufferLP[c][0], 0.0f);
        // Both the first sample and sample 4095 must start at zero in each of the two channels.
        EXPECT_EQ(bank->bufferBP[c][4095], 0.0f);
    }
}

TEST(BandSplitFilter3, SplitPointsStayOrderedAndInRange) {
    auto bank = std::make_unique<BandSplitFilter3>();
    // With cutoff2 at 0.66, the values 1.5, -0.1 and NaN are all rejected and cutoff1 keeps 0.333.
    // Then 0.8 is accepted but pulled down to cutoff2 and reaches lpf[0].
    bank->setCutoff2(0.66f);
    bank->setCutoff1(1.5f);
    EXPECT_FLOAT_EQ(bank->fCutoff1, 0.333f);
    bank->setCutoff1(-0.1f);
    EXPECT_FLOAT_EQ(bank->fCutoff1, 0.333f);
    bank->setCutoff1(std::nanf(""));
    EXPECT_FLOAT_EQ(bank->fCutoff1, 0.333f);
    bank->setCutoff1(0.8f);
    EXPECT_FLOAT_EQ(bank->fCutoff1, 0.66f);
    EXPECT_FLOAT_EQ(bank->lpf[0].fCutoff, 0.66f);

    auto other = std::make_unique<BandSplitFilter3>();
    // 0.2 lies below cutoff1 (0.333), so cutoff2 is raised to it. The result reaches hpf[1].
    other->setCutoff2(0.2f);
    EXPECT_FLOAT_EQ(other->fCutoff2, 0.333f);
    EXPECT_FLOAT_EQ(other->hpf[1].fCutoff, 0.333f);
}

TEST(BandSplitFilter3, ResetReturnsEveryFilterToTheMiddleAndClears) {
    auto bank = std::make_unique<BandSplitFilter3>();
    // Dirty one band-buffer sample and one filter state so the checks below show that reset
    // cleared them.
    bank->bufferHP[1][17] = 0.5f;
    bank->lpf[0].b3 = 0.25f;
    bank->reset();
    for (auto* f : {&bank->lpf[0], &bank->lpf[1], &bank->hpf[0], &bank->hpf[1]}) {
        EXPECT_FLOAT_EQ(f->fCutoff, 0.5f);
        EXPECT_EQ(f->b3, 0.0f);
    }
    EXPECT_EQ(bank->bufferHP[1][17], 0.0f);
    // The split points stay stored even though the filters no longer use them.
    EXPECT_FLOAT_EQ(bank->fCutoff1, 0.333f);

    bank->setSamplerate(44100.0f);
    for (auto* f : {&bank->lpf[0], &bank->lpf[1], &bank->hpf[0], &bank->hpf[1]}) EXPECT_FLOAT_EQ(f->fSamplerate, 44100.0f);
}

}  // namespace
