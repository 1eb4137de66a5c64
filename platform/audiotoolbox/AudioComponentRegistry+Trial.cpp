// Module trials: the header check, the trial process and its limits, and the verdicts (see
// AudioComponentRegistry+Trial.h).
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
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
    return fmt::format("it cannot be tried in a separate process before it is loaded ({})", failure);
}

}  // namespace

// Whether the system loader's message `text` ("...: <cause>") ends with a cause that is a limit
// of the machine: it could not map the module or a library it needs (an address-space limit, a
// machine short of memory at that moment), or it could not open one because the process has as
// many files open as its limit allows (ulimit -n) or the system's table is full. That says
// nothing of the module, and the next start may load it. (The loader names no cause for a
// failed mapping; a mount that forbids running code fails the same way, and is then found again
// at each start rather than remembered. Where it has no words for an errno it writes the number.)
// The cause ends the text: the file names before it (a folder called "out of memory") decide
// nothing.
bool loaderMetALimit(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.ends_with(')')) text.remove_suffix(1);
    for (const std::string_view cause : {"failed to map segment from shared object", "cannot map zero-fill pages",
                                         "Cannot allocate memory", "out of memory", "Too many open files",
                                         "Too many open files in system", "Error 12", "Error 23", "Error 24"}) {
        if (!text.ends_with(cause)) continue;
        const std::string_view before = text.substr(0, text.size() - cause.size());
        if (before.ends_with(": ") || before.ends_with("(") || before.empty()) return true;
    }
    return false;
}

