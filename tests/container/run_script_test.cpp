// scripts/run as a newcomer meets it: arguments pass through to the program, the summary tells
// only what ran, the build shows its progress and takes QOV_JOBS. The script runs from a copy of
// the scripts folder beside a build folder holding the built program; `cmake` and `dpkg-query`
// are stand-ins on PATH, so nothing is installed or built.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;
using testing_support::TempFolder;

std::string sourceFolder() {
    const char* resources = std::getenv("QOV_RESOURCES");
    return resources ? fs::path(resources).parent_path().string() : std::string();
}

void writeTool(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

struct RunScript {
    TempFolder temp;
    RunScript() {
        fs::create_directories(temp / "root/scripts");
        fs::create_directories(temp / "root/build");
        fs::create_directories(temp / "bin");
        fs::create_directories(temp / "work");
        for (const char* script : {"run", "deps"})
            fs::copy_file(sourceFolder() + "/scripts/" + script, temp / (std::string("root/scripts/") + script));
        fs::create_symlink(QOV_PROGRAM, temp / "root/build/qov-dudurod");
        // The build tool's stand-in notes its arguments and prints steps as ninja does.
        writeTool(temp / "bin/cmake",
                  "#!/bin/sh\n"
                  "echo \"$*\" >>\"" + (temp / "cmake.args") + "\"\n"
                  "case \"$*\" in *--build*)\n"
                  "  echo '[1/3] Building CXX object CMakeFiles/qov_container.dir/container/main.cpp.o'\n"
                  "  echo 'a compiler note that only the log keeps'\n"
                  "  echo '[2/3] Linking CXX executable qov-dudurod'\n"
                  "  echo '[3/3] Generating the 80 audio loops';;\n"
                  "esac\n");
        writeTool(temp / "bin/dpkg-query", "#!/bin/sh\necho 'install ok installed'\n");
    }
    // Puts a stand-in in the program's place that writes `log` to standard output and ends.
    void useProgramWritingLog(const std::string& log) {
        fs::remove(temp / "root/build/qov-dudurod");
        writeTool(temp / "root/build/qov-dudurod", "#!/bin/sh\ncat <<'LOG'\n" + log + "LOG\n");
    }
    // Runs scripts/run without a display and with QOV_HEADLESS=1; `env` replaces or adds
    // variables (an empty value removes one). Its output goes to `name`.out and .err.
    ProgramRun run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                   const std::string& name = "out") {
        const char* path = std::getenv("PATH");
        std::map<std::string, std::string> vars{{"PATH", (temp / "bin") + ":" + (path ? path : "/usr/bin:/bin")},
                                                {"QOV_JOBS", "3"},
                                                {"QOV_HEADLESS", "1"},
                                                {"QOV_RUN_SECONDS", "1"},
                                                {"DISPLAY", ""},
                                                {"WAYLAND_DISPLAY", ""}};
        for (const auto& [k, v] : env) vars[k] = v;
        return ProgramRun("/bin/bash", [&] {
            std::vector<std::string> a{temp / "root/scripts/run"};
            a.insert(a.end(), args.begin(), args.end());
            return a;
        }(),
                          vars, temp / name, temp / "work");
    }
    bool built() const { return fs::exists(temp / "cmake.args"); }
};

TEST(RunScript, PassesArgumentsThroughAndSummarisesOnlyWhatRan) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;
        std::vector<std::string> never;
        const char* recording;  // a WAV file this run must leave, relative to the temp folder
    };
    const std::vector<Case> cases = {
        {"no sound kept",
         {"--audio", "null"},
         0,
         {"Done: loop ", " played through the QOV Dudurod Extension flanger."},
         {"The audio is in", "No recording"},
         nullptr},
        {"default recording",
         {},
         0,
         {"played through the QOV Dudurod Extension flanger.", "The audio is in ", "qov-dudurod-demo.wav",
          // the length as played follows "(": a second of wall time, a little less on a busy machine
          " s, ", " kHz, stereo, 32-bit float WAV, peak level"},
         {},
         "root/build/qov-dudurod-demo.wav"},
        {"recording named relative to the caller's folder",
         {"--audio=wav:take.wav"},
         0,
         {"The audio is in take.wav"},
         {},
         "work/take.wav"},
        {"unknown option", {"--loud"}, 2, {"The program did not accept its options"}, {"Done:"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunScript script;
        auto run = script.run(c.args);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), c.status) << run.output() << run.errors();
        const std::string out = run.output() + run.errors();
        EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
        for (const auto& text : c.says) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        for (const auto& text : c.never) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
        if (c.recording) {
            ASSERT_TRUE(fs::is_regular_file(script.temp / c.recording)) << c.recording;
            EXPECT_GT(fs::file_size(script.temp / c.recording), 1000u) << c.recording;
        }

        // The build showed its steps and ran with QOV_JOBS jobs; the rest stayed in the log.
        for (const char* step : {"[1/3] Building CXX object", "[2/3] Linking CXX executable qov-dudurod",
                                 "[3/3] Generating the 80 audio loops"})
            EXPECT_NE(run.output().find(step), std::string::npos) << step << "\n" << run.output();
        EXPECT_EQ(run.output().find("a compiler note"), std::string::npos);
        EXPECT_NE(script.temp.read("root/build/build.log").find("a compiler note"), std::string::npos);
        EXPECT_NE(script.temp.read("cmake.args").find(" -j 3 "), std::string::npos) << script.temp.read("cmake.args");
    }
}

}  // namespace

