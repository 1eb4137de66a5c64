// A counting replacement of the global allocation functions, for tests that prove a path
// allocates and frees nothing, and a counting wrapper of the POSIX lock calls, for tests that
// prove it takes no lock. Calls are counted only on a thread inside a CountingScope, or a
// RenderScope, which also marks the thread as a render thread (so logging takes the
// preallocated path).
//
// The replacement functions must exist once per test program: exactly one test file of a
// program expands QOV_COUNTING_ALLOCATOR_DEFINITIONS at namespace scope, and at most one
// QOV_COUNTING_LOCK_DEFINITIONS and QOV_COUNTING_MALLOC_DEFINITIONS. The malloc wrappers take
// the place of the C library's malloc, calloc and realloc (for the program, the libraries it
// loads and the dynamic loader, which sets up a dlopen'd module's thread-local storage with
// them) and hand every call on to the C library's own allocator; builds with a sanitizer leave
// them out, as its runtime owns these functions. The lock wrappers take the place of the C library's
// pthread_mutex_lock, pthread_mutex_trylock, pthread_rwlock_rdlock and pthread_rwlock_wrlock
// (std::mutex, std::shared_mutex and everything built on them, in the program and in the
// libraries it loads) and hand every call on to the next definition.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/dispatch/DispatchQueue.h"

