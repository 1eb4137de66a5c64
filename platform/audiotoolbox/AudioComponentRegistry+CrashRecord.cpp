// The crash guard of plug-in modules: the handler of fatal signals, the ranges of the modules it
// blames, and the records it leaves (see AudioComponentRegistry+CrashRecord.h).
#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"
#include "platform/dispatch/LineSink.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/FileManager.h"

namespace audio_component_crash {
namespace {

using audio_component_trial::distrustCacheItem;
using audio_component_trial::identify;
using audio_component_trial::RememberedLine;

constexpr std::string_view kRecordHeader = "qov-plugin-crash 1";
constexpr std::string_view kRecordKind = "crashed";
constexpr std::string_view kUnfinished = ".new";
// The loading marks of an earlier version of this program.
constexpr std::string_view kOldMarkPrefix = "plug-in-loading.";
constexpr std::size_t kMaximumRecordBytes = 64 * 1024;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP"};
constexpr int kSignalCount = 6;

// Owners of code ranges besides the modules (slot numbers from 0).
constexpr int kHost = -1;
constexpr int kHostLoader = -2;
constexpr int kPassOver = -3;  // the guard's own terminate handler
constexpr int kMaximumRanges = 256;
constexpr int kMaximumModules = 32;
constexpr int kMaximumOpenings = 16;
constexpr std::size_t kMaximumRecordPrefix = 3072;
constexpr std::size_t kMaximumModulePath = 4096;

struct Range {
    std::uintptr_t start;
    std::uintptr_t end;
    int owner;
};

struct ModuleSlot {
    char record[kMaximumRecordPrefix];  // the record file's text up to the reason
    std::size_t recordLength;
    std::uintptr_t base;  // where the module file's offsets start in memory
    char path[kMaximumModulePath];  // as the system loader names the module
    char quotedPath[kMaximumModulePath];  // the path quoted for a line of text
    std::size_t folderLength;  // of its bundle folder, the start of `path` (0: none)
};

// A thread in which the system loader is opening a module.
struct Opening {
    std::atomic<pid_t> thread{0};
    std::atomic<int> slot{-1};
};

enum class Mode : int { none, record, report };

// What the handler reads. Written only under `mutex` and published by the counts (release),
// read by the handler after an acquiring load; nothing is ever taken out.
struct Guard {
    std::mutex mutex;
    std::atomic<int> mode{0};
    std::atomic<int> folder{-1};  // record: the cache folder
    char folderText[kMaximumModulePath]{};  // record: the cache folder's path, quoted for a line of text
    int report = -1;  // report: the verdict pipe
    pid_t process = 0;
    Range ranges[kMaximumRanges]{};
    std::atomic<int> rangeCount{0};
    ModuleSlot modules[kMaximumModules]{};
    std::atomic<int> moduleCount{0};
    Opening openings[kMaximumOpenings]{};
    struct sigaction previous[kSignalCount]{};
    std::atomic<bool> installed{false};
    std::atomic<int> handling{0};
    std::atomic<bool> handled{false};
    std::terminate_handler previousTerminate = nullptr;
};

constinit Guard gGuard;

// The module files of the slots (by slot), for the writers only.
std::vector<std::pair<std::string, FileIdentity>>& slotFiles() {
    static auto* files = new std::vector<std::pair<std::string, FileIdentity>>;
    return *files;
}

// ---- the handler's own helpers: no allocation, no lock, async-signal-safe calls only ----

pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Writes all of `text`; false (errno set) when the file takes less (a full disk, a quota, a
// size limit, an error of the device).
bool writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Appends `value` in decimal (or hexadecimal) to `out` at `at`, within `size`.
void appendNumber(char* out, std::size_t size, std::size_t& at, std::uintmax_t value, unsigned base = 10) {
    char digits[32];
    int count = 0;
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value > 0 && count < 32);
    while (count > 0 && at + 1 < size) out[at++] = digits[--count];
    out[at] = '\0';
}

void appendText(char* out, std::size_t size, std::size_t& at, const char* text) {
    while (*text && at + 1 < size) out[at++] = *text++;
    out[at] = '\0';
}

struct Owner {
    enum Kind { module, host, loader, thirdParty, noObject } kind;
    int slot = -1;
    std::uintptr_t base = 0;  // a module's: where its file's offsets start in memory (0: unknown)
};

// Where the offsets of the file holding `pc` start in memory, or 0 (then the module's own base
// from its opening is used). A crash in a module's initialiser comes before that is known.
std::uintptr_t baseOf(std::uintptr_t pc) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
    dl_find_object found{};
    if (::_dl_find_object(reinterpret_cast<void*>(pc), &found) == 0 && found.dlfo_link_map)
        return found.dlfo_link_map->l_addr;
#endif
    (void)pc;
    return 0;
}

Owner ownerOf(std::uintptr_t pc) {
    const int count = gGuard.rangeCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const Range& r = gGuard.ranges[i];
        if (pc >= r.start && pc < r.end) {
            if (r.owner >= 0) return {Owner::module, r.owner, baseOf(pc)};
            if (r.owner == kPassOver) return {Owner::thirdParty, -1};
            return {r.owner == kHostLoader ? Owner::loader : Owner::host, -1};
        }
    }
    // The loader's and the terminate handler's ranges lie inside the host's: ranges are searched
    // in order, and theirs come first (they are noted before the host's libraries).
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
    dl_find_object found{};
    if (::_dl_find_object(reinterpret_cast<void*>(pc), &found) != 0) return {Owner::noObject};
    // A module's ranges are noted once the system loader is done with it; while it opens (its
    // initialisers run), the loader's own list names it.
    // A library the module loaded from its own bundle folder, later than its opening (a helper
    // of its own), is the module's as well.
    const char* name = found.dlfo_link_map ? found.dlfo_link_map->l_name : nullptr;
    if (name && *name) {
        const int modules = gGuard.moduleCount.load(std::memory_order_acquire);
        for (int i = 0; i < modules; ++i) {
            if (std::strcmp(gGuard.modules[i].path, name) == 0) return {Owner::module, i, found.dlfo_link_map->l_addr};
        }
        for (int i = 0; i < modules; ++i) {
            const ModuleSlot& m = gGuard.modules[i];
            if (m.folderLength > 0 && std::strncmp(m.path, name, m.folderLength) == 0 && name[m.folderLength] == '/' &&
                !std::strchr(name + m.folderLength + 1, '/')) {
                return {Owner::module, i, found.dlfo_link_map->l_addr};
            }
        }
    }
#endif
    return {Owner::thirdParty};
}

