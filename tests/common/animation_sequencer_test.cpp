/*
 * Drives an AnimationSequencer through scripted ticks and checks which frames each placed animator
 * is driven on and where the timeline ends. It also checks how pause, seek, removal and invalid
 * input behave. The fixture names each animator and records the sequencer's current frame on every
 * onAnimation and onFinished call. Time advances one tick at a time.
 */
#include "common/AnimationSequencer.h"

#include "common/Animator.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using testing_support::CapturedOutput;
using testing_support::ManualClock;

// Ticks the sequencer on the main run loop with a manual clock; records, per frame, which
// animators were driven and when the sequencer finished.
class SequencerScript : public ::testing::Test {
protected:
    void SetUp() override {
        seq = std::make_shared<AnimationSequencer>();
        // Animators are looked up by pointer, so only those made through make have a name; any
        // other would be recorded under an empty name.
        seq->onAnimation = [this](AnimationSequencer& s, const std::shared_ptr<Animator>& a) {
            driven[names[a.get()]].push_back(s.getCurrentFrame());
        };
        seq->onFinished = [this](AnimationSequencer& s) { finishedAt.push_back(s.getCurrentFrame()); };
    }
    void TearDown() override { seq->stop(); }
    std::shared_ptr<Animator> make(const std::string& name, std::int64_t frames) {
        auto a = std::make_shared<Animator>(0.0f, 1.0f, frames);
        names[a.get()] = name;
        return a;
    }
    void tick(int n = 1) {
        // Each tick runs the main run loop for one 0.005-second interval, which these tests expect
        // to advance the sequencer by one frame.
        for (int k = 0; k < n; ++k) RunLoop::main().runFor(static_cast<double>(0.005f));
    }
    // Both ends are inclusive, so range(5, 15) holds eleven frames.
    static std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
        std::vector<std::int64_t> v;
        for (auto i = from; i <= to; ++i) v.push_back(i);
        return v;
    }

    ManualClock clock;
    std::shared_ptr<AnimationSequencer> seq;
    std::map<const Animator*, std::string> names;
    std::map<std::string, std::vector<std::int64_t>> driven;
    std::vector<std::int64_t> finishedAt;
};

TEST_F(SequencerScript, FirstTickIsFrameOneAndBringsInStartFramesZeroAndOne) {
    seq->add(make("a", 3), 0);
    seq->add(make("b", 3), 1);
    seq->add(make("c", 3), 2);
    seq->start();
    tick();
    EXPECT_EQ(seq->getCurrentFrame(), 1);
    EXPECT_EQ(driven["a"], std::vector<std::int64_t>{1});
    EXPECT_EQ(driven["b"], std::vector<std::int64_t>{1});
    EXPECT_TRUE(driven["c"].empty());
    EXPECT_EQ(seq->getCurrentCount(), 2);
}

TEST_F(SequencerScript, AnimatorIsDrivenFromItsStartFrameToTheEndFrame) {
    seq->add(make("a", 10), 5);
    // The timeline end is the start frame plus the frame count: 5 + 10 = 15.
    EXPECT_EQ(seq->_maxFrames, 15);
    seq->start();
    tick(20);
    // Ten frames plus the closing tick of the animator: frames 5 to 15.
    EXPECT_EQ(driven["a"], range(5, 15));
    EXPECT_EQ(finishedAt, std::vector<std::int64_t>{15});
    // After finishing, the frame returns to 0 and the timer is released.
    EXPECT_EQ(seq->getCurrentFrame(), 0);
    EXPECT_EQ(seq->_timer, nullptr);
}

TEST_F(SequencerScript, PlacementIsAStableSortByStartFrame) {
    auto late = make("late", 2), early = make("early", 2), same1 = make("same1", 2), same2 = make("same2", 2);
    seq->add(late, 7);
    seq->add(early, 3);
    seq->add(same1, 5);
    seq->add(same2, 5);
    // Animators with equal start frames keep the order in which they were added.
    EXPECT_EQ(seq->_animators, (std::vector<std::shared_ptr<Animator>>{early, same1, same2, late}));
    CapturedOutput out;
    seq->add(nullptr, 1);
    // A null animator is refused with one error line, and the count stays at four.
    EXPECT_EQ(out.lines(), std::vector<std::string>{"FEHLER: Das Animator Objekt ist ungültig."});
    EXPECT_EQ(seq->getCount(), 4);
}

