// Hooks through which the main run loop (RunLoop) and the test helpers service the main
// queue. Not for product code: everything else posts with DispatchQueue::main().async.
// Every function here is [main-thread]; called from another thread they do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace main_queue_runner {

// Runs the jobs that are ready now (posted jobs and delayed jobs whose time has come), in
// queue order, including jobs they post themselves. Returns how many ran.
std::size_t drain();

// Main-clock time of the earliest delayed job, or INT64_MAX when there is none.
std::int64_t nextDeadline();

// True when a job is waiting to run now.
bool hasReadyWork();

// Sleeps until a job is posted or the monotonic clock reaches `deadlineNs` (at most a few
// milliseconds at a time, since render-thread posts do not wake the sleeper).
void waitForWork(std::int64_t deadlineNs);

// Wakes a waitForWork sleeper (used when a timer is scheduled from another context).
void wake();

}  // namespace main_queue_runner

namespace dispatch_time {
// [main-thread] Moves an installed manual clock forward to `ns` (never backwards); no effect
// on the monotonic clock. Used by RunLoop to step a manual clock from event to event.
void advanceManualClockTo(std::int64_t ns) noexcept;
}  // namespace dispatch_time