// The module the calling thread is opening, or -1.
int slotOpenedHere() {
    const pid_t self = currentThread();
    for (auto& o : gGuard.openings) {
        if (o.thread.load(std::memory_order_acquire) == self) return o.slot.load(std::memory_order_acquire);
    }
    return -1;
}

// Whose the crash is: a module's (its slot), or nobody's.
struct Blame {
    enum Kind { module, elsewhere, limit } kind = elsewhere;
    int slot = -1;
    std::uintptr_t pc = 0;
    bool decided = false;
    std::uintptr_t base = 0;  // where the offsets of the file holding `pc` start (0: unknown)
    // Where, when the fault is not at a place in the module's file (its text follows the
    // signal's name in the record).
    const char* where = nullptr;
};

constexpr const char* kInCallOfModule = " during a call into the module, outside its own file";
constexpr const char* kSentByModulesProcess = " sent by a process the module started";
constexpr const char* kModulesFatalError = " at a fatal error the module raised";

// Decides from one frame; true when the walk ends there.
bool judgeFrame(Blame& blame, std::uintptr_t pc) {
    const Owner owner = ownerOf(pc);
    switch (owner.kind) {
    case Owner::module:
        blame = {Blame::module, owner.slot, pc, true, owner.base};
        return true;
    case Owner::loader: {
        const int slot = slotOpenedHere();
        blame = slot >= 0 ? Blame{Blame::module, slot, 0, true} : Blame{Blame::elsewhere, -1, 0, true};
        return true;
    }
    case Owner::host:
        blame = {Blame::elsewhere, -1, 0, true};
        return true;
    case Owner::thirdParty:
    case Owner::noObject:
        return false;
    }
    return false;
}

// The innermost call into a module (or back into the host) the calling thread is in whose
// host frame still stands above `stackPointer`: marks below it were left without being taken
// down (a long jump out of the call).
const module_calls::Mark* innermostMark(std::uintptr_t stackPointer) {
    const module_calls::Mark* marks = nullptr;
    const int count = module_calls::threadMarks(marks);
    for (int i = count - 1; i >= 0; --i) {
        if (marks[i].boundary >= stackPointer) return &marks[i];
    }
    return nullptr;
}

// Whose the crash is when nothing of ours was found inside the innermost mark's call: the
// module's it called, or nobody's when the module had called back into the host.
Blame blameOfMark(const module_calls::Mark* mark) {
    if (mark && mark->owner > 0 && mark->owner <= gGuard.moduleCount.load(std::memory_order_acquire)) {
        // The system loader's work on the module this thread opens is its loading.
        const bool loading = slotOpenedHere() == mark->owner - 1;
        return Blame{Blame::module, mark->owner - 1, 0, true, 0, loading ? nullptr : kInCallOfModule};
    }
    return Blame{Blame::elsewhere, -1, 0, true};
}

struct Walk {
    Blame blame;
    bool inCrash = false;  // the first frame judged was reached
    int frames = 0;
    // The host's frame of the innermost call into a module (or back into the host), 0: none.
    const module_calls::Mark* mark = nullptr;
    // For a walk from a call site (not a crash): the return address of the call; frames before
    // it are passed. With `fromByCode`, the frame there is judged by its code first, as the
    // faulting frame of a crash is (the code that threw).
    std::uintptr_t from = 0;
    bool fromByCode = false;
    // The frame met last, judged once the next one tells where it ends on the stack.
    std::uintptr_t pending = 0;
    bool pendingFirst = false;
    // For a wild jump: the first frame is the one the jump's return address leads to (a
    // caller, judged as one), not a faulting one.
    bool firstIsCaller = false;
};

// Judges the frame met last, whose frame ends (its caller's stack pointer) at `end`; true when
// the walk ends there. A frame that holds the host's frame of the innermost call (where the
// mark lies) is the host's caller of the module: nothing of ours was met inside the call, so
// the code that faulted there (the C library a module jumped into, GLib, a helper library,
// garbage) ran for the module that was called. The faulting frame itself is judged by its code
// first (the host's own code that faults right where it calls a module).
bool judgePending(Walk& walk, std::uintptr_t end) {
    if (walk.pending == 0) return false;
    const std::uintptr_t pc = walk.pending;
    walk.pending = 0;
    if (!walk.pendingFirst && walk.mark && end > walk.mark->boundary) {
        walk.blame = blameOfMark(walk.mark);
        return true;
    }
    return judgeFrame(walk.blame, pc);
}

