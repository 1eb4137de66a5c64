// The call watch tells a call into a plug-in module that never returns from one that is only
// slow: a thread asleep inside one call without using the processor while the process gets the
// processor when it asks, or one that keeps the processor busy inside one call, is stuck after
// module_calls::kStuckSeconds; a runnable thread on a busy machine, one waiting for a device, a
// process stopped from outside, a sleeper that wakes to work now and then, are not, however long
// they take. And the watch reads each thread's calls from another thread, as they stand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/ModuleCallWatch.h"
#include "platform/dispatch/ModuleCalls.h"

namespace {

using module_calls::CallJudge;
using module_calls::StuckCall;
using module_calls::ThreadSample;

// One look every `step` seconds: the state and the share of the stretch the thread ran, and
// whether the process was starved over it.
struct Look {
    char state;
    double share;
    bool starved = false;
};

struct Case {
    const char* name;
    std::function<Look(int look)> looks;  // the thread as the watch sees it at each look
    double step;                          // seconds between looks
    double lookFor;                       // seconds the watch looks
    std::optional<StuckCall::How> verdict;
    double verdictAfter = 0.0;  // seconds of looking before the verdict, within one step
};

TEST(CallJudge, JudgesACallByWhatItsThreadDoesNotByTheClockAlone) {
    constexpr double kStuck = module_calls::kStuckSeconds;
    const Case cases[] = {
        {"asleep inside the call on a quiet machine", [](int) { return Look{'S', 0.0}; }, 0.1, 30,
         StuckCall::How::waits, kStuck},
        {"asleep, polling a flag (a little processor now and then)", [](int) { return Look{'S', 0.01}; }, 0.1, 30,
         StuckCall::How::waits, kStuck},
        {"in an endless loop", [](int) { return Look{'R', 1.0}; }, 0.1, 30, StuckCall::How::keepsBusy, kStuck},
        {"in an endless loop on a machine busy with two more", [](int) { return Look{'R', 0.33}; }, 0.1, 60,
         StuckCall::How::keepsBusy, kStuck / 0.33},
        {"one long render on a busy machine: runnable, getting little processor", [](int) { return Look{'R', 0.01}; },
         0.1, 120, std::nullopt},
        {"asleep while the process waits for the processor (a busy machine starves what it waits for)",
         [](int) { return Look{'S', 0.0, true}; }, 0.1, 120, std::nullopt},
        {"asleep half of the time the process was starved",
         [](int look) { return Look{'S', 0.0, look % 2 == 0}; }, 0.1, 60, StuckCall::How::waits, 2 * kStuck},
        {"waiting for a device", [](int) { return Look{'D', 0.0}; }, 0.1, 120, std::nullopt},
        {"stopped from outside", [](int) { return Look{'T', 0.0}; }, 0.1, 120, std::nullopt},
        {"asleep, waking every second to work a moment", [](int look) { return look % 10 == 9 ? Look{'R', 0.6} : Look{'S', 0.0}; },
         0.1, 60, std::nullopt},
        {"asleep, seen by a watch that comes late (each look counts half a second at most)",
         [](int) { return Look{'S', 0.0}; }, 30.0, 30.0 * 10, StuckCall::How::waits, 30.0 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double processor = 0.0;
        CallJudge judge(ThreadSample{0.0, c.looks(0).state, 0.0, false});
        std::optional<StuckCall::How> verdict;
        double at = 0.0;
        for (int look = 1; at < c.lookFor && !verdict; ++look) {
            at = look * c.step;
            const Look l = c.looks(look);
            processor += l.share * c.step;
            verdict = judge.look(ThreadSample{at, l.state, processor, l.starved});
        }
        EXPECT_EQ(verdict, c.verdict) << "after " << at << " s";
        if (c.verdict && verdict) {
            // The late watch counts at most half a second a look: 8 looks for 4 seconds.
            EXPECT_NEAR(at, c.verdictAfter, c.step + 1e-9);
        }
    }
}

TEST(CallJudge, IsOnItsWayToAVerdictOnlyWhileAsleepOrBusy) {
    CallJudge judge(ThreadSample{0.0, 'S', 0.0, false});
    EXPECT_FALSE(judge.converging());
    (void)judge.look(ThreadSample{0.1, 'S', 0.0, false});
    EXPECT_TRUE(judge.converging()) << "asleep";
    (void)judge.look(ThreadSample{0.2, 'R', 0.001, false});
    EXPECT_FALSE(judge.converging()) << "runnable and kept from the processor: slow, nothing proven";
    (void)judge.look(ThreadSample{0.3, 'R', 0.03, false});
    EXPECT_TRUE(judge.converging()) << "busy";
    (void)judge.look(ThreadSample{0.4, 'D', 0.03, false});
    EXPECT_FALSE(judge.converging()) << "waiting for a device";
}

// A thread's calls as the watch reads them from another thread: the innermost call's module,
// what it is and whether the host waits for it, and a count that moves whenever a call is
// entered or left.
TEST(ModuleCallSlots, AnotherThreadSeesTheInnermostCallAndWhetherItMoves) {
    std::atomic<int> step{0};
    std::atomic<pid_t> self{0};
    std::thread caller([&] {
        module_calls::watchThisThread();
        self = static_cast<pid_t>(::gettid());
        step = 1;
        while (step != 2) std::this_thread::yield();
        {
            module_calls::ModuleCall render(3, module_calls::CallKind::render);
            step = 3;
            while (step != 4) std::this_thread::yield();
            {
                module_calls::HostCall host;  // the module calls back into the host
                step = 5;
                while (step != 6) std::this_thread::yield();
            }
            step = 7;
            while (step != 8) std::this_thread::yield();
        }
        {
            module_calls::ModuleCall job(4, module_calls::CallKind::job, module_calls::Awaited::never);
            step = 9;
            while (step != 10) std::this_thread::yield();
        }
    });
    const auto find = [&](module_calls::ThreadCalls& calls) {
        for (int i = 0; i < module_calls::kMaximumWatchedThreads; ++i) {
            if (module_calls::watchedThread(i, calls) && calls.thread == self) return true;
        }
        return false;
    };
    const auto at = [&](int wanted) {
        while (step != wanted) std::this_thread::yield();
    };
    module_calls::ThreadCalls calls;
    at(1);
    ASSERT_TRUE(find(calls)) << "the thread's slot is not seen";
    EXPECT_EQ(calls.owner, 0) << "no call yet";
    EXPECT_EQ(calls.call, 0u) << "no call yet";
    const std::uint64_t idle = calls.progress;
    step = 2;
    at(3);
    ASSERT_TRUE(find(calls));
    EXPECT_EQ(calls.owner, 3);
    EXPECT_EQ(calls.kind, module_calls::CallKind::render);
    EXPECT_EQ(calls.awaited, module_calls::Awaited::always);
    EXPECT_NE(calls.progress, idle);
    const std::uint64_t inRender = calls.progress;
    const std::uint64_t render = calls.call;
    EXPECT_NE(render, 0u);
    ASSERT_TRUE(find(calls));
    EXPECT_EQ(calls.progress, inRender) << "the same call reads the same";
    step = 4;
    at(5);
    ASSERT_TRUE(find(calls));
    EXPECT_EQ(calls.owner, 0) << "inside a call back into the host, the host's code runs";
    EXPECT_EQ(calls.call, render) << "inside the render call still, which has not returned";
    step = 6;
    at(7);
    ASSERT_TRUE(find(calls));
    EXPECT_EQ(calls.owner, 3);
    EXPECT_NE(calls.progress, inRender) << "a call left and one entered move the count";
    EXPECT_EQ(calls.call, render) << "back from the host, the render call is the same call";
    step = 8;
    at(9);
    ASSERT_TRUE(find(calls));
    EXPECT_EQ(calls.owner, 4);
    EXPECT_EQ(calls.awaited, module_calls::Awaited::never);
    EXPECT_NE(calls.call, render) << "another call";
    step = 10;
    caller.join();
    EXPECT_FALSE(find(calls)) << "the slot of a thread that ended is given back";
}

// Inside a call back into the host the watch sees the module call it came from (its module,
// kind and who waits for it: a queued job, not the host's own wait) and the call back itself,
// which is another at each call back, so that a module looping for ever that calls back each
// turn is told from one long call back. A thread that ends gives its slot to the next, whose
// calls are never taken for the old thread's.
TEST(ModuleCallSlots, ACallBackIsSeenWithTheModuleCallItCameFromAndEachIsAnother) {
    std::atomic<int> step{0};
    std::atomic<pid_t> self{0};
    const auto find = [&](module_calls::ThreadCalls& calls) {
        for (int i = 0; i < module_calls::kMaximumWatchedThreads; ++i) {
            if (module_calls::watchedThread(i, calls) && calls.thread == self) return true;
        }
        return false;
    };
    const auto at = [&](int wanted) {
        while (step != wanted) std::this_thread::yield();
    };
    std::uint64_t firstCall = 0;
    for (int thread = 0; thread < 2; ++thread) {
        SCOPED_TRACE(thread == 0 ? "the first thread" : "a thread after it ended");
        step = 0;
        std::thread caller([&] {
            self = static_cast<pid_t>(::gettid());
            module_calls::ModuleCall job(5, module_calls::CallKind::job);
            const auto until = [&](int wanted) {
                while (step != wanted) std::this_thread::yield();
            };
            {
                module_calls::HostCall host;
                step = 1;
                until(2);
                module_calls::HostCall again;  // host code that calls the host again
                step = 3;
                until(4);
            }
            {
                module_calls::HostCall host;
                step = 5;
                until(6);
            }
            step = 7;
            until(8);
        });
        module_calls::ThreadCalls calls;
        at(1);
        ASSERT_TRUE(find(calls));
        EXPECT_EQ(calls.owner, 0) << "the host's code runs";
        EXPECT_EQ(calls.callOwner, 5);
        EXPECT_EQ(calls.callKind, module_calls::CallKind::job);
        EXPECT_EQ(calls.callAwaited, module_calls::Awaited::onMainThreadOrAtEnd);
        EXPECT_NE(calls.hostCall, 0u);
        const std::uint64_t call = calls.call, back = calls.hostCall;
        if (thread == 0) firstCall = call;
        else EXPECT_NE(call, firstCall) << "a new thread's call in a slot given back";
        ASSERT_TRUE(find(calls));
        EXPECT_EQ(calls.hostCall, back) << "the same call back reads the same";
        step = 2;
        at(3);
        ASSERT_TRUE(find(calls));
        EXPECT_EQ(calls.hostCall, back) << "what the call back calls in turn is that call back";
        EXPECT_EQ(calls.callOwner, 5);
        step = 4;
        at(5);
        ASSERT_TRUE(find(calls));
        EXPECT_EQ(calls.call, call) << "the module call has not returned";
        EXPECT_NE(calls.hostCall, 0u);
        EXPECT_NE(calls.hostCall, back) << "another call back";
        step = 6;
        at(7);
        ASSERT_TRUE(find(calls));
        EXPECT_EQ(calls.owner, 5);
        EXPECT_EQ(calls.callOwner, 5);
        EXPECT_EQ(calls.hostCall, 0u) << "back in the module";
        step = 8;
        caller.join();
    }
}

}  // namespace
