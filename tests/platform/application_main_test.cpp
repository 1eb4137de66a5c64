// The application loop: what it calls in which order, how it ends (a request, a signal, a
// storyboard without a controller), the termination handlers, presented screens shown in the
// window, the last frame written at the end, and the workers it waits for.
#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIFontTesting.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/TempFolder.h"

namespace {

using testing_support::CapturedOutput;
using testing_support::TempFolder;

// Collects callback names in the order they happen. The delegate and the controller share one
// Journal, so a test can compare a single sequence across both.
struct Journal {
    std::vector<std::string> calls;
};

// Records the four lifecycle callbacks. application() returns true, which lets the launch go on to
// the storyboard and the loop.
class JournalDelegate : public UIApplicationDelegate {
public:
    explicit JournalDelegate(Journal& journal) : journal_(journal) {}
    bool application(UIApplication&, const LaunchOptions&) override {
        journal_.calls.push_back("didFinishLaunching");
        return true;
    }
    void applicationDidBecomeActive(UIApplication&) override { journal_.calls.push_back("didBecomeActive"); }
    void applicationWillResignActive(UIApplication&) override { journal_.calls.push_back("willResignActive"); }
    void applicationWillTerminate(UIApplication&) override { journal_.calls.push_back("willTerminate"); }

private:
    // Held by reference: each Journal lives on the test's stack and must outlive the whole
    // ApplicationMain call, which creates and releases this delegate.
    Journal& journal_;
};

class JournalController : public UIViewController {
public:
    explicit JournalController(Journal& journal) : journal_(journal) {}
    void viewDidLoad() override { journal_.calls.push_back("viewDidLoad"); }
    void viewWillAppear(bool) override { journal_.calls.push_back("viewWillAppear"); }
    void viewDidLayoutSubviews() override { journal_.calls.push_back("viewDidLayoutSubviews"); }

private:
    Journal& journal_;
};

// Builds a storyboard whose factory makes a JournalController with a 100x80 blue scene. The lambda
// captures journal by reference, so the storyboard must not outlive it.
UIMainStoryboard storyboardOf(Journal& journal, std::shared_ptr<UIViewController>* made = nullptr) {
    return UIMainStoryboard{[&journal, made] {
        auto c = std::make_shared<JournalController>(journal);
        c->setSceneBuilder([](UIViewController&) {
            auto v = std::make_shared<UIView>(CGRect(0, 0, 100, 80));
            v->backgroundColor = UIColor(0.0, 0.0, 1.0, 1.0);
            return v;
        });
        // Written when the factory runs. The presentation test reads root inside didLaunch, so it
        // relies on the controller being made before didLaunch is called.
        if (made) *made = c;
        return std::static_pointer_cast<UIViewController>(c);
    }};
}

// The 100x80 window matches the root scene's size, so a dumped frame is 100x80 and the scene
// covers it all.
UIApplicationOptions headless(std::function<void(UIApplication&)> didLaunch) {
    UIApplicationOptions options;
    options.headless = true;
    options.windowSize = {100, 80};
    options.didLaunch = std::move(didLaunch);
    return options;
}

// argc 0 and argv nullptr stand for an empty command line. Each call gets a fresh JournalDelegate
// from the factory.
int runMain(Journal& journal, UIApplicationOptions options, std::shared_ptr<UIViewController>* made = nullptr) {
    return ApplicationMain(0, nullptr, [&journal] { return std::make_shared<JournalDelegate>(journal); },
                           storyboardOf(journal, made), std::move(options));
}

// terminate is posted to the main queue rather than called directly, so it runs on a turn of the
// loop after didLaunch returns. The expected list shows the termination handlers running in
// reverse order of registration, after willTerminate.
TEST(ApplicationMain, LaunchesRunsAndTearsDownInThePlatformsOrder) {
    Journal journal;
    const int status = runMain(journal, headless([&journal](UIApplication& app) {
        journal.calls.push_back("didLaunch");
        EXPECT_FALSE(app.hasScreen());
        ASSERT_NE(app.keyWindow(), nullptr);
        app.addTerminationHandler([&journal] { journal.calls.push_back("first handler"); });
        app.addTerminationHandler([&journal] { journal.calls.push_back("second handler"); });
        DispatchQueue::main().async([&app] { app.terminate(5); });
    }));
    EXPECT_EQ(status, 5);
    const std::vector<std::string> expected = {"didFinishLaunching", "viewDidLoad",     "viewWillAppear",
                                               "viewDidLayoutSubviews", "didBecomeActive", "didLaunch",
                                               "willResignActive",      "willTerminate",   "second handler",
                                               "first handler"};
    EXPECT_EQ(journal.calls, expected);
    // Once ApplicationMain returns, the shared application no longer holds a delegate.
    EXPECT_EQ(UIApplication::shared().delegate(), nullptr) << "the delegate and the window are let go";
}

// Two requests in the same callback: 3 comes first and 0 second, and the status returned is 3.
TEST(ApplicationMain, TheFirstTerminationStatusWins) {
    Journal journal;
    const int status = runMain(journal, headless([](UIApplication& app) {
        app.terminate(3);
        app.terminate(0);
    }));
    EXPECT_EQ(status, 3);
}

TEST(ApplicationMain, EndsCleanlyOnSIGINTSIGTERMAndSIGHUPAndRestoresTheHandlers) {
    // Each signal raised inside didLaunch must end the run with status 0 and run the termination
    // handler. Afterwards, the signal's handler must be back at SIG_DFL.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Journal journal;
        bool handled = false;
        const int status = runMain(journal, headless([&](UIApplication& app) {
            app.addTerminationHandler([&handled] { handled = true; });
            std::raise(sig);
        }));
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(handled);
        // Passing a null new action to sigaction only reads the current disposition and changes
        // nothing.
        struct sigaction now {};
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

// A second Ctrl-C or SIGTERM while the first is being met ends the process at once, as the
// signal does by default: here the shutdown is stuck in a termination handler. A second
// hang-up is only a repeat of the first and changes nothing.
TEST(ApplicationMainDeathTest, ASecondSIGINTOrSIGTERMEndsAStuckShutdownAtOnce) {
    // The threadsafe style re-runs the test binary for the child, so the child starts without the
    // parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                Journal journal;
                runMain(journal, headless([sig](UIApplication& app) {
                    // A second signal during shutdown must kill the child at once. If it were
                    // ignored, the child would wake after 5 s and reach std::exit(0), failing
                    // KilledBySignal(sig).
                    app.addTerminationHandler([sig] {
                        std::raise(sig);  // the user presses Ctrl-C again
                        std::this_thread::sleep_for(std::chrono::seconds(5));  // stuck (for a while)
                    });
                    std::raise(sig);
                }));
                std::exit(0);
            },
            ::testing::KilledBySignal(sig), "");
    }
    // In the parent: a second SIGHUP raised during shutdown leaves the process alive and the
    // status at 0.
    Journal journal;
    const int status = runMain(journal, headless([](UIApplication& app) {
        app.addTerminationHandler([] { std::raise(SIGHUP); });
        std::raise(SIGHUP);
    }));
    EXPECT_EQ(status, 0);
}

