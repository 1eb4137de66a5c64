/*
 * Exercises an AnimatorStack that steps several animators from one timer on the main run loop,
 * drops each one as it finishes and reports when it has none left. The StackScript fixture wires
 * the stack's removal and finish callbacks, and each animator's value and end callbacks, into one
 * log with a separate entry list per tick. The log shows what happened in each timer period, in
 * order. Each test adds animators, calls start(), then advances the loop with tick() and compares
 * the per-tick log.
 */
#include "common/AnimatorStack.h"

#include "common/Animator.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::ManualClock;

// Ticks the stack's timer on the main run loop with a manual clock and records, per tick,
// what the animators and the stack reported.
class StackScript : public ::testing::Test {
protected:
    void SetUp() override {
        stack = std::make_shared<AnimatorStack>();
        // Reports the fixture's own name for the removed animator, so the log shows which entry
        // left the stack.
        stack->onRemovedItem = [this](AnimatorStack&, const std::shared_ptr<Animator>& a) {
            log("removed " + nameOf(a));
        };
        stack->onFinished = [this](AnimatorStack&) { log("stack finished"); };
    }
    // Stops the stack so that a still-running timer cannot keep calling into callbacks that
    // capture this fixture after the test ends.
    void TearDown() override { stack->stop(); }

    std::shared_ptr<Animator> make(const std::string& name, std::int64_t frames) {
        auto a = std::make_shared<Animator>(0.0f, 1.0f, frames);
        // Keyed by raw pointer identity, so the same animator added twice still maps to a single
        // name.
        names.emplace_back(a.get(), name);
        // substr trims std::to_string's six decimals, for example 0.250000 to "0.25"; the end
        // message keeps three characters, so 1.000000 becomes "1.0".
        a->onAnimation = [this, name](Animator&, float v) { log(name + " " + std::to_string(v).substr(0, 4)); };
        a->onFinished = [this, name](Animator&, float v) { log(name + " done " + std::to_string(v).substr(0, 3)); };
        return a;
    }
    std::string nameOf(const std::shared_ptr<Animator>& a) const {
        for (const auto& [p, n] : names)
            if (p == a.get()) return n;
        return "?";
    }
    // Appends to the newest tick's list, so it must only run after tick() has pushed one; every
    // callback fires inside runFor, which comes after that push.
    void log(const std::string& s) { ticks.back().push_back(s); }
    void tick(int n = 1) {
        for (int k = 0; k < n; ++k) {
            ticks.emplace_back();
            // Runs the loop for 0.005 s, a float widened to double. The tests expect exactly one
            // stack step per call.
            RunLoop::main().runFor(static_cast<double>(0.005f));
        }
    }

    ManualClock clock;
    std::shared_ptr<AnimatorStack> stack;
    std::vector<std::pair<const Animator*, std::string>> names;
    // Holds one inner list per tick() call, including ticks where nothing was logged.
    std::vector<std::vector<std::string>> ticks;
};

using Ticks = std::vector<std::vector<std::string>>;

// An empty stack reports finished on its first tick and drops its timer, so the later ticks log
// nothing.
TEST_F(StackScript, EmptyStackFinishesOnTheFirstTick) {
    stack->start();
    tick(3);
    EXPECT_EQ(ticks, (Ticks{{"stack finished"}, {}, {}}));
    EXPECT_EQ(stack->_timer, nullptr);
}

TEST_F(StackScript, AnimatorsRunSideBySideAndLeaveAsTheyFinish) {
    stack->add(make("a", 2));
    stack->add(make("b", 4));
    // A null pointer is not stored, so the count stays at 2.
    stack->add(nullptr);  // ignored
    EXPECT_EQ(stack->getCount(), 2);
    stack->start();
    tick(7);
    // Trace: a has 2 frames, 0 then 0.5, and ends on tick 3; b has 4 frames and ends on tick 5.
    // Within a tick, a's entries come before b's, and "removed a" follows a's end before b steps.
    // "stack finished" arrives one tick after the last removal.
    EXPECT_EQ(ticks, (Ticks{{"a 0.00", "b 0.00"},
                            {"a 0.50", "b 0.25"},
                            {"a done 1.0", "removed a", "b 0.50"},
                            {"b 0.75"},
                            {"b done 1.0", "removed b"},
                            {"stack finished"},
                            {}}));
    EXPECT_EQ(stack->getCount(), 0);
}

