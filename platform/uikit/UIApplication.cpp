#include "platform/uikit/UIApplication.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LineSink.h"
#include "platform/dispatch/ModuleCallWatch.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplicationScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewRenderer.h"

namespace {

// The signal that asked the loop to end (0: none). Written by the handler (and reset when a
// loop starts, unless the signals were caught for the whole process).
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
// The handlers were installed for the whole process (UIApplication::catchTerminationSignals).
std::atomic<bool> gCaughtForProcess{false};

extern "C" void onTerminationSignal(int signal) {
    // A second Ctrl-C or SIGTERM while the first is being met: end now, as by default.
    if (gSignal.exchange(signal, std::memory_order_relaxed) != 0 && signal != SIGHUP) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    // A call into a plug-in that holds the end is not waited for long (ModuleCallWatch.h).
    module_calls::noteEndRequested();
}

void installTerminationHandlers(struct sigaction* previousInt, struct sigaction* previousTerm,
                                struct sigaction* previousHup) {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, previousInt);
    sigaction(SIGTERM, &action, previousTerm);
    sigaction(SIGHUP, &action, previousHup);
}

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (the terminal went away) for its
// lifetime and restores the previous ones; nothing when they are the process's for good.
class TerminationSignals {
public:
    TerminationSignals() : own_(!gCaughtForProcess.load(std::memory_order_acquire)) {
        if (!own_) return;
        gSignal.store(0, std::memory_order_relaxed);
        installTerminationHandlers(&previousInt_, &previousTerm_, &previousHup_);
    }
    ~TerminationSignals() {
        if (!own_) return;
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        sigaction(SIGHUP, &previousHup_, nullptr);
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    bool own_;
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
};

// Shows the controller presented over the window's root (the topmost of a chain) as a full
// window view above the root's, and takes it away once it is dismissed.
class PresentationShower {
public:
    void update(UIWindow& window) {
        std::shared_ptr<UIViewController> top;
        for (auto c = window.rootViewController(); c; c = c->presentedViewController()) top = c;
        if (top == window.rootViewController()) top.reset();
        if (top == shown_.lock()) return;
        if (auto old = shownView_.lock()) old->removeFromSuperview();
        shown_ = top;
        shownView_.reset();
        if (!top) return;
        auto view = top->view();
        view->setFrame(window.bounds());
        window.addSubview(view);
        shownView_ = view;
    }

private:
    std::weak_ptr<UIViewController> shown_;
    std::weak_ptr<UIView> shownView_;
};

// How long shutdown waits for the global queue's workers to finish what they run.
constexpr double kWorkerDrainSeconds = 10.0;

}  // namespace

