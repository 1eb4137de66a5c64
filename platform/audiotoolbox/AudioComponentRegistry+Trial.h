// Deciding whether a plug-in module may be loaded into this process, before it is: a cheap
// check of its module header first, then a trial load in a short-lived child process (the trial
// program beside the running executable, see AudioComponentBundle.h). A module that crashes,
// fails or hangs there is refused; the host never sees the crash. Verdicts are remembered per
// file (path, device, inode, size, modification and change times) in the user's cache folder,
// ${XDG_CACHE_HOME:-~/.cache}/<main bundle's name>/plug-in-trials, so an unchanged module is
// not tried again at the next start. A trial that cannot run (no trial program, one that cannot
// be started, does not start or hangs before it opens the module, the process limit reached)
// says nothing about the module: the module is refused for this run, with a reason naming the
// trial's failure, and nothing is remembered. A trial ends with its whole process group, so
// nothing a module forked there lives on.
// Used by the registry's bundle scan and by a module's first load; [any-thread, not render].
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace audio_component_trial {

// One state of a file: a file replaced, rewritten, touched or re-linked gets another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed); nothing when it cannot be read.
std::optional<FileIdentity> identify(const std::string& path);

struct Verdict {
    // untried: no trial could run, or the program is ending; refused for this run only.
    enum class Kind { usable, untried, refused };
    Kind kind = Kind::refused;
    // refused: why, for the refusal line ("it crashed when ..."); untried: why no trial ran
    // (empty when trials were ended because the program ends: then nothing is said).
    std::string why;
    // The file the verdict is about.
    FileIdentity identity;
};

// Judges modules for one scan (or one load): the cache file is read at the first trial and
// written back, with the new verdicts, when the judge ends. One thread at a time.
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
};

// [any-thread] Ends module trials for the rest of the process, as the program ends: a trial
// running now is killed at once, and no more start; modules not judged yet are refused
// without a line (see Verdict::Kind::untried).
void endTrials();
// [any-thread] Whether endTrials was called.
bool trialsHaveEnded();

}  // namespace audio_component_trial
