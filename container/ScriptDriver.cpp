/*
 * Runs a parsed script on the main queue, one command per turn, and reports the plug-in search to
 * the user. start posts watchSearch and step; step takes the next command and either reschedules
 * itself, polls through waitUnit, presses a button or ends the session. watchSearch polls the
 * manager's search state until it settles, then either ends the session with kPlugInMissing or
 * tells the user and shows a placeholder. Every delayed callback holds only a weak pointer, so a
 * released driver stops. finish sets finished_ once, and every entry point checks that flag and
 * interrupted() before doing anything.
 */
#include "container/ScriptDriver.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "container/ViewController.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/LineSink.h"
#include "platform/uikit/UIApplication.h"

namespace {

// How often waits look again.
constexpr double kPollSeconds = 0.02;

// Every user message goes to standard error with the program's prefix, through the line sink, so
// it is written as whole lines.
void tell(const std::string& message) { writeLine("qov-dudurod: " + message, OutputStream::standardError); }

// Each folder goes on its own line, indented four spaces; windowText later strips that indentation
// for the window. With no folders the result is empty.
std::string folderList() {
    std::string list;
    for (const auto& folder : AudioComponentRegistry::plugInFolders()) list += "\n    " + audio_component_trial::quotedPath(folder);
    return list;
}

// What the user is told when the flanger was found but not loaded, with advice that fits the
// registry's reason (the line it wrote before says it in full).
std::string notLoadedMessage(const std::optional<Error>& error) {
    // A memory shortage is checked before the module-domain reasons, because it is reported in the
    // OSStatus domain and the switch below would not catch it.
    if (error && error->domain == Error::OSStatusDomain && error->code == kAudio_MemFullError) {
        return "The flanger plug-in \"QOV Dudurod Extension\" could not be loaded this time: the program ran out of "
               "memory while it made the plug-in's audio unit (a limit of this machine: its memory, or the memory "
               "limit of this process). Start the program again; if this keeps happening, raise the limit "
               "(ulimit -v) or close other programs.";
    }
    // Module-domain codes go to the switch as they are; no error, or an error from any other
    // domain, becomes kAudioComponentModuleUnusable, which the switch sends to default. For
    // example, an OSStatus error that is not a memory shortage reaches the "made no unit" message
    // below.
    const std::int64_t cause =
        error && error->domain == kAudioComponentModuleErrorDomain ? error->code : kAudioComponentModuleUnusable;
    switch (cause) {
    case kAudioComponentModuleCrashedProgram:
        // The refusal lasts while the module file is unchanged: a build that finds the file up
        // to date leaves it as it is, so only removing the record or the file lifts it.
        return "The flanger plug-in \"QOV Dudurod Extension\" was found but is not loaded: it crashed the program at "
               "an earlier start. Remove its crash record (named above) to have it tried again. If it crashes again, "
               "put a new copy in its place: delete its module file (named above) and build the project again "
               "(scripts/run); a build alone keeps a module file that looks up to date.";
    case kAudioComponentModuleStoppedResponding:
        return "The flanger plug-in \"QOV Dudurod Extension\" was found but is not loaded: it stopped responding at "
               "an earlier start (a call into it never returned; the line above names it). Remove its record (named "
               "above) to have it tried again. If it stops responding again, put a new copy in its place: delete its "
               "module file (named above) and build the project again (scripts/run); a build alone keeps a module "
               "file that looks up to date.";
    case kAudioComponentModuleNoTrial:
        return "The flanger plug-in \"QOV Dudurod Extension\" was found but not loaded: the program that tries "
               "plug-ins before they are loaded is missing or cannot run (see above). Build the project again "
               "(scripts/run) to put it back.";
    case kAudioComponentModuleNotTried:
        return "The flanger plug-in \"QOV Dudurod Extension\" was not loaded in this run: the reason above is a limit "
               "of this machine (files open, processes, memory), a machine too busy, or a trial that could not run "
               "to an end, which says nothing against the plug-in. Start the program again; if this keeps happening, "
               "raise the limit the reason names (ulimit -n, ulimit -u, ulimit -v), close other programs or wait "
               "until the machine is less busy.";
    default:
        break;
    }
    // An error from outside the module domain came from the plug-in's factory, not from the
    // registry's trial.
    if (error && error->domain != kAudioComponentModuleErrorDomain) {
        // The plug-in's own factory made no unit (the registry said why, in the plug-in's words).
        return "The flanger plug-in \"QOV Dudurod Extension\" was found and loaded, but it made no audio unit (the "
               "reason is above); its module file may be damaged. Put a new copy in its place: delete its module file "
               "(named above) and build the project again (scripts/run); a build alone keeps a module file that looks "
               "up to date.";
    }
    // Reached with no error at all, or with a module-domain code that has no case above.
    return "The flanger plug-in \"QOV Dudurod Extension\" was found but could not be loaded; its module file may "
           "be damaged (the reason is above). Put a new copy in its place: delete its module file (named above) "
           "and build the project again (scripts/run); a build alone keeps a module file that looks up to date.";
}

}  // namespace

