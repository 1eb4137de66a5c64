// The records the crash guard leaves: a host's crash record files (written in the handler, read
// and tidied at a start), the trial program's account on its verdict pipe, and the guard's
// modes (see AudioComponentRegistry+CrashRecord.h).
#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry+CrashGuardShared.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/FileManager.h"

namespace audio_component_crash {
namespace __attribute__((visibility("hidden"))) detail {

constinit Guard gGuard;

namespace {

// The record file's name: this process and the moment, so that it never meets another's.
void recordName(char* out, std::size_t size, bool unfinished) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::size_t at = 0;
    out[0] = '\0';
    appendText(out, size, at, kCrashRecordPrefix.data());
    appendNumber(out, size, at, static_cast<std::uintmax_t>(::getpid()));
    appendText(out, size, at, "-");
    appendNumber(out, size, at, static_cast<std::uintmax_t>(now.tv_sec));
    appendText(out, size, at, ".");
    for (long scale = 100'000'000; scale > 1 && now.tv_nsec < scale; scale /= 10) appendText(out, size, at, "0");
    appendNumber(out, size, at, static_cast<std::uintmax_t>(now.tv_nsec));
    if (unfinished) appendText(out, size, at, ".new");
}

// Says on standard error that the crash of `module` (or its end of the program, or that it
// stopped responding: `of`) could not be recorded, why (`error`) and what to do, so that the
// user knows the next start loads the module again.
void tellRecordNotWritten(const ModuleSlot& module, int error, RecordOf of) {
    char line[kMaximumModulePath + 1024];
    std::size_t at = 0;
    line[0] = '\0';
    const char* why = ::strerrordesc_np(error);
    appendText(line, sizeof line, at,
               of == RecordOf::end     ? "AudioComponentRegistry: this end of the program by "
               : of == RecordOf::stuck ? "AudioComponentRegistry: that "
                                       : "AudioComponentRegistry: this crash of ");
    appendText(line, sizeof line, at, module.quotedPath);
    if (of == RecordOf::stuck) appendText(line, sizeof line, at, " stopped responding");
    appendText(line, sizeof line, at, " could not be recorded in the cache folder ");
    appendText(line, sizeof line, at, gGuard.folderText);
    appendText(line, sizeof line, at, " (");
    if (why) {
        appendText(line, sizeof line, at, why);
    } else {
        appendText(line, sizeof line, at, "error ");
        appendNumber(line, sizeof line, at, static_cast<std::uintmax_t>(error));
    }
    appendText(line, sizeof line, at, "), so the next start loads the module again; ");
    appendText(line, sizeof line, at,
               error == ENOSPC || error == EDQUOT ? "make room on that disk to have crashes recorded.\n"
               : error == EFBIG                   ? "raise the file size limit (ulimit -f) to have crashes recorded.\n"
                                                  : "make sure you may write there to have crashes recorded.\n");
    (void)writeAll(STDERR_FILENO, line, at);
}

}  // namespace

bool appendWhere(char* out, std::size_t size, std::size_t& at, const Blame& blame, const ModuleSlot& module) {
    const std::uintptr_t base = blame.base != 0 ? blame.base : module.base;
    if (blame.where) {
        appendText(out, size, at, blame.where);
    } else if (blame.pc != 0 && base != 0 && blame.pc >= base) {
        appendText(out, size, at, " at offset 0x");
        appendNumber(out, size, at, blame.pc - base, 16);
        appendText(out, size, at, " of the module");
    } else {
        return false;
    }
    return true;
}

bool writeRecord(const Blame& blame, const char* head, RecordOf of, char (*written)[kMaximumRecordName]) {
    const int folder = gGuard.folder.load(std::memory_order_acquire);
    if (folder < 0 || blame.slot < 0 || blame.slot >= gGuard.moduleCount.load(std::memory_order_acquire)) return false;
    const ModuleSlot& module = gGuard.modules[blame.slot];
    char name[kMaximumRecordName], unfinished[kMaximumRecordName];
    recordName(name, sizeof name, false);
    std::memcpy(unfinished, name, sizeof name);
    std::size_t at = std::strlen(unfinished);
    appendText(unfinished, sizeof unfinished, at, kUnfinished.data());
    const int fd = ::openat(folder, unfinished, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        tellRecordNotWritten(module, errno, of);
        return false;
    }
    char reason[512];
    std::size_t length = 0;
    reason[0] = '\0';
    appendText(reason, sizeof reason, length, head);
    if (!appendWhere(reason, sizeof reason, length, blame, module)) {
        appendText(reason, sizeof reason, length, " while it was being loaded");
    }
    appendText(reason, sizeof reason, length, "\n");
    int error = 0;
    if (!writeAll(fd, module.record, module.recordLength) || !writeAll(fd, reason, length) || ::fdatasync(fd) != 0)
        error = errno;
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    // The record takes its name only where nothing stands (a record never replaces an item);
    // file systems without no-replace renames get a plain one, as the name is this process's.
    if (error == 0 && ::renameat2(folder, unfinished, folder, name, RENAME_NOREPLACE) != 0) {
        if (errno == EINVAL || errno == ENOSYS) {
            struct stat st {};
            if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) error = EEXIST;
            else if (::renameat(folder, unfinished, folder, name) != 0) error = errno;
        } else {
            error = errno;
        }
    }
    if (error != 0) {
        ::unlinkat(folder, unfinished, 0);
        tellRecordNotWritten(module, error, of);
        return false;
    }
    if (written) std::memcpy(*written, name, sizeof name);
    return true;
}

