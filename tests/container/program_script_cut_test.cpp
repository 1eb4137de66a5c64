// A script cut short by Ctrl-C, SIGTERM or SIGHUP ends with the documented status 0 and says so:
// that it was cut, after how many seconds and at which command, whatever phase of the run the
// signal meets (while the program starts, before its first command; while it waits for the
// flanger; while the loop plays), so that a batch caller tells a whole run from a cut one. A
// script that comes to its end says nothing of the kind.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::TempFolder;
using Clock = std::chrono::steady_clock;

const std::string kProgram = QOV_PROGRAM;
const std::string kScript = "wait-unit 60; press play; run 60; quit";

// Whether process `pid` has a handler for `signal`, as the system shows it.
bool catches(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

enum class Phase { starting, waitingForTheFlanger, playing };

const char* nameOf(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

struct Running {
    Phase phase;
    int signal;
    std::unique_ptr<TempFolder> temp;
    std::unique_ptr<ProgramRun> run;
    Clock::time_point began;
    Clock::time_point sent;
};

// Starts the program with a cache of its own. While it waits for the flanger, the flanger is a
// module (stalls.cpp) that takes 1.5 s to make its unit and notes when it begins.
Running start(Phase phase, int signal, const std::string& script = kScript) {
    Running r{phase, signal, std::make_unique<TempFolder>(), nullptr, Clock::now(), {}};
    std::map<std::string, std::string> env{{"XDG_CACHE_HOME", *r.temp / "cache"}};
    if (phase == Phase::waitingForTheFlanger) {
        const std::string appex = "bundle/PlugIns/QOV Dudurod Extension.appex";
        std::filesystem::create_directories(*r.temp / appex);
        std::filesystem::create_directory_symlink(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/Resources",
                                                  *r.temp / "bundle/Resources");
        std::filesystem::copy_file(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/PlugIns/QOV Dudurod Extension.appex/Info.plist",
                                   *r.temp / (appex + "/Info.plist"));
        std::filesystem::copy_file(std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_stalls.so",
                                   *r.temp / (appex + "/QOV Dudurod Extension.so"));
        env.insert({{"QOV_BUNDLE_DIR", *r.temp / "bundle"},
                    {"XDG_DATA_DIRS", *r.temp / "system"},
                    {"QOV_TEST_STALL", "making is slow"},
                    {"QOV_TEST_STALL_MARK", *r.temp / "making"}});
    }
    r.run = std::make_unique<ProgramRun>(kProgram, std::vector<std::string>{"--headless", "--audio", "null", "--script", script},
                                         env, *r.temp / "run");
    return r;
}

TEST(ProgramScriptCutShort, SaysSoWithItsSecondsInEveryPhaseAndKeepsTheStatus) {
    std::vector<Running> runs;
    // While it starts: signalled the moment the program has its handler (its first own code),
    // before its main loop ran a command.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        Running r = start(Phase::starting, signal);
        ASSERT_TRUE(r.run->started());
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!catches(r.run->pid(), signal) && Clock::now() < deadline) std::this_thread::yield();
        ::kill(r.run->pid(), signal);
        r.sent = Clock::now();
        runs.push_back(std::move(r));
    }
    // While it waits for the flanger (the flanger is making its unit), and while the loop plays.
    const std::size_t later = runs.size();
    for (const Phase phase : {Phase::waitingForTheFlanger, Phase::playing})
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) runs.push_back(start(phase, signal));
    for (std::size_t i = later; i < runs.size(); ++i) {
        Running& r = runs[i];
        SCOPED_TRACE(nameOf(r.signal));
        ASSERT_TRUE(r.run->started());
        if (r.phase == Phase::playing) {
            ASSERT_TRUE(r.run->waitForOutput("AUEnginePlayer: Audio engine starting.")) << r.run->errors();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else {
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (!std::filesystem::exists(*r.temp / "making") && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(std::filesystem::exists(*r.temp / "making")) << r.run->errors();
        }
        r.run->signal(r.signal);
        r.sent = Clock::now();
    }
    const std::regex cut("qov-dudurod: the script was cut short by (SIG[A-Z]+) after ([0-9.]+) seconds, "
                         "(before its first command|at '([^']*)' \\(command ([0-9]) of 4\\)); it did not run to its end.");
    for (Running& r : runs) {
        SCOPED_TRACE(std::string(r.phase == Phase::starting ? "while it starts"
                                 : r.phase == Phase::playing ? "while the loop plays"
                                                             : "while it waits for the flanger") +
                     ", " + nameOf(r.signal));
        EXPECT_EQ(r.run->wait(60), 0) << "the documented status of a quit by a signal\n" << r.run->errors();
        const double upToTheSignal = std::chrono::duration<double>(r.sent - r.began).count();
        const std::string errors = r.run->errors();
        std::smatch said;
        ASSERT_TRUE(std::regex_search(errors, said, cut)) << errors;
        EXPECT_EQ(said[1].str(), nameOf(r.signal));
        // Counted from the script's start, which follows the program's a moment later.
        EXPECT_LE(std::stod(said[2].str()), upToTheSignal + 0.5) << said[0];
        EXPECT_GE(std::stod(said[2].str()), r.phase == Phase::playing ? 0.3 : 0.0) << said[0];
        switch (r.phase) {
        case Phase::starting:
            // The main loop's first turn may already have begun the first command.
            EXPECT_TRUE(said[3].str() == "before its first command" || said[4].str() == "wait-unit 60") << said[0];
            break;
        case Phase::waitingForTheFlanger:
            EXPECT_EQ(said[4].str(), "wait-unit 60") << said[0];
            break;
        case Phase::playing:
            EXPECT_EQ(said[4].str(), "run 60") << said[0];
            EXPECT_EQ(said[5].str(), "3");
            break;
        }
        EXPECT_EQ(r.run->output().find("AUEnginePlayer: Audio engine starting.") != std::string::npos,
                  r.phase == Phase::playing)
            << "no command of the script runs after the signal";
    }
    // A script that ran to its end says nothing of a cut.
    Running whole = start(Phase::playing, 0, "wait-unit 60; press play; run 0.2; quit");
    EXPECT_EQ(whole.run->wait(60), 0) << whole.run->errors();
    EXPECT_EQ(whole.run->errors().find("cut short"), std::string::npos) << whole.run->errors();
}

}  // namespace
