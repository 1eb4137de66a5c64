/*
 * Runs an AnimatorChain through scripted ticks and checks, tick by tick, what its animators and
 * the chain report. The tests cover forward and backward runs, asynchronous starts, looping,
 * removal, an empty chain and removeAll. Each tick opens a new entry in ticks before running the
 * main run loop, so every callback during that tick lands in it. An empty entry means nothing was
 * reported.
 */
#include "common/AnimatorChain.h"

#include "common/Animator.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testing_support::CapturedOutput;
using testing_support::ManualClock;
using Ticks = std::vector<std::vector<std::string>>;

// Ticks the chain's timer on the main run loop with a manual clock and records, per tick, what
// the animators and the chain reported.
class ChainScript : public ::testing::Test {
protected:
    void SetUp() override {
        chain = std::make_shared<AnimatorChain>();
        // The finishing index is logged, showing where the chain stands when it ends.
        chain->onFinished = [this](AnimatorChain& c) { log("chain finished at " + std::to_string(c.getCurrentIndex())); };
    }
    void TearDown() override {
        chain->stop();
        // Animators are stopped too, since in async mode they keep running on their own timers
        // after the chain's timer is gone.
        for (auto& a : made) a->stop();
    }
    std::shared_ptr<Animator> make(const std::string& name, std::int64_t frames) {
        // Each animator runs from 0 to 1 at the tick's 0.005-second interval and logs its value
        // cut to four characters, so 0.5 appears as "0.50".
        auto a = std::make_shared<Animator>(0.0f, 1.0f, frames, 0.005f);
        a->onAnimation = [this, name](Animator&, float v) { log(name + " " + std::to_string(v).substr(0, 4)); };
        a->onFinished = [this, name](Animator&, float) { log(name + " done"); };
        made.push_back(a);
        return a;
    }
    // Only callbacks fired inside tick may log, because ticks.back() needs an entry to exist.
    void log(const std::string& s) { ticks.back().push_back(s); }
    void tick(int n = 1) {
        for (int k = 0; k < n; ++k) {
            ticks.emplace_back();
            RunLoop::main().runFor(static_cast<double>(0.005f));
        }
    }
    ManualClock clock;
    std::shared_ptr<AnimatorChain> chain;
    std::vector<std::shared_ptr<Animator>> made;
    Ticks ticks;
};

TEST_F(ChainScript, EmptyChainWarnsOnEveryTickAndNeverEnds) {
    CapturedOutput out;
    chain->start();
    tick(3);
    EXPECT_EQ(out.lines(), std::vector<std::string>(3, "WARNUNG: Es sind keine Animator Objekte definiert."));
    EXPECT_NE(chain->_timer, nullptr);
    EXPECT_EQ(chain->getCurrentItem(), nullptr);
}

TEST_F(ChainScript, ForwardsDrivesEachAnimatorToItsEnd) {
    chain->add(make("a", 1));
    chain->add(make("b", 2));
    chain->add(make("c", 1));
    EXPECT_EQ(chain->getCurrentItem(), made[0]);
    chain->start();
    tick(8);
    // An animator of n frames reports n values and then, on the next tick, its done. The chain's
    // finish shares the tick of the last done and reports index 3, the item count.
    EXPECT_EQ(ticks, (Ticks{{"a 0.00"},
                            {"a done"},
                            {"b 0.00"},
                            {"b 0.50"},
                            {"b done"},
                            {"c 0.00"},
                            {"c done", "chain finished at 3"},
                            {}}));
    // After the run, the index returns to 0 and the timer is released.
    EXPECT_EQ(chain->getCurrentIndex(), 0);
    EXPECT_EQ(chain->_timer, nullptr);
    EXPECT_EQ(chain->getCount(), 3);  // animators stay after a run
}

TEST_F(ChainScript, AsyncStartsOneAnimatorPerTickOnItsOwnTimer) {
    int started = 0;
    chain->async = true;
    chain->onAnimation = [&](AnimatorChain&, const std::shared_ptr<Animator>& a) {
        EXPECT_EQ(a, made[static_cast<std::size_t>(started)]);
        ++started;
    };
    for (const char* n : {"a", "b", "c"}) chain->add(make(n, 50));
    chain->start();
    tick(3);
    // One animator starts per tick, so three ticks start all three, and the chain finishes only on
    // the third.
    EXPECT_EQ(started, 3);
    EXPECT_EQ(std::count(ticks.back().begin(), ticks.back().end(), "chain finished at 3"), 1);
    for (std::size_t t = 0; t + 1 < ticks.size(); ++t) {
        EXPECT_EQ(std::count(ticks[t].begin(), ticks[t].end(), "chain finished at 3"), 0);
    }
    EXPECT_EQ(chain->_timer, nullptr);
    for (auto& a : made) EXPECT_NE(a->_timer, nullptr);  // still running on their own timers
}

TEST_F(ChainScript, LoopingAnimatorHoldsTheChain) {
    auto a = make("a", 2);
    a->looped = true;
    chain->add(a);
    chain->add(make("b", 1));
    chain->start();
    tick(20);
    // A looping animator never finishes, so the chain never moves on to b.
    EXPECT_EQ(chain->getCurrentIndex(), 0);
    EXPECT_NE(chain->_timer, nullptr);
}

TEST_F(ChainScript, RemovingPastTheIndexContinuesWithTheLast) {
    for (const char* n : {"a", "b", "c"}) chain->add(make(n, 1));
    chain->_currentIndex = 2;
    chain->remove(made[2]);
    chain->remove(made[2]);  // not in the chain any more: nothing happens
    chain->remove(nullptr);
    EXPECT_EQ(chain->getCount(), 2);
    // Index 2 is now past the end of two items, so there is no current item. Starting still runs
    // the last one, b, and finishes at index 2.
    EXPECT_EQ(chain->getCurrentItem(), nullptr);
    chain->start();
    tick(2);
    EXPECT_EQ(ticks, (Ticks{{"b 0.00"}, {"b done", "chain finished at 2"}}));
}

TEST_F(ChainScript, BackwardsFromTheStartRunsOneFrame) {
    chain->add(make("a", 3));
    chain->add(make("b", 3));
    chain->setBackwards(true);
    chain->start();
    tick(2);
    // Going backwards from index 0 runs a for one frame and finishes at once at index 0.
    EXPECT_EQ(ticks, (Ticks{{"a 0.00", "chain finished at 0"}, {}}));
}

TEST_F(ChainScript, BackwardsFromTheEndWalksDownToTheFirst) {
    chain->add(make("a", 1));
    chain->add(make("b", 1));
    chain->add(make("c", 1));
    chain->setBackwards(true);
    chain->_currentIndex = 2;
    chain->start();
    tick(5);
    // From index 2 the chain runs c, then b, and finishes at 0 when b is done, without running a.
    EXPECT_EQ(ticks, (Ticks{{"c 0.00"}, {"c done"}, {"b 0.00"}, {"b done", "chain finished at 0"}, {}}));
}

TEST_F(ChainScript, RemoveAllStopsAndEmpties) {
    chain->add(make("a", 5));
    chain->start();
    tick();
    chain->removeAll();
    EXPECT_EQ(chain->getCount(), 0);
    EXPECT_EQ(chain->_timer, nullptr);
    tick();
    // After removeAll, a tick reports nothing.
    EXPECT_TRUE(ticks.back().empty());
}

}  // namespace
