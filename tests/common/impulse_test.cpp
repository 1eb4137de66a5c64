#include "common/Impulse.h"

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using testing_support::ManualClock;

// Drives an impulse on the main run loop with a manual clock, one timer period per tick, and
// records what its callbacks saw.
class ImpulseScript : public ::testing::Test {
protected:
    void SetUp() override {
        impulse = std::make_shared<Impulse>();
        impulse->onAnimation = [this](Impulse& i) { events.push_back("anim " + std::to_string(i._value)); };
        impulse->onCollision = [this](Impulse& i) { events.push_back("bounce " + std::to_string(i._amount)); };
        impulse->onFinished = [this](Impulse&) { events.push_back("finished"); };
    }
    void TearDown() override {
        if (impulse) impulse->stop();  // no timer may outlive the fixture its callbacks use
    }
    void tick(int n = 1) {
        for (int k = 0; k < n; ++k) RunLoop::main().runFor(static_cast<double>(0.009f));
    }
    ManualClock clock;
    std::shared_ptr<Impulse> impulse;
    std::vector<std::string> events;
};

TEST_F(ImpulseScript, PushDecaysUntilBelowThresholdThenResets) {
    impulse->setup(0, 1.0f);
    impulse->start();
    tick(24);
    ASSERT_EQ(events.size(), 24u);
    EXPECT_EQ(impulse->_step, 24);
    // The value approaches amount * q / (1 - q) = 3: after 24 frames 3 * (1 - 0.75^24).
    EXPECT_NEAR(impulse->_value, 3.0 * (1.0 - std::pow(0.75, 24)), 1e-5);
    EXPECT_NEAR(impulse->_value, 2.997, 1e-3);
    EXPECT_FALSE(impulse->isFinished());

    tick();  // the push would be 0.75^25 < 0.001
    ASSERT_EQ(events.size(), 25u);
    EXPECT_EQ(events.back(), "finished");
    EXPECT_TRUE(impulse->isFinished());
    EXPECT_EQ(impulse->_value, 0.0f);
    EXPECT_EQ(impulse->_timer, nullptr);
    EXPECT_EQ(impulse->getSourceValue(), 1.0f);
    tick(3);
    EXPECT_EQ(events.size(), 25u);  // the timer is gone
}

TEST_F(ImpulseScript, BouncesOffTheUpperBound) {
    impulse->setup(0, 100.0f);
    impulse->setMinMax(true, -1024.0f, 150.0f);
    impulse->start();
    tick(4);
    EXPECT_EQ(events, (std::vector<std::string>{"anim 75.000000", "anim 131.250000", "bounce -42.187500",
                                                "anim 131.250000", "anim 99.609375"}));
}

TEST_F(ImpulseScript, BouncesEveryFrameWhenStartingBelowTheLowerBound) {
    impulse->setup(0, 1.0f);
    impulse->setMinMax(true, 10.0f, 1024.0f);
    impulse->start();
    tick(40);
    ASSERT_TRUE(impulse->isFinished());
    ASSERT_GE(events.size(), 3u);
    // Every frame until the end: a bounce, then the frame callback with the value still 0.
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
        EXPECT_EQ(events[i].rfind("bounce ", 0), 0u) << i;
        EXPECT_EQ(events[i + 1], "anim 0.000000") << i;
        // The push alternates in sign.
        const float push = std::stof(events[i].substr(7));
        EXPECT_EQ(push > 0, (i / 2) % 2 == 1) << i;
    }
    EXPECT_EQ(events.back(), "finished");
}

TEST_F(ImpulseScript, TinyPushFinishesOnTheFirstFrame) {
    impulse->setup(5, 0.001f);  // 0.00075 after the first decay
    EXPECT_FALSE(impulse->isFinished());
    impulse->start();
    tick();
    EXPECT_EQ(events, std::vector<std::string>{"finished"});
}

TEST_F(ImpulseScript, SetupKeepsTheValueAndClampsTheFrameCount) {
    impulse->setup(-5, 1.0f);
    EXPECT_EQ(impulse->_frames, 0);
    EXPECT_FALSE(impulse->isFinished());
    impulse->start();
    tick(2);
    const float value = impulse->_value;  // 0.75 + 0.5625
    EXPECT_FLOAT_EQ(value, 1.3125f);
    impulse->setup(3, 2.0f, 0.009f, 0.5f);  // pushed anew while running
    tick();
    EXPECT_FLOAT_EQ(impulse->_value, value + 1.0f);
}

TEST_F(ImpulseScript, SecondStartReplacesTheTimer) {
    impulse->setup(0, 1.0f);
    impulse->start();
    impulse->start();
    tick(2);
    EXPECT_EQ(events.size(), 2u);  // one frame per period, not two
    impulse->stop();
    impulse->setup(0, 1.0f);  // set up again but not started: stop() ended every timer
    tick(3);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(impulse->_value, 0.0f);
}

TEST_F(ImpulseScript, RunningImpulseLivesThroughItsTimer) {
    std::weak_ptr<Impulse> weak = impulse;
    impulse->setup(0, 1.0f);
    impulse->start();
    impulse.reset();
    tick();
    EXPECT_FALSE(weak.expired());
    tick(30);  // finishes and lets go of its timer
    EXPECT_TRUE(weak.expired());
}

}  // namespace
