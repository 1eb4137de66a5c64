// Checked arithmetic on sample times and sample positions: sums and differences saturate at the
// limits of a 64-bit time instead of wrapping, and conversions from floating point truncate
// toward zero with NaN giving 0. Shared by the sequencer, the recorders and the playback
// conversion; inline, so render loops keep them inlined.
// [any-thread] No allocation, no lock.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace sample_time {

// Truncation toward zero; NaN gives 0, values beyond the range the nearest end.
inline std::int64_t truncToI64(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (value <= lo) return std::numeric_limits<std::int64_t>::min();
    if (value >= hi) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

// `a + b`, saturated at the limits.
inline std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// `a - b`, saturated at the limits.
inline std::int64_t subSaturated(std::int64_t a, std::int64_t b) {
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(a, b, &diff)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return diff;
}

}  // namespace sample_time
