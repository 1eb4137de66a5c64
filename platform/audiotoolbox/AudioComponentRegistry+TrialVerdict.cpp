// Module trials: the header check, the verdicts of one scan (remembered in the trial cache,
// with the crash records), a trial by hand, and the trials' end (see
// AudioComponentRegistry+Trial.h).
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistryTesting.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialShared.h"
#include "platform/foundation/FileManager.h"

namespace audio_component_trial {
namespace __attribute__((visibility("hidden"))) detail {
namespace {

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

}  // namespace

std::atomic<int>& trialCount() {
    static std::atomic<int> count{0};
    return count;
}

// Set when the program ends: a trial running ends at once, and none starts any more.
std::atomic<bool>& trialsEnded() {
    static std::atomic<bool> ended{false};
    return ended;
}

}  // namespace detail

using namespace detail;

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

namespace __attribute__((visibility("hidden"))) detail {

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

}  // namespace detail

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
        // A call into it that never returned is recorded as a crash is, and said as what it was.
        const std::string_view what = crashed.front()->what;
        const bool stuck = what.starts_with(audio_component_crash::kStuckReasonPrefix);
        verdict.cause = stuck ? kAudioComponentModuleStoppedResponding : kAudioComponentModuleCrashedProgram;
        verdict.why = fmt::format("it {} at an earlier start ({}); it is tried again when the module "
                                  "file changes, or when {} {} removed",
                                  stuck ? "stopped responding in the program" : "crashed the program", what,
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
    verdict.noUnit = outcome.noUnit;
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
