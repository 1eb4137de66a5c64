// The clock that the main run loop, its timers and the main queue's delayed jobs run on.
// Normally the monotonic system clock; tests switch it to a manual clock that only moves when
// they advance it (DispatchTesting.h), so timer and animator behaviour is exact and repeatable.
// Serial and global queues always use the monotonic clock.
#pragma once

#include <cmath>
#include <cstdint>

namespace dispatch_time {

// [any-thread] Now, in nanoseconds of the main clock.
std::int64_t nowNanoseconds() noexcept;

// [any-thread] True while a manual clock is installed.
bool isManual() noexcept;

// [any-thread] Seconds (as the platform's double-precision intervals) to whole nanoseconds,
// rounded to nearest, so that the same interval always converts to the same step.
inline std::int64_t nanoseconds(double seconds) noexcept {
    if (!(seconds > 0.0)) return 0;
    if (seconds > 9.0e9) return INT64_MAX / 4;  // far future; keeps sums from overflowing
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

}  // namespace dispatch_time
