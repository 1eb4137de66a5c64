// Float LFO waveforms, pulse width, phase handling, and the rate-unit conversion.
#include "effects/simple_lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Returns an LFO at 1 Hz and 48 kHz with the given mode, offset, pulse width and amount; it is
// never activated, so only the phase-to-value query is meaningful on it.
dsp::simple_lfo make(int mode, float offset = 0.f, float pwidth = 1.f, float amount = 1.f)
{
    dsp::simple_lfo lfo;
    lfo.set_params(1.f, mode, offset, 48000, amount, pwidth);
    return lfo;
}

TEST(SimpleLfo, ConstructedInactiveAtPhaseZeroWithUnitPulseWidth)
{
    dsp::simple_lfo lfo;
    EXPECT_FALSE(lfo.is_active);
    EXPECT_EQ(lfo.phase, 0.f);
    EXPECT_EQ(lfo.pwidth, 1.f);
    EXPECT_EQ(lfo.amount, 0.f);
}

TEST(SimpleLfo, WaveformsAtKeyPhases)
{
    struct Row {
        int mode;
        float phase, offset, amount, expected;
    };
    // Mode 0 is a sine (phase 0.25 gives 1), the offset is added to the phase (0.25 + 0.5 gives
    // −1) and amount scales the result; modes 7 and −1 match mode 0 here. Mode 1 is a triangle,
    // mode 2 is −1 before phase 0.5 and +1 from it, mode 3 rises from −1 (2·0.75 − 1 = 0.5) and
    // mode 4 falls from +1.
    const Row rows[] = {
        {0, 0.25f, 0.f, 1.f, 1.f},    {0, 0.25f, 0.5f, 1.f, -1.f}, {0, 0.f, 0.f, 1.f, 0.f},
        {0, 0.75f, 0.f, 2.f, -2.f},   {7, 0.25f, 0.f, 1.f, 1.f},   {-1, 0.25f, 0.f, 1.f, 1.f},
        {1, 0.f, 0.f, 1.f, 0.f},      {1, 0.125f, 0.f, 1.f, 0.5f}, {1, 0.25f, 0.f, 1.f, 1.f},
        {1, 0.5f, 0.f, 1.f, 0.f},     {1, 0.75f, 0.f, 1.f, -1.f},  {1, 0.875f, 0.f, 1.f, -0.5f},
        {2, 0.25f, 0.f, 1.f, -1.f},   {2, 0.5f, 0.f, 1.f, 1.f},    {2, 0.9f, 0.f, 0.5f, 0.5f},
        {3, 0.f, 0.f, 1.f, -1.f},     {3, 0.75f, 0.f, 1.f, 0.5f},  {4, 0.f, 0.f, 1.f, 1.f},
        {4, 0.75f, 0.f, 1.f, -0.5f},  {3, 0.5f, 0.75f, 1.f, -0.5f}, // 1.25 folds to 0.25
    };
    for (const auto& r : rows) {
        auto lfo = make(r.mode, r.offset, 1.f, r.amount);
        EXPECT_NEAR(lfo.get_value_from_phase(r.phase), r.expected, 1e-6)
            << "mode " << r.mode << " phase " << r.phase << " offset " << r.offset;
    }
}

TEST(SimpleLfo, PulseWidthIsLimitedAndStretchesTheCycle)
{
    // Width 0 acts as 0.01, width 5 as 1.99.
    EXPECT_FLOAT_EQ(make(3, 0, 0.f).get_value_from_phase(0.005f), make(3, 0, 0.01f).get_value_from_phase(0.005f));
    EXPECT_FLOAT_EQ(make(3, 0, 5.f).get_value_from_phase(0.9f), make(3, 0, 1.99f).get_value_from_phase(0.9f));
    // The phase is divided by the width before the waveform is read: 0.005 / 0.01 = 0.5, the
    // middle of the rising saw, which is 0. Below, 0.995 / 1.99 = 0.5 likewise, and 0.625 / 0.5 =
    // 1.25 folds to 0.25, the sine's peak.
    EXPECT_NEAR(make(3, 0, 0.f).get_value_from_phase(0.005f), 0.0, 1e-5); // q = 0.5
    // Width 2 (limited to 1.99) shows about half of the saw per cycle.
    EXPECT_NEAR(make(3, 0, 2.f).get_value_from_phase(0.995f), 0.0, 1e-5);
    // Width 0.5 runs the waveform twice per cycle.
    EXPECT_NEAR(make(0, 0, 0.5f).get_value_from_phase(0.125f), 1.0, 1e-6);
    EXPECT_NEAR(make(0, 0, 0.5f).get_value_from_phase(0.625f), 1.0, 1e-6);
}