TEST_F(StackScript, NeverSetUpAnimatorsAreNeitherRunNorRemoved) {
    auto idle = std::make_shared<Animator>();
    stack->add(idle);
    stack->start();
    // The idle animator is still listed after start(). The first tick finishes the stack without
    // any value or removal entry.
    EXPECT_EQ(stack->getItems(), std::vector<std::shared_ptr<Animator>>{idle});
    tick();
    EXPECT_EQ(ticks, (Ticks{{"stack finished"}}));
    EXPECT_EQ(stack->getCount(), 0);  // emptied by the stop
}

// Both entries step the same animator, so its four frames take two ticks. On tick 3 the first
// entry sees the end and is removed. The second entry then logs nothing and stays listed until the
// next tick finishes the stack.
TEST_F(StackScript, SameAnimatorTwiceStepsTwicePerTickAndLeavesItsSecondEntry) {
    auto a = make("a", 4);
    stack->add(a);
    stack->add(a);
    stack->start();
    tick(3);
    EXPECT_EQ(ticks, (Ticks{{"a 0.00", "a 0.25"}, {"a 0.50", "a 0.75"}, {"a done 1.0", "removed a"}}));
    EXPECT_EQ(stack->getItems(), std::vector<std::shared_ptr<Animator>>{a});
    tick();
    EXPECT_EQ(ticks.back(), std::vector<std::string>{"stack finished"});
    EXPECT_EQ(stack->getCount(), 0);
}

// The list is cleared from inside a's end callback. The same tick still logs the removal and steps
// b to 1/3, shown as "0.33". After that b is no longer listed, so tick 3 finishes the stack and b
// never reaches its end.
TEST_F(StackScript, CallbackThatTakesTheFinishingAnimatorOutIsSafe) {
    auto a = make("a", 1);
    auto b = make("b", 3);
    // The animator's own end callback empties the stack's list before the stack removes it.
    a->onFinished = [this](Animator&, float) {
        log("a done, clearing");
        stack->_animators.clear();
    };
    stack->add(a);
    stack->add(b);
    stack->start();
    tick(3);
    EXPECT_EQ(ticks, (Ticks{{"a 0.00", "b 0.00"}, {"a done, clearing", "removed a", "b 0.33"}, {"stack finished"}}));
}

TEST_F(StackScript, LoopingAnimatorKeepsTheStackRunningUntilStopped) {
    auto a = make("a", 2);
    a->looped = true;
    stack->add(a);
    stack->start();
    tick(50);
    // A looped animator never ends, so after 50 ticks it is still listed and the timer is still
    // set.
    EXPECT_EQ(stack->getCount(), 1);
    EXPECT_NE(stack->_timer, nullptr);
    stack->stop();
    EXPECT_EQ(stack->getCount(), 0);
    const auto before = ticks.size();
    tick(2);
    // After stop() no further ticks produce entries, which shows the timer is gone as well.
    EXPECT_TRUE(ticks[before].empty() && ticks[before + 1].empty());
}

TEST_F(StackScript, SecondStartReplacesTheTimer) {
    stack->add(make("a", 4));
    stack->start();
    stack->start();
    tick(2);
    // Only one step per tick follows two start() calls: 0.0, then 0.25.
    EXPECT_EQ(ticks, (Ticks{{"a 0.00"}, {"a 0.25"}}));
}

TEST_F(StackScript, RunningStackLivesThroughItsTimer) {
    std::weak_ptr<AnimatorStack> weak = stack;
    stack->add(make("a", 1));
    stack->start();
    auto keep = stack;
    // TearDown will stop this replacement stack, not the running one.
    stack = std::make_shared<AnimatorStack>();  // the fixture lets go of the running one
    keep.reset();
    tick();
    EXPECT_FALSE(weak.expired());
    tick(3);  // a finishes, the stack finds nothing and stops
    // Tick 1 is a's first frame, tick 2 its end, tick 3 the stack's finish. Once the stack drops
    // its timer nothing holds it any more.
    EXPECT_TRUE(weak.expired());
}

}  // namespace
