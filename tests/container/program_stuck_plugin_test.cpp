// A plug-in module that never returns from a call of the program's costs one start at most:
// the program finds the call stuck (waiting, or keeping the processor busy, inside it), names
// the module, the call and the record it leaves, keeps the recording whole and ends (or, for the
// unit's making, goes on without the effect), and the next starts refuse the module. After
// Ctrl-C or SIGTERM it ends within seconds. The program's own flanger on a machine busy with
// other work is never found stuck, however slow it gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/avfoundation/WavFloatHeader.h"
#include "support/ProgramRunner.h"
#include "support/SoxReader.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::TempFolder;

const std::string kProgram = QOV_PROGRAM;
const std::string kBundle = QOV_CONTAINER_BUNDLE_DIR;
const std::string kAppex = "bundle/PlugIns/QOV Dudurod Extension.appex";

// The program's own bundle at temp/bundle with the stalling test module (stalls.cpp) as its
// flanger, no other plug-in folder and a cache folder of its own.
std::map<std::string, std::string> stallingBundle(const TempFolder& temp) {
    std::filesystem::create_directories(temp / kAppex);
    std::filesystem::create_directory_symlink(kBundle + "/Resources", temp / "bundle/Resources");
    std::filesystem::copy_file(kBundle + "/PlugIns/QOV Dudurod Extension.appex/Info.plist",
                               temp / (kAppex + "/Info.plist"));
    std::filesystem::copy_file(std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_stalls.so",
                               temp / (kAppex + "/QOV Dudurod Extension.so"));
    // The program that ends at once leaves what the leak checker would report.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"QOV_BUNDLE_DIR", temp / "bundle"},
            {"XDG_DATA_HOME", temp / "data"},
            {"XDG_DATA_DIRS", temp / "system"},
            {"XDG_CACHE_HOME", temp / "cache"},
            {"QOV_TEST_STALL_MARK", temp / "stalled"},
            {"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}};
}

std::vector<std::string> records(const std::string& cacheFolder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(cacheFolder, ec)) {
        if (item.path().filename().string().starts_with("plug-in-crash.")) found.push_back(item.path());
    }
    return found;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// The process id the module wrote when it stalled (0: it has not stalled).
pid_t stalledIn(const std::string& mark) {
    std::ifstream in(mark);
    long pid = 0;
    return in >> pid ? static_cast<pid_t>(pid) : 0;
}

// Whether the WAV file holds exactly what its header counts (sox reads it without a warning).
::testing::AssertionResult wholeRecording(const std::string& wav, const std::string& scratch) {
    const std::string bytes = testing_support::readBytes(wav);
    if (bytes.size() < kWavFloatHeaderBytes) return ::testing::AssertionFailure() << "no header: " << bytes.size() << " bytes";
    std::uint32_t riff = 0, data = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    std::memcpy(&data, bytes.data() + kWavFloatHeaderBytes - 4, 4);
    if (riff + 8 != bytes.size() || data != bytes.size() - kWavFloatHeaderBytes)
        return ::testing::AssertionFailure() << "the header counts " << data << " bytes of " << bytes.size() - kWavFloatHeaderBytes;
    const auto audio = testing_support::soxRead(wav, scratch);
    if (!audio.ok || audio.errors.find("WARN") != std::string::npos)
        return ::testing::AssertionFailure() << "sox: " << audio.errors;
    return ::testing::AssertionSuccess();
}

struct Case {
    const char* name;
    const char* stall;   // QOV_TEST_STALL
    const char* script;
    const char* call;    // the call, as the line names it
    const char* how;     // "waiting" or "keeping the processor busy"
    const char* cut;     // how the script was cut short, as its line says (nullptr: it was not)
    int status = 3;
    int signal = 0;      // sent once the module has stalled
    bool window = false;
};

constexpr const char* kPlayOn = "wait-unit 20; press play; run 30; quit";
constexpr const char* kPlayAndQuit = "wait-unit 20; press play; run 0.5; quit";
constexpr const char* kWaiting = "waiting";
constexpr const char* kBusy = "keeping the processor busy";
constexpr const char* kByThePlugIn = "when the plug-in stopped responding";

TEST(ProgramWithAStallingPlugIn, ACallThatNeverReturnsCostsOneStartThenTheModuleIsRefused) {
    const Case cases[] = {
        {"its render call waits for ever", "render waits", kPlayOn, "its render call", kWaiting, kByThePlugIn},
        {"its render call loops for ever", "render spins", kPlayOn, "its render call", kBusy, kByThePlugIn},
        {"its render call loops for ever, waiting for the main queue each turn", "render spins, syncing the main queue",
         kPlayOn, "its render call", kBusy, kByThePlugIn},
        {"its render call waits for ever, then Ctrl-C", "render waits", kPlayOn, "its render call", kWaiting,
         "by SIGINT", 130, SIGINT},
        {"its render call waits for ever, then SIGTERM", "render waits", kPlayOn, "its render call", kWaiting,
         "by SIGTERM", 143, SIGTERM},
        {"its deallocateRenderResources waits for ever as the program ends", "deallocate waits", kPlayAndQuit,
         "deallocateRenderResources", kWaiting, nullptr},
        {"its deallocateRenderResources waits for ever, then Ctrl-C", "deallocate waits", kPlayAndQuit,
         "deallocateRenderResources", kWaiting, nullptr, 130, SIGINT},
        {"its unit's destructor joins a thread that never ends", "destructor joins", kPlayAndQuit,
         "letting go of its unit", kWaiting, nullptr},
        {"its factory waits for ever", "making waits", "wait-unit 30; press play; run 0.5; quit",
         "the making of its unit", kWaiting, nullptr},
        {"its factory waits for ever, then Ctrl-C", "making waits", "wait-unit 60; quit", "the making of its unit",
         kWaiting, "by SIGINT", 130, SIGINT},
        {"a property of its unit the host sets waits for ever", "property waits", kPlayOn, "a property of its unit",
         kWaiting, kByThePlugIn},
        {"its timer's block waits for ever on the main thread", "timer waits", kPlayOn, "a job, timer or handler",
         kWaiting, kByThePlugIn},
        {"its job on the global queue never ends", "global job waits", kPlayAndQuit, "a job, timer or handler",
         kWaiting, nullptr},
        {"its render call waits for ever and Stop is pressed, in a window", "render waits",
         "wait-unit 20; press play; run 2; press stop; quit", "its render call", kWaiting, kByThePlugIn, 3, 0, true},
        {"its view's drawing waits for ever, in a window", "drawing waits",
         "wait-unit 20; press unit; press play; run 30; quit", "the drawing of its view", kWaiting, kByThePlugIn, 3, 0,
         true},
        {"its view's drawing loops for ever, in a window", "drawing spins",
         "wait-unit 20; press unit; press play; run 30; quit", "the drawing of its view", kBusy, kByThePlugIn, 3, 0,
         true},
        {"its view's drawing waits for ever, then SIGTERM, in a window", "drawing waits",
         "wait-unit 20; press unit; press play; run 30; quit", "the drawing of its view", kWaiting, "by SIGTERM", 143,
         SIGTERM, true},
        {"its view's drawing waits for ever, printing a line each second, in a window", "drawing waits, printing",
         "wait-unit 20; press unit; press play; run 30; quit", "the drawing of its view", kWaiting, kByThePlugIn, 3, 0,
         true},
        {"its view's drawing waits for ever, printing a line each second, then SIGTERM, in a window",
         "drawing waits, printing", "wait-unit 20; press unit; press play; run 30; quit", "the drawing of its view",
         kWaiting, "by SIGTERM", 143, SIGTERM, true},
    };
    struct Run {
        const Case* c;
        std::unique_ptr<TempFolder> temp;
        std::map<std::string, std::string> env;
        std::string module;
        std::vector<std::string> records;
    };
    std::vector<Run> runs;
#ifdef QOV_XVFB_RUN
    const bool display = ::access(QOV_XVFB_RUN, X_OK) == 0;
#else
    const bool display = false;
#endif
    for (const Case& c : cases) {
        if (c.window && !display) continue;  // no virtual display to open the window on
        Run r{&c, std::make_unique<TempFolder>(), {}, {}, {}};
        r.env = stallingBundle(*r.temp);
        r.env["QOV_TEST_STALL"] = c.stall;
        r.module = std::filesystem::canonical(*r.temp / (kAppex + "/QOV Dudurod Extension.so")).string();
        runs.push_back(std::move(r));
    }
    constexpr std::size_t kBatch = 5;
    for (std::size_t first = 0; first < runs.size(); first += kBatch) {
        std::vector<std::unique_ptr<ProgramRun>> started;
        const std::size_t end = std::min(runs.size(), first + kBatch);
        for (std::size_t i = first; i < end; ++i) {
            const Run& r = runs[i];
            const std::vector<std::string> args = {"--audio", "wav:" + (*r.temp / "o.wav"), "--script", r.c->script};
            if (r.c->window) {
#ifdef QOV_XVFB_RUN
                std::vector<std::string> windowed = {"-a", "-s", "-screen 0 1024x768x24", kProgram};
                windowed.insert(windowed.end(), args.begin(), args.end());
                started.push_back(std::make_unique<ProgramRun>(QOV_XVFB_RUN, windowed, r.env, *r.temp / "first"));
#endif
            } else {
                std::vector<std::string> headless = {"--headless"};
                headless.insert(headless.end(), args.begin(), args.end());
                started.push_back(std::make_unique<ProgramRun>(kProgram, headless, r.env, *r.temp / "first"));
            }
            ASSERT_TRUE(started.back()->started());
        }
        // When each module stalled (well within a minute, however busy the machine), and the
        // signal sent to those a signal ends, 0.3 s later: all of them side by side.
        using Clock = std::chrono::steady_clock;
        std::vector<std::optional<Clock::time_point>> stalled(end - first), signalled(end - first);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        for (bool waiting = true; waiting && Clock::now() < deadline;) {
            waiting = false;
            for (std::size_t i = first; i < end; ++i) {
                const Run& r = runs[i];
                auto& at = stalled[i - first];
                if (!at && stalledIn(*r.temp / "stalled") != 0) at = Clock::now();
                if (at && r.c->signal && !signalled[i - first] && Clock::now() - *at >= std::chrono::milliseconds(300)) {
                    ::kill(stalledIn(*r.temp / "stalled"), r.c->signal);
                    signalled[i - first] = Clock::now();
                }
                waiting = waiting || !at || (r.c->signal && !signalled[i - first]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (std::size_t i = first; i < end; ++i) {
            Run& r = runs[i];
            ProgramRun& run = *started[i - first];
            SCOPED_TRACE(r.c->name);
            ASSERT_TRUE(stalled[i - first]) << "the module never stalled\n" << run.output() << run.errors();
            const auto from = r.c->signal ? signalled[i - first].value_or(Clock::now()) : *stalled[i - first];
            EXPECT_EQ(run.wait(120), r.c->status) << run.output() << run.errors();
            const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
            // The bound (4 s, of the processor for a loop: longer on a busy machine) and a margin for
            // the sanitizers' builds; before, it never ended.
            EXPECT_LT(seconds, 40.0) << run.errors();
            const std::string errors = run.errors();
            const auto said = linesWith(errors, "AudioComponentRegistry: '" + r.module + "' stopped responding: it did not "
                                                "return from " + r.c->call);
            ASSERT_EQ(said.size(), 1u) << errors;
            EXPECT_NE(said[0].find(std::string(", ") + r.c->how), std::string::npos) << said[0];
            r.records = records(*r.temp / "cache/bundle");
            ASSERT_EQ(r.records.size(), 1u) << errors;
            EXPECT_NE(said[0].find("record '" + r.records[0] + "'"), std::string::npos) << said[0];
            EXPECT_NE(TempFolder::readFile(r.records[0]).find(r.module), std::string::npos);
            const auto cut = linesWith(errors, "the script was cut short");
            if (r.c->cut) {
                ASSERT_EQ(cut.size(), 1u) << errors;
                EXPECT_NE(cut[0].find(r.c->cut), std::string::npos) << cut[0];
            } else {
                EXPECT_TRUE(cut.empty()) << "the script came to its end\n" << errors;
            }
            if (std::filesystem::exists(*r.temp / "o.wav")) {
                EXPECT_TRUE(wholeRecording(*r.temp / "o.wav", *r.temp / "sox"));
            }
        }
    }
    // The second and third starts refuse the module, naming the record.
    for (int start = 2; start <= 3; ++start) {
        for (std::size_t first = 0; first < runs.size(); first += kBatch) {
            std::vector<std::unique_ptr<ProgramRun>> started;
            const std::size_t end = std::min(runs.size(), first + kBatch);
            for (std::size_t i = first; i < end; ++i) {
                auto env = runs[i].env;
                env["QOV_TEST_STALL"] = "";  // it would play now
                started.push_back(std::make_unique<ProgramRun>(
                    kProgram, std::vector<std::string>{"--headless", "--audio", "null", "--script", kPlayAndQuit}, env,
                    *runs[i].temp / ("start" + std::to_string(start))));
                ASSERT_TRUE(started.back()->started());
            }
            for (std::size_t i = first; i < end; ++i) {
                const Run& r = runs[i];
                ProgramRun& run = *started[i - first];
                SCOPED_TRACE(std::string(r.c->name) + ", start " + std::to_string(start));
                EXPECT_EQ(run.wait(120), 3) << run.output() << run.errors();
                const auto refused = linesWith(run.errors(), "AudioComponentRegistry: refused '" + r.module + "'");
                ASSERT_EQ(refused.size(), 1u) << run.errors();
                EXPECT_NE(refused[0].find(std::string("it stopped responding in the program at an earlier start (stuck "
                                                      "in ") + r.c->call),
                          std::string::npos)
                    << refused[0];
                if (r.records.size() == 1) EXPECT_NE(refused[0].find(r.records[0]), std::string::npos) << refused[0];
                EXPECT_NE(run.errors().find("it stopped responding at an earlier start"), std::string::npos) << run.errors();
            }
        }
    }
}

// The program's own flanger, squeezed onto one processor beside two programs that keep it busy
// and at the lowest priority (it gets under 1% of that processor): every call into it takes far
// longer than it should (its unit's making several seconds), and it is never found stuck (it is
// runnable, not asleep, and uses little processor of its own).
TEST(ProgramWithItsFlangerOnABusyMachine, IsNeverFoundStuck) {
    if (::access("/usr/bin/taskset", X_OK) != 0 || ::access("/usr/bin/nice", X_OK) != 0)
        GTEST_SKIP() << "needs taskset and nice";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
    const std::string one = std::to_string(cpu);
    TempFolder temp;
    const std::map<std::string, std::string> env = {{"XDG_CACHE_HOME", temp / "cache"}};
    // The flanger's trial runs first, on a quiet machine (a trial that gets no processor says
    // nothing about the module, and the module would not be loaded in that run).
    ProgramRun tried(kProgram, {"--headless", "--audio", "null", "--script", "wait-unit 60; quit"}, env, temp / "tried");
    ASSERT_EQ(tried.wait(120), 0) << tried.errors();
    std::vector<std::unique_ptr<ProgramRun>> hogs;
    for (int i = 0; i < 2; ++i) {
        hogs.push_back(std::make_unique<ProgramRun>("/usr/bin/taskset", std::vector<std::string>{"-c", one, "/bin/sh", "-c",
                                                                                                  "while :; do :; done"},
                                                    std::map<std::string, std::string>{}, temp / ("hog" + std::to_string(i))));
    }
    ProgramRun run("/usr/bin/nice",
                   {"-n", "19", "/usr/bin/taskset", "-c", one, kProgram, "--headless", "--audio", "wav:" + (temp / "o.wav"),
                    "--script", "wait-unit 240; press unit; press play; run 1; press stop; quit"},
                   env, temp / "run");
    const int status = run.wait(280);
    for (auto& hog : hogs) hog->signal(SIGKILL);
    EXPECT_EQ(status, 0) << run.output() << run.errors();
    EXPECT_EQ(run.errors().find("stopped responding"), std::string::npos) << run.errors();
    EXPECT_TRUE(records(temp / "cache/QOV Dudurod").empty()) << run.errors();
    EXPECT_TRUE(wholeRecording(temp / "o.wav", temp / "sox"));
}

// The flanger's lines wait when standard output does (a pipe nobody reads for a while, a
// terminal paused with Ctrl-S): a call into it that writes a line then waits in the program's
// own code, and it is never found stuck for that.
TEST(ProgramWithItsFlangerWhoseLogWaits, IsNeverFoundStuck) {
    TempFolder temp;
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // The smallest pipe the system makes: the start's lines fill it within the flanger's making.
    (void)::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (temp / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string cache = "XDG_CACHE_HOME=" + (temp / "cache");
    std::vector<std::string> args = {kProgram, "--headless", "--audio", "null", "--script",
                                     "wait-unit 60; press unit; press play; run 1; press stop; quit"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("XDG_CACHE_HOME=")) envText.emplace_back(*e);
    envText.push_back(cache);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // Nobody reads for twice the bound; then everything is read to the end.
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * 4.0 + 1.0));
    std::string log;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) log.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string errors = TempFolder::readFile(temp / "errors");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << errors;
    EXPECT_EQ(errors.find("stopped responding"), std::string::npos) << errors;
    EXPECT_TRUE(records(temp / "cache/QOV Dudurod").empty()) << errors;
    EXPECT_NE(log.find("AUEnginePlayer: Audio engine stopping."), std::string::npos) << "the whole log arrives";
}

}  // namespace