namespace {

// The most address space the process has held at once (VmPeak), in bytes; 0 when it cannot be
// read. Async-signal-safe.
std::uint64_t peakAddressSpace() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text + length, sizeof text - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
        if (length == sizeof text - 1) break;
    }
    ::close(fd);
    text[length] = '\0';
    constexpr char kKey[] = "VmPeak:";
    for (std::size_t i = 0; i + sizeof kKey - 1 <= length; ++i) {
        if ((i != 0 && text[i - 1] != '\n') || std::memcmp(text + i, kKey, sizeof kKey - 1) != 0) continue;
        std::size_t at = i + sizeof kKey - 1;
        while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::uint64_t kibibytes = 0;
        for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) kibibytes = kibibytes * 10 + unsigned(text[at] - '0');
        return kibibytes * 1024;
    }
    return 0;
}

// Whether the process has run out of what the machine allows it when it crashed: no file
// descriptor left (ulimit -n, the system's table), less than 64 MiB of address space or memory
// left to map (ulimit -v, ulimit -d, a machine that commits no more), or an address-space limit
// that it came within 128 MiB of at some moment: a library's allocation failed then (a
// reservation for a thread's memory takes 128 MiB), and another thread may have given memory
// back since, before the code that did not check the failure faulted. Code that did not expect
// a failed allocation or open then faults; that is the limit's doing, not a module's. Tried with
// one descriptor and one reservation that commits nothing, both given back at once.
bool resourcesExhausted() {
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) return true;
    } else {
        ::close(fd);
    }
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        constexpr std::uint64_t kMargin = std::uint64_t{128} << 20;
        const std::uint64_t peak = peakAddressSpace();
        if (peak != 0 && peak + kMargin >= static_cast<std::uint64_t>(space.rlim_cur)) return true;
    }
    constexpr std::size_t kProbe = std::size_t{64} << 20;
    void* probe = ::mmap(nullptr, kProbe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return errno == ENOMEM;
    ::munmap(probe, kProbe);
    return false;
}

void writeReport(const Blame& blame, int signalIndex) {
    const int fd = gGuard.report;
    if (fd < 0) return;
    // The trial process exists only to try the module: a crash there outside the module's code
    // is put down to the machine only on evidence that the machine's limit was met.
    const bool limit = blame.kind == Blame::limit || (blame.kind == Blame::elsewhere && resourcesExhausted());
    char line[128];
    std::size_t at = 0;
    line[0] = '\0';
    appendText(line, sizeof line, at, kAudioComponentTrialCrashed);
    appendText(line, sizeof line, at, "\t");
    appendText(line, sizeof line, at,
               blame.kind == Blame::module ? kAudioComponentTrialCrashInModule
               : limit                     ? kAudioComponentTrialCrashAtLimit
                                           : kAudioComponentTrialCrashElsewhere);
    appendText(line, sizeof line, at, "\t");
    appendText(line, sizeof line, at, kSignalNames[signalIndex]);
    appendText(line, sizeof line, at, "\n");
    writeAll(fd, line, at);
}

}  // namespace

void account(const Blame& blame, int signalIndex) {
    const auto mode = static_cast<Mode>(gGuard.mode.load(std::memory_order_acquire));
    if (mode == Mode::record && blame.kind == Blame::module) (void)writeRecord(blame, kSignalNames[signalIndex]);
    if (mode == Mode::report) writeReport(blame, signalIndex);
}

}  // namespace detail

using namespace detail;
using audio_component_trial::distrustCacheItem;
using audio_component_trial::identify;