_Unwind_Reason_Code walkStep(_Unwind_Context* context, void* argument) {
    auto& walk = *static_cast<Walk*>(argument);
    if (++walk.frames > 512) return _URC_END_OF_STACK;
    int beforeInstruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    // The frames of the handler itself come first; the interrupted code's frame is the one the
    // unwinder marks as a signal frame (its address is the faulting instruction itself). From a
    // call site, the first frame is the one the call returns to.
    bool first = false;
    if (!walk.inCrash) {
        if (walk.from != 0 ? ip != walk.from : !beforeInstruction) return _URC_NO_REASON;
        walk.inCrash = true;
        first = walk.from == 0 || walk.fromByCode;
    }
    // The unwinder gives each frame's stack pointer (where the frame it called ends), which is
    // where the frame before it ends.
    if (judgePending(walk, _Unwind_GetCFA(context))) return _URC_END_OF_STACK;
    if (ip == 0) return _URC_END_OF_STACK;
    const bool caller = first && walk.firstIsCaller;
    walk.pending = beforeInstruction && !caller ? ip : ip - 1;
    walk.pendingFirst = first && !caller;
    return _URC_NO_REASON;
}

// The end of a walk: the last frame met, judged by its code alone; then, inside a call into a
// module, the call's owner (the walk ended at the stack's end or at frames the unwinder cannot
// read, with nothing of ours met).
void finishWalk(Walk& walk) {
    if (!walk.blame.decided && walk.pending != 0) {
        const std::uintptr_t pc = walk.pending;
        walk.pending = 0;
        judgeFrame(walk.blame, pc);
    }
    if (!walk.blame.decided && walk.mark) walk.blame = blameOfMark(walk.mark);
}

std::uintptr_t interruptedInstruction(const ucontext_t* context) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.pc);
#else
    (void)context;
    return 0;
#endif
}

// The return address of the call that led to a wild jump: on top of the stack (x86-64), in the
// link register (arm64). Read with a call that fails instead of faulting.
std::uintptr_t callerOfWildJump(const ucontext_t* context) {
#if defined(__x86_64__)
    std::uintptr_t value = 0;
    iovec local{&value, sizeof value};
    iovec remote{reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RSP]), sizeof value};
    if (::syscall(SYS_process_vm_readv, ::getpid(), &local, 1, &remote, 1, 0) != static_cast<long>(sizeof value)) return 0;
    return value;
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.regs[30]);
#else
    (void)context;
    return 0;
#endif
}

std::uintptr_t interruptedStackPointer(const ucontext_t* context) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.sp);
#else
    (void)context;
    return 0;
#endif
}

#if defined(__x86_64__)
// A wild jump whose return address leads into the host's code, inside a call into a module: the
// frames from there are walked as if the jump had returned (the interrupted state is put back
// afterwards), so that a jump straight from the host's frame of the module call (a module
// function whose last call went through a null or wild pointer, its own frame gone) is the
// module's, and one from a host function called inside it is not.
Blame blameFromCallerOfWildJump(ucontext_t* context, std::uintptr_t caller, const module_calls::Mark* mark) {
    greg_t& rip = context->uc_mcontext.gregs[REG_RIP];
    greg_t& rsp = context->uc_mcontext.gregs[REG_RSP];
    const greg_t interruptedRip = rip, interruptedRsp = rsp;
    rip = static_cast<greg_t>(caller);
    rsp = interruptedRsp + static_cast<greg_t>(sizeof(std::uintptr_t));
    Walk walk;
    walk.mark = mark;
    walk.firstIsCaller = true;
    _Unwind_Backtrace(walkStep, &walk);
    rip = interruptedRip;
    rsp = interruptedRsp;
    if (!walk.inCrash) judgeFrame(walk.blame, caller - 1);
    finishWalk(walk);
    return walk.blame;
}
#endif

Blame decide(ucontext_t* context) {
    const std::uintptr_t pc = interruptedInstruction(context);
    const module_calls::Mark* mark = innermostMark(interruptedStackPointer(context));
    if (ownerOf(pc).kind == Owner::noObject) {
        // The unwinder cannot start from an address in no file (it would read there), and
        // stops at once at address 0 (a call through a null function pointer): the call that
        // jumped there is the evidence. A jump to garbage (a smashed return address) leaves
        // none: inside a module's call it is the module's.
        Blame blame;
        const std::uintptr_t caller = callerOfWildJump(context);
#if defined(__x86_64__)
        if (caller != 0 && mark && ownerOf(caller - 1).kind == Owner::host) {
            return blameFromCallerOfWildJump(context, caller, mark);
        }
#endif
        if ((caller == 0 || !judgeFrame(blame, caller - 1)) && mark) blame = blameOfMark(mark);
        return blame;
    }
    Walk walk;
    walk.mark = mark;
    _Unwind_Backtrace(walkStep, &walk);
    if (!walk.inCrash && pc != 0) {
        // The unwinder did not get through the signal frame: the faulting instruction alone.
        judgeFrame(walk.blame, pc);
    }
    finishWalk(walk);
    return walk.blame;
}

// A crash at the call site that `returnAddress` returns to, on the calling thread, judged as
// the handler would judge it (`byCode`: that frame by its code first, as the faulting one).
__attribute__((noinline)) Blame blameAtCallSite(std::uintptr_t returnAddress, bool byCode = false) {
    int here = 0;
    Walk walk;
    walk.from = returnAddress;
    walk.fromByCode = byCode;
    walk.mark = innermostMark(reinterpret_cast<std::uintptr_t>(&here));
    _Unwind_Backtrace(walkStep, &walk);
    finishWalk(walk);
    return walk.blame;
}

