// qov-dudurod: the container program. Parses the command line, then hands over to the
// application loop with the program's delegate and main storyboard; see ProgramOptions.h for
// the options, ScriptDriver.h for scripted sessions and ProgramOutput.h for where its text goes.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "container/AppDelegate.h"
#include "container/MainStoryboard.h"
#include "container/ProgramOptions.h"
#include "container/ProgramOutput.h"
#include "container/ScriptDriver.h"
#include "container/SoundLibraryMessages.h"
#include "container/ViewController.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ModuleCallWatch.h"
#include "platform/dispatch/LineSink.h"
#include "platform/uikit/DesktopWindow.h"
#include "platform/uikit/LibraryFailures.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Memory that runs out in a library's own set-up, before main, ends the program with its line too.
[[gnu::used, gnu::section(".preinit_array")]] void (*const kEndWhenMemoryRunsOutFromTheStart)(int, char**, char**) =
    &library_failures::endWhenMemoryRunsOutFromTheStart;

// From the first instruction of the program's own (before the libraries' set-up and main), Ctrl-C,
// SIGTERM and SIGHUP ask for the program's end: one that comes while the program starts (or
// ends) is met as one during its run (a script cut short says so), never killing it half way.
void catchTerminationSignalsFromTheStart(int, char**, char**) { UIApplication::catchTerminationSignals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const kCatchTerminationSignalsFromTheStart)(int, char**, char**) =
    &catchTerminationSignalsFromTheStart;

// --play, and a headless run without a script: start the loop, load the flanger, show it. The
// loop starts at once; a flanger still being tried (a first start, a changed module) joins it
// when it comes, fading in, as any late effect does.
std::vector<ScriptCommand> defaultPlaySession() {
    auto commands = parseScript("press play; wait-unit 30; press unit");
    return commands ? *commands : std::vector<ScriptCommand>{};
}

void tell(const std::string& message) { writeLine("qov-dudurod: " + message, OutputStream::standardError); }

// The log's account, at the end, of what was played: how long, and whether the effect was in
// the signal path (scripts/run reads it for its summary).
void logPlayedAudio(const AUEnginePlayer::PlayedAudio& played) {
    if (played.seconds <= 0.0) return;
    std::string effect;
    if (!played.effectFrom) effect = "the effect was never in the signal path";
    else if (*played.effectFrom <= 0.0) effect = "the effect was in the signal path throughout";
    else effect = fmt::format("the effect was in the signal path from {:.2f} seconds on", *played.effectFrom);
    writeLine(fmt::format("Info: Played {:.2f} seconds of audio; {}.", played.seconds, effect));
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    }
    return fmt::format("signal {}", signal);
}

// The status of a program asked to end by `signal` that cannot end cleanly: as a shell reports
// a program that signal ended (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
int statusAfter(int signal, int otherwise) {
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP ? 128 + signal : otherwise;
}

// What the program's end needs of the session from any thread (the call watch's too).
struct Session {
    std::mutex mutex;
    std::weak_ptr<AUExtensionManager> finder;
    std::weak_ptr<ScriptDriver> driver;
};
Session& session() {
    static auto* s = new Session;  // lives for the whole process
    return *s;
}

