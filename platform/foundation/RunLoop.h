// Run loops and repeating timers. Each thread has its own run loop (`RunLoop::current()`);
// the main thread's loop (`RunLoop::main()`) also runs the main queue's jobs. A timer fires on
// the loop of the thread that scheduled it, first one interval after scheduling, then every
// interval (late firings are merged into one), until it is invalidated. The loop holds the
// timer, and the timer its block, while it is scheduled; a block may invalidate its own timer
// (the block then stays alive until it returns).
//
// Time is the main clock of DispatchTime.h: tests install a manual clock, and `runFor` then
// steps it from event to event, so every firing happens at its exact time.
// Everything here is used on the loop's own thread unless marked [any-thread].
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class RunLoop;

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer&)>;

    // [loop thread] Schedules a timer on the calling thread's run loop. Intervals below
    // 0.1 ms are raised to 0.1 ms.
    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Block block);

    // [loop thread] Stops the timer for good; it never fires again and the loop lets go of it.
    void invalidate();
    bool isValid() const noexcept { return valid_; }
    double timeInterval() const noexcept { return static_cast<double>(intervalNs_) * 1e-9; }
    // [loop thread] Calls the block now (a repeating timer keeps its schedule).
    void fire();

private:
    friend class RunLoop;
    Timer() = default;

    std::int64_t intervalNs_ = 0;
    std::int64_t nextFireNs_ = 0;
    std::uint64_t order_ = 0;
    bool repeats_ = false;
    bool valid_ = true;
    bool firing_ = false;
    Block block_;
};

class RunLoop {
public:
    // [any-thread] The calling thread's loop.
    static RunLoop& current();
    // [any-thread] The main thread's loop.
    static RunLoop& main();

    // Runs until stop() is called: main-queue jobs (main loop only) and due timers.
    void run();
    // [any-thread] Makes run() return after the work in hand.
    void stop();
    // Runs until `seconds` from now have passed on the main clock.
    void runFor(double seconds);
    // Runs until `done()` holds (checked after each piece of work) or `timeoutSeconds` of real
    // time have passed; returns done(). For waiting on work finished on other threads. A
    // manual clock is not advanced.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    // Runs ready work (main-queue jobs, due timers) until none is left, without waiting.
    void runUntilIdle();

    // Timers scheduled here and still valid.
    std::size_t timerCount() const noexcept;

    RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    friend class Timer;
    void add(std::shared_ptr<Timer> timer);
    bool isMainLoop() const;
    // One pass: jobs, then the timers due now. Returns true when anything ran.
    bool runOnce();
    bool fireDueTimers();
    std::int64_t nextEventTime() const;
    void waitUntil(std::int64_t ns);

    std::vector<std::shared_ptr<Timer>> timers_;
    std::uint64_t nextOrder_ = 0;
    std::atomic<bool> stopRequested_{false};
};