// Spaces at the start of each line are dropped, so "\n    /path" becomes "\n/path". Spaces
// elsewhere in a line are kept.
std::string ScriptDriver::windowText(const std::string& message) {
    std::string text;
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == ' ') continue;
        lineStart = c == '\n';
        text += c;
    }
    // The lines "above" (the registry's reason, the files it names) are on the terminal only:
    // the window says where they are.
    static constexpr std::pair<std::string_view, std::string_view> kAbove[] = {
        {"(named above)", "(named on the terminal)"},
        {"(see above)", "(the terminal says why)"},
        {"(the reason is above)", "(the terminal gives the reason)"},
        {"the reason above", "the reason on the terminal"},
        {"the line above", "the line on the terminal"},
    };
    // The next search resumes after the inserted text. This skips the replacement itself, so each
    // occurrence in the message is replaced exactly once.
    for (const auto& [terminal, window] : kAbove) {
        for (auto at = text.find(terminal); at != std::string::npos; at = text.find(terminal, at + window.size()))
            text.replace(at, terminal.size(), window);
    }
    return text;
}

// The constructor is private, so the driver is made with new. The posted block holds a weak
// pointer: a driver released before the main loop's next turn runs nothing. watchSearch runs
// before the first command.
std::shared_ptr<ScriptDriver> ScriptDriver::start(const std::shared_ptr<ViewController>& screen, UIApplication& application,
                                                  std::vector<ScriptCommand> commands, bool quitAtEnd,
                                                  bool unitOptional) {
    std::shared_ptr<ScriptDriver> driver(new ScriptDriver(screen, application, std::move(commands), quitAtEnd, unitOptional));
    std::weak_ptr<ScriptDriver> weak = driver;
    DispatchQueue::main().async([weak] {
        if (auto d = weak.lock()) {
            d->watchSearch();
            d->step();
        }
    });
    return driver;
}

// startedNs_ is taken here, so the seconds that sayIfCut reports count from creation rather than
// from the first command.
ScriptDriver::ScriptDriver(const std::shared_ptr<ViewController>& screen, UIApplication& application,
                           std::vector<ScriptCommand> commands, bool quitAtEnd, bool unitOptional)
    : screen_(screen), application_(application), commands_(std::move(commands)), quitAtEnd_(quitAtEnd),
      unitOptional_(unitOptional), startedNs_(dispatch_time::nowNanoseconds()) {}

// Once finished_ is set, the termination that finish itself requested is not counted as an
// interruption.
bool ScriptDriver::interrupted() const {
    return !finished_.load(std::memory_order_acquire) &&
           (application_.isTerminating() || UIApplication::requestedSignal() != 0);
}

// Only a script that ends the program reports being cut, and the exchange on cutSaid_ keeps it to
// one report. next_ is advanced before its command runs, so begun is the current command. With
// three commands and next_ at 2, the message reads "command 2 of 3".
void ScriptDriver::sayIfCut(const std::string& how) {
    if (!quitAtEnd_ || finished_.load(std::memory_order_acquire) || cutSaid_.exchange(true)) return;
    const double seconds = double(dispatch_time::nowNanoseconds() - startedNs_) * 1e-9;
    const std::size_t begun = std::min(next_.load(std::memory_order_acquire), commands_.size());
    const std::string where = begun == 0 ? "before its first command"
                                         : fmt::format("at '{}' (command {} of {})", commands_[begun - 1].text, begun,
                                                       commands_.size());
    tell(fmt::format("the script was cut short {} after {:.2f} seconds, {}; it did not run to its end.", how, seconds,
                     where));
}

// A running wait has already moved next_ past itself, so waiting_ is checked first.
bool ScriptDriver::waitsForUnit() const {
    if (waiting_) return true;
    for (std::size_t i = next_.load(); i < commands_.size(); ++i)
        if (commands_[i].kind == ScriptCommand::Kind::waitUnit) return true;
    return false;
}

