// The program's window at every size from 320 x 240 up, at 1x and 2x: its bar, buttons and the
// flanger's panel laid out again for each size (inside the window, apart, each reached by a
// tap), the help screen's manual legible at each, and Info pressed while Help is shown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "container/MainStoryboard.h"
#include "container/ViewController.h"
#include "interface/AudioUnitViewController.h"
#include "interface/HelpViewController.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/WKWebView.h"
#include "support/BuiltBundles.h"
#include "support/LayoutChecks.h"
#include "support/PassThroughUnit.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

constexpr AudioComponentDescription kNowhere{0x61756D66u, 0x6E6F6E65u /*none*/, 0x514F5654u, 2, 0};

struct Case {
    WindowSize size;
    CGFloat scale;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto& s : windowSizes())
        for (const CGFloat scale : {1.0, 2.0}) all.push_back({s, scale});
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return sizeName(info.param.size) + "_at_" + std::to_string(int(info.param.scale)) + "x";
}

// The main screen from the storyboard, in the built program's bundle (its manual), with the
// real flanger interface embedded as the finder would embed it.
class ProgramWindowAtEverySize : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        Bundle::setMainBundlePath(builtProgramBundle());
        screen = MainStoryboard::instantiateInitialViewController();
        screen->searchDescription = kNowhere;
        window = UIWindow::make(CGRect(0, 0, MainStoryboard::kWidth, MainStoryboard::kHeight));
        window->setRootViewController(screen);
        for (int i = 0; i < 2000 && screen->audioUnitManager()->searchState() == AUExtensionManager::SearchState::searching; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        effect = AudioUnitViewController::instantiate();
        ASSERT_TRUE(effect->createAudioUnit(QOV_Dudurod_Extension_AudioUnit::kComponentDescription));
        std::optional<Error> error;
        auto unit = std::make_shared<PassThroughUnit>(kPassThroughDescription, 0, error);
        unit->setViewController(effect);
        screen->onFoundComponent(std::make_shared<AVAudioUnitEffect>(unit));
        settle();
        screen->buttonUnit->sendActions(UIControlEvents::touchUpInside);
        window->resize({GetParam().size.width, GetParam().size.height});
        settle();
    }
    void TearDown() override {
        drainMainQueue();
        Bundle::setMainBundlePath("");
    }
    void settle() {
        RunLoop::main().runUntilIdle();
        window->layoutPass();
    }
    std::string name(const std::string& what) const {
        return "program-" + what + "-" + sizeName(GetParam().size) + "@" + std::to_string(int(GetParam().scale)) + "x";
    }
    CGRect area() const { return CGRect(0, 0, GetParam().size.width, GetParam().size.height); }

    TempFolder documents;
    ScopedEnv docs{"QOV_DOCUMENTS_DIR", documents / "Documents"};
    CapturedOutput output;
    std::shared_ptr<ViewController> screen;
    std::shared_ptr<AudioUnitViewController> effect;
    std::shared_ptr<UIWindow> window;
};

TEST_P(ProgramWindowAtEverySize, BarButtonsAndThePanelFollowTheWindow) {
    DrawnTexts drawn;
    keepPicture(ViewRenderer::render(*window, {GetParam().scale, std::nullopt}).get(), name("main"));
    expectControlsReachable(*window, area(),
                            {{"Unit", screen->buttonUnit},
                             {"Play", screen->playButton},
                             {"Info", screen->buttonInfo},
                             {"Help", screen->buttonHelp}});
    // The title, when shown, stands clear of the buttons.
    auto bar = screen->buttonUnit->superview();
    for (const auto& v : bar->subviews()) {
        auto title = std::dynamic_pointer_cast<UILabel>(v);
        if (!title || title->isHidden) continue;
        const CGRect text(windowRect(*title).minX(), 0, boundingRect(title->text().value_or(""), {0, 0}, {title->font}).width(), 1);
        EXPECT_LE(text.maxX(), windowRect(*screen->buttonUnit).minX()) << "the title runs under the buttons";
    }
    // The panel's place: inside the window, below the bar, filled by the flanger's view, whose
    // panel fits in it.
    const CGRect place = windowRect(*screen->pluginView);
    EXPECT_TRUE(contains(area(), place));
    EXPECT_GE(place.minY(), windowRect(*bar).maxY());
    // The bar runs across the whole window, its buttons at its right end, and the panel's place
    // reaches to the window's edges (less a margin): nothing stays where a smaller window had it.
    EXPECT_EQ(windowRect(*bar).width(), area().width());
    EXPECT_GE(windowRect(*screen->buttonHelp).maxX(), area().maxX() - 24);
    EXPECT_LE(place.minX(), 24);
    EXPECT_GE(place.maxX(), area().maxX() - 24);
    EXPECT_GE(place.maxY(), area().maxY() - 24);
    EXPECT_GT(place.height(), 100);
    EXPECT_EQ(windowRect(*effect->view()), place);
    EXPECT_TRUE(contains(place, windowRect(*effect->mainView), 0.5));
    // It uses the room it has: the panel's square fills the place's width or its height.
    const CGRect panel = windowRect(*effect->mainView);
    EXPECT_GT(std::max(panel.width() / place.width(), panel.height() / place.height()), 0.75);
    for (const auto& t : drawn.texts) EXPECT_GE(t.pointSize, 8.0 - 1e-6) << "'" << t.text << "'";
}

