// Two programs that start together for the first time (or any two processes that load the unit
// at once) both install the factory presets: whatever the interleaving, "Presets/Factory/" ends
// up with the whole set, and so does every later start. Each start is a process of its own
// (this test program run again), which makes the unit and lists its factory presets as a host
// does. A start can be told to stop itself when its install first flushes its copy to the disk
// (the copy then stands complete in the install's hidden folder, with the bundle's old file
// times), so the test can let the other start run meanwhile.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "support/AudioUnitHost.h"
#include "support/TempDeliverable.h"

extern char** environ;

namespace {

// Set in a start that is to stop itself at its install's first flush.
bool stopAtInstallFlush = false;

}  // namespace

// Wraps the C library's fsync for the whole test program: a start told to do so stops itself
// (as SIGSTOP from outside would) the first time it flushes a file of an install's hidden
// folder; every call then flushes through the system call.
extern "C" int fsync(int fd) {
    if (stopAtInstallFlush) {
        char path[PATH_MAX];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        if (n > 0 && std::string_view(path, static_cast<std::size_t>(n)).find("/Presets/.Factory-") != std::string_view::npos) {
            stopAtInstallFlush = false;
            ::raise(SIGSTOP);
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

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
// them. Runs only as the child process of the tests below.
TEST(FirstStartChild, MakesTheUnitAndListsItsFactoryPresets) {
    const char* mode = std::getenv(kChildVariable);
    if (mode == nullptr) GTEST_SKIP() << "a start of the tests below";
    stopAtInstallFlush = std::string(mode) == "stop";
    qovtest::registerDudurodComponent();
    auto made = AUAudioUnit::instantiate(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
    ASSERT_TRUE(made.has_value());
    (void)(*made)->factoryPresets();
    testing_support::drainMainQueue();
}

// Starts one start; `mode` "stop" makes it stop itself at its install's first flush.
pid_t startChild(const std::string& mode) {
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args{self, "--gtest_filter=FirstStartChild.MakesTheUnitAndListsItsFactoryPresets"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string(*e).starts_with(std::string(kChildVariable) + "=")) env.emplace_back(*e);
    }
    env.push_back(std::string(kChildVariable) + "=" + mode);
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

// A start that does not outlive the test, whatever happens.
struct Start {
    pid_t pid;
    explicit Start(const std::string& mode) : pid(startChild(mode)) {}
    ~Start() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Waits until the start has stopped itself.
    bool stopped() {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    }
    // Lets a stopped start go on, or waits for a running one, until it ends; true when it ended well.
    bool endedWell() {
        if (pid <= 0) return false;
        ::kill(pid, SIGCONT);
        int status = 0;
        const bool ended = ::waitpid(pid, &status, 0) == pid;
        pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// A deliverable whose bundle carries a factory set of `count` presets (and a subfolder), its
// files an hour old as a build's files are when the program first starts.
struct FirstStartDeliverable {
    testing_support::TempDeliverable d;
    testing_support::ScopedEnv bundle{"QOV_BUNDLE_DIR", d.bundlePath()};

    explicit FirstStartDeliverable(int count) {
        for (int i = 0; i < count; ++i) {
            d.writeResource((i % 2 ? "Presets/Extras/Preset " : "Presets/Preset ") + std::to_string(i) + ".aupreset",
                            "<plist version=\"1.0\"><dict/></plist>\n");
        }
        const auto hourAgo = std::chrono::duration_cast<std::chrono::seconds>(
                                 (std::chrono::system_clock::now() - std::chrono::hours(1)).time_since_epoch())
                                 .count();
        const timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
        for (const auto& e : fs::recursive_directory_iterator(d.resourcesPath() + "/Presets")) {
            EXPECT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        EXPECT_EQ(::utimensat(AT_FDCWD, (d.resourcesPath() + "/Presets").c_str(), times, 0), 0);
    }
    std::vector<std::pair<std::string, std::string>> bundleSet() const { return filesBelow(d.resourcesPath() + "/Presets"); }
    std::vector<std::pair<std::string, std::string>> installed() const {
        return filesBelow(d.documentsPath() + "/Presets/Factory");
    }
};

// The second start's housekeeping runs while the first start's install holds its finished copy
// in its hidden folder; the second start's own install is held in the same place until the
// first start has ended (having listed its factory presets). Both end well, the whole set is
// installed, and a later start finds it so.
TEST(FactoryPresetsFirstStart, TheSecondStartsHousekeepingMeetsTheFirstStartsInstallUnderWay) {
    FirstStartDeliverable f(6);
    Start first("stop");
    ASSERT_TRUE(first.stopped()) << "the first start did not reach its install's flush";
    Start second("stop");
    ASSERT_TRUE(second.stopped()) << "the second start did not reach its install's flush";
    EXPECT_TRUE(first.endedWell());
    EXPECT_TRUE(second.endedWell());
    EXPECT_EQ(f.installed(), f.bundleSet());
    Start later("run");
    EXPECT_TRUE(later.endedWell());
    EXPECT_EQ(f.installed(), f.bundleSet()) << "a later start";
}

// Rounds of two first starts let go together: every round ends with the whole set installed.
TEST(FactoryPresetsFirstStart, TwoStartsAtOnceAlwaysInstallTheWholeSet) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FirstStartDeliverable f(6);
        Start first("run");
        Start second("run");
        EXPECT_TRUE(first.endedWell());
        EXPECT_TRUE(second.endedWell());
        EXPECT_EQ(f.installed(), f.bundleSet());
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
