// A counting replacement of the global allocation functions, for tests that prove a path
// allocates and frees nothing. Calls are counted only on a thread inside a CountingScope, or a
// RenderScope, which also marks the thread as a render thread (so logging takes the
// preallocated path).
//
// The replacement functions must exist once per test program: exactly one test file of a
// program expands QOV_COUNTING_ALLOCATOR_DEFINITIONS at namespace scope.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/dispatch/DispatchQueue.h"

namespace qovtest::counting {

inline thread_local bool active = false;
inline std::atomic<long> allocations{0};
inline std::atomic<long> deallocations{0};

// Allocation and free calls counted since the current scope began.
inline long calls() { return allocations.load() + deallocations.load(); }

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

// Counts the allocation calls made on this thread while alive; resets the counters. The thread
// is not marked as a render thread: for paths that must allocate nothing on whatever thread a
// host runs them, marked or not.
struct CountingScope {
    CountingScope() {
        allocations = 0;
        deallocations = 0;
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
