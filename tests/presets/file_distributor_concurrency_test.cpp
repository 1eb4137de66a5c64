// Several audio units constructed at once on a fresh Documents folder: exactly one complete
// factory installation results, and no temporary folder is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "presets/FileDistributor.h"
#include "support/TempDeliverable.h"

namespace {

TEST(FileDistributorConcurrency, SimultaneousInstallersLeaveOneCompleteCopy) {
    testing_support::TempDeliverable d;
    for (int i = 0; i < 40; ++i) {
        // Forty resources spread over four subfolders (i % 4), each of a different size (2000 +
        // i), so diff notices a copy that mixes two installers or stops early; for example, i = 5
        // goes to "Set 1/Preset 5.aupreset" with 2005 bytes.
        d.writeResource("Presets/Set " + std::to_string(i % 4) + "/Preset " + std::to_string(i) + ".aupreset",
                        std::string(2000 + i, 'p'));
    }
    // Drain before capturing, so lines queued by the setup never reach `out`.
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread spins until `go` is set, so all four constructors and installs start as
        // close together as the scheduler allows.
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            FileDistributor distributor;
            distributor.providePresets();
        });
    }
    // Released only after all four threads exist, so none gets a head start.
    go = true;
    for (auto& t : threads) t.join();
    // Lines that the installs post to the main queue reach the capture only when it is drained
    // after the join.
    testing_support::drainMainQueue();

    const std::string cmd = "diff -r '" + d.resourcesPath() + "/Presets' '" + d.documentsPath() +
                            "/Presets/Factory' >/dev/null 2>&1";
    // `system` returns 0 only when diff ran and found the two trees the same.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Only the installation and the mark of a finished one.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.documentsPath() + "/Presets")) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".Factory-installed", "Factory"}));
    // Any line from any of the installers that contains "ERROR" fails the test and is printed.
    for (const auto& line : out.lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

}  // namespace
