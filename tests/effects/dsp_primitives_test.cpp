/*
 * Checks the low-level DSP helpers against exact values. They cover flushing of tiny and
 * non-finite samples, saturating casts and an unsigned fixed-point type used as a wrapping
 * oscillator phase. They also cover a compile-time sine table, linear parameter smoothing, a delay
 * line read at fractional positions, and the rate, phase and delay conversions of the modulation
 * base class. Most checks are tables of inputs and expected outputs, so each boundary is tested on
 * its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/dsp_primitives.h"
#include "effects/modulation_effect.h"
#include "effects/simple_delay.h"
#include "effects/sine_table.h"

namespace {

// Float samples smaller in magnitude than 2^-24 become 0, subnormals included, while values at or
// above it, such as 1e-7, pass unchanged.
TEST(Sanitize, FlushesResidueAndDenormalsKeepsAudibleValues) {
    struct Case {
        float in;
        float out;
    } cases[] = {
        {1e-9f, 0.f},
        {-1e-9f, 0.f},
        {std::numeric_limits<float>::denorm_min(), 0.f},
        {-std::numeric_limits<float>::min() / 2, 0.f},
        {1e-7f, 1e-7f},
        {-1e-7f, -1e-7f},
        {0x1p-24f, 0x1p-24f},  // threshold itself stays
        {1.f, 1.f},
        {0.f, 0.f},
    };
    for (const Case& c : cases) {
        float v = c.in;
        dsp::sanitize(v);
        EXPECT_EQ(v, c.out) << "input " << c.in;
    }
}

TEST(Sanitize, DoubleVariants) {
    double a = 1e-9, b = 1e-7;
    dsp::sanitize(a);
    dsp::sanitize(b);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 1e-7);

    // sanitize_denormal also turns infinities and NaN into 0, yet keeps a tiny but normal double
    // such as 1e-300.
    struct Case {
        double in, out;
    } cases[] = {
        {0.0, 0.0},
        {std::numeric_limits<double>::denorm_min(), 0.0},
        {std::numeric_limits<double>::infinity(), 0.0},
        {-std::numeric_limits<double>::infinity(), 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {1e-300, 1e-300},
        {-2.5, -2.5},
    };
    for (const Case& c : cases) {
        double v = c.in;
        dsp::sanitize_denormal(v);
        EXPECT_EQ(v, c.out) << "input " << c.in;
    }
}

// Conversion truncates toward zero, clamps out-of-range values at the integer limits and maps NaN
// to 0.
TEST(SaturateCast, TruncatesAndSaturatesWithoutUndefinedCasts) {
    EXPECT_EQ(dsp::saturate_cast<int>(2.9), 2);
    EXPECT_EQ(dsp::saturate_cast<int>(-2.9), -2);
    EXPECT_EQ(dsp::saturate_cast<int>(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(dsp::saturate_cast<int>(-1e12), std::numeric_limits<int>::min());
    EXPECT_EQ(dsp::saturate_cast<int>(std::nan("")), 0);
    EXPECT_EQ(dsp::saturate_cast<int>(2147483647.0), 2147483647);
}

using phase_t = dsp::fixed_point<unsigned int, 20>;

// With 20 fraction bits in a 32-bit word, phase_t spans 0 to 4096: 1.0 is 1 << 20 and 1024 is a
// quarter of the word. Negative values and values of 4096 or more saturate at the word's ends, and
// the constructor and assignment must agree on every case.
TEST(FixedPoint, ConversionFromDoubleTruncatesAndSaturates) {
    struct Case {
        double in;
        std::uint32_t raw;
    } cases[] = {
        {0.0, 0},
        {1.0, 1u << 20},
        {1.5, 3u << 19},
        {1.0 / (1 << 21), 0},            // half a raw unit truncates
        {-3.0, 0},                       // saturates at 0
        {4096.0, 0xFFFFFFFFu},           // 2^32 saturates at the top
        {1e30, 0xFFFFFFFFu},
        {std::nan(""), 0},
        {1024.0, 1u << 30},              // a quarter cycle
    };
    for (const Case& c : cases) {
        phase_t p(c.in);
        EXPECT_EQ(p.get(), c.raw) << "input " << c.in;
        phase_t q;
        q = c.in;
        EXPECT_EQ(q.get(), c.raw) << "assigned " << c.in;
    }
}

TEST(FixedPoint, PhaseWrapsAtTheEndOfTheWord) {
    phase_t p;
    p.set(0xFFFFFFFFu);
    phase_t inc;
    inc.set(1);
    p += inc;
    EXPECT_EQ(p.get(), 0u);

    // Integer part 4095 plus 2 gives 4097, which wraps modulo 4096 to 1, so the raw word becomes 1
    // << 20.
    p.set(0xFFF00000u);  // last table index
    p += phase_t(2.0);
    EXPECT_EQ(p.get(), 0x00100000u);
    EXPECT_EQ(p.ipart(), 1u);
}

TEST(FixedPoint, PartsAndIntegerInterpolation) {
    phase_t p;
    p.set((7u << 20) | (1u << 19));  // 7.5
    EXPECT_EQ(p.ipart(), 7u);
    // fpart<14> scales the 0.5 fraction to 14 bits, 0.5 × 16384 = 8192, and that weight puts the
    // interpolation halfway, at 150.
    EXPECT_EQ(p.fpart<14>(), 8192u);
    EXPECT_EQ((p.lerp_by_fract_int<int, 14, int>(100, 200)), 150);
    // Arithmetic shift rounds toward minus infinity: -101 * 0.5 = -50.5 -> -51.
    EXPECT_EQ((p.lerp_by_fract_int<int, 14, int>(0, -101)), -51);
    p.set(3u << 20);
    EXPECT_EQ((p.lerp_by_fract_int<int, 14, int>(-7, 9)), -7);

    phase_t a, b;
    // Sums and products wrap modulo 2^32: 2^31 + (2^31 + 1) = 1, and 3 × (2^31 + 1) leaves 2^31 +
    // 3.
    a.set(0x80000000u);
    b.set(0x80000001u);
    EXPECT_EQ((a + b).get(), 1u);
    EXPECT_EQ((b * 3).get(), 0x80000003u);
    EXPECT_EQ((a * -1).get(), 0x80000000u);
}

TEST(SineTable, MatchesTruncatedSineReference) {
    dsp::sine_table<int, 4096, 65536> table;
    const int* d = decltype(table)::data;
    // Reference values: int(65536 * sin(2*pi*i/4096)) computed with python.
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 100);
    EXPECT_EQ(d[512], 46340);
    EXPECT_EQ(d[1024], 65536);
    EXPECT_EQ(d[2048], 0);
    EXPECT_EQ(d[3072], -65536);
    EXPECT_EQ(d[4095], -100);
    EXPECT_EQ(d[4096], 0);
    // Both totals are checksums over all 4097 entries, index 4096 included, and catch errors that
    // the spot checks above would miss.
    long long sum_abs = 0, weighted = 0;
    for (int i = 0; i <= 4096; ++i) {
        sum_abs += std::llabs(d[i]);
        weighted += static_cast<long long>(i) * d[i];
    }
    EXPECT_EQ(sum_abs, 170889300);
    EXPECT_EQ(weighted, -174990643200);

    dsp::sine_table<int, 4096, 65535> other;  // a separate table with its own amplitude
    long long other_abs = 0;
    for (int i = 0; i <= 4096; ++i) other_abs += std::llabs(decltype(other)::data[i]);
    EXPECT_EQ(other_abs, 170886646);
    // Re-reading d[1024] shows that the second table, with its own amplitude, left the first
    // table's data alone.
    EXPECT_EQ(d[1024], 65536);
}

TEST(Inertia, ReachesTargetExactlyOnTheLastStep) {
    // gain_smoothing starts at 0 and reaches a new target in 64 equal steps, each get returning
    // the next step.
    dsp::gain_smoothing g;
    EXPECT_EQ(g.get(), 0.f);
    g.set_inertia(1.f);
    for (int i = 1; i <= 64; ++i) {
        const float v = g.get();
        if (i < 64)
            EXPECT_FLOAT_EQ(v, i / 64.f) << "step " << i;
        else
            EXPECT_EQ(v, 1.f);
    }
    EXPECT_EQ(g.get(), 1.f);
    EXPECT_FALSE(g.active());
}

TEST(Inertia, ArbitraryTargetsLandExactlyDespiteRounding) {
    dsp::gain_smoothing g;
    g.set_inertia(0.3f);
    float v = 0.f;
    for (int i = 0; i < 64; ++i) v = g.get();
    EXPECT_EQ(v, 0.3f);
    g.set_inertia(0.3f);  // same target: no new ramp
    EXPECT_FALSE(g.active());
}

TEST(Inertia, StepManyAndRestartMidRamp) {
    // A linear_ramp of 1024 moves 1/1024 per step, so 256 steps reach 0.25. A new target restarts
    // the full count from the current value, so 512 steps toward 0 fall by 0.125, and extra steps
    // stop at the target with count 0.
    dsp::inertia<dsp::linear_ramp> r(dsp::linear_ramp(1024), 0.f);
    r.set_inertia(1.f);
    r.step_many(256);
    EXPECT_EQ(r.get_last(), 0.25f);
    r.set_inertia(0.f);  // full-length ramp from 0.25 down
    EXPECT_EQ(r.count, 1024u);
    r.step_many(512);
    EXPECT_FLOAT_EQ(r.get_last(), 0.125f);
    r.step_many(5000);
    EXPECT_EQ(r.get_last(), 0.f);
    EXPECT_EQ(r.count, 0u);
}

TEST(SimpleDelay, ReadsFromNewestToOldest) {
    dsp::simple_delay<2048, float> line;
    line.reset();
    for (int i = 1; i <= 2048; ++i) line.put(static_cast<float>(i));
    float out = 0;
    // Delay 1 reads the newest sample and delay 0 wraps round to the oldest. Delay d reads the
    // value put 2049 − d samples in, so delay 10 gives 2039, and the fraction moves the read
    // toward the older neighbour.
    line.get_interp(out, 1, 0.f);
    EXPECT_EQ(out, 2048.f);  // the value just put
    line.get_interp(out, 0, 0.f);
    EXPECT_EQ(out, 1.f);  // oldest entry, 2048 samples old
    line.get_interp(out, 10, 0.25f);
    EXPECT_FLOAT_EQ(out, 2039.f - 0.25f);  // a quarter of the way to the older one
    // The same position in 16.16 fixed point: 10 << 16 plus 0x4000 is 10.25.
    EXPECT_FLOAT_EQ(line.get_interp_1616((10u << 16) | 0x4000u), 2039.f - 0.25f);
}

TEST(SimpleDelay, AllpassCombStep) {
    dsp::simple_delay<2048, float> line;
    line.reset();
    // An empty line: old = 0, writes in, returns -dec * in.
    EXPECT_FLOAT_EQ(line.process_allpass_comb_lerp16(1.f, 3u << 16, 0.5f), -0.5f);
    line.put(0.f);
    line.put(0.f);
    // Three samples later the impulse is read back: t = 0 + 0.5 * 1, out = 1 - 0.5 * 0.5.
    EXPECT_FLOAT_EQ(line.process_allpass_comb_lerp16(0.f, 3u << 16, 0.5f), 0.75f);
}

TEST(ModulationEffect, RateAndPhaseConversions) {
    struct probe : dsp::chorus_base {
        void setup(int sr) override { dsp::chorus_base::setup(sr); }
    } fx;
    // With no sample rate set, a nonzero rate saturates the phase increment at the top of the
    // word, while a rate of zero still gives zero.
    fx.set_rate(1.f);  // no sample rate yet: saturates
    EXPECT_EQ(fx.dphase.get(), 0xFFFFFFFFu);
    fx.set_rate(0.f);
    EXPECT_EQ(fx.dphase.get(), 0u);
    fx.setup(48000);
    fx.set_rate(0.f);
    EXPECT_EQ(fx.dphase.get(), 0u);
    fx.set_rate(12000.f);  // a quarter cycle per sample
    EXPECT_EQ(fx.dphase.get(), 1u << 30);
    fx.reset_phase(0.25f);
    EXPECT_EQ(fx.phase.get(), 1u << 30);
    fx.inc_phase(0.5f);
    EXPECT_EQ(fx.phase.get(), 3u << 30);
    // At 48 kHz, 1 ms is 48 samples, stored as 48 << 16, and 2 ms of depth is 96 samples, stored
    // in units of 1/32 sample.
    fx.set_min_delay(0.001f);
    EXPECT_EQ(fx.min_delay_samples, 48 << 16);
    fx.set_mod_depth(0.002f);
    EXPECT_EQ(fx.mod_depth_samples, 96 * 32);
    fx.set_min_delay(1e9f);  // absurd: saturates rather than overflowing
    EXPECT_EQ(fx.min_delay_samples, std::numeric_limits<int>::max());
}

}  // namespace
