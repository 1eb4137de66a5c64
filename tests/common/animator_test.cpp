/*
 * Checks Animator, which moves a value from a source to a destination over a number of frames
 * along an easing curve, one frame per timer period on the main run loop. Each test calls setup(),
 * then start(), then ticks the loop one period at a time and compares the log. The log holds what
 * onAnimation reported for each frame, what onFinished reported with the final value, and what
 * onLoop reported at a looped run's turn. The tests also cover reset(), rewind(), reverse(),
 * undo() and stop(), and show which state each of them keeps or clears.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Animator.h"
#include "common/NumberText.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Drives animators tick by tick on the manual clock and records their callbacks.
struct AnimatorTest : ::testing::Test {
    // Lets leftover work from earlier tests run first, so none of it lands in this test's log.
    void SetUp() override { RunLoop::main().runUntilIdle(); }
    // Runs pending timer work while the fixture, which the callbacks capture, still exists.
    void TearDown() override { RunLoop::main().runFor(1.0); }

    std::shared_ptr<Animator> make() {
        auto a = std::make_shared<Animator>();
        a->onAnimation = [this](Animator&, float v) { log.push_back("anim " + numberText(v)); };
        a->onFinished = [this](Animator&, float v) { log.push_back("done " + numberText(v)); };
        a->onLoop = [this](Animator&) { log.push_back("loop"); };
        return a;
    }
    // One timer period of `seconds`.
    void tick(double seconds = static_cast<double>(0.009f)) { RunLoop::main().runFor(seconds); }
    // Hands back the log and empties it, so each expectation sees only the entries since the last
    // take().
    std::vector<std::string> take() { return std::exchange(log, {}); }

    testing_support::ManualClock clock;
    std::vector<std::string> log;
};

// Trace with 4 frames: ticks 1 to 4 report frames 0 to 3 as frame/4. Tick 5 reports only the
// destination, through onFinished, and never as "anim 1.0".
TEST_F(AnimatorTest, FourFrameRunReportsEachFrameThenTheDestination) {
    auto a = make();
    a->setup(0.0f, 1.0f, 4, 0.009f);
    a->start();
    std::weak_ptr<Animator> watch = a;
    a.reset();  // the timer keeps it alive
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 0.0", "anim 0.25", "anim 0.5", "anim 0.75"}));
    ASSERT_FALSE(watch.expired());
    EXPECT_FALSE(watch.lock()->isFinished());
    tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"done 1.0"}));
    EXPECT_TRUE(watch.expired());  // stopped, so the timer let go of it
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

// After a finished run the timer is cleared, the value sits at the destination and looped is still
// false.
TEST_F(AnimatorTest, StateAfterTheRun) {
    auto a = make();
    a->setup(0.0f, 1.0f, 4);
    a->start();
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_TRUE(a->isFinished());
    EXPECT_FALSE(a->_timer);
    EXPECT_EQ(a->getValue(), 1.0f);
    EXPECT_FALSE(a->looped);
}

// A frame count of zero or less, or a source equal to the destination, gives a 0-frame run;
// _frameCount still keeps the count that was asked for. Such a run ends on the first tick with
// only the destination.
TEST_F(AnimatorTest, ZeroFrameRunsFinishOnTheFirstTick) {
    const struct {
        float source, destination;
        std::int64_t frames;
    } cases[] = {{0.0f, 1.0f, 0}, {0.5f, 0.5f, 10}, {0.0f, 1.0f, -3}};
    for (const auto& c : cases) {
        auto a = make();
        a->setup(c.source, c.destination, c.frames);
        EXPECT_EQ(a->_frames, 0);
        EXPECT_EQ(a->_frameCount, c.frames);
        a->start();
        tick();
        EXPECT_EQ(take(), (std::vector<std::string>{"done " + numberText(c.destination)}));
    }
    // rewind() reuses the frame count as asked: still a 0-frame run.
    auto a = make();
    a->setup(0.0f, 1.0f, -3);
    a->rewind();
    EXPECT_EQ(a->_frames, 0);
    EXPECT_EQ(a->_frameCount, -3);
}

// Trace with 2 frames and looped set. Each leg logs two frames and then "loop" instead of ending,
// and the direction flips each time: 0.0, 0.5 | 1.0, 0.5 | 0.0, 0.5. Nine ticks make three legs.
TEST_F(AnimatorTest, LoopedRunsBounceForever) {
    auto a = make();
    a->setup(0.0f, 1.0f, 2);
    a->looped = true;
    a->start();
    for (int i = 0; i < 9; ++i) tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 0.0", "anim 0.5", "loop", "anim 1.0", "anim 0.5", "loop",
                                                "anim 0.0", "anim 0.5", "loop"}));
    // A looped run never ends by itself, so it has to be stopped here.
    a->stop();
}

TEST_F(AnimatorTest, RewindAndReverseAfterAFinishedRun) {
    auto a = make();
    a->setup(0.2f, 0.8f, 320, 0.02f, EnumEasing::EASING_easeOutExpo);
    a->start();
    // That is 321 periods of 0.02 s: 320 frames plus the tick that ends the run.
    RunLoop::main().runFor(0.02 * 321);
    EXPECT_TRUE(a->isFinished());
    take();

    // rewind() restores the frame count and resets the interval, the easing and the value to the
    // source. It does not start the timer.
    a->rewind();
    EXPECT_EQ(a->_frames, 320);
    EXPECT_EQ(a->_interval, 0.009f);
    EXPECT_EQ(a->type(), EnumEasing::EASING_easeNone);
    EXPECT_EQ(a->getValue(), 0.2f);
    tick(0.05);
    EXPECT_TRUE(take().empty());  // nothing moves until start()

    // reverse() after a finished run: the reset left _frames at -1, so 0 frames.
    a->setup(0.0f, 1.0f, 4);
    a->start();
    for (int i = 0; i < 5; ++i) tick();
    take();
    a->reverse();
    EXPECT_EQ(a->_frames, 0);
    a->start();
    tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"done 0.0"}));
}

// A default animator counts as finished, and animate() does nothing. A started timer with no setup
// ticks silently.
TEST_F(AnimatorTest, IdleAnimatorsDoNothing) {
    auto a = make();
    EXPECT_TRUE(a->isFinished());
    a->animate();
    EXPECT_TRUE(log.empty());
    // A started animator that is not set up ticks without effect until set up.
    a->start();
    tick();
    tick();
    EXPECT_TRUE(log.empty());
    // setup() on an already running timer takes effect on the next tick: frame 0, then the end.
    a->setup(0.0f, 1.0f, 1);
    tick();
    tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 0.0", "done 1.0"}));
}

// reset() stops the output but keeps the timer. A later setup() runs on that same timer: 1.0, then
// 0.5, then "done 0.0".
TEST_F(AnimatorTest, ResetLeavesTheTimerRunningAndSetupContinuesOnIt) {
    auto a = make();
    a->setup(0.0f, 1.0f, 4);
    a->start();
    tick();
    a->reset();
    tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 0.0"}));
    EXPECT_TRUE(a->_timer);
    a->setup(1.0f, 0.0f, 2);
    tick();
    tick();
    tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 1.0", "anim 0.5", "done 0.0"}));
}

TEST_F(AnimatorTest, SecondStartReplacesTheTimer) {
    auto a = make();
    a->setup(0.0f, 1.0f, 4);
    a->start();
    a->start();
    EXPECT_EQ(RunLoop::main().timerCount(), 1u);
    tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 0.0"}));  // one tick per period, not two
    a->stop();
    tick();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

// undo() without start() emits the first frame and then the end at once. It also resets the
// interval and the easing the same way rewind() does.
TEST_F(AnimatorTest, UndoJumpsToTheDestination) {
    auto a = make();
    a->setup(0.0f, 1.0f, 10, 0.05f, EnumEasing::EASING_easeInQuad);
    a->undo();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 0.0", "done 1.0"}));
    EXPECT_EQ(a->getValue(), 1.0f);
    EXPECT_TRUE(a->isFinished());
    EXPECT_EQ(a->_interval, 0.009f);
    EXPECT_EQ(a->type(), EnumEasing::EASING_easeNone);
}

// easeOutExpo over 2 frames, frame 1: 1 - 2^(-10*1/2) = 0.96875. The way back uses easeInExpo from
// 1 to 0, frame 1: 1 - 2^(10*(1/2-1)) = 0.96875. The end callback calls setup() and start() on
// itself, replaces itself, and the run carries on.
TEST_F(AnimatorTest, CurveFollowsTheTypeAndFinishedCallbackMayRestart) {
    auto a = make();
    a->setType(EnumEasing::EASING_easeLast);  // animates linearly
    a->setup(0.0f, 1.0f, 4, 0.009f, EnumEasing::EASING_easeLast);
    a->start();
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 0.0", "anim 0.25", "anim 0.5"}));

    // A fade-in whose finish starts a fade-out, as the info overlay does.
    auto fade = make();
    fade->onFinished = [this](Animator& self, float v) {
        log.push_back("in done " + numberText(v));
        self.setup(v, 0.0f, 2, 0.009f, EnumEasing::EASING_easeInExpo);
        self.onFinished = [this](Animator&, float w) { log.push_back("out done " + numberText(w)); };
        self.start();
    };
    fade->setup(0.0f, 1.0f, 2, 0.009f, EnumEasing::EASING_easeOutExpo);
    fade->start();
    // Stopping a first keeps its frames out of the fade's log.
    a->stop();
    take();
    for (int i = 0; i < 6; ++i) tick();
    EXPECT_EQ(take(), (std::vector<std::string>{"anim 0.0", "anim 0.96875", "in done 1.0", "anim 1.0", "anim 0.96875",
                                                "out done 0.0"}));
}

// classCount goes up for both a stack-built and a shared animator, and goes back down when they
// are destroyed.
TEST_F(AnimatorTest, ClassCountFollowsConstructionAndDestruction) {
    const auto before = Animator::classCount.load();
    {
        Animator plain;
        auto shared = std::make_shared<Animator>(0.0f, 1.0f, 3);
        EXPECT_EQ(Animator::classCount.load(), before + 2);
    }
    EXPECT_EQ(Animator::classCount.load(), before);
}

}  // namespace
