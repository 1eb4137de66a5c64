/*
 * Keeps the main clock: steady_clock nanoseconds unless a ManualClock is alive, then a shared
 * counter that only ManualClock and advanceManualClockTo move. The constructor reads the real time
 * before raising the flag, so the manual clock starts where the real one stood.
 */
#include "platform/dispatch/DispatchTime.h"

#include <atomic>
#include <chrono>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/MainQueueRunner.h"

namespace {
std::atomic<bool> gManual{false};
// Read only while gManual is set; the constructor writes it before setting the flag.
std::atomic<std::int64_t> gManualNow{0};
}  // namespace

namespace dispatch_time {

std::int64_t nowNanoseconds() noexcept {
    if (gManual.load(std::memory_order_acquire)) return gManualNow.load(std::memory_order_acquire);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isManual() noexcept { return gManual.load(std::memory_order_acquire); }

}  // namespace dispatch_time

namespace testing_support {

ManualClock::ManualClock() {
    gManualNow.store(dispatch_time::nowNanoseconds(), std::memory_order_release);
    gManual.store(true, std::memory_order_release);
}

ManualClock::~ManualClock() { gManual.store(false, std::memory_order_release); }

void ManualClock::advance(double seconds) { advanceNanoseconds(dispatch_time::nanoseconds(seconds)); }

void ManualClock::advanceNanoseconds(std::int64_t ns) { gManualNow.fetch_add(ns, std::memory_order_acq_rel); }

std::int64_t ManualClock::nowNanoseconds() const { return gManualNow.load(std::memory_order_acquire); }

}  // namespace testing_support

namespace dispatch_time {

void advanceManualClockTo(std::int64_t ns) noexcept {
    std::int64_t now = gManualNow.load(std::memory_order_acquire);
    // Moves the counter forward only: a failed exchange reloads now, and the loop ends once now is
    // at or past ns.
    while (now < ns && !gManualNow.compare_exchange_weak(now, ns, std::memory_order_acq_rel)) {
    }
}

}  // namespace dispatch_time
