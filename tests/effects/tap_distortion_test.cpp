/*
 * Tests a waveshaping distortion stage and the resampler that oversamples it. The stage picks an
 * oversampling factor of 2 or 1 from the sample rate and hands it to its resampler, whose own
 * settings are clamped and which must not change the level of what it passes. Other checks cover
 * the skipping of repeated parameter values, the level meter, the high-pass after the shaper, and
 * long noise runs at extreme settings. Each stage is set up in this order: rate, then activate(),
 * then parameters.
 */
#include "effects/tap_distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "block_signal_checks.h"

namespace {

TEST(TapDistortion, OversamplesByTwoOnlyWhileTwiceTheRateStaysWithin96k) {
    struct Case {
        uint32_t sr;
        int oversampling;
    };
    // Factor 2 holds only while twice the rate is at most 96 kHz: 48000 doubles to exactly 96000
    // and keeps it, while 48001 does not.
    for (Case c : {Case{44100, 2}, Case{48000, 2}, Case{48001, 1}, Case{96000, 1}, Case{22050, 2}}) {
        dsp::tap_distortion d;
        d.set_sample_rate(c.sr);
        EXPECT_EQ(d.oversampling, c.oversampling) << c.sr;
        EXPECT_EQ(d.resampler.factor, c.oversampling) << c.sr;
    }
}

TEST(Resampler, HoldsFactorAndStagesToTheirRanges) {
    struct Case {
        uint32_t sr;
        int factor, filters;
        uint32_t want_sr;
        int want_factor, want_filters;
    };
    // Factor 20 clamps to 16 and 9 stages clamp to 4. A zero rate becomes 2, and a zero factor or
    // stage count becomes 1.
    for (Case c : {Case{44100, 20, 9, 44100, 16, 4}, Case{0, 0, 0, 2, 1, 1}, Case{48000, 4, 3, 48000, 4, 3}}) {
        dsp::resampleN r;
        r.set_params(c.sr, c.factor, c.filters);
        EXPECT_EQ(r.srate, c.want_sr);
        EXPECT_EQ(r.factor, c.want_factor);
        EXPECT_EQ(r.filters, c.want_filters);
    }
}

TEST(Resampler, FactorOnePassesSamplesStraightThrough) {
    dsp::resampleN r;
    r.set_params(96000, 1, 2);
    for (double x : {0.5, -0.25, 1e-3}) {
        double* s = r.upsample(x);
        // With factor 1, the upsampled buffer holds the input in its first slot, and downsample
        // returns it bit for bit.
        EXPECT_EQ(s[0], x);
        EXPECT_EQ(r.downsample(s), x);
    }
}

TEST(Resampler, UpAndDownAgainKeepsThePassbandLevel) {
    // An interpolator must not change the level of what it passes: a 1 kHz tone comes back at
    // its own amplitude whatever the factor.
    for (int factor : {2, 4, 8}) {
        dsp::resampleN r;
        const uint32_t sr = 44100;
        r.set_params(sr, factor, 2);
        double peak = 0;
        for (int n = 0; n < 20000; n++) {
            const double x = 0.5 * std::sin(2 * std::numbers::pi * 1000 * n / sr);
            const double y = r.downsample(r.upsample(x));
            // The first 10000 samples are skipped so that the filters' start-up transient does not
            // count toward the peak.
            if (n > 10000) peak = std::max(peak, std::fabs(y));
        }
        EXPECT_NEAR(peak, 0.5, 0.01) << "factor " << factor;
    }
}

TEST(TapDistortion, RepeatedSettingsLeaveTheCurveUntouched) {
    dsp::tap_distortion d;
    d.set_sample_rate(48000);
    d.activate();
    d.set_params(2.f, 5.f);
    EXPECT_FLOAT_EQ(d.drive_ratio, 12.f / 5.f);
    d.pos_a = 123.f;  // would be recomputed by a real change
    d.set_params(2.f, 5.f);
    // The repeated pair leaves the poked value in place, so identical settings skip the
    // recomputation; changing drive alone overwrites it.
    EXPECT_EQ(d.pos_a, 123.f);
    d.set_params(2.f, 6.f);
    EXPECT_NE(d.pos_a, 123.f);
}

TEST(TapDistortion, LevelMeterIsTheLargestPositiveValueOfTheSample) {
    dsp::tap_distortion d;
    d.set_sample_rate(96000);  // no oversampling: the meter sees exactly one value
    d.activate();
    d.set_params(0.f, 5.f);
    // A negative sample leaves the meter at 0, because only positive values are taken.
    d.process(-0.8f);
    EXPECT_EQ(d.get_distortion_level(), 0.f);
    const float y = d.process(0.9f);
    EXPECT_GT(d.get_distortion_level(), 0.f);
    EXPECT_EQ(d.get_distortion_level(), y);
}

TEST(TapDistortion, DcIsBlockedAndNoDriveLeavesTheSignalClean) {
    // The high-pass after the shaper removes any constant offset: its pole sits at
    // 0.1·sr / (0.1·sr + 1), so after one second the response to a step has died away.
    for (float drive : {0.f, 0.1f, 5.f, 10.f}) {
        dsp::tap_distortion d;
        d.set_sample_rate(48000);
        d.activate();
        d.set_params(-3.f, drive);
        float y = 0;
        // At 48 kHz the pole is 4800/4801, a time constant of about 4801 samples. The 48000
        // samples are therefore about ten time constants, which leaves the step's residue well
        // under 1e-3.
        for (int n = 0; n < 48000; n++) y = d.process(0.5f);
        EXPECT_LT(std::fabs(y), 1e-3) << "drive " << drive;
    }
    // Without drive a tone passes at its own level.
    dsp::tap_distortion d;
    d.set_sample_rate(48000);
    d.activate();
    double peak = 0;
    for (int n = 0; n < 20000; n++) {
        const float y = d.process(0.5f * std::sin(2 * std::numbers::pi * 1000 * n / 48000));
        if (n > 10000) peak = std::max(peak, double(std::fabs(y)));
    }
    EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST(TapDistortion, TenSecondsOfNoiseAtTheParameterExtremesStayClean) {
    struct Corner {
        float blend, drive;
    };
    const Corner corners[] = {{-10.f, 0.1f}, {10.f, 10.f}, {-10.f, 10.f}, {10.f, 0.1f}, {0.f, 0.f}};
    for (uint32_t sr : blocktest::test_rates) {
        for (const Corner& c : corners) {
            dsp::tap_distortion d;
            d.set_sample_rate(sr);
            d.activate();
            d.set_params(c.blend, c.drive);
            blocktest::noise n(sr);
            blocktest::clean_counter clean;
            for (uint32_t i = 0; i < 10 * sr; i++) {
                // The signal is cut into thirds of a second. Every third slot, starting with the
                // first, is silent; the others carry noise at gain 1 in even seconds and gain 4 in
                // odd ones.
                const float amp = (i / (sr / 3)) % 3 == 0 ? 0.f : ((i / sr) % 2 ? 4.f : 1.f);
                clean(d.process(n() * amp));
            }
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, blend " << c.blend << ", drive " << c.drive << ", first "
                                    << clean.first_bad;
        }
    }
}

} // namespace
