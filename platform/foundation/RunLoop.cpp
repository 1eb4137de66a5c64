#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/MainQueueRunner.h"
#include "platform/dispatch/ModuleCalls.h"

namespace {

RunLoop& mainLoopObject() {
    static RunLoop* loop = new RunLoop;  // lives as long as the process
    return *loop;
}

constexpr std::int64_t kMinimumIntervalNs = 100'000;

}  // namespace

RunLoop::RunLoop() = default;

RunLoop& RunLoop::main() { return mainLoopObject(); }

RunLoop& RunLoop::current() {
    if (isMainThread()) return mainLoopObject();
    thread_local RunLoop loop;
    return loop;
}

std::size_t RunLoop::timerCount() const noexcept {
    std::size_t n = 0;
    for (const auto& t : timers_) n += t->valid_ ? 1 : 0;
    return n;
}

bool RunLoop::isMainLoop() const { return this == &mainLoopObject(); }

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Block block) {
    std::shared_ptr<Timer> timer(new Timer);
    timer->intervalNs_ = std::max(dispatch_time::nanoseconds(interval), kMinimumIntervalNs);
    timer->repeats_ = repeats;
    timer->block_ = module_calls::asModuleCall(std::move(block));
    timer->nextFireNs_ = dispatch_time::nowNanoseconds() + timer->intervalNs_;
    RunLoop::current().add(timer);
    return timer;
}

void Timer::invalidate() {
    valid_ = false;
    // A block that invalidates its own timer is still running: it is let go after it returns.
    if (!firing_) block_ = nullptr;
}

void Timer::fire() {
    if (!valid_ || !block_) return;
    auto keepAlive = shared_from_this();
    const bool outer = !firing_;
    firing_ = true;
    Block& block = block_;
    block(*this);
    if (outer) {
        firing_ = false;
        if (!repeats_) valid_ = false;
        if (!valid_) block_ = nullptr;
    }
}

void RunLoop::add(std::shared_ptr<Timer> timer) {
    timer->order_ = nextOrder_++;
    timers_.push_back(std::move(timer));
    if (isMainLoop()) main_queue_runner::wake();
}

bool RunLoop::fireDueTimers() {
    const std::int64_t now = dispatch_time::nowNanoseconds();
    // Timers due now, in time order; timers made while these run wait for the next pass.
    std::vector<std::shared_ptr<Timer>> due;
    for (const auto& t : timers_) {
        if (t->valid_ && t->nextFireNs_ <= now) due.push_back(t);
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->nextFireNs_ != b->nextFireNs_ ? a->nextFireNs_ < b->nextFireNs_ : a->order_ < b->order_;
    });
    for (const auto& t : due) {
        if (!t->valid_) continue;  // invalidated by an earlier timer in this pass
        if (t->repeats_) {
            // Next firing one interval on; firings missed while late merge into this one.
            const std::int64_t missed = (now - t->nextFireNs_) / t->intervalNs_;
            t->nextFireNs_ += (missed + 1) * t->intervalNs_;
        }
        t->fire();
    }
    std::erase_if(timers_, [](const auto& t) { return !t->valid_; });
    return !due.empty();
}

bool RunLoop::runOnce() {
    bool any = false;
    if (isMainLoop()) any = main_queue_runner::drain() > 0;
    any = fireDueTimers() || any;
    return any;
}

void RunLoop::runUntilIdle() {
    while (runOnce()) {
    }
}

std::int64_t RunLoop::nextEventTime() const {
    std::int64_t next = INT64_MAX;
    for (const auto& t : timers_) {
        if (t->valid_) next = std::min(next, t->nextFireNs_);
    }
    if (isMainLoop()) next = std::min(next, main_queue_runner::nextDeadline());
    return next;
}

void RunLoop::waitUntil(std::int64_t ns) {
    if (dispatch_time::isManual()) {
        dispatch_time::advanceManualClockTo(ns);
        return;
    }
    if (isMainLoop()) {
        // The main clock is the monotonic clock here.
        main_queue_runner::waitForWork(ns);
        return;
    }
    const std::int64_t now = dispatch_time::nowNanoseconds();
    if (ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(ns - now, 2'000'000)));
}

void RunLoop::runFor(double seconds) {
    const std::int64_t deadline = dispatch_time::nowNanoseconds() + dispatch_time::nanoseconds(seconds);
    for (;;) {
        runUntilIdle();
        const std::int64_t now = dispatch_time::nowNanoseconds();
        if (now >= deadline) return;
        waitUntil(std::min(nextEventTime(), deadline));
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    // The time-out is real time: this waits for other threads, which a manual clock does not
    // speed up. A manual clock is left to the test to advance.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(dispatch_time::nanoseconds(timeoutSeconds));
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (dispatch_time::isManual()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            waitUntil(std::min(nextEventTime(), dispatch_time::nowNanoseconds() + 2'000'000));
        }
    }
}

void RunLoop::run() {
    stopRequested_ = false;
    while (!stopRequested_.load()) {
        runUntilIdle();
        if (stopRequested_.load()) break;
        const std::int64_t next = nextEventTime();
        if (dispatch_time::isManual()) {
            if (next == INT64_MAX) {
                // Nothing scheduled and the clock does not move by itself: wait for posts.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            dispatch_time::advanceManualClockTo(next);
            continue;
        }
        waitUntil(std::min(next, dispatch_time::nowNanoseconds() + 50'000'000));
    }
}

void RunLoop::stop() {
    stopRequested_ = true;
    if (isMainLoop()) main_queue_runner::wake();
}
