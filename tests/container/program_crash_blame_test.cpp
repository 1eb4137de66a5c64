// The program's crash guard judges a crash by where it happened, however the crashing stack
// looks: a crash inside a call into a plug-in module with no frame of the program between is
// the module's, and what a module did not do (a kill, a signal from outside, a limit of the
// machine) blames nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/HostileBundle.h"
#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::TempFolder;

const std::string kProgram = QOV_PROGRAM;
const std::string kAppex = "bundle/PlugIns/QOV Dudurod Extension.appex";

using testing_support::bundleWithModule;
using testing_support::hostileBundle;

std::vector<std::string> crashRecords(const std::string& cacheFolder) {
    std::vector<std::string> records;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(cacheFolder, ec)) {
        if (item.path().filename().string().starts_with("plug-in-crash.")) records.push_back(item.path());
    }
    return records;
}

std::vector<std::string> refusals(const ProgramRun& run, const std::string& module) {
    std::vector<std::string> lines;
    std::istringstream in(run.errors());
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("AudioComponentRegistry: refused '" + module + "'")) lines.push_back(line);
    }
    return lines;
}

bool playedWithTheEffect(const ProgramRun& run) {
    return std::regex_search(run.output(), std::regex("\nInfo: Played [0-9.]+ seconds of audio; the effect was in the "
                                                      "signal path (throughout|from [0-9.]+ seconds on)\\.\n"));
}

const std::vector<std::string> kPlayOn = {"--headless", "--audio", "null", "--script",
                                          "wait-unit 20; press play; run 30; quit"};
const std::vector<std::string> kPlayBriefly = {"--headless", "--audio", "null", "--script",
                                               "wait-unit 20; press play; run 0.5; quit"};

struct Case {
    const char* name;
    const char* hostile;  // QOV_TEST_HOSTILE
    bool blamed;
    int signal = 0;  // sent from outside once the loop plays (SIGKILL: kill -9)
    bool window = false;  // in a window on a virtual display (GLib's errors are the program's there)
    // The host calls the module's code through std::function's call operator, which an
    // unoptimised build keeps as a frame of the host's own inside the call (see below).
    bool throughCallOperator = false;
};

