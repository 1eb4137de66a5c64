// The qov-dudurod program ended by Ctrl-C or SIGTERM while it plays: it stops the engine,
// joins its audio, player and worker threads and exits with status 0. Under the sanitizers a
// race, a leak or a use after free in that shutdown fails the exit status.
#include <gtest/gtest.h>

#include <csignal>

#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::linesStartingWith;
using testing_support::ProgramRun;
using testing_support::TempFolder;

const std::string kProgram = QOV_PROGRAM;

class ProgramSignals : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignals, EndCleanlyWhilePlaying) {
    TempFolder temp;
    // No quit: the session plays until the signal comes.
    ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", "wait-unit 20; press unit; press play; run 600"},
                   {}, temp / "run");
    ASSERT_TRUE(run.waitForOutput("AUEnginePlayer: Audio engine starting.")) << run.output() << run.errors();
    run.signal(GetParam());
    EXPECT_EQ(run.wait(30), 0) << run.errors();
    // The engine was stopped on the way out: its stop is the last thing the player reported.
    const auto lines = linesStartingWith(run.outputLines(), {"AUEnginePlayer: Audio engine"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "AUEnginePlayer: Audio engine stopping.");
}

TEST(ProgramSignalsDuringStartUp, EndCleanlyWhileTheFlangerIsStillLoading) {
    TempFolder temp;
    ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", "wait-unit 20; press play; run 600"}, {},
                   temp / "run");
    // The search and the instantiation run on worker threads from here on.
    ASSERT_TRUE(run.waitForOutput("NOTE: WE ARE IN AUDIO UNIT RELEASE MODE.")) << run.output() << run.errors();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(30), 0) << run.errors();
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramSignals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

}  // namespace