// Whose code runs at the call site that `returnAddress` returns to (0: the host's or nobody's;
// n: module slot n - 1).
module_calls::Owner ownerAtCallSite(std::uintptr_t returnAddress) {
    const Blame blame = blameAtCallSite(returnAddress);
    return blame.kind == Blame::module && blame.slot >= 0 ? blame.slot + 1 : 0;
}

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

// Says on standard error that the crash of `module` could not be recorded, why (`error`) and
// what to do, so that the user knows the next start loads the module again.
void tellRecordNotWritten(const ModuleSlot& module, int error) {
    char line[kMaximumModulePath + 1024];
    std::size_t at = 0;
    line[0] = '\0';
    const char* why = ::strerrordesc_np(error);
    appendText(line, sizeof line, at, "AudioComponentRegistry: this crash of ");
    appendText(line, sizeof line, at, module.quotedPath);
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

// Writes the record of a crash blamed on a module: as ".new", flushed to the disk, then renamed
// to its final name. A record whose writing failed anywhere (a full disk, a quota, a size
// limit) is removed, never published: half a record, or none at all, would refuse nothing and
// stay.
void writeRecord(const Blame& blame, int signalIndex) {
    const int folder = gGuard.folder.load(std::memory_order_acquire);
    if (folder < 0 || blame.slot < 0 || blame.slot >= gGuard.moduleCount.load(std::memory_order_acquire)) return;
    const ModuleSlot& module = gGuard.modules[blame.slot];
    char name[128], unfinished[128];
    recordName(name, sizeof name, false);
    std::memcpy(unfinished, name, sizeof name);
    std::size_t at = std::strlen(unfinished);
    appendText(unfinished, sizeof unfinished, at, kUnfinished.data());
    const int fd = ::openat(folder, unfinished, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        tellRecordNotWritten(module, errno);
        return;
    }
    char reason[128];
    std::size_t length = 0;
    reason[0] = '\0';
    appendText(reason, sizeof reason, length, kSignalNames[signalIndex]);
    const std::uintptr_t base = blame.base != 0 ? blame.base : module.base;
    if (blame.where) {
        appendText(reason, sizeof reason, length, blame.where);
    } else if (blame.pc != 0 && base != 0 && blame.pc >= base) {
        appendText(reason, sizeof reason, length, " at offset 0x");
        appendNumber(reason, sizeof reason, length, blame.pc - base, 16);
        appendText(reason, sizeof reason, length, " of the module");
    } else {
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
        tellRecordNotWritten(module, error);
    }
}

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

// ---- where a trial's threads wait: asked by the registry when a trial takes far too long ----

// What one walk of a waiting thread's frames found, from the innermost outward.
struct WaitWalk {
    bool inWait = false;  // the interrupted frame was reached
    int frames = 0;
    Owner::Kind firstOurs = Owner::noObject;  // the innermost frame of the host's or a module's
    bool moduleSeen = false;
    bool loaderSeen = false;
    std::uintptr_t moduleOffset = 0;  // of the innermost module frame in its file (0: unknown)
};

_Unwind_Reason_Code waitStep(_Unwind_Context* context, void* argument) {
    auto& walk = *static_cast<WaitWalk*>(argument);
    if (++walk.frames > 512) return _URC_END_OF_STACK;
    int beforeInstruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!walk.inWait) {
        if (!beforeInstruction) return _URC_NO_REASON;  // the handler's own frames
        walk.inWait = true;
    }
    if (ip == 0) return _URC_END_OF_STACK;
    const std::uintptr_t pc = beforeInstruction ? ip : ip - 1;
    const Owner owner = ownerOf(pc);
    const bool ours = owner.kind == Owner::module || owner.kind == Owner::host || owner.kind == Owner::loader;
    if (ours && walk.firstOurs == Owner::noObject) walk.firstOurs = owner.kind;
    if (owner.kind == Owner::loader && slotOpenedHere() >= 0) walk.loaderSeen = true;
    if (owner.kind == Owner::module && !walk.moduleSeen) {
        walk.moduleSeen = true;
        const std::uintptr_t base = owner.base != 0                      ? owner.base
                                    : owner.slot >= 0 && owner.slot < kMaximumModules ? gGuard.modules[owner.slot].base
                                                                                      : 0;
        walk.moduleOffset = base != 0 && pc >= base ? pc - base : 0;
    }
    return _URC_NO_REASON;
}

// Answers the registry (the parent process only) with where the thread that takes the signal
// waits: one line on the verdict pipe (see AudioComponentBundle.h).
void onWhereSignal(int, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const int fd = gGuard.report;
    if (fd >= 0 && info && info->si_pid == ::getppid()) {
        WaitWalk walk;
        _Unwind_Backtrace(waitStep, &walk);
        const char* where = walk.firstOurs == Owner::module   ? kAudioComponentTrialWaitInModule
                            : walk.firstOurs == Owner::loader ? (walk.loaderSeen ? kAudioComponentTrialWaitInLoader
                                                                                 : kAudioComponentTrialWaitInHost)
                            : walk.firstOurs == Owner::host   ? (walk.moduleSeen   ? kAudioComponentTrialWaitCalledByModule
                                                                 : walk.loaderSeen ? kAudioComponentTrialWaitInLoader
                                                                                   : kAudioComponentTrialWaitInHost)
                                                              : kAudioComponentTrialWaitNowhere;
        char line[160];
        std::size_t at = 0;
        line[0] = '\0';
        appendText(line, sizeof line, at, kAudioComponentTrialWaits);
        appendText(line, sizeof line, at, "\t");
        appendNumber(line, sizeof line, at, static_cast<std::uintmax_t>(currentThread()));
        appendText(line, sizeof line, at, "\t");
        appendText(line, sizeof line, at, where);
        if (walk.moduleSeen && walk.moduleOffset != 0) {
            appendText(line, sizeof line, at, "\t0x");
            appendNumber(line, sizeof line, at, walk.moduleOffset, 16);
        }
        appendText(line, sizeof line, at, "\n");
        (void)writeAll(fd, line, at);
    }
    errno = savedErrno;
}

int signalIndexOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal) return i;
    }
    return -1;
}

// The processes modules started (fork), by the module's slot; the oldest give way when full.
struct ModuleChild {
    std::atomic<pid_t> pid{0};
    std::atomic<int> slot{-1};
};
constexpr int kMaximumModuleChildren = 64;
ModuleChild gModuleChildren[kMaximumModuleChildren];
std::atomic<unsigned> gModuleChildCount{0};
// The module whose fork is under way (its child may signal before the fork returns here).
std::atomic<int> gForkingSlot{-1};

// The parent of process `pid`, from /proc (0 when it cannot be read).
pid_t parentOf(pid_t pid) {
    char path[64];
    std::size_t at = 0;
    path[0] = '\0';
    appendText(path, sizeof path, at, "/proc/");
    appendNumber(path, sizeof path, at, static_cast<std::uintmax_t>(pid));
    appendText(path, sizeof path, at, "/stat");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so the last ")" ends it.
    const char* end = nullptr;
    for (const char* c = text; *c; ++c) {
        if (*c == ')') end = c;
    }
    if (!end || end[1] != ' ' || !end[2] || end[3] != ' ') return 0;
    pid_t parent = 0;
    for (const char* c = end + 4; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
    return parent;
}

// The module that started `sender` (or the process that started it, and so on), or -1.
int moduleOfSender(pid_t sender) {
    const unsigned count =
        std::min<unsigned>(gModuleChildCount.load(std::memory_order_acquire), kMaximumModuleChildren);
    const int forking = gForkingSlot.load(std::memory_order_acquire);
    if (count == 0 && forking < 0) return -1;
    const pid_t self = ::getpid();
    for (int depth = 0; depth < 16 && sender > 1 && sender != self; ++depth) {
        for (unsigned i = 0; i < count; ++i) {
            if (gModuleChildren[i].pid.load(std::memory_order_acquire) == sender)
                return gModuleChildren[i].slot.load(std::memory_order_acquire);
        }
        const pid_t parent = parentOf(sender);
        if (parent == self) return forking;  // a child of ours not noted yet: the fork under way
        sender = parent;
    }
    return -1;
}

// Accounts for a crash judged as `blame` (signal kSignals[signalIndex]): a record of a module's
// crash in a host, a line on the verdict pipe in a trial.
void account(const Blame& blame, int signalIndex) {
    const auto mode = static_cast<Mode>(gGuard.mode.load(std::memory_order_acquire));
    if (mode == Mode::record && blame.kind == Blame::module) writeRecord(blame, signalIndex);
    if (mode == Mode::report) writeReport(blame, signalIndex);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const int index = signalIndexOf(signal);
    if (index < 0) return;
    // A signal sent by another process is no crash, unless a process a module started sent it
    // (the module's doing); neither is one in a process the guarded one forked.
    const bool sent = info && info->si_code <= 0 && info->si_pid != ::getpid();
    const int senderSlot = sent ? moduleOfSender(info->si_pid) : -1;
    const bool fromOutside = sent && senderSlot < 0;
    const bool ours = ::getpid() == gGuard.process;
    if (gGuard.handling.exchange(1, std::memory_order_acq_rel) == 0) {
        if (!fromOutside && ours) {
            const Blame blame = senderSlot >= 0 ? Blame{Blame::module, senderSlot, 0, true, 0, kSentByModulesProcess}
                                                : decide(static_cast<ucontext_t*>(context));
            account(blame, index);
        }
        gGuard.handled.store(true, std::memory_order_release);
    } else {
        // Another thread accounts for its crash: the process ends once it has (2 s at most).
        for (int i = 0; i < 200 && !gGuard.handled.load(std::memory_order_acquire); ++i) {
            timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    // The crash goes on as it would have without the guard: the signal's earlier action, by the
    // faulting instruction run again, or raised anew where returning would not bring it back (a
    // trap, a signal raised by abort()).
    ::sigaction(signal, &gGuard.previous[index], nullptr);
    if (signal == SIGTRAP || !info || info->si_code <= 0) ::raise(signal);
    errno = savedErrno;
}

// ---- set-up, outside any crash ----

}  // namespace

namespace {

struct Thrower {
    bool passedThrow = false;
    std::uintptr_t pc = 0;
    std::uintptr_t returnAddress = 0;  // as the unwinder gives it, for a walk from there
    int frames = 0;
};

_Unwind_Reason_Code findThrower(_Unwind_Context* context, void* argument) {
    auto& t = *static_cast<Thrower*>(argument);
    if (++t.frames > 256) return _URC_END_OF_STACK;
    int before = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before);
    if (ip == 0) return _URC_END_OF_STACK;
    const std::uintptr_t pc = before ? ip : ip - 1;
    Dl_info info{};
    const bool inThrow = ::dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname &&
                         std::strstr(info.dli_sname, "__cxa_throw") != nullptr;
    if (inThrow) {
        t.passedThrow = true;
    } else if (t.passedThrow) {
        t.pc = pc;
        t.returnAddress = ip;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

// Whether an exception that says so stands for a limit of the machine: a thread that could not
// be started, memory refused (a bad_alloc while a memory limit is set).
bool saysMachineLimit(const std::exception_ptr& current) {
    try {
        std::rethrow_exception(current);
    } catch (const std::system_error& e) {
        return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
    } catch (const std::bad_alloc&) {
        rlimit as{}, data{};
        return (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) ||
               (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY);
    } catch (...) {
    }
    return false;
}

}  // namespace

// std::terminate (an exception nobody catches, one that leaves a function that may not throw,
// a call of its own) is judged here, where the stack still holds the throw, and accounted for
// at once: the terminate handlers after this one (the program's own, which tells of memory that
// ran out; the runtime's, which aborts) are host code the crash's signal would be walked
// through, and may end the process without a signal at all. Decided from the thrower's own frame
// first (the caller of the runtime's throw, when it is still on the stack): a module's own throw
// is its crash, whatever it throws; an exception thrown elsewhere that stands for a limit of the
// machine blames nothing; anything else is judged as a crash at the throw would be (a library's
// throw inside a module's call, with no frame of ours between, is the module's). Without a
// thrower on the stack (an exception that left a function that may not throw: the frames inside
// it are gone), as a crash at the call of std::terminate. It has a name of its own so that its
// range can be found and passed over.
[[noreturn]] void guardTerminateHandler();
void guardTerminateHandler() {
    if (::getpid() == gGuard.process && gGuard.handling.exchange(1, std::memory_order_acq_rel) == 0) {
        Thrower thrower;
        if (gGuard.moduleCount.load(std::memory_order_acquire) > 0) _Unwind_Backtrace(findThrower, &thrower);
        const std::uintptr_t from =
            thrower.returnAddress != 0 ? thrower.returnAddress : reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
        Blame blame = blameAtCallSite(from, true);
        const bool thrownByModule = thrower.pc != 0 && ownerOf(thrower.pc).kind == Owner::module;
        if (auto current = std::current_exception(); current && !thrownByModule && saysMachineLimit(current))
            blame = Blame{Blame::limit};
        account(blame, signalIndexOf(SIGABRT));
        gGuard.handled.store(true, std::memory_order_release);
    }
    if (gGuard.previousTerminate) gGuard.previousTerminate();
    std::abort();
}

namespace {

void addRange(std::uintptr_t start, std::uintptr_t end, int owner) {
    const int count = gGuard.rangeCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (gGuard.ranges[i].start == start) return;  // noted already
    }
    if (count >= kMaximumRanges || end <= start) return;
    gGuard.ranges[count] = Range{start, end, owner};
    gGuard.rangeCount.store(count + 1, std::memory_order_release);
}

// The loaded segments of the objects `wanted` picks, noted for `owner`.
template <class Wanted>
void addObjectRanges(Wanted wanted, int owner) {
    struct Search {
        Wanted* wanted;
        int owner;
    } search{&wanted, owner};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* argument) {
            auto& s = *static_cast<Search*>(argument);
            if (!(*s.wanted)(*info)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                addRange(start, start + segment.p_memsz, s.owner);
            }
            return 0;
        },
        &search);
}

// The code of the exported function at `address`, noted for `owner`.
void noteFunction(void* address, int owner) {
    Dl_info info{};
    void* entry = nullptr;
    if (::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || !entry || !info.dli_saddr) return;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    if (symbol->st_size > 0) addRange(start, start + symbol->st_size, owner);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The resolvers of module_calls: whose code or data lies at an address, whose code calls.
module_calls::Owner ownerOfAddressForCalls(const void* address) noexcept {
    if (gGuard.moduleCount.load(std::memory_order_acquire) == 0) return 0;
    const Owner owner = ownerOf(reinterpret_cast<std::uintptr_t>(address));
    return owner.kind == Owner::module ? owner.slot + 1 : 0;
}

module_calls::Owner ownerOfCallerForCalls(const void* returnAddress) noexcept {
    if (gGuard.moduleCount.load(std::memory_order_acquire) == 0) return 0;
    return ownerAtCallSite(reinterpret_cast<std::uintptr_t>(returnAddress));
}

// Whether code of the object at `caller` can call the function at `callee` itself: it is that
// function's own object, or it links the object that holds it (names it as a library it needs).
// True where that cannot be read.
bool mayCall(std::uintptr_t caller, std::uintptr_t callee) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
    dl_find_object from{}, to{};
    if (::_dl_find_object(reinterpret_cast<void*>(caller), &from) != 0) return false;  // no object: no code of anyone's
    if (::_dl_find_object(reinterpret_cast<void*>(callee), &to) != 0 || !from.dlfo_link_map || !to.dlfo_link_map)
        return true;
    if (from.dlfo_link_map == to.dlfo_link_map) return true;
    const link_map* map = from.dlfo_link_map;
    const char* target = to.dlfo_link_map->l_name;
    if (!map->l_ld || !target || !*target) return true;
    const char* slash = std::strrchr(target, '/');
    const std::string_view targetName = slash ? slash + 1 : target;
    // The loader relocates the table's addresses in place where it may write it.
    const char* strings = nullptr;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag != DT_STRTAB) continue;
        std::uintptr_t at = d->d_un.d_ptr;
        if (at < map->l_addr) at += map->l_addr;
        strings = reinterpret_cast<const char*>(at);
    }
    if (!strings) return true;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_NEEDED && targetName == std::string_view(strings + d->d_un.d_val)) return true;
    }
    return false;