namespace {

// Whether a trial's "it cannot be loaded (...)" verdict is the system loader meeting a limit of
// the machine (see loaderMetALimit).
bool loadFailedAtALimit(const std::string& verdict) {
    return std::string_view(verdict).starts_with("it cannot be loaded (") && loaderMetALimit(verdict);
}

// Whether a trial's verdict may be remembered for the module file as it is: any verdict but a
// load failure the system loader puts down to another file (a library the module needs that is
// missing, damaged or of another version, which is named instead of the module) or to a symbol
// none of its libraries holds. Those may be put right (a library installed, updated or rebuilt)
// while the module file stays as it is, and the next start tries the module again.
bool verdictOfTheModuleFile(const std::string& verdict, const std::string& module) {
    constexpr std::string_view kLoadFailed = "it cannot be loaded (";
    if (!verdict.starts_with(kLoadFailed)) return true;
    std::string_view cause = std::string_view(verdict).substr(kLoadFailed.size());
    const std::string subject = oneLine(module) + ": ";
    if (!cause.starts_with(subject)) return false;
    cause.remove_prefix(subject.size());
    return !cause.starts_with("undefined symbol");
}

// Whether `error` (an errno) is a limit of the machine met by this process: files, memory,
// processes.
bool machineLimit(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN; }

// The words for an errno that is a limit of the machine, with the limit to raise.
std::string limitText(int error) {
    switch (error) {
    case EMFILE: return fmt::format("{}: this process has as many files open as its limit allows (ulimit -n)", std::strerror(error));
    case ENFILE: return fmt::format("{}: the system has as many files open as it allows", std::strerror(error));
    case ENOMEM: return fmt::format("{}: the memory of this machine, or the memory limit of this process (ulimit -v)", std::strerror(error));
    default: return fmt::format("{}: the number of processes this user may run (ulimit -u)", std::strerror(error));
    }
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
// `limit` is set when the file could not be read for a limit of the machine (too many files
// open), which says nothing about it.
std::optional<std::string> headerProblem(const std::string& path, bool& limit) {
    limit = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (machineLimit(error)) {
            limit = true;
            return fmt::format("it cannot be opened now ({})", limitText(error));
        }
        return fmt::format("it cannot be read ({})", std::strerror(error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fmt::format("it cannot be read ({})", std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a plug-in module";
    if (!S_ISREG(st.st_mode)) return "it is no regular file (a device, a pipe or a socket), not a plug-in module";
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

// The lines a pipe brought, whole lines only (an unfinished line is no verdict).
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

// ---- where a trial that takes far too long waits ----

// The first line of a small file of /proc, or nothing.
std::optional<std::string> procLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string text(buffer, static_cast<std::size_t>(n));
    return text.substr(0, text.find('\n'));
}

// The memory the file `module` and the libraries of its bundle folder are mapped to in the
// process `pid`, with the zero-filled memory the loader places right after each (the rest of
// their static data): [start, end) pairs, from /proc.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> moduleMemory(pid_t pid, const std::string& module) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    struct stat file {};
    if (::stat(module.c_str(), &file) != 0) return ranges;
    const std::string folder = module.substr(0, module.rfind('/') + 1);
    std::string maps;
    if (readKeptFile(fmt::format("/proc/{}/maps", pid), kMaximumRememberedBytes * 4, maps) != 0) return ranges;
    bool previousIsModule = false;
    std::uintptr_t previousEnd = 0;
    for (std::size_t at = 0; at < maps.size();) {
        const auto stop = maps.find('\n', at);
        const std::string line = maps.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        at = stop == std::string::npos ? maps.size() : stop + 1;
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char permissions[8] = {};
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, permissions, &offset, &major, &minor,
                        &inode, &pathAt) < 7) {
            previousIsModule = false;
            continue;
        }
        const std::string path = pathAt > 0 ? line.substr(static_cast<std::size_t>(pathAt)) : std::string();
        const bool ofModule =
            (inode == file.st_ino && makedev(major, minor) == file.st_dev) ||
            (inode != 0 && path.starts_with(folder) && path.find('/', folder.size()) == std::string::npos);
        const bool zeroFilled = inode == 0 && path.empty() && previousIsModule && start == previousEnd;
        if (ofModule || zeroFilled) ranges.emplace_back(static_cast<std::uintptr_t>(start), static_cast<std::uintptr_t>(end));
        previousIsModule = ofModule;
        previousEnd = static_cast<std::uintptr_t>(end);
    }
    return ranges;
}

// Reads what the system shows of the threads of the trial process `pid` trying `module`: each
// one's state, whether it waits for a file lock (which another program holds: this process
// takes none of its own twice), which thread's end it waits for, and whether it waits on a lock
// or condition that lies in the module's static data. The thread library waits for a thread to
// end (pthread_join, as a queue taken down at the trial's end does) on the word the system
// clears when that thread ends, which holds the thread's id: a futex wait for a value that is
// another thread's id waits for that thread.
// Whether every file lock the process `pid` waits for is held by the trial itself (its own
// process group: the trial and what the module started): a module that locks a file it holds
// locked already waits for itself, not for another program. False when the system's list of
// locks cannot be read or names no holder (a lock of an open file, whose holder it does not show).
bool waitsOnlyForItsOwnFileLocks(pid_t pid) {
    std::string text;
    if (readKeptFile("/proc/locks", kMaximumRememberedBytes * 4, text) != 0) return false;
    // "<id>: <kind> ... <pid> ..." for a lock held, "<id>: -> <kind> ... <pid> ..." for a request
    // waiting for the lock held under the same id.
    std::map<std::string, long> holders;
    std::vector<std::string> waited;
    for (const std::string& line : linesOf(text)) {
        std::istringstream fields(line);
        std::string id, word;
        fields >> id;
        const bool waits = (fields >> word) && word == "->";
        if (waits) fields >> word;
        std::string advisory, access;
        long owner = 0;
        if (!(fields >> advisory >> access >> owner)) continue;
        if (!waits) holders.emplace(id, owner);
        else if (owner == pid) waited.push_back(id);
    }
    if (waited.empty()) return false;
    return std::all_of(waited.begin(), waited.end(), [&](const std::string& id) {
        const auto holder = holders.find(id);
        return holder != holders.end() && holder->second > 0 &&
               (holder->second == pid || ::getpgid(static_cast<pid_t>(holder->second)) == pid);
    });
}

std::vector<ThreadWait> threadsOf(pid_t pid, const std::string& module) {
    const auto moduleRanges = moduleMemory(pid, module);
    std::vector<ThreadWait> threads;
    const std::string tasks = fmt::format("/proc/{}/task", pid);
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return threads;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (tid <= 0 || !end || *end != '\0' || threads.size() == 256) continue;
        ThreadWait thread;
        thread.tid = static_cast<pid_t>(tid);
        thread.main = thread.tid == pid;
        // "tid (name) S ...": the state follows the name, which may hold anything.
        if (auto stat = procLine(fmt::format("{}/{}/stat", tasks, tid))) {
            const auto close = stat->rfind(')');
            if (close != std::string::npos && close + 2 < stat->size()) thread.state = (*stat)[close + 2];
        }
        // "number arguments... stack pc" of the system call it waits in, as far as it may be read.
        if (auto call = procLine(fmt::format("{}/{}/syscall", tasks, tid))) {
            unsigned long long number = 0, first = 0, second = 0, third = 0;
            if (std::sscanf(call->c_str(), "%llu 0x%llx 0x%llx 0x%llx", &number, &first, &second, &third) >= 3) {
                thread.waitsForFileLock = (number == SYS_fcntl && (second == F_SETLKW || second == F_OFD_SETLKW)) ||
                                          (number == SYS_flock && !(second & LOCK_NB));
                const unsigned long long command = second & FUTEX_CMD_MASK;
                if (number == SYS_futex && (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET)) {
                    const auto value = static_cast<std::uint32_t>(third);
                    // Kept only if it names another thread of the trial (below).
                    if (value != 0 && value != static_cast<std::uint32_t>(tid)) thread.waitsFor = static_cast<int>(value);
                    thread.waitsOnModuleData = std::any_of(moduleRanges.begin(), moduleRanges.end(), [&](const auto& r) {
                        return first >= r.first && first < r.second;
                    });
                }
            }
        }
        threads.push_back(thread);
    }
    ::closedir(dir);
    // A wait for a lock the trial holds itself is judged by whose code waits, as any other.
    if (std::any_of(threads.begin(), threads.end(), [](const ThreadWait& t) { return t.waitsForFileLock; }) &&
        waitsOnlyForItsOwnFileLocks(pid)) {
        for (ThreadWait& thread : threads) thread.waitsForFileLock = false;
    }
    std::sort(threads.begin(), threads.end(), [](const ThreadWait& a, const ThreadWait& b) { return a.tid < b.tid; });
    for (ThreadWait& thread : threads) {
        if (thread.waitsFor != 0 && std::none_of(threads.begin(), threads.end(),
                                                 [&](const ThreadWait& t) { return t.tid == thread.waitsFor; })) {
            thread.waitsFor = 0;
        }
    }
    return threads;
}

// Asks each thread of the trial `pid` where it waits (kAudioComponentTrialWhereSignal; the
// trial program's guard answers on the verdict pipe) and waits a second at most for the
// answers.
void askWhereThreadsWait(pid_t pid, std::vector<ThreadWait>& threads, Channel& verdictPipe) {
    for (const ThreadWait& thread : threads) {
        (void)::syscall(SYS_tgkill, pid, thread.tid, kAudioComponentTrialWhereSignal);
    }
    const std::string prefix = std::string(kAudioComponentTrialWaits) + "\t";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::size_t answered = 0;
        for (const std::string& line : linesOf(verdictPipe.text)) {
            if (!line.starts_with(prefix)) continue;
            std::vector<std::string> fields;
            for (std::size_t start = prefix.size();;) {
                const auto tab = line.find('\t', start);
                fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            for (ThreadWait& thread : threads) {
                if (fields.size() < 2 || fields[0] != std::to_string(thread.tid)) continue;
                thread.where = fields[1];
                thread.moduleOffset = fields.size() > 2 ? fields[2] : std::string();
                ++answered;
            }
        }
        if (answered >= threads.size() || std::chrono::steady_clock::now() >= deadline || !verdictPipe.open) return;
        pollfd p{verdictPipe.fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) verdictPipe.drain();
    }
}

// Judges a trial that waited `wallSeconds` by the wall clock, using `processorUsed` seconds of
// the processor, from what its threads show: the machine's doing (a device it waits for, a
// machine too busy), the outside world's (a stop, a lock another program holds), the module's
// (the session waits inside a call into it), or nothing known.
Outcome judgeBlockedTrial(const std::vector<ThreadWait>& threads, double wallSeconds, double processorUsed) {
    const std::string waited = fmt::format("its trial waited {:g} seconds without finishing", wallSeconds);
    const auto any = [&](auto&& test) { return std::any_of(threads.begin(), threads.end(), test); };
    // What the machine or the world outside does.
    if (any([](const ThreadWait& t) { return t.state == 'D'; })) {
        return Outcome::untried(notTried(waited + ": one of its threads waits for a disk or another device"));
    }
    if (any([](const ThreadWait& t) { return t.state == 'T' || t.state == 't'; })) {
        return Outcome::untried(notTried(waited + ": it was stopped from outside (a debugger, or SIGSTOP)"));
    }
    const auto main = std::find_if(threads.begin(), threads.end(), [](const ThreadWait& t) { return t.main; });
    const bool mainEnded = main == threads.end() || main->state == 'Z' || main->state == 'X';
    if (!mainEnded && main->state == 'R') {
        return Outcome::untried(notTried(fmt::format(
            "{}, using {:.1f} seconds of the processor: the machine gives it too little of the processor", waited,
            processorUsed)));
    }
    if (!mainEnded && main->waitsForFileLock) {
        return Outcome::untried(notTried(waited + ": it waits for a file that another program holds locked"));
    }
    // The session's thread (or, once it has ended, any thread) waiting inside a call into the
    // module: the trial process does nothing else, so the wait is the module's doing, even where
    // the program's code waits on what the module handed it.
    const auto inModuleCall = [](const ThreadWait& t) {
        return t.where == kAudioComponentTrialWaitInModule || t.where == kAudioComponentTrialWaitCalledByModule ||
               t.where == kAudioComponentTrialWaitInLoader;
    };
    // A thread that waits on a lock or condition in the module's static data waits for the
    // module's own state, wherever its code is (the program's end destroying a condition of the
    // module's that a thread of the module still waits on).
    const auto ofModule = [&](const ThreadWait& t) { return inModuleCall(t) || t.waitsOnModuleData; };
    const ThreadWait* blamed = nullptr;
    bool waitedFor = false;  // the session waits for the end of the blamed thread
    if (!mainEnded && inModuleCall(*main)) {
        blamed = &*main;
    } else if (mainEnded) {
        for (const ThreadWait& t : threads) {
            if (!blamed && inModuleCall(t)) blamed = &t;
        }
    } else if (main->waitsOnModuleData) {
        blamed = &*main;
    } else {
        // The session waits for a thread to end (as the program's queues are taken down at the
        // end of the trial), which waits for another, ...: the wait is that of the first one
        // that waits inside a call into the module (a job it handed to a queue that never ends).
        const ThreadWait* at = &*main;
        for (std::size_t hops = 0; hops < threads.size() && at->waitsFor != 0 && !blamed; ++hops) {
            const auto next = std::find_if(threads.begin(), threads.end(),
                                           [&](const ThreadWait& t) { return t.tid == at->waitsFor; });
            if (next == threads.end()) break;
            at = &*next;
            if (ofModule(*at)) blamed = at;
        }
        waitedFor = blamed != nullptr;
    }
    // The thread the wait comes down to, or a thread whose end it waits for (and so on), waits
    // for a file that another program holds locked (a lock the trial holds itself was judged
    // above): that program's doing, as on the session's thread.
    const ThreadWait* at = blamed;
    for (std::size_t hops = 0; at != nullptr && hops <= threads.size(); ++hops) {
        if (at->waitsForFileLock) {
            return Outcome::untried(notTried(waited + ": it waits for a file that another program holds locked"));
        }
        const auto next = std::find_if(threads.begin(), threads.end(),
                                       [&](const ThreadWait& t) { return at->waitsFor != 0 && t.tid == at->waitsFor; });
        at = next == threads.end() ? nullptr : &*next;
    }
    if (blamed) {
        const std::string at = blamed->moduleOffset.empty() ? std::string() : " at offset " + blamed->moduleOffset + " of the module";
        const std::string from = blamed->moduleOffset.empty() ? std::string() : " from offset " + blamed->moduleOffset + " of the module";
        const std::string where = (blamed->where == kAudioComponentTrialWaitInModule ? "in its own code" + at
                                   : blamed->where == kAudioComponentTrialWaitInLoader ? std::string("while it was being loaded")
                                   : !inModuleCall(*blamed) ? std::string("in the program's code, on a lock or condition of its own")
                                                            : "in the program's code it called" + from) +
                                  (waitedFor ? ", on a thread the program waited for" : "");
        return Outcome::refused(
            fmt::format("it waited {:g} seconds without finishing its trial in a separate process, {}, using {:.1f} "
                        "seconds of the processor",
                        wallSeconds, where, processorUsed),
            true);
    }
    const std::string where = mainEnded                                           ? "its main thread has ended"
                              : main->where == kAudioComponentTrialWaitInHost     ? "it waits in the program's own code"
                              : main->where == kAudioComponentTrialWaitNowhere    ? "it waits outside the program's and the module's code"
                                                                                  : "where it waits could not be read";
    return Outcome::untried(
        notTried(fmt::format("{}, using {:.1f} seconds of the processor; {}", waited, processorUsed, where)));
}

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

// Starts the trial program on `module` and waits for its verdict. A program that spends
// `limits.processor` seconds of the processor, or runs `limits.wall` seconds of the wall clock,
// is killed. The child gets no descriptor of ours but the two pipes (its verdict, its error
// output, which is kept to name the cause of a failure and never reaches the user's terminal),
// no input, its signals as defaults, a process group of its own, so a Ctrl-C at the terminal
// meant for the host does not count as a crash, and a data folder of its own.
struct Limits {
    double processor;
    double wall;
};

// The words for a failure `error` (an errno) of this process: a limit of the machine with the
// limit to raise, or the system's words.
std::string failureText(int error) { return machineLimit(error) ? limitText(error) : std::string(std::strerror(error)); }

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
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string prefix = std::string(kAudioComponentTrialCrashed) + "\t";
        if (lines[i].starts_with(prefix)) {
            const std::string rest = lines[i].substr(prefix.size());
            const auto tab = rest.find('\t');
            if (!crash) crash = CrashLine{rest.substr(0, tab), tab == std::string::npos ? "" : rest.substr(tab + 1)};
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
            if (usable) return {Verdict::Kind::usable, 0, {}, false};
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
    if (code == 0 && usable) return {Verdict::Kind::usable, 0, {}, true};
    if (code == 1 && ran && !usable && loadFailedAtALimit(verdict)) {
        return Outcome::untried(notTried(fmt::format("its trial met a limit of this machine: {}{}", oneLine(verdict), saying)));
    }
    if (code == 1 && !verdict.empty() && !usable) return Outcome::refused(oneLine(verdict), verdictOfTheModuleFile(verdict, module));
    return Outcome::refused(fmt::format("it stopped its trial load in a separate process with status {}{}", code, saying),
                            true);
}

}  // namespace

