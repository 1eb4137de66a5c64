// Calls between the host and the plug-in modules it loaded, marked per thread, so that the
// crash guard (platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h) can tell whose a
// crash is when the crashing stack holds no frame of a module: a module function that ends in
// a jump into the C library, a fault in a library the module loaded, a smashed return address,
// a stack overflow.
//
// The host puts a ModuleCall at each place where it calls into a module's code (the factory,
// a unit's render block and render resources, the unit's overridable properties the host reads
// or sets (AUAudioUnit::hostProperty), its MIDI event block, its view's drawing and event
// handling, its view controller's lifecycle calls, jobs and handlers a module hands to a queue,
// a source or a timer, the start of a thread a module started, the questions it asks an object
// of a module's class: a table's data source, a file manager's delegate, a unit instance's
// C-level parameters); host code a module calls back
// into puts a HostCall ("the host again"). Each mark
// keeps the address of the marking object, which lies in the frame of the host's call: the
// frames inside the call are those below it on the thread's stack. The guard's signal handler
// reads the marks of the crashing thread; the marks are plain thread-local values written
// before they count (a depth), so that reading them is async-signal-safe, and setting one
// neither allocates nor locks (render thread too).
//
// Whose code something is comes from the guard, which knows where each module lies in memory:
// it installs the resolvers below when it is installed. Without a guard (no module loaded)
// every owner is the host's (0) and a mark costs a few stores.
//
// A thread gets an alternate signal stack at its first module call (or earlier, on request), so
// that the guard's handler can run when a module overflows the thread's stack; it is taken
// down when the thread ends.
//
// Each mark also says what the call is (its render call, the drawing of its view, ...) and
// whether the host waits for it to come back; a thread that has made a module call keeps its
// marks where the call watch (ModuleCallWatch.h) can read them from another thread, with a
// count of the calls it entered and left, so that a call that never returns is seen by its
// lack of progress. Reading them takes no lock either; the render thread's marks cost a few
// stores as before.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <typeinfo>
#include <utility>

