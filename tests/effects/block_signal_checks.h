// Helpers shared by the DSP block tests: reproducible white noise and a check that a signal
// holds only clean numbers (no NaN, no infinity, no denormal).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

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
};

inline constexpr uint32_t test_rates[] = {44100, 48000, 96000};

} // namespace blocktest