TEST_F(SequencerScript, PauseLetsFramesPassAndContinueCatchesUp) {
    seq->add(make("a", 2), 2);
    seq->add(make("b", 2), 3);
    seq->start();
    seq->pause();
    tick(4);
    // Frames keep counting while paused, but nothing is driven.
    EXPECT_EQ(seq->getCurrentFrame(), 4);
    EXPECT_TRUE(driven.empty());
    seq->continue_();
    tick();
    // The skipped frames are not replayed: the single tick after continue_ drives both animators
    // on frame 5 only.
    EXPECT_EQ(driven["a"], std::vector<std::int64_t>{5});
    EXPECT_EQ(driven["b"], std::vector<std::int64_t>{5});
    EXPECT_EQ(finishedAt, std::vector<std::int64_t>{5});  // end frame 5 reached at once
}

TEST_F(SequencerScript, SeekPastTheEndStops) {
    seq->add(make("a", 4), 2);
    seq->start();
    tick(3);
    seq->seek(100);
    // Seeking beyond the end frame stops the run, resetting frame and index and releasing the
    // timer.
    EXPECT_EQ(seq->getCurrentFrame(), 0);
    EXPECT_EQ(seq->getCurrentIndex(), 0);
    EXPECT_EQ(seq->_timer, nullptr);
}

TEST_F(SequencerScript, SeekStopsEarlierAnimatorsAndRewindsLaterOnes) {
    auto a = make("a", 4), b = make("b", 4), c = make("c", 4);
    seq->add(a, 0);
    seq->add(b, 3);
    seq->add(c, 6);
    a->animate();
    c->animate();
    seq->seek(3);
    // The index moves to b, the first animator starting at frame 3.
    EXPECT_EQ(seq->getCurrentIndex(), 1);
    // a, placed before the seek frame, is stopped; c, placed after it, is rewound even though it
    // had run.
    EXPECT_TRUE(a->isFinished());
    EXPECT_FALSE(b->isFinished());
    EXPECT_EQ(c->_step, 0);  // rewound
}

TEST_F(SequencerScript, RemovingTheLongestKeepsTheTimeline) {
    auto longest = make("long", 20);
    seq->add(make("short", 2), 0);
    seq->add(longest, 1);
    EXPECT_EQ(seq->_maxFrames, 21);
    seq->remove(longest);
    seq->remove(longest);  // no longer placed: nothing to remove
    EXPECT_EQ(seq->getCount(), 1);
    // The end frame is not recomputed on removal, so it stays at 21.
    EXPECT_EQ(seq->_maxFrames, 21);
}

TEST_F(SequencerScript, RemoveAllWhileRunningWarnsOnEveryTick) {
    seq->add(make("a", 2), 0);
    seq->start();
    tick();
    seq->removeAll();
    CapturedOutput out;
    tick(3);
    // With no animators left, the sequencer warns on each tick, never finishes, and keeps its
    // timer.
    EXPECT_EQ(out.lines(), std::vector<std::string>(3, "WARNUNG: Es sind keine Animator Objekte definiert."));
    EXPECT_TRUE(finishedAt.empty());
    EXPECT_NE(seq->_timer, nullptr);
}

TEST_F(SequencerScript, FinishedAnimatorIsNeverBroughtIn) {
    auto done = make("done", 3);
    done->stop();
    seq->add(done, 1);
    seq->add(make("live", 6), 0);
    seq->start();
    tick(8);
    // An animator that is already finished when placed is never driven.
    EXPECT_TRUE(driven["done"].empty());
    // Start frame 0 plus six frames ends the timeline at frame 6, which the first tick
    // reaches as frame 1: the animator gets frames 1 to 6.
    EXPECT_EQ(driven["live"], range(1, 6));
    EXPECT_EQ(finishedAt, std::vector<std::int64_t>{6});
}

TEST_F(SequencerScript, ScanFromAnIndexPastTheEndStaysInBounds) {
    auto a = make("a", 3), b = make("b", 3), c = make("c", 8);
    seq->add(a, 0);
    seq->add(b, 0);
    seq->add(c, 0);
    seq->start();
    tick();
    EXPECT_EQ(seq->getCurrentIndex(), 2);
    seq->remove(c);
    seq->remove(b);
    tick(3);  // the scan starts at index 2 of a one-element list
    EXPECT_EQ(driven["a"], range(1, 4));
    EXPECT_EQ(driven["c"], range(1, 4));  // still active, though no longer placed
}

}  // namespace