#else
    (void)caller;
    (void)callee;
    return true;
#endif
}

// The frames of a raise: those of the raising functions, then the first three past them.
struct RaiserWalk {
    std::uintptr_t from;
    const char* prefix;
    bool started = false;
    bool inRaising = false;
    std::uintptr_t raising = 0;  // the outermost raising function's start
    int frames = 0;
    int past = 0;
    std::uintptr_t pc[3]{};
    std::uintptr_t stack[3]{};  // each frame's stack pointer: where the frame it called ends
};

_Unwind_Reason_Code raiserStep(_Unwind_Context* context, void* argument) {
    auto& walk = *static_cast<RaiserWalk*>(argument);
    if (++walk.frames > 256) return _URC_END_OF_STACK;
    int before = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before);
    if (ip == 0) return _URC_END_OF_STACK;
    if (!walk.started) {
        if (ip != walk.from) return _URC_NO_REASON;
        walk.started = true;
    }
    const std::uintptr_t pc = before ? ip : ip - 1;
    if (walk.past == 0) {
        Dl_info info{};
        const bool raising = ::dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname &&
                             std::strncmp(info.dli_sname, walk.prefix, std::strlen(walk.prefix)) == 0;
        if (raising) {
            walk.inRaising = true;
            walk.raising = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
            return _URC_NO_REASON;
        }
        if (!walk.inRaising) return _URC_NO_REASON;
    }
    walk.pc[walk.past] = pc;
    walk.stack[walk.past] = _Unwind_GetCFA(context);
    return ++walk.past == 3 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// See module_calls::ownerOfRaiser. The raiser is the frame the outermost raising function
