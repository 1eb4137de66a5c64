// Touches, gesture recognisers, windows and view controllers of the drawing layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "support/TouchLoggingView.h"

using namespace testing_support;

namespace {

// Each test starts with a 400 x 300 window. Inside it, back fills the window and front is a 100 x
// 50 subview of back at (100, 100). Both views, and every recogniser attached through attach,
// append their lines to log.
struct UIInput : ::testing::Test {
    void SetUp() override {
        // Runs pending main-loop work first, so nothing queued before this test runs while this
        // test is logging.
        RunLoop::main().runUntilIdle();
        window = UIWindow::make(CGRect(0, 0, 400, 300));
        back = std::make_shared<LoggingView>("back", CGRect(0, 0, 400, 300), log);
        front = std::make_shared<LoggingView>("front", CGRect(100, 100, 100, 50), log);
        window->addSubview(back);
        back->addSubview(front);
    }
    // Gives delayed work started by a test two seconds of loop time before the fixture and its log
    // are destroyed.
    void TearDown() override { RunLoop::main().runFor(2); }
    template <class R>
    std::shared_ptr<R> attach(std::shared_ptr<R> r, const std::string& name) {
        // The target captures this and the name, so each state the recogniser reports is logged
        // as, for example, pan began.
        r->addTarget([this, name](UIGestureRecognizer& g) { log.push_back(name + " " + stateName(g.state())); });
        // Recognisers sit on back, so they also see touches that begin in front, as the pan test
        // relies on.
        back->addGestureRecognizer(r);
        return r;
    }
    // Maps only the four states these tests expect; any other state logs as other, which would
    // show up as a mismatch.
    static std::string stateName(UIGestureRecognizerState s) {
        switch (s) {
        case UIGestureRecognizerState::began: return "began";
        case UIGestureRecognizerState::changed: return "changed";
        case UIGestureRecognizerState::ended: return "ended";
        case UIGestureRecognizerState::cancelled: return "cancelled";
        default: return "other";
        }
    }
    void touch(UITouchPhase phase, CGPoint p) { window->sendTouch(phase, p); }
    // Returns the lines so far and leaves log empty, so each check sees only what happened since
    // the previous take.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    ManualClock clock;
    std::vector<std::string> log;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<LoggingView> back, front;
};

TEST_F(UIInput, HitTestFindsTheDeepestVisibleInteractiveView) {
    struct Case {
        CGPoint point;
        UIView* expected;
    };
    // (150, 120) lies inside front's frame of 100..200 x 100..150, so the deeper view wins over
    // back.
    EXPECT_EQ(window->hitTestView({150, 120}).get(), front.get());
    EXPECT_EQ(window->hitTestView({50, 50}).get(), back.get());
    // A point beyond the window's 400-point width finds no view at all.
    EXPECT_EQ(window->hitTestView({450, 50}), nullptr);
    // Hiding front, turning off its interaction and setting its alpha to zero each make it ignored
    // by hit testing, so back takes the point. Each setting is restored before the next one is
    // tried.
    front->isHidden = true;
    EXPECT_EQ(window->hitTestView({150, 120}).get(), back.get());
    front->isHidden = false;
    front->isUserInteractionEnabled = false;
    EXPECT_EQ(window->hitTestView({150, 120}).get(), back.get());
    front->isUserInteractionEnabled = true;
    front->alpha = 0;
    EXPECT_EQ(window->hitTestView({150, 120}).get(), back.get());
    front->alpha = 1;
    // A scaled child is hit where it is drawn.
    front->setTransform(CGAffineTransform::makeScale(2, 2));  // now 50..250 x 75..175
    // (60, 80) is outside the unscaled frame, so only the transform makes this point a hit on
    // front.
    EXPECT_EQ(window->hitTestView({60, 80}).get(), front.get());
}

TEST_F(UIInput, TouchesGoToTheViewTheyBeganIn) {
    touch(UITouchPhase::began, {150, 120});
    touch(UITouchPhase::moved, {350, 250});  // outside the front view: it still gets the touch
    // last is in front's own coordinates: window point (350, 250) minus front's origin (100, 100)
    // gives (250, 150).
    EXPECT_EQ(front->last, (CGPoint{250, 150}));
    touch(UITouchPhase::ended, {350, 250});
    touch(UITouchPhase::moved, {10, 10});  // no finger: ignored
    EXPECT_EQ(take(), (std::vector<std::string>{"front began", "front moved", "front ended"}));
}

TEST_F(UIInput, PanBeginsAfterTenPointsAndCancelsTheViewOnlyWhenAskedTo) {
    // Runs the same gesture twice, first with cancelsTouchesInView on and then off, and rebuilds
    // back at the end of each round.
    for (bool cancels : {true, false}) {
        auto pan = attach(UIPanGestureRecognizer::make(), "pan");
        pan->cancelsTouchesInView = cancels;
        touch(UITouchPhase::began, {150, 120});
        // The move to 155 is 5 points from the start, under the ten-point threshold. The move to
        // 165 is 15 points, over it, so pan begins at the second move.
        touch(UITouchPhase::moved, {155, 120});
        touch(UITouchPhase::moved, {165, 120});
        // The translation is measured from where the touch began, not from where pan began: 165 -
        // 150 = 15.
        EXPECT_EQ(pan->translation(nullptr), (CGPoint{15, 0}));
        touch(UITouchPhase::moved, {170, 100});
        // (170, 100) minus the start (150, 120) gives (20, -20).
        EXPECT_EQ(pan->translation(nullptr), (CGPoint{20, -20}));
        touch(UITouchPhase::ended, {170, 100});
        // With cancelling on, front is cancelled as soon as pan begins and then gets neither moves
        // nor an end. With it off, front keeps receiving each move, and its own end comes after
        // pan's.
        const std::vector<std::string> expected =
            cancels ? std::vector<std::string>{"front began", "front moved", "pan began", "front cancelled",
                                               "pan changed", "pan ended"}
                    : std::vector<std::string>{"front began", "front moved", "pan began", "front moved",
                                               "pan changed", "front moved", "pan ended", "front ended"};
        EXPECT_EQ(take(), expected) << "cancels " << cancels;
        // A new back, with front moved into it, carries none of this round's recognisers.
        back = std::make_shared<LoggingView>("back", CGRect(0, 0, 400, 300), log);
        back->addSubview(front);
        window->addSubview(back);
    }
}

TEST_F(UIInput, SingleTapWaitsForTheDoubleTapToFail) {
    auto doubleTap = attach(UITapGestureRecognizer::make(2), "double");
    auto tap = attach(UITapGestureRecognizer::make(1), "single");
    // Neither recogniser cancels, so back's own began and ended lines still appear next to the
    // recogniser lines.
    for (const auto& r : {doubleTap, tap}) r->cancelsTouchesInView = false;
    // The single tap may only end once the double tap has failed.
    tap->require(doubleTap);
    touch(UITouchPhase::began, {50, 50});
    touch(UITouchPhase::ended, {50, 50});
    // Right after one tap, only the view's lines are logged, because single is held while a second
    // tap could still follow.
    EXPECT_EQ(take(), (std::vector<std::string>{"back began", "back ended"}));
    // Within 0.4 s of loop time the double tap gives up, and then single ends.
    RunLoop::main().runFor(0.4);
    EXPECT_EQ(take(), (std::vector<std::string>{"single ended"}));

    touch(UITouchPhase::began, {50, 50});
    touch(UITouchPhase::ended, {50, 50});
    RunLoop::main().runFor(0.2);
    // A second tap 0.2 s later and about two points away still counts toward the double tap.
    touch(UITouchPhase::began, {52, 51});
    touch(UITouchPhase::ended, {52, 51});
    RunLoop::main().runFor(1.0);
    // The double tap ends during the second touch's end, before back's ended line. Single never
    // ends, because the double tap succeeded.
    EXPECT_EQ(take(), (std::vector<std::string>{"back began", "back ended", "back began", "double ended",
                                                "back ended"}));
    // Too slow for a double tap: two single taps.
    touch(UITouchPhase::began, {50, 50});
    touch(UITouchPhase::ended, {50, 50});
    // Together with the case above, this puts the double tap's time limit between 0.2 s and 0.5 s.
    RunLoop::main().runFor(0.5);
    touch(UITouchPhase::began, {50, 50});
    touch(UITouchPhase::ended, {50, 50});
    RunLoop::main().runFor(0.5);
    const auto lines = take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "single ended"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "double ended"), 0);
}

