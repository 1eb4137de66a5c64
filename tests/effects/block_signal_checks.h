// Helpers shared by the DSP block tests: reproducible white noise, a check that a signal holds
// only clean numbers (no NaN, no infinity, no denormal) and the amplitude of a sine in a signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace blocktest {

// Uniform white noise in [-amplitude, amplitude], the same sequence for the same seed.
class noise {
public:
    explicit noise(uint32_t seed = 12345, float amplitude = 1.f) : gen(seed), dist(-amplitude, amplitude) {}
    float operator()() { return dist(gen); }

private:
    std::mt19937 gen;
    std::uniform_real_distribution<float> dist;
};

// Counts the samples a real-time signal must never carry.
struct clean_counter {
    long bad = 0;
    double first_bad = 0;
    void operator()(double v) {
        if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL ||
            std::fpclassify(static_cast<float>(v)) == FP_SUBNORMAL) {
            if (bad++ == 0) first_bad = v;
        }
    }
    void scan(const std::vector<float>& v) {
        for (float x : v) (*this)(x);
    }
};

// Amplitude of the sine of f Hz at sr in the last `count` samples of v, by correlation with a
// sine and a cosine (count should hold a whole number of periods).
inline double sine_amplitude(const std::vector<float>& v, double f, double sr, size_t count) {
    double a = 0, b = 0;
    for (size_t i = v.size() - count; i < v.size(); i++) {
        a += v[i] * std::sin(2 * std::numbers::pi * f * i / sr);
        b += v[i] * std::cos(2 * std::numbers::pi * f * i / sr);
    }
    return 2.0 / count * std::hypot(a, b);
}

inline constexpr uint32_t test_rates[] = {44100, 48000, 96000};

} // namespace blocktest
