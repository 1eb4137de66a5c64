/*
 * Implements the curves of Easing.h as free functions, each a closed formula of frame t over d
 * frames, and builds the OutIn curves from their Out and In halves with one macro. curveFor() and
 * Animator::setType() both pick curves from tables expanded from the same QOV_EASING_CURVES list,
 * so a table index equals the EnumEasing raw value.
 */
#include "common/Easing.h"

#include <cmath>
#include <iterator>

namespace easing {

namespace {

constexpr float kPi = 3.14159265358979323846f;  // the single-precision value of pi
constexpr float kTwoPi = 2.0f * kPi;

// Frames are converted to float first, so t / d is a fraction and never an integer division.
float f(std::int64_t v) { return static_cast<float>(v); }

// A frame computed in float, truncated back to an integer frame.
std::int64_t frame(float v) { return static_cast<std::int64_t>(v); }

float pow2(float x) { return std::pow(2.0f, x); }

}  // namespace

// Straight line: t = 1, d = 4, b = 0, c = 10 gives 2.5.
float easeNone(std::int64_t t, float b, float c, std::int64_t d) noexcept { return c * f(t) / f(d) + b; }

// With the same numbers, u = 0.25 and the value is 0.625, slow at the start.
float easeInQuad(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d);
    return c * u * u + b;
}
float easeOutQuad(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d);
    return -c * u * (u - 2.0f) + b;
}
// u runs from 0 to 2: the first half reaches b + c/2 at u = 1; the second half uses w = u - 1, and
// at u = 2 gives -c/2 * (-1 - 1) = c.
float easeInOutQuad(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / (f(d) / 2.0f);
    if (u < 1.0f) return c / 2.0f * u * u + b;
    const float w = u - 1.0f;
    return -c / 2.0f * (w * (w - 2.0f) - 1.0f) + b;
}

float easeInCubic(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d);
    return c * u * u * u + b;
}
float easeOutCubic(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d) - 1.0f;
    return c * (u * u * u + 1.0f) + b;
}
float easeInOutCubic(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / (f(d) / 2.0f);
    if (u < 1.0f) return c / 2.0f * u * u * u + b;
    // w runs from -1 to 0 in the second half; at w = -1 the value is c/2 + b, meeting the first
    // half.
    const float w = u - 2.0f;
    return c / 2.0f * (w * w * w + 2.0f) + b;
}

float easeInQuart(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d);
    return c * u * u * u * u + b;
}
float easeOutQuart(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d) - 1.0f;
    return -c * (u * u * u * u - 1.0f) + b;
}
float easeInOutQuart(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / (f(d) / 2.0f);
    if (u < 1.0f) return c / 2.0f * u * u * u * u + b;
    const float w = u - 2.0f;
    return -c / 2.0f * (w * w * w * w - 2.0f) + b;
}

float easeInQuint(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d);
    return c * u * u * u * u * u + b;
}
float easeOutQuint(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d) - 1.0f;
    return c * (u * u * u * u * u + 1.0f) + b;
}
float easeInOutQuint(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / (f(d) / 2.0f);
    if (u < 1.0f) return c / 2.0f * u * u * u * u * u + b;
    const float w = u - 2.0f;
    return c / 2.0f * (w * w * w * w * w + 2.0f) + b;
}

float easeInSine(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    return -c * std::cos(f(t) / f(d) * kPi / 2.0f) + c + b;
}
float easeOutSine(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    return c * std::sin(f(t) / f(d) * kPi / 2.0f) + b;
}
float easeInOutSine(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    return -c / 2.0f * (std::cos(kPi * f(t) / f(d)) - 1.0f) + b;
}

