// Module trials: the header check, the trial process and its limits, and the verdicts (see
// AudioComponentRegistry+Trial.h).
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistryTesting.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"

extern char** environ;

namespace audio_component_trial {
namespace {

// How much a trial may do. A module's loading and short session take a fraction of a second of
// the processor, also on a busy machine (where only the wall clock runs longer): one that
// spends the processor limit spins. One that uses no processor but does not end within the
// wall limit waits for something: that says nothing sure about the module. The sanitizers'
// builds (tests only) run several times slower, and their tests run many at once.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kDefaultProcessorSeconds = 60.0;
constexpr double kDefaultWallSeconds = 180.0;
#else
constexpr double kDefaultProcessorSeconds = 10.0;
constexpr double kDefaultWallSeconds = 30.0;
#endif
// The trial cache: its first line and how many verdicts it keeps. Version 2: the verdicts of
// version 1 may blame a module for a limit of the machine, and are tried again.
constexpr std::string_view kCacheHeader = "qov-plugin-trials 2";
constexpr std::size_t kMaximumCacheEntries = 512;

struct Hooks {
    std::mutex mutex;
    std::optional<std::string> program;
    double processorSeconds = kDefaultProcessorSeconds;
    double wallSeconds = kDefaultWallSeconds;
    std::function<std::optional<std::string>(const std::string&)> standIn;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

std::atomic<int>& trialCount() {
    static std::atomic<int> count{0};
    return count;
}

// Set when the program ends: a trial running ends at once, and none starts any more.
std::atomic<bool>& trialsEnded() {
    static std::atomic<bool> ended{false};
    return ended;
}

// The reason given for a module whose trial could not run to an end: that says nothing about
// the module, which is neither loaded untried nor blamed, only left out of this run.
std::string notTried(std::string_view failure) {
    return fmt::format("it cannot be tried in a separate process before it is loaded ({}); it is not loaded in this run",
                       failure);
}

// Whether a trial's "it cannot be loaded (...)" verdict is the system loader running out of
// memory: it could not map the module or a library it needs (an address-space limit, a machine
// short of memory at that moment). That says nothing of the module, and the next start may load
// it. (The loader names no cause for a failed mapping; a mount that forbids running code fails
// the same way, and is then found again at each start rather than remembered.)
// The loader's text ends with its cause: the file names before it (a folder called "out of
// memory") decide nothing.
bool loaderRanOutOfMemory(const std::string& verdict) {
    std::string_view text(verdict);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (!text.starts_with("it cannot be loaded (") || !text.ends_with(')')) return false;
    text.remove_suffix(1);
    for (const std::string_view cause : {"failed to map segment from shared object", "cannot map zero-fill pages",
                                         "Cannot allocate memory", "out of memory"}) {
        if (!text.ends_with(cause)) continue;
        const std::string_view before = text.substr(0, text.size() - cause.size());
        if (before.ends_with(": ") || before == "it cannot be loaded (") return true;
    }
    return false;
}

std::string folderOfExecutable() {
    const std::string path = ProcessInfo::processInfo().executablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Why the file at `path` must not be handed to the system loader, or nothing when it may: it
// must be a shared library for this machine whose header, program headers and segments all lie
// within the file. The loader maps segments without looking at the file's size, and touching a
// mapping past the end of a file cut short (an interrupted copy) kills the process with SIGBUS.
std::optional<std::string> headerProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "it cannot be read";
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "it cannot be read";
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return "it is empty, not a plug-in module";
    ElfW(Ehdr) header{};
    if (size < sizeof header || ::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "it is not a plug-in module (it has no module header)";
    }
#if __ELF_NATIVE_CLASS == 64
    constexpr unsigned char kClass = ELFCLASS64;
#else
    constexpr unsigned char kClass = ELFCLASS32;
#endif
    constexpr unsigned char kData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    // The machine this process runs on, read from the kernel's own module mapped into it.
    const auto* own = reinterpret_cast<const ElfW(Ehdr)*>(::getauxval(AT_SYSINFO_EHDR));
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData ||
        (own && header.e_machine != own->e_machine)) {
        return "it is a module for another kind of machine";
    }
    if (header.e_type != ET_DYN) return "it is not a loadable library";
    const std::uint64_t tableEnd =
        static_cast<std::uint64_t>(header.e_phoff) + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phoff > size || tableEnd > size) {
        return fmt::format("it is cut short or damaged: its segment table lies past its end ({} bytes)", size);
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    const auto tableBytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
    if (::pread(fd, segments.data(), static_cast<std::size_t>(tableBytes), static_cast<off_t>(header.e_phoff)) != tableBytes)
        return "it cannot be read";
    for (const auto& segment : segments) {
        const std::uint64_t offset = segment.p_offset, length = segment.p_filesz;
        if (length == 0) continue;
        if (offset > size || length > size - offset) {
            return fmt::format("it is cut short: it holds {} bytes, but its contents reach to byte {}", size,
                               offset + length);
        }
    }
    return std::nullopt;
}

// The trial program, or why there is none. It must be ours as the modules must be: a regular
// executable file that belongs to root or to us and that nobody else may change.
std::optional<std::string> findProgram(std::string& whyNot) {
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(hooks().mutex);
        chosen = hooks().program;
    }
    if (chosen && chosen->empty()) {
        whyNot = "there is no trial program";
        return std::nullopt;
    }
    const std::string folder = folderOfExecutable();
    const std::string program = chosen ? *chosen : folder + "/" + kAudioComponentTrialProgram;
    struct stat st {};
    if ((!chosen && folder.empty()) || ::stat(program.c_str(), &st) != 0) {
        whyNot = fmt::format("there is no trial program '{}'", program);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
        whyNot = fmt::format("the trial program '{}' cannot be run", program);
        return std::nullopt;
    }
    if ((st.st_uid != 0 && st.st_uid != ::getuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        whyNot = fmt::format("the trial program '{}' may be changed by others", program);
        return std::nullopt;
    }
    return program;
}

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

// A pipe from the trial process: its read end here (non-blocking) and what came through it.
struct Channel {
    int fd = -1;
    bool open = true;
    std::string text;

