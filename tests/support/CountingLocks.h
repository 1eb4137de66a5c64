// Counts the locks a thread takes, for tests that prove a path takes none: replacements of
// the POSIX mutex and read-write lock calls (what std::mutex, std::recursive_mutex,
// std::shared_mutex and std::condition_variable end up in) that count a call made on a
// thread inside a qovtest::counting::RenderScope (CountingAllocator.h) and then hand it to
// the system's function.
//
// The replacements must exist once per test program: exactly one test file of a program
// expands QOV_COUNTING_LOCKS_DEFINITIONS at namespace scope (next to the allocator's).
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include "support/CountingAllocator.h"

namespace qovtest::counting {

inline std::atomic<long> lockCalls{0};

// Locks taken inside RenderScopes since the last reset.
inline long locks() { return lockCalls.load(); }
inline void resetLocks() { lockCalls.store(0); }

inline void countLock() {
    if (active) lockCalls.fetch_add(1, std::memory_order_relaxed);
}

// The system's function behind a replacement, looked up once.
template <class F>
F systemFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace qovtest::counting

#define QOV_COUNTING_LOCKS_DEFINITIONS                                                                   \
    extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {                                              \
        static auto next = qovtest::counting::systemFunction<int (*)(pthread_mutex_t*)>("pthread_mutex_lock"); \
        qovtest::counting::countLock();                                                                  \
        return next(m);                                                                                  \
    }                                                                                                    \
    extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {                                           \
        static auto next =                                                                               \
            qovtest::counting::systemFunction<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");       \
        qovtest::counting::countLock();                                                                  \
        return next(m);                                                                                  \
    }                                                                                                    \
    extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {                                          \
        static auto next =                                                                               \
            qovtest::counting::systemFunction<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");      \
        qovtest::counting::countLock();                                                                  \
        return next(l);                                                                                  \
    }                                                                                                    \
    extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {                                          \
        static auto next =                                                                               \
            qovtest::counting::systemFunction<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");      \
        qovtest::counting::countLock();                                                                  \
        return next(l);                                                                                  \
    }