// While the search is still running, this re-polls every kPollSeconds. It returns silently once
// the flanger is found, and stops without rescheduling if the screen or its manager is gone.
void ScriptDriver::watchSearch() {
    if (finished_ || interrupted()) return;
    auto screen = screen_.lock();
    auto manager = screen ? screen->audioUnitManager() : nullptr;
    if (!manager) return;
    std::string message;
    switch (manager->searchState()) {
    case AUExtensionManager::SearchState::found: return;
    case AUExtensionManager::SearchState::noComponent:
        // A non-empty limit means the scans stopped at a machine limit, so the user gets the limit
        // instead of the folder list.
        if (const std::string limit = AudioComponentRegistry::shared().limitMetByScans(); !limit.empty()) {
            // Not looked for in full: a limit of the machine, not a missing plug-in.
            message = "The flanger plug-in \"QOV Dudurod Extension\" could not be looked for in full this time: " + limit +
                      ", a limit of this machine. Start the program again; if this keeps happening, raise the limit "
                      "(ulimit -n) or close other programs.";
            break;
        }
        message = "The flanger plug-in \"QOV Dudurod Extension\" was not found. The program looks for it in these "
                  "folders:" + folderList() +
                  "\n  Build the project again (scripts/run) to put it back into the program's PlugIns folder.";
        break;
    case AUExtensionManager::SearchState::instantiationFailed:
        message = notLoadedMessage(manager->instantiationError());
        break;
    case AUExtensionManager::SearchState::stoppedResponding:
        message = "The flanger plug-in \"QOV Dudurod Extension\" stopped responding while it made its unit (the line "
                  "above names it and its record): it is not loaded in this run, nor at later starts until its module "
                  "file changes or the record is removed.";
        break;
    // The poll reschedules itself and returns, so nothing below runs until the search has settled.
    case AUExtensionManager::SearchState::searching: {
        std::weak_ptr<ScriptDriver> weak = shared_from_this();
        DispatchQueue::main().asyncAfter(kPollSeconds, [weak] {
            if (auto d = weak.lock()) d->watchSearch();
        });
        return;
    }
    }
    // The search is over without the effect; the finder never searches again.
    if (!unitOptional_ && waitsForUnit()) {
        // The session needs the unit: end it now rather than at the wait's deadline.
        finish(kPlugInMissing, message);
        return;
    }
    tell(message + (application_.hasScreen()
                        ? "\n  The window stays open: Play and Stop play the loop without the effect."
                        : "\n  The session goes on: the loop plays without the effect."));
    // The window says it too, where the panel would be.
    screen->showPlaceholderMessage(windowText(message) + "\n\nPlay and Stop play the loop without the effect.");
}

// Each call runs at most one command; the commands that continue reschedule step on the main
// queue.
void ScriptDriver::step() {
    // Asked to end before the script came to its end: no further command runs (not even in the
    // turns of the main loop the shutdown still runs).
    if (finished_ || interrupted()) return;
    // Past the last command, only a script that ends the program finishes, with kOK. Otherwise the
    // driver goes idle.
    if (next_ >= commands_.size()) {
        if (quitAtEnd_) finish(kOK);
        return;
    }
    // The command is copied and next_ advanced before it runs, so position() and sayIfCut see it
    // as begun.
    const ScriptCommand command = commands_[next_.fetch_add(1)];
    std::weak_ptr<ScriptDriver> weak = shared_from_this();
    // Re-entry goes through the main queue with a weak pointer, never by direct recursion, so work
    // that a command posted runs first.
    auto continueLater = [weak](double seconds) {
        DispatchQueue::main().asyncAfter(seconds, [weak] {
            if (auto d = weak.lock()) d->step();
        });
    };
    switch (command.kind) {
    case ScriptCommand::Kind::waitUnit:
        // The deadline is absolute and computed once, so every poll of waitUnit measures against
        // the same instant.
        waitUnit(dispatch_time::nowNanoseconds() + dispatch_time::nanoseconds(command.seconds), command.text);
        return;
    case ScriptCommand::Kind::press:
        press(command);
        // Whatever the press posted to the main queue runs before the next command.
        if (!finished_) continueLater(0);
        return;
    case ScriptCommand::Kind::run:
        // "run" only delays the next command; the loop keeps playing meanwhile.
        continueLater(command.seconds);
        return;
    case ScriptCommand::Kind::quit:
        finish(kOK);
        return;
    }
}

