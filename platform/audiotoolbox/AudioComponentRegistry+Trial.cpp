// Module trials: the header check, the trial process and the verdicts remembered in the user's
// cache folder (see AudioComponentRegistry+Trial.h).
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistryTesting.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"

extern char** environ;

namespace audio_component_trial {
namespace {

// How long a trial may take: loading a module takes a fraction of a second, also on a busy
// machine; one that takes longer hangs in its loading code. The sanitizers' builds (tests only)
// load several times slower, and their tests run many at once.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kDefaultTrialSeconds = 30.0;
#else
constexpr double kDefaultTrialSeconds = 5.0;
#endif
// The cache: its first line, its size limit and how many verdicts it keeps.
constexpr std::string_view kCacheHeader = "qov-plugin-trials 1";
constexpr std::size_t kMaximumCacheBytes = 1u << 20;
constexpr std::size_t kMaximumCacheEntries = 512;
// The marks of modules being loaded: the first line of a mark file, and its name's start (the
// process number follows; ".new" ends it while it is made).
constexpr std::string_view kMarkHeader = "qov-plugin-loading 1";
constexpr std::string_view kMarkPrefix = "plug-in-loading.";
constexpr std::string_view kMarkUnfinished = ".new";
// The most of a trial program's reason that a refusal line shows.
constexpr std::size_t kMaximumReasonBytes = 400;

struct Hooks {
    std::mutex mutex;
    std::optional<std::string> program;
    double timeout = kDefaultTrialSeconds;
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

// The reason given for a module whose trial could not run: that says nothing about the module,
// which is neither loaded untried nor blamed, only left out of this run.
std::string notTried(std::string_view failure) {
    return fmt::format("it cannot be tried in a separate process before it is loaded ({}); it is not loaded in this run",
                       failure);
}

std::string folderOfExecutable() {
    const std::string path = ProcessInfo::processInfo().executablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Text from outside (a trial program's reason) made safe for one line of a terminal.
std::string oneLine(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, kMaximumReasonBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
    }
    return out;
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

// What one trial found out. `remember` is false for what may go another way next time (a
// time-out on a busy machine, a kill from outside).
struct Outcome {
    Verdict::Kind kind = Verdict::Kind::refused;
    std::string why;
    bool remember = false;
};

std::string signalText(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    const char* description = ::strsignal(signal);
    return fmt::format("SIG{}, {}", abbreviation ? abbreviation : std::to_string(signal).c_str(),
                       description ? description : "unknown signal");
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

// Starts the trial program on `module` and waits for its verdict, at most `seconds`; a
// program still running then is killed. The child gets no descriptor of ours but the two
// pipes (its verdict, its error output, which is kept to name the cause of a failure and never
// reaches the user's terminal), no input, its signals as defaults, and a process group of its
// own, so a Ctrl-C at the terminal meant for the host does not count as a crash.
Outcome runTrial(const std::string& program, const std::string& module, double seconds) {
    Channel verdictPipe, errorPipe;
    int verdictWrite = -1, errorWrite = -1;
    if (!makePipe(verdictPipe.fd, verdictWrite)) {
        return {Verdict::Kind::untried, notTried(fmt::format("no pipe for a trial: {}", std::strerror(errno))), false};
    }
    if (!makePipe(errorPipe.fd, errorWrite)) {
        const int err = errno;
        ::close(verdictPipe.fd);
        ::close(verdictWrite);
        return {Verdict::Kind::untried, notTried(fmt::format("no pipe for a trial: {}", std::strerror(err))), false};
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
        return {Verdict::Kind::untried,
                notTried(fmt::format("the trial program '{}' could not be started: {}", program, std::strerror(started))),
                false};
    }
    ++trialCount();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    int status = 0;
    enum class End { exited, timedOut, lost, abandoned } end = End::timedOut;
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // Wait for output or the child's end, whichever comes first (a pipe's end shows as
        // soon as the child is gone; 10 ms at most while a module holds a pipe open, and so
        // while the program may be ending).
        pollfd p[2];
        nfds_t count = 0;
        for (Channel* c : {&verdictPipe, &errorPipe}) {
            if (c->open) p[count++] = pollfd{c->fd, POLLIN, 0};
        }
        const int slice = static_cast<int>(std::clamp<long long>(left, 1, count ? 10 : 1));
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

    // The lines the program wrote: "trying", then its verdict.
    std::vector<std::string> lines;
    const std::string& text = verdictPipe.text;
    for (std::size_t start = 0; start < text.size();) {
        const auto stop = text.find('\n', start);
        if (stop == std::string::npos) break;  // an unfinished line is no verdict
        lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    // Without the first line the trial program itself did not run (it was damaged or could not
    // start), which says nothing about the module.
    const bool ran = !lines.empty() && lines[0] == kAudioComponentTrialStarted;
    const std::string verdict = ran && lines.size() > 1 ? lines[1] : std::string();
    const bool usable = verdict == kAudioComponentTrialUsable;
    const std::string said = lastErrorLine(errorPipe.text);
    const std::string saying = said.empty() ? std::string() : fmt::format("; it said: \"{}\"", said);
    if (end == End::abandoned) return {Verdict::Kind::untried, {}, false};  // the program is ending
    if (!ran && end == End::timedOut) {
        return {Verdict::Kind::untried,
                notTried(fmt::format("the trial program '{}' did not start within {:g} seconds", program, seconds)),
                false};
    }
    if (!ran && !(end == End::exited && WIFSIGNALED(status))) {
        return {Verdict::Kind::untried, notTried(fmt::format("the trial program '{}' did not run{}", program, saying)),
                false};
    }
    switch (end) {
        case End::abandoned:
        case End::timedOut:
            return {Verdict::Kind::refused,
                    fmt::format("it did not finish loading within {:g} seconds when it was tried in a separate process",
                                seconds),
                    false};
        case End::lost:
            if (usable) return {Verdict::Kind::usable, {}, false};
            return {Verdict::Kind::refused, "its trial in a separate process ended without a verdict", false};
        case End::exited:
            break;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // Signals of a fault in the module; others (a kill from outside) may not come again.
        const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
                           signal == SIGABRT || signal == SIGSYS || signal == SIGTRAP;
        return {Verdict::Kind::refused,
                fmt::format("it crashed when it was {} in a separate process ({}){}",
                            usable ? "closed after a trial load" : "tried", signalText(signal), saying),
                fault};
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0 && usable) return {Verdict::Kind::usable, {}, true};
    if (code == 1 && !verdict.empty() && !usable) return {Verdict::Kind::refused, oneLine(verdict), true};
    return {Verdict::Kind::refused,
            fmt::format("it stopped its trial load in a separate process with status {}{}", code, saying), true};
}

// Cache lines: "usable" or "refused", device, inode, size, modification and change times (ns),
// the module's path and the reason, separated by tabs; the texts with '%', tabs, line breaks
// and other control bytes written as %XX.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') out += fmt::format("%{:02X}", byte);
        else out.push_back(c);
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) return std::nullopt;
        const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 2;
    }
    return out;
}

template <class Number>
bool number(std::string_view text, Number& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The verdicts of a cache file's text; a damaged line is left out, and a text that is not a
// cache file of this kind gives none. With `marks`, the text is a mark file's (its header, and
// lines of the kind "loading" with no reason).
std::map<std::string, ModuleJudge::Remembered> parseCache(std::string_view text, bool marks = false) {
    std::map<std::string, ModuleJudge::Remembered> entries;
    const auto firstBreak = text.find('\n');
    if (firstBreak == std::string_view::npos || text.substr(0, firstBreak) != (marks ? kMarkHeader : kCacheHeader))
        return entries;
    text.remove_prefix(firstBreak + 1);
    while (!text.empty()) {
        const auto lineEnd = text.find('\n');
        if (lineEnd == std::string_view::npos) break;  // a line cut short
        std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd + 1);
        std::vector<std::string_view> fields;
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (fields.size() != 8 ||
            (marks ? fields[0] != "loading" : fields[0] != "usable" && fields[0] != "refused"))
            continue;
        ModuleJudge::Remembered r;
        r.usable = fields[0] == "usable";
        auto path = unescape(fields[6]);
        auto why = unescape(fields[7]);
        if (!number(fields[1], r.identity.device) || !number(fields[2], r.identity.inode) ||
            !number(fields[3], r.identity.size) || !number(fields[4], r.identity.modifiedNs) ||
            !number(fields[5], r.identity.changedNs) || !path || path->empty() || path->front() != '/' || !why ||
            (!r.usable && !marks && why->empty())) {
            continue;
        }
        r.why = oneLine(*why);
        entries[*path] = std::move(r);
        if (entries.size() >= kMaximumCacheEntries) break;
    }
    return entries;
}

std::string cacheText(const std::map<std::string, ModuleJudge::Remembered>& entries) {
    std::string text(kCacheHeader);
    text.push_back('\n');
    for (const auto& [path, r] : entries) {
        text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", r.usable ? "usable" : "refused", r.identity.device,
                            r.identity.inode, r.identity.size, r.identity.modifiedNs, r.identity.changedNs,
                            escape(path), escape(r.why));
    }
    return text;
}

// The folder of the cache and the marks; empty when none is known.
std::string cacheFolder() {
    const auto caches = FileManager().urls(SearchPathDirectory::cachesDirectory, userDomainMask);
    return caches.empty() ? std::string() : caches.front().path();
}

// Why the cache folder (or a file in it) at `path` cannot be trusted, or nothing when it can
// (or is not there): as the plug-in folders, it must be no link, belong to root or to us and not
// be writable by group or others; so another user can neither plant verdicts nor steer the
// writes elsewhere. (What is no folder or no regular file fails its reads and writes anyway.)
std::optional<std::string> distrustCacheItem(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return "it cannot be read";
    }
    if (S_ISLNK(st.st_mode)) return "it is a link";
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return "it belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to it";
    return std::nullopt;
}

// Says once per process, for each cache folder or file, that it is not used, and why.
void reportDistrust(const std::string& path, const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        std::lock_guard lock(mutex);
        if (!told.insert(path).second) return;
    }
    writeLine(fmt::format("AudioComponentRegistry: the remembered plug-in trials in '{}' are not used: {}.", path, why),
              OutputStream::standardError);
}

// The cache folder when it can be trusted (reported when not); empty otherwise.
std::string trustedCacheFolder(bool create) {
    const std::string folder = cacheFolder();
    if (folder.empty()) return folder;
    if (create) (void)FileManager().createDirectory(folder, true, FileCreationAttributes{0700});
    if (auto why = distrustCacheItem(folder)) {
        reportDistrust(folder, *why);
        return {};
    }
    return folder;
}

// This process's marks of modules being loaded or making units, and the file that holds them
// (locked while the process lives, so a start can tell the marks of a process that is gone).
struct LoadingMarks {
    struct Mark {
        FileIdentity identity;
        int pending = 0;  // loadings and unit makings under way
    };
    std::mutex mutex;
    std::map<std::string, Mark> marks;
    int fd = -1;
    std::string file;
};

void clearLoadingMarksAtExit() { clearLoadingMarks(); }

LoadingMarks& loadingMarks() {
    // Never destroyed: marks may change while the process ends. A process that ends normally
    // (exit, or the end of main) was not stopped by the modules it loaded: it clears their marks.
    static auto* marks = [] {
        std::atexit(clearLoadingMarksAtExit);
        return new LoadingMarks;
    }();
    return *marks;
}

std::string markFileName(pid_t pid) { return fmt::format("{}{}", kMarkPrefix, pid); }

// Writes the marks to the mark file (made, locked and put in place at the first mark), or
// removes the file when there are none. A mark that cannot be written is let go: it only
// spares the next start a crash.
void writeMarksLocked(LoadingMarks& m) {
    if (m.marks.empty()) {
        if (m.fd >= 0) {
            ::unlink(m.file.c_str());
            ::close(m.fd);
            m.fd = -1;
        }
        return;
    }
    std::string text(kMarkHeader);
    text.push_back('\n');
    for (const auto& [path, mark] : m.marks) {
        text += fmt::format("loading\t{}\t{}\t{}\t{}\t{}\t{}\t\n", mark.identity.device, mark.identity.inode,
                            mark.identity.size, mark.identity.modifiedNs, mark.identity.changedNs, escape(path));
    }
    auto put = [&](int fd) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
    };
    if (m.fd >= 0) {
        (void)put(m.fd);
        return;
    }
    const std::string folder = trustedCacheFolder(true);
    if (folder.empty()) return;
    const std::string file = folder + "/" + markFileName(::getpid());
    const std::string unfinished = file + std::string(kMarkUnfinished);
    const int fd = ::open(unfinished.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        !put(fd) || ::rename(unfinished.c_str(), file.c_str()) != 0) {
        ::close(fd);
        return;
    }
    m.fd = fd;
    m.file = file;
}

}  // namespace

