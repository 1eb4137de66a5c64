// The crash guard's handler of fatal signals and its walk of the crashing thread's frames, the
// walk that answers where a trial's threads wait, and the guard's terminate handler (see
// AudioComponentRegistry+CrashRecord.h).
#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry+CrashGuardShared.h"
#include "platform/dispatch/ModuleCalls.h"

namespace audio_component_crash {
namespace __attribute__((visibility("hidden"))) detail {

pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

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

void appendNumber(char* out, std::size_t size, std::size_t& at, std::uintmax_t value, unsigned base) {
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

namespace {

// Where a fault inside the walk under way on this thread goes back to (null: no walk). The
// unwinder reads what the stack holds: a return address or a saved register that a stack
// overflow smashed (two samples as an address) sends it to read memory that is not there.
// Initial-exec TLS: reading it never allocates, also in a signal handler.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* tWalkRecovery = nullptr;

}  // namespace

bool walkFrames(_Unwind_Trace_Fn step, void* argument) {
    sigjmp_buf recovery;
    sigjmp_buf* const outer = tWalkRecovery;
    // The signal mask is kept with the place to come back to, and put back there.
    if (sigsetjmp(recovery, 1) != 0) {
        tWalkRecovery = outer;
        return false;
    }
    // Inside the handler of a fatal signal that signal is blocked, and the system would end the
    // process at a fault of the same kind instead of handing it to the guard: the walk runs with
    // the fatal signals let through.
    sigset_t fatal, before;
    sigemptyset(&fatal);
    for (const int signal : kSignals) sigaddset(&fatal, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &fatal, &before);
    tWalkRecovery = &recovery;
    _Unwind_Backtrace(step, argument);
    tWalkRecovery = outer;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

namespace {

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

}  // namespace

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

namespace {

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
    // A frame that its code alone decides is judged now, so that the unwinder is never asked for
    // the frame past it: its return address and the registers it saved may be what a stack
    // buffer overflow left there (a module's routine stopped by the stack protector, or one
    // that faults before it returns). Only a frame of the host's inside a call into a module
    // needs to know where it ends (whether it holds the mark).
    if (walk.pendingFirst || !walk.mark || ownerOf(walk.pending).kind == Owner::module) {
        if (judgePending(walk, 0)) return _URC_END_OF_STACK;
    }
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
    (void)walkFrames(walkStep, &walk);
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
    (void)walkFrames(walkStep, &walk);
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
    (void)walkFrames(walkStep, &walk);
    finishWalk(walk);
    return walk.blame;
}
}  // namespace

Blame blameOfCaller(std::uintptr_t returnAddress) { return blameAtCallSite(returnAddress); }

module_calls::Owner ownerAtCallSite(std::uintptr_t returnAddress) {
    const Blame blame = blameAtCallSite(returnAddress);
    return blame.kind == Blame::module && blame.slot >= 0 ? blame.slot + 1 : 0;
}

// ---- where a trial's threads wait: asked by the registry when a trial takes far too long ----

namespace {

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

}  // namespace

// Answers the registry (the parent process only) with where the thread that takes the signal
// waits: one line on the verdict pipe (see AudioComponentBundle.h).
void onWhereSignal(int, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const int fd = gGuard.report;
    if (fd >= 0 && info && info->si_pid == ::getppid()) {
        WaitWalk walk;
        (void)walkFrames(waitStep, &walk);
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

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const int index = signalIndexOf(signal);
    if (index < 0) return;
    // A signal sent by another process is no crash, unless a process a module started sent it
    // (the module's doing); neither is one in a process the guarded one forked.
    const bool sent = info && info->si_code <= 0 && info->si_pid != ::getpid();
    // A fault of the guard's own walk of this thread's frames (in this handler, for a crash met
    // before, or in a walk outside any crash): the walk ends there and decides on what it read.
    if (sigjmp_buf* recovery = tWalkRecovery; recovery && !sent) {
        tWalkRecovery = nullptr;
        siglongjmp(*recovery, 1);
    }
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

}  // namespace detail

using namespace detail;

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
        if (gGuard.moduleCount.load(std::memory_order_acquire) > 0) (void)walkFrames(findThrower, &thrower);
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

}  // namespace audio_component_crash
