#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <grp.h>

#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sched.h>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistryTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileManagerTesting.h"
#include "support/BuiltBundles.h"
#include "support/DamagedModules.h"
#include "support/LeftoverProcesses.h"
#include "support/TempFolder.h"
#include "support/UnprivilegedChild.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

namespace {

const std::string kAppex = testing_support::builtExtensionBundle();
const std::string kModule = kAppex + "/QOV Dudurod Extension.so";
constexpr AudioComponentDescription kFlanger{0x61756D66u, 0x7176666Cu, 0x5A524B54u, 0, 0};

// Modules are tried with the built trial program (a test program has none beside it), and
// verdicts are remembered in a cache folder of the test's own.
class AudioComponentBundles : public ::testing::Test {
protected:
    void SetUp() override { testing_support::useAudioComponentTrialProgram(std::string(QOV_PLUGIN_TRIAL_PROGRAM)); }
    void TearDown() override {
        testing_support::resumeAudioComponentTrials();
        testing_support::useAudioComponentTrialProgram(std::nullopt);
        testing_support::setAudioComponentTrialLimits(0, 0);
    }
    // Where the registry keeps its verdicts.
    static std::string cacheFile() {
        return FileManager().urls(SearchPathDirectory::cachesDirectory, userDomainMask).at(0).path() + "/plug-in-trials";
    }

