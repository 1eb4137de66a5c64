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