ModuleJudge::ModuleJudge() {
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(hooks().mutex);
        chosen = hooks().program;
    }
    program_ = findProgram(chosen, programMissing_);
}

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
        reportDistrust(CacheItem::folder, folder, *why);
        cacheTrusted_ = false;
        cached_.clear();
        return;
    }
    if (first) {
        auto records = audio_component_crash::crashRecords(folder);
        crashes_ = std::move(records.records);
        crashesUnreadable_ = std::move(records.unreadable);
    }
    if (auto why = distrustCacheItem(cacheFile_)) {
        reportDistrust(CacheItem::trials, cacheFile_, *why);
        cacheTrusted_ = false;
        cached_.clear();
        return;
    }
    std::string text;
    if (const int error = readKeptFile(cacheFile_, kMaximumRememberedBytes, text); error != 0) {
        // A file that is there but cannot be read now (too many files open) is not written over
        // with this judge's verdicts alone: the others in it would be lost.
        cacheUnreadable_ = error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR ||
                           error == EIO;
        return;
    }
    cacheUnreadable_ = false;
    cached_.clear();
    for (auto& line : parseRemembered(text, kCacheHeader, {"usable", "refused"})) {
        const bool usable = line.kind == "usable";
        if (!usable && line.why.empty()) continue;  // a refusal says why
        cached_[line.path] = Remembered{line.identity, usable, std::move(line.why)};
    }
}