namespace qovtest::counting {

inline thread_local bool active = false;
inline std::atomic<long> allocations{0};
inline std::atomic<long> deallocations{0};

inline std::atomic<long> locks{0};
inline std::atomic<long> mallocs{0};

// Whether QOV_COUNTING_MALLOC_DEFINITIONS counts anything in this build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCountsMalloc = false;
#else
inline constexpr bool kCountsMalloc = true;
#endif

// Allocation and free calls counted since the current scope began.
inline long calls() { return allocations.load() + deallocations.load(); }

// Lock calls counted since the current scope began (0 unless the program expands
// QOV_COUNTING_LOCK_DEFINITIONS).
inline long lockCalls() { return locks.load(); }

// malloc, calloc and realloc calls counted since the current scope began, the ones the
// replacement operator new makes included (0 unless the program expands
// QOV_COUNTING_MALLOC_DEFINITIONS and kCountsMalloc holds).
inline long mallocCalls() { return mallocs.load(); }

// The definition a lock wrapper hands on to, looked up once.
template <class Fn>
Fn nextDefinition(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        std::fprintf(stderr, "counting locks: no definition of %s to hand on to\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(fn);
}

// Kept out of line: once inlined into the replacement operators, the optimiser may fold a
// new/delete pair and skip a count.
[[gnu::noinline]] inline void* allocate(std::size_t size, std::size_t alignment = 0) noexcept {
    if (active) allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    return alignment > alignof(std::max_align_t)
               ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
               : std::malloc(size);
}

// Memory from the replacement operator new comes from malloc and goes back to free.
[[gnu::noinline]] inline void release(void* p) noexcept {
    if (p && active) deallocations.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

// Counts the allocation and lock calls made on this thread while alive; resets the counters. The thread
// is not marked as a render thread: for paths that must allocate nothing on whatever thread a
// host runs them, marked or not.
struct CountingScope {
    CountingScope() {
        allocations = 0;
        deallocations = 0;
        locks = 0;
        mallocs = 0;
        active = true;
    }
    ~CountingScope() { active = false; }
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
};

// Counts like CountingScope, with the thread marked as a render thread meanwhile.
struct RenderScope {
    RenderScope() { setCurrentThreadIsRealtime(true); }
    ~RenderScope() { setCurrentThreadIsRealtime(false); }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

private:
    CountingScope counting_;
};

}  // namespace qovtest::counting

#define QOV_COUNTING_ALLOCATOR_DEFINITIONS                                                              \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")        \
    void* operator new(std::size_t size) {                                                              \
        if (void* p = qovtest::counting::allocate(size)) return p;                                      \
        throw std::bad_alloc();                                                                         \
    }                                                                                                   \
    void* operator new[](std::size_t size) {                                                            \
        if (void* p = qovtest::counting::allocate(size)) return p;                                      \
        throw std::bad_alloc();                                                                         \
    }                                                                                                   \
    void* operator new(std::size_t size, const std::nothrow_t&) noexcept {                              \
        return qovtest::counting::allocate(size);                                                       \
    }                                                                                                   \
    void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {                            \
        return qovtest::counting::allocate(size);                                                       \
    }                                                                                                   \
    void* operator new(std::size_t size, std::align_val_t a) {                                          \
        if (void* p = qovtest::counting::allocate(size, std::size_t(a))) return p;                      \
        throw std::bad_alloc();                                                                         \
    }                                                                                                   \
    void* operator new[](std::size_t size, std::align_val_t a) {                                        \
        if (void* p = qovtest::counting::allocate(size, std::size_t(a))) return p;                      \
        throw std::bad_alloc();                                                                         \
    }                                                                                                   \
    void operator delete(void* p) noexcept { qovtest::counting::release(p); }                           \
    void operator delete[](void* p) noexcept { qovtest::counting::release(p); }                         \
    void operator delete(void* p, std::size_t) noexcept { qovtest::counting::release(p); }              \
    void operator delete[](void* p, std::size_t) noexcept { qovtest::counting::release(p); }            \
    void operator delete(void* p, std::align_val_t) noexcept { qovtest::counting::release(p); }         \
    void operator delete[](void* p, std::align_val_t) noexcept { qovtest::counting::release(p); }       \
    void operator delete(void* p, std::size_t, std::align_val_t) noexcept {                             \
        qovtest::counting::release(p);                                                                  \
    }                                                                                                   \
    void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {                           \
        qovtest::counting::release(p);                                                                  \
    }                                                                                                   \
    _Pragma("GCC diagnostic pop")

// Counts a lock call made on a counting thread, then hands it on.
#define QOV_COUNTING_LOCK_WRAPPER(name, type)                                                           \
    extern "C" int name(type* lock) noexcept {                                                          \
        using Fn = int (*)(type*);                                                                      \
        static const Fn next = qovtest::counting::nextDefinition<Fn>(#name);                            \
        if (qovtest::counting::active) qovtest::counting::locks.fetch_add(1, std::memory_order_relaxed); \
        return next(lock);                                                                              \
    }

#define QOV_COUNTING_LOCK_DEFINITIONS                                                                   \
    QOV_COUNTING_LOCK_WRAPPER(pthread_mutex_lock, pthread_mutex_t)                                      \
    QOV_COUNTING_LOCK_WRAPPER(pthread_mutex_trylock, pthread_mutex_t)                                   \
    QOV_COUNTING_LOCK_WRAPPER(pthread_rwlock_rdlock, pthread_rwlock_t)                                  \
    QOV_COUNTING_LOCK_WRAPPER(pthread_rwlock_wrlock, pthread_rwlock_t)

// Counts a malloc, calloc or realloc call made on a counting thread, then hands it on to the C
// library's allocator, which free and the other functions keep using.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOV_COUNTING_MALLOC_DEFINITIONS
#else
extern "C" void* __libc_malloc(std::size_t size) noexcept;
extern "C" void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
extern "C" void* __libc_realloc(void* p, std::size_t size) noexcept;
#define QOV_COUNTING_MALLOC_DEFINITIONS                                                                  \
    extern "C" void* malloc(std::size_t size) noexcept {                                                \
        if (qovtest::counting::active) qovtest::counting::mallocs.fetch_add(1, std::memory_order_relaxed); \
        return __libc_malloc(size);                                                                     \
    }                                                                                                   \
    extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {                             \
        if (qovtest::counting::active) qovtest::counting::mallocs.fetch_add(1, std::memory_order_relaxed); \
        return __libc_calloc(count, size);                                                              \
    }                                                                                                   \
    extern "C" void* realloc(void* p, std::size_t size) noexcept {                                      \
        if (qovtest::counting::active) qovtest::counting::mallocs.fetch_add(1, std::memory_order_relaxed); \
        return __libc_realloc(p, size);                                                                 \
    }
#endif