// returns into. Inside a call into a module, with that frame the host's frame of the call (no
// frame at all between the raise and the call's boundary) or a library routine the call began
// with that cannot call the raising function itself, the raise came by a jump from code of the
// module's whose frame is gone: the module's. A library that can call it (GLib, pango), or the
// host's code inside the call, raised it itself.
module_calls::Owner ownerOfRaiserForCalls(const void* returnAddress, const char* prefix) noexcept {
    if (gGuard.moduleCount.load(std::memory_order_acquire) == 0) return 0;
    int here = 0;
    RaiserWalk walk{reinterpret_cast<std::uintptr_t>(returnAddress), prefix};
    _Unwind_Backtrace(raiserStep, &walk);
    if (walk.past == 0) return 0;
    const Owner raiser = ownerOf(walk.pc[0]);
    if (raiser.kind == Owner::module) return raiser.slot + 1;
    const module_calls::Mark* mark = innermostMark(reinterpret_cast<std::uintptr_t>(&here));
    if (!mark || mark->owner <= 0 || mark->owner > gGuard.moduleCount.load(std::memory_order_acquire)) return 0;
    const std::uintptr_t boundary = mark->boundary;
    if (walk.stack[0] > boundary) return 0;  // the call began inside the raise
    // The raiser's frame holds the boundary: it is the host's frame of the call.
    if (walk.past >= 2 && walk.stack[1] > boundary) return mark->owner;
    // The raiser is the routine the call began with (its caller holds the boundary).
    const bool library = raiser.kind == Owner::thirdParty || raiser.kind == Owner::noObject;
    if (library && walk.past >= 3 && walk.stack[2] > boundary && !mayCall(walk.pc[0], walk.raising)) return mark->owner;
    return 0;
}

// A fatal error module `owner` raised itself, which ends the process (a GLib error): accounted
// for as a crash of the module now, before the process ends with `signal`.
void blameModuleForFatalError(module_calls::Owner owner, int signal) noexcept {
    const int index = signalIndexOf(signal);
    if (owner <= 0 || owner > gGuard.moduleCount.load(std::memory_order_acquire) || index < 0 ||
        ::getpid() != gGuard.process) {
        return;
    }
    if (gGuard.handling.exchange(1, std::memory_order_acq_rel) != 0) return;
    account(Blame{Blame::module, owner - 1, 0, true, 0, kModulesFatalError}, index);
    gGuard.handled.store(true, std::memory_order_release);
}

_Unwind_Reason_Code countFrame(_Unwind_Context* context, void* argument) {
    int before = 0;
    (void)_Unwind_GetIPInfo(context, &before);
    ++*static_cast<int*>(argument);
    return _URC_NO_REASON;
}

}  // namespace