TEST_F(UIInput, LongPress) {
    auto press = attach(UILongPressGestureRecognizer::make(), "press");
    press->cancelsTouchesInView = false;
    touch(UITouchPhase::began, {50, 50});
    // 0.45 s is not yet long enough, so only the view's began is logged.
    RunLoop::main().runFor(0.45);
    EXPECT_EQ(take(), (std::vector<std::string>{"back began"}));
    // Another 0.1 s passes the press's delay, so the press begins; its began line is read with the
    // lines that follow.
    RunLoop::main().runFor(0.1);
    // Once the press has begun, a 30-point move is reported as changed, ahead of the view's own
    // moved line.
    touch(UITouchPhase::moved, {80, 50});
    touch(UITouchPhase::ended, {80, 50});
    EXPECT_EQ(take(), (std::vector<std::string>{"press began", "press changed", "back moved", "press ended",
                                                "back ended"}));
    // Moving away before the time fails the press.
    touch(UITouchPhase::began, {50, 50});
    // A 20-point move during the wait fails the press, so even a full second later it never
    // begins, while 30 points after it began was allowed.
    touch(UITouchPhase::moved, {70, 50});
    RunLoop::main().runFor(1.0);
    touch(UITouchPhase::ended, {70, 50});
    EXPECT_EQ(take(), (std::vector<std::string>{"back began", "back moved", "back ended"}));
}

