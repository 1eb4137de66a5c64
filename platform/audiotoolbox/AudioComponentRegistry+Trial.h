// Deciding whether a plug-in module may be loaded into this process, before it is: a cheap
// check of its module header first, then a trial load in a short-lived child process (the trial
// program beside the running executable, see AudioComponentBundle.h) that plays a short session
// with it and ends. A module that crashes in its own code, fails or keeps the processor busy
// there is refused; the host never sees the crash. Verdicts are remembered per file in the
// user's cache folder ("plug-in-trials", see AudioComponentRegistry+TrialCache.h), so an
// unchanged module is not tried again at the next start; not a load the system loader puts down
// to a library the module needs (missing, damaged, of another version) or to a symbol none of its
// libraries holds, which may be put right while the module file stays as it is.
// A trial is judged by what it does, not by a short wall clock: one that spends the processor
// limit (10 s of its own time; a module's loading takes a fraction of that, however busy the
// machine) spins and is refused. One that waits far longer than a start takes (30 s, using no
// processor) is asked where its threads wait before it is ended: a session that waits inside a
// call into the module (in its code, in the program's code it called, in the loader opening it),
// on a lock or condition in the module's static data, or for the end of a thread that does (the
// trial's end taking down a queue whose job of the module's never ends; the system shows which
// thread a thread waits for) is the module's doing and refused; a thread waiting for a device,
// a trial stopped from outside, a session that gets no processor or waits for a file lock
// another program holds, or a wait that cannot be told says nothing about the module. A lock
// the trial holds itself (the system's list of locks names its holder: the trial or a process
// the module started) is no other program's: that wait is judged by whose code waits.
// The trial process exists only to try the module: a crash there is the module's doing, also
// where the program's code faults on what the module handed it, unless the machine's limit was
// met (the guard finds no descriptor or address space left, or a peak of the address space
// within reach of its limit; a thread that could not be started).
// A trial that cannot run to an end says nothing about the module: there is no trial program
// (missing, not executable, one that does not run), or the machine stopped it (the process,
// memory or open-file limit, a kill from outside, a wait that is not the module's). The module
// is then not loaded in this run, with a reason naming the trial's failure, and nothing is
// remembered. A trial ends with its whole process group, so nothing a module forked there lives
// on, and runs with a data folder of its own, removed afterwards.
// What a trial cannot catch (a fault of a thread later on, a view drawn many times, the module's
// end at exit) is caught by the crash guard in the host (AudioComponentRegistry+CrashRecord.h):
// a start refuses a module for a crash record the guard left, until the module file changes or
// the record is removed.
// Used by the registry's bundle scan and by a module's first load; [any-thread, not render].
// The trials' rooms: AudioComponentRegistry+Trial.cpp, the trial process (started, watched,
// its outcome); +TrialWaits.cpp, where a trial that takes far too long waits and whose doing
// that is; +TrialVerdict.cpp, the header check, the verdicts of a scan and of a trial by hand,
// the trials' end; +TrialShared.h, what the three share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"

namespace audio_component_trial {

struct Verdict {
    // untried: no trial could run to an end, or the program is ending; refused for this run only.
    enum class Kind { usable, untried, refused };
    Kind kind = Kind::refused;
    // Why the module is not loaded (refused or untried): an AudioComponentModuleError code
    // (AudioComponentRegistry.h).
    std::int64_t cause = 0;
    // refused: why, for the refusal line ("it crashed when ..."); untried: why no trial ran to
    // an end (empty when trials were ended because the program ends: then nothing is said).
    std::string why;
    // The file the verdict is about.
    FileIdentity identity;
    // usable, from a trial: for each component whose unit its factory did not make (it threw,
    // or answered with an error), why; a host meets the same answer. Not remembered.
    std::vector<std::string> noUnit;
};

// Judges modules for one scan (or one load): the cache file and the crash records are read at
// the first judgement, and the cache written back, with the new verdicts, when the judge ends.
// One thread at a time.
class ModuleJudge {
public:
    ModuleJudge();
    ~ModuleJudge();
    ModuleJudge(const ModuleJudge&) = delete;
    ModuleJudge& operator=(const ModuleJudge&) = delete;

    // The verdict on the module at `path` (a canonical path).
    Verdict judge(const std::string& path);

    struct Remembered {
        FileIdentity identity;
        bool usable = false;
        std::string why;
    };

private:
    void readCache();
    void writeCache();

    std::optional<std::string> program_;  // the trial program; nothing: none
    std::string programMissing_;          // why there is none
    std::string cacheFile_;               // empty: no cache folder known (set by the first read)
    bool cacheRead_ = false;
    std::map<std::string, Remembered> fresh_;  // verdicts of this judge, by path
    std::map<std::string, Remembered> cached_;
    std::vector<audio_component_crash::CrashRecord> crashes_;
    std::string crashesUnreadable_;  // why the crash records could not all be read (empty: they could)
    bool cacheTrusted_ = true;       // false: the cache folder or file is not ours
    bool cacheUnreadable_ = false;   // the cache file is there but could not be read now
};

// What a trial that waited far too long shows of one of its threads, for judging whose doing the
// wait is (the registry reads it before it ends the trial).
struct ThreadWait {
    int tid = 0;
    bool main = false;              // the trial's main thread, which plays the session
    char state = '?';               // as the system shows it: R running, S sleeping, D waiting for a device, T stopped...
    bool waitsForFileLock = false;  // in a system call that waits for a file lock another program holds
    std::string where;              // whose code it waits in, as the trial program answered (AudioComponentBundle.h); empty: no answer
    std::string moduleOffset;       // of the innermost module frame on its stack ("0x1a2b"), if any
    int waitsFor = 0;               // the thread whose end it waits for (as pthread_join does); 0: none seen
    bool waitsOnModuleData = false; // on a lock or condition that lies in the module's static data
};

// [main-thread] Tries the module at `path` (a canonical path) once with the trial program
// `program`, as a scan does, and remembers nothing; no crash record is read. For the trial
// program run by hand.
Verdict tryModule(const std::string& program, const std::string& path);

// Whether the system loader's message `text` ("...: <cause>") names a limit of the machine as
// its cause (no memory to map a library, too many files open): that says nothing about the
// module it was loading.
bool loaderMetALimit(std::string_view text);

// [any-thread] Ends module trials for the rest of the process, as the program ends: a trial
// running now is killed at once, and no more start; modules not judged yet are refused
// without a line (see Verdict::Kind::untried).
void endTrials();
// [any-thread] Whether endTrials was called.
bool trialsHaveEnded();

}  // namespace audio_component_trial