bool guardHost() {
    installGuard();
    // The cache folder is looked up at every call: a test process moves it between tests.
    std::optional<audio_component_trial::FolderNotMade> notMade;
    const std::string folder = audio_component_trial::trustedCacheFolder(true, &notMade);
    std::lock_guard lock(gGuard.mutex);
    if (gGuard.mode.load(std::memory_order_acquire) == static_cast<int>(Mode::report)) return false;
    static auto* current = new std::string;
    if (!folder.empty() && folder == *current && gGuard.folder.load(std::memory_order_acquire) >= 0) return true;
    int fd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && !folder.empty()) {
        // (Its trust was checked just now.) A folder that is not there could not be made: that
        // is the cause to mend (a home folder the user may not write to); otherwise this is the
        // machine, such as too many files open. Said once per folder and cause.
        const int error = errno;
        static auto* told = new std::set<std::string>;
        std::string line;
        if (notMade) {
            line = fmt::format("AudioComponentRegistry: the cache folder {} could not be made ({}): crashes of plug-ins "
                               "are not recorded and plug-in trials are not remembered in this run. To mend it, {}.",
                               audio_component_trial::quotedPath(folder), notMade->cause, notMade->mend);
        } else {
            line = fmt::format("AudioComponentRegistry: the cache folder {} cannot be opened ({}): crashes of plug-ins "
                               "are not recorded in this run.",
                               audio_component_trial::quotedPath(folder), std::strerror(error));
        }
        if (told->insert(line).second) writeLine(line, OutputStream::standardError);
    }
    struct stat st {};
    if (fd >= 0 &&
        (::fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != ::getuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)))) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        std::string shown = audio_component_trial::quotedPath(folder);
        if (shown.size() >= sizeof gGuard.folderText) shown = "of this program";
        std::memcpy(gGuard.folderText, shown.c_str(), shown.size() + 1);
    }
    const int previous = gGuard.folder.exchange(fd, std::memory_order_acq_rel);
    if (previous >= 0) ::close(previous);
    *current = fd >= 0 ? folder : std::string();
    gGuard.mode.store(static_cast<int>(Mode::record), std::memory_order_release);
    return fd >= 0;
}

void guardTrial(int descriptor) {
    installGuard();
    std::lock_guard lock(gGuard.mutex);
    gGuard.report = descriptor;
    gGuard.mode.store(static_cast<int>(Mode::report), std::memory_order_release);
    // The registry asks a trial that waits too long where its threads wait.
    struct sigaction action {};
    action.sa_sigaction = onWhereSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(kAudioComponentTrialWhereSignal, &action, nullptr);
}

std::optional<std::string> recordStuckCall(int owner, const std::string& reason) {
    const int slot = owner - 1;
    if (slot < 0 || slot >= gGuard.moduleCount.load(std::memory_order_acquire) ||
        gGuard.mode.load(std::memory_order_acquire) != static_cast<int>(Mode::record) || ::getpid() != gGuard.process) {
        return std::nullopt;
    }
    // One record per module in a run: a second call of the module found stuck has the first's.
    static std::mutex mutex;
    static auto* recorded = new std::map<int, std::optional<std::string>>;
    std::lock_guard lock(mutex);
    if (auto it = recorded->find(slot); it != recorded->end()) return it->second;
    std::string head = std::string(kStuckReasonPrefix) + reason;
    std::replace_if(head.begin(), head.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
    Blame blame;
    blame.kind = Blame::module;
    blame.slot = slot;
    blame.where = "";  // the head says it all
    char name[kMaximumRecordName] = {};
    std::optional<std::string> path;
    if (writeRecord(blame, head.c_str(), RecordOf::stuck, &name)) {
        const std::string folder = audio_component_trial::trustedCacheFolder(false);
        path = folder.empty() ? std::string(name) : folder + "/" + name;
    }
    (*recorded)[slot] = path;
    return path;
}

std::string quotedModulePath(int owner) {
    const int slot = owner - 1;
    if (slot < 0 || slot >= gGuard.moduleCount.load(std::memory_order_acquire)) return {};
    return gGuard.modules[slot].quotedPath;
}

// Whether the process that wrote the record `name` ("plug-in-crash.<pid>-<time>...") has ended.
// Only a name of exactly that form ("<pid>-<seconds>.<nanoseconds>.new", as recordName writes
// it) is judged; any other stays.
bool writerIsGone(std::string_view name) {
    if (!name.starts_with(kCrashRecordPrefix) || !name.ends_with(kUnfinished)) return false;
    name.remove_prefix(kCrashRecordPrefix.size());
    name.remove_suffix(kUnfinished.size());
    // Takes the digits before `end` off the front of `name`; false if there are none or `end` is
    // not next.
    const auto digits = [&name](char end, long long* value) {
        std::size_t at = 0;
        long long number = 0;
        for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
            if (number > std::numeric_limits<pid_t>::max()) return false;
            number = number * 10 + (name[at] - '0');
        }
        if (at == 0 || (end != '\0' ? at >= name.size() || name[at] != end : at != name.size())) return false;
        name.remove_prefix(end != '\0' ? at + 1 : at);
        if (value) *value = number;
        return true;
    };
    long long pid = 0;
    if (!digits('-', &pid) || !digits('.', nullptr) || !digits('\0', nullptr)) return false;
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

namespace {

// Errors of reading a record that say nothing about the record: the machine's (too many files
// open, no memory) or a moment's (an interrupted call, a device that failed this time).
bool passingError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR || error == EIO;
}

// Whether `text` begins with the header of a later version's records, which this version
// neither reads nor removes.
bool laterVersion(std::string_view text) {
    constexpr std::string_view kHeaderStart = "qov-plugin-crash ";
    if (!text.starts_with(kHeaderStart)) return false;
    text.remove_prefix(kHeaderStart.size());
    text = text.substr(0, text.find('\n'));
    int version = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), version);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && version > 1;
}

}  // namespace