namespace {

// The summary says what the log says was true: the loop through the flanger all along, dry
// until the flanger came in, or dry all along (the plug-in missing, or wired in only after
// the loop had stopped, as at the end of a session).
TEST(RunScript, TheSummarySaysWhetherTheLoopWasDryWetOrDryUntilTheFlangerCameIn) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    const std::string selected = "AUEnginePlayer: Audio file at '/b/Resources/12.m4a' was selected for loading into the player.\n";
    const std::string connected = "AUExtensionManager: Performed audio unit connection.\n";
    struct Case {
        const char* name;
        std::string log;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"wet", connected + selected + "Info: Played 6.01 seconds of audio; the effect was in the signal path throughout.\n",
         "Done: loop 12 played through the QOV Dudurod Extension flanger.\n"},
        {"dry, then wet",
         selected + connected + "Info: Played 6.01 seconds of audio; the effect was in the signal path from 1.86 seconds on.\n",
         "Done: loop 12 played dry for its first 1.9 seconds (the flanger was still loading), then through the QOV Dudurod "
         "Extension flanger.\n"},
        {"dry, the flanger wired in at the end",
         selected + "Info: Played 6.01 seconds of audio; the effect was never in the signal path.\n" + connected,
         "Done: loop 12 played without the flanger (the plug-in was loaded only after the loop had stopped).\n"},
        {"dry, no flanger", selected + "Info: Played 6.01 seconds of audio; the effect was never in the signal path.\n",
         "Done: loop 12 played without the flanger (the plug-in was not loaded).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunScript script;
        script.useProgramWritingLog(c.log);
        auto run = script.run({"--audio", "null"});
        ASSERT_EQ(run.wait(), 0) << run.output() << run.errors();
        EXPECT_NE(run.output().find(c.says), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("Done:"), run.output().rfind("Done:")) << "one summary\n" << run.output();
    }
}

}  // namespace

namespace {

// --help tells how to use the script, the variables it reads and the program's options, and
// builds nothing: neither the packages nor the build tool are touched.
TEST(RunScript, HelpShowsTheUsageWithoutBuilding) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    for (const bool programBuilt : {true, false}) {
        SCOPED_TRACE(programBuilt ? "the program is built" : "nothing is built yet");
        RunScript script;
        if (!programBuilt) fs::remove(script.temp / "root/build/qov-dudurod");
        auto run = script.run({"--help"});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), 0) << run.output() << run.errors();
        const std::string out = run.output();
        for (const char* text : {"usage: scripts/run", "QOV_JOBS", "QOV_RUN_SECONDS", "QOV_HEADLESS",
                                 programBuilt ? "usage: qov-dudurod" : "build/qov-dudurod --help once it is built"})
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        if (programBuilt) EXPECT_NE(out.find("--dump-frame"), std::string::npos) << out;
        EXPECT_FALSE(script.built()) << "the build ran for --help";
        EXPECT_EQ(out.find("== Building"), std::string::npos) << out;
        EXPECT_EQ(out.find("== Checking"), std::string::npos) << out;
        EXPECT_EQ(run.errors(), "");
    }
}

