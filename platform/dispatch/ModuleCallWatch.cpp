#include "platform/dispatch/ModuleCallWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace module_calls {

namespace {

// How often the watch looks, and the most one look counts (a watch that comes late, or a process
// stopped from outside, adds no more than this to a wait).
constexpr double kLookSeconds = 0.1;
constexpr double kLongestLook = 0.5;
// A thread that uses at least this share of a stretch is working, not asleep.
constexpr double kWorkingShare = 0.05;
// The process is starved over a stretch in which one of its threads waited for the processor
// at least this share of it.
constexpr double kStarvedShare = 0.5;

std::atomic<bool> gEndRequested{false};
std::atomic<bool> gProgramEnds{false};
// A waited-for call is on its way to being judged stuck (see verdictPending).
std::atomic<bool> gVerdictPending{false};

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The whole of a small file of /proc (empty when it cannot be read).
std::string readSmall(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A thread's processor time and time spent waiting for the processor, in seconds, from its
// schedstat ("<on the processor ns> <waiting on a run queue ns> <slices>").
bool schedTimes(pid_t thread, double& running, double& waiting) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(thread));
    const std::string text = readSmall(path);
    char* end = nullptr;
    const unsigned long long run = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    const char* rest = end;
    const unsigned long long wait = std::strtoull(rest, &end, 10);
    if (end == rest) return false;
    running = static_cast<double>(run) * 1e-9;
    waiting = static_cast<double>(wait) * 1e-9;
    return true;
}

// A thread's state letter and, when schedstat is missing, its processor time from its stat.
bool threadState(pid_t thread, char& state, double& processor) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
    const std::string text = readSmall(path);
    // "tid (name) S ...": the name may hold anything, so the last ")" ends it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    state = text[close + 2];
    double waiting = 0.0;
    if (schedTimes(thread, processor, waiting)) return true;
    // Fields 14 and 15, user and system time in clock ticks, counted from the state (field 3).
    const char* at = text.c_str() + close + 2;
    for (int field = 3; field < 14 && *at; ++field) {
        at = std::strchr(at, ' ');
        if (!at) return true;
        ++at;
    }
    char* end = nullptr;
    const unsigned long long user = std::strtoull(at, &end, 10);
    const unsigned long long system = std::strtoull(end, nullptr, 10);
    processor = static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return true;
}

// Whether the process's threads were kept waiting for the processor since the last call: the
// largest share of the stretch one of them spent waiting on a run queue (where the system does
// not count that, a thread that is runnable now and has not run since is kept waiting). Keeps
// what it needs from one call to the next.
class Starvation {
public:
    bool since(double now) {
        std::map<pid_t, Times> times;
        bool runnableNotRunning = false;
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (const dirent* entry = ::readdir(dir)) {
                const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
                if (thread <= 0) continue;
                Times t;
                if (schedTimes(thread, t.running, t.waiting)) {
                    t.counted = true;
                } else if (!threadState(thread, t.state, t.running)) {
                    continue;
                }
                if (auto it = times_.find(thread); it != times_.end() && !t.counted && t.state == 'R' &&
                                                   t.running <= it->second.running) {
                    runnableNotRunning = true;
                }
                times[thread] = t;
            }
            ::closedir(dir);
        }
        double worst = 0.0;
        const double stretch = now - at_;
        if (at_ > 0.0 && stretch > 0.0) {
            for (const auto& [thread, t] : times) {
                if (auto it = times_.find(thread); it != times_.end() && t.counted && it->second.counted)
                    worst = std::max(worst, (t.waiting - it->second.waiting) / stretch);
            }
        }
        times_ = std::move(times);
        const bool first = at_ == 0.0;
        at_ = now;
        return !first && (worst >= kStarvedShare || runnableNotRunning);
    }

private:
    struct Times {
        double running = 0.0;
        double waiting = 0.0;
        bool counted = false;  // from schedstat (else `running` from stat, in clock ticks)
        char state = '?';
    };
    std::map<pid_t, Times> times_;
    double at_ = 0.0;
};

// What the watch keeps of one slot's call.
struct Observed {
    pid_t thread = 0;
    std::uint64_t call = 0;
    double firstSeen = 0.0;
    std::optional<CallJudge> judge;
    bool reported = false;
    bool backInHost = false;  // seen in a call back into the host since the judge's last look
    std::uint64_t hostCall = 0;  // the call back into the host it was in at the last look (0: none)
    bool waited = false;      // the host waits for it (as of the last look inside the module)
};