    // Reads what is there now; keeps the first 4 KiB.
    void drain() {
        char buffer[512];
        while (open) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                if (text.size() < 4096) text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                open = false;
            } else if (errno != EINTR) {
                return;
            }
        }
    }
};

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

// The last line of what the trial process wrote to its error output, for a refusal that has
// no reason of its own (the system loader says why it stopped a process there).
std::string lastErrorLine(const std::string& text) {
    std::string_view rest(text);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
    const auto lineStart = rest.rfind('\n');
    if (lineStart != std::string_view::npos) rest.remove_prefix(lineStart + 1);
    return oneLine(rest);
}

// What one trial found out. `remember` is false for what may go another way next time.
struct Outcome {
    Verdict::Kind kind = Verdict::Kind::refused;
    std::int64_t cause = kAudioComponentModuleUnusable;
    std::string why;
    bool remember = false;

    static Outcome refused(std::string why, bool remember) {
        return {Verdict::Kind::refused, kAudioComponentModuleUnusable, std::move(why), remember};
    }
    // The trial could not run to an end (the machine; the program is ending when `why` is empty).
    static Outcome untried(std::string why) {
        return {Verdict::Kind::untried, kAudioComponentModuleNotTried, std::move(why), false};
    }
    // There is no working trial program.
    static Outcome noTrialProgram(std::string why) {
        return {Verdict::Kind::untried, kAudioComponentModuleNoTrial, std::move(why), false};
    }
};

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

// Starts the trial program on `module` and waits for its verdict. A program that spends
// `limits.processor` seconds of the processor, or runs `limits.wall` seconds of the wall clock,
// is killed. The child gets no descriptor of ours but the two pipes (its verdict, its error
// output, which is kept to name the cause of a failure and never reaches the user's terminal),
// no input, its signals as defaults, and a process group of its own, so a Ctrl-C at the
// terminal meant for the host does not count as a crash.
struct Limits {
    double processor;
    double wall;
};