// A window that is never drawn (no screen, no picture asked for at the end) loads no font for
// an alert presented in it: setting the card's text is work for a picture only, and loading
// fonts where memory is short can crash the font library. The alert still takes its action.
// Asked for a picture, the same run draws the card and loads the fonts. Each in a fresh process,
// where nothing has loaded fonts before.
TEST(ApplicationMainDeathTest, AnAlertInAWindowNeverDrawnLoadsNoFont) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code encodes the outcome: 4 if the run failed or the action was not taken,
    // 3 if fonts were loaded, 0 otherwise. The expected codes are 0 when never drawn and 3 with a
    // picture.
    for (const bool picture : {false, true}) {
        SCOPED_TRACE(picture ? "a picture asked for" : "never drawn");
        EXPECT_EXIT(
            {
                TempFolder temp;
                Journal journal;
                bool chosen = false;
                auto options = headless([&chosen](UIApplication& app) {
                    auto alert = UIAlertController::make(std::string("The loop could not start"),
                                                         std::string("The audio engine could not start its thread."),
                                                         UIAlertControllerStyle::alert);
                    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle,
                                                         [&chosen](UIAlertAction&) { chosen = true; }));
                    app.keyWindow()->rootViewController()->present(alert, false);
                    // The 0.2 s delay lets the loop turn with the alert presented before its first
                    // action is chosen. chooseAction returning false ends the run with status 4.
                    DispatchQueue::main().asyncAfter(0.2, [alert, &app] {
                        if (alert->chooseAction(alert->actions().front())) app.terminate(0);
                        else app.terminate(4);
                    });
                });
                if (picture) options.frameDumpPath = temp / "frame.png";
                const int status = runMain(journal, options);
                std::exit(status != 0 || !chosen ? 4 : ui_font_testing::fontsLoaded() ? 3 : 0);
            },
            ::testing::ExitedWithCode(picture ? 3 : 0), "");
    }
}

