// The application object and the program's main loop. `ApplicationMain` stands in for the
// platform's UIApplicationMain: it builds the application delegate and, from the main
// storyboard (a C++ builder), the initial view controller, puts it into the program's window,
// runs the main run loop, and ends when the window is closed, a caller asks it to
// (`UIApplication::terminate`, e.g. a finished script), or the process gets SIGINT, SIGTERM or
// SIGHUP. Such a signal is a request to end, met like the window's close button: the program
// shuts down cleanly and ApplicationMain returns 0 (or the status a caller asked for first).
// A second SIGINT or SIGTERM while that shutdown has not finished ends the process at once,
// as the signal's default does, in case the shutdown waits on something that does not end.
// Before it returns it calls `applicationWillTerminate`, runs the termination handlers (the
// program stops its audio engines there and lets go of what owns threads), waits for the
// global queue's workers to finish (unless the program says one of them may never return)
// and lets go of the window and the delegate, so that no thread of ours still runs when `main`
// returns.
//
// The window is shown on screen (SDL2) when a display exists and the program does not ask for
// headless; otherwise the view tree lives without a screen and is drawn only on request.
// Everything is [main-thread] unless marked otherwise.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/CGGeometry.h"

class UIApplication;
class UIViewController;
class UIWindow;
class URL;

// What the platform tells the application's delegate. Every callback has an empty default.
class UIApplicationDelegate {
public:
    using LaunchOptions = std::map<std::string, std::any>;

    virtual ~UIApplicationDelegate() = default;
    // The program's window, set by ApplicationMain when it loads the main storyboard.
    std::shared_ptr<UIWindow> window;

    virtual bool application(UIApplication&, const LaunchOptions& /*didFinishLaunchingWithOptions*/) { return true; }
    virtual void applicationWillResignActive(UIApplication&) {}
    virtual void applicationDidEnterBackground(UIApplication&) {}
    virtual void applicationWillEnterForeground(UIApplication&) {}
    virtual void applicationDidBecomeActive(UIApplication&) {}
    virtual void applicationWillTerminate(UIApplication&) {}
};

// The main storyboard: how to build the initial view controller (its scene builder connects
// the outlets and binds the actions and segues when the view loads).
struct UIMainStoryboard {
    std::function<std::shared_ptr<UIViewController>()> instantiateInitialViewController;
};

// How ApplicationMain runs the program.
struct UIApplicationOptions {
    // Never open an on-screen window, even with a display.
    bool headless = false;
    // Size of the window, in points.
    CGSize windowSize{720, 640};
    // Title of the on-screen window.
    std::string windowTitle = "QOV Dudurod";
    // The smallest size, in points, the window manager lets the user give the on-screen window
    // (the interface is laid out for every size from there up).
    CGSize minimumWindowSize{320, 240};
    // When set, the window's last frame is written here as PNG when the loop ends (read back
    // from the screen when there is one, drawn from the view tree otherwise), by the rules of
    // RenderedImage::writePNG. When it cannot be, a line on standard error says why.
    std::string frameDumpPath;
    // Called once the window shows the initial controller (its view loaded, laid out), before
    // the loop starts; a program starts its scripted session here.
    std::function<void(UIApplication&)> didLaunch;
    // Asked after the termination handlers have run: true when a job of the global queue is
    // known to run code that may never return (a plug-in's unit creation that has not come
    // back). Shutdown then does not wait for the queue's workers; the program decides how to
    // end without them.
    std::function<bool()> workerMayNotReturn;
};

class UIApplication {
public:
    // [any-thread] The application object of this process.
    static UIApplication& shared();

    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    std::shared_ptr<UIWindow> keyWindow() const;
    // True when the window is shown on a screen (SDL2), false when the program runs headless.
    bool hasScreen() const { return hasScreen_; }
    // False while ApplicationMain runs a window that is never drawn: no screen, and no picture
    // of it asked for at the end. Views may then leave out work that only serves a picture,
    // such as setting text (which loads fonts). True at every other time.
    bool drawsWindow() const { return drawsWindow_; }

    // [any-thread] Ends the main loop after the work in hand; ApplicationMain then returns
    // `status`. The first request's status wins.
    void terminate(int status = 0);
    // [any-thread] True once the loop was asked to end (by a call, the window or a signal).
    bool isTerminating() const { return terminating_.load(std::memory_order_acquire); }
    // The signal (SIGINT, SIGTERM, SIGHUP) that ended the last loop, 0 when none did.
    int terminationSignal() const { return terminationSignal_; }
    // [any-thread, async-signal-safe] The first termination signal the process was sent while
    // its handlers were in place (0: none), also before the loop noticed it.
    static int requestedSignal();
    // [main-thread, first thing in main] Catches SIGINT, SIGTERM and SIGHUP from now on for the
    // rest of the process, so that a signal that comes before the loop runs (while the program
    // starts) or after it (while it ends) asks for the program's end as one during the loop
    // does, instead of killing it: the loop then ends at its first turn. Without this call
    // ApplicationMain catches them only while it runs.
    static void catchTerminationSignals();

    // Adds work to run after applicationWillTerminate and before ApplicationMain returns, in
    // the reverse order of adding (the last one added runs first). Programs stop their audio
    // engines and release objects that own threads here.
    void addTerminationHandler(std::function<void()> handler);

    // [main-thread] Opens a secure web address in the user's browser (UIApplication+Open.cpp).
    void open(const URL& url, const std::map<std::string, std::any>& options = {}, std::function<void(bool)> completionHandler = nullptr);
    // [main-thread] The same, and the completion also hears why the page was not opened, in
    // words for the user ("there is no screen to show it", "xdg-open could not be started: No
    // such file or directory"; empty when it was), so a window can say it where it is seen.
    void openTellingWhy(const URL& url, std::function<void(bool success, const std::string& why)> completion);

    // Renders the window's current picture to a PNG file at `scale` pixels per point; false
    // with the reason in `error` when it cannot.
    bool writeWindowPicture(const std::string& path, double scale = 1.0, std::string* error = nullptr) const;

    struct Screen;

private:
    friend int ApplicationMain(int argc, char** argv, std::function<std::shared_ptr<UIApplicationDelegate>()> makeDelegate,
                               const UIMainStoryboard& storyboard, UIApplicationOptions options);
    UIApplication() = default;

    std::shared_ptr<UIApplicationDelegate> delegate_;
    std::vector<std::function<void()>> terminationHandlers_;
    std::atomic<bool> terminating_{false};
    std::atomic<int> status_{0};
    int terminationSignal_ = 0;
    bool hasScreen_ = false;
    bool drawsWindow_ = true;
};

// [main-thread] Runs the program: builds the delegate with `makeDelegate` and calls its
// didFinishLaunching callback, builds the initial controller from `storyboard` into a window
// of `options.windowSize`, shows it (on screen when possible), calls `options.didLaunch`, runs
// the main loop until termination (see UIApplication::terminate, the window's close button,
// SIGINT, SIGTERM, SIGHUP), then tears down as the header says. Returns the termination status
// (0 after a signal, unless a caller asked for another status first), or 1 when the storyboard
// builds no controller or the frame asked for (`options.frameDumpPath`) could not be written
// and no other status was asked for.
int ApplicationMain(int argc, char** argv, std::function<std::shared_ptr<UIApplicationDelegate>()> makeDelegate,
                    const UIMainStoryboard& storyboard, UIApplicationOptions options = {});