Outcome runTrial(const std::string& program, const std::string& module, Limits limits) {
    Channel verdictPipe, errorPipe;
    int verdictWrite = -1, errorWrite = -1;
    if (!makePipe(verdictPipe.fd, verdictWrite)) {
        return Outcome::untried(notTried(fmt::format("no pipe for a trial: {}", std::strerror(errno))));
    }
    if (!makePipe(errorPipe.fd, errorWrite)) {
        const int err = errno;
        ::close(verdictPipe.fd);
        ::close(verdictWrite);
        return Outcome::untried(notTried(fmt::format("no pipe for a trial: {}", std::strerror(err))));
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
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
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
            fmt::format("the trial program '{}' could not be started: {}", program, std::strerror(started));
        // The process limit, or memory: the machine's; anything else: the program's file.
        if (started == EAGAIN || started == ENOMEM) return Outcome::untried(notTried(failure));
        return Outcome::noTrialProgram(notTried(failure));
    }
    ++trialCount();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.wall));
    int status = 0;
    enum class End { exited, spun, waited, lost, abandoned } end = End::waited;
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

    // The lines the program wrote: "trying", then its verdict, and a crash line where it crashed.
    std::vector<std::string> lines;
    const std::string& text = verdictPipe.text;
    for (std::size_t start = 0; start < text.size();) {
        const auto stop = text.find('\n', start);
        if (stop == std::string::npos) break;  // an unfinished line is no verdict
        lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    std::optional<CrashLine> crash;
    std::string verdict;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string prefix = std::string(kAudioComponentTrialCrashed) + "\t";
        if (lines[i].starts_with(prefix)) {
            const std::string rest = lines[i].substr(prefix.size());
            const auto tab = rest.find('\t');
            if (!crash) crash = CrashLine{rest.substr(0, tab), tab == std::string::npos ? "" : rest.substr(tab + 1)};
        } else if (verdict.empty()) {
            verdict = lines[i];
        }
    }
    // Without the first line the trial program itself did not run (it was damaged or could not
    // start), which says nothing about the module.
    const bool ran = !lines.empty() && lines[0] == kAudioComponentTrialStarted;
    const bool usable = ran && verdict == kAudioComponentTrialUsable;
    const std::string said = lastErrorLine(errorPipe.text);
    const std::string saying = said.empty() ? std::string() : fmt::format("; it said: \"{}\"", said);
    if (end == End::abandoned) return Outcome::untried({});  // the program is ending
    if (!ran && end == End::waited) {
        return Outcome::untried(
            notTried(fmt::format("the trial program '{}' did not start within {:g} seconds", program, limits.wall)));
    }
    if (!ran && end == End::spun) {
        return Outcome::noTrialProgram(notTried(fmt::format(
            "the trial program '{}' kept the processor busy for {:g} seconds before it started", program, limits.processor)));
    }
    if (!ran && !(end == End::exited && WIFSIGNALED(status))) {
        return Outcome::noTrialProgram(notTried(fmt::format("the trial program '{}' did not run{}", program, saying)));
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
            return Outcome::untried(notTried(fmt::format(
                "its trial waited {:g} seconds without finishing, using {:.1f} seconds of the processor", limits.wall,
                processorUsed)));
        case End::lost:
            if (usable) return {Verdict::Kind::usable, 0, {}, false};
            return Outcome::untried(notTried("its trial ended without a verdict"));
        case End::exited:
            break;
    }
    // A crash the trial program's guard accounted for is judged by its account (a sanitizer's
    // build reports the crash and ends with status 1 rather than by the signal).
    if (crash) {
        const std::string stage = usable ? "closed after a trial load" : "tried";
        const std::string what = signalText(crash->signal);
        if (crash->where == kAudioComponentTrialCrashInModule) {
            return Outcome::refused(
                fmt::format("it crashed when it was {} in a separate process ({}){}", stage, what, saying), true);
        }
        if (crash->where == kAudioComponentTrialCrashAtLimit)
            return Outcome::untried(notTried(fmt::format("its trial met a limit of this machine ({}){}", what, saying)));
        return Outcome::untried(
            notTried(fmt::format("its trial crashed outside the module's code ({}){}", what, saying)));
    }
    if (WIFSIGNALED(status)) {
        // No account of the crash: stopped from outside (a kill, the out-of-memory killer), or
        // a crash the guard could not see (its handlers replaced, a stack overflow).
        return Outcome::untried(
            notTried(fmt::format("its trial was stopped by {}{}", signalText(WTERMSIG(status)), saying)));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0 && usable) return {Verdict::Kind::usable, 0, {}, true};
    if (code == 1 && ran && !usable && loaderRanOutOfMemory(verdict)) {
        return Outcome::untried(notTried(fmt::format("its trial met a limit of this machine: {}{}", oneLine(verdict), saying)));
    }
    if (code == 1 && !verdict.empty() && !usable) return Outcome::refused(oneLine(verdict), true);
    return Outcome::refused(fmt::format("it stopped its trial load in a separate process with status {}{}", code, saying),
                            true);
}

}  // namespace