void installGuard() {
    module_calls::giveThreadAnAlternateStack();
    std::lock_guard lock(gGuard.mutex);
    if (gGuard.installed.load(std::memory_order_acquire)) {
        // A process forked from the one that installed it has its handlers already; it accounts
        // for its own crashes from now on.
        gGuard.process = ::getpid();
        return;
    }
    gGuard.process = ::getpid();
    // The host's own code: the system loader's call in the registry and the guard's terminate
    // handler (noted first, as they lie inside the host's ranges), the executable, and the
    // libraries beside this one.
    noteFunction(reinterpret_cast<void*>(&openAudioComponentBundleModule), kHostLoader);
    noteFunction(reinterpret_cast<void*>(&guardTerminateHandler), kPassOver);
    Dl_info self{};
    (void)::dladdr(reinterpret_cast<void*>(&installGuard), &self);
    const std::string ownFolder = self.dli_fname ? folderOf(self.dli_fname) : std::string();
    bool first = true;
    addObjectRanges(
        [&](const dl_phdr_info& info) {
            const bool executable = first;
            first = false;
            return executable || (!ownFolder.empty() && info.dlpi_name && folderOf(info.dlpi_name) == ownFolder);
        },
        kHost);
    // The unwinder binds its functions and finds its tables now, not inside a crash.
    int frames = 0;
    _Unwind_Backtrace(countFrame, &frames);
    (void)ownerOf(reinterpret_cast<std::uintptr_t>(&installGuard));
    gGuard.previousTerminate = std::set_terminate(guardTerminateHandler);
    module_calls::setResolvers(
        {&ownerOfAddressForCalls, &ownerOfCallerForCalls, &ownerOfRaiserForCalls, &blameModuleForFatalError});
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &gGuard.previous[i]);
    gGuard.installed.store(true, std::memory_order_release);
}

bool guardHost() {
    installGuard();
    // The cache folder is looked up at every call: a test process moves it between tests.
    const std::string folder = audio_component_trial::trustedCacheFolder(true);
    std::lock_guard lock(gGuard.mutex);
    if (gGuard.mode.load(std::memory_order_acquire) == static_cast<int>(Mode::report)) return false;
    static auto* current = new std::string;
    if (!folder.empty() && folder == *current && gGuard.folder.load(std::memory_order_acquire) >= 0) return true;
    int fd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && !folder.empty()) {
        // (Its trust was checked just now: this is the machine, such as too many files open.)
        const int error = errno;
        static std::once_flag told;
        std::call_once(told, [&] {
            writeLine(fmt::format("AudioComponentRegistry: the cache folder {} cannot be opened ({}): crashes of plug-ins "
                                  "are not recorded in this run.",
                                  audio_component_trial::quotedPath(folder), std::strerror(error)),
                      OutputStream::standardError);
        });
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

ModuleOpening::ModuleOpening(const std::string& path) : folder_(folderOf(path)) {
    const auto identity = identify(path);
    if (!identity) return;
    std::lock_guard lock(gGuard.mutex);
    auto& files = slotFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].first == path && files[i].second == *identity) slot_ = static_cast<int>(i);
    }
    if (slot_ < 0) {
        const int count = gGuard.moduleCount.load(std::memory_order_relaxed);
        if (count >= kMaximumModules) return;
        const std::string text = std::string(kRecordHeader) + "\n" +
                                 audio_component_trial::rememberedLineText(
                                     RememberedLine{std::string(kRecordKind), *identity, path, std::string()});
        // The line without its reason and line break: the handler adds them.
        const std::size_t length = text.size() - 1;
        if (length >= kMaximumRecordPrefix || path.size() >= kMaximumModulePath) return;
        ModuleSlot& slot = gGuard.modules[count];
        std::memcpy(slot.record, text.data(), length);
        slot.recordLength = length;
        slot.base = 0;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        std::string shown = audio_component_trial::quotedPath(path);
        if (shown.size() >= kMaximumModulePath) shown = "a plug-in module";
        std::memcpy(slot.quotedPath, shown.c_str(), shown.size() + 1);
        slot.folderLength = folder_.size();
        files.emplace_back(path, *identity);
        slot_ = count;
        gGuard.moduleCount.store(count + 1, std::memory_order_release);
    }
    const pid_t self = currentThread();
    for (int i = 0; i < kMaximumOpenings; ++i) {
        pid_t free = 0;
        if (gGuard.openings[i].thread.compare_exchange_strong(free, self, std::memory_order_acq_rel)) {
            gGuard.openings[i].slot.store(slot_, std::memory_order_release);
            opening_ = i;
            break;
        }
    }
}

ModuleOpening::~ModuleOpening() {
    std::lock_guard lock(gGuard.mutex);
    if (opening_ >= 0) gGuard.openings[opening_].thread.store(0, std::memory_order_release);
}

void ModuleOpening::opened(void* handle) {
    if (!handle || slot_ < 0) return;
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return;
    std::lock_guard lock(gGuard.mutex);
    gGuard.modules[slot_].base = map->l_addr;
    const std::string name = map->l_name ? map->l_name : "";
    const std::uintptr_t bias = map->l_addr;
    // The module, and the libraries it brought from its own bundle folder.
    addObjectRanges(
        [&](const dl_phdr_info& info) {
            if (!info.dlpi_name || !*info.dlpi_name) return false;
            return (info.dlpi_addr == bias && name == info.dlpi_name) ||
                   (!folder_.empty() && std::string_view(info.dlpi_name).starts_with(folder_ + "/"));
        },
        slot_);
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

bool guardInstalled() noexcept { return gGuard.installed.load(std::memory_order_acquire); }

void noteModuleFork(int owner) noexcept { gForkingSlot.store(owner > 0 ? owner - 1 : -1, std::memory_order_release); }

void noteModuleChild(pid_t child, int owner) noexcept {
    if (child > 0 && owner > 0) {
        const unsigned at = gModuleChildCount.fetch_add(1, std::memory_order_acq_rel) % kMaximumModuleChildren;
        gModuleChildren[at].pid.store(0, std::memory_order_release);
        gModuleChildren[at].slot.store(owner - 1, std::memory_order_release);
        gModuleChildren[at].pid.store(child, std::memory_order_release);
    }
    // Only now: a signal the child sends while it is being noted (handled on another thread)
    // still finds the fork under way.
    gForkingSlot.store(-1, std::memory_order_release);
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