// Polls every kPollSeconds until the panel is embedded, the search has ended while the unit is
// optional, or the deadline passes.
void ScriptDriver::waitUnit(std::int64_t deadlineNs, std::string text) {
    if (finished_ || interrupted()) return;
    waiting_ = true;
    auto screen = screen_.lock();
    auto manager = screen ? screen->audioUnitManager() : nullptr;
    // A missing manager counts as a search still running, so the wait lasts until its deadline.
    const auto state = manager ? manager->searchState() : AUExtensionManager::SearchState::searching;
    // The flanger counts as there once the finder reported it and its panel is embedded. A
    // search that ended without it ends an optional wait too (watchSearch says why).
    const bool ended = state == AUExtensionManager::SearchState::noComponent ||
                       state == AUExtensionManager::SearchState::instantiationFailed ||
                       state == AUExtensionManager::SearchState::stoppedResponding;
    // A found flanger also needs a child view, meaning its panel is embedded; the manager came
    // from screen, so screen is non-null here.
    if ((state == AUExtensionManager::SearchState::found && !screen->children().empty()) || (ended && unitOptional_)) {
        waiting_ = false;
        step();
        return;
    }
    // At the deadline, a required unit ends the session with kPlugInMissing. An optional unit lets
    // the script go on without the panel.
    if (dispatch_time::nowNanoseconds() >= deadlineNs) {
        if (!unitOptional_) {
            finish(kPlugInMissing, fmt::format("'{}': the flanger plug-in did not load in time.", text));
            return;
        }
        // The window's own session goes on; the panel shows up if the flanger comes later.
        tell("The flanger plug-in is taking long to load; the window goes on without its panel for now.");
        if (screen) {
            screen->showPlaceholderMessage("The flanger plug-in is taking long to load; its panel appears here once "
                                           "it has loaded.");
        }
        // waiting_ is cleared before step, so waitsForUnit no longer counts this wait.
        waiting_ = false;
        step();
        return;
    }
    std::weak_ptr<ScriptDriver> weak = shared_from_this();
    // The deadline and text are captured by value, so every poll carries the same ones.
    DispatchQueue::main().asyncAfter(kPollSeconds, [weak, deadlineNs, text] {
        if (auto d = weak.lock()) d->waitUnit(deadlineNs, text);
    });
}

// "unit", "play", "stop" and "help" select their button; any other name selects buttonInfo.
void ScriptDriver::press(const ScriptCommand& command) {
    auto screen = screen_.lock();
    if (!screen) return finish(kBadScript, "the main screen is gone");
    std::shared_ptr<UIButton> button = command.button == "unit"   ? screen->buttonUnit
                                       : command.button == "play" ? screen->playButton
                                       : command.button == "stop" ? screen->stopButton
                                       : command.button == "help" ? screen->buttonHelp
                                                                  : screen->buttonInfo;
    if (!button) return finish(kBadScript, fmt::format("'{}': the screen has no such button", command.text));
    // A hidden button ends the session. A hidden Stop after a failed recording gets kAudioFailed;
    // every other hidden button gets kBadScript.
    if (button->isHidden) {
        auto player = screen->audioUnitManager() ? screen->audioUnitManager()->auEngine() : nullptr;
        // A recording that failed stopped the loop (the screen said why): the session ends with
        // the output-failure status rather than as a script error.
        if (player && command.button == "stop" && player->engine().outputFailure())
            return finish(kAudioFailed, fmt::format("'{}': the loop was already stopped when the recording failed.",
                                                    command.text));
        const bool playing = player && player->isPlaying();
        return finish(kBadScript, fmt::format("'{}': the {} button is not shown now (the loop is {})", command.text,
                                              command.button == "play" ? "Play" : "Stop",
                                              playing ? "playing" : "stopped"));
    }
    // The playing state is read before the press, so only a Play pressed while stopped is checked
    // for starting the loop.
    const bool wasPlaying = screen->audioUnitManager() && screen->audioUnitManager()->auEngine()->isPlaying();
    button->sendActions(UIControlEvents::touchUpInside);
    if (command.button == "play" && !wasPlaying) {
        auto player = screen->audioUnitManager()->auEngine();
        // The screen has said why; the session cannot go on without its loop.
        if (!player->isPlaying()) return finish(kAudioFailed, fmt::format("'{}' did not start the loop.", command.text));
    }
}

// The exchange makes finish take effect once: the first status and message win, and later calls do
// nothing.
void ScriptDriver::finish(int status, const std::string& message) {
    if (finished_.exchange(true)) return;
    if (!message.empty()) tell(message);
    application_.terminate(status);
}