float easeInExpo(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    // 2^(10 * (0 - 1)) is 1/1024 and not 0, so frame 0 returns b directly.
    if (t == 0) return b;
    return c * pow2(10.0f * (f(t) / f(d) - 1.0f)) + b;
}
float easeOutExpo(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    // Likewise, 1 - 2^-10 would stop short of c, so the last frame returns b + c.
    if (t == d) return b + c;
    return c * (1.0f - pow2(-10.0f * f(t) / f(d))) + b;
}
float easeInOutExpo(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    if (t == 0) return b;
    if (t == d) return b + c;
    const float u = f(t) / (f(d) / 2.0f);
    if (u < 1.0f) return c / 2.0f * pow2(10.0f * (u - 1.0f)) + b;
    const float w = u - 1.0f;
    return c / 2.0f * (2.0f - pow2(-10.0f * w)) + b;
}

float easeInCirc(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    // For t in 0..d, u stays in 0..1, so 1 - u * u is never negative.
    const float u = f(t) / f(d);
    return -c * (std::sqrt(1.0f - u * u) - 1.0f) + b;
}
float easeOutCirc(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d) - 1.0f;
    return c * std::sqrt(1.0f - u * u) + b;
}
float easeInOutCirc(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / (f(d) / 2.0f);
    if (u < 1.0f) return -c / 2.0f * (std::sqrt(1.0f - u * u) - 1.0f) + b;
    const float w = u - 2.0f;
    return c / 2.0f * (std::sqrt(1.0f - w * w) + 1.0f) + b;
}

float easeInElastic(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    if (t == 0) return b;
    const float u = f(t) / f(d);
    if (u == 1.0f) return b + c;
    // The period p is 0.3 of the run and s = p/4 shifts the sine. Example d = 10, t = 5, b = 0, c
    // = 10: p = 3, s = 0.75, w = -0.5, and the angle -5.75 * 2pi/3 has sine 0.5, giving -(10/32 *
    // 0.5), about -0.156, below b.
    const float p = 0.3f * f(d);
    const float s = p / 4.0f;
    const float w = u - 1.0f;
    return -(c * pow2(10.0f * w) * std::sin((w * f(d) - s) * kTwoPi / p)) + b;
}
float easeOutElastic(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    if (t == 0) return b;
    const float u = f(t) / f(d);
    if (u == 1.0f) return b + c;
    const float p = 0.3f * f(d);
    const float s = p / 4.0f;
    return c * pow2(-10.0f * u) * std::sin((u * f(d) - s) * kTwoPi / p) + c + b;
}
float easeInOutElastic(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    if (t == 0) return b;
    const float u = f(t) / (f(d) / 2.0f);
    if (u == 2.0f) return b + c;
    // The period widens to 0.45 of the run; u == 2 catches t = d because d / (d/2) is exact in
    // float.
    const float p = f(d) * (0.3f * 1.5f);
    const float s = p / 4.0f;
    const float w = u - 1.0f;
    if (u < 1.0f) return -0.5f * (c * pow2(10.0f * w) * std::sin((w * f(d) - s) * kTwoPi / p)) + b;
    return c * pow2(-10.0f * w) * std::sin((w * f(d) - s) * kTwoPi / p) * 0.5f + c + b;
}

float easeInBack(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    // Example t = 1, d = 4, c = 10, b = 0: 0.625 * (2.70158 * 0.25 - 1.70158), about -0.64, so the
    // value first dips below the source.
    const float s = 1.70158f;
    const float u = f(t) / f(d);
    return c * u * u * ((s + 1.0f) * u - s) + b;
}
float easeOutBack(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float s = 1.70158f;
    const float u = f(t) / f(d) - 1.0f;
    return c * (u * u * ((s + 1.0f) * u + s) + 1.0f) + b;
}
float easeInOutBack(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float s = 1.70158f * 1.525f;
    const float u = f(t) / (f(d) / 2.0f);
    if (u < 1.0f) return c / 2.0f * (u * u * ((s + 1.0f) * u - s)) + b;
    const float w = u - 2.0f;
    return c / 2.0f * (w * w * ((s + 1.0f) * w + s) + 2.0f) + b;
}