CrashRecords crashRecords(const std::string& folder) {
    CrashRecords result;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto folderUnreadable = [&](int error) {
        return fmt::format("the cache folder {} cannot be read ({})", audio_component_trial::quotedPath(folder),
                           std::strerror(error));
    };
    if (folderFd < 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR) result.unreadable = folderUnreadable(error);
        return result;
    }
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        result.unreadable = folderUnreadable(errno);
        ::close(folderFd);
        return result;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) result.unreadable = folderUnreadable(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name.starts_with(kCrashRecordPrefix) || name.starts_with(kOldMarkPrefix)) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    // The readable records of current module files, with when each was written.
    struct Found {
        CrashRecord record;
        timespec written;
    };
    std::vector<Found> found;
    for (const std::string& name : names) {
        const std::string file = folder + "/" + name;
        const bool record = name.starts_with(kCrashRecordPrefix) && !name.ends_with(kUnfinished);
        if (auto why = distrustCacheItem(file)) {
            // Not ours: neither read nor removed; a record says so.
            if (record) audio_component_trial::reportDistrust(audio_component_trial::CacheItem::crashRecord, file, *why);
            continue;
        }
        if (name.starts_with(kOldMarkPrefix)) {
            // A mark of an earlier version: a program that still holds it is running; one that
            // does not was killed or ended, which says nothing about its modules.
            const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(folderFd, name.c_str(), 0);
            ::close(fd);
            continue;
        }
        if (!record) {
            // Being written by the crashing process its name gives, or left unfinished by one
            // that was killed while it wrote (never read either way): removed once that process
            // is gone.
            if (writerIsGone(name)) ::unlinkat(folderFd, name.c_str(), 0);
            continue;
        }
        std::string text;
        timespec written{};
        const int error = audio_component_trial::readKeptFileAt(folderFd, name, kMaximumRecordBytes, text, &written);
        if (error == EISDIR || error == ENOENT) continue;  // no file of ours to judge, or gone meanwhile
        if (error != 0 && passingError(error)) {
            // Nothing is known of it now: it is kept, and what it may refuse cannot be told.
            if (result.unreadable.empty())
                result.unreadable = fmt::format("the crash record {} cannot be read ({})", audio_component_trial::quotedPath(file),
                                                std::strerror(error));
            continue;
        }
        if (error == 0 && laterVersion(text)) continue;  // a later version's
        const auto lines =
            error != 0 ? std::vector<audio_component_trial::RememberedLine>{}
                       : audio_component_trial::parseRemembered(text, kRecordHeader, {kRecordKind});
        bool current = false;
        for (const auto& line : lines) {
            if (identify(line.path) != std::optional<FileIdentity>(line.identity)) continue;
            found.push_back(Found{CrashRecord{file, line.path, line.identity, line.why}, written});
            current = true;
        }
        // An empty or damaged record (a write that failed, a disk that lost it) refuses nothing;
        // a record of a module file that changed since (or is gone) has done its work.
        if (!current) ::unlinkat(folderFd, name.c_str(), 0);
    }
    ::closedir(dir);
    // One record per module file: the newest crash of it stands, and records that stand for no
    // module file any more are removed.
    const auto newer = [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    using Key = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
    std::map<Key, const Found*> newest;
    for (const Found& f : found) {
        const FileIdentity& id = f.record.identity;
        auto& best = newest[Key{f.record.module, id.device, id.inode, id.size, id.modifiedNs, id.changedNs}];
        if (!best || newer(f.written, best->written) ||
            (!newer(best->written, f.written) && f.record.file > best->record.file)) {
            best = &f;
        }
    }
    std::set<std::string> kept;
    for (const auto& [module, f] : newest) {
        result.records.push_back(f->record);
        kept.insert(f->record.file);
    }
    for (const Found& f : found) {
        if (!kept.contains(f.record.file)) ::unlink(f.record.file.c_str());
    }
    return result;
}

}  // namespace audio_component_crash