ModuleJudge::ModuleJudge() { program_ = findProgram(programMissing_); }

ModuleJudge::~ModuleJudge() {
    if (!fresh_.empty()) writeCache();
}

void ModuleJudge::readCache() {
    const bool first = !cacheRead_;
    if (first) {
        const std::string folder = cacheFolder();
        if (!folder.empty()) cacheFile_ = folder + "/plug-in-trials";
    }
    cacheRead_ = true;
    if (cacheFile_.empty()) return;
    const std::string folder = cacheFile_.substr(0, cacheFile_.rfind('/'));
    if (auto why = distrustCacheItem(folder)) {
        reportDistrust(folder, *why);
        cacheTrusted_ = false;
        cached_.clear();
        return;
    }
    if (first) crashes_ = audio_component_crash::crashRecords(folder);
    if (auto why = distrustCacheItem(cacheFile_)) {
        reportDistrust(cacheFile_, *why);
        cacheTrusted_ = false;
        cached_.clear();
        return;
    }
    auto bytes = FileManager().readFile(cacheFile_, FileReadOptions{kMaximumRememberedBytes, false});
    if (!bytes) return;
    cached_.clear();
    for (auto& line : parseRemembered(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                      kCacheHeader, {"usable", "refused"})) {
        const bool usable = line.kind == "usable";
        if (!usable && line.why.empty()) continue;  // a refusal says why
        cached_[line.path] = Remembered{line.identity, usable, std::move(line.why)};
    }
}

void ModuleJudge::writeCache() {
    if (cacheFile_.empty()) return;
    // Verdicts other hosts wrote meanwhile are kept; those about files gone or changed since
    // are dropped, so the file holds no more than the modules there are.
    readCache();
    std::map<std::string, Remembered> entries;
    for (auto& [path, r] : cached_) {
        if (identify(path) == std::optional<FileIdentity>(r.identity)) entries[path] = std::move(r);
    }
    for (auto& [path, r] : fresh_) entries[path] = std::move(r);
    while (entries.size() > kMaximumCacheEntries) entries.erase(entries.begin());
    if (!cacheTrusted_) return;
    FileManager files;
    const std::string folder = cacheFile_.substr(0, cacheFile_.rfind('/'));
    (void)files.createDirectory(folder, true, FileCreationAttributes{0700});
    // The folder must be ours and no link, checked anew (it may have been made just now): the
    // write never lands where another user steers it.
    for (const std::string& path : {folder, cacheFile_}) {
        if (auto why = distrustCacheItem(path)) return reportDistrust(path, *why);
    }
    std::string text(kCacheHeader);
    text.push_back('\n');
    for (const auto& [path, r] : entries) {
        text += rememberedLineText(RememberedLine{r.usable ? "usable" : "refused", r.identity, path, r.why});
    }
    // Only a faster next start depends on it: a write that fails is let go.
    (void)files.writeAtomically(cacheFile_, text, 0600);
}