TEST(SimpleLfo, PhaseIsFoldedIntoOneCycle)
{
    dsp::simple_lfo lfo;
    // A negative phase folds by its magnitude, so −0.25 becomes 0.25, not 0.75, while 2.5 and 1
    // keep only their fractional part.
    const std::pair<float, float> rows[] = {{-0.25f, 0.25f}, {2.5f, 0.5f}, {1.f, 0.f}, {0.75f, 0.75f}};
    for (auto [in, out] : rows) {
        lfo.set_phase(in);
        EXPECT_FLOAT_EQ(lfo.phase, out) << in;
    }
}

TEST(SimpleLfo, AdvanceMovesByFrequencyOverSampleRate)
{
    dsp::simple_lfo lfo;
    lfo.set_params(2.f, 0, 0.f, 48000, 1.f, 1.f);
    lfo.activate();
    lfo.set_phase(0.3f);
    // 48000 samples at 2 Hz and 48 kHz make exactly two cycles; the next 6000 samples add
    // 2·6000/48000 = 0.25.
    lfo.advance(48000);
    EXPECT_NEAR(lfo.phase, 0.3f, 1e-6) << "two whole cycles";
    lfo.advance(6000);
    EXPECT_NEAR(lfo.phase, 0.55f, 1e-6);
    // Run in 512-sample blocks for ten seconds: the phase stays in range and tracks 2 Hz.
    lfo.set_phase(0.f);
    // 1000 steps of 480 samples make ten seconds, twenty whole cycles. Rounding may leave the
    // phase just above 0 or just below 1, so remainder measures the distance to the nearest
    // integer.
    for (int i = 0; i < 48000 * 10 / 480; i++)
        lfo.advance(480);
    EXPECT_GE(lfo.phase, 0.f);
    EXPECT_LT(lfo.phase, 1.f);
    EXPECT_NEAR(std::remainder(lfo.phase, 1.0), 0.0, 1e-4);
}

TEST(SimpleLfo, GraphAndDotOnlyWhileActive)
{
    auto lfo = make(0);
    std::vector<float> data(8, 42.f);
    float x = -1, y = -1;
    int size = 7;
    // While inactive, both queries return false and leave their outputs untouched.
    EXPECT_FALSE(lfo.get_graph(data.data(), 8, nullptr));
    EXPECT_EQ(data, std::vector<float>(8, 42.f));
    EXPECT_FALSE(lfo.get_dot(x, y, size, nullptr));
    EXPECT_EQ(x, -1.f);

    lfo.activate();
    lfo.set_phase(0.25f);
    ASSERT_TRUE(lfo.get_graph(data.data(), 8, nullptr));
    // The graph covers one cycle at i/8 and ignores the current phase of 0.25.
    for (int i = 0; i < 8; i++)
        EXPECT_NEAR(data[i], std::sin(2 * std::numbers::pi * i / 8), 1e-6) << i;
    ASSERT_TRUE(lfo.get_dot(x, y, size, nullptr));
    EXPECT_EQ(x, 0.25f);
    EXPECT_NEAR(y, 1.f, 1e-6);
    EXPECT_EQ(size, 7);
    // Activating an LFO that is already active still resets its phase to 0.
    lfo.activate();
    EXPECT_EQ(lfo.phase, 0.f) << "activation restarts the cycle";
    lfo.deactivate();
    EXPECT_FALSE(lfo.get_dot(x, y, size, nullptr));
}

TEST(ConvertPeriodic, ConvertsBetweenUnits)
{
    struct Row {
        double value;
        int from, to;
        double expected;
    };
    // Units 0 and 3 count cycles per minute, 1 is a period in milliseconds and 2 is hertz: 120 per
    // minute is 2 Hz, and 250 ms is 4 Hz. A source unit of 5 yields 0, a target of 9 behaves like
    // 3, and equal units return the value.
    const Row rows[] = {
        {120, 0, 2, 2},   {250, 1, 2, 4},    {4, 2, 1, 250},  {2, 2, 0, 120}, {7, 5, 2, 0},
        {120, 3, 2, 2},   {120, 0, 1, 500},  {500, 1, 0, 120}, {3, 2, 3, 180}, {3, 2, 9, 180},
        {42, 1, 1, 42},
    };
    for (const auto& r : rows)
        EXPECT_DOUBLE_EQ(dsp::convert_periodic(r.value, dsp::periodic_unit(r.from), dsp::periodic_unit(r.to)),
                         r.expected)
            << r.value << " " << r.from << "->" << r.to;
}

} // namespace
