// Module trials: where a trial that takes far too long waits, and whose doing the wait is (see
// AudioComponentRegistry+Trial.h).
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialShared.h"

namespace audio_component_trial {
namespace __attribute__((visibility("hidden"))) detail {
namespace {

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

}  // namespace

// The thread library waits for a thread to end (pthread_join, as a queue taken down at the
// trial's end does) on the word the system clears when that thread ends, which holds the
// thread's id: a futex wait for a value that is another thread's id waits for that thread.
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
}  // namespace detail
}  // namespace audio_component_trial
