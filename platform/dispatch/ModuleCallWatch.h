// The call watch: finds a call into a plug-in module that never returns (a deadlock in its render
// call, an endless loop in its drawing, a destructor that joins a thread that never ends), so
// that a host can name the module and end what it cannot take back, instead of waiting for ever.
//
// A thread of its own looks at the marks of every thread (ModuleCalls.h) ten times a second. A
// call counts only while the host waits for it (Awaited: the main thread's and render calls
// always, a module's queued job on a worker once the program ends, a module's own thread never),
// and only as long as it is the same call: it has not returned (a call back into the host that
// it makes, such as a line it writes, leaves it the same call). The time of one long call back
// (a dialog, a download, a queue waited for) is the host's and does not count; a look that finds
// the call in another call back than the last look did counts as a look inside the module (its
// own code ran in between: a loop that calls back each turn is the module's). For such a call
// the watch reads the thread's state and its processor time from the system (/proc) and judges
// it by what the thread does, not by the wall clock alone:
// - it keeps the processor busy: it has used kStuckSeconds of processor time inside the one call
//   (an endless loop; a render call takes micro- to milliseconds of processor, however busy the
//   machine is);
// - it waits: it has been asleep (waiting for a lock, a condition, a thread, a signal) without
//   using the processor through kStuckSeconds of time in which the process got the processor when
//   it asked: a stretch in which one of the process's threads was kept waiting for the processor
//   half of it or more (a busy machine: what the call waits for may be that thread), or in which
//   the watch itself came late, does not count, and a look that shows the thread runnable or
//   working starts the count again.
// A slow call on a busy machine (one long render while other programs take the processors) is
// runnable, not asleep, and uses little processor of its own: it is never judged stuck, however
// long it takes; neither is a thread waiting for a device, or a process stopped from outside.
// After a request to end (Ctrl-C, SIGTERM), a waited-for call that stays the same call for
// kEndSeconds holds the end: the watch says so, without judging it, so that the program can end
// without it.
// Everything here is [any-thread] unless said otherwise; the render thread is never touched.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

#include "platform/dispatch/ModuleCalls.h"

namespace module_calls {

// How long a call must wait, or keep the processor busy, to be stuck.
inline constexpr double kStuckSeconds = 4.0;
// How long a waited-for call may hold the end of a program that was asked to end.
inline constexpr double kEndSeconds = 2.0;

// A call the watch found, once per call.
struct StuckCall {
    enum class How {
        waits,         // asleep inside the call without using the processor
        keepsBusy,     // using the processor inside the call without coming back
        holdsTheEnd,   // the program was asked to end and the call has not come back (not judged)
    };
    pid_t thread = 0;
    bool mainThread = false;
    Owner owner = 0;
    CallKind kind = CallKind::call;
    How how = How::waits;
    double seconds = 0.0;  // waited, processor used, or time since the end was asked for
};

// What the watch sees of a thread at one look.
struct ThreadSample {
    double at = 0.0;         // seconds on a steady clock
    char state = '?';        // as the system shows it: R runnable, S asleep, D waiting for a device, T stopped...
    double processor = 0.0;  // processor seconds the thread has used
    bool starved = false;    // since the previous look a thread of the process was kept from the processor
};

// Judges one call from successive looks at its thread (pure: no clock, no system call).
class CallJudge {
public:
    explicit CallJudge(const ThreadSample& first, double stuckSeconds = kStuckSeconds);
    // The verdict after one more look, once the call is stuck (how), nothing before.
    std::optional<StuckCall::How> look(const ThreadSample& sample);
    // The first look after the call came back from host code it called (a line written, a
    // queue waited for): the time since the last look is the host's, not counted either way;
    // what the call had counted stands.
    void resume(const ThreadSample& sample);
    // Seconds counted as asleep so far, and processor seconds used since the first look.
    double asleep() const { return asleep_; }
    double busy() const { return last_.processor - firstProcessor_; }
    // On its way to a verdict: asleep since the count last started again, or using the
    // processor at the last look (not waiting for a device, not stopped, not starved).
    bool converging() const { return asleep_ > 0.0 || usedNow_; }

private:
    double stuckSeconds_;
    ThreadSample last_;
    double firstProcessor_;
    double asleep_ = 0.0;
    bool usedNow_ = false;
};

// [main-thread, once] Starts the watch; the calling (main) thread takes its slot. `onStuck` runs
// on the watch's thread, once for each call found stuck or holding the end; it may end the
// process. Throws std::system_error when the watch's thread cannot be started (the process
// limit); it can be started again then.
void watchCalls(std::function<void(const StuckCall&)> onStuck);

// [any-thread, async-signal-safe] The program was asked to end (a termination signal).
void noteEndRequested() noexcept;

// [any-thread] The program is ending: from now on the host waits for every call (a module's job
// on a worker counts too).
void noteProgramEnds() noexcept;

// [any-thread] Whether a call the host waits for is on its way to being found stuck (asleep, or
// busy, since the watch's count last started again): a program that is about to end without
// such a call gives the watch the moment it needs (at most kStuckSeconds), so that the call is
// recorded against its module.
bool verdictPending() noexcept;

}  // namespace module_calls
