// Placing the plug-in view in the host's area, pan and pinch frames, freeze, the contrast,
// brightness and long-press controls, visibility.
#include <gtest/gtest.h>

#include "common/Extensions.h"
#include "support/PluginViewFixture.h"

using namespace testing_support;

namespace {

using S = UIGestureRecognizerState;

struct ViewLayout : PluginViewFixture {
    AudioUnitViewController& c() { return host->controller(); }
    CGRect plugin() { return c().currentView()->frame(); }
    void pan(S state, CGPoint t) { c().panGesture->simulate(state, t); }
    void pinch(S state, double s) { c().pinchGesture->simulate(state, s); }
};

void expectFrame(const CGRect& actual, const CGRect& expected, const std::string& what = "") {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9) << what;
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9) << what;
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9) << what;
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9) << what;
}

TEST_F(ViewLayout, FitsTheLargestCentredSquare) {
    struct Case {
        CGSize area;
        bool fitToHeight;
        CGRect frame;
    };
    const std::vector<Case> cases{
        {{800, 600}, true, {100, 0, 600, 600}}, {{600, 800}, true, {0, 100, 600, 600}},
        {{500, 500}, true, {0, 0, 500, 500}},   {{800, 600}, false, {0, -100, 800, 800}},
    };
    open({800, 600});
    for (const auto& k : cases) {
        c().fitToHeight = k.fitToHeight;
        host->window().resize(k.area);
        expectFrame(plugin(), k.frame, std::to_string(k.area.width) + "x" + std::to_string(k.area.height));
        // The panel and the plate follow the plug-in view.
        EXPECT_EQ(c().mainView->bounds().size, k.frame.size);
    }
}

TEST_F(ViewLayout, PinchLimitsAndPan) {
    open({800, 600});
    struct Case {
        double scale;
        CGRect frame;
    };
    const CGRect start{100, 0, 600, 600};
    const std::vector<Case> cases{
        {0.25, {325, 225, 150, 150}}, {0.2, start},  // width 120: refused
        {3.4, {-620, -720, 2040, 2040}}, {4, start},  // width 2400: refused
        {128.0 / 600, {336, 236, 128, 128}}, {2048.0 / 600, {-624, -724, 2048, 2048}},
    };
    for (const auto& k : cases) {
        pinch(S::began, 1);
        pinch(S::changed, k.scale);
        expectFrame(plugin(), k.frame, "scale " + std::to_string(k.scale));
        pinch(S::cancelled, k.scale);
        host->window().layoutPass(true);  // back to the fit
        expectFrame(plugin(), start);
    }
    pan(S::began, {0, 0});
    pan(S::changed, {30, -20});
    expectFrame(plugin(), {130, -20, 600, 600});
    host->window().layoutPass(true);  // a layout pass during the gesture leaves the view alone
    expectFrame(plugin(), {130, -20, 600, 600});
    pan(S::ended, {30, -20});
    EXPECT_FALSE(c().lockAutoLayout());
    expectFrame(c().controlFrame(), {130, -20, 600, 600});
    host->window().layoutPass();
    expectFrame(plugin(), {130, -20, 600, 600}, "moving the view asks for no layout");
    host->window().layoutPass(true);
    expectFrame(plugin(), start);
}

TEST_F(ViewLayout, FreezeAndLocks) {
    open({800, 600});
    c().onFreezeButton(*c().freezeButton);
    EXPECT_FALSE(c().isSizeable);
    EXPECT_EQ(c().freezeButton->alpha, 1.0);
    c().touchesLocked = true;
    pinch(S::began, 1);
    pinch(S::changed, 0.5);
    pan(S::began, {});
    pan(S::changed, {50, 50});
    expectFrame(plugin(), {100, 0, 600, 600});
    EXPECT_TRUE(c().touchesLocked) << "frozen gestures change nothing";
    c().onFreezeButton(*c().freezeButton);
    EXPECT_EQ(c().freezeButton->alpha, 0.5);
    pan(S::began, {});
    pan(S::changed, {50, 50});
    expectFrame(plugin(), {100, 0, 600, 600}, "a locked pan does nothing");
    pinch(S::began, 1);
    EXPECT_FALSE(c().touchesLocked) << "a pinch unlocks and proceeds";
    pinch(S::changed, 0.5);
    expectFrame(plugin(), {250, 150, 300, 300});
    pinch(S::ended, 0.5);
    c().onDoubleTapGesture(*c().doubleTapGesture);
    expectFrame(plugin(), {100, 0, 600, 600});
}

TEST_F(ViewLayout, ContrastBrightnessAndLongPress) {
    open();
    auto& slider = *c().brightnessSlider;
    EXPECT_TRUE(slider.isHidden);
    c().onContrastButton(*c().contrastButton);
    EXPECT_FALSE(slider.isHidden);
    EXPECT_EQ(c().contrastButton->alpha, 1.0);
    EXPECT_TRUE(c().touchesLocked);
    slider.setValue(0.7f);
    c().onBrightnessSlider(slider);
    EXPECT_EQ(c().pluginFrame->contrast(), 0.7f);
    EXPECT_NEAR(redValue(c().mainView->baseClass().colorContrast), 1 - 0.7f, 1e-6);
    EXPECT_FLOAT_EQ(c().getParameterTree()->parameterWithAddress(0)->value(), 0.7f);
    EXPECT_TRUE(c().touchesLocked);
    c().onContrastButton(*c().contrastButton);
    EXPECT_TRUE(slider.isHidden);
    EXPECT_EQ(c().contrastButton->alpha, 0.5);
    EXPECT_FALSE(c().touchesLocked);

    auto& press = *c().longPressGesture;
    EXPECT_TRUE(c().contrastButton->isHidden);
    press.simulate(S::began);
    EXPECT_FALSE(c().contrastButton->isHidden);
    EXPECT_FALSE(c().freezeButton->isHidden);
    EXPECT_TRUE(c().touchesLocked);
    press.simulate(S::ended);
    EXPECT_EQ(c().contrastButton->alpha, 1.0);
    EXPECT_FALSE(c().touchesLocked);
    c().onContrastButton(*c().contrastButton);  // slider shown
    press.simulate(S::began);                   // buttons hidden, and the slider with them
    EXPECT_TRUE(c().contrastButton->isHidden);
    EXPECT_TRUE(c().freezeButton->isHidden);
    EXPECT_TRUE(slider.isHidden);
    EXPECT_FALSE(c().touchesLocked);
}

TEST_F(ViewLayout, Visibility) {
    open();
    auto& ctl = c();
    EXPECT_TRUE(ctl.isViewVisible(*ctl.mainView));
    auto loose = std::make_shared<UIView>(CGRect(0, 0, 10, 10));
    EXPECT_FALSE(ctl.isViewVisible(*loose));
    EXPECT_FALSE(ctl.isViewVisible(*ctl.infoView)) << "hidden";
    ctl.pluginView->isHidden = true;
    EXPECT_FALSE(ctl.isViewVisible(*ctl.mainView)) << "hidden ancestor";
    ctl.pluginView->isHidden = false;
    ctl.pluginView->setFrame(CGRect(600, 0, 512, 512));
    EXPECT_FALSE(ctl.isViewVisible(*ctl.mainView)) << "outside its superview";
}

}  // namespace