void beginLoading(const std::string& path) {
    const auto identity = identify(path);
    if (!identity) return;
    auto& m = loadingMarks();
    std::lock_guard lock(m.mutex);
    auto [it, added] = m.marks.try_emplace(path, LoadingMarks::Mark{*identity, 0});
    ++it->second.pending;
    if (added || it->second.identity != *identity) {
        it->second.identity = *identity;
        writeMarksLocked(m);
    }
}

void endLoading(const std::string& path) {
    auto& m = loadingMarks();
    std::lock_guard lock(m.mutex);
    if (auto it = m.marks.find(path); it != m.marks.end() && it->second.pending > 0) --it->second.pending;
}

void clearLoadingMarks() {
    auto& m = loadingMarks();
    std::lock_guard lock(m.mutex);
    const std::size_t before = m.marks.size();
    std::erase_if(m.marks, [](const auto& entry) { return entry.second.pending == 0; });
    if (m.marks.size() != before) writeMarksLocked(m);
}

void ModuleJudge::takeOverMarks(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string own = markFileName(::getpid());
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.starts_with(kMarkPrefix)) names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        // A file named with this process's number is this process's own only once it has made
        // one; before that it is left by an earlier process that had the same number (numbers
        // come back; the first process of a container has the same one at every start).
        auto& m = loadingMarks();
        std::unique_lock ownMarks(m.mutex, std::defer_lock);
        if (name == own || name == own + std::string(kMarkUnfinished)) {
            ownMarks.lock();
            if (m.fd >= 0) continue;
        }
        const std::string file = folder + "/" + name;
        if (distrustCacheItem(file)) continue;
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A mark file still locked belongs to a process that lives.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::string text(static_cast<std::size_t>(std::min<off_t>(st.st_size, kMaximumCacheBytes)), '\0');
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        bool refusals = false;
        for (auto& [path, mark] : parseCache(text, true)) {
            if (identify(path) == std::optional<FileIdentity>(mark.identity)) {
                fresh_[path] = Remembered{mark.identity, false, kStoppedTheProgram};
                refusals = true;
            }
        }
        // A file that refuses modules goes once the refusals are in the cache file (a write
        // that fails, a full disk, leaves it for the next start). An unfinished file may be one
        // being made this moment; it is removed once it is old.
        const bool unfinished = name.ends_with(kMarkUnfinished);
        const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        if (refusals) takenMarks_.push_back(file);
        else if (!unfinished || age > std::chrono::minutes(1)) ::unlink(file.c_str());
        ::close(fd);
    }
}