namespace module_calls {

// Whose code: 0 the host's (or unknown), n > 0 the n-th plug-in module the guard knows.
using Owner = int;

// One mark: the host's frame of a call into module `owner` (or, with owner 0, a module's call
// back into the host) lies at `boundary` on this thread's stack.
struct Mark {
    std::uintptr_t boundary;
    Owner owner;
};

// The most marks a thread keeps; deeper ones are counted, not kept.
inline constexpr int kMaximumMarks = 16;

// What a call into a module is, for the words of a line about one that did not come back.
enum class CallKind : std::uint8_t {
    call,            // a call into it (no more known)
    loading,         // the system loader running its initialisers, or its entry point
    unitCreation,    // its factory making a unit
    render,          // its render block
    allocate,        // allocateRenderResources, or its render block fetched (internalRenderBlock)
    deallocate,      // deallocateRenderResources
    property,        // a property of its unit the host reads or sets
    parameter,       // a C-level parameter call on its unit
    release,         // letting go of an object of its (its destructor runs)
    viewController,  // a lifecycle call of its view controller
    drawing,         // its view's drawing
    layout,          // its view's layout
    event,           // its handling of a touch or a gesture
    question,        // a question to its delegate or data source
    job,             // a job, timer, handler or block of its that the host keeps and calls later
    thread,          // the routine of a thread of its own (the whole thread is the module's)
};

// The words for a call of `kind`, as a line says it ("its render call").
const char* callWords(CallKind kind) noexcept;

// Whether the host waits for a call to come back (the call watch judges only those):
// - always: the calling thread needs it back (the host called it and goes on after it);
// - onMainThreadOrAtEnd: a job or block of the module's that the host keeps and calls later:
//   waited for on the main thread (the window needs it back), elsewhere only once the program
//   ends (its shutdown waits for the queues' workers), and by the caller of a queue's sync;
// - never: the routine of the module's own thread, or its job on a serial queue, which nobody in
//   the host waits for (a sync on that queue marks its job as waited for).
enum class Awaited : std::uint8_t { always, onMainThreadOrAtEnd, never };

// [any-thread, render too] The host calls into module `owner` while this lives; an owner of 0
// (the host's own code) marks nothing. Put it right before the call, in the calling frame.
// The first module call of a thread without an alternate signal stack gives it one (system
// calls, once per thread: a render thread is given its stack when it starts instead), and a
// place where the call watch sees its marks.
class ModuleCall {
public:
    explicit ModuleCall(Owner owner, CallKind kind = CallKind::call) noexcept;
    ModuleCall(Owner owner, CallKind kind, Awaited awaited) noexcept;
    ~ModuleCall();
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

private:
    bool marked_;
};

// [any-thread, render too] A module called back into host code, which runs while this lives:
// what faults there (below this frame) is the host's.
class HostCall {
public:
    HostCall() noexcept;
    ~HostCall();
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

private:
    bool marked_;
};

// [any-thread; async-signal-safe] The calling thread's marks, outermost first, and how many
// (at most kMaximumMarks).
int threadMarks(const Mark*& first) noexcept;

// [any-thread] The module whose call the calling thread is in, judged by its innermost mark
// (0: none, or the host again). Cheap: no stack is read.
Owner innermostModuleCall() noexcept;

// The guard's resolvers ([any-thread], set once the guard is installed):
// - ownerOfAddress: whose code or data lies at `address` (async-signal-safe, no lock);
// - ownerOfCaller: whose code called the function whose return address is `returnAddress`,
//   judged on the calling thread's stack as the guard judges a crash there (frames of the
//   system's libraries passed over, up to the innermost mark).
// - ownerOfRaiser: whose code raised a fatal error through the functions named
//   `raisingPrefix` (see ownerOfRaiser below);
// - blameModuleForFatalError: accounts for the end of the process as a crash of module
//   `owner` (signal `signal`) before it happens, for a fatal error the module raised itself.
struct Resolvers {
    Owner (*ownerOfAddress)(const void* address) noexcept = nullptr;
    Owner (*ownerOfCaller)(const void* returnAddress) noexcept = nullptr;
    Owner (*ownerOfRaiser)(const void* returnAddress, const char* raisingPrefix) noexcept = nullptr;
    void (*blameModuleForFatalError)(Owner owner, int signal) noexcept = nullptr;
};
void setResolvers(Resolvers resolvers) noexcept;

// [any-thread, render too] Whose code or data lies at `address` (0 without a guard).
Owner ownerOfAddress(const void* address) noexcept;
// [any-thread, render too] Whose class an object with virtual functions is (by its table of
// virtual functions): a module's subclass of a host class belongs to the module.
Owner ownerOfObject(const void* object) noexcept;
// [any-thread, not render] Whose code called the function whose return address is
// `returnAddress` (__builtin_return_address(0) of that function): the module's only when the
// thread is in a module's call (0 at once otherwise).
Owner ownerOfCaller(const void* returnAddress) noexcept;

// [any-thread, not render] Whose code raised a fatal error: the code that called the outermost
// of the frames whose function's name starts with `raisingPrefix` (a library's error function,
// such as GLib's "g_log"), walked outward from the function whose return address is
// `returnAddress`. The module's when that code is a module's own, and when the raise came
// straight from the start of a call into the module: the error function returns into the host's
// frame of that call, or into the library routine the call began with (a thread's start in the
// C++ library) whose library does not link the error function's, so that only a jump from the
// module's code (its last call, whose frame is gone) can have entered it. 0 otherwise: a library
// that raised it itself (GLib that cannot start a thread), the host's code, no such frame.
Owner ownerOfRaiser(const void* returnAddress, const char* raisingPrefix) noexcept;

// [any-thread, not render] A fatal error that module `owner` raised itself ends the process
// now with `signal`: the guard accounts for it as the module's crash first. False (nothing
// done) without a guard.
bool blameModuleForFatalError(Owner owner, int signal) noexcept;

// [any-thread, not render] Whose code a callable is: the module that defined its type (a lambda
// or class of the module's), or for a plain function pointer the module it points into.
template <class Signature>
Owner ownerOfCallable(const std::function<Signature>& callable) noexcept {
    if (!callable) return 0;
    if (auto* pointer = callable.template target<Signature*>()) {
        return ownerOfAddress(reinterpret_cast<const void*>(*pointer));
    }
    return ownerOfAddress(&callable.target_type());
}

// [any-thread, not render] `callable`, run as a call into its module when it is a module's
// (see ownerOfCallable); the host's own callables are returned as they are. Every place that
// keeps a callable to call later (queues, sources, timers, actions) hands it through this.
// `awaited`: whether the host waits for it (a queue's sync does; see Awaited).
template <class R, class... A>
std::function<R(A...)> asModuleCall(std::function<R(A...)> callable, CallKind kind = CallKind::job,
                                     Awaited awaited = Awaited::onMainThreadOrAtEnd) {
    const Owner owner = ownerOfCallable(callable);
    if (owner <= 0) return callable;
    return [owner, kind, awaited, inner = std::move(callable)](A... arguments) -> R {
        ModuleCall call(owner, kind, awaited);
        return inner(std::forward<A>(arguments)...);
    };
}

// [any-thread, not render] Gives the calling thread an alternate signal stack when it has none;
// true when this call made one. It is taken down when the thread ends (or earlier with
// releaseAlternateStack, on the same thread), unless another took its place.
bool giveThreadAnAlternateStack() noexcept;
// [any-thread] Takes the alternate stack giveThreadAnAlternateStack made away again, unless
// another took its place since.
void releaseAlternateStack() noexcept;

// ---- for the call watch (ModuleCallWatch.h) ----

// The most threads whose calls the watch can see at once; a thread beyond them keeps its marks
// for the crash guard alone.
inline constexpr int kMaximumWatchedThreads = 256;

// What the watch reads of one thread.
struct ThreadCalls {
    pid_t thread = 0;            // the thread's id (0: the slot is free)
    std::uint64_t progress = 0;  // changes whenever the thread enters or leaves a marked call, or the slot changes hands
    Owner owner = 0;             // the innermost call's module (0: no call, or one back into the host)
    CallKind kind = CallKind::call;
    Awaited awaited = Awaited::always;
    bool moduleThread = false;   // the thread runs a routine of a module's own (its outermost mark)
    // The innermost call into a module (0: none): the same as long as that call has not
    // returned, also while it calls back into the host (then `owner` is 0) and after.
    std::uint64_t call = 0;
    // The call back into the host that call is in now (0: none): the same as long as that one
    // has not returned, whatever it calls in turn.
    std::uint64_t hostCall = 0;
    // That call's module, kind and who waits for it (its innermost mark's, also while it is
    // in a call back into the host).
    Owner callOwner = 0;
    CallKind callKind = CallKind::call;
    Awaited callAwaited = Awaited::always;
};

// [any-thread, not render] Slot `index` (0 to kMaximumWatchedThreads - 1) as it stands now;
// false when it is free, or changed while it was read (read it again at the next look).
bool watchedThread(int index, ThreadCalls& calls) noexcept;

// [any-thread, not render] Makes sure the calling thread has a slot the watch sees (a thread
// gets one at its first module call; the main thread and a render thread take theirs as they
// start, outside the render path). False when every slot is taken.
bool watchThisThread() noexcept;

}  // namespace module_calls