// Each way a module crashes the program with no frame of its own on the crashing stack is put
// down to it: the first start crashes and leaves one record, and the next two refuse the module
// with a line naming that record. The program's ends that are not the module's doing leave no
// record, and the next start plays with the module: a kill -9, a fatal signal sent from outside
// while the module renders, and a limit of the machine met in the module's call (a thread the
// system cannot start, which the library reports with EAGAIN). Every first start runs side by
// side, then every second, then every third.
TEST(ProgramWithAHostilePlugIn, ACrashInsideItsCallIsItsOwnWhateverTheStackAndNothingElseIs) {
    const Case cases[] = {
        {"a jump into memcpy ends its thread's routine", "tail call on its thread", true},
        {"a jump into strcoll ends its render block, on the audio thread", "tail call on the audio thread", true},
        {"its render block overflows the audio thread's stack", "overflow on the audio thread", true},
        {"a job it put on the global queue overflows the worker's stack", "overflow on a queue worker", true},
        {"a library it loaded later from its bundle folder faults on its own thread", "late helper library", true},
        {"a stack buffer overflow sends a return of its code into garbage", "smashed return address", true},
        {"its thread raises a GLib error that reads as a limit of the machine, as its last call", "GLib error", true},
        {"its thread raises a GLib error that reads as a limit of the machine, in a window",
         "GLib error, not its last call", true, 0, true},
        {"its thread throws std::system_error(EAGAIN) itself", "EAGAIN", true},
        {"its thread meets an exception of the C++ library that nobody catches", "library exception", true},
        {"a process it forked sends SIGSEGV to the program", "signal from its child", true},
        {"a jump into memcpy ends a property of its unit the host sets", "tail call in a property", true},
        {"a jump into memcpy ends its view controller's viewDidLoad", "tail call in its view's set-up", true},
        {"a jump into memcpy ends its view controller's didMove", "tail call in its controller's move", true},
        {"a jump into memcpy ends its view controller's willMove", "tail call before its controller's move", true},
        {"a jump into memcpy ends its data source's count of rows, which a table of the program's asks for",
         "tail call in its table's data source", true},
        {"a jump into memcpy ends the handler of a dispatch source of its own", "tail call in a source's handler", true, 0,
         false, true},
        {"a jump into memcpy ends its view's drawing, in a window", "tail call in its view's drawing", true, 0, true},
        {"a jump into memcpy ends a timer's block it scheduled on the main loop", "tail call in a timer", true, 0, false,
         true},
        {"its factory's last call jumps through a null pointer", "jump to nowhere in its factory", true},
        {"its render resources' last call jumps through a null pointer", "jump to nowhere in its render resources",
         true},
        {"the system cannot start a thread it asks for", "thread limit", false},
        {"the system cannot start a GLib thread it asks for", "GLib thread limit", false},
        {"kill -9 while it plays", "", false, SIGKILL},
        {"SIGSEGV from outside while it renders", "", false, SIGSEGV},
        {"SIGBUS from outside while it renders", "", false, SIGBUS},
        {"SIGILL from outside while it renders", "", false, SIGILL},
        {"SIGFPE from outside while it renders", "", false, SIGFPE},
        {"SIGABRT from outside while it renders", "", false, SIGABRT},
        {"SIGTRAP from outside while it renders", "", false, SIGTRAP},
    };
    struct Run {
        const Case* c;
        std::unique_ptr<TempFolder> temp;
        std::map<std::string, std::string> env;
        std::string module;
        std::vector<std::string> records;
    };
    std::vector<Run> runs;
    const bool display = ::access("/usr/bin/xvfb-run", X_OK) == 0;
    for (const Case& c : cases) {
        if (c.window && !display) continue;  // no virtual display to open the window on
#if !defined(__x86_64__)
        if (std::string(c.hostile) == "jump to nowhere in its factory") continue;  // written for x86-64
#endif
#if !defined(__OPTIMIZE__)
        // Unoptimised (the sanitizers' builds), std::function's call operator is a frame of the
        // host's between the marked call and the module's callable whose frame is gone, and the
        // crash is judged the host's; optimised, the operator is part of the host's calling frame.
        if (c.throughCallOperator) continue;
#endif
        Run r{&c, std::make_unique<TempFolder>(), {}, {}, {}};
        r.env = hostileBundle(*r.temp);
        r.env["QOV_TEST_HOSTILE"] = c.hostile;
        r.module = std::filesystem::canonical(*r.temp / (kAppex + "/QOV Dudurod Extension.so")).string();
        runs.push_back(std::move(r));
    }
    constexpr std::size_t kBatch = 6;
    // The first start.
    for (std::size_t first = 0; first < runs.size(); first += kBatch) {
        std::vector<std::unique_ptr<ProgramRun>> started;
        for (std::size_t i = first; i < std::min(runs.size(), first + kBatch); ++i) {
            if (runs[i].c->window) {
                // Without --headless, showing the unit's view.
                const std::vector<std::string> args = {"-a", "-s", "-screen 0 1024x768x24", kProgram, "--audio", "null",
                                                       "--script", "wait-unit 20; press unit; press play; run 30; quit"};
                started.push_back(
                    std::make_unique<ProgramRun>("/usr/bin/xvfb-run", args, runs[i].env, *runs[i].temp / "first"));
            } else {
                started.push_back(
                    std::make_unique<ProgramRun>(kProgram, kPlayOn, runs[i].env, *runs[i].temp / "first"));
            }
            ASSERT_TRUE(started.back()->started());
        }
        for (std::size_t i = first; i < std::min(runs.size(), first + kBatch); ++i) {
            Run& r = runs[i];
            ProgramRun& run = *started[i - first];
            SCOPED_TRACE(r.c->name);
            if (r.c->signal != 0) {
                ASSERT_TRUE(run.waitForOutput("AUEnginePlayer: Audio engine starting."))
                    << run.output() << run.errors();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it renders now
                run.signal(r.c->signal);
            }
            EXPECT_NE(run.wait(120), 0) << "the program did not crash\n" << run.output() << run.errors();
            r.records = crashRecords(*r.temp / "cache/bundle");
            if (r.c->blamed) {
                EXPECT_EQ(r.records.size(), 1u) << run.errors();
                if (r.records.size() == 1) {
                    const std::string record = TempFolder::readFile(r.records[0]);
                    EXPECT_NE(record.find(r.module), std::string::npos) << record;
                }
            } else {
                EXPECT_TRUE(r.records.empty()) << "the module was blamed\n" << run.errors();
            }
        }
    }
    // The second and third starts.
    for (int start = 2; start <= 3; ++start) {
        for (std::size_t first = 0; first < runs.size(); first += kBatch) {
            std::vector<std::unique_ptr<ProgramRun>> started;
            for (std::size_t i = first; i < std::min(runs.size(), first + kBatch); ++i) {
                auto env = runs[i].env;
                env["QOV_TEST_HOSTILE"] = "";  // it would play now
                started.push_back(std::make_unique<ProgramRun>(kProgram, kPlayBriefly, env,
                                                               *runs[i].temp / ("start" + std::to_string(start))));
                ASSERT_TRUE(started.back()->started());
            }
            for (std::size_t i = first; i < std::min(runs.size(), first + kBatch); ++i) {
                const Run& r = runs[i];
                ProgramRun& run = *started[i - first];
                SCOPED_TRACE(std::string(r.c->name) + ", start " + std::to_string(start));
                const int status = run.wait(120);
                const auto lines = refusals(run, r.module);
                if (r.c->blamed) {
                    EXPECT_EQ(status, 3) << run.output() << run.errors();
                    ASSERT_EQ(lines.size(), 1u) << run.errors();
                    EXPECT_NE(lines[0].find("crashed the program"), std::string::npos) << lines[0];
                    if (r.records.size() == 1) {
                        EXPECT_NE(lines[0].find(r.records[0]), std::string::npos) << lines[0];
                    }
                } else {
                    EXPECT_EQ(status, 0) << run.output() << run.errors();
                    EXPECT_TRUE(lines.empty()) << run.errors();
                    EXPECT_TRUE(playedWithTheEffect(run)) << run.output();
                    EXPECT_TRUE(crashRecords(*r.temp / "cache/bundle").empty());
                }
            }
        }
    }
}

}  // namespace

