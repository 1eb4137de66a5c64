// scripts/run as a newcomer meets it: arguments pass through to the program, the summary tells
// only what ran, the build shows its progress and takes QOV_JOBS. The script runs from a copy of
// the scripts folder beside a build folder holding the built program; `cmake` and `dpkg-query`
// are stand-ins on PATH, so nothing is installed or built.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
    ProgramRun run(const std::vector<std::string>& args) {
        const char* path = std::getenv("PATH");
        return ProgramRun("/bin/bash", [&] {
            std::vector<std::string> a{temp / "root/scripts/run"};
            a.insert(a.end(), args.begin(), args.end());
            return a;
        }(),
                          {{"PATH", (temp / "bin") + ":" + (path ? path : "/usr/bin:/bin")},
                           {"QOV_JOBS", "3"},
                           {"QOV_HEADLESS", "1"},
                           {"QOV_RUN_SECONDS", "1"},
                           {"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", ""}},
                          temp / "out", temp / "work");
    }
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
        {"help", {"--help"}, 0, {"usage: qov-dudurod", "--dump-frame"}, {"Done:", "The audio is in"}, nullptr},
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
          "(1.0 s, ", " kHz, stereo, 32-bit float WAV, peak level"},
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