void watch(std::function<void(const StuckCall&)> onStuck) {
    const pid_t process = ::getpid();
    std::array<Observed, kMaximumWatchedThreads> observed{};
    Starvation starvation;
    double lastLook = steadySeconds();
    double endRequestedAt = 0.0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kLookSeconds));
        const double now = steadySeconds();
        // A watch that came far too late was itself kept from the processor.
        const bool lateLook = now - lastLook >= 3 * kLookSeconds;
        lastLook = now;
        if (endRequestedAt == 0.0 && gEndRequested.load(std::memory_order_acquire)) endRequestedAt = now;
        const bool programEnds = gProgramEnds.load(std::memory_order_acquire);
        std::optional<bool> starved;  // read once per look, when a sleeping call needs it
        bool observing = false;
        bool pending = false;
        for (int i = 0; i < kMaximumWatchedThreads; ++i) {
            Observed& seen = observed[static_cast<std::size_t>(i)];
            ThreadCalls calls;
            // A free slot, or one moving right now (read again at the next look: a call that
            // calls back into the host many times a second is often caught moving, and stays
            // the call it was).
            if (!watchedThread(i, calls)) continue;
            // No call into a module, a module's own thread, a call nobody waits for: nothing to
            // judge.
            if (calls.call == 0 || calls.moduleThread || calls.callAwaited == Awaited::never) {
                seen = Observed{};
                continue;
            }
            observing = true;
            if (seen.thread != calls.thread || seen.call != calls.call) {
                seen = Observed{calls.thread, calls.call, now, std::nullopt, false};
                seen.hostCall = calls.owner <= 0 ? calls.hostCall : 0;
                continue;  // judged from its second look on: most calls are gone by then
            }
            if (seen.reported) continue;
            if (calls.owner <= 0 && calls.hostCall == seen.hostCall) {
                // The call is in the same call back into the host as at the last look (a line
                // written, a queue waited for, a dialog shown): that time is the host's, neither
                // judged nor counted, and the call stays the same call.
                seen.backInHost = true;
                pending = pending || (seen.waited && seen.judge && seen.judge->converging());
                continue;
            }
            // Inside the module, or in a call back it made since the last look: the module's own
            // code ran in between, and the look counts for the call whatever the host does now
            // (a module looping for ever that writes a line or waits for a queue each turn is
            // seen, however little of each turn is its own).
            seen.hostCall = calls.owner <= 0 ? calls.hostCall : 0;
            ThreadSample sample;
            sample.at = now;
            if (!threadState(calls.thread, sample.state, sample.processor)) continue;
            if (sample.state == 'S') {
                if (!starved) starved = lateLook || starvation.since(now);
                sample.starved = *starved;
            }
            const bool mainThread = calls.thread == process;
            const bool waited = calls.callAwaited == Awaited::always || mainThread || programEnds;
            std::optional<StuckCall::How> how;
            if (!seen.judge) seen.judge.emplace(sample);
            else if (seen.backInHost) seen.judge->resume(sample);
            else how = seen.judge->look(sample);
            seen.backInHost = false;
            seen.waited = waited;
            if (!waited) continue;
            const bool converging = seen.judge->converging();
            pending = pending || converging;
            StuckCall stuck{calls.thread, mainThread, calls.callOwner, calls.callKind, StuckCall::How::waits, 0.0};
            if (how) {
                stuck.how = *how;
                stuck.seconds = *how == StuckCall::How::keepsBusy ? seen.judge->busy() : seen.judge->asleep();
            } else if (endRequestedAt > 0.0) {
                // After a request to end, a call that stays holds the end: said once it has held it
                // for kEndSeconds, or, while it is on its way to being judged stuck (asleep or busy
                // all along), once that had its time, so that it is recorded as it should be.
                const double held = now - std::max(seen.firstSeen, endRequestedAt);
                if (held < kEndSeconds || (converging && held < kEndSeconds + kStuckSeconds)) continue;
                stuck.how = StuckCall::How::holdsTheEnd;
                stuck.seconds = now - endRequestedAt;
            } else {
                continue;
            }
            seen.reported = true;
            onStuck(stuck);
        }
        gVerdictPending.store(pending, std::memory_order_release);
        // Keeps the run-queue figures fresh for the next look that needs them.
        if (!starved && observing) (void)starvation.since(now);
    }
}

}  // namespace

CallJudge::CallJudge(const ThreadSample& first, double stuckSeconds)
    : stuckSeconds_(stuckSeconds), last_(first), firstProcessor_(first.processor) {}

std::optional<StuckCall::How> CallJudge::look(const ThreadSample& sample) {
    const double stretch = sample.at - last_.at;
    const double used = sample.processor - last_.processor;
    const bool working = stretch > 0.0 && used >= kWorkingShare * stretch;
    usedNow_ = working;
    if (sample.state == 'S' && !working) {
        // Asleep: counts while the process got the processor when it asked for it.
        if (!sample.starved) asleep_ += std::clamp(stretch, 0.0, kLongestLook);
    } else if (sample.state == 'R' || sample.state == 'D' || working) {
        asleep_ = 0.0;  // runnable, working or waiting for a device: it is doing something
    }
    // (Stopped, traced or gone: nothing is learnt from this look.)
    last_ = sample;
    if (busy() >= stuckSeconds_) return StuckCall::How::keepsBusy;
    if (asleep_ >= stuckSeconds_) return StuckCall::How::waits;
    return std::nullopt;
}

void CallJudge::resume(const ThreadSample& sample) {
    // What the thread did since the last look was the host's: its processor time is not the
    // call's, and its state says nothing about the call.
    firstProcessor_ += sample.processor - last_.processor;
    last_ = sample;
    usedNow_ = false;
}

void watchCalls(std::function<void(const StuckCall&)> onStuck) {
    static std::atomic<bool> started{false};
    if (!onStuck || started.exchange(true)) return;
    (void)watchThisThread();
    try {
        std::thread([onStuck = std::move(onStuck)] { watch(onStuck); }).detach();
    } catch (...) {
        started.store(false);
        throw;
    }
}

void noteEndRequested() noexcept { gEndRequested.store(true, std::memory_order_release); }

void noteProgramEnds() noexcept { gProgramEnds.store(true, std::memory_order_release); }

bool verdictPending() noexcept { return gVerdictPending.load(std::memory_order_acquire); }

}  // namespace module_calls