// What an ordinary plug-in bug costs the program: one start at most, then the module is refused.
enum class Cost {
    crash,  // the start crashes and leaves a record
    end,    // the module ends the program: a line naming it, status 3 and a record
    trial,  // its trial finds it crashing: refused at once, the program never loads it
    none,   // the program's own end: nothing is held against the module
};

struct BugCase {
    const char* name;
    const char* bug;  // QOV_TEST_BUG (buggy.cpp)
    Cost cost;
    int signal = 0;  // sent once the loop plays
    const char* said = "";  // the module's own words on standard error, before the program's line
};

// Whatever a module's code does inside a call of the program's into it (a stack buffer
// overflow that smashes the return address, an exit of any kind), it costs the program one
// start at most: the first start crashes or ends with a line naming the module (or its trial
// refuses it), and the next two refuse the module with a line that says why. The program's own
// ends while the module renders (a script that quits, Ctrl-C, SIGTERM) hold nothing against it.
// Every first start runs side by side, then every second, then every third.
TEST(ProgramWithABuggyPlugIn, ItsBugInsideACallCostsOneStartAtMostAndThenItIsRefused) {
    const BugCase cases[] = {
        {"the stack protector stops its render block", "stack smash in render", Cost::crash},
        {"the stack protector stops a thread of its own", "stack smash on its thread", Cost::crash},
        {"its render block faults after the overflow, before it returns", "stack smash, then a fault, in render",
         Cost::crash},
        {"a thread of its own faults after the overflow", "stack smash, then a fault, on its thread", Cost::crash},
        {"a routine of its render block overwrites its return address and jumps into memcpy, which faults",
         "stack smash, then a jump into memcpy, in render", Cost::crash},
        {"the stack protector stops its factory, in the trial too", "stack smash in its factory", Cost::trial},
        {"its render block calls exit(1)", "exit(1) in render", Cost::end},
        {"its render block calls exit(0)", "exit(0) in render", Cost::end},
        {"its render block calls _exit(1)", "_exit(1) in render", Cost::end},
        {"its render block calls quick_exit(1)", "quick_exit(1) in render", Cost::end},
        {"a thread of its own calls _Exit(0)", "_Exit(0) on its thread", Cost::end},
        {"a job it put on the global queue calls exit(0)", "exit(0) in a queue job", Cost::end},
        {"its factory calls _exit(1)", "_exit(1) in its factory", Cost::end},
        {"its render resources call exit(1)", "exit(1) in its render resources", Cost::end},
        {"its view's set-up calls quick_exit(1)", "quick_exit(1) in its view's set-up", Cost::end},
        {"its initialiser calls exit(0) as the program loads it", "exit(0) in its constructor", Cost::end},
        {"its render block reports with errx(1), which ends the process", "errx(1) in render", Cost::end, 0,
         "qov-dudurod: its sample buffer is gone\n"},
        {"a thread of its own reports with error(2, ...), which ends the process", "error(2) on its thread", Cost::end, 0,
         "/qov-dudurod: its licence server cannot be reached\n"},
        {"the script quits while it renders", "", Cost::none},
        {"Ctrl-C while it renders", "", Cost::none, SIGINT},
        {"SIGTERM while it renders", "", Cost::none, SIGTERM},
    };
    const std::vector<std::string> playBriefly = {"--headless", "--audio", "null", "--script",
                                                  "wait-unit 20; press play; run 1; quit"};
    struct Run {
        const BugCase* c;
        std::unique_ptr<TempFolder> temp;
        std::map<std::string, std::string> env;
        std::string module;
        std::vector<std::string> records;
    };
    std::vector<Run> runs;
    for (const BugCase& c : cases) {
#if !defined(__x86_64__)
        if (std::string_view(c.bug).find("jump into memcpy") != std::string_view::npos) continue;  // written for x86-64
#endif
        Run r{&c, std::make_unique<TempFolder>(), {}, {}, {}};
        r.env = bundleWithModule(*r.temp, "qov_test_module_buggy.so");
        r.env["QOV_TEST_BUG"] = c.bug;
        r.module = std::filesystem::canonical(*r.temp / (kAppex + "/QOV Dudurod Extension.so")).string();
        runs.push_back(std::move(r));
    }
    constexpr std::size_t kBatch = 6;
    for (int start = 1; start <= 3; ++start) {
        for (std::size_t first = 0; first < runs.size(); first += kBatch) {
            std::vector<std::unique_ptr<ProgramRun>> started;
            const std::size_t end = std::min(runs.size(), first + kBatch);
            for (std::size_t i = first; i < end; ++i) {
                auto env = runs[i].env;
                // Later starts: a refusal comes from what the first start left, not from the bug
                // met again (the trial's verdict is kept as it is).
                if (start > 1 && runs[i].c->cost != Cost::trial) env["QOV_TEST_BUG"] = "";
                const bool playOn = start == 1 && (runs[i].c->cost != Cost::none || runs[i].c->signal != 0);
                started.push_back(std::make_unique<ProgramRun>(kProgram, playOn ? kPlayOn : playBriefly, env,
                                                               *runs[i].temp / ("start" + std::to_string(start))));
                ASSERT_TRUE(started.back()->started());
            }
            for (std::size_t i = first; i < end; ++i) {
                Run& r = runs[i];
                ProgramRun& run = *started[i - first];
                SCOPED_TRACE(std::string(r.c->name) + ", start " + std::to_string(start));
                if (start == 1 && r.c->signal != 0) {
                    ASSERT_TRUE(run.waitForOutput("AUEnginePlayer: Audio engine starting.")) << run.output() << run.errors();
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it renders now
                    run.signal(r.c->signal);
                }
                const int status = run.wait(120);
                const auto lines = refusals(run, r.module);
                const bool refused = start > 1 && r.c->cost != Cost::none;
                if (start == 1) r.records = crashRecords(*r.temp / "cache/bundle");
                if (start == 1 && r.c->cost == Cost::crash) {
                    EXPECT_NE(status, 0) << "the program did not crash\n" << run.output() << run.errors();
                } else if (start == 1 && r.c->cost == Cost::none) {
                    EXPECT_EQ(status, 0) << run.output() << run.errors();  // a clean quit, also at Ctrl-C
                    EXPECT_TRUE(playedWithTheEffect(run)) << run.output();
                } else if (refused || r.c->cost == Cost::trial || r.c->cost == Cost::end) {
                    EXPECT_EQ(status, 3) << run.output() << run.errors();
                } else {
                    EXPECT_EQ(status, 0) << run.output() << run.errors();
                    EXPECT_TRUE(playedWithTheEffect(run)) << run.output();
                }
                // Its end is said at once, naming the module and what it called.
                const std::string ended = "AudioComponentRegistry: the plug-in module '" + r.module + "' ended the program";
                const std::string bug = r.c->bug;
                if (start == 1 && r.c->cost == Cost::end) {
                    const auto at = run.errors().find(ended);
                    EXPECT_NE(at, std::string::npos) << run.errors();
                    if (*r.c->said) EXPECT_LT(run.errors().find(r.c->said), at) << run.errors();
                    if (at != std::string::npos) {
                        const std::string line = run.errors().substr(at, run.errors().find('\n', at) - at);
                        EXPECT_NE(line.find(bug.substr(0, bug.find(' '))), std::string::npos) << line;
                    }
                } else {
                    EXPECT_EQ(run.errors().find(ended), std::string::npos) << run.errors();
                }
                // One record of a crash or an end, none of anything else.
                if (r.c->cost == Cost::crash || r.c->cost == Cost::end) {
                    EXPECT_EQ(r.records.size(), 1u) << run.errors();
                    if (start == 1 && r.records.size() == 1) {
                        const std::string record = TempFolder::readFile(r.records[0]);
                        EXPECT_NE(record.find(r.module), std::string::npos) << record;
                        if (r.c->cost == Cost::end) {
                            EXPECT_NE(record.find(bug.substr(0, bug.find(' '))), std::string::npos) << record;
                        }
                    }
                } else {
                    EXPECT_TRUE(crashRecords(*r.temp / "cache/bundle").empty()) << run.errors();
                }
                // Every start after the cost, and a trial's first, refuses it with a line that
                // says why; nothing says it could not be tried.
                EXPECT_EQ(run.errors().find("not loading"), std::string::npos) << run.errors();
                if (refused || (start == 1 && r.c->cost == Cost::trial)) {
                    EXPECT_EQ(lines.size(), 1u) << run.errors();
                    if (lines.empty()) continue;
                    if (r.c->cost == Cost::trial) {
                        EXPECT_NE(lines[0].find("it crashed when it was tried"), std::string::npos) << lines[0];
                    } else {
                        EXPECT_NE(lines[0].find("crashed the program"), std::string::npos) << lines[0];
                        if (r.records.size() == 1) {
                            EXPECT_NE(lines[0].find(r.records[0]), std::string::npos) << lines[0];
                        }
                    }
                } else {
                    EXPECT_TRUE(lines.empty()) << run.errors();
                }
            }
        }
    }
}
