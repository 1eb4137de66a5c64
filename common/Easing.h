// The easing curves of the value animators. `EnumEasing` names 42 cases (raw values 0-41);
// each case 0-40 names one curve, `EASING_easeLast` marks the end (animators use easeNone for
// it). A curve maps frame t of d to a value from b (at t = 0) to b + c (at t = d), computed in
// single precision step by step, so results match to the last bit across builds.
// Pure functions: [any-thread].
#pragma once

#include <cstdint>
#include <optional>

enum class EnumEasing : std::int64_t {
    EASING_easeNone = 0,
    EASING_easeInQuad, EASING_easeOutQuad, EASING_easeInOutQuad, EASING_easeOutInQuad,
    EASING_easeInCubic, EASING_easeOutCubic, EASING_easeInOutCubic, EASING_easeOutInCubic,
    EASING_easeInQuart, EASING_easeOutQuart, EASING_easeInOutQuart, EASING_easeOutInQuart,
    EASING_easeInQuint, EASING_easeOutQuint, EASING_easeInOutQuint, EASING_easeOutInQuint,
    EASING_easeInSine, EASING_easeOutSine, EASING_easeInOutSine, EASING_easeOutInSine,
    EASING_easeInExpo, EASING_easeOutExpo, EASING_easeInOutExpo, EASING_easeOutInExpo,
    EASING_easeInCirc, EASING_easeOutCirc, EASING_easeInOutCirc, EASING_easeOutInCirc,
    EASING_easeInElastic, EASING_easeOutElastic, EASING_easeInOutElastic, EASING_easeOutInElastic,
    EASING_easeInBack, EASING_easeOutBack, EASING_easeInOutBack, EASING_easeOutInBack,
    EASING_easeInBounce, EASING_easeOutBounce, EASING_easeInOutBounce, EASING_easeOutInBounce,
    EASING_easeLast,
};

// [any-thread] The case with this raw value; nullopt outside 0-41.
std::optional<EnumEasing> easingFromRawValue(std::int64_t raw) noexcept;
// [any-thread]
constexpr std::int64_t rawValue(EnumEasing e) noexcept { return static_cast<std::int64_t>(e); }

// The 41 curves in the order of EnumEasing.
#define QOV_EASING_CURVES(X)                                                                                     \
    X(easeNone)                                                                                                  \
    X(easeInQuad) X(easeOutQuad) X(easeInOutQuad) X(easeOutInQuad)                                               \
    X(easeInCubic) X(easeOutCubic) X(easeInOutCubic) X(easeOutInCubic)                                           \
    X(easeInQuart) X(easeOutQuart) X(easeInOutQuart) X(easeOutInQuart)                                           \
    X(easeInQuint) X(easeOutQuint) X(easeInOutQuint) X(easeOutInQuint)                                           \
    X(easeInSine) X(easeOutSine) X(easeInOutSine) X(easeOutInSine)                                               \
    X(easeInExpo) X(easeOutExpo) X(easeInOutExpo) X(easeOutInExpo)                                               \
    X(easeInCirc) X(easeOutCirc) X(easeInOutCirc) X(easeOutInCirc)                                               \
    X(easeInElastic) X(easeOutElastic) X(easeInOutElastic) X(easeOutInElastic)                                   \
    X(easeInBack) X(easeOutBack) X(easeInOutBack) X(easeOutInBack)                                               \
    X(easeInBounce) X(easeOutBounce) X(easeInOutBounce) X(easeOutInBounce)

namespace easing {

// Every curve: (currentFrame t, sourceValue b, amount c, numFrames d) -> value.
using Curve = float (*)(std::int64_t currentFrame, float sourceValue, float amount, std::int64_t numFrames);

#define QOV_DECLARE_CURVE(name) float name(std::int64_t t, float b, float c, std::int64_t d) noexcept;
QOV_EASING_CURVES(QOV_DECLARE_CURVE)
#undef QOV_DECLARE_CURVE

// [any-thread] The curve of a case (easeNone for EASING_easeLast).
Curve curveFor(EnumEasing type) noexcept;

}  // namespace easing
