#include "platform/dispatch/ModuleCalls.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace module_calls {
namespace {

struct ThreadMarks {
    int depth;
    Mark marks[kMaximumMarks];
};

// Initial-exec TLS: reading it never allocates, also in a signal handler.
__attribute__((tls_model("initial-exec"))) thread_local ThreadMarks tMarks{};
// The alternate signal stack giveThreadAnAlternateStack made on this thread (null: none).
__attribute__((tls_model("initial-exec"))) thread_local void* tOwnStack = nullptr;
// Whether this thread was given an alternate signal stack (or had one) at its first module call.
__attribute__((tls_model("initial-exec"))) thread_local bool tStackChecked = false;

// Takes the alternate stack a thread was given down when the thread ends.
pthread_key_t gStackKey;
pthread_once_t gStackKeyOnce = PTHREAD_ONCE_INIT;

std::atomic<Owner (*)(const void*) noexcept> gOwnerOfAddress{nullptr};
std::atomic<Owner (*)(const void*) noexcept> gOwnerOfCaller{nullptr};
std::atomic<Owner (*)(const void*, const char*) noexcept> gOwnerOfRaiser{nullptr};
std::atomic<void (*)(Owner, int) noexcept> gBlameModuleForFatalError{nullptr};

constexpr std::size_t kAlternateStackBytes = 64 * 1024;

// A thread runs module code from here on: it needs an alternate signal stack, so that the
// guard's handler can run when the module overflows its stack. Given at its first module call
// (a thread that never runs module code costs no address space for it), unless it was given
// one earlier.
void prepareForModuleCode() noexcept {
    if (tStackChecked) return;
    tStackChecked = true;
    (void)giveThreadAnAlternateStack();
}

bool push(std::uintptr_t boundary, Owner owner) noexcept {
    ThreadMarks& t = tMarks;
    if (t.depth < kMaximumMarks) t.marks[t.depth] = Mark{boundary, owner};
    // The mark is written before it counts: a signal between the two sees the marks before it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ++t.depth;
    return true;
}

void pop() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --tMarks.depth;
}

}  // namespace

ModuleCall::ModuleCall(Owner owner) noexcept : marked_(owner > 0) {
    if (!marked_) return;
    prepareForModuleCode();
    push(reinterpret_cast<std::uintptr_t>(this), owner);
}

ModuleCall::~ModuleCall() {
    if (marked_) pop();
}

HostCall::HostCall() noexcept : marked_(tMarks.depth > 0 && push(reinterpret_cast<std::uintptr_t>(this), 0)) {}

HostCall::~HostCall() {
    if (marked_) pop();
}

int threadMarks(const Mark*& first) noexcept {
    const ThreadMarks& t = tMarks;
    first = t.marks;
    const int depth = t.depth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return depth < kMaximumMarks ? depth : kMaximumMarks;
}

Owner innermostModuleCall() noexcept {
    const Mark* marks = nullptr;
    const int count = threadMarks(marks);
    return count > 0 ? marks[count - 1].owner : 0;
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
    tStackChecked = true;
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