// ---- view controllers ----

struct Scene final : UIViewController {
    // A reference into the fixture's log, so a Scene must not outlive the test's fixture.
    std::vector<std::string>& log;
    // Set by the scene builder before viewDidLoad runs, which lets viewDidLoad log whether outlets
    // were connected first.
    std::shared_ptr<UIView> outlet;
    explicit Scene(std::vector<std::string>& l) : log(l) {}
    void viewDidLoad() override { log.push_back(outlet ? "didLoad with outlet" : "didLoad without outlet"); }
    void viewWillAppear(bool) override { log.push_back("willAppear"); }
    void prepare(UIStoryboardSegue& segue, const std::any&) override {
        // A segue without an identifier logs as prepare ?.
        log.push_back("prepare " + segue.identifier.value_or("?"));
    }
};

TEST_F(UIInput, ViewControllersLoadLazilyWithOutletsConnectedFirst) {
    auto scene = std::make_shared<Scene>(log);
    // The builder assigns the outlet and returns the root view, and view() runs it only on first
    // use.
    scene->setSceneBuilder([](UIViewController& c) {
        auto root = std::make_shared<UIView>(CGRect(0, 0, 10, 10));
        static_cast<Scene&>(c).outlet = root;
        return root;
    });
    EXPECT_FALSE(scene->isViewLoaded());
    // The first view() call builds the view and loads it. The second returns the same view and
    // logs nothing more, so didLoad appears once.
    auto v = scene->view();
    EXPECT_TRUE(scene->isViewLoaded());
    EXPECT_EQ(scene->view(), v);
    EXPECT_EQ(take(), (std::vector<std::string>{"didLoad with outlet"}));
}

TEST_F(UIInput, PresentDismissAndSegues) {
    // Collects error lines written during the test, which count the refused presentation and the
    // refused segue.
    CapturedOutput output;
    auto parent = std::make_shared<Scene>(log);
    auto child = std::make_shared<Scene>(log);
    parent->present(child, true, [this] { log.push_back("presented"); });
    EXPECT_EQ(parent->presentedViewController(), child);
    EXPECT_EQ(child->presentingViewController(), parent);
    // A second present while child is still shown is refused with one error line, and its
    // completion never runs.
    parent->present(std::make_shared<Scene>(log), true, [this] { log.push_back("never"); });
    EXPECT_EQ(output.errorLines().size(), 1u);
    // Dismissing from the presented child clears the parent's link to it.
    child->dismiss(true, [this] { log.push_back("dismissed"); });
    EXPECT_EQ(parent->presentedViewController(), nullptr);
    // Only child's view is loaded, so there is a single didLoad and willAppear; the refused scene
    // never loads.
    EXPECT_EQ(take(), (std::vector<std::string>{"didLoad without outlet", "willAppear", "presented",
                                                "dismissed"}));

    // The factory builds a new Scene each time the segue is performed.
    parent->registerSegue("next", [this] { return std::make_shared<Scene>(log); });
    // prepare runs on the source with the identifier, before the destination loads and appears.
    parent->performSegue("next");
    // An unregistered identifier adds nothing to log, only a second error line.
    parent->performSegue("unknown");
    EXPECT_EQ(take(), (std::vector<std::string>{"prepare next", "didLoad without outlet", "willAppear"}));
    EXPECT_EQ(output.errorLines().size(), 2u);
}

TEST_F(UIInput, WindowLaysOutItsRootControllerOnResize) {
    struct Counting final : UIViewController {
        int layouts = 0;
        void viewDidLayoutSubviews() override { ++layouts; }
    };
    auto c = std::make_shared<Counting>();
    // Setting the root controller makes its view's frame equal to the window's bounds.
    window->setRootViewController(c);
    EXPECT_EQ(c->view()->frame(), window->bounds());
    const int before = c->layouts;
    // Resizing to 640 x 480 reaches the root view's bounds and triggers exactly one more layout
    // pass.
    window->resize({640, 480});
    EXPECT_EQ(c->view()->bounds().size, (CGSize{640, 480}));
    EXPECT_EQ(c->layouts, before + 1);
}

