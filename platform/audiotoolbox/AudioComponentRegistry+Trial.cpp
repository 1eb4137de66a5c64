// Module trials: the trial process, its limits and its outcome (see
// AudioComponentRegistry+Trial.h).
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialShared.h"
#include "platform/foundation/ProcessInfo.h"

extern char** environ;

namespace audio_component_trial {
namespace __attribute__((visibility("hidden"))) detail {

std::string notTried(std::string_view failure) {
    return fmt::format("it cannot be tried in a separate process before it is loaded ({})", failure);
}

bool machineLimit(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN; }

std::string limitText(int error) {
    switch (error) {
    case EMFILE: return fmt::format("{}: this process has as many files open as its limit allows (ulimit -n)", std::strerror(error));
    case ENFILE: return fmt::format("{}: the system has as many files open as it allows", std::strerror(error));
    case ENOMEM: return fmt::format("{}: the memory of this machine, or the memory limit of this process (ulimit -v)", std::strerror(error));
    default: return fmt::format("{}: the number of processes this user may run (ulimit -u)", std::strerror(error));
    }
}

namespace {

std::string folderOfExecutable() {
    const std::string path = ProcessInfo::processInfo().executablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> findProgram(std::optional<std::string> chosen, std::string& whyNot) {
    if (chosen && chosen->empty()) {
        whyNot = "there is no trial program";
        return std::nullopt;
    }
    const std::string folder = folderOfExecutable();
    const std::string program = chosen ? *chosen : folder + "/" + kAudioComponentTrialProgram;
    struct stat st {};
    if ((!chosen && folder.empty()) || ::stat(program.c_str(), &st) != 0) {
        whyNot = fmt::format("there is no trial program {}", quotedPath(program));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
        whyNot = fmt::format("the trial program {} cannot be run", quotedPath(program));
        return std::nullopt;
    }
    if ((st.st_uid != 0 && st.st_uid != ::getuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        whyNot = fmt::format("the trial program {} may be changed by others", quotedPath(program));
        return std::nullopt;
    }
    return program;
}

namespace {

std::string signalText(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    const char* description = ::strsignal(signal);
    return fmt::format("SIG{}, {}", abbreviation ? abbreviation : std::to_string(signal).c_str(),
                       description ? description : "unknown signal");
}

// The same for a signal's name ("SIGSEGV"), as the trial program's crash line gives it.
std::string signalText(const std::string& name) {
    for (int signal = 1; signal < NSIG; ++signal) {
        const char* abbreviation = ::sigabbrev_np(signal);
        if (abbreviation && name == std::string("SIG") + abbreviation) return signalText(signal);
    }
    return oneLine(name);
}

// A pipe whose write end (for the child) lies above the descriptors the child is given, so that
// placing it there never lands it on itself (a dup2 onto itself keeps close-on-exec).
bool makePipe(int& readEnd, int& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    writeEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kAudioComponentTrialVerdictDescriptor + 1);
    ::close(ends[1]);
    readEnd = ends[0];
    if (writeEnd < 0) {
        ::close(readEnd);
        return false;
    }
    ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
    return true;
}

// The last line that the system loader or the trial program itself wrote to the trial's error
// output, for a refusal that has no reason of its own (the loader says why it stopped a process
// there). Lines of the libraries the session uses (a font library's warning) are no reason and
// are never quoted.
std::string lastErrorLine(const std::string& text, const std::string& program) {
    const std::string name = program.substr(program.rfind('/') + 1);
    std::string_view rest(text);
    std::string said;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        if (line.starts_with("Inconsistency detected by ld.so") || line.starts_with(program + ": ") ||
            line.starts_with(name + ": ")) {
            said = oneLine(line);
        }
    }
    return said;
}

// The processor time the process `pid` has used so far, in seconds; nothing when it cannot be read.
std::optional<double> processorSeconds(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return std::nullopt;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// The crash line the trial program's guard wrote, if any: whose the crash was.
struct CrashLine {
    std::string where;
    std::string signal;
};

}  // namespace

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto stop = text.find('\n', start);
        if (stop == std::string::npos) break;
        lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

namespace {

// A data folder of the trial's own (XDG_DATA_HOME), so that the module's first install, its
// clean-up and whatever else it does to its documents in a trial happen in the host, where its
// lines are seen, and never to the user's files in a process that may be killed halfway.
// Removed with what the module left in it when the trial ends.
class TrialDataFolder {
public:
    TrialDataFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/qov-plugin-trial.XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TrialDataFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TrialDataFolder(const TrialDataFolder&) = delete;
    TrialDataFolder& operator=(const TrialDataFolder&) = delete;
    // Empty when none could be made (the trial then uses the user's).
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The environment of the trial: this process's, with XDG_DATA_HOME at `dataFolder`.
std::vector<std::string> trialEnvironment(const std::string& dataFolder) {
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        if (!dataFolder.empty() && std::string_view(*e).starts_with("XDG_DATA_HOME=")) continue;
        variables.emplace_back(*e);
    }
    if (!dataFolder.empty()) variables.push_back("XDG_DATA_HOME=" + dataFolder);
    return variables;
}

// The words for a failure `error` (an errno) of this process: a limit of the machine with the
// limit to raise, or the system's words.
std::string failureText(int error) { return machineLimit(error) ? limitText(error) : std::string(std::strerror(error)); }

}  // namespace

Outcome runTrial(const std::string& program, const std::string& module, Limits limits) {
    const TrialDataFolder dataFolder;  // outlives the trial's process group
    Channel verdictPipe, errorPipe;
    int verdictWrite = -1, errorWrite = -1;
    if (!makePipe(verdictPipe.fd, verdictWrite)) {
        return Outcome::untried(notTried(fmt::format("no pipe for a trial: {}", failureText(errno))));
    }
    if (!makePipe(errorPipe.fd, errorWrite)) {
        const int err = errno;
        ::close(verdictPipe.fd);
        ::close(verdictWrite);
        return Outcome::untried(notTried(fmt::format("no pipe for a trial: {}", failureText(err))));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorWrite, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, verdictWrite, kAudioComponentTrialVerdictDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, kAudioComponentTrialVerdictDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string arg0 = program, arg1 = module;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    std::vector<std::string> variables = trialEnvironment(dataFolder.path());
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(verdictWrite);
    ::close(errorWrite);
    struct Closer {
        Channel& a;
        Channel& b;
        ~Closer() {
            ::close(a.fd);
            ::close(b.fd);
        }
    } closer{verdictPipe, errorPipe};
    if (started != 0) {
        const std::string failure =
            fmt::format("the trial program {} could not be started: {}", quotedPath(program), failureText(started));
        // The process limit, memory, files: the machine's; anything else: the program's file.
        if (machineLimit(started)) return Outcome::untried(notTried(failure));
        return Outcome::noTrialProgram(notTried(failure));
    }
    ++trialCount();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.wall));
    int status = 0;
    // crashed: it told of a crash, then did not end (a handler after the guard's that hangs).
    enum class End { exited, spun, waited, lost, abandoned, crashed } end = End::waited;
    const std::string crashPrefix = std::string("\n") + kAudioComponentTrialCrashed + "\t";
    std::optional<Clock::time_point> crashTold;
    double processorUsed = 0;
    for (;;) {
        // The child's end is seen without reaping it, so that its process group (which its id
        // names as long as it is not reaped) can be ended before the id is given back.
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == pid) {
            end = End::exited;
            break;
        }
        if (r < 0 && errno != EINTR) {  // reaped elsewhere (children ignored by the host)
            end = End::lost;
            break;
        }
        if (trialsEnded().load(std::memory_order_acquire)) {
            end = End::abandoned;
            break;
        }
        if (auto used = processorSeconds(pid)) processorUsed = *used;
        if (processorUsed >= limits.processor) {
            end = End::spun;
            break;
        }
        // A trial that told of a crash is done: what runs after the guard's account (a
        // sanitizer's report, a module's own handler) gets a few seconds to end, not the wall
        // limit.
        if (!crashTold && verdictPipe.text.find(crashPrefix) != std::string::npos) crashTold = Clock::now();
        if (crashTold && Clock::now() - *crashTold > std::chrono::seconds(5)) {
            end = End::crashed;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // Wait for output or the child's end, whichever comes first (a pipe's end shows as
        // soon as the child is gone; 10 ms at most while a module holds a pipe open, and so
        // while the program may be ending or the processor limit be reached).
        pollfd p[2];
        nfds_t count = 0;
        for (Channel* c : {&verdictPipe, &errorPipe}) {
            if (c->open) p[count++] = pollfd{c->fd, POLLIN, 0};
        }
        const int slice = static_cast<int>(std::clamp<long long>(left, 1, 10));
        if (count) {
            if (::poll(p, count, slice) > 0) {
                verdictPipe.drain();
                errorPipe.drain();
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
    // A trial that waited far too long shows, before it ends, where its threads wait.
    std::vector<ThreadWait> threads;
    if (end == End::waited && verdictPipe.text.find(crashPrefix) != std::string::npos) end = End::crashed;
    if (end == End::waited) {
        verdictPipe.drain();
        const std::string started = std::string(kAudioComponentTrialStarted) + "\n";
        threads = threadsOf(pid, module);
        if (verdictPipe.text.starts_with(started)) askWhereThreadsWait(pid, threads, verdictPipe);
    }
    if (end != End::lost) {
        // Whatever the module started in the trial's process group (processes it forked, which
        // would live on with no parent) ends with the trial; the child itself is killed too
        // when it is still running. Then the child is reaped.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    verdictPipe.drain();
    errorPipe.drain();

    // The lines the program wrote: "trying", then its verdict, and a crash line where it crashed
    // (and, when it was asked, where its threads wait).
    const std::vector<std::string> lines = linesOf(verdictPipe.text);
    std::optional<CrashLine> crash;
    std::string verdict;
    std::vector<std::string> noUnit;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string prefix = std::string(kAudioComponentTrialCrashed) + "\t";
        if (lines[i].starts_with(prefix)) {
            const std::string rest = lines[i].substr(prefix.size());
            const auto tab = rest.find('\t');
            if (!crash) crash = CrashLine{rest.substr(0, tab), tab == std::string::npos ? "" : rest.substr(tab + 1)};
        } else if (lines[i].starts_with(std::string(kAudioComponentTrialNoUnit) + "\t")) {
            noUnit.push_back(oneLine(lines[i].substr(std::string_view(kAudioComponentTrialNoUnit).size() + 1)));
        } else if (verdict.empty() && !lines[i].starts_with(std::string(kAudioComponentTrialWaits) + "\t")) {
            verdict = lines[i];
        }
    }
    // Without the first line the trial program itself did not run (it was damaged or could not
    // start), which says nothing about the module.
    const bool ran = !lines.empty() && lines[0] == kAudioComponentTrialStarted;
    const bool usable = ran && verdict == kAudioComponentTrialUsable;
    const std::string said = lastErrorLine(errorPipe.text, program);
    const std::string saying = said.empty() ? std::string() : fmt::format("; it said: \"{}\"", said);
    if (end == End::abandoned) return Outcome::untried({});  // the program is ending
    if (!ran && end == End::waited) {
        return Outcome::untried(
            notTried(fmt::format("the trial program {} did not start within {:g} seconds", quotedPath(program), limits.wall)));
    }
    if (!ran && end == End::spun) {
        return Outcome::noTrialProgram(notTried(fmt::format("the trial program {} kept the processor busy for {:g} seconds "
                                                            "before it started",
                                                            quotedPath(program), limits.processor)));
    }
    if (!ran && !(end == End::exited && WIFSIGNALED(status))) {
        // The system loader could not start it for a limit of the machine (no file or memory
        // left for the libraries it needs): the machine's doing, not the program's.
        if (loaderMetALimit(said)) {
            return Outcome::untried(
                notTried(fmt::format("the trial program {} could not be started{}", quotedPath(program), saying)));
        }
        return Outcome::noTrialProgram(notTried(fmt::format("the trial program {} did not run{}", quotedPath(program), saying)));
    }
    switch (end) {
        case End::abandoned:
        case End::spun:
            // The processor time is the module's own doing, whatever the machine's load.
            return Outcome::refused(
                fmt::format("it kept the processor busy for {:g} seconds without finishing its trial in a separate "
                            "process",
                            limits.processor),
                true);
        case End::waited:
            return judgeBlockedTrial(threads, limits.wall, processorUsed);
        case End::lost:
            if (usable) return {Verdict::Kind::usable, 0, {}, false, std::move(noUnit)};
            return Outcome::untried(notTried("its trial ended without a verdict"));
        case End::exited:
        case End::crashed:
            break;
    }
    // A crash the trial program's guard accounted for is judged by its account (a sanitizer's
    // build reports the crash and ends with status 1 rather than by the signal). The trial
    // process exists only to try the module: a crash there is the module's doing, also where the
    // program's code faults on what the module handed it, unless the machine's limit was met.
    if (crash) {
        const std::string stage = usable ? "closed after a trial load" : "tried";
        const std::string what = signalText(crash->signal);
        if (crash->where == kAudioComponentTrialCrashInModule) {
            return Outcome::refused(
                fmt::format("it crashed when it was {} in a separate process ({}){}", stage, what, saying), true);
        }
        if (crash->where == kAudioComponentTrialCrashAtLimit)
            return Outcome::untried(notTried(fmt::format("its trial met a limit of this machine ({}){}", what, saying)));
        return Outcome::refused(fmt::format("it crashed when it was {} in a separate process ({}, in code outside its own "
                                            "that ran only for it){}",
                                            stage, what, saying),
                                true);
    }
    if (WIFSIGNALED(status)) {
        // No account of the crash: stopped from outside (a kill, the out-of-memory killer), or
        // a crash the guard could not see (its handlers replaced, a stack overflow).
        return Outcome::untried(
            notTried(fmt::format("its trial was stopped by {}{}", signalText(WTERMSIG(status)), saying)));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0 && usable) return {Verdict::Kind::usable, 0, {}, true, std::move(noUnit)};
    if (code == 1 && ran && !usable && loadFailedAtALimit(verdict)) {
        return Outcome::untried(notTried(fmt::format("its trial met a limit of this machine: {}{}", oneLine(verdict), saying)));
    }
    if (code == 1 && !verdict.empty() && !usable) return Outcome::refused(oneLine(verdict), verdictOfTheModuleFile(verdict, module));
    return Outcome::refused(fmt::format("it stopped its trial load in a separate process with status {}{}", code, saying),
                            true);
}

}  // namespace detail
}  // namespace audio_component_trial