Verdict ModuleJudge::judge(const std::string& path) {
    Verdict verdict;
    verdict.cause = kAudioComponentModuleUnusable;
    const auto identity = identify(path);
    if (!identity) {
        verdict.why = "it cannot be read";
        return verdict;
    }
    verdict.identity = *identity;
    if (auto why = headerProblem(path)) {
        verdict.why = *why;
        return verdict;
    }
    // A module that crashed a program is refused, with or without trials, until it changes or
    // its record is removed.
    if (!cacheRead_) readCache();
    std::vector<const audio_component_crash::CrashRecord*> crashed;
    for (const auto& record : crashes_) {
        if (record.module == path && record.identity == *identity) crashed.push_back(&record);
    }
    if (!crashed.empty()) {
        std::string files;
        for (std::size_t i = 0; i < crashed.size(); ++i) {
            files += fmt::format("{}'{}'", i == 0 ? "" : i + 1 == crashed.size() ? " and " : ", ", crashed[i]->file);
        }
        verdict.cause = kAudioComponentModuleCrashedProgram;
        verdict.why = fmt::format("it crashed the program at an earlier start ({}); it is tried again when the module "
                                  "file changes, or when the crash record {} is removed",
                                  crashed.front()->what, files);
        return verdict;
    }
    std::function<std::optional<std::string>(const std::string&)> standIn;
    Limits limits{kDefaultProcessorSeconds, kDefaultWallSeconds};
    {
        std::lock_guard lock(hooks().mutex);
        standIn = hooks().standIn;
        limits = Limits{hooks().processorSeconds, hooks().wallSeconds};
    }
    if (standIn) {
        auto why = standIn(path);
        verdict.kind = why ? Verdict::Kind::refused : Verdict::Kind::usable;
        verdict.why = why.value_or("");
        return verdict;
    }
    if (!program_) {
        verdict.kind = Verdict::Kind::untried;
        verdict.cause = kAudioComponentModuleNoTrial;
        verdict.why = notTried(programMissing_);
        return verdict;
    }
    for (const auto* known : {&fresh_, &cached_}) {
        if (auto it = known->find(path); it != known->end() && it->second.identity == *identity) {
            verdict.kind = it->second.usable ? Verdict::Kind::usable : Verdict::Kind::refused;
            verdict.why = it->second.why;
            return verdict;
        }
    }
    if (trialsEnded().load(std::memory_order_acquire)) {
        verdict.kind = Verdict::Kind::untried;  // the program is ending: nothing to say
        verdict.cause = kAudioComponentModuleNotTried;
        return verdict;
    }
    const Outcome outcome = runTrial(*program_, path, limits);
    verdict.kind = outcome.kind;
    verdict.cause = outcome.kind == Verdict::Kind::usable ? 0 : outcome.cause;
    verdict.why = outcome.why;
    if (outcome.remember) fresh_[path] = Remembered{*identity, outcome.kind == Verdict::Kind::usable, outcome.why};
    return verdict;
}

void endTrials() { trialsEnded().store(true, std::memory_order_release); }

bool trialsHaveEnded() { return trialsEnded().load(std::memory_order_acquire); }

}  // namespace audio_component_trial

void testing_support::useAudioComponentTrialProgram(std::optional<std::string> program) {
    std::lock_guard lock(audio_component_trial::hooks().mutex);
    audio_component_trial::hooks().program = std::move(program);
}

void testing_support::setAudioComponentTrialLimits(double processorSeconds, double wallSeconds) {
    std::lock_guard lock(audio_component_trial::hooks().mutex);
    audio_component_trial::hooks().processorSeconds =
        processorSeconds > 0 ? processorSeconds : audio_component_trial::kDefaultProcessorSeconds;
    audio_component_trial::hooks().wallSeconds = wallSeconds > 0 ? wallSeconds : audio_component_trial::kDefaultWallSeconds;
}

void testing_support::resumeAudioComponentTrials() {
    audio_component_trial::trialsEnded().store(false, std::memory_order_release);
}

int testing_support::audioComponentTrialCount() { return audio_component_trial::trialCount().load(); }

void testing_support::useAudioComponentTrialStandIn(
    std::function<std::optional<std::string>(const std::string& path)> verdict) {
    std::lock_guard lock(audio_component_trial::hooks().mutex);
    audio_component_trial::hooks().standIn = std::move(verdict);
}