// What the script says before it starts the program matches what the program will do: where
// the sound goes, a script of the user's own, and why there is no window.
TEST(RunScript, SaysWhatTheProgramWillDoAsItsArgumentsAsk) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    const std::map<std::string, std::string> window{{"DISPLAY", ":99"}, {"QOV_HEADLESS", ""}};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const std::vector<Case> cases = {
        {"window", {}, window,
         {"in its window", "shows its panel and plays a loop through it. The sound goes to your sound device."},
         {"without a window"}},
        {"window, sound discarded", {"--audio", "null"}, window,
         {"plays a loop through it. The sound is discarded (--audio null)."},
         {"sound device"}},
        {"window, recording", {"--audio=wav:take.wav"}, window,
         {"What plays is recorded into take.wav."},
         {"sound device"}},
        {"window, a script", {"--audio", "null", "--script", "wait-unit 5; quit"}, window,
         {"It runs your script (--script) and quits at its end. The sound is discarded (--audio null)."},
         {"sound device", "shows its panel and plays"}},
        {"headless by the variable", {"--audio", "device"}, {{"DISPLAY", ":99"}},
         {"without a window (QOV_HEADLESS=1)", "for 1 second. The sound goes to your sound device."},
         {"No display here", "in its window", "for 1 seconds"}},
        {"headless, a longer run", {"--audio", "null"}, {{"QOV_RUN_SECONDS", "2.5"}, {"QOV_HEADLESS", "1"}},
         {"for 2.5 seconds. The sound is discarded (--audio null)."},
         {"for 2.5 second."}},
        {"headless by the option", {"--headless", "--play", "--audio", "null"}, window,
         {"without a window (--headless)", "until you press Ctrl-C. The sound is discarded (--audio null)."},
         {"No display here", "for 1 second"}},
        {"no display, a script", {"--script", "quit"}, {{"QOV_HEADLESS", ""}},
         {"No display here", "It runs your script (--script) and quits at its end. What plays is recorded into ",
          "qov-dudurod-demo.wav."},
         {"plays a loop through it for"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunScript script;
        script.useProgramWritingLog("Info: Main view controller loaded.\n");
        auto run = script.run(c.args, c.env);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), 0) << run.output() << run.errors();
        for (const auto& text : c.says) EXPECT_NE(run.output().find(text), std::string::npos) << text << "\n" << run.output();
        for (const auto& text : c.never) EXPECT_EQ(run.output().find(text), std::string::npos) << text << "\n" << run.output();
    }
}

}  // namespace

namespace {

// Two scripts/run at once from one build folder (both would record the demo file and write the
// one log): the second says that the first is running and ends with status 1 without starting
// the program; the first plays on and its recording, log and summary are its own, whole.
TEST(RunScript, ASecondRunWhileOneRunsFromTheSameBuildFolderSaysSoAndLeavesTheFirstWhole) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    RunScript script;
    auto first = script.run({}, {{"QOV_RUN_SECONDS", "3"}}, "first");
    ASSERT_TRUE(first.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (first.errors().find("Recording what plays into") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(first.errors().find("Recording what plays into"), std::string::npos) << first.output() << first.errors();

    auto second = script.run({}, {}, "second");
    EXPECT_EQ(second.wait(), 1) << second.output() << second.errors();
    EXPECT_EQ(second.errors(), "scripts/run: QOV Dudurod is already running from this build folder (another scripts/run "
                               "is writing its log, " + (script.temp / "root/build/qov-dudurod.log") +
                                   "); wait until it has ended.\n");
    for (const char* never : {"== Running", "It loads", "Done:"})
        EXPECT_EQ(second.output().find(never), std::string::npos) << never << "\n" << second.output();

    ASSERT_EQ(first.wait(), 0) << first.output() << first.errors();
    EXPECT_NE(first.output().find("played through the QOV Dudurod Extension flanger."), std::string::npos)
        << first.output();
    EXPECT_NE(first.output().find("The audio is in "), std::string::npos) << first.output();
    // The take of the first run alone, whole: about three seconds, 48 kHz stereo float.
    const std::string demo = script.temp.read("root/build/qov-dudurod-demo.wav");
    EXPECT_GE(double(demo.size()) / (48000.0 * 8), 2.5);
    EXPECT_LE(double(demo.size()) / (48000.0 * 8), 3.5);
    EXPECT_NE(script.temp.read("root/build/qov-dudurod.log").find("was selected for loading into the player"),
              std::string::npos);
}

// What the program started and left running when it ended (a web browser it opened for a link
// of the manual) keeps nothing of scripts/run's: the next scripts/run runs as usual instead of
// saying that one is running still.
TEST(RunScript, WhatTheProgramLeftRunningHoldsNoLaterRunBack) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    RunScript script;
    const std::string pids = script.temp / "left-running.pids";
    fs::remove(script.temp / "root/build/qov-dudurod");
    // The stand-in leaves a process of its own behind, with every descriptor it was given.
    writeTool(script.temp / "root/build/qov-dudurod",
              "#!/bin/sh\nsleep 60 </dev/null >/dev/null 2>&1 &\necho $! >>'" + pids +
                  "'\necho 'Info: the loop played'\n");
    struct EndLeftRunning {
        std::string pids;
        ~EndLeftRunning() {
            std::ifstream in(pids);
            for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
        }
    } end{pids};
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        auto run = script.run({}, {}, name);
        EXPECT_EQ(run.wait(), 0) << run.output() << run.errors();
        EXPECT_EQ(run.errors().find("already running"), std::string::npos) << run.errors();
    }
}