float easeOutBounce(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    const float u = f(t) / f(d);
    // Four parabolas split at u = 1/2.75, 2/2.75 and 2.5/2.75 and turn at 0.75, 0.9375 and
    // 0.984375 of c. At u = 1 the last gives 7.5625 * (0.125/2.75)^2 + 0.984375 = 1, so the run
    // ends at b + c.
    if (u < static_cast<float>(1.0 / 2.75)) return c * 7.5625f * u * u + b;
    if (u < 2.0f / 2.75f) {
        const float w = u - 1.5f / 2.75f;
        return c * (7.5625f * w * w + 0.75f) + b;
    }
    if (u < 2.5f / 2.75f) {
        const float w = u - 2.25f / 2.75f;
        return c * (7.5625f * w * w + 0.9375f) + b;
    }
    const float w = u - 2.625f / 2.75f;
    return c * (7.5625f * w * w + 0.984375f) + b;
}
float easeInBounce(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    // Mirrors OutBounce in time and value: it uses frame d - t, truncated back to an integer
    // frame, and subtracts the result from c, so t = 0 gives about b.
    return c - easeOutBounce(frame(f(d) - f(t)), 0.0f, c, d) + b;
}
float easeInOutBounce(std::int64_t t, float b, float c, std::int64_t d) noexcept {
    // Each half plays a full-length bounce at double speed, scaled to c/2; with d = 10 and t = 5
    // the second branch runs OutBounce at frame 0, giving b + c/2.
    if (f(t) < f(d) / 2.0f) return easeInBounce(frame(f(t) * 2.0f), 0.0f, c, d) * 0.5f + b;
    return easeOutBounce(frame(f(t) * 2.0f - f(d)), 0.0f, c, d) * 0.5f + c * 0.5f + b;
}

// OutIn: the family's Out curve at double speed to the middle, then its In curve from there.
#define QOV_OUT_IN(family)                                                                        \
    float easeOutIn##family(std::int64_t t, float b, float c, std::int64_t d) noexcept {          \
        const std::int64_t h = d / 2;                                                             \
        if (t < h) return easeOut##family(t * 2, b, c / 2.0f, d);                                 \
        return easeIn##family(t * 2 - d, b + c / 2.0f, c / 2.0f, d);                              \
    }
// Example d = 10: h = 5; t = 3 plays the Out curve at frame 6 over c/2; t = 5 starts the In curve
// at frame 0 from b + c/2; t = 10 reaches its frame 10, which is b + c.
QOV_OUT_IN(Quad)
QOV_OUT_IN(Cubic)
QOV_OUT_IN(Quart)
QOV_OUT_IN(Quint)
QOV_OUT_IN(Sine)
QOV_OUT_IN(Expo)
QOV_OUT_IN(Circ)
QOV_OUT_IN(Elastic)
QOV_OUT_IN(Back)
QOV_OUT_IN(Bounce)
#undef QOV_OUT_IN

Curve curveFor(EnumEasing type) noexcept {
    // curves[raw] is the case's curve; EASING_easeLast (41), like any raw value outside 0..40,
    // falls back to easeNone.
    static constexpr Curve curves[] = {
#define QOV_CURVE_ENTRY(name) &name,
        QOV_EASING_CURVES(QOV_CURVE_ENTRY)
#undef QOV_CURVE_ENTRY
    };
    const auto raw = rawValue(type);
    if (raw < 0 || raw >= static_cast<std::int64_t>(std::size(curves))) return &easeNone;
    return curves[raw];
}

}  // namespace easing

std::optional<EnumEasing> easingFromRawValue(std::int64_t raw) noexcept {
    // The upper bound comes from the enum, so a case added before EASING_easeLast widens the
    // accepted range with no change here.
    if (raw < 0 || raw > rawValue(EnumEasing::EASING_easeLast)) return std::nullopt;
    return static_cast<EnumEasing>(raw);
}
