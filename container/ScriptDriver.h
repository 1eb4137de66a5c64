// Drives the program the way a user would: presses the main screen's buttons, waits for the
// flanger to load and lets the loop play, following a script (ProgramOptions.h). It runs on
// the main loop, one command after another, so everything a press posts to the main queue has
// run before the next command. It also watches the plug-in search from the start: when the
// flanger is missing or cannot be loaded it says so once. The program goes on without the
// effect (Play and Stop play the loop dry), unless the session waits for the unit: a
// "wait-unit" then ends the program with status 3 at once. The window's own session (--play,
// or a window started without a script) never waits that way: its "wait-unit" ends when the
// search does, so the window stays open, the placeholder saying why the flanger is missing. A "press play" that does not
// start the loop ends the session with status 1 (the screen has said why), and so does a
// "press stop" after a failing recording has stopped the loop.
// A script cut short (a signal, the window closed, a plug-in that stopped responding) runs no
// further command and says so once, with how long it ran and where it was, so that a whole run
// can be told from a cut one whatever the exit status.
// Messages for the user go to standard error, prefixed "qov-dudurod: ". [main-thread] unless
// marked otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/ProgramOptions.h"

class UIApplication;
class ViewController;

class ScriptDriver : public std::enable_shared_from_this<ScriptDriver> {
public:
    // Exit statuses of the program.
    static constexpr int kOK = 0;
    static constexpr int kAudioFailed = 1;
    static constexpr int kBadScript = 2;
    static constexpr int kPlugInMissing = 3;

    // Starts on the next turn of the main loop. With `quitAtEnd` the program ends after the
    // last command; otherwise it keeps running (until the window closes or a signal). With
    // `unitOptional` a "wait-unit" passes when the search ends without the flanger.
    static std::shared_ptr<ScriptDriver> start(const std::shared_ptr<ViewController>& screen, UIApplication& application,
                                               std::vector<ScriptCommand> commands, bool quitAtEnd,
                                               bool unitOptional = false);

    // [any-thread] Index of the next command to run (the count when all ran).
    std::size_t position() const { return next_.load(std::memory_order_acquire); }
    // [any-thread] Whether the script came to its end by itself (its last command, a quit, or a
    // failure that ends it with its own status).
    bool completed() const { return finished_.load(std::memory_order_acquire); }
    // [any-thread] Says, once, that a script that ends the program (`--script`) was cut short
    // `how` ("by SIGINT", "when the window was closed"), after how many seconds of running and
    // at which command; nothing when it came to its end.
    void sayIfCut(const std::string& how);

    // A message for the terminal as the window's panel area shows it: its lines without the
    // indentation that sets them off on a terminal, and what it says is "above" (the lines
    // before it, which only the terminal shows) said to be on the terminal.
    static std::string windowText(const std::string& message);

private:
    ScriptDriver(const std::shared_ptr<ViewController>& screen, UIApplication& application,
                 std::vector<ScriptCommand> commands, bool quitAtEnd, bool unitOptional);
    void watchSearch();
    // Whether a "wait-unit" is running or still to come.
    bool waitsForUnit() const;
    void step();
    void waitUnit(std::int64_t deadlineNs, std::string text);
    void press(const ScriptCommand& command);
    void finish(int status, const std::string& message = {});
    // Whether the program was asked to end (a signal, the window) before the script came to its
    // end: then it runs nothing more.
    bool interrupted() const;

    std::weak_ptr<ViewController> screen_;
    UIApplication& application_;
    std::vector<ScriptCommand> commands_;
    bool quitAtEnd_;
    bool unitOptional_;
    std::atomic<std::size_t> next_{0};
    bool waiting_ = false;  // a "wait-unit" is running
    std::atomic<bool> finished_{false};
    std::atomic<bool> cutSaid_{false};
    const std::int64_t startedNs_;  // when the script began (steady clock)
};
