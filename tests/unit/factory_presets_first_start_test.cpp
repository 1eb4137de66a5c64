// Two programs that start together for the first time (or any two processes that load the unit
// at once) both install the factory presets: whatever the timing, "Presets/Factory/" ends up
// with the whole set, and so does every later start. Each start is a process of its own (this
// test program run again), which makes the unit and lists its factory presets as a host does.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "support/AudioUnitHost.h"
#include "support/TempDeliverable.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "QOV_FIRST_START_CHILD";

// The files below `root`, relative, sorted, with their contents.
std::vector<std::pair<std::string, std::string>> filesBelow(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files.emplace_back(it->path().lexically_relative(root).string(),
                               testing_support::TempFolder::readFile(it->path().string()));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One start: the unit made through the registry, its factory presets listed as a host lists
// them. Runs only as the child process of the test below.
TEST(FirstStartChild, MakesTheUnitAndListsItsFactoryPresets) {
    const char* delay = std::getenv(kChildVariable);
    if (delay == nullptr) GTEST_SKIP() << "a start of the test below";
    // Both starts wait for the same moment, then this one waits its own delay.
    const char* go = std::getenv("QOV_FIRST_START_GO");
    ASSERT_NE(go, nullptr);
    while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::this_thread::sleep_for(std::chrono::microseconds(std::atoi(delay)));
    qovtest::registerDudurodComponent();
    auto made = AUAudioUnit::instantiate(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
    ASSERT_TRUE(made.has_value());
    (void)(*made)->factoryPresets();
    testing_support::drainMainQueue();
}

pid_t startChild(const std::string& delayMicroseconds) {
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args{self, "--gtest_filter=FirstStartChild.MakesTheUnitAndListsItsFactoryPresets"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string(*e).starts_with(std::string(kChildVariable) + "=")) env.emplace_back(*e);
    }
    env.push_back(std::string(kChildVariable) + "=" + delayMicroseconds);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child's output is of no interest here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool endedWell(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Many rounds of two first starts, the second one a little later each round, so that its
// start-up housekeeping meets the first one's install at every stage. The bundle's files are
// an hour old, as a build's files are when the program is first started: the copies keep
// those times. Every round ends with the whole set installed, and a later start keeps it.
TEST(FactoryPresetsFirstStart, TwoStartsAtOnceAlwaysInstallTheWholeSet) {
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing_support::TempDeliverable d;
        testing_support::ScopedEnv bundle("QOV_BUNDLE_DIR", d.bundlePath());
        for (int i = 0; i < 40; ++i) {
            d.writeResource("Presets/Set " + std::to_string(i % 4) + "/Preset " + std::to_string(i) + ".aupreset",
                            "<plist version=\"1.0\"><dict/></plist>\n");
        }
        d.writeResource("Presets/Slow Jet.aupreset", "<plist version=\"1.0\"><dict/></plist>\n");
        const auto hourAgo = std::chrono::duration_cast<std::chrono::seconds>(
                                 (std::chrono::system_clock::now() - std::chrono::hours(1)).time_since_epoch())
                                 .count();
        const timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
        for (const auto& e : fs::recursive_directory_iterator(d.resourcesPath() + "/Presets")) {
            ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        const std::string go = d.root() / "go";
        testing_support::ScopedEnv goEnv("QOV_FIRST_START_GO", go);

        const pid_t first = startChild("0");
        const pid_t second = startChild(std::to_string(round * 400));
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        d.root().write("go", "");
        EXPECT_TRUE(endedWell(first));
        EXPECT_TRUE(endedWell(second));

        const auto bundleSet = filesBelow(d.resourcesPath() + "/Presets");
        const std::string factory = d.documentsPath() + "/Presets/Factory";
        ASSERT_EQ(filesBelow(factory), bundleSet);
        EXPECT_TRUE(fs::is_regular_file(d.documentsPath() + "/Presets/.Factory-installed"));

        const pid_t later = startChild("0");
        EXPECT_TRUE(endedWell(later));
        EXPECT_EQ(filesBelow(factory), bundleSet) << "a later start";
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