// [the call watch's thread] A call into the plug-in found stuck, or holding the end after
// Ctrl-C or SIGTERM (the registry has named the module, the call and its record). The unit's
// creation runs on a worker of its own: the program goes on without the effect, as without a
// plug-in. Any other such thread (the main thread in the plug-in's drawing, the render thread,
// the end's teardown) cannot be taken back: the program ends now, with the recording brought to
// a whole file first, without the teardown that would wait for that thread.
void onStuckPlugInCall(const AudioComponentRegistry::StuckPlugInCall& stuck) {
    std::shared_ptr<AUExtensionManager> finder;
    std::shared_ptr<ScriptDriver> driver;
    {
        std::lock_guard lock(session().mutex);
        finder = session().finder.lock();
        driver = session().driver.lock();
    }
    if (stuck.call.kind == module_calls::CallKind::unitCreation) {
        if (finder) finder->creationStoppedResponding();
        return;
    }
    const int signal = UIApplication::requestedSignal();
    if (driver) driver->sayIfCut(signal ? "by " + signalName(signal) : std::string("when the plug-in stopped responding"));
    tell(stuck.call.how == module_calls::StuckCall::How::holdsTheEnd
             ? "the program ends without waiting for the plug-in; what was recorded is kept."
             : "the program cannot take back what the plug-in holds and ends now; what was recorded is kept.");
    AVAudioEngine::finishRecordingsNow(stuck.call.thread);
    if (auto player = finder ? finder->auEngine() : nullptr) {
        if (auto played = player->playedAudioIfFree()) logPlayedAudio(*played);
    }
    std::fflush(nullptr);
    std::_Exit(statusAfter(signal, ScriptDriver::kPlugInMissing));
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the window's libraries reach no D-Bus session bus by starting one.
    DesktopWindow::prepareProcess();
    // Memory that runs out where nothing is ready for it (an allocation that throws in a job
    // that catches nothing, a library that crashes on an allocation that failed) ends the
    // program with its own line and status 1. Before the crash guard, which runs first and
    // hands over (a limit of the machine blames no plug-in).
    library_failures::endWhenMemoryRunsOut();
    // A plug-in module that crashes the program is blamed for it at the next start, whatever
    // thread it crashed (the main thread gets its alternate signal stack here); one that ends
    // the program itself (exit, _exit) ends it with the plug-in's status and is blamed alike.
    AudioComponentRegistry::guardPlugInCrashes(ScriptDriver::kPlugInMissing);
    installProgramOutput();
    // The drawing libraries' fatal errors (a thread GLib cannot start under the system's
    // limits) end the program with its own line and the status of a thread that could not start;
    // the program ends without a fatal signal, so no plug-in is blamed for it. Installed now,
    // with or without a window, so that an error met before anything is drawn ends alike.
    library_failures::setTeller([](const std::string& reason) { tell(reason); });
    library_failures::install();
    auto options = parseProgramOptions(argc, argv);
    if (!options) {
        // One line saying what is wrong, and where the whole usage is.
        writeOutput(fmt::format("qov-dudurod: {}\n{}\n", options.error(), kProgramHelpPointer), OutputStream::standardError);
        return ScriptDriver::kBadScript;
    }
    if (options->help) {
        writeOutput(programUsage());
        return 0;
    }

    if (options->audio == "sdl") silenceSoundLibraryMessages();

    UIApplicationOptions run;
    run.headless = options->headless;
    run.windowSize = {MainStoryboard::kWidth, MainStoryboard::kHeight};
    run.frameDumpPath = options->frameDumpPath;
    std::shared_ptr<ScriptDriver> driver;
    std::shared_ptr<AUExtensionManager> finder;
    bool outputFailed = false;
    // A unit creation that has not returned runs the plug-in's own set-up, which may never
    // return: the shutdown does not wait for it.
    run.workerMayNotReturn = [&finder] { return finder && finder->isCreatingUnit(); };
    run.didLaunch = [&](UIApplication& application) {
        auto window = application.keyWindow();
        auto screen = std::dynamic_pointer_cast<ViewController>(window ? window->rootViewController() : nullptr);
        if (!screen || !screen->audioUnitManager()) {
            tell("the main screen could not be built");
            application.terminate(1);
            return;
        }
        finder = screen->audioUnitManager();
        {
            std::lock_guard lock(session().mutex);
            session().finder = finder;
        }
        auto player = screen->audioUnitManager()->auEngine();
        player->engine().setOutputBackend(options->audio);
        if (!application.hasScreen() && !options->headless) tell("no display found; running without a window");

        std::vector<ScriptCommand> commands;
        if (options->script) commands = *options->script;
        else if (options->play || !application.hasScreen()) commands = defaultPlaySession();
        // In the window, the program's own session goes on without the flanger when it is
        // missing (an empty placeholder, the loop played dry); a script that waits for it
        // ends with status 3.
        const bool unitOptional = application.hasScreen() && !options->script;
        driver = ScriptDriver::start(screen, application, std::move(commands), options->script.has_value(), unitOptional);
        {
            std::lock_guard lock(session().mutex);
            session().driver = driver;
        }

        // Before the program ends: stop the loop and the engine, and let the state queue finish
        // what it runs, so no audio or player thread outlives main. A recording that could not
        // be written (its reason was told when it happened) or a log that could not be written
        // makes the program end with the output-failure status.
        application.addTerminationHandler([player, &outputFailed, &driver, &application] {
            // The end waits for every call into the plug-in from here on (its jobs on workers too).
            module_calls::noteProgramEnds();
            // A script cut short says so first, before anything of the end could hold it up.
            if (driver) {
                const int signal = application.terminationSignal();
                driver->sayIfCut(signal                  ? "by " + signalName(signal)
                                 : application.hasScreen() ? std::string("when the window was closed")
                                                           : std::string("when the program was asked to end"));
            }
            // A plug-in trial still running is of no use any more (and a user who quit during
            // one hears of no verdict): it ends now, and no module is tried from here on.
            AudioComponentRegistry::endModuleTrials();
            player->stop();
            player->stateChangeQueue().waitUntilIdle(10.0);
            // After the lines the stop posted to the main queue.
            DispatchQueue::main().async([played = player->playedAudio()] { logPlayedAudio(played); });
            if (player->engine().outputFailure()) {
                tell("the recording is incomplete (the reason is above); it ends where the writing failed.");
                outputFailed = true;
            }
            if (programLogFailure()) outputFailed = true;
        });
    };
    int status = ScriptDriver::kOK;
    try {
        // A call into the plug-in that never returns costs it this start only: it is named and
        // recorded, and the program goes on without it or ends (onStuckPlugInCall). Watched
        // from before the plug-in is looked for; a watch whose thread cannot start ends the
        // program as any thread that cannot start.
        AudioComponentRegistry::watchPlugInCalls(&onStuckPlugInCall);
        status = ApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); },
                                 MainStoryboard::storyboard(), std::move(run));
    } catch (const std::system_error& e) {
        // A thread the program needs could not be started (the process limit reached). What
        // was built is left as it is: its destructors would join or wait for threads that
        // never came.
        tell(fmt::format("a thread could not be started ({}); the program ends.", e.what()));
        std::fflush(nullptr);
        std::_Exit(ScriptDriver::kAudioFailed);
    }
    driver.reset();
    if (outputFailed && status == ScriptDriver::kOK) status = ScriptDriver::kAudioFailed;
    // A background job that never returns (a plug-in whose unit creation is stuck in its own
    // code) would keep the process from ending: the exit joins the worker that runs it. The
    // program ends without it instead, skipping the static destructors and the unloading of
    // modules, which could touch what the stuck thread uses. Every line is written by now
    // (the program's text goes straight to its descriptors). A job the teardown posted, or a
    // unit creation that a trial ended at the quit, has a moment to finish, and a plug-in call
    // the call watch is about to find stuck the moment that takes (at most its bound), so that
    // it is recorded against its plug-in.
    if (!DispatchQueue::global().waitUntilIdle(2.0)) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(module_calls::kStuckSeconds + 1.0);
        while (module_calls::verdictPending() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tell("a plug-in or background job did not return; the program ends without waiting for it.");
        // Asked to end by a signal, and not ending cleanly: the status says the signal, as a
        // shell reports a program that signal ended (130 for Ctrl-C).
        status = statusAfter(UIApplication::shared().terminationSignal(), status);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
