// Placing the plug-in view in the host's area, pan and pinch frames, freeze, the contrast,
// brightness and long-press controls, visibility.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/Extensions.h"
#include "interface/PluginWindowScript.h"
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

// The largest centred square, unless the control row along the area's bottom edge (26.5 points
// with its gap) would then cover the panel's frame (its outer edge at 485.5 of 512): the square
// moves up, and at the top shrinks, until the frame ends there.
TEST_F(ViewLayout, FitsTheLargestCentredSquare) {
    struct Case {
        CGSize area;
        bool fitToHeight;
        CGRect frame;
    };
    const auto shrunk = [](CGFloat w, CGFloat h) {
        const CGFloat side = (h - 26.5) * 512 / 485.5;
        return CGRect(w / 2 - side / 2, 0, side, side);
    };
    const std::vector<Case> cases{
        {{800, 600}, true, {100, 0, 600, 600}}, {{600, 800}, true, {0, 100, 600, 600}},
        {{512, 512}, true, {0, 0, 512, 512}},   {{800, 600}, false, {0, -100, 800, 800}},
        {{500, 500}, true, shrunk(500, 500)},   {{360, 300}, true, shrunk(360, 300)},   {{320, 240}, true, shrunk(320, 240)},
        {{300, 300}, true, shrunk(300, 300)},
        // Room above the square: it moves up instead.
        {{300, 312}, true, {0, 312 - 26.5 - 300 * 485.5 / 512, 300, 300}},
    };
    open({800, 600});
    for (const auto& k : cases) {
        c().fitToHeight = k.fitToHeight;
        host->window().resize(k.area);
        expectFrame(plugin(), k.frame, std::to_string(k.area.width) + "x" + std::to_string(k.area.height));
        // The panel and the plate follow the plug-in view.
        EXPECT_NEAR(c().mainView->bounds().width(), k.frame.width(), 1e-9);
        EXPECT_NEAR(c().mainView->bounds().height(), k.frame.height(), 1e-9);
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

namespace {

// The panel's lettering in its 512-point design space: the heading ("VANTORIS :" on the left,
// the unit's name on the right) and the framed box that holds the rows.
struct DesignRect {
    const char* what;
    CGRect rect;
};
const DesignRect kPanelText[] = {
    {"the heading 'VANTORIS :'", CGRect(31, 20, 164, 27)},
    {"the heading 'QOV DUDUROD'", CGRect(294, 18, 186, 29)},
    {"the framed rows", CGRect(30.5, 57, 450, 428.5)},  // the outline's stroke included
};

}  // namespace

// The controls a long press shows (Contrast, Freeze, the brightness slider, Presets) hide none
// of the panel's lettering, in the program's 512-point area, in larger plug-in windows and in
// small ones (where the panel leaves room for them below its frame): no control overlaps the
// heading or the framed rows, and their pixels are the same with the controls shown as without
// them, at 1x and 2x.
TEST_F(ViewLayout, TheLongPressControlsHideNoneOfThePanelsText) {
    for (CGSize size : {CGSize{512, 512}, CGSize{800, 600}, CGSize{600, 800}, CGSize{1024, 768}, CGSize{360, 300},
                        CGSize{320, 240}, CGSize{300, 312}, CGSize{300, 420}}) {
        SCOPED_TRACE(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
        auto& h = open(size);
        std::vector<std::unique_ptr<RenderedImage>> plain;
        for (double scale : {1.0, 2.0}) plain.push_back(h.render(scale));
        ASSERT_TRUE(runPluginWindowScript(h, "longpress " + std::to_string(int(size.width / 2)) + " " +
                                                 std::to_string(int(size.height / 2)) + "\n")
                        .ok);
        ASSERT_FALSE(c().contrastButton->isHidden);
        c().onContrastButton(*c().contrastButton);  // the brightness slider too
        ASSERT_FALSE(c().brightnessSlider->isHidden);
        h.runUntilIdle();

        for (const auto& text : kPanelText) {
            const CGPoint a = h.panelPoint(text.rect.origin);
            const CGPoint b = h.panelPoint({text.rect.maxX(), text.rect.maxY()});
            const CGRect onScreen(a.x, a.y, b.x - a.x, b.y - a.y);
            for (const auto& control : std::initializer_list<std::shared_ptr<UIView>>{
                     c().contrastButton, c().freezeButton, c().brightnessSlider, c().presetsButton}) {
                const CGPoint o = control->convert(CGPoint{0, 0}, nullptr);
                const CGRect frame(o.x, o.y, control->bounds().width(), control->bounds().height());
                EXPECT_FALSE(frame.intersects(onScreen)) << text.what;
                const CGRect w = h.window().bounds();
                EXPECT_TRUE(frame.minX() >= w.minX() && frame.minY() >= w.minY() && frame.maxX() <= w.maxX() &&
                            frame.maxY() <= w.maxY())
                    << "the controls stay inside the window";
            }
        }
        for (std::size_t k = 0; k < 2; ++k) {
            const double scale = k == 0 ? 1.0 : 2.0;
            auto shown = h.render(scale);
            ASSERT_TRUE(shown && plain[k]);
            for (std::size_t t = 0; t < std::size(kPanelText); ++t) {
                const CGPoint a = h.panelPoint(kPanelText[t].rect.origin);
                const CGPoint b = h.panelPoint({kPanelText[t].rect.maxX(), kPanelText[t].rect.maxY()});
                int changed = 0;
                for (int y = int(a.y * scale); y < int(b.y * scale); ++y)
                    for (int x = int(a.x * scale); x < int(b.x * scale); ++x)
                        changed += shown->pixel(x, y) == plain[k]->pixel(x, y) ? 0 : 1;
                EXPECT_EQ(changed, 0) << kPanelText[t].what << " at " << scale << "x";
            }
            if (const char* dir = std::getenv("QOV_PICTURES_DIR"))
                shown->writePNG(std::string(dir) + "/controls-" + std::to_string(int(size.width)) + "x" +
                                std::to_string(int(size.height)) + "@" + std::to_string(int(scale)) + "x.png");
        }
        host.reset();
        RunLoop::main().runUntilIdle();
    }
}
