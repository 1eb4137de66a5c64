#include "platform/dispatch/ModuleCalls.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace module_calls {
namespace {

// One thread's marks. The owner thread writes them (as atomic stores, so that the watch may
// read them from another thread) before the depth counts them; `progress` counts
// every call entered and left, and every change of hands of a watched slot; `entered` keeps
// its value as each mark was entered, which names that call until it returns.
struct Slot {
    std::atomic<pid_t> thread{0};
    std::atomic<std::uint64_t> progress{0};
    std::atomic<int> depth{0};
    Mark marks[kMaximumMarks];
    std::uint8_t kinds[kMaximumMarks];
    std::uint8_t awaited[kMaximumMarks];
    std::uint64_t entered[kMaximumMarks];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "marks are written on the render thread and read in a signal handler");

// The slots the watch reads; a thread takes one at its first module call and gives it back
// when it ends.
Slot gSlots[kMaximumWatchedThreads];

// Initial-exec TLS: reading it never allocates, also in a signal handler.
// The marks of a thread that has no watched slot (before its first module call, or when every
// slot is taken).
__attribute__((tls_model("initial-exec"))) thread_local Slot tOwn{};
// The thread's watched slot (null: none).
__attribute__((tls_model("initial-exec"))) thread_local Slot* tSlot = nullptr;
// The alternate signal stack giveThreadAnAlternateStack made on this thread (null: none).
__attribute__((tls_model("initial-exec"))) thread_local void* tOwnStack = nullptr;
// Whether this thread was made ready for module code (an alternate signal stack, a watched slot).
__attribute__((tls_model("initial-exec"))) thread_local bool tPrepared = false;

// Takes the alternate stack a thread was given down when the thread ends.
pthread_key_t gStackKey;
pthread_once_t gStackKeyOnce = PTHREAD_ONCE_INIT;
// Gives a thread's watched slot back when the thread ends.
pthread_key_t gSlotKey;
pthread_once_t gSlotKeyOnce = PTHREAD_ONCE_INIT;

std::atomic<Owner (*)(const void*) noexcept> gOwnerOfAddress{nullptr};
std::atomic<Owner (*)(const void*) noexcept> gOwnerOfCaller{nullptr};
std::atomic<Owner (*)(const void*, const char*) noexcept> gOwnerOfRaiser{nullptr};
std::atomic<void (*)(Owner, int) noexcept> gBlameModuleForFatalError{nullptr};

constexpr std::size_t kAlternateStackBytes = 64 * 1024;

Slot& mine() noexcept {
    Slot* slot = tSlot;
    return slot ? *slot : tOwn;
}

// A field of a mark, written by its thread and read by the watch on another: single stores and
// loads the compiler keeps whole (the marks stay plain data, as the crash guard reads them).
template <class T>
void put(T& field, T value) noexcept {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

template <class T>
T get(const T& field) noexcept {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

void advance(Slot& slot) noexcept {
    slot.progress.store(slot.progress.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void giveSlotBack() noexcept {
    Slot* slot = tSlot;
    if (!slot) return;
    tSlot = nullptr;
    slot->depth.store(0, std::memory_order_release);
    advance(*slot);
    slot->thread.store(0, std::memory_order_release);
}

// Takes a watched slot for the calling thread, when it has none and no mark stands (marks are
// never split between two places). System calls, once per thread.
bool claimSlot() noexcept {
    if (tSlot) return true;
    if (tOwn.depth.load(std::memory_order_relaxed) != 0) return false;
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    for (Slot& slot : gSlots) {
        pid_t free = 0;
        if (!slot.thread.compare_exchange_strong(free, self, std::memory_order_acq_rel)) continue;
        slot.depth.store(0, std::memory_order_release);
        advance(slot);
        tSlot = &slot;
        ::pthread_once(&gSlotKeyOnce, [] { ::pthread_key_create(&gSlotKey, [](void*) { giveSlotBack(); }); });
        ::pthread_setspecific(gSlotKey, &slot);
        return true;
    }
    return false;
}

// A thread runs module code from here on: it needs an alternate signal stack, so that the
// guard's handler can run when the module overflows its stack, and a slot the watch sees.
// Given at its first module call (a thread that never runs module code costs no address space
// for it), unless it was given them earlier.
void prepareForModuleCode() noexcept {
    if (tPrepared) return;
    tPrepared = true;
    (void)giveThreadAnAlternateStack();
    (void)claimSlot();
}

void push(std::uintptr_t boundary, Owner owner, CallKind kind, Awaited awaited) noexcept {
    Slot& slot = mine();
    const int depth = slot.depth.load(std::memory_order_relaxed);
    if (depth < kMaximumMarks) {
        put(slot.marks[depth].boundary, boundary);
        put(slot.marks[depth].owner, owner);
        put(slot.kinds[depth], static_cast<std::uint8_t>(kind));
        put(slot.awaited[depth], static_cast<std::uint8_t>(awaited));
        put(slot.entered[depth], slot.progress.load(std::memory_order_relaxed));
    }
    // The mark is written before it counts: a signal between the two sees the marks before it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.depth.store(depth + 1, std::memory_order_release);
    advance(slot);
}

void pop() noexcept {
    Slot& slot = mine();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.depth.store(slot.depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    advance(slot);
}

Awaited awaitedBy(CallKind kind) noexcept {
    return kind == CallKind::thread ? Awaited::never
           : kind == CallKind::job  ? Awaited::onMainThreadOrAtEnd
                                    : Awaited::always;
}

}  // namespace

const char* callWords(CallKind kind) noexcept {
    switch (kind) {
    case CallKind::call: return "a call into it";
    case CallKind::loading: return "its loading";
    case CallKind::unitCreation: return "the making of its unit";
    case CallKind::render: return "its render call";
    case CallKind::allocate: return "allocateRenderResources";
    case CallKind::deallocate: return "deallocateRenderResources";
    case CallKind::property: return "a property of its unit";
    case CallKind::parameter: return "a parameter call on its unit";
    case CallKind::release: return "letting go of its unit or another object of its (its destructor)";
    case CallKind::viewController: return "a call to its view controller";
    case CallKind::drawing: return "the drawing of its view";
    case CallKind::layout: return "the layout of its view";
    case CallKind::event: return "its handling of a touch";
    case CallKind::question: return "a question to its delegate or data source";
    case CallKind::job: return "a job, timer or handler of its";
    case CallKind::thread: return "the routine of its own thread";
    }
    return "a call into it";
}

ModuleCall::ModuleCall(Owner owner, CallKind kind) noexcept : ModuleCall(owner, kind, awaitedBy(kind)) {}

ModuleCall::ModuleCall(Owner owner, CallKind kind, Awaited awaited) noexcept : marked_(owner > 0) {
    if (!marked_) return;
    prepareForModuleCode();
    push(reinterpret_cast<std::uintptr_t>(this), owner, kind, awaited);
}

ModuleCall::~ModuleCall() {
    if (marked_) pop();
}

HostCall::HostCall() noexcept : marked_(mine().depth.load(std::memory_order_relaxed) > 0) {
    if (marked_) push(reinterpret_cast<std::uintptr_t>(this), 0, CallKind::call, Awaited::always);
}

HostCall::~HostCall() {
    if (marked_) pop();
}

int threadMarks(const Mark*& first) noexcept {
    const Slot& slot = mine();
    first = slot.marks;
    const int depth = slot.depth.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return depth < kMaximumMarks ? depth : kMaximumMarks;
}

Owner innermostModuleCall() noexcept {
    const Mark* marks = nullptr;
    const int count = threadMarks(marks);
    return count > 0 ? marks[count - 1].owner : 0;
}

bool watchedThread(int index, ThreadCalls& calls) noexcept {
    if (index < 0 || index >= kMaximumWatchedThreads) return false;
    Slot& slot = gSlots[index];
    const std::uint64_t before = slot.progress.load(std::memory_order_acquire);
    const pid_t thread = slot.thread.load(std::memory_order_acquire);
    if (thread == 0) return false;
    const int depth = slot.depth.load(std::memory_order_acquire);
    ThreadCalls read;
    read.thread = thread;
    read.progress = before;
    if (depth > 0) {
        read.moduleThread = get(slot.marks[0].owner) > 0 &&
                            get(slot.kinds[0]) == static_cast<std::uint8_t>(CallKind::thread);
        // Deeper calls than the marks kept: which is innermost cannot be told.
        if (depth <= kMaximumMarks) {
            const int innermost = depth - 1;
            read.owner = get(slot.marks[innermost].owner);
            read.kind = static_cast<CallKind>(get(slot.kinds[innermost]));
            read.awaited = static_cast<Awaited>(get(slot.awaited[innermost]));
            // The innermost call into a module, also while it has called back into the host,
            // and that call back.
            for (int at = innermost; at >= 0; --at) {
                if (get(slot.marks[at].owner) > 0) {
                    read.call = get(slot.entered[at]) + 1;
                    // The call back it made (the outermost mark inside it: host code that the
                    // call back reaches and that calls the host again stays that call back).
                    if (at != innermost) read.hostCall = get(slot.entered[at + 1]) + 1;
                    read.callOwner = get(slot.marks[at].owner);
                    read.callKind = static_cast<CallKind>(get(slot.kinds[at]));
                    read.callAwaited = static_cast<Awaited>(get(slot.awaited[at]));
                    break;
                }
            }
        }
    }
    // Whatever was read belongs to one moment only if nothing moved meanwhile.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.progress.load(std::memory_order_relaxed) != before ||
        slot.thread.load(std::memory_order_relaxed) != thread) {
        return false;
    }
    calls = read;
    return true;
}

bool watchThisThread() noexcept {
    tPrepared = true;
    (void)giveThreadAnAlternateStack();
    return claimSlot();
}

void setResolvers(Resolvers resolvers) noexcept {
    gOwnerOfAddress.store(resolvers.ownerOfAddress, std::memory_order_release);
    gOwnerOfCaller.store(resolvers.ownerOfCaller, std::memory_order_release);
    gOwnerOfRaiser.store(resolvers.ownerOfRaiser, std::memory_order_release);
    gBlameModuleForFatalError.store(resolvers.blameModuleForFatalError, std::memory_order_release);
}

Owner ownerOfAddress(const void* address) noexcept {
    auto* resolve = gOwnerOfAddress.load(std::memory_order_acquire);
    return resolve && address ? resolve(address) : 0;
}

Owner ownerOfObject(const void* object) noexcept {
    if (!object) return 0;
    // The first word of an object with virtual functions points into its class's table of
    // them, which lies in the module (or library) that defined the class.
    return ownerOfAddress(*static_cast<const void* const*>(object));
}

Owner ownerOfCaller(const void* returnAddress) noexcept {
    if (innermostModuleCall() <= 0) return 0;
    auto* resolve = gOwnerOfCaller.load(std::memory_order_acquire);
    return resolve ? resolve(returnAddress) : 0;
}

Owner ownerOfRaiser(const void* returnAddress, const char* raisingPrefix) noexcept {
    auto* resolve = gOwnerOfRaiser.load(std::memory_order_acquire);
    return resolve && raisingPrefix && *raisingPrefix ? resolve(returnAddress, raisingPrefix) : 0;
}

bool blameModuleForFatalError(Owner owner, int signal) noexcept {
    auto* blame = gBlameModuleForFatalError.load(std::memory_order_acquire);
    if (!blame || owner <= 0) return false;
    blame(owner, signal);
    return true;
}

bool giveThreadAnAlternateStack() noexcept {
    stack_t current{};
    if (::syscall(SYS_sigaltstack, nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return false;
    void* memory = reinterpret_cast<void*>(::syscall(SYS_mmap, nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE,
                                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackBytes;
    if (::syscall(SYS_sigaltstack, &stack, nullptr) != 0) {
        ::syscall(SYS_munmap, memory, kAlternateStackBytes);
        return false;
    }
    tOwnStack = memory;
    ::pthread_once(&gStackKeyOnce, [] {
        ::pthread_key_create(&gStackKey, [](void*) { releaseAlternateStack(); });
    });
    ::pthread_setspecific(gStackKey, memory);
    return true;
}

void releaseAlternateStack() noexcept {
    void* own = tOwnStack;
    if (!own) return;
    tOwnStack = nullptr;
    stack_t current{};
    // Another (a sanitizer's runtime) may have taken it down or put its own in its place.
    if (::syscall(SYS_sigaltstack, nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) || current.ss_sp != own) {
        return;
    }
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (::syscall(SYS_sigaltstack, &off, nullptr) == 0) ::syscall(SYS_munmap, own, kAlternateStackBytes);
}

}  // namespace module_calls