// With no delegate factory and an empty storyboard, the run must fail before didLaunch, return 1
// and say why on stderr.
TEST(ApplicationMain, AStoryboardWithoutAControllerEndsAtOnceWithStatusOne) {
    CapturedOutput output;
    bool launched = false;
    UIApplicationOptions options = headless([&launched](UIApplication&) { launched = true; });
    const int status = ApplicationMain(0, nullptr, nullptr, UIMainStoryboard{}, options);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(launched);
    EXPECT_NE(output.errorText().find("no initial view controller"), std::string::npos);
}

// The global task is still sleeping when terminate is requested. finished can only be true
// afterwards if ApplicationMain waited for the global workers. It is atomic because a worker
// thread writes it.
TEST(ApplicationMain, WaitsForTheGlobalWorkersBeforeItReturns) {
    Journal journal;
    std::atomic<bool> finished{false};
    runMain(journal, headless([&finished](UIApplication& app) {
        DispatchQueue::global().async([&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            finished = true;
        });
        app.terminate(0);
    }));
    EXPECT_TRUE(finished);
}

// Without a presentation, the centre shows the root's blue scene. With one, it is red even though
// the presented view was built 10x10, so the presented screen must fill the 100x80 window.
TEST(ApplicationMain, APresentedScreenIsShownInTheWindowAndTheLastFrameIsWritten) {
    TempFolder temp;
    struct Case {
        bool present;
        RenderedImage::Pixel centre;
    };
    const RenderedImage::Pixel blue{0, 0, 255, 255}, red{255, 0, 0, 255};
    for (const auto& c : {Case{false, blue}, Case{true, red}}) {
        SCOPED_TRACE(c.present);
        Journal journal;
        std::shared_ptr<UIViewController> root;
        UIApplicationOptions options = headless([&](UIApplication& app) {
            if (c.present) {
                auto over = std::make_shared<UIViewController>();
                over->setSceneBuilder([](UIViewController&) {
                    auto v = std::make_shared<UIView>(CGRect(0, 0, 10, 10));
                    v->backgroundColor = UIColor(1.0, 0.0, 0.0, 1.0);
                    return v;
                });
                // root was set through the made pointer when the storyboard built the controller.
                root->present(over, false);
            }
            // Two turns of the loop, so the window has caught up with the presentation.
            DispatchQueue::main().asyncAfter(0.1, [&app] { app.terminate(0); });
        });
        options.frameDumpPath = temp / "frame.png";
        ASSERT_EQ(runMain(journal, options, &root), 0);
        // Reads back the frame written when the run ended. The status check comes before wrapping,
        // because a failed load still returns a surface.
        cairo_surface_t* png = cairo_image_surface_create_from_png((temp / "frame.png").c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        RenderedImage image(png);
        EXPECT_EQ(image.width(), 100);
        EXPECT_EQ(image.height(), 80);
        // (50, 40) is the centre of the 100x80 frame, well inside any 10x10 region at the origin.
        EXPECT_EQ(image.pixel(50, 40), c.centre);
    }
}

}  // namespace
