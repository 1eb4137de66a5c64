// Test hooks for the dispatch stand-in: drain the main queue by hand and replace the main
// clock with a manual one. Product code never includes this header. All calls are
// [main-thread] (the test's own thread is the main thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

// Runs every main-queue job that is ready now, including jobs those jobs post; returns how
// many ran. Delayed jobs run only once the main clock has reached their time.
std::size_t drainMainQueue();

// While alive, the main clock (main queue delays, run-loop timers) stands still except when
// advanced. Starts at the current monotonic time. One at a time.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(double seconds);
    void advanceNanoseconds(std::int64_t ns);
    std::int64_t nowNanoseconds() const;
};

}  // namespace testing_support
