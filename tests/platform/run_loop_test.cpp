/*
 * Tests the main run loop's timers and the main dispatch queue, with times read off a manual
 * clock. The `LoopTest` fixture drains the shared main loop before each test and records events
 * tagged with the milliseconds since the test began. The tests cover repeating and one-shot
 * timers, late firings that merge into one, a timer's block outliving its own invalidation, the
 * ordering of main-queue jobs against timers, `stop`, and `runUntil` waiting on work posted from
 * another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/RunLoop.h"

using testing_support::ManualClock;

namespace {

struct LoopTest : ::testing::Test {
    // The main loop is shared by every test, so work left over from an earlier test is run here
    // rather than firing in this one.
    void SetUp() override { RunLoop::main().runUntilIdle(); }
    ManualClock clock;
    std::vector<std::string> events;
    // `clock` is declared before `start`, so it is already built when `start` reads it; `ms()`
    // counts from this reading.
    std::int64_t start = clock.nowNanoseconds();
    // Milliseconds since the test started, on the manual clock.
    long long ms() const { return (clock.nowNanoseconds() - start) / 1'000'000; }
};

TEST_F(LoopTest, RepeatingTimerFiresOneIntervalAfterSchedulingUntilInvalidated) {
    int ticks = 0;
    auto timer = Timer::scheduledTimer(0.01, true, [&](Timer& t) {
        events.push_back("tick@" + std::to_string(ms()));
        if (++ticks == 3) t.invalidate();
    });
    // 9.9 ms is just short of the first firing at 10 ms, so nothing has fired yet.
    RunLoop::main().runFor(0.0099);
    EXPECT_TRUE(events.empty());
    RunLoop::main().runFor(0.1);
    EXPECT_EQ(events, (std::vector<std::string>{"tick@10", "tick@20", "tick@30"}));
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

TEST_F(LoopTest, OneShotTimerAndTimersMadeInACallbackWaitForTheirOwnTime) {
    Timer::scheduledTimer(0.005, false, [&](Timer&) {
        events.push_back("once@" + std::to_string(ms()));
        // The child is scheduled at 5 ms and fires 5 ms later, at 10 ms, not within the same pass.
        Timer::scheduledTimer(0.005, false, [&](Timer&) { events.push_back("child@" + std::to_string(ms())); });
    });
    RunLoop::main().runFor(0.05);
    EXPECT_EQ(events, (std::vector<std::string>{"once@5", "child@10"}));
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

TEST_F(LoopTest, LateFiringsMergeIntoOne) {
    int ticks = 0;
    auto timer = Timer::scheduledTimer(0.01, true, [&](Timer&) { ++ticks; });
    // The 35 ms jump passes the firings due at 10, 20 and 30 ms. They give a single tick, and the
    // next firing stays at 40 ms.
    clock.advance(0.035);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(ticks, 1);
    RunLoop::main().runFor(0.005);  // next firing at 40 ms, on the original grid
    EXPECT_EQ(ticks, 2);
    timer->invalidate();
}

TEST_F(LoopTest, ABlockThatInvalidatesItsTimerOutlivesTheCall) {
    // The block owns the only reference to `owner`; invalidating must not destroy the block
    // while it still runs (ASan would see the use after free).
    auto owner = std::make_shared<std::string>("payload");
    std::weak_ptr<std::string> watch = owner;
    std::string seen;
    // The moved capture is the only strong reference, so invalidating the timer must not free the
    // block while it runs.
    Timer::scheduledTimer(0.001, true, [owner = std::move(owner), &seen](Timer& t) {
        t.invalidate();
        seen = *owner;
    });
    RunLoop::main().runFor(0.002);
    EXPECT_EQ(seen, "payload");
    EXPECT_TRUE(watch.expired());  // released once the loop let go of the timer
}

TEST_F(LoopTest, MainQueueJobsAndDelaysRunInTheLoop) {
    DispatchQueue::main().asyncAfter(0.02, [&] { events.push_back("delayed@" + std::to_string(ms())); });
    DispatchQueue::main().async([&] { events.push_back("job@" + std::to_string(ms())); });
    auto timer = Timer::scheduledTimer(0.015, false, [&](Timer&) { events.push_back("timer@" + std::to_string(ms())); });
    RunLoop::main().runFor(0.03);
    // Events come in order of due time, not the order they were queued in.
    EXPECT_EQ(events, (std::vector<std::string>{"job@0", "timer@15", "delayed@20"}));
}

TEST_F(LoopTest, RunReturnsAfterStop) {
    Timer::scheduledTimer(0.01, false, [&](Timer&) {
        events.push_back("stop");
        RunLoop::main().stop();
    });
    // `run()` returns only because the timer calls `stop()`.
    RunLoop::main().run();
    EXPECT_EQ(events, (std::vector<std::string>{"stop"}));
}

}  // namespace

namespace {

TEST_F(LoopTest, RunUntilWaitsForWorkFinishedElsewhere) {
    std::atomic<bool> finished{false};
    DispatchQueue worker("run-until");
    // `finished` is set only once the main loop runs the job that the worker thread posted to it.
    worker.async([&] { DispatchQueue::main().async([&] { finished = true; }); });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return finished.load(); }, 5.0));
    // The predicate never holds, so `runUntil` gives up after 0.01 s and returns false.
    EXPECT_FALSE(RunLoop::main().runUntil([] { return false; }, 0.01));
}

}  // namespace
