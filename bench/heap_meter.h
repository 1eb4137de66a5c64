// Live-heap meter for the memory benchmarks: replaces the global allocation functions so that
// every block the program takes through operator new is charged at the size malloc really
// holds for it (its usable size plus the chunk header), and keeps the current and the peak
// total. A benchmark samples the peak of one call as `peak() - before`.
//
// Expand QOV_HEAP_METER_DEFINITIONS once, at namespace scope, in the benchmark's source file.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap_meter {

inline std::atomic<long long> current{0};
inline std::atomic<long long> highest{0};

// Bytes a block costs the heap: what malloc can hand out of it plus its 8-byte header.
inline long long charge(void* p) { return static_cast<long long>(malloc_usable_size(p)) + 8; }

[[gnu::noinline]] inline void* take(std::size_t size, std::size_t alignment = 0) noexcept {
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p) {
        const long long now = current.fetch_add(charge(p), std::memory_order_relaxed) + charge(p);
        long long peak = highest.load(std::memory_order_relaxed);
        while (now > peak && !highest.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    return p;
}

[[gnu::noinline]] inline void give(void* p) noexcept {
    if (!p) return;
    current.fetch_sub(charge(p), std::memory_order_relaxed);
    std::free(p);
}

// Live bytes now; starts a new peak measurement from here.
inline long long startPeak() {
    const long long now = current.load(std::memory_order_relaxed);
    highest.store(now, std::memory_order_relaxed);
    return now;
}
inline long long peak() { return highest.load(std::memory_order_relaxed); }
inline long long live() { return current.load(std::memory_order_relaxed); }

}  // namespace heap_meter

#define QOV_HEAP_METER_DEFINITIONS                                                                        \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")          \
    void* operator new(std::size_t size) {                                                                \
        if (void* p = heap_meter::take(size)) return p;                                                   \
        throw std::bad_alloc();                                                                           \
    }                                                                                                     \
    void* operator new[](std::size_t size) {                                                              \
        if (void* p = heap_meter::take(size)) return p;                                                   \
        throw std::bad_alloc();                                                                           \
    }                                                                                                     \
    void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return heap_meter::take(size); } \
    void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return heap_meter::take(size); } \
    void* operator new(std::size_t size, std::align_val_t a) {                                            \
        if (void* p = heap_meter::take(size, std::size_t(a))) return p;                                   \
        throw std::bad_alloc();                                                                           \
    }                                                                                                     \
    void* operator new[](std::size_t size, std::align_val_t a) {                                          \
        if (void* p = heap_meter::take(size, std::size_t(a))) return p;                                   \
        throw std::bad_alloc();                                                                           \
    }                                                                                                     \
    void operator delete(void* p) noexcept { heap_meter::give(p); }                                       \
    void operator delete[](void* p) noexcept { heap_meter::give(p); }                                     \
    void operator delete(void* p, std::size_t) noexcept { heap_meter::give(p); }                          \
    void operator delete[](void* p, std::size_t) noexcept { heap_meter::give(p); }                        \
    void operator delete(void* p, std::align_val_t) noexcept { heap_meter::give(p); }                     \
    void operator delete[](void* p, std::align_val_t) noexcept { heap_meter::give(p); }                   \
    void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap_meter::give(p); }        \
    void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap_meter::give(p); }      \
    _Pragma("GCC diagnostic pop")
