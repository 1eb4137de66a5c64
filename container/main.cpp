// qov-dudurod: the container program. Parses the command line, then hands over to the
// application loop with the program's delegate and main storyboard; see ProgramOptions.h for
// the options and ScriptDriver.h for scripted sessions.
#include <cstdio>
#include <memory>

#include "container/AppDelegate.h"
#include "container/MainStoryboard.h"
#include "container/ProgramOptions.h"
#include "container/ScriptDriver.h"
#include "container/SoundLibraryMessages.h"
#include "container/ViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace {

// --play, and a headless run without a script: load the flanger, show it, start the loop.
std::vector<ScriptCommand> defaultPlaySession() {
    auto commands = parseScript("wait-unit 30; press unit; press play");
    return commands ? *commands : std::vector<ScriptCommand>{};
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parseProgramOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "qov-dudurod: %s\n\n%s", options.error().c_str(), programUsage().c_str());
        return ScriptDriver::kBadScript;
    }
    if (options->help) {
        std::fputs(programUsage().c_str(), stdout);
        return 0;
    }

    if (options->audio == "sdl") silenceSoundLibraryMessages();

    UIApplicationOptions run;
    run.headless = options->headless;
    run.windowSize = {MainStoryboard::kWidth, MainStoryboard::kHeight};
    run.frameDumpPath = options->frameDumpPath;
    std::shared_ptr<ScriptDriver> driver;
    bool outputFailed = false;
    run.didLaunch = [&](UIApplication& application) {
        auto window = application.keyWindow();
        auto screen = std::dynamic_pointer_cast<ViewController>(window ? window->rootViewController() : nullptr);
        if (!screen || !screen->audioUnitManager()) {
            std::fputs("qov-dudurod: the main screen could not be built\n", stderr);
            application.terminate(1);
            return;
        }
        auto player = screen->audioUnitManager()->auEngine();
        player->engine().setOutputBackend(options->audio);
        if (!application.hasScreen() && !options->headless)
            std::fputs("qov-dudurod: no display found; running without a window\n", stderr);

        std::vector<ScriptCommand> commands;
        if (options->script) commands = *options->script;
        else if (options->play || !application.hasScreen()) commands = defaultPlaySession();
        // In the window, the program's own session goes on without the flanger when it is
        // missing (an empty placeholder, the loop played dry); a script that waits for it
        // ends with status 3.
        const bool unitOptional = application.hasScreen() && !options->script;
        driver = ScriptDriver::start(screen, application, std::move(commands), options->script.has_value(),
                                     options->audio, unitOptional);

        // Before the program ends: stop the loop and the engine, and let the state queue finish
        // what it runs, so no audio or player thread outlives main. A recording that could not
        // be written makes the program end with the audio-output status.
        application.addTerminationHandler([player, &outputFailed] {
            player->stop();
            player->stateChangeQueue().waitUntilIdle(10.0);
            if (auto failure = player->engine().outputFailure()) {
                std::fprintf(stderr, "qov-dudurod: the recording is incomplete: %s\n",
                             failure->localizedDescription.c_str());
                outputFailed = true;
            }
        });
    };
    const int status = ApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); },
                                       MainStoryboard::storyboard(), std::move(run));
    driver.reset();
    if (outputFailed && status == ScriptDriver::kOK) return ScriptDriver::kAudioFailed;
    return status;
}
