// The info overlay on the manual clock: the alpha at given ticks, the finish of the show, the
// hide and overlapping messages.
#include <gtest/gtest.h>

#include <cmath>

#include "interface/AudioUnitViewController.h"
#include "support/PluginViewFixture.h"

using namespace testing_support;

namespace {

struct InfoOverlay : PluginViewFixture {
    void SetUp() override {
        PluginViewFixture::SetUp();
        c = AudioUnitViewController::instantiate();
        c->loadViewIfNeeded();
    }
    void TearDown() override {
        RunLoop::main().runFor(10);
        c.reset();
        PluginViewFixture::TearDown();
    }
    // Runs `n` animation ticks of 0.009 s.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) RunLoop::main().runFor(kTick);
    }
    static constexpr double kTick = static_cast<double>(0.009f);
    std::shared_ptr<AudioUnitViewController> c;
};

TEST_F(InfoOverlay, ShowGrowsInThenHideShrinksOut) {
    c->showInfo("Preset loaded");
    auto& view = *c->infoView;
    EXPECT_FALSE(view.isHidden);
    EXPECT_EQ(view.alpha, 0.0);
    EXPECT_EQ(c->infoMessage->text(), "Preset loaded");
    // Tick 1 shows the source, tick k + 1 frame k of the ease-out curve.
    struct Sample {
        int tick;
        double alpha;
    };
    const std::vector<Sample> samples{{1, 0.0}, {2, 1 - std::pow(2.0, -10.0 / 320)}, {33, 1 - std::pow(2.0, -1.0)},
                                      {320, 1 - std::pow(2.0, -10.0 * 319 / 320)}};
    int done = 0;
    for (const auto& s : samples) {
        ticks(s.tick - done);
        done = s.tick;
        EXPECT_NEAR(view.alpha, s.alpha, 1e-6) << "tick " << s.tick;
        EXPECT_NEAR(view.transform().a, s.alpha, 1e-6);
        EXPECT_NEAR(view.transform().d, s.alpha, 1e-6);
    }
    EXPECT_LT(view.alpha, 1.0);
    const double top = view.alpha;
    // Tick 321 finishes the show and starts the hide; its first tick repeats the alpha.
    ticks(2);
    EXPECT_NEAR(view.alpha, top, 1e-6);
    ticks(60);  // hide frame 60 of 120
    EXPECT_NEAR(view.alpha, top * (1 - std::pow(2.0, 10.0 * (60.0 / 120 - 1))), 1e-5);
    ticks(59);  // frame 119, the last one shown
    EXPECT_NEAR(view.alpha, top * (1 - std::pow(2.0, 10.0 * (119.0 / 120 - 1))), 1e-5);
    EXPECT_GT(view.alpha, 0.0);
    EXPECT_FALSE(view.isHidden);
    ticks(1);
    EXPECT_TRUE(view.isHidden);
    EXPECT_EQ(c->infoMessage->text(), "");
}

TEST_F(InfoOverlay, TimesInSeconds) {
    c->showInfo("Hello");
    RunLoop::main().runFor(2.85);
    EXPECT_FALSE(c->infoView->isHidden);
    RunLoop::main().runFor(1.0);  // 3.85 s: hiding
    EXPECT_FALSE(c->infoView->isHidden);
    RunLoop::main().runFor(0.2);  // 4.05 s
    EXPECT_TRUE(c->infoView->isHidden);
    EXPECT_EQ(RunLoop::main().timerCount(), 1u) << "only the controller's own timer is left";
}

TEST_F(InfoOverlay, SecondMessageTwoSecondsLater) {
    c->showInfo("first");
    RunLoop::main().runFor(2.0);
    c->showInfo("second");
    EXPECT_EQ(c->infoMessage->text(), "second");
    EXPECT_EQ(c->infoView->alpha, 0.0);
    RunLoop::main().runFor(2.05);  // 4.05 s after the first: the first hide has finished
    EXPECT_TRUE(c->infoView->isHidden);
    EXPECT_EQ(c->infoMessage->text(), "");
    c->infoMessage->setText("probe");
    RunLoop::main().runFor(2.0);  // 6.05 s: the second hide finishes as well
    EXPECT_TRUE(c->infoView->isHidden);
    EXPECT_EQ(c->infoMessage->text(), "");
}

TEST_F(InfoOverlay, RunningAnimationDoesNotKeepTheControllerAlive) {
    c->showInfo("bye");
    RunLoop::main().runFor(0.5);
    std::weak_ptr<AudioUnitViewController> watch = c;
    c.reset();
    EXPECT_TRUE(watch.expired());
    RunLoop::main().runFor(5.0);  // the animations finish without a controller
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

}  // namespace