// A command line the program refuses is found before anything happens: nothing is said about
// the run, and the last demo recording and the last log stay as they were. The program's own
// line says what is wrong.
TEST(RunScript, ARefusedCommandLineSaysWhyAndChangesNothing) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    const std::map<std::string, std::string> window{{"DISPLAY", ":99"}, {"QOV_HEADLESS", ""}};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* programSays;
    };
    const std::vector<Case> cases = {
        {"a typo", {"--aduio", "null"}, {}, "qov-dudurod: unknown option '--aduio'\n"},
        {"--audio without a value", {"--audio"}, {}, "qov-dudurod: --audio needs a value\n"},
        {"--audio with a bad value", {"--audio", "foo"}, {}, "qov-dudurod: --audio 'foo': use device, null or wav:FILE\n"},
        {"a bad script", {"--script", "press nothing"}, {}, "qov-dudurod: --script 'press nothing': press one of"},
        {"a typo, in a window", {"--aduio", "null"}, window, "qov-dudurod: unknown option '--aduio'\n"},
        {"--audio without a value, in a window", {"--audio"}, window, "qov-dudurod: --audio needs a value\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunScript script;
        script.temp.write("root/build/qov-dudurod-demo.wav", "the last demo");
        script.temp.write("root/build/qov-dudurod.log", "the last log\n");
        auto run = script.run(c.args, c.env);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), 2) << run.output() << run.errors();
        EXPECT_NE(run.errors().find(c.programSays), std::string::npos) << run.errors();
        EXPECT_NE(run.output().find("The program did not accept its options (see above)."), std::string::npos)
            << run.output();
        for (const char* never : {"== Running", "== Starting", "The sound goes", "It loads", "It runs", "Done:"})
            EXPECT_EQ(run.output().find(never), std::string::npos) << never << "\n" << run.output();
        EXPECT_EQ(script.temp.read("root/build/qov-dudurod-demo.wav"), "the last demo");
        EXPECT_EQ(script.temp.read("root/build/qov-dudurod.log"), "the last log\n");
    }
}

// A run that ends with a failing status is explained by what that status covers, as the
// program's --help and the manual list it (status 1 covers memory that ran out too).
TEST(RunScript, AFailedRunIsExplainedByItsStatus) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    struct Case {
        int status;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {1, {"The sound output, the program's log or the --dump-frame picture could not be written, a thread could not "
             "start or memory ran out (the program said which above)"}},
        {3, {"The flanger plug-in could not be loaded, ended the program itself or stopped responding (see above)"}},
        {130, {"The program was stopped (Ctrl-C, SIGTERM or SIGHUP) while a plug-in call had not returned"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        RunScript script;
        // A stand-in that takes its command line and then ends with the status.
        fs::remove(script.temp / "root/build/qov-dudurod");
        writeTool(script.temp / "root/build/qov-dudurod",
                  "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --help ] && exit 0; done\nexit " +
                      std::to_string(c.status) + "\n");
        auto run = script.run({"--audio", "null"});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), c.status) << run.output() << run.errors();
        for (const auto& text : c.says) EXPECT_NE(run.output().find(text), std::string::npos) << text << "\n" << run.output();
    }
}

// QOV_HEADLESS=0 (as unset) opens the window where a display is there; 1 runs without one; any
// other value is refused before anything is built. A window's end tells what ran, as a
// headless run's does.
TEST(RunScript, QOV_HEADLESSIsOneOrZeroAndTheWindowsEndTellsWhatRan) {
    ASSERT_FALSE(sourceFolder().empty()) << "QOV_RESOURCES is not set";
    const std::string log = "AUExtensionManager: Performed audio unit connection.\n"
                            "AUEnginePlayer: Audio file at '/b/Resources/12.m4a' was selected for loading into the player.\n"
                            "AUEnginePlayer: Audio file at '/b/Resources/40.m4a' was selected for loading into the player.\n"
                            "Info: Played 9.00 seconds of audio; the effect was in the signal path throughout.\n";
    struct Case {
        const char* value;
        int status;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"0", 0, {"== Starting QOV Dudurod in its window", "Done: loops 12 and 40 played through the QOV Dudurod Extension flanger."}},
        {"", 0, {"== Starting QOV Dudurod in its window", "Done: loops 12 and 40 played through the QOV Dudurod Extension flanger."}},
        {"1", 0, {"without a window (QOV_HEADLESS=1)"}},
        {"yes", 2, {"QOV_HEADLESS='yes': use 1 (no window) or 0 (a window where a display is there)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("QOV_HEADLESS=") + c.value);
        RunScript script;
        script.useProgramWritingLog(log);
        auto run = script.run({"--audio", "null"}, {{"DISPLAY", ":99"}, {"QOV_HEADLESS", c.value}});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), c.status) << run.output() << run.errors();
        const std::string out = run.output() + run.errors();
        for (const auto& text : c.says) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        if (c.status == 2) EXPECT_FALSE(script.built()) << "built for a refused variable";
    }
}

}  // namespace

