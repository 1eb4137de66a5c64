/*
 * Checks that plug-in scans record each module's verdict in the single "plug-in-trials" file in
 * the user's caches folder. The first test runs six registries at once, each on its own thread and
 * scanning its own folder. It does this for four rounds, then reads the file back and requires
 * exactly one "usable" line per canonical module path and no other lines after the header. The
 * second test takes the cache folder's lock itself and requires that a scan still finishes and
 * writes its verdict. Both point the caches folder into a temp folder, select the trial program
 * first and clear it again at the end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistryTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/FileManager.h"
#include "support/BuiltBundles.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

namespace {

// Starts that scan at the same moment (here registries on threads of their own, each with its
// own module) each add their verdicts to the one trials file: none is lost to another start's
// read-merge-write, and none is written twice.
TEST(AudioComponentTrialsConcurrency, StartsAtOnceKeepEveryVerdict) {
    TempFolder tmp;
    // Redirecting XDG_CACHE_HOME puts the caches folder, and with it the trials file read back
    // below, inside this test's temp folder.
    ScopedEnv cacheHome("XDG_CACHE_HOME", tmp / "cache");
    testing_support::useAudioComponentTrialProgram(std::string(QOV_PLUGIN_TRIAL_PROGRAM));
    testing_support::CapturedOutput output;
    const std::string appex = testing_support::builtExtensionBundle();
    // 6 starts in each of 4 rounds give 24 bundles, so 24 distinct module paths, and the file must
    // hold exactly 24 verdict lines after its header.
    constexpr int kStarts = 6;
    constexpr int kRounds = 4;
    std::vector<std::string> modules;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> folders;
        for (int s = 0; s < kStarts; ++s) {
            // The folder name carries the round and the start, for example "plugins-2-5", so no
            // two scans ever see the same bundle.
            const std::string plugins = tmp / fmt::format("plugins-{}-{}", round, s);
            const std::string bundle = plugins + "/QOV Dudurod Extension.appex";
            fs::create_directories(bundle);
            fs::copy_file(appex + "/Info.plist", bundle + "/Info.plist");
            fs::copy_file(appex + "/QOV Dudurod Extension.so", bundle + "/QOV Dudurod Extension.so");
            folders.push_back(plugins);
            // The trials lines are matched against the canonical path, so a symbolic link anywhere
            // in the temp folder's path cannot make the comparison miss.
            modules.push_back(fs::canonical(bundle + "/QOV Dudurod Extension.so"));
        }
        std::vector<std::thread> starts;
        for (const std::string& plugins : folders) {
            // Each thread builds its own registry, so the trials file is the only thing the
            // concurrent starts share.
            starts.emplace_back([plugins] {
                AudioComponentRegistry registry;
                // Every folder holds exactly one bundle, so each scan must register exactly 1.
                EXPECT_EQ(registry.registerBundles(plugins), 1);
            });
        }
        // Joining every thread before the next round makes each round a burst of six simultaneous
        // starts. From the second round on, those starts merge into a file that already holds
        // earlier verdicts.
        for (auto& start : starts) start.join();
    }
    std::ifstream file(FileManager().urls(SearchPathDirectory::cachesDirectory, userDomainMask).at(0).path() +
                       "/plug-in-trials");
    ASSERT_TRUE(file) << "no trials file";
    std::string line;
    std::getline(file, line);  // the header
    std::vector<std::string> lines;
    while (std::getline(file, line)) lines.push_back(line);
    for (const std::string& module : modules) {
        // A line counts only if it starts with "usable\t" and ends with a tab, the module path and
        // a tab. The tab on each side keeps one path from matching inside a longer one. A count of
        // 1 means the verdict was neither lost nor written twice.
        const auto count = std::count_if(lines.begin(), lines.end(),
                                         [&](const std::string& l) { return l.starts_with("usable\t") && l.ends_with("\t" + module + "\t"); });
        EXPECT_EQ(count, 1) << module << " in:\n" << fmt::format("{}", fmt::join(lines, "\n"));
    }
    // Once every module has been found exactly once, equal sizes mean no stray or duplicated line
    // is left over.
    EXPECT_EQ(lines.size(), modules.size());
    testing_support::useAudioComponentTrialProgram(std::nullopt);
}

// A program that keeps the cache folder's lock (stopped in a debugger in that moment) holds no
// other start up for good: the scan ends, and its verdict is still written.
TEST(AudioComponentTrialsConcurrency, AFolderLockKeptByAnotherProgramHoldsNoStartUp) {
    TempFolder tmp;
    ScopedEnv cacheHome("XDG_CACHE_HOME", tmp / "cache");
    testing_support::useAudioComponentTrialProgram(std::string(QOV_PLUGIN_TRIAL_PROGRAM));
    testing_support::CapturedOutput output;
    const std::string folder = FileManager().urls(SearchPathDirectory::cachesDirectory, userDomainMask).at(0).path();
    fs::create_directories(folder);
    // Full owner access on the cache folder lets the test open and lock it below.
    fs::permissions(folder, fs::perms::owner_all);
    const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The exclusive lock stays held through the whole scan and is released only after the registry
    // is gone. A scan that waited for the lock without end would never return from
    // registerBundles.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string appex = testing_support::builtExtensionBundle();
    const std::string bundle = tmp / "plugins/QOV Dudurod Extension.appex";
    fs::create_directories(bundle);
    fs::copy_file(appex + "/Info.plist", bundle + "/Info.plist");
    fs::copy_file(appex + "/QOV Dudurod Extension.so", bundle + "/QOV Dudurod Extension.so");
    {
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(tmp / "plugins"), 1);
    }
    ::close(held);
    std::ifstream file(folder + "/plug-in-trials");
    std::stringstream text;
    text << file.rdbuf();
    // Only the tab-delimited canonical path is looked for, anywhere in the file, whatever the
    // verdict on that line.
    EXPECT_NE(text.str().find("\t" + fs::canonical(bundle + "/QOV Dudurod Extension.so").string() + "\t"), std::string::npos)
        << text.str();
    testing_support::useAudioComponentTrialProgram(std::nullopt);
}

}  // namespace