std::optional<FileIdentity> identify(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.changedNs = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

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
    for (const std::string& path : {folder, cacheFile_}) {
        if (auto why = distrustCacheItem(path)) {
            reportDistrust(path, *why);
            cacheTrusted_ = false;
            cached_.clear();
            return;
        }
    }
    if (first) takeOverMarks(folder);
    auto bytes = FileManager().readFile(cacheFile_, FileReadOptions{kMaximumCacheBytes, false});
    if (!bytes) return;
    cached_ = parseCache(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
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
    // Only a faster next start depends on it: a write that fails is let go.
    if (files.writeAtomically(cacheFile_, cacheText(entries), 0600)) {
        for (const std::string& file : takenMarks_) ::unlink(file.c_str());
    }
}

Verdict ModuleJudge::judge(const std::string& path) {
    Verdict verdict;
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
    // A module that stopped the program is refused, with or without trials, until it changes.
    if (!cacheRead_) readCache();
    for (const auto* known : {&fresh_, &cached_}) {
        if (auto it = known->find(path); it != known->end() && it->second.identity == *identity && !it->second.usable &&
                                         it->second.why == kStoppedTheProgram) {
            // The program may also have been stopped from outside while the module loaded (a
            // kill, a power cut): the line says how to have the module tried again at once,
            // also by a user who may not change the module file.
            verdict.why = cacheFile_.empty()
                              ? it->second.why
                              : fmt::format("it stopped the program the last time it was loaded (it is tried again "
                                            "when the module file changes, or when '{}' is removed)",
                                            cacheFile_);
            return verdict;
        }
    }
    std::function<std::optional<std::string>(const std::string&)> standIn;
    double seconds = kDefaultTrialSeconds;
    {
        std::lock_guard lock(hooks().mutex);
        standIn = hooks().standIn;
        seconds = hooks().timeout;
    }
    if (standIn) {
        auto why = standIn(path);
        verdict.kind = why ? Verdict::Kind::refused : Verdict::Kind::usable;
        verdict.why = why.value_or("");
        return verdict;
    }
    if (!program_) {
        verdict.kind = Verdict::Kind::untried;
        verdict.why = notTried(programMissing_);
        return verdict;
    }
    if (!cacheRead_) readCache();
    for (const auto* known : {&fresh_, &cached_}) {
        if (auto it = known->find(path); it != known->end() && it->second.identity == *identity) {
            verdict.kind = it->second.usable ? Verdict::Kind::usable : Verdict::Kind::refused;
            verdict.why = it->second.why;
            return verdict;
        }
    }
    if (trialsEnded().load(std::memory_order_acquire)) {
        verdict.kind = Verdict::Kind::untried;  // the program is ending: nothing to say
        return verdict;
    }
    const Outcome outcome = runTrial(*program_, path, seconds);
    verdict.kind = outcome.kind;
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

void testing_support::setAudioComponentTrialTimeout(double seconds) {
    std::lock_guard lock(audio_component_trial::hooks().mutex);
    audio_component_trial::hooks().timeout = seconds > 0 ? seconds : audio_component_trial::kDefaultTrialSeconds;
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