// Escape asks only the screen in front of everything else in the window, wherever in the
// tree it was presented (over the root, over an embedded child, over another presented
// screen); the window stays open whether or not that screen closes. Only with nothing
// presented is Escape left to the window (which then closes).
TEST_F(UIInput, EscapeClosesOnlyTheFrontmostPresentedScreen) {
    // Logs each Escape it is asked to handle; with closes false it refuses and stays presented.
    struct Closing : UIViewController {
        explicit Closing(std::vector<std::string>& l, std::string n, bool closes = true)
            : log(l), name(std::move(n)), closes(closes) {}
        bool accessibilityPerformEscape() override {
            log.push_back(name + " escape");
            if (!closes) return false;
            // Dismissing from the presented screen itself removes it from its presenter, as the
            // presentedViewController checks below show.
            dismiss(false);
            return true;
        }
        std::vector<std::string>& log;
        std::string name;
        bool closes;
    };
    auto root = std::make_shared<Closing>(log, "root");
    auto child = std::make_shared<Closing>(log, "child");
    window->setRootViewController(root);
    root->addChild(child);
    root->view()->addSubview(child->view());
    auto screen = [this](const char* name, bool closes = true) { return std::make_shared<Closing>(log, name, closes); };
    // Escape triggers the alert's Cancel action, as the Cancel line in the final log shows, and OK
    // never runs.
    auto alert = [this] {
        auto a = UIAlertController::make("Delete Files", "Sure?", UIAlertControllerStyle::alert);
        a->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle, [this](UIAlertAction&) { log.push_back("OK"); }));
        a->addAction(UIAlertAction::make("Cancel", UIAlertAction::Style::cancel, [this](UIAlertAction&) { log.push_back("Cancel"); }));
        return a;
    };

    // Only the root's view: Escape is the window's.
    EXPECT_FALSE(window->performEscape());
    EXPECT_EQ(window->frontmostPresentedViewController(), nullptr);
    EXPECT_EQ(take(), std::vector<std::string>{}) << "the root screen is never asked";

    // A screen over the root closes; then Escape is the window's again.
    root->present(screen("help"), false);
    // true means a presented screen took the Escape and the window stays open.
    EXPECT_TRUE(window->performEscape());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Once the screen has closed, Escape goes back to the window.
    EXPECT_FALSE(window->performEscape());

    // A screen presented by an embedded child (the plug-in's preset browser in the program).
    auto browser = screen("browser");
    child->present(browser, false);
    // The frontmost search also looks at screens presented by embedded children, not only at the
    // root's presentations.
    EXPECT_EQ(window->frontmostPresentedViewController(), browser);
    EXPECT_TRUE(window->performEscape());
    EXPECT_EQ(child->presentedViewController(), nullptr);

    // An alert over that screen: Escape cancels the alert and leaves the screen; the next
    // Escape closes the screen.
    child->present(browser, false);
    browser->present(alert(), false);
    // The alert is in front of browser, so the alert takes this Escape, logging Cancel and no
    // browser escape.
    EXPECT_TRUE(window->performEscape());
    EXPECT_EQ(child->presentedViewController(), browser);
    EXPECT_EQ(browser->presentedViewController(), nullptr);
    EXPECT_TRUE(window->performEscape());
    EXPECT_EQ(child->presentedViewController(), nullptr);

    // Two screens at once, one over the root and one over the child: the later one is in front.
    auto help = screen("help");
    root->present(help, false);
    child->present(browser, false);
    // help was presented first, so browser, presented later over the child, is in front; once
    // browser closes, help becomes frontmost.
    EXPECT_EQ(window->frontmostPresentedViewController(), browser);
    EXPECT_TRUE(window->performEscape());
    EXPECT_EQ(window->frontmostPresentedViewController(), help);
    EXPECT_TRUE(window->performEscape());

    // A screen that does not close on Escape keeps the window open all the same.
    root->present(screen("stubborn", false), false);
    // stubborn refuses both times, yet performEscape still returns true, so the window stays open.
    EXPECT_TRUE(window->performEscape());
    EXPECT_TRUE(window->performEscape());
    EXPECT_TRUE(root->presentedViewController());
    // Dismissed from its presenter, since the screen will not close itself.
    root->dismiss(false);

    // The log lists every controller asked, in order; neither root nor child ever appears.
    EXPECT_EQ(take(), (std::vector<std::string>{"help escape", "browser escape", "Cancel", "browser escape",
                                                "browser escape", "help escape", "stubborn escape",
                                                "stubborn escape"}));
}

}  // namespace