// Resized again and again (the smallest size, odd sizes, a large one), then back to this size:
// every control and the panel stand where they stood, the title shows as it did.
TEST_P(ProgramWindowAtEverySize, ComesBackToItsLayoutAfterOtherSizes) {
    auto snapshot = [&] {
        std::vector<CGRect> frames;
        for (const auto& v : std::vector<std::shared_ptr<UIView>>{screen->buttonUnit, screen->playButton,
                                                                 screen->stopButton, screen->buttonInfo,
                                                                 screen->buttonHelp, screen->pluginView,
                                                                 effect->view(), effect->mainView})
            frames.push_back(windowRect(*v));
        for (const auto& v : screen->buttonUnit->superview()->subviews())
            if (auto title = std::dynamic_pointer_cast<UILabel>(v)) frames.push_back(title->isHidden ? CGRect() : windowRect(*title));
        return frames;
    };
    const auto before = snapshot();
    for (const auto& [w, h] : std::vector<std::pair<CGFloat, CGFloat>>{{320, 240}, {333, 257}, {1920, 1080}, {401, 451}, {320, 240}}) {
        window->resize({w, h});
        settle();
    }
    window->resize({GetParam().size.width, GetParam().size.height});
    settle();
    const auto after = snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(after[i].minX(), before[i].minX(), 1e-6) << i;
        EXPECT_NEAR(after[i].minY(), before[i].minY(), 1e-6) << i;
        EXPECT_NEAR(after[i].width(), before[i].width(), 1e-6) << i;
        EXPECT_NEAR(after[i].height(), before[i].height(), 1e-6) << i;
    }
}

TEST_P(ProgramWindowAtEverySize, TheManualIsLegibleAndInfoReplacesHelp) {
    screen->buttonHelp->sendActions(UIControlEvents::touchUpInside);
    settle();
    auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_TRUE(help);
    keepPicture(ViewRenderer::render(*window, {GetParam().scale, std::nullopt}).get(), name("help"));
    expectControlsReachable(*window, area(), {{"Done", help->buttonExit}});
    auto web = help->webView.lock();
    ASSERT_TRUE(web);
    ASSERT_EQ(web->pageKind(), WKPageKind::pdf);
    ASSERT_GT(web->bodyTextSize(), 0);
    EXPECT_GE(web->pageScale() * web->bodyTextSize(), WKWebView::legibleTextSize - 1e-9);
    EXPECT_TRUE(contains(area(), windowRect(*web)));

    // Info while Help is shown: the help screen shows the maker's page instead, with no error.
    screen->buttonInfo->sendActions(UIControlEvents::touchUpInside);
    settle();
    auto info = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, "showInfo");
    EXPECT_EQ(info->view()->superview(), window);
    EXPECT_EQ(help->view()->superview(), nullptr) << "the help page was closed";
    for (const auto& line : output.errorLines())
        EXPECT_EQ(line.find("Attempt to present"), std::string::npos) << line;
    keepPicture(ViewRenderer::render(*window, {GetParam().scale, std::nullopt}).get(), name("info"));
}

// A page larger than the view (its text kept legible) is moved by dragging it, never past its
// edges; a drag turns no page, a tap still does, and the next page starts at its top left.
TEST_P(ProgramWindowAtEverySize, TheManualIsMovedByDraggingWhereItIsLargerThanTheView) {
    screen->buttonHelp->sendActions(UIControlEvents::touchUpInside);
    settle();
    auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_TRUE(help);
    auto web = help->webView.lock();
    ASSERT_TRUE(web);
    const CGRect r = windowRect(*web);
    const CGPoint c{r.midX(), r.midY()};
    auto drag = [&](CGFloat dx, CGFloat dy) {
        window->sendTouch(UITouchPhase::began, c);
        for (int i = 1; i <= 8; ++i) window->sendTouch(UITouchPhase::moved, {c.x + dx * i / 8, c.y + dy * i / 8});
        window->sendTouch(UITouchPhase::ended, {c.x + dx, c.y + dy});
        settle();
    };
    const int page = web->currentPage();
    drag(-60, -60);
    EXPECT_EQ(web->currentPage(), page) << "a drag turns no page";
    for (const CGFloat moved : {web->pageOffset().x, web->pageOffset().y}) {
        EXPECT_GE(moved, 0);
        EXPECT_LE(moved, 60 + 1e-9);
    }
    if (GetParam().size.width == 320 && GetParam().size.height == 240) {
        // The smallest window shows a part of the page only: it follows the finger.
        EXPECT_NEAR(web->pageOffset().x, 60, 1e-9);
        EXPECT_NEAR(web->pageOffset().y, 60, 1e-9);
    }
    keepPicture(ViewRenderer::render(*window, {GetParam().scale, std::nullopt}).get(), name("help-dragged"));
    drag(400, 400);
    EXPECT_EQ(web->pageOffset().x, 0) << "never past the page's edge";
    EXPECT_EQ(web->pageOffset().y, 0);
    drag(-5000, -5000);
    const CGPoint far = web->pageOffset();
    drag(-50, -50);
    EXPECT_EQ(web->pageOffset().x, far.x) << "never past the page's other edge";
    EXPECT_EQ(web->pageOffset().y, far.y);
    // A tap on the right third turns the page, which starts at its top left.
    const CGPoint right{r.minX() + r.width() * 5 / 6, r.midY()};
    window->sendTouch(UITouchPhase::began, right);
    window->sendTouch(UITouchPhase::ended, right);
    settle();
    EXPECT_EQ(web->currentPage(), page + 1);
    EXPECT_EQ(web->pageOffset().x, 0);
    EXPECT_EQ(web->pageOffset().y, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProgramWindowAtEverySize, ::testing::ValuesIn(cases()), caseName);

}  // namespace