void ModuleJudge::writeCache() {
    if (cacheFile_.empty()) return;
    const std::string folder = cacheFile_.substr(0, cacheFile_.rfind('/'));
    FileManager files;
    // Starts at the same moment (two programs, two registries) take turns: each reads the file,
    // adds its verdicts and replaces it while holding the folder's lock, so that none writes
    // over verdicts another added since it read. A folder that cannot be locked (a file system
    // without locks), or whose lock another program keeps for seconds (one stopped in a
    // debugger or with Ctrl-Z in that moment), is written without: a start never hangs on it.
    int lockFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lockFd < 0 && errno == ENOENT && !distrustCacheItem(folder)) {
        (void)files.createDirectory(folder, true, FileCreationAttributes{0700});
        lockFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    struct Lock {
        int fd;
        ~Lock() {
            if (fd >= 0) ::close(fd);  // closing lets go of the lock
        }
    } lock{lockFd};
    if (lock.fd >= 0) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Verdicts other hosts wrote meanwhile are kept; those about files gone or changed since
    // are dropped, so the file holds no more than the modules there are.
    readCache();
    std::map<std::string, Remembered> entries;
    for (auto& [path, r] : cached_) {
        if (identify(path) == std::optional<FileIdentity>(r.identity)) entries[path] = std::move(r);
    }
    for (auto& [path, r] : fresh_) entries[path] = std::move(r);
    while (entries.size() > kMaximumCacheEntries) entries.erase(entries.begin());
    if (!cacheTrusted_ || cacheUnreadable_) return;
    (void)files.createDirectory(folder, true, FileCreationAttributes{0700});
    // The folder must be ours and no link, checked anew (it may have been made just now): the
    // write never lands where another user steers it.
    for (const std::string& path : {folder, cacheFile_}) {
        if (auto why = distrustCacheItem(path))
            return reportDistrust(path == folder ? CacheItem::folder : CacheItem::trials, path, *why);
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
        const int error = errno;
        verdict.why = fmt::format("it cannot be read ({})", std::strerror(error));
        if (machineLimit(error)) {
            verdict.kind = Verdict::Kind::untried;
            verdict.cause = kAudioComponentModuleNotTried;
        }
        return verdict;
    }
    verdict.identity = *identity;
    bool limit = false;
    if (auto why = headerProblem(path, limit)) {
        verdict.why = *why;
        if (limit) {
            // The machine's: the module is not loaded in this run, and nothing is held against it.
            verdict.kind = Verdict::Kind::untried;
            verdict.cause = kAudioComponentModuleNotTried;
        }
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
        // One record per module file is kept; more stand only where one could not be removed.
        std::string files;
        for (std::size_t i = 0; i < crashed.size(); ++i) {
            files += fmt::format("{}{}", i == 0 ? "" : i + 1 == crashed.size() ? " and " : ", ", quotedPath(crashed[i]->file));
        }
        verdict.cause = kAudioComponentModuleCrashedProgram;
        verdict.why = fmt::format("it crashed the program at an earlier start ({}); it is tried again when the module "
                                  "file changes, or when {} {} removed",
                                  crashed.front()->what,
                                  crashed.size() == 1 ? "the crash record " + files : "the crash records " + files,
                                  crashed.size() == 1 ? "is" : "are");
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
            if (verdict.kind == Verdict::Kind::usable && !crashesUnreadable_.empty()) break;
            return verdict;
        }
    }
    if (!crashesUnreadable_.empty()) {
        // Whether it crashed the program before cannot be told now: it is not loaded in this run.
        verdict.kind = Verdict::Kind::untried;
        verdict.cause = kAudioComponentModuleNotTried;
        verdict.why = fmt::format("whether it crashed the program at an earlier start cannot be told now: {}",
                                  crashesUnreadable_);
        return verdict;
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

Verdict tryModule(const std::string& program, const std::string& path) {
    Verdict verdict;
    verdict.cause = kAudioComponentModuleUnusable;
    const auto identity = identify(path);
    if (!identity) {
        const int error = errno;
        verdict.why = fmt::format("it cannot be read ({})", std::strerror(error));
        return verdict;
    }
    verdict.identity = *identity;
    bool limit = false;
    if (auto why = headerProblem(path, limit)) {
        verdict.why = *why;
        if (limit) verdict.kind = Verdict::Kind::untried;
        return verdict;
    }
    std::string missing;
    const auto found = findProgram(program, missing);
    if (!found) {
        verdict.kind = Verdict::Kind::untried;
        verdict.cause = kAudioComponentModuleNoTrial;
        verdict.why = notTried(missing);
        return verdict;
    }
    Limits limits{kDefaultProcessorSeconds, kDefaultWallSeconds};
    {
        std::lock_guard lock(hooks().mutex);
        limits = Limits{hooks().processorSeconds, hooks().wallSeconds};
    }
    const Outcome outcome = runTrial(*found, path, limits);
    verdict.kind = outcome.kind;
    verdict.cause = outcome.kind == Verdict::Kind::usable ? 0 : outcome.cause;
    verdict.why = outcome.why;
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

testing_support::BlockedTrialJudgement testing_support::judgeBlockedAudioComponentTrial(
    const std::vector<audio_component_trial::ThreadWait>& threads, double wallSeconds, double processorSeconds) {
    const auto outcome = audio_component_trial::judgeBlockedTrial(threads, wallSeconds, processorSeconds);
    return {outcome.kind, outcome.cause, outcome.why, outcome.remember};
}