    TempFolder tmp_;
    ScopedEnv cache_{"XDG_CACHE_HOME", tmp_ / "cache"};
};

// A copy of the extension bundle under `folder`, its module optionally replaced.
std::string copyBundle(const std::string& folder, const std::string& module = "") {
    const std::string bundle = folder + "/QOV Dudurod Extension.appex";
    fs::create_directories(bundle);
    fs::copy_file(kAppex + "/Info.plist", bundle + "/Info.plist");
    fs::copy_file(module.empty() ? kAppex + "/QOV Dudurod Extension.so" : module, bundle + "/QOV Dudurod Extension.so");
    return bundle;
}

TEST_F(AudioComponentBundles, TheBuiltExtensionIsTriedAtTheScanAndLoadedAtItsFirstInstantiation) {
    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    const int trials = testing_support::audioComponentTrialCount();
    ASSERT_EQ(registry.registerBundles(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/PlugIns"), 1);
    EXPECT_EQ(testing_support::audioComponentTrialCount(), trials + 1);
    auto found = registry.components(kFlanger);
    ASSERT_EQ(found.size(), 1u);
    auto info = registry.info(found[0]);
    EXPECT_EQ(info->name, "ZRKT: QOV Dudurod Extension");
    EXPECT_EQ(info->description.componentFlags, 2u);
    EXPECT_EQ(info->version, 1u);
    // The query of the component finder (flags 2, mask 0) answers it.
    EXPECT_EQ(registry.components({0x61756D66u, 0x7176666Cu, 0x5A524B54u, 2, 0}).size(), 1u);

    auto unit = registry.instantiate(kFlanger);
    ASSERT_TRUE(unit) << unit.error().localizedDescription;
    EXPECT_EQ((*unit)->MIDIOutputNames(), std::vector<std::string>{"QOV Dudurod MIDI Out"});
    EXPECT_EQ(testing_support::audioComponentTrialCount(), trials + 1) << "the unchanged module is not tried again";
    EXPECT_TRUE(output.errorLines().empty()) << output.errorText();
    unit->reset();
    testing_support::drainMainQueue();
}

TEST_F(AudioComponentBundles, RefusesWhatCannotBeTrustedOrUsedWithAClearLine) {
    const std::string modules = QOV_TEST_MODULES_DIR;
    struct Case {
        const char* name;
        std::function<void(const std::string& plugins)> layout;
        int registered;      // components registered
        const char* reason;  // in the refusal line
    };
    const Case cases[] = {
        {"world-writable folder", [](const std::string& p) { copyBundle(p); ::chmod(p.c_str(), 0777); }, 0,
         "others may write to it"},
        {"group-writable bundle", [](const std::string& p) { ::chmod(copyBundle(p).c_str(), 0775); }, 0,
         "others may write to it"},
        {"world-writable module",
         [](const std::string& p) { ::chmod((copyBundle(p) + "/QOV Dudurod Extension.so").c_str(), 0757); }, 0,
         "others may write to it"},
        {"corrupt declaration",
         [](const std::string& p) {
             const std::string b = copyBundle(p);
             fs::resize_file(b + "/Info.plist", 300);
         },
         0, "it is not a property list"},
        {"declaration linked from elsewhere",
         [](const std::string& p) {
             const std::string b = copyBundle(p);
             fs::remove(b + "/Info.plist");
             fs::copy_file(kAppex + "/Info.plist", p + "/../elsewhere.plist");
             fs::create_symlink(p + "/../elsewhere.plist", b + "/Info.plist");
         },
         0, "it is a link leading out of its folder"},
        {"module without entry point", [&](const std::string& p) { copyBundle(p, modules + "/qov_test_module_no_entry.so"); }, 1,
         "it has no entry point QOVAudioComponentBundleEntry"},
        // Files that are no whole module for this machine never reach the system loader: a
        // module cut short by an interrupted copy would make it die of SIGBUS.
        {"module cut short at 4 KiB",
         [](const std::string& p) { fs::resize_file(copyBundle(p) + "/QOV Dudurod Extension.so", 4096); }, 1,
         "it is cut short: it holds 4096 bytes"},
        {"module cut short inside its header",
         [](const std::string& p) { fs::resize_file(copyBundle(p) + "/QOV Dudurod Extension.so", 40); }, 1,
         "it is not a plug-in module (it has no module header)"},
        {"empty module",
         [](const std::string& p) { fs::resize_file(copyBundle(p) + "/QOV Dudurod Extension.so", 0); }, 1,
         "it is empty, not a plug-in module"},
        {"text file as module",
         [](const std::string& p) {
             std::ofstream(copyBundle(p) + "/QOV Dudurod Extension.so", std::ios::trunc) << "#!/bin/sh\necho hello\n";
         },
         1, "it is not a plug-in module (it has no module header)"},
        {"module of another interface version", [&](const std::string& p) { copyBundle(p, modules + "/qov_test_module_wrong_abi.so"); }, 1,
         "its interface version 99 is not 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string plugins = tmp / "plugins";
        fs::create_directories(plugins);
        c.layout(plugins);
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(plugins), c.registered);
        // The scan says it, once; nothing of the module was loaded into this process.
        const auto lines = output.errorLines();
        ASSERT_EQ(lines.size(), 1u) << output.errorText();
        EXPECT_TRUE(lines[0].starts_with("AudioComponentRegistry: refused '")) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        if (c.registered) {
            // The component was found, but its instantiation fails with the reason.
            auto unit = registry.instantiate(kFlanger);
            ASSERT_FALSE(unit);
            EXPECT_NE(unit.error().localizedDescription.find(c.reason), std::string::npos) << unit.error().localizedDescription;
            EXPECT_FALSE(registry.instantiate(kFlanger)) << "and keeps failing";
            EXPECT_EQ(output.errorLines().size(), 1u) << output.errorText();
        }
        ::chmod(plugins.c_str(), 0755);
    }
}

// A module is tried in a short-lived process that plays a session with it. What its trial
// shows of the module's own doing is remembered until the module file changes: a crash in its
// code, and as the trial process runs only for the module, a crash in the program's code on what
// the module handed it; an exception of its own that nobody catches; a trial that keeps the
// processor busy; a module that ends the process; a trial that waits for ever inside a call into
// the module (in its own code, or in the program's code it called). What may go another way on
// the next start is not: a limit of the machine met (a thread that could not be started, a crash
// when no file descriptor or address space was left), a trial that waits for a file lock another
// program holds.
// Where the limit was raised decides: an EAGAIN the module throws itself is its own doing.
TEST_F(AudioComponentBundles, ATrialsVerdictIsRememberedOnlyWhenItShowsTheModulesOwnDoing) {
    const std::string modules = QOV_TEST_MODULES_DIR;
    // A file another program holds locked, for the module that waits for it.
    TempFolder locks;
    const std::string lockFile = locks / "held";
    std::ofstream(lockFile) << "held\n";
    const int held = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct Case {
        const char* name;
        const char* module;
        const char* reason;  // in the refusal line and the instantiation's error
        std::int64_t cause;  // the instantiation's error code
        bool remembered;
        double processorSeconds = 0;  // the trial's limits (0: the defaults)
        double wallSeconds = 0;
        std::vector<std::pair<const char*, std::string>> env = {};
    };
    // A blocked trial waits this long; a busy machine may not even start the trial program in
    // that time, which is said (and nothing remembered) instead.
    constexpr double kBlocked = 4;
    const char* notStartedInTime = "it cannot be tried in a separate process before it is loaded (the trial program '";
    const Case cases[] = {
        {"a crash in its code when it makes a unit", "faults_create",
         "it crashed when it was tried in a separate process (SIGSEGV", kAudioComponentModuleUnusable, true},
        {"a crash in its code at its unit's first render", "faults_render",
         "it crashed when it was tried in a separate process (SIGSEGV", kAudioComponentModuleUnusable, true},
        {"a crash in the program's URL code on an object at a bad address it handed over", "hands_bad_url",
         "it crashed when it was tried in a separate process (SIGSEGV, Segmentation fault, in code outside its own",
         kAudioComponentModuleUnusable, true},
        {"a crash at the bad address of the factory it handed over", "hands_bad_factory",
         "it crashed when it was tried in a separate process (SIGSEGV, Segmentation fault, in code outside its own",
         kAudioComponentModuleUnusable, true},
        {"an exception of its own that nobody catches", "throws_error",
         "it crashed when it was tried in a separate process (SIGABRT", kAudioComponentModuleUnusable, true},
        {"it quietly ends the process loading it", "quits", "it stopped its trial load in a separate process with status 0",
         kAudioComponentModuleUnusable, true},
        {"its loading spins", "spins", "it kept the processor busy for 2 seconds without finishing its trial",
         kAudioComponentModuleUnusable, true, 2},
        {"its loading waits for ever", "hangs",
         "it waited 4 seconds without finishing its trial in a separate process, in its own code at offset 0x",
         kAudioComponentModuleUnusable, true, 0, kBlocked},
        {"its unit's making waits for ever in its own code", "blocks_own",
         "it waited 4 seconds without finishing its trial in a separate process, in its own code at offset 0x",
         kAudioComponentModuleUnusable, true, 0, kBlocked},
        {"its unit's making waits for ever in the program's code it called", "blocks_host",
         "it waited 4 seconds without finishing its trial in a separate process, in the program's code it called from "
         "offset 0x",
         kAudioComponentModuleUnusable, true, 0, kBlocked},
        {"a job it handed to the program's queue waits for ever, and the trial's end waits for its thread", "blocks_global",
         "it waited 4 seconds without finishing its trial in a separate process, in its own code at offset 0x",
         kAudioComponentModuleUnusable, true, 0, kBlocked},
        {"a job it handed to the program's queue waits for ever on a condition the trial's end destroys",
         "blocks_global_static",
         "it waited 4 seconds without finishing its trial in a separate process, in the program's code, on a lock or "
         "condition of its own",
         kAudioComponentModuleUnusable, true, 0, kBlocked},
        {"a thread it could not start (the process limit)", "throws_limit",
         "it cannot be tried in a separate process before it is loaded (its trial met a limit of this machine (SIGABRT",
         kAudioComponentModuleNotTried, false},
        {"a crash in the program's code with no file descriptor left", "hands_bad_url",
         "it cannot be tried in a separate process before it is loaded (its trial met a limit of this machine (SIGSEGV",
         kAudioComponentModuleNotTried, false, 0, 0, {{"QOV_TEST_EXHAUST", "files"}}},
        {"a crash in the program's code with no address space left", "hands_bad_url",
         "it cannot be tried in a separate process before it is loaded (its trial met a limit of this machine (SIGSEGV",
         kAudioComponentModuleNotTried, false, 0, 0, {{"QOV_TEST_EXHAUST", "memory"}}},
        {"a crash in the program's code after an address-space limit was met, with memory given back since", "hands_bad_url",
         "it cannot be tried in a separate process before it is loaded (its trial met a limit of this machine (SIGSEGV",
         kAudioComponentModuleNotTried, false, 0, 0, {{"QOV_TEST_EXHAUST", "memory_given_back"}}},
        {"its unit's making waits for a file another program holds locked", "blocks_lock",
         "it cannot be tried in a separate process before it is loaded (its trial waited 4 seconds without finishing: it "
         "waits for a file that another program holds locked)",
         kAudioComponentModuleNotTried, false, 0, kBlocked, {{"QOV_TEST_LOCK_FILE", lockFile}}},
        {"a job it handed to the program's queue waits for a file another program holds locked, and the trial's end "
         "waits for its thread",
         "blocks_global_lock",
         "it cannot be tried in a separate process before it is loaded (its trial waited 4 seconds without finishing: it "
         "waits for a file that another program holds locked)",
         kAudioComponentModuleNotTried, false, 0, kBlocked, {{"QOV_TEST_LOCK_FILE", lockFile}}},
        {"its unit's making waits, in its own code, for the end of a thread of its own that waits for a file another "
         "program holds locked",
         "blocks_joined_lock",
         "it cannot be tried in a separate process before it is loaded (its trial waited 4 seconds without finishing: it "
         "waits for a file that another program holds locked)",
         kAudioComponentModuleNotTried, false, 0, kBlocked, {{"QOV_TEST_LOCK_FILE", lockFile}}},
        {"its unit's making waits for a file lock it holds itself", "blocks_self_lock",
         "it waited 4 seconds without finishing its trial in a separate process, in its own code at offset 0x",
         kAudioComponentModuleUnusable, true, 0, kBlocked},
        {"an EAGAIN it throws itself", "throws_own_eagain",
         "it crashed when it was tried in a separate process (SIGABRT", kAudioComponentModuleUnusable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::setAudioComponentTrialLimits(c.processorSeconds, c.wallSeconds);
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
        TempFolder tmp;
        ScopedEnv cache("XDG_CACHE_HOME", tmp / "cache");
        const std::string bundle = copyBundle(tmp / "plugins", modules + "/qov_test_module_" + c.module + ".so");
        const std::string module = fs::canonical(bundle + "/QOV Dudurod Extension.so").string();
        bool busy = false;
        for (const bool first : {true, false}) {
            SCOPED_TRACE(first ? "the first start" : "the next start");
            testing_support::CapturedOutput output;
            AudioComponentRegistry registry;
            const int trials = testing_support::audioComponentTrialCount();
            EXPECT_EQ(registry.registerBundles(tmp / "plugins"), 1);
            const auto lines = output.errorLines();
            ASSERT_EQ(lines.size(), 1u) << output.errorText();
            busy = busy || (lines[0].find(notStartedInTime) != std::string::npos &&
                            lines[0].find("' did not start within") != std::string::npos);
            if (busy) continue;  // the machine, not the module: nothing more to check
            EXPECT_EQ(testing_support::audioComponentTrialCount() - trials, first || !c.remembered ? 1 : 0);
            // Nothing is refused for good where nothing is held against the module.
            const std::string start = c.remembered ? "AudioComponentRegistry: refused '" + module + "': "
                                                   : "AudioComponentRegistry: not loading '" + module + "' in this run: ";
            EXPECT_TRUE(lines[0].starts_with(start)) << lines[0];
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
            auto unit = registry.instantiate(kFlanger);
            ASSERT_FALSE(unit);
            EXPECT_EQ(unit.error().domain, kAudioComponentModuleErrorDomain);
            EXPECT_EQ(unit.error().code, c.cause) << unit.error().localizedDescription;
            EXPECT_NE(unit.error().localizedDescription.find(c.reason), std::string::npos)
                << unit.error().localizedDescription;
        }
        if (busy) continue;
        const std::string remembered = fs::exists(cacheFile()) ? TempFolder::readFile(cacheFile()) : std::string();
        EXPECT_EQ(remembered.find(module) != std::string::npos, c.remembered) << remembered;
    }
    ::close(held);
}

// A trial that waits far too long is judged by what its threads show when it is ended. Stopped
// from outside (a debugger, SIGSTOP) it says nothing about the module; and the states that
// cannot be made to order here are judged as the machine's: a thread waiting for a device, a
// session thread that is ready to run but gets no processor. Only a wait inside a call into the
// module holds against it.
TEST_F(AudioComponentBundles, ABlockedTrialIsJudgedByWhatItsThreadsShow) {
    {
        SCOPED_TRACE("a trial stopped from outside");
        testing_support::setAudioComponentTrialLimits(0, 4);
        TempFolder tmp;
        const std::string pids = tmp / "pids";
        ScopedEnv pidFile("QOV_TEST_MODULE_PIDS", pids);
        copyBundle(tmp / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_blocks_own.so");
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        std::thread scan([&] { registry.registerBundles(tmp / "plugins"); });
        const bool making = testing_support::waitForProcessIds(pids, 30);
        if (making) ::kill(testing_support::processIdsIn(pids).front(), SIGSTOP);
        scan.join();
        ASSERT_TRUE(making) << "the unit's making never began";
        EXPECT_NE(output.errorText().find("its trial waited 4 seconds without finishing: it was stopped from outside"),
                  std::string::npos)
            << output.errorText();
        EXPECT_FALSE(fs::exists(cacheFile())) << TempFolder::readFile(cacheFile());
    }
    using audio_component_trial::ThreadWait;
    using Kind = audio_component_trial::Verdict::Kind;
    struct Case {
        const char* name;
        std::vector<ThreadWait> threads;
        Kind kind;
        const char* why;
    };
    const auto thread = [](int tid, bool main, char state, const char* where, bool fileLock = false) {
        return ThreadWait{tid, main, state, fileLock, where, std::string(where) == "host" ? "" : "0x1a2b"};
    };
    // A thread that waits for the end of thread `tid` (as pthread_join does).
    const auto waiting = [](ThreadWait t, int tid) {
        t.waitsFor = tid;
        return t;
    };
    // A thread that waits on a lock or condition in the module's static data.
    const auto onModuleData = [](ThreadWait t) {
        t.waitsOnModuleData = true;
        return t;
    };
    const Case cases[] = {
        {"its session waits in the module's code", {thread(10, true, 'S', "module"), thread(11, false, 'S', "host")},
         Kind::refused, "it waited 30 seconds without finishing its trial in a separate process, in its own code at "
                        "offset 0x1a2b of the module, using 0.2 seconds of the processor"},
        {"its session waits in the program's code the module called", {thread(10, true, 'S', "called")}, Kind::refused,
         "in the program's code it called from offset 0x1a2b of the module"},
        {"its session waits while the module is being loaded", {thread(10, true, 'S', "loader")}, Kind::refused,
         "in a separate process, while it was being loaded"},
        {"its session has ended, a thread of the module's waits", {thread(10, true, 'Z', ""), thread(12, false, 'S', "module")},
         Kind::refused, "in its own code at offset 0x1a2b"},
        {"a thread waits for a device", {thread(10, true, 'S', "module"), thread(11, false, 'D', "host")}, Kind::untried,
         "its trial waited 30 seconds without finishing: one of its threads waits for a disk or another device"},
        {"it is stopped", {thread(10, true, 't', "module")}, Kind::untried, "it was stopped from outside"},
        {"its session is ready to run but gets no processor", {thread(10, true, 'R', "")}, Kind::untried,
         "the machine gives it too little of the processor"},
        {"its session waits for a file lock", {thread(10, true, 'S', "module", true)}, Kind::untried,
         "it waits for a file that another program holds locked"},
        {"its session waits in the program's own code, a module thread idles", {thread(10, true, 'S', "host"), thread(11, false, 'S', "module")},
         Kind::untried, "it waits in the program's own code"},
        {"its session waits for the end of a thread that waits in the module's code",
         {waiting(thread(10, true, 'S', "host"), 12), thread(11, false, 'S', "host"), thread(12, false, 'S', "module")},
         Kind::refused, "in its own code at offset 0x1a2b of the module, on a thread the program waited for"},
        {"its session waits for a thread that waits for one in the program's code the module called",
         {waiting(thread(10, true, 'S', "host"), 11), waiting(thread(11, false, 'S', "host"), 12), thread(12, false, 'S', "called")},
         Kind::refused, "in the program's code it called from offset 0x1a2b of the module, on a thread the program waited for"},
        {"its session waits for a thread that waits in the program's own code", {waiting(thread(10, true, 'S', "host"), 11), thread(11, false, 'S', "host")},
         Kind::untried, "it waits in the program's own code"},
        {"its session waits on a lock or condition in the module's static data", {onModuleData(thread(10, true, 'S', "host"))},
         Kind::refused, "in the program's code, on a lock or condition of its own, using 0.2 seconds"},
        {"its session waits for a thread that waits on the module's static data",
         {waiting(thread(10, true, 'S', "host"), 11), onModuleData(thread(11, false, 'S', "host"))}, Kind::refused,
         "in the program's code, on a lock or condition of its own, on a thread the program waited for"},
        {"two threads wait for each other's end", {waiting(thread(10, true, 'S', "host"), 11), waiting(thread(11, false, 'S', "host"), 10)},
         Kind::untried, "it waits in the program's own code"},
        {"no thread answered", {thread(10, true, 'S', "")}, Kind::untried, "where it waits could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto judged = testing_support::judgeBlockedAudioComponentTrial(c.threads, 30, 0.2);
        EXPECT_EQ(judged.kind, c.kind) << judged.why;
        EXPECT_EQ(judged.remembered, c.kind == Kind::refused) << judged.why;
        EXPECT_EQ(judged.cause, c.kind == Kind::refused ? kAudioComponentModuleUnusable : kAudioComponentModuleNotTried);
        EXPECT_NE(judged.why.find(c.why), std::string::npos) << judged.why;
    }
}

// A trial is judged by what it does, not by the wall clock: on a busy machine a module's trial
// gets little of the processor and takes long, which says nothing about the module. Here the
// trial program waits three seconds before it starts (as a machine too busy to run it would make
// it), longer than the trial may use the processor, and the module is still tried and used.
TEST_F(AudioComponentBundles, ATrialIsJudgedByTheProcessorItUsesNotByTheWallClock) {
    TempFolder programs;
    const std::string slow = programs / "slow-trial";
    std::ofstream(slow) << "#!/bin/sh\nsleep 3\nexec '" << QOV_PLUGIN_TRIAL_PROGRAM << "' \"$@\"\n";
    ::chmod(slow.c_str(), 0755);
    testing_support::useAudioComponentTrialProgram(slow);
    testing_support::setAudioComponentTrialLimits(2, 0);
    TempFolder folder;
    copyBundle(folder / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    const int trials = testing_support::audioComponentTrialCount();
    EXPECT_EQ(registry.registerBundles(folder / "plugins"), 1);
    EXPECT_EQ(testing_support::audioComponentTrialCount(), trials + 1);
    EXPECT_EQ(output.errorText(), "") << "a trial that waited was taken for a module that hangs";
    auto unit = registry.instantiate(kFlanger);
    ASSERT_FALSE(unit) << "the minimal module makes no unit";
    EXPECT_NE(unit.error().localizedDescription.find("The minimal test module makes no unit."), std::string::npos)
        << unit.error().localizedDescription << " (the module was not loaded)";
}

// A trial whose system loader could not map the module or a library it needs into memory (a
// machine short of memory, an address-space limit) or could not open it (no file descriptor
// left) met a limit of the machine: the module is not loaded in that run, and the next start
// tries it again and loads it. A load that fails for the module's own file is remembered; one
// the loader puts down to a library the module needs (missing, damaged) refuses the module in
// that run only. The trial program here answers as the real one does when the loader fails
// that way (naming the module by the path it was given, "{module}" below).
TEST_F(AudioComponentBundles, ATrialWhoseLoaderMetALimitOfTheMachineIsNotRemembered) {
    struct Case {
        const char* name;
        const char* loaderSays;
        std::int64_t cause;  // the instantiation's error code
        bool remembered;
        const char* plugins = "plugins";  // the folder the bundle is in
    };
    const Case cases[] = {
        {"a segment not mapped", "libavcodec.so.59: failed to map segment from shared object", kAudioComponentModuleNotTried, false},
        {"zero-fill pages not mapped", "libicudata.so.72: cannot map zero-fill pages", kAudioComponentModuleNotTried, false},
        {"no memory for the module's records", "{module}: cannot create shared object descriptor: Cannot allocate memory",
         kAudioComponentModuleNotTried, false},
        {"a damaged file", "{module}: invalid ELF header", kAudioComponentModuleUnusable, true},
        {"the loader had no memory for its message", "out of memory", kAudioComponentModuleNotTried, false},
        {"a damaged file in a folder named like a cause", "{module}: invalid ELF header", kAudioComponentModuleUnusable, true,
         "out of memory"},
        {"a missing library named like a cause",
         "libCannot allocate memory.so: cannot open shared object file: No such file or directory",
         kAudioComponentModuleUnusable, false},
        {"a library of another version", "/lib/libstdc++.so.6: version `GLIBCXX_9.9' not found (required by {module})",
         kAudioComponentModuleUnusable, false},
        {"a symbol none of its libraries holds", "{module}: undefined symbol: qovGone", kAudioComponentModuleUnusable, false},
        {"no file descriptor left for the module", "{module}: cannot open shared object file: Too many open files",
         kAudioComponentModuleNotTried, false},
        {"no file descriptor left in the system", "libavcodec.so.59: cannot open shared object file: Too many open files in system",
         kAudioComponentModuleNotTried, false},
        {"no file descriptor left, as the loader numbers it", "libavcodec.so.59: cannot open shared object file: Error 24",
         kAudioComponentModuleNotTried, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ScopedEnv cache("XDG_CACHE_HOME", folder / "cache");
        const std::string bundle = copyBundle(folder / c.plugins, std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
        const std::string module = fs::canonical(bundle + "/QOV Dudurod Extension.so").string();
        std::string loaderSays = c.loaderSays;
        if (const auto at = loaderSays.find("{module}"); at != std::string::npos) loaderSays.replace(at, 8, module);
        TempFolder programs;
        const std::string said = programs / "loader-says";
        std::ofstream(said) << loaderSays;
        const std::string answering = programs / "answering-trial";
        std::ofstream(answering) << "#!/bin/sh\nprintf 'trying\\nit cannot be loaded (%s)\\n' \"$(cat '" << said
                                 << "')\" >&3\nexit 1\n";
        ::chmod(answering.c_str(), 0755);
        {
            testing_support::useAudioComponentTrialProgram(answering);
            testing_support::CapturedOutput output;
            AudioComponentRegistry registry;
            EXPECT_EQ(registry.registerBundles(folder / c.plugins), 1);
            const auto lines = output.errorLines();
            ASSERT_EQ(lines.size(), 1u) << output.errorText();
            EXPECT_NE(lines[0].find(loaderSays), std::string::npos) << lines[0];
            auto unit = registry.instantiate(kFlanger);
            ASSERT_FALSE(unit);
            EXPECT_EQ(unit.error().code, c.cause) << unit.error().localizedDescription;
        }
        const std::string remembered = fs::exists(cacheFile()) ? TempFolder::readFile(cacheFile()) : std::string();
        EXPECT_EQ(remembered.find(module) != std::string::npos, c.remembered) << remembered;
        // The next start, with memory to spare.
        testing_support::useAudioComponentTrialProgram(std::string(QOV_PLUGIN_TRIAL_PROGRAM));
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        const int trials = testing_support::audioComponentTrialCount();
        EXPECT_EQ(registry.registerBundles(folder / c.plugins), 1);
        EXPECT_EQ(testing_support::audioComponentTrialCount() - trials, c.remembered ? 0 : 1);
        auto unit = registry.instantiate(kFlanger);
        ASSERT_FALSE(unit) << "the minimal module makes no unit";
        EXPECT_EQ(unit.error().localizedDescription.find("The minimal test module makes no unit.") != std::string::npos,
                  !c.remembered)
            << unit.error().localizedDescription;
    }
}

// A module the system loader cannot load for a library it needs (missing, damaged, of another
// version: the loader names that library) is refused in this run only: the module file is as it
// was, and once the library is put right the next start tries it again and loads it.
TEST_F(AudioComponentBundles, AModuleALibraryItNeedsKeepsFromLoadingIsTriedAgainAtTheNextStart) {
    TempFolder tmp;
    const std::string bundle =
        copyBundle(tmp / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_needs_library.so");
    const std::string module = fs::canonical(bundle + "/QOV Dudurod Extension.so").string();
    {
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(tmp / "plugins"), 1);
        EXPECT_EQ(output.errorLines(),
                  std::vector<std::string>{"AudioComponentRegistry: refused '" + module +
                                           "': it cannot be loaded (libqov_test_needed.so: cannot open shared object "
                                           "file: No such file or directory)."});
    }
    const std::string remembered = fs::exists(cacheFile()) ? TempFolder::readFile(cacheFile()) : std::string();
    EXPECT_EQ(remembered.find(module), std::string::npos) << remembered;
    fs::copy_file(QOV_TEST_NEEDED_LIBRARY, bundle + "/libqov_test_needed.so");
    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    const int trials = testing_support::audioComponentTrialCount();
    EXPECT_EQ(registry.registerBundles(tmp / "plugins"), 1);
    EXPECT_EQ(output.errorText(), "");
    EXPECT_EQ(testing_support::audioComponentTrialCount(), trials + 1);
    auto unit = registry.instantiate(kFlanger);
    ASSERT_FALSE(unit) << "the module makes no unit";
    EXPECT_NE(unit.error().localizedDescription.find("The module that needs a library makes no unit (42)."), std::string::npos)
        << unit.error().localizedDescription;
}

TEST_F(AudioComponentBundles, PlugInFoldersAreTheProgramsThenTheUsersThenTheSystems) {
    const char* oldHome = std::getenv("XDG_DATA_HOME");
    const char* oldDirs = std::getenv("XDG_DATA_DIRS");
    const std::string keepHome = oldHome ? oldHome : "", keepDirs = oldDirs ? oldDirs : "";
    ::setenv("XDG_DATA_HOME", "/home/u/.data", 1);
    ::setenv("XDG_DATA_DIRS", "/opt/share:relative/ignored:/usr/share", 1);
    auto folders = AudioComponentRegistry::plugInFolders();
    oldHome ? ::setenv("XDG_DATA_HOME", keepHome.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    oldDirs ? ::setenv("XDG_DATA_DIRS", keepDirs.c_str(), 1) : ::unsetenv("XDG_DATA_DIRS");
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_TRUE(folders[0].ends_with("/PlugIns")) << folders[0];
    EXPECT_EQ(folders[1], "/home/u/.data/audio-units");
    EXPECT_EQ(folders[2], "/opt/share/audio-units");
    EXPECT_EQ(folders[3], "/usr/share/audio-units");
}

// A copy of the flanger with a 4 KiB block of zeros, as a damaged disk leaves it, passes the
// header check; loading it kills the process that does (SIGSEGV, or the system loader stops
// it). Tried in a process of its own, it is refused with the cause and this process lives on.
TEST_F(AudioComponentBundles, DamagedCopiesOfTheFlangerAreTriedInASeparateProcessAndRefused) {
    for (const auto part : testing_support::kAllDamagedParts) {
        SCOPED_TRACE(testing_support::modulePartName(part));
        TempFolder folder;
        const std::string bundle = copyBundle(folder / "plugins");
        testing_support::writeDamagedModule(kModule, bundle + "/QOV Dudurod Extension.so", part);
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        const int trials = testing_support::audioComponentTrialCount();
        EXPECT_EQ(registry.registerBundles(folder / "plugins"), 1) << "found, though not usable";
        EXPECT_EQ(testing_support::audioComponentTrialCount(), trials + 1);
        const auto lines = output.errorLines();
        ASSERT_EQ(lines.size(), 1u) << output.errorText();
        EXPECT_TRUE(lines[0].starts_with("AudioComponentRegistry: refused '" + fs::canonical(bundle).string() +
                                         "/QOV Dudurod Extension.so': it "))
            << lines[0];
        EXPECT_NE(lines[0].find(" in a separate process"), std::string::npos) << lines[0];
        auto unit = registry.instantiate(kFlanger);
        ASSERT_FALSE(unit);
        EXPECT_NE(unit.error().localizedDescription.find("in a separate process"), std::string::npos)
            << unit.error().localizedDescription;
    }
}

// The scan decides: a damaged module in the program's own folder, read first, does not take the
// component's place from a good copy in the user's folder; a good copy read first keeps it, and
// a later copy of the same component is not even tried.
TEST_F(AudioComponentBundles, ADamagedModuleDoesNotHideAGoodCopyOfTheSameComponent) {
    TempFolder folders;
    const std::string damaged = copyBundle(folders / "program");
    testing_support::writeDamagedModule(kModule, damaged + "/QOV Dudurod Extension.so",
                                        testing_support::ModulePart::dynamicSection);
    copyBundle(folders / "user");
    {
        SCOPED_TRACE("the damaged copy first");
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(folders / "program"), 1);
        EXPECT_EQ(registry.registerBundles(folders / "user"), 1);
        ASSERT_EQ(registry.components(kFlanger).size(), 1u);
        const auto lines = output.errorLines();
        ASSERT_EQ(lines.size(), 1u) << output.errorText();
        EXPECT_NE(lines[0].find(fs::canonical(damaged).string()), std::string::npos) << lines[0];
        auto unit = registry.instantiate(kFlanger);
        ASSERT_TRUE(unit) << unit.error().localizedDescription;
        EXPECT_EQ((*unit)->MIDIOutputNames(), std::vector<std::string>{"QOV Dudurod MIDI Out"});
        unit->reset();
        testing_support::drainMainQueue();
    }
    {
        SCOPED_TRACE("the good copy first");
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        const int trials = testing_support::audioComponentTrialCount();
        EXPECT_EQ(registry.registerBundles(folders / "user"), 1);
        EXPECT_EQ(registry.registerBundles(folders / "program"), 0);
        EXPECT_EQ(testing_support::audioComponentTrialCount(), trials)
            << "the good copy's verdict was remembered, and the later copy is not tried";
        ASSERT_EQ(registry.components(kFlanger).size(), 1u);
        EXPECT_EQ(output.errorLines(),
                  std::vector<std::string>{"AudioComponentRegistry: refused '" + fs::canonical(damaged).string() +
                                           "/Info.plist': its component 'ZRKT: QOV Dudurod Extension' is "
                                           "registered already."});
        EXPECT_TRUE(registry.instantiate(kFlanger));
        testing_support::drainMainQueue();
    }
}

// A verdict is kept in the user's cache folder, so the next start (a new registry) does not
// try the unchanged module again, good or damaged; a changed file is tried again, and a cache
// file that is damaged or no file at all is ignored (and replaced where it can be).
TEST_F(AudioComponentBundles, VerdictsAreRememberedUntilTheModuleChanges) {
    TempFolder folders;
    copyBundle(folders / "good");
    const std::string bad = copyBundle(folders / "bad") + "/QOV Dudurod Extension.so";
    testing_support::writeDamagedModule(kModule, bad, testing_support::ModulePart::dynamicSymbols);
    // A module that loads in no time, for the cases below.
    const std::string small =
        copyBundle(folders / "small", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so") +
        "/QOV Dudurod Extension.so";
    // A new start's scan: the trials it ran and what it said (a refused module's line).
    struct Scan {
        int trials;
        std::string lines;
    };
    auto scan = [](const std::string& folder) {
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        const int before = testing_support::audioComponentTrialCount();
        registry.registerBundles(folder);
        return Scan{testing_support::audioComponentTrialCount() - before, output.errorText()};
    };
    for (const std::string& folder : {folders / "good", folders / "bad"}) {
        SCOPED_TRACE(folder);
        const auto first = scan(folder);
        EXPECT_EQ(first.trials, 1);
        const auto second = scan(folder);
        EXPECT_EQ(second.trials, 0) << "the verdict was remembered";
        EXPECT_EQ(second.lines, first.lines) << "a remembered verdict says the same";
    }
    EXPECT_EQ(scan(folders / "good").lines, "");
    EXPECT_NE(scan(folders / "bad").lines.find(" in a separate process"), std::string::npos);

    // Changed since: a new modification time is a new file.
    EXPECT_EQ(scan(folders / "small").trials, 1);
    EXPECT_EQ(scan(folders / "small").trials, 0);
    fs::last_write_time(small, fs::last_write_time(small) + std::chrono::seconds(5));
    EXPECT_EQ(scan(folders / "small").trials, 1);
    EXPECT_EQ(scan(folders / "small").trials, 0);
    // Replaced by another file of the same size and time (a new inode).
    fs::copy_file(small, folders / "other.so");
    fs::last_write_time(folders / "other.so", fs::last_write_time(small));
    fs::rename(folders / "other.so", small);
    EXPECT_EQ(scan(folders / "small").trials, 1);

    // A cache file that cannot be read as one is ignored: the module is tried again, and the
    // file written anew where that can be done.
    const std::string cache = cacheFile();
    fs::remove(cache);
    ASSERT_EQ(scan(folders / "small").trials, 1);
    const std::string written = TempFolder::readFile(cache);
    ASSERT_TRUE(written.starts_with("qov-plugin-trials 2\nusable\t")) << written;
    struct Damage {
        const char* name;
        std::function<void()> make;
        bool rewritten;
    };
    const Damage damages[] = {
        {"garbage", [&] { std::ofstream(cache, std::ios::trunc) << std::string(3000, '\x9c') << "\n\t\t%%\n"; }, true},
        {"another header", [&] { std::ofstream(cache, std::ios::trunc) << "qov-plugin-trials 7\n" << written.substr(20); }, true},
        {"its line cut short", [&] { std::ofstream(cache, std::ios::trunc) << written.substr(0, written.size() - 30); }, true},
        {"a number out of range",
         [&] {
             std::string text = written;
             text.insert(text.find('\t') + 1, "99999999999999999999999");
             std::ofstream(cache, std::ios::trunc) << text;
         },
         true},
        {"a bad escape",
         [&] {
             std::string text = written;
             text.insert(text.find("\t/") + 1, "%G");
             std::ofstream(cache, std::ios::trunc) << text;
         },
         true},
        {"too large", [&] { std::ofstream(cache, std::ios::trunc) << written << std::string(2u << 20, '#'); }, true},
        {"a named pipe", [&] { fs::remove(cache); ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0); }, false},
        {"a folder", [&] { fs::remove(cache); fs::create_directory(cache); }, false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        d.make();
        const auto result = scan(folders / "small");
        EXPECT_EQ(result.trials, 1);
        EXPECT_EQ(result.lines, "");
        if (d.rewritten) {
            EXPECT_EQ(scan(folders / "small").trials, 0) << "the verdict was written anew";
            EXPECT_EQ(TempFolder::readFile(cache), written);
        }
        fs::remove_all(cache);
    }
}

// The cache is trusted as the plug-in folders are: a cache folder or file that another user owns,
// that others may write to, or that is a link is neither read nor written, and one line says
// so. A "usable" verdict planted there for a crashing module does not spare it its trial, and no
// write goes where a link leads.
TEST_F(AudioComponentBundles, ACacheOfAnotherUserOrBehindALinkIsNeitherReadNorWritten) {
    const std::string crashing = std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_faults_create.so";
    constexpr uid_t kAnotherUser = 65534;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        // Lays out the cache folder `folder` holding the planted text (or a link to it, at
        // `elsewhere`); returns the item the line names.
        std::function<std::string(const std::string& folder, const std::string& elsewhere, const std::string& planted)> layout;
        const char* why;
        const char* mend = nullptr;  // what the line says to do, where the why alone does not tell
        bool squashed = false;       // the file system shows this user's new items as the owner's too
    };
    auto plant = [](const std::string& file, const std::string& text) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::trunc) << text;
        ::chmod(file.c_str(), 0600);
    };
    const Case cases[] = {
        {"folder of another user", true,
         [&](const std::string& f, const std::string&, const std::string& text) {
             plant(f + "/plug-in-trials", text);
             EXPECT_EQ(::chown(f.c_str(), kAnotherUser, kAnotherUser), 0);
             return f;
         },
         "it belongs to another user"},
        {"file of another user", true,
         [&](const std::string& f, const std::string&, const std::string& text) {
             plant(f + "/plug-in-trials", text);
             EXPECT_EQ(::chown((f + "/plug-in-trials").c_str(), kAnotherUser, kAnotherUser), 0);
             return f + "/plug-in-trials";
         },
         "it belongs to another user"},
        {"folder others may write to", false,
         [&](const std::string& f, const std::string&, const std::string& text) {
             plant(f + "/plug-in-trials", text);
             ::chmod(f.c_str(), 0777);
             return f;
         },
         "others may write to it"},
        {"file the group may write to", false,
         [&](const std::string& f, const std::string&, const std::string& text) {
             plant(f + "/plug-in-trials", text);
             ::chmod((f + "/plug-in-trials").c_str(), 0660);
             return f + "/plug-in-trials";
         },
         "others may write to it"},
        {"folder that is a link", false,
         [&](const std::string& f, const std::string& elsewhere, const std::string& text) {
             plant(elsewhere + "/plug-in-trials", text);
             fs::create_directories(fs::path(f).parent_path());
             fs::create_directory_symlink(elsewhere, f);
             return f;
         },
         "it is a link"},
        {"file that is a link", false,
         [&](const std::string& f, const std::string& elsewhere, const std::string& text) {
             plant(elsewhere + "/plug-in-trials", text);
             fs::create_directories(f);
             fs::create_symlink(elsewhere + "/plug-in-trials", f + "/plug-in-trials");
             return f + "/plug-in-trials";
         },
         "it is a link"},
        // A network share that maps every user to one: a folder made afresh would show the same
        // owner, and anyone there may change it, so only a cache on a local disk helps.
        {"folder on a share that shows every item as one user's", true,
         [&](const std::string& f, const std::string&, const std::string& text) {
             plant(f + "/plug-in-trials", text);
             for (const std::string& item : {f, f + "/plug-in-trials"}) {
                 EXPECT_EQ(::chown(item.c_str(), kAnotherUser, kAnotherUser), 0);
                 ::chmod(item.c_str(), 0777);
             }
             return f;
         },
         "it lies on a file system that shows every item as uid 65534's, yours included (a network share that maps "
         "every user to one)",
         "set XDG_CACHE_HOME to a folder of your own on a local disk (on such a share every user's items show the "
         "same owner, so anyone there may change what is kept)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;  // only root can give a file to another user
        struct Reset {
            ~Reset() { file_manager_testing::resetFailures(); }
        } reset;
        TempFolder tmp;
        ScopedEnv cache("XDG_CACHE_HOME", tmp / "cache");
        const std::string bundle = copyBundle(tmp / "plugins", crashing);
        const std::string module = fs::canonical(bundle + "/QOV Dudurod Extension.so").string();
        struct stat st {};
        ASSERT_EQ(::stat(module.c_str(), &st), 0);
        const std::string planted = fmt::format(
            "qov-plugin-trials 2\nusable\t{}\t{}\t{}\t{}\t{}\t{}\t\n", st.st_dev, st.st_ino, st.st_size,
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
            std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec, module);
        const std::string folder = fs::path(cacheFile()).parent_path();
        const std::string elsewhere = tmp / "elsewhere";
        const std::string named = c.layout(folder, elsewhere, planted);
        if (c.squashed) file_manager_testing::showMadeItemsAsOwnedBy(kAnotherUser);

        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        const int trials = testing_support::audioComponentTrialCount();
        EXPECT_EQ(registry.registerBundles(tmp / "plugins"), 1);
        EXPECT_EQ(testing_support::audioComponentTrialCount(), trials + 1) << "the planted verdict was not used";
        const auto lines = output.errorLines();
        EXPECT_EQ(lines.size(), 2u) << output.errorText();
        // The folder's line says what is lost until it is mended (crashes go unrecorded too), and
        // how to mend it.
        const bool folderItself = named == folder;
        const std::string mend = c.mend ? std::string(c.mend)
                                 : std::string(c.why) == "others may write to it" ? "make it writable by you alone (chmod go-w '" + named + "')"
                                 : std::string(c.why) == "it is a link" ? "remove the link (rm '" + named + "'); the next start makes a folder of your own there"
                                                                        : "have it removed (it is not yours); the next start makes a folder of your own there";
        const std::string fileMend = std::string(c.why) == "others may write to it" ? "make it writable by you alone (chmod go-w '" + named + "')"
                                     : std::string(c.why) == "it is a link" ? "remove the link (rm '" + named + "'); the next start writes a file of your own there"
                                                                            : "remove it (rm '" + named + "', it is not yours); the next start writes a file of your own there";
        const std::string line =
            folderItself ? "AudioComponentRegistry: the cache folder '" + named + "' is not used: " + c.why +
                               ". Until it is mended, plug-in trials are not remembered (each start tries the plug-ins "
                               "again) and crashes of plug-ins are not recorded (a plug-in that crashes the program is not "
                               "refused at the next start). To mend it, " + mend + ".\n"
                         : "AudioComponentRegistry: the remembered plug-in trials in '" + named + "' are not used: " + c.why +
                               ". Until it is mended, plug-in trials are not remembered (each start tries the plug-ins "
                               "again). To mend it, " + fileMend + ".\n";
        EXPECT_NE(output.errorText().find(line), std::string::npos) << output.errorText();
        EXPECT_NE(output.errorText().find("AudioComponentRegistry: refused '" + module + "': it crashed when it was tried"),
                  std::string::npos)
            << output.errorText();
        // Nothing was written there, nor where a link leads.
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(TempFolder::readFile(elsewhere + "/plug-in-trials"), planted);
            EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
        } else {
            EXPECT_EQ(TempFolder::readFile(folder + "/plug-in-trials"), planted);
        }
        EXPECT_EQ(fs::is_symlink(named), std::string(c.why) == "it is a link");
        ::chmod(folder.c_str(), 0700);
    }
}

// The identity line of the file at `path`, as the registry's cache and record files hold it.
std::string identityFields(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return fmt::format("{}\t{}\t{}\t{}\t{}", st.st_dev, st.st_ino, st.st_size,
                       std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                       std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec);
}

// The crash records in the cache folder.
std::vector<std::string> crashRecords() {
    std::vector<std::string> records;
    std::error_code ec;
    const std::string folder =
        FileManager().urls(SearchPathDirectory::cachesDirectory, userDomainMask).at(0).path();
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        if (item.path().filename().string().starts_with("plug-in-crash.")) records.push_back(item.path());
    }
    std::sort(records.begin(), records.end());
    return records;
}

// Scans `plugins` in a process forked from this one and instantiates the flanger there, as a
// program does; returns how that process ended (its wait status).
int scanAndInstantiateInAChild(const std::string& plugins) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        AudioComponentRegistry registry;
        registry.registerBundles(plugins);
        (void)registry.instantiate(kFlanger);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A module that crashes a program in its own code (here one that makes its unit well in its
// trial and crashes any other process) leaves a crash record, and the next starts refuse it
// with a line naming the record, with or without a trial program, until the record is removed
// or the module file changes (a record of a changed file is removed then). A record that is not
// the user's own is neither read nor removed.
TEST_F(AudioComponentBundles, AModuleThatCrashedAProgramIsRefusedUntilItsFileChangesOrItsRecordIsRemoved) {
    TempFolder folders;
    const std::string plugins = folders / "plugins";
    const std::string module = fs::canonical(copyBundle(plugins, std::string(QOV_TEST_MODULES_DIR) +
                                                                     "/qov_test_module_faults_outside_trial.so") +
                                             "/QOV Dudurod Extension.so");
    struct Scan {
        int trials;
        std::string lines;
        std::optional<Error> error;
    };
    // A start's scan; the flanger is instantiated only where it is refused (loaded, it would
    // crash this process).
    auto scan = [&](bool refused = false) {
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        const int before = testing_support::audioComponentTrialCount();
        registry.registerBundles(plugins);
        const int trials = testing_support::audioComponentTrialCount() - before;
        std::optional<Error> error;
        if (refused) {
            auto unit = registry.instantiate(kFlanger);
            if (!unit) error = unit.error();
        }
        return Scan{trials, output.errorText(), error};
    };

    const int status = scanAndInstantiateInAChild(plugins);
    // The product's build dies of the signal; the sanitizers' builds report the crash and end
    // with status 1.
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGSEGV : WEXITSTATUS(status) == 1) << status;
    auto records = crashRecords();
    ASSERT_EQ(records.size(), 1u) << "the crash left no record";
    const std::string record = TempFolder::readFile(records[0]);
    const std::string line = "crashed\t" + identityFields(module) + "\t" + module + "\tSIGSEGV at offset 0x";
    EXPECT_TRUE(record.starts_with("qov-plugin-crash 1\n" + line)) << record;
    EXPECT_TRUE(record.ends_with(" of the module\n")) << record;
    struct stat st {};
    ASSERT_EQ(::stat(records[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string refusal = "AudioComponentRegistry: refused '" + module +
                                "': it crashed the program at an earlier start (SIGSEGV at offset 0x";
    const std::string wayBack = "); it is tried again when the module file changes, or when the crash record '" +
                                records[0] + "' is removed.\n";
    for (const bool withTrials : {true, true, false}) {
        SCOPED_TRACE(withTrials ? "a start" : "a start without a trial program");
        if (!withTrials) testing_support::useAudioComponentTrialProgram(std::string());
        const auto result = scan(true);
        EXPECT_EQ(result.trials, 0);
        EXPECT_TRUE(result.lines.starts_with(refusal) && result.lines.ends_with(wayBack)) << result.lines;
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, kAudioComponentModuleErrorDomain);
        EXPECT_EQ(result.error->code, kAudioComponentModuleCrashedProgram);
        EXPECT_EQ(crashRecords(), records) << "the record stays";
        testing_support::useAudioComponentTrialProgram(std::string(QOV_PLUGIN_TRIAL_PROGRAM));
    }

    // A record is used only when it is the user's own: one that others may write to, or that
    // is a link, or that another user owns is neither read nor removed.
    struct Distrust {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string& record)> make;
        std::function<void(const std::string& record)> undo;
        const char* why;  // in the line that says the record is not used
    };
    const std::string elsewhere = folders / "elsewhere";
    const Distrust distrusts[] = {
        {"a record others may write to", false, [](const std::string& r) { ::chmod(r.c_str(), 0666); },
         [](const std::string& r) { ::chmod(r.c_str(), 0600); }, "others may write to it"},
        {"a record that is a link", false,
         [&](const std::string& r) {
             fs::rename(r, elsewhere);
             fs::create_symlink(elsewhere, r);
         },
         [&](const std::string& r) {
             fs::remove(r);
             fs::rename(elsewhere, r);
         },
         "it is a link"},
        {"a record of another user", true, [](const std::string& r) { EXPECT_EQ(::chown(r.c_str(), 65534, 65534), 0); },
         [](const std::string& r) { EXPECT_EQ(::chown(r.c_str(), ::getuid(), ::getgid()), 0); }, "it belongs to another user"},
    };
    for (const Distrust& d : distrusts) {
        SCOPED_TRACE(d.name);
        if (d.needsRoot && ::geteuid() != 0) continue;  // only root can give a file to another user
        d.make(records[0]);
        const auto result = scan();
        EXPECT_EQ(result.lines.find("crashed the program"), std::string::npos) << result.lines;
        // A distrusted record is not passed over in silence.
        EXPECT_NE(result.lines.find("AudioComponentRegistry: the crash record '" + records[0] + "' is not used: " + d.why +
                                    ". It refuses no plug-in; remove it (rm '" + records[0] + "').\n"),
                  std::string::npos)
            << result.lines;
        EXPECT_EQ(crashRecords(), records) << "another's record was removed";
        d.undo(records[0]);
        EXPECT_NE(scan().lines.find("crashed the program"), std::string::npos);
    }

    // The way back the line names: the module is tried and loaded again (and crashes again).
    fs::remove(records[0]);
    auto result = scan();
    EXPECT_EQ(result.lines, "");
    EXPECT_EQ(result.trials, 0) << "its trial's verdict is remembered";
    ASSERT_NE(scanAndInstantiateInAChild(plugins), 0);
    records = crashRecords();
    ASSERT_EQ(records.size(), 1u);
    // A new module file: the record has done its work.
    fs::last_write_time(module, fs::last_write_time(module) + std::chrono::seconds(5));
    result = scan();
    EXPECT_EQ(result.lines, "");
    EXPECT_EQ(result.trials, 1);
    EXPECT_TRUE(crashRecords().empty()) << "the record of the old file was left";
}

// A record left unfinished by a program killed while it wrote it (never read) is removed at the
// next start once the process its name gives has ended; one whose writer still runs (it is
// writing it now) and one of another user stay.
TEST_F(AudioComponentBundles, AnUnfinishedCrashRecordIsRemovedOnceItsWriterHasEnded) {
    TempFolder tmp;
    copyBundle(tmp / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
    const std::string folder = FileManager().urls(SearchPathDirectory::cachesDirectory, userDomainMask).at(0).path();
    fs::create_directories(folder);
    std::fflush(nullptr);
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    int status = 0;
    while (::waitpid(ended, &status, 0) < 0 && errno == EINTR) {
    }
    const auto name = [&](pid_t pid) { return folder + "/plug-in-crash." + std::to_string(pid) + "-1797228782.000000001.new"; };
    const std::string ofTheEnded = name(ended), ofThisProcess = name(::getpid());
    const std::string ofAnother = folder + "/plug-in-crash." + std::to_string(ended) + "-1797228782.000000002.new";
    // Names of another form stay, whatever their digits: a pid past any a process can have
    // (that of the ended one, 2^32 higher), a time that is not one.
    const std::vector<std::string> otherForms = {
        folder + "/plug-in-crash." + std::to_string(ended + (1LL << 32)) + "-1797228782.000000001.new",
        folder + "/plug-in-crash." + std::to_string(ended) + "-notes.new",
        folder + "/plug-in-crash." + std::to_string(ended) + "-1797228782.new",
        folder + "/plug-in-crash." + std::to_string(ended) + "-1797228782.000000001.new.new",
    };
    for (const auto& file : otherForms) std::ofstream(file) << "kept\n";
    for (const auto& file : {ofTheEnded, ofThisProcess, ofAnother}) {
        std::ofstream(file) << "qov-plugin-crash 1\n";
        ::chmod(file.c_str(), 0600);
    }
    const bool root = ::geteuid() == 0;
    if (root) ASSERT_EQ(::chown(ofAnother.c_str(), 65534, 65534), 0);
    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    EXPECT_EQ(registry.registerBundles(tmp / "plugins"), 1);
    EXPECT_EQ(output.errorText(), "");
    EXPECT_FALSE(fs::exists(ofTheEnded)) << "the ended program's unfinished record stays";
    EXPECT_TRUE(fs::exists(ofThisProcess)) << "a record still being written was removed";
    if (root) EXPECT_TRUE(fs::exists(ofAnother)) << "another user's record was removed";
    for (const auto& file : otherForms) EXPECT_TRUE(fs::exists(file)) << file << " is not a record's name, and was removed";
}

// Runs `body` in a process forked from this one and returns its wait status; what the child
// and its own children write to standard error (a pipe, as a terminal takes any size) goes to
// `errors`, and the text `body` returns to `result` (opened before `body` runs, so that it may
// take every descriptor).
int inAChild(const std::function<std::string()>& body, std::string& errors, const std::string& result) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], STDERR_FILENO);
        const int out = ::open(result.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string text = body();
        if (out < 0 || ::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
        ::_exit(0);
    }
    ::close(ends[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) errors.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The names in `folder` that start with "plug-in-crash." (written, unfinished or published).
std::vector<std::string> recordNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename();
        if (name.starts_with("plug-in-crash.")) names.push_back(name);
    }
    return names;
}

// When the crash record cannot be written whole (the disk fills up, a size limit), it is removed
// and never published: no empty or half record is left, and one line on standard error says that
// the crash could not be recorded, why, and what to do. The size limit (ulimit -f) makes a real
// write fail without privileges: no byte, or the disk full halfway through; a full file system
// of its own (a small tmpfs, where mounting one is allowed) fails the same way.
TEST_F(AudioComponentBundles, ACrashRecordThatCannotBeWrittenWholeIsRemovedAndSaid) {
    struct Case {
        const char* name;
        long fileSizeLimit;  // bytes a file may hold (-1: none; a full file system instead)
        const char* why;
    };
    const Case cases[] = {
        {"no byte may be written (ulimit -f 0)", 0, "(File too large), so the next start loads the module again; raise the "
                                                    "file size limit (ulimit -f)"},
        {"the disk fills halfway through the record", 40, "(File too large)"},
        {"the cache folder's file system is full", -1, "(No space left on device), so the next start loads the module "
                                                       "again; make room on that disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string cache = tmp / "cache";
        ScopedEnv cacheHome("XDG_CACHE_HOME", cache);
        const std::string folder = fs::path(cacheFile()).parent_path();
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        const std::string module = fs::canonical(copyBundle(tmp / "plugins", std::string(QOV_TEST_MODULES_DIR) +
                                                                                  "/qov_test_module_faults_outside_trial.so") +
                                                 "/QOV Dudurod Extension.so");
        std::string said;
        const std::string seen = tmp / "seen";  // what the child found in the folder afterwards
        const int status = inAChild(
            [&]() -> std::string {
                if (c.fileSizeLimit < 0) {
                    // A file system of its own, in a mount namespace of its own, filled up.
                    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
                        ::_exit(77);
                    }
                    std::ofstream fill(folder + "/filler", std::ios::binary);
                    const std::string block(4096, 'x');
                    for (int i = 0; i < 64 && fill; ++i) fill << block << std::flush;
                } else {
                    rlimit size{};
                    ::getrlimit(RLIMIT_FSIZE, &size);
                    size.rlim_cur = static_cast<rlim_t>(c.fileSizeLimit);
                    ::signal(SIGXFSZ, SIG_IGN);
                    ::setrlimit(RLIMIT_FSIZE, &size);
                }
                const int crashed = scanAndInstantiateInAChild(tmp / "plugins");
                rlimit size{};
                ::getrlimit(RLIMIT_FSIZE, &size);
                size.rlim_cur = size.rlim_max;  // the child's own findings are written whole
                ::setrlimit(RLIMIT_FSIZE, &size);
                std::string out = std::to_string(WIFSIGNALED(crashed) ? WTERMSIG(crashed) : -WEXITSTATUS(crashed)) + "\n";
                for (const auto& name : recordNamesIn(folder)) out += name + "\n";
                // The next start, on the same full folder, refuses nothing.
                testing_support::CapturedOutput output;
                AudioComponentRegistry registry;
                registry.registerBundles(tmp / "plugins");
                return out + output.errorText();
            },
            said, seen);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            std::cout << "[  SKIPPED ] " << c.name << ": no file system of its own can be mounted here\n";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::istringstream found(TempFolder::readFile(seen));
        int how = 0;
        found >> how;
        // The product's build dies of the signal; the sanitizers' builds report it and end with 1.
        EXPECT_TRUE(how == SIGSEGV || how == -1) << how;
        std::string rest((std::istreambuf_iterator<char>(found)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest.find("plug-in-crash."), std::string::npos) << "a record that could not be written is left: " << rest;
        EXPECT_EQ(rest.find("crashed the program"), std::string::npos) << rest;
        EXPECT_NE(said.find("AudioComponentRegistry: this crash of '" + module + "' could not be recorded in the cache folder '" +
                            folder + "' " + c.why),
                  std::string::npos)
            << said;
        EXPECT_TRUE(recordNamesIn(folder).empty());
    }
}

// A cache folder that cannot be made (a home folder the user may not write to, a file in its
// way) is said with that cause and how to mend it, not as a folder that cannot be opened because
// it is not there: crashes of plug-ins are not recorded meanwhile, nor trials remembered. Root may
// write anywhere: the child that tries drops to an ordinary user's rights first.
TEST_F(AudioComponentBundles, ACacheFolderThatCannotBeMadeIsSaidWithItsCauseAndHowToMendIt) {
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    const std::string locked = tmp_ / "locked";
    fs::create_directories(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    std::ofstream(tmp_ / "file") << "no folder\n";
    struct Case {
        const char* name;
        std::string cacheHome;  // XDG_CACHE_HOME
        std::string cause;
        std::string mend;
    };
    const Case cases[] = {
        {"its home folder is not the user's to write to", locked + "/cache",
         "(Permission denied: you may not write to '" + locked + "')",
         "To mend it, make '" + locked + "' writable for you (chmod u+w '" + locked +
             "', or ask its owner), or set XDG_CACHE_HOME to a folder of your own."},
        {"a file stands in its way", tmp_ / "file/cache",
         "(Not a directory: a file stands where a folder on its way should be)",
         "To mend it, move away the file that stands in the folder's way, or set XDG_CACHE_HOME to a folder of your own."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv cacheHome("XDG_CACHE_HOME", c.cacheHome);
        const std::string folder = fs::path(cacheFile()).parent_path();
        std::string said;
        const int status = inAChild(
            [] {
                if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(testing_support::kNobody) != 0 ||
                                         ::setuid(testing_support::kNobody) != 0)) {
                    ::_exit(4);
                }
                return std::string(audio_component_crash::guardHost() ? "recorded" : "not recorded");
            },
            said, tmp_ / "result");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << said;
        EXPECT_EQ(TempFolder::readFile(tmp_ / "result"), "not recorded");
        EXPECT_EQ(said, "AudioComponentRegistry: the cache folder '" + folder + "' could not be made " + c.cause +
                            ": crashes of plug-ins are not recorded and plug-in trials are not remembered in this run. " +
                            c.mend + "\n");
        EXPECT_FALSE(fs::exists(folder));
    }
}

// An end of the process is judged by whose code called it. From a module's code inside a call
// into it (here its factory), the end is the module's: a line names the module and what it
// called, a record is left, and the process ends with the host's status for it (1 until a host
// chooses), not the module's 0. The host's own end is never a module's, also while another
// thread is inside a call into a module (as the render thread is while a program plays) and
// from host code a module called back: exit, _exit, _Exit and quick_exit end the process with
// the status asked for, and nothing blames the module.
TEST_F(AudioComponentBundles, AnEndOfTheProcessIsTheModulesOnlyFromItsOwnCodeInsideACallIntoIt) {
    const std::string module = fs::canonical(copyBundle(tmp_ / "plugins", std::string(QOV_TEST_MODULES_DIR) +
                                                                                "/qov_test_module_buggy.so") +
                                             "/QOV Dudurod Extension.so");
    struct Case {
        const char* name;
        const char* bug;  // QOV_TEST_BUG of the module (buggy.cpp)
        int status;
        bool blamed;
        std::function<void(module_calls::Owner)> end;  // on the main thread, the module's owner given
    };
    const auto none = [](module_calls::Owner) {};
    const Case cases[] = {
        {"the module's factory calls exit(0)", "exit(0) in its factory", 1, true, none},
        {"the host calls exit", "", 5, false,
         [](module_calls::Owner) {
             // The C library's exit runs this first and ends with its status, before the static
             // destructors: in a child forked from this test process they would wait for the
             // parent's threads (an earlier test's queue workers), which the child does not have.
             ::on_exit([](int status, void*) { ::_exit(status); }, nullptr);
             std::exit(5);
         }},
        {"the host calls _exit", "", 6, false, [](module_calls::Owner) { ::_exit(6); }},
        {"the host calls _Exit", "", 7, false, [](module_calls::Owner) { std::_Exit(7); }},
        {"the host calls quick_exit", "", 8, false, [](module_calls::Owner) { std::quick_exit(8); }},
        {"host code the module called back calls _exit", "", 9, false,
         [](module_calls::Owner owner) {
             module_calls::ModuleCall call(owner);
             module_calls::HostCall back;
             ::_exit(9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv bug("QOV_TEST_BUG", c.bug);
        std::string said;
        const int status = inAChild(
            [&] {
                AudioComponentRegistry registry;
                registry.registerBundles(tmp_ / "plugins");
                auto unit = registry.instantiate(kFlanger);
                if (!unit) return "no unit: " + unit.error().localizedDescription;
                const module_calls::Owner owner = module_calls::ownerOfObject(unit->get());
                if (owner <= 0) return std::string("the unit is not the module's");
                // A thread inside a call into the module for good.
                std::atomic<bool> inside{false};
                std::thread([owner, &inside] {
                    module_calls::ModuleCall call(owner);
                    inside = true;
                    for (;;) ::pause();
                }).detach();
                while (!inside) std::this_thread::yield();
                c.end(owner);
                return std::string("the process did not end");
            },
            said, tmp_ / "result");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
            << status << " " << TempFolder::readFile(tmp_ / "result") << said;
        const auto records = recordNamesIn(fs::path(cacheFile()).parent_path());
        if (c.blamed) {
            EXPECT_NE(said.find("AudioComponentRegistry: the plug-in module '" + module +
                                "' ended the program from inside a call of the program's into it (exit(0) called at "
                                "offset 0x"),
                      std::string::npos)
                << said;
            EXPECT_EQ(records.size(), 1u) << said;
        } else {
            EXPECT_EQ(said.find("ended the program"), std::string::npos) << said;
            EXPECT_TRUE(records.empty()) << said;
        }
        for (const auto& name : records) fs::remove(fs::path(cacheFile()).parent_path() / name);
    }
}

// A record that refuses nothing is ignored and removed at the next start: empty (a write that
// failed), cut short, garbage, of another kind, or too large to be one. A record of a later
// version of the program is neither read nor removed. None says anything, and the module is
// loaded.
TEST_F(AudioComponentBundles, AnEmptyOrDamagedCrashRecordIsIgnoredAndRemovedAtTheNextStart) {
    TempFolder tmp;
    const std::string module = fs::canonical(copyBundle(tmp / "plugins", std::string(QOV_TEST_MODULES_DIR) +
                                                                              "/qov_test_module_minimal.so") +
                                             "/QOV Dudurod Extension.so");
    const std::string folder = fs::path(cacheFile()).parent_path();
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const std::string line = "crashed\t" + identityFields(module) + "\t" + module + "\tSIGSEGV at offset 0x10 of the module\n";
    struct Case {
        const char* name;
        std::string text;
        bool removed;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"its header only", "qov-plugin-crash 1\n", true},
        {"cut short", "qov-plugin-crash 1\n" + line.substr(0, line.size() / 2), true},
        {"garbage", std::string(300, '\x9c') + "\n\t\t%%\n", true},
        {"a line of another kind", "qov-plugin-crash 1\nloading\t" + line.substr(line.find('\t') + 1), true},
        {"too large to be a record", "qov-plugin-crash 1\n" + line + std::string(70000, '#'), true},
        {"another program's file", "qov-plugin-trials 2\n" + line, true},
        {"a later version's record", "qov-plugin-crash 2\n" + line, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string record = folder + "/plug-in-crash.4000007-1797228782.000000001";
        std::ofstream(record, std::ios::binary | std::ios::trunc) << c.text;
        ::chmod(record.c_str(), 0600);
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(tmp / "plugins"), 1);
        EXPECT_EQ(output.errorText(), "");
        auto unit = registry.instantiate(kFlanger);
        ASSERT_FALSE(unit) << "the minimal module makes no unit";
        EXPECT_NE(unit.error().localizedDescription.find("The minimal test module makes no unit."), std::string::npos)
            << unit.error().localizedDescription << " (the module was refused)";
        EXPECT_EQ(fs::exists(record), !c.removed);
        fs::remove(record);
    }
}

// A module file has one crash record at most: of several records of the same unchanged module
// file (left by programs that crashed side by side, or by an earlier version), a start keeps the
// newest, removes the others and names the one left in the refusal. Records of another module
// file are not touched.
TEST_F(AudioComponentBundles, SeveralCrashRecordsOfOneModuleFileBecomeOne) {
    TempFolder tmp;
    const std::string module = fs::canonical(copyBundle(tmp / "plugins", std::string(QOV_TEST_MODULES_DIR) +
                                                                              "/qov_test_module_minimal.so") +
                                             "/QOV Dudurod Extension.so");
    const std::string other = fs::canonical(copyBundle(tmp / "others", std::string(QOV_TEST_MODULES_DIR) +
                                                                            "/qov_test_module_minimal.so") +
                                            "/QOV Dudurod Extension.so");
    const std::string folder = fs::path(cacheFile()).parent_path();
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    // The records, the oldest first.
    auto write = [&](const std::string& name, const std::string& of, const std::string& what, int minutesAgo) {
        const std::string file = folder + "/" + name;
        std::ofstream(file) << "qov-plugin-crash 1\ncrashed\t" << identityFields(of) << "\t" << of << "\t" << what << "\n";
        ::chmod(file.c_str(), 0600);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
        return file;
    };
    std::vector<std::string> older;
    for (int i = 0; i < 40; ++i) {
        older.push_back(write(fmt::format("plug-in-crash.{}-1797228782.000000001", 4000100 + i), module,
                              "SIGSEGV at offset 0x10 of the module", 100 - i));
    }
    const std::string newest = write("plug-in-crash.4000001-1797228999.000000001", module, "SIGBUS at offset 0x20 of the module", 1);
    const std::string ofTheOther = write("plug-in-crash.4000002-1797228000.000000001", other, "SIGSEGV at offset 0x30 of the module", 200);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(tmp / "plugins"), 1);
        EXPECT_EQ(output.errorLines(),
                  std::vector<std::string>{"AudioComponentRegistry: refused '" + module +
                                           "': it crashed the program at an earlier start (SIGBUS at offset 0x20 of the "
                                           "module); it is tried again when the module file changes, or when the crash "
                                           "record '" + newest + "' is removed."});
        for (const auto& file : older) EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_TRUE(fs::exists(newest));
        EXPECT_TRUE(fs::exists(ofTheOther)) << "the record of another module file was removed";
    }
}

// A path in the registry's lines is quoted: a line break or a tab in a folder's name does not
// split the line, a terminal's escape sequence does not reach the terminal, and a path with no
// such thing in it reads as it is, ready to paste into a shell.
TEST_F(AudioComponentBundles, PathsInTheRegistrysLinesAreQuoted) {
    struct Case {
        const char* name;
        std::string folder;  // a folder's name on the module's path
        std::string shown;   // how it is shown
    };
    const Case cases[] = {
        {"a plain name", "plug-ins and more", "plug-ins and more"},
        {"a line break", "plug\nins", "plug\\nins"},
        {"a tab", "plug\tins", "plug\\tins"},
        {"a terminal escape", "plug\x1b[31mins", "plug\\x1b[31mins"},
        {"a C1 control", "plug\xc2\x9b" "31mins", "plug\\xc2\\x9b31mins"},
        {"a quote", "plug'ins", "plug\\'ins"},
        {"no UTF-8", "plug\xffins", "plug\\xffins"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string plugins = tmp / c.folder;
        fs::resize_file(copyBundle(plugins) + "/QOV Dudurod Extension.so", 4096);
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(plugins), 1);
        const auto lines = output.errorLines();
        ASSERT_EQ(lines.size(), 1u) << output.errorText();
        const bool plain = c.folder == c.shown;
        const std::string path = fs::canonical(tmp.path()).string() + "/" + c.shown + "/QOV Dudurod Extension.appex/QOV Dudurod Extension.so";
        EXPECT_TRUE(lines[0].starts_with("AudioComponentRegistry: refused " + std::string(plain ? "'" : "$'") + path + "': it is cut short"))
            << lines[0];
        for (const char byte : lines[0]) EXPECT_GE(static_cast<unsigned char>(byte), 0x20u) << lines[0];
    }
}

// The trial's error output is quoted only where it says why the trial stopped: the system
// loader's lines and the trial program's own. A library's warning (a font library's, written
// while the view was drawn) is no reason and is not quoted.
TEST_F(AudioComponentBundles, WhatATrialSaidIsQuotedOnlyFromTheLoaderOrTheTrialProgram) {
    struct Case {
        const char* name;
        std::string errors;  // what the trial program writes to its error output
        std::string said;    // what the refusal quotes ("": nothing)
    };
    const Case cases[] = {
        {"a font library's warning only", "Fontconfig warning: ignoring UTF-8: not a valid region tag\n", ""},
        {"the loader, then a warning",
         "Inconsistency detected by ld.so: dl-lookup.c: 111: check_match: Assertion failed\nFontconfig error: no config\n",
         "Inconsistency detected by ld.so: dl-lookup.c: 111: check_match: Assertion failed"},
        {"the trial program's own line", "Pango-WARNING: something\nanswering-trial: the GLib library stopped\n",
         "answering-trial: the GLib library stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder programs;
        const std::string answering = programs / "answering-trial";
        programs.write("errors", c.errors);
        std::ofstream(answering) << "#!/bin/sh\nprintf 'trying\\n' >&3\ncat '" << (programs / "errors") << "' >&2\nexit 1\n";
        ::chmod(answering.c_str(), 0755);
        testing_support::useAudioComponentTrialProgram(answering);
        TempFolder folder;
        copyBundle(folder / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(folder / "plugins"), 1);
        const auto lines = output.errorLines();
        ASSERT_EQ(lines.size(), 1u) << output.errorText();
        EXPECT_NE(lines[0].find("it stopped its trial load in a separate process with status 1"), std::string::npos) << lines[0];
        if (c.said.empty()) {
            EXPECT_EQ(lines[0].find("it said"), std::string::npos) << lines[0];
        } else {
            EXPECT_NE(lines[0].find("; it said: \"" + c.said + "\"."), std::string::npos) << lines[0];
        }
    }
}

// A trial that told of a crash and then does not end (a handler that runs after the guard's
// account hangs, as a sanitizer's report can when no memory is left) is judged by its account
// within seconds, not after the wall limit.
TEST_F(AudioComponentBundles, ATrialThatToldOfACrashAndHangsIsJudgedByItsAccountAtOnce) {
    TempFolder programs;
    const std::string hanging = programs / "crashing-trial";
    std::ofstream(hanging) << "#!/bin/sh\nprintf 'trying\\ncrashed\\tmodule\\tSIGSEGV\\n' >&3\nexec sleep 60\n";
    ::chmod(hanging.c_str(), 0755);
    testing_support::useAudioComponentTrialProgram(hanging);
    testing_support::setAudioComponentTrialLimits(0, 60);
    TempFolder folder;
    copyBundle(folder / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(registry.registerBundles(folder / "plugins"), 1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0)
        << "the trial was given its wall limit";
    const auto lines = output.errorLines();
    ASSERT_EQ(lines.size(), 1u) << output.errorText();
    EXPECT_NE(lines[0].find("': it crashed when it was tried in a separate process (SIGSEGV"), std::string::npos) << lines[0];
}

// Too many open files (ulimit -n) is said as what it is, a limit of the machine, wherever it
// stops the registry: listing a plug-in folder, opening a module to check it, loading it; the
// module is not loaded in this run, nothing is held against it and nothing says its bundle is
// damaged. Each case runs in a process of its own whose descriptors are all taken.
TEST_F(AudioComponentBundles, TooManyOpenFilesIsSaidAsTheLimitAndHoldsNothingAgainstTheModule) {
    TempFolder tmp;
    const std::string bundle = copyBundle(tmp / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
    const std::string module = fs::canonical(bundle + "/QOV Dudurod Extension.so");
    // The module's trial, as an earlier start kept it.
    {
        AudioComponentRegistry registry;
        ASSERT_EQ(registry.registerBundles(tmp / "plugins"), 1);
    }
    const auto takeEveryDescriptor = [] {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 256);
        ::setrlimit(RLIMIT_NOFILE, &files);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
    };
    struct Case {
        const char* name;
        std::function<std::string()> run;  // in the child, with every descriptor taken where it counts
        std::string says;
    };
    const Case cases[] = {
        {"listing the plug-in folder",
         [&] {
             testing_support::CapturedOutput output;
             AudioComponentRegistry registry;
             takeEveryDescriptor();
             registry.registerBundles(tmp / "plugins");
             return output.errorText() + "limit met: " + registry.limitMetByScans() + "\n";
         },
         "AudioComponentRegistry: the plug-in folder '" + (tmp / "plugins") +
             "' cannot be read (Too many open files); its plug-ins are not loaded in this run.\nlimit met: the plug-in "
             "folder '" + (tmp / "plugins") + "' cannot be read (Too many open files)"},
        {"opening the module to check it",
         [&] {
             takeEveryDescriptor();
             const auto verdict = audio_component_trial::ModuleJudge().judge(module);
             return fmt::format("{} {} {}", static_cast<int>(verdict.kind), verdict.cause, verdict.why);
         },
         fmt::format("{} {} it cannot be opened now (Too many open files: this process has as many files open as its limit "
                     "allows (ulimit -n))",
                     static_cast<int>(audio_component_trial::Verdict::Kind::untried), kAudioComponentModuleNotTried)},
        {"loading it",
         [&] {
             testing_support::CapturedOutput output;
             AudioComponentRegistry registry;
             registry.registerBundles(tmp / "plugins");
             // The guard keeps its cache folder open, set up here for this test's folder before
             // the descriptors are taken: one set up by an earlier test of this process would let
             // go of that test's folder at the load, and the module would open in its place.
             audio_component_crash::guardHost();
             takeEveryDescriptor();
             auto unit = registry.instantiate(kFlanger);
             return output.errorText() + (unit ? std::string("loaded") : fmt::format("code {}", unit.error().code));
         },
         "AudioComponentRegistry: not loading '" + module + "' in this run: it cannot be loaded ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = tmp / "result";
        std::string errors;
        const int status = inAChild(c.run, errors, result);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string text = TempFolder::readFile(result);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("refused"), std::string::npos) << text;
        if (std::string(c.name) == "loading it") {
            EXPECT_NE(text.find("Too many open files); the next start tries it again.\n"), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with(fmt::format("code {}", kAudioComponentModuleNotTried))) << text;
        }
    }
    // Nothing was remembered against the module.
    EXPECT_EQ(TempFolder::readFile(cacheFile()).find("\nrefused\t"), std::string::npos) << TempFolder::readFile(cacheFile());
}

// Whatever way a module's own code crashes the program, the crash is put down to it: a store
// through a null pointer, a call through a null function pointer (the unwinder cannot start at
// address 0; the call that jumped there tells whose it was), its abort(), a bad pointer it hands
// to the C library, a fault in its initialiser while the system loader opens it. The record
// names the offset of the fault in the module file.
TEST_F(AudioComponentBundles, EachWayAModulesOwnCodeCrashesAProgramLeavesARecordAgainstIt) {
    struct Case {
        const char* kind;
        int signal;
    };
    for (const Case& c : {Case{"null write", SIGSEGV}, Case{"null call", SIGSEGV}, Case{"abort", SIGABRT},
                          Case{"memcpy", SIGSEGV}, Case{"initialiser", SIGSEGV}}) {
        SCOPED_TRACE(c.kind);
        TempFolder tmp;
        ScopedEnv cache("XDG_CACHE_HOME", tmp / "cache");
        ScopedEnv kind("QOV_TEST_FAULT_KIND", c.kind);
        const std::string module = fs::canonical(copyBundle(tmp / "plugins", std::string(QOV_TEST_MODULES_DIR) +
                                                                                 "/qov_test_module_faults_outside_trial.so") +
                                                 "/QOV Dudurod Extension.so");
        const int status = scanAndInstantiateInAChild(tmp / "plugins");
        // The product's build dies of the signal; the sanitizers' builds may report the crash
        // and end with status 1.
        EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == c.signal : WEXITSTATUS(status) == 1) << status;
        const auto records = crashRecords();
        ASSERT_EQ(records.size(), 1u) << "the crash left no record";
        const std::string record = TempFolder::readFile(records[0]);
        const std::string start = "qov-plugin-crash 1\ncrashed\t" + identityFields(module) + "\t" + module + "\tSIG" +
                                  ::sigabbrev_np(c.signal) + " at offset 0x";
        ASSERT_TRUE(record.starts_with(start)) << record;
        EXPECT_TRUE(record.ends_with(" of the module\n")) << record;
        // The offset lies in the module file, where its code is.
        EXPECT_LT(std::stoull(record.substr(start.size()), nullptr, 16), fs::file_size(module)) << record;
    }
}

// What an earlier version kept against a module when a program ended while it loaded (a mark
// file per program, and "it stopped the program" in the trial cache) says nothing about a
// crash: a program killed from outside left the same. It refuses nothing; a mark that no
// program holds is removed, one that a running program holds is left. The earlier cache's
// verdicts are tried again, as they may blame a module for a limit of the machine.
TEST_F(AudioComponentBundles, WhatAnEarlierVersionKeptAgainstAModuleRefusesNothing) {
    TempFolder folders;
    const std::string module = fs::canonical(copyBundle(folders / "plugins", std::string(QOV_TEST_MODULES_DIR) +
                                                                                 "/qov_test_module_minimal.so") +
                                             "/QOV Dudurod Extension.so");
    const std::string folder = fs::path(cacheFile()).parent_path();
    fs::create_directories(folder);
    auto mark = [&](const std::string& name) {
        const std::string file = folder + "/" + name;
        std::ofstream(file, std::ios::trunc) << "qov-plugin-loading 1\nloading\t" << identityFields(module) << "\t" << module
                                             << "\t\n";
        return file;
    };
    const std::string gone = mark("plug-in-loading.4000003");
    const std::string living = mark("plug-in-loading.4000001");
    const int held = ::open(living.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::ofstream(cacheFile(), std::ios::trunc)
        << "qov-plugin-trials 1\nrefused\t" << identityFields(module) << "\t" << module
        << "\tit stopped the program the last time it was loaded (it is tried again when the module file changes)\n";
    ::chmod(cacheFile().c_str(), 0600);

    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    const int before = testing_support::audioComponentTrialCount();
    EXPECT_EQ(registry.registerBundles(folders / "plugins"), 1);
    EXPECT_EQ(output.errorText(), "");
    EXPECT_EQ(testing_support::audioComponentTrialCount(), before + 1) << "the module was not tried";
    auto unit = registry.instantiate(kFlanger);
    ASSERT_FALSE(unit) << "the minimal module makes no unit";
    EXPECT_NE(unit.error().localizedDescription.find("The minimal test module makes no unit."), std::string::npos)
        << unit.error().localizedDescription;
    EXPECT_FALSE(fs::exists(gone)) << "the mark of a program that is gone stays";
    EXPECT_TRUE(fs::exists(living)) << "the mark of a running program was removed";
    ::close(held);
    fs::remove(living);
}

// A trial ends with its whole process group: what a module forked while it was tried does not
// live on, whether the trial ran out of time or ended by itself.
TEST_F(AudioComponentBundles, ATrialLeavesNoProcessOfTheModuleBehind) {
    const std::string forks = std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_forks.so";
    for (const bool hangs : {true, false}) {
        SCOPED_TRACE(hangs ? "the module's loading never ends" : "the module loads");
        TempFolder folder;
        const std::string pids = folder / "pids";
        ScopedEnv pidFile("QOV_TEST_MODULE_PIDS", pids);
        std::optional<ScopedEnv> hang;
        if (hangs) hang.emplace("QOV_TEST_MODULE_HANGS", "1");
        testing_support::setAudioComponentTrialLimits(0, hangs ? 3 : 0);
        copyBundle(folder / "plugins", forks);
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(folder / "plugins"), 1);
        if (hangs) {
            ASSERT_EQ(output.errorLines().size(), 1u) << output.errorText();
            EXPECT_NE(output.errorLines()[0].find("it waited 3 seconds without finishing its trial"), std::string::npos)
                << output.errorText();
        } else {
            EXPECT_EQ(output.errorText(), "");
        }
        const auto forked = testing_support::processIdsIn(pids);
        ASSERT_EQ(forked.size(), 1u) << "the module was tried once and forked once";
        const auto left = testing_support::stillRunning(forked);
        EXPECT_TRUE(left.empty()) << "the process the module forked in its trial lives on";
        testing_support::killLeftovers(left);
    }
}

// The program ending (a user's Ctrl-C) ends a trial at once, with its process group, and no
// verdict is said or remembered after it; no more trials start.
TEST_F(AudioComponentBundles, EndingTheTrialsEndsARunningTrialAtOnceWithoutAWord) {
    testing_support::setAudioComponentTrialLimits(0, 60);
    TempFolder folder;
    const std::string pids = folder / "pids";
    ScopedEnv pidFile("QOV_TEST_MODULE_PIDS", pids);
    ScopedEnv hang("QOV_TEST_MODULE_HANGS", "1");
    copyBundle(folder / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_forks.so");
    copyBundle(folder / "later", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    const auto start = std::chrono::steady_clock::now();
    std::thread scan([&] { registry.registerBundles(folder / "plugins"); });
    const bool tried = testing_support::waitForProcessIds(pids, 30);
    AudioComponentRegistry::endModuleTrials();
    scan.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(tried) << "the module's trial never began";
    EXPECT_LT(seconds, 30.0) << "the scan waited for the trial's time limit";
    const auto left = testing_support::stillRunning(testing_support::processIdsIn(pids));
    EXPECT_TRUE(left.empty()) << "the process the module forked in its trial lives on";
    testing_support::killLeftovers(left);
    EXPECT_FALSE(registry.instantiate(kFlanger));
    // A module found later is not tried any more, and refused without a word too.
    const int trials = testing_support::audioComponentTrialCount();
    AudioComponentRegistry another;
    EXPECT_EQ(another.registerBundles(folder / "later"), 1) << "found, but not usable";
    EXPECT_FALSE(another.instantiate(kFlanger));
    EXPECT_EQ(testing_support::audioComponentTrialCount(), trials);
    EXPECT_EQ(output.errorText(), "") << "nothing is blamed after the program began to end";
    EXPECT_FALSE(fs::exists(cacheFile())) << TempFolder::readFile(cacheFile());
    testing_support::resumeAudioComponentTrials();
}

// A trial that cannot run says nothing about the module: the module is neither loaded untried
// nor blamed, but refused for this run, with a line that names the trial's own failure, and no
// verdict is remembered. Whatever the trial program left running ends with it.
TEST_F(AudioComponentBundles, AModuleWhoseTrialCannotRunIsRefusedForThisRunWithTheTrialsFailure) {
    TempFolder programs;
    const std::string notExecutable = programs / "not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    ::chmod(notExecutable.c_str(), 0644);
    // A trial program that hangs before it says it is trying, with a process of its own.
    const std::string hanging = programs / "hanging";
    std::ofstream(hanging) << "#!/bin/sh\nsleep 60 &\necho $! >> \"$QOV_TEST_MODULE_PIDS\"\nwait\n";
    ::chmod(hanging.c_str(), 0755);
    const std::string pids = programs / "pids";
    ScopedEnv pidFile("QOV_TEST_MODULE_PIDS", pids);
    const std::string withoutDescriptors = programs / "without-descriptors";
    std::ofstream(withoutDescriptors) << "#!/bin/sh\necho \"$0: error while loading shared libraries: "
                                         "libqov_platform_audiotoolbox.so: cannot open shared object file: Error 24\" >&2\n"
                                         "exit 127\n";
    ::chmod(withoutDescriptors.c_str(), 0755);
    struct Case {
        const char* name;
        std::string program;  // empty: none
        std::string failure;  // in the refusal line, after the module's path
        std::int64_t cause;   // the instantiation's error code: the program's fault, or the machine's
        double wallSeconds = 0;
    };
    const Case cases[] = {
        {"no trial program", "", "there is no trial program", kAudioComponentModuleNoTrial},
        {"trial program missing", "/nonexistent/qov-plugin-probe",
         "there is no trial program '/nonexistent/qov-plugin-probe'", kAudioComponentModuleNoTrial},
        {"trial program not executable", notExecutable, "the trial program '" + notExecutable + "' cannot be run",
         kAudioComponentModuleNoTrial},
        {"trial program that does not run", "/bin/false", "the trial program '/bin/false' did not run",
         kAudioComponentModuleNoTrial},
        {"trial program that hangs", hanging, "the trial program '" + hanging + "' did not start within 1 seconds",
         kAudioComponentModuleNotTried, 1},
        // The system loader could not open a library the trial program needs: no file
        // descriptor was left (ld.so writes the errno as a number), a limit of the machine.
        {"trial program without a file descriptor for its libraries", withoutDescriptors,
         "the trial program '" + withoutDescriptors + "' could not be started; it said: \"" + withoutDescriptors +
             ": error while loading shared libraries: libqov_platform_audiotoolbox.so: cannot open shared object file: "
             "Error 24\"",
         kAudioComponentModuleNotTried},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::useAudioComponentTrialProgram(c.program);
        testing_support::setAudioComponentTrialLimits(0, c.wallSeconds);
        TempFolder folder;
        const std::string bundle =
            copyBundle(folder / "plugins", std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
        const std::string module = fs::canonical(bundle).string() + "/QOV Dudurod Extension.so";
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        ASSERT_EQ(registry.registerBundles(folder / "plugins"), 1) << "found, but not usable";
        // Nothing is refused for good: the line says the module is left out of this run.
        const std::string line = "AudioComponentRegistry: not loading '" + module +
                                 "' in this run: it cannot be tried in a separate process before it is loaded (" + c.failure +
                                 "); the next start tries it again.";
        EXPECT_EQ(output.errorLines(), std::vector<std::string>{line});
        auto unit = registry.instantiate(kFlanger);
        ASSERT_FALSE(unit);
        EXPECT_NE(unit.error().localizedDescription.find(c.failure), std::string::npos)
            << unit.error().localizedDescription << " (the module was loaded)";
        EXPECT_EQ(unit.error().code, c.cause);
        EXPECT_EQ(output.errorLines().size(), 1u) << output.errorText();
        EXPECT_FALSE(fs::exists(cacheFile())) << "nothing is remembered: " << TempFolder::readFile(cacheFile());
        const auto left = testing_support::stillRunning(testing_support::processIdsIn(pids));
        EXPECT_TRUE(left.empty()) << "the trial program's own process lives on";
        testing_support::killLeftovers(left);
    }
    testing_support::useAudioComponentTrialProgram(std::string(QOV_PLUGIN_TRIAL_PROGRAM));
    EXPECT_FALSE(testing_support::processIdsIn(pids).empty()) << "the hanging trial program started its process";

    // The header check still keeps a module cut short away from the system loader.
    TempFolder cut;
    fs::resize_file(copyBundle(cut / "plugins") + "/QOV Dudurod Extension.so", 4096);
    testing_support::CapturedOutput refused;
    AudioComponentRegistry other;
    ASSERT_EQ(other.registerBundles(cut / "plugins"), 1);
    EXPECT_FALSE(other.instantiate(kFlanger));
    ASSERT_EQ(refused.errorLines().size(), 1u);
    EXPECT_NE(refused.errorLines()[0].find("it is cut short"), std::string::npos) << refused.errorText();
}

}  // namespace
