// Small real-time building blocks shared by every effect module: value sanitisers that keep
// denormals and near-silent residue out of feedback paths, explicit saturating conversions,
// the unsigned fixed-point phase type of the LFOs, and the linear gain smoothers.
// Everything here is a plain value type; all calls are [any-thread] on the object's own data
// and allocate nothing, so they are safe on the render thread.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace dsp {

// Magnitudes below this are treated as silence by the sanitisers (2^-24).
template <class T>
constexpr T small_value();
template <>
constexpr float small_value<float>() { return 5.9604645e-8f; }
template <>
constexpr double small_value<double>() { return 5.960464477539063e-8; }

// [any-thread] v when it is a finite number, else 0: a NaN or an infinity that reaches a
// signal path counts as silence. Finite values pass bit for bit. A select, not a branch, so
// loops that use it still vectorise.
template <class T>
inline T finite_or_zero(T v) {
    static_assert(std::is_floating_point_v<T>);
    return std::fabs(v) <= std::numeric_limits<T>::max() ? v : T(0);
}

// [any-thread] Flushes |v| < 2^-24 to 0; that also catches every float denormal, whose
// magnitude is below 2^-126. NaN and infinities become 0 too, so a state word run through
// here can never carry them on.
inline void sanitize(float& v) {
    const float a = std::fabs(v);
    v = a >= small_value<float>() && a <= std::numeric_limits<float>::max() ? v : 0.f;
}

// [any-thread] Flushes |v| < 2^-24 to 0; NaN and infinities become 0.
inline void sanitize(double& v) {
    const double a = std::fabs(v);
    v = a >= small_value<double>() && a <= std::numeric_limits<double>::max() ? v : 0.0;
}

// [any-thread] Keeps only normal numbers: zero, denormals, infinities and NaN all become 0.
inline void sanitize_denormal(double& v) {
    if (!std::isnormal(v)) v = 0.0;
}

inline void zero(float* p, unsigned int n) {
    for (unsigned int i = 0; i < n; ++i) p[i] = 0.f;
}
inline void zero(float& v) { v = 0.f; }

template <class T, class U>
constexpr T lerp(T a, T b, U t) { return a + (b - a) * t; }

// Arithmetic right shift of a signed 32-bit value (well defined since C++20).
constexpr std::int32_t shr(std::int32_t v, int n) { return v >> n; }

// [any-thread] Double to integer with truncation toward zero, saturating at the type's
// limits; NaN gives 0. Never an out-of-range cast.
template <class Int>
constexpr Int saturate_cast(double d) {
    static_assert(std::is_integral_v<Int>);
    if (!(d == d)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // max + 1 is a power of two and exact in double.
    constexpr double hi_excl = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
    if (d <= lo) return std::numeric_limits<Int>::min();
    if (d >= hi_excl) return std::numeric_limits<Int>::max();
    return static_cast<Int>(d);
}

// Unsigned fixed point with FracBits fraction bits. For LFO phases the whole word range is one
// cycle, so additions wrap the phase.
template <class T, int FracBits>
class fixed_point {
    static_assert(std::is_unsigned_v<T>, "phases wrap: use an unsigned word");

public:
    T value = 0;

    constexpr fixed_point() = default;
    // From a double: truncation, saturating at 0 and at the largest word.
    constexpr fixed_point(double d) { set_double(d); }
    constexpr fixed_point& operator=(double d) { set_double(d); return *this; }

    static constexpr T one() { return T(1) << FracBits; }

    constexpr T ipart() const { return value >> FracBits; }
    template <int Bits>
    constexpr T fpart() const {
        static_assert(Bits <= FracBits);
        return (value & (one() - 1)) >> (FracBits - Bits);
    }
    // a + (b - a) * fraction, the fraction taken with Bits bits; the shift is arithmetic.
    template <class U, int Bits, class MulType>
    constexpr U lerp_by_fract_int(U a, U b) const {
        const MulType f = static_cast<MulType>(fpart<Bits>());
        assert(f >= 0 && f <= (MulType(1) << Bits));
        return static_cast<U>(a + ((static_cast<MulType>(b - a) * f) >> Bits));
    }

    constexpr fixed_point& operator+=(const fixed_point& o) { value = T(value + o.value); return *this; }
    constexpr fixed_point operator+(const fixed_point& o) const { fixed_point r; r.value = T(value + o.value); return r; }
    // Raw word times a signed integer, wrapping.
    constexpr fixed_point operator*(int n) const {
        fixed_point r;
        r.value = T(value * static_cast<T>(n));
        return r;
    }
    constexpr T get() const { return value; }
    constexpr void set(T raw) { value = raw; }
    constexpr T rebase(const fixed_point& o) const { return o.value; }

private:
    constexpr void set_double(double d) {
        const double scaled = d * static_cast<double>(one());
        if (!(scaled > 0.0)) {
            value = 0;  // negative, zero or NaN
        } else if (scaled >= static_cast<double>(std::numeric_limits<T>::max())) {
            value = std::numeric_limits<T>::max();
        } else {
            value = static_cast<T>(scaled);
        }
    }
};

// Fixed-length linear ramp description used by the smoothers.
class linear_ramp {
public:
    int ramp_len;
    float mul;
    float delta = 0.f;

    explicit linear_ramp(int len) : ramp_len(len), mul(1.0f / static_cast<float>(len)) {}
    float ramp(float v) const { return v + delta; }
    float ramp_many(float v, unsigned int n) const { return v + delta * static_cast<float>(n); }
    void start_ramp(float from, float to) { delta = mul * (to - from); }
    int length() const { return ramp_len; }
};

// A value that glides linearly to each new target over the ramp's length. Setters and
// get() run on the thread that owns the object (the render thread for module smoothers).
template <class Ramp>
class inertia {
public:
    float old_value;       // the target last set
    float value;           // current output
    unsigned int count = 0;  // steps left
    Ramp ramp;

    inertia(const Ramp& r, float init) : old_value(init), value(init), ramp(r) {}

    // New target: starts a full-length ramp from the current value. A target that is not a
    // finite number is ignored: the glide keeps its last usable target.
    void set_inertia(float target) {
        if (target != old_value && std::isfinite(target)) {
            ramp.delta = ramp.mul * (target - value);
            count = static_cast<unsigned int>(ramp.ramp_len);
            old_value = target;
        }
    }
    // Jumps straight to the target, ending any glide.
    void set_now(float target) {
        old_value = value = target;
        count = 0;
    }
    // One step; lands exactly on the target on the last step.
    float get() {
        if (count == 0) return old_value;
        value += ramp.delta;
        --count;
        if (count == 0) value = old_value;
        return value;
    }
    float get_last() const { return value; }
    bool active() const { return count != 0; }
    void step_many(unsigned int n) {
        if (n >= count) {
            value = old_value;
            count = 0;
        } else {
            value += ramp.delta * static_cast<float>(n);
            count -= n;
            if (count == 0) value = old_value;
        }
    }
};

// Click-free gain changes: 64-sample linear glide, starting at 0.
class gain_smoothing : public inertia<linear_ramp> {
public:
    gain_smoothing() : inertia<linear_ramp>(linear_ramp(64), 0.f) {}
};

}  // namespace dsp
