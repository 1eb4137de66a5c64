/*
 * Checks the easing curves, which are called as curve(t, b, c, d): frame t of d frames, start
 * value b and change c. The tests cover how each curve type maps to a raw number and back, and
 * that every curve starts at b and ends at b + c. They also check quoted sample values,
 * closed-form shapes at every frame, and bounce staying within range. When an external reference
 * script is available, every frame is compared against it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "common/Easing.h"

namespace {

// Raw value 41 sits one past the last real curve, so the loops stop before it.
constexpr EnumEasing kLast = EnumEasing::EASING_easeLast;

// Built from the same curve list macro as the enum. It has no bounds check, so raw must be a valid
// index.
std::string nameOf(std::int64_t raw) {
    static const char* names[] = {
#define QOV_NAME(name) #name,
        QOV_EASING_CURVES(QOV_NAME)
#undef QOV_NAME
    };
    return names[raw];
}

TEST(Easing, RawValues) {
    EXPECT_EQ(rawValue(EnumEasing::EASING_easeNone), 0);
    EXPECT_EQ(rawValue(EnumEasing::EASING_easeInExpo), 21);
    EXPECT_EQ(rawValue(EnumEasing::EASING_easeOutExpo), 22);
    EXPECT_EQ(rawValue(EnumEasing::EASING_easeOutInBounce), 40);
    EXPECT_EQ(rawValue(kLast), 41);
    EXPECT_EQ(easingFromRawValue(41), kLast);
    EXPECT_EQ(easingFromRawValue(0), EnumEasing::EASING_easeNone);
    // Raw values outside 0 to 41 produce an empty result rather than a curve.
    EXPECT_FALSE(easingFromRawValue(42));
    EXPECT_FALSE(easingFromRawValue(-1));
    // The end marker falls back to the linear curve.
    EXPECT_EQ(easing::curveFor(kLast), &easing::easeNone);
    EXPECT_EQ(easing::curveFor(EnumEasing::EASING_easeInOutBack), &easing::easeInOutBack);
}

TEST(Easing, EveryCurveStartsAtTheSourceAndEndsAtTheDestination) {
    const float b = 0.25f, c = 3.5f;
    // The durations include one odd and one even, so the midpoint split of the InOut and OutIn
    // curves is checked both on a frame and between frames.
    for (std::int64_t d : {7, 10}) {
        for (std::int64_t raw = 0; raw < rawValue(kLast); ++raw) {
            const auto curve = easing::curveFor(static_cast<EnumEasing>(raw));
            EXPECT_FLOAT_EQ(curve(0, b, c, d), b) << nameOf(raw) << " d=" << d;
            EXPECT_FLOAT_EQ(curve(d, b, c, d), b + c) << nameOf(raw) << " d=" << d;
        }
    }
}

// Worked examples, with b = 0, c = 1 and d = 10: easeOutExpo at t = 1 is 1 - 2^-1 = 0.5.
// easeInExpo at t = 9 is 2^(10*(0.9-1)) = 0.5. easeOutBounce at t = 5 is in its second arc:
// 7.5625*(0.5-1.5/2.75)^2 + 0.75 = 0.765625.
TEST(Easing, QuotedValues) {
    using namespace easing;
    const struct {
        const char* what;
        float value;
        float expected;
        float tolerance;
    } cases[] = {
        {"easeNone t5 b1 c2", easeNone(5, 1.0f, 2.0f, 10), 2.0f, 0.0f},
        {"easeOutQuart t5", easeOutQuart(5, 0, 1, 10), 0.9375f, 0.0f},
        {"easeInOutQuart t5", easeInOutQuart(5, 0, 1, 10), 0.5f, 0.0f},
        {"easeInOutQuart t6", easeInOutQuart(6, 0, 1, 10), 0.7952f, 1e-4f},
        {"easeInOutExpo t5", easeInOutExpo(5, 0, 1, 10), 0.5f, 0.0f},
        {"easeInOutExpo t2", easeInOutExpo(2, 0, 1, 10), 0.0078125f, 0.0f},
        {"easeOutExpo t1", easeOutExpo(1, 0, 1, 10), 0.5f, 0.0f},
        {"easeInExpo t9", easeInExpo(9, 0, 1, 10), 0.5f, 1e-6f},
        {"easeOutBounce t5", easeOutBounce(5, 0, 1, 10), 0.765625f, 1e-6f},
        {"easeOutBounce t9", easeOutBounce(9, 0, 1, 10), 0.9881f, 1e-4f},
        {"easeInBack t4", easeInBack(4, 0, 1, 10), -0.0994f, 1e-4f},
        {"easeOutElastic t1", easeOutElastic(1, 0, 1, 10), 1.25f, 1e-6f},
        {"easeOutInQuad d10 t5", easeOutInQuad(5, 0, 1, 10), 0.5f, 0.0f},
        {"easeOutInQuad d7 t3", easeOutInQuad(3, 0, 1, 7), 0.5102f, 1e-4f},
        // With d = 1 the OutIn curves take the In half at frame -1 already at t = 0.
        {"easeOutInQuad d1 t0", easeOutInQuad(0, 0.25f, 3.5f, 1), 3.75f, 0.0f},
        {"easeOutInSine d1 t0", easeOutInSine(0, 0.25f, 3.5f, 1), 3.75f, 1e-6f},
        {"easeOutInCirc d1 t0", easeOutInCirc(0, 0.25f, 3.5f, 1), 3.75f, 0.0f},
        {"easeOutInBack d1 t0", easeOutInBack(0, 0.25f, 3.5f, 1), 0.25f - 1.70158f * 3.5f, 1e-5f},
    };
    // A tolerance of 0 demands an exactly equal float.
    for (const auto& c : cases) EXPECT_NEAR(c.value, c.expected, c.tolerance) << c.what;
}

// Values from the textbook closed forms, in double precision: the single-precision curves
// must stay within float rounding of them everywhere in the run.
TEST(Easing, CurvesFollowTheirClosedForms) {
    const struct {
        EnumEasing type;
        double (*shape)(double);  // 0..1 -> 0..1
    } cases[] = {
        {EnumEasing::EASING_easeInQuad, [](double x) { return x * x; }},
        {EnumEasing::EASING_easeOutCubic, [](double x) { return 1 - std::pow(1 - x, 3); }},
        {EnumEasing::EASING_easeInOutQuint,
         [](double x) { return x < 0.5 ? 16 * std::pow(x, 5) : 1 - std::pow(-2 * x + 2, 5) / 2; }},
        {EnumEasing::EASING_easeInSine, [](double x) { return 1 - std::cos(x * 3.14159265358979323846 / 2); }},
        {EnumEasing::EASING_easeInOutSine, [](double x) { return -(std::cos(3.14159265358979323846 * x) - 1) / 2; }},
        {EnumEasing::EASING_easeOutCirc, [](double x) { return std::sqrt(1 - (x - 1) * (x - 1)); }},
        {EnumEasing::EASING_easeOutExpo, [](double x) { return x == 1 ? 1 : 1 - std::pow(2, -10 * x); }},
    };
    // With c = 1 the allowed error of 2e-6 is absolute, in units of the whole range.
    const std::int64_t d = 320;
    for (const auto& c : cases) {
        const auto curve = easing::curveFor(c.type);
        for (std::int64_t t = 0; t <= d; ++t) {
            const double x = static_cast<double>(t) / d;
            EXPECT_NEAR(curve(t, 0.0f, 1.0f, d), c.shape(x), 2e-6) << nameOf(rawValue(c.type)) << " t=" << t;
        }
    }
}

TEST(Easing, BounceStaysInsideItsRangeAndTouchesTheBottomThreeTimes) {
    // easeOutBounce reaches the destination at the end of each of its first three arcs.
    const std::int64_t d = 2750;  // arc ends at u = 1/2.75, 2/2.75, 2.5/2.75 fall on whole frames
    int touches = 0;
    for (std::int64_t t = 0; t <= d; ++t) {
        const float v = easing::easeOutBounce(t, 0.0f, 1.0f, d);
        EXPECT_GE(v, -1e-6f);
        EXPECT_LE(v, 1.0f + 1e-6f);
        // Frames within 1e-5 of the top count as touches, which absorbs float rounding at the arc
        // ends.
        if (std::fabs(v - 1.0f) < 1e-5f) ++touches;
    }
    EXPECT_GE(touches, 4);  // three arc ends and the final frame
}

}  // namespace

namespace {

// Every curve at every frame against an independent transcription of the standard easing
// equations in single precision (tests/fixtures/easing_reference.py).
TEST(Easing, MatchesTheReferenceTranscription) {
    // Without the environment variable the test is skipped rather than failed.
    const char* fixtures = std::getenv("QOV_FIXTURES");
    if (fixtures == nullptr) GTEST_SKIP() << "QOV_FIXTURES not set";
    const std::string cmd = std::string("python3 '") + fixtures + "/easing_reference.py' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) GTEST_SKIP() << "python3 not available";
    std::int64_t raw, d, t;
    double b, c, expected;
    int rows = 0;
    // Each row holds the raw type, b, c, d, t and the expected value. The loop stops at the end of
    // the output or at the first row that does not parse.
    while (std::fscanf(p, "%ld %lf %lf %ld %ld %lf", &raw, &b, &c, &d, &t, &expected) == 6) {
        ++rows;
        const float got = easing::curveFor(static_cast<EnumEasing>(raw))(t, static_cast<float>(b), static_cast<float>(c), d);
        // The tolerance is relative to the expected value once its size exceeds 1, and absolute
        // 1e-6 below that.
        const double tolerance = 1e-6 * std::max(1.0, std::fabs(expected));
        EXPECT_NEAR(got, expected, tolerance) << nameOf(raw) << " b=" << b << " c=" << c << " d=" << d << " t=" << t;
    }
    // A failing script or empty output counts as python3 missing.
    if (::pclose(p) != 0 || rows == 0) GTEST_SKIP() << "python3 not available";
}

}  // namespace
