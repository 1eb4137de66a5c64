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
// The cache folder and its files are used only when they are the user's own: a folder or file
// that is a link, that belongs to another user (root excepted) or that group or others may
// write to is neither read nor written (one line says so).
// What a trial cannot catch crashes the host at most once: before a module is loaded and makes
// a unit, the host marks it in a file of its own in the cache folder ("plug-in-loading.<pid>",
// held locked while the process lives); the mark is cleared once the host has played with its
// units (or ends normally). A start that finds the mark of a process that is gone refuses the
// module, and remembers that until the module file changes.
// Used by the registry's bundle scan and by a module's first load; [any-thread, not render].
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

    // The reason given for a module that stopped the host the last time it was loaded.
    static constexpr const char* kStoppedTheProgram =
        "it stopped the program the last time it was loaded (it is tried again when the module file changes)";

    struct Remembered {
        FileIdentity identity;
        bool usable = false;
        std::string why;
    };

private:
    void readCache();
    void writeCache();
    // Turns the marks of hosts that ended while a module was loaded or making a unit into
    // refusals of those modules, and removes the marks.
    void takeOverMarks(const std::string& folder);

    std::optional<std::string> program_;  // the trial program; nothing: none
    std::string programMissing_;          // why there is none
    std::string cacheFile_;               // empty: no cache folder known (set by the first read)
    bool cacheRead_ = false;
    std::map<std::string, Remembered> fresh_;  // verdicts of this judge, by path
    std::map<std::string, Remembered> cached_;
    bool cacheTrusted_ = true;            // false: the cache folder or file is not ours
    std::vector<std::string> takenMarks_;  // mark files removed once their refusals are written
};

// [any-thread] Ends module trials for the rest of the process, as the program ends: a trial
// running now is killed at once, and no more start; modules not judged yet are refused
// without a line (see Verdict::Kind::untried).
void endTrials();
// [any-thread] Whether endTrials was called.
bool trialsHaveEnded();
// Marks the module at `path` (canonical) as being loaded or making a unit in this process,
// before either happens; the mark lasts until clearLoadingMarks(). endLoading() says the
// loading or the unit's making has returned. [any-thread, not render]
void beginLoading(const std::string& path);
void endLoading(const std::string& path);

// Marks `path` for as long as it lives (beginLoading, endLoading).
class LoadingMark {
public:
    explicit LoadingMark(std::string path) : path_(std::move(path)) { beginLoading(path_); }
    ~LoadingMark() { endLoading(path_); }
    LoadingMark(const LoadingMark&) = delete;
    LoadingMark& operator=(const LoadingMark&) = delete;

private:
    std::string path_;
};

// The host has played with the units of the modules it loaded (or ends normally): their marks
// are cleared, but for modules whose loading or unit making has not returned yet.
// [any-thread, not render]
void clearLoadingMarks();

}  // namespace audio_component_trial