UIApplication& UIApplication::shared() {
    static UIApplication* application = new UIApplication();  // lives for the whole process
    return *application;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const { return delegate_ ? delegate_->window : nullptr; }

void UIApplication::catchTerminationSignals() {
    if (gCaughtForProcess.exchange(true, std::memory_order_acq_rel)) return;
    installTerminationHandlers(nullptr, nullptr, nullptr);
}

int UIApplication::requestedSignal() { return gSignal.load(std::memory_order_relaxed); }

void UIApplication::terminate(int status) {
    bool expected = false;
    if (terminating_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        status_.store(status, std::memory_order_release);
    }
}

void UIApplication::addTerminationHandler(std::function<void()> handler) {
    if (handler) terminationHandlers_.push_back(module_calls::asModuleCall(std::move(handler)));
}

bool UIApplication::writeWindowPicture(const std::string& path, double scale, std::string* error) const {
    auto window = keyWindow();
    if (!window) {
        if (error) *error = "there is no window";
        return false;
    }
    RenderOptions options;
    options.scale = scale;
    options.background = 0x000000;
    std::string why;
    auto image = ViewRenderer::render(*window, options, &why);
    if (!image) {
        if (error) *error = why;
        return false;
    }
    return image->writePNG(path, error);
}

int ApplicationMain(int /*argc*/, char** /*argv*/, std::function<std::shared_ptr<UIApplicationDelegate>()> makeDelegate,
                    const UIMainStoryboard& storyboard, UIApplicationOptions options) {
    auto& app = UIApplication::shared();
    app.terminating_.store(false, std::memory_order_release);
    app.status_.store(0, std::memory_order_release);
    app.terminationSignal_ = 0;
    app.terminationHandlers_.clear();
    TerminationSignals signals;

    app.delegate_ = makeDelegate ? makeDelegate() : nullptr;
    if (!app.delegate_) app.delegate_ = std::make_shared<UIApplicationDelegate>();
    app.delegate_->application(app, {});

    auto controller = storyboard.instantiateInitialViewController ? storyboard.instantiateInitialViewController() : nullptr;
    if (!controller) {
        writeLine("ApplicationMain: ERROR: the main storyboard has no initial view controller.", OutputStream::standardError);
        app.delegate_.reset();
        return 1;
    }
    auto window = UIWindow::make(CGRect(0, 0, options.windowSize.width, options.windowSize.height));
    app.delegate_->window = window;
    controller->loadViewIfNeeded();  // viewDidLoad()
    {
        module_calls::ModuleCall call(module_calls::ownerOfObject(controller.get()), module_calls::CallKind::viewController);
        controller->viewWillAppear(false);
    }
    window->setRootViewController(controller);  // fills the window and lays it out
    {
        module_calls::ModuleCall call(module_calls::ownerOfObject(controller.get()), module_calls::CallKind::viewController);
        controller->viewDidAppear(false);
    }
    app.delegate_->applicationDidBecomeActive(app);

    std::unique_ptr<UIApplication::Screen> screen;
    if (!options.headless) screen = UIApplication::Screen::open(*window, options.windowTitle, options.minimumWindowSize);
    app.hasScreen_ = screen != nullptr;
    app.drawsWindow_ = screen || !options.frameDumpPath.empty();
    if (options.didLaunch) options.didLaunch(app);

    auto done = [&app] { return app.isTerminating() || gSignal.load(std::memory_order_relaxed) != 0; };
    PresentationShower presentation;
    while (!done()) {
        RunLoop::main().runUntil(done, screen ? 0.02 : 0.05);
        presentation.update(*window);
        window->layoutPass();
        if (screen && !screen->pump()) app.terminate(0);  // the window was closed
    }
    if (const int signal = gSignal.load(std::memory_order_relaxed); signal != 0) {
        app.terminationSignal_ = signal;
        app.terminate(0);  // a clean, requested end
    }
    RunLoop::main().runUntilIdle();
    presentation.update(*window);
    window->layoutPass();

    if (!options.frameDumpPath.empty()) {
        std::string why;
        const bool ok = screen ? screen->dumpFrame(options.frameDumpPath, &why)
                               : app.writeWindowPicture(options.frameDumpPath, 1.0, &why);
        if (!ok) {
            tellUser("the window's picture could not be written to '" + options.frameDumpPath + "': " + why);
            // A picture asked for and not written fails the run, unless it already ended with
            // a status of its own.
            int none = 0;
            app.status_.compare_exchange_strong(none, 1, std::memory_order_acq_rel);
        }
    }

    app.delegate_->applicationWillResignActive(app);
    app.delegate_->applicationWillTerminate(app);
    // Handlers stop engines and let go of what owns threads; the lines they post still print.
    auto handlers = std::move(app.terminationHandlers_);
    app.terminationHandlers_.clear();
    std::for_each(handlers.rbegin(), handlers.rend(), [](auto& handler) { handler(); });
    handlers.clear();
    RunLoop::main().runUntilIdle();
    // A job stuck in code that never returns would hold the shutdown for the whole wait, for
    // nothing: the program ends without it then.
    const bool mayNotReturn = options.workerMayNotReturn && options.workerMayNotReturn();
    if (!mayNotReturn && !DispatchQueue::global().waitUntilIdle(kWorkerDrainSeconds)) {
        tellUser("a background job was still running when the program ended.");
    }
    RunLoop::main().runUntilIdle();

    screen.reset();
    app.hasScreen_ = false;
    app.drawsWindow_ = true;
    window->layoutPass();
    app.delegate_->window.reset();
    window.reset();
    controller.reset();
    app.delegate_.reset();
    RunLoop::main().runUntilIdle();
    return app.status_.load(std::memory_order_acquire);
}
