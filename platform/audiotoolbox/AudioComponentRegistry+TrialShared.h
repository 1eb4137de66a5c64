// What the rooms of the module trials share (AudioComponentRegistry+Trial.h is their map): the
// trial's limits and outcome, the pipe it answers on, and the calls between the rooms. Not for
// users of the trials.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"

namespace audio_component_trial {
namespace __attribute__((visibility("hidden"))) detail {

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

// Counts the trials started (for tests), and is set when the program ends: a trial running ends
// at once, and none starts any more (AudioComponentRegistry+TrialVerdict.cpp).
std::atomic<int>& trialCount();
std::atomic<bool>& trialsEnded();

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

// What one trial found out. `remember` is false for what may go another way next time.
struct Outcome {
    Verdict::Kind kind = Verdict::Kind::refused;
    std::int64_t cause = kAudioComponentModuleUnusable;
    std::string why;
    bool remember = false;
    // usable: why the factory made no unit of a component, one reason each (see Verdict).
    std::vector<std::string> noUnit;

    static Outcome refused(std::string why, bool remember) {
        return {Verdict::Kind::refused, kAudioComponentModuleUnusable, std::move(why), remember, {}};
    }
    // The trial could not run to an end (the machine; the program is ending when `why` is empty).
    static Outcome untried(std::string why) {
        return {Verdict::Kind::untried, kAudioComponentModuleNotTried, std::move(why), false, {}};
    }
    // There is no working trial program.
    static Outcome noTrialProgram(std::string why) {
        return {Verdict::Kind::untried, kAudioComponentModuleNoTrial, std::move(why), false, {}};
    }
};

// How much a trial may do: seconds of the processor, seconds of the wall clock.
struct Limits {
    double processor;
    double wall;
};

// ---- the trial process (AudioComponentRegistry+Trial.cpp) ----

// The reason given for a module whose trial could not run to an end: that says nothing about
// the module, which is neither loaded untried nor blamed, only left out of this run.
std::string notTried(std::string_view failure);
// Whether `error` (an errno) is a limit of the machine met by this process: files, memory,
// processes.
bool machineLimit(int error);
// The words for an errno that is a limit of the machine, with the limit to raise.
std::string limitText(int error);
// The trial program, or why there is none. It must be ours as the modules must be: a regular
// executable file that belongs to root or to us and that nobody else may change.
std::optional<std::string> findProgram(std::optional<std::string> chosen, std::string& whyNot);
// The lines a pipe brought, whole lines only (an unfinished line is no verdict).
std::vector<std::string> linesOf(const std::string& text);
// Starts the trial program on `module` and waits for its verdict. A program that spends
// `limits.processor` seconds of the processor, or runs `limits.wall` seconds of the wall clock,
// is killed. The child gets no descriptor of ours but the two pipes (its verdict, its error
// output, which is kept to name the cause of a failure and never reaches the user's terminal),
// no input, its signals as defaults, a process group of its own, so a Ctrl-C at the terminal
// meant for the host does not count as a crash, and a data folder of its own.
Outcome runTrial(const std::string& program, const std::string& module, Limits limits);

// ---- where a trial that takes far too long waits (AudioComponentRegistry+TrialWaits.cpp) ----

// Reads what the system shows of the threads of the trial process `pid` trying `module`: each
// one's state, whether it waits for a file lock (which another program holds: this process
// takes none of its own twice), which thread's end it waits for, and whether it waits on a lock
// or condition that lies in the module's static data.
std::vector<ThreadWait> threadsOf(pid_t pid, const std::string& module);
// Asks each thread of the trial `pid` where it waits (kAudioComponentTrialWhereSignal; the
// trial program's guard answers on the verdict pipe) and waits a second at most for the
// answers.
void askWhereThreadsWait(pid_t pid, std::vector<ThreadWait>& threads, Channel& verdictPipe);
// Judges a trial that waited `wallSeconds` by the wall clock, using `processorUsed` seconds of
// the processor, from what its threads show: the machine's doing (a device it waits for, a
// machine too busy), the outside world's (a stop, a lock another program holds), the module's
// (the session waits inside a call into it), or nothing known.
Outcome judgeBlockedTrial(const std::vector<ThreadWait>& threads, double wallSeconds, double processorUsed);

// ---- the verdicts (AudioComponentRegistry+TrialVerdict.cpp) ----

// Why the file at `path` must not be handed to the system loader, or nothing when it may (see
// there); `limit` is set when the file could not be read for a limit of the machine.
std::optional<std::string> headerProblem(const std::string& path, bool& limit);
// Whether a trial's "it cannot be loaded (...)" verdict is the system loader meeting a limit of
// the machine (see loaderMetALimit).
bool loadFailedAtALimit(const std::string& verdict);
// Whether a trial's verdict may be remembered for the module file as it is (see there).
bool verdictOfTheModuleFile(const std::string& verdict, const std::string& module);

}  // namespace detail
}  // namespace audio_component_trial
