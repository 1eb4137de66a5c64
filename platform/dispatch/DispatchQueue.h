// Job queues in the manner of the platform's dispatch library.
//
// - `DispatchQueue::main()`: one FIFO queue whose jobs run on the main thread when the main run
//   loop (RunLoop) drains it, or when a test drains it (DispatchTesting.h). Any thread may post.
//   The render thread posts through a preallocated, lock-free path (`postLine`, `postOutput`,
//   `postRealtime`) that neither allocates nor blocks; every other thread uses `async`.
//   All posts share one order: the order in which they reached the queue, so the lines of each
//   thread come out in that thread's order.
//   A user-data source (DispatchSource.h) brings its own entry of the main queue, so its
//   signal from the render thread never fails for want of a record.
// - Serial queues (`DispatchQueue(label)`): one worker thread each, FIFO.
// - `DispatchQueue::global()`: a small pool of workers with no order between jobs.
//
// `sync` on the queue the caller is already running on would wait for itself forever: it is
// detected, reported on standard error and refused (returns false) instead of deadlocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/dispatch/LineSink.h"

class DispatchQueue {
public:
    using Job = std::function<void()>;

    // Size limits of the render thread's preallocated records.
    static constexpr std::size_t kRealtimeRecordCount = 1024;
    static constexpr std::size_t kRealtimeTextCapacity = 480;
    static constexpr std::size_t kRealtimeClosureCapacity = 96;

    // [any-thread] The main queue.
    static DispatchQueue& main();
    // [any-thread] The shared concurrent queue (workers started on first use).
    static DispatchQueue& global();

    // [any-thread] A new serial queue with its own worker thread. The destructor runs the jobs
    // already posted, then stops the worker; it must not run on that worker.
    explicit DispatchQueue(std::string label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // [any-thread]
    const std::string& label() const noexcept;

    // [any-thread, not render] Queues the job and returns at once.
    void async(Job job);

    // [any-thread, not render; main queue only] Queues `text` + line feed for the main thread to
    // write to the line sink, in the queue's one order like any job, but in bounded memory:
    // - lines posted while nothing else was queued after them share one entry of the queue;
    // - a line equal to the one before it in that entry is counted, not stored: a run of n
    //   equal lines prints the line once, then "(the line above repeated n-1 more times)" (a
    //   run of two prints both);
    // - an entry keeps the first kLogLinesCapacity bytes of its lines and its last
    //   kLogTailRuns runs; a line "(N lines left out: ...)" stands for those between.
    void postLogLine(std::string_view text);
    static constexpr std::size_t kLogLinesCapacity = std::size_t{1} << 20;
    static constexpr std::size_t kLogTailRuns = 1000;

    // [any-thread, not render] Queues the job to run no earlier than `seconds` from now
    // (main queue: on the main clock, see DispatchTime.h).
    void asyncAfter(double seconds, Job job);

    // [any-thread, not render] Runs the job on the queue and waits for it. Returns false, runs
    // nothing and writes an error line to standard error when the caller is already running
    // on this queue (the wait could never end). The global queue runs the job on the caller.
    bool sync(const Job& job);

    // [any-thread, not on this queue] Waits until this serial or global queue has no job
    // queued or running (jobs delayed with asyncAfter are not waited for), at most
    // `timeoutSeconds`; false when the time ran out or the caller runs on this queue. The main
    // queue returns true at once. Used at shutdown, so no worker still runs a job.
    bool waitUntilIdle(double timeoutSeconds);

    // [any-thread] True when the calling thread is running this queue's jobs (for the main
    // queue: the calling thread is the main thread).
    bool isCurrent() const noexcept;

    // ---- render-thread path of the main queue (only valid on `main()`) ----

    // [render-thread] Queues text that the main thread writes to the line sink followed by a
    // line feed. Copies at most kRealtimeTextCapacity bytes (cut at a character boundary).
    // Returns false when no record is free; the line is then dropped and counted, and the
    // main thread reports the count with the next line it prints.
    bool postLine(std::string_view text, OutputStream stream = OutputStream::standardOutput) noexcept;

    // [render-thread] Like postLine, but writes the text exactly as given (no line feed added).
    bool postOutput(std::string_view text, OutputStream stream = OutputStream::standardOutput) noexcept;

    // [render-thread] printf-style formatting straight into a preallocated record (at most
    // kRealtimeTextCapacity - 1 bytes), written exactly as formatted (include the "\n").
    // `format` must be a literal of the calling code, never data. Numbers in the range of
    // parameter values format without allocating. Returns false when no record is free.
    bool postPrintf(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

    // [render-thread] Queues a small callable that is copied into a preallocated record and
    // called on the main thread. It must be trivially copyable (plain values, no owning
    // pointers) and at most kRealtimeClosureCapacity bytes. Returns false when no record is free.
    template <class F>
    bool postRealtime(const F& f) noexcept {
        static_assert(std::is_trivially_copyable_v<F>, "render-thread jobs must be trivially copyable");
        static_assert(sizeof(F) <= kRealtimeClosureCapacity, "render-thread job too large");
        static_assert(alignof(F) <= alignof(std::max_align_t), "render-thread job over-aligned");
        return postRealtimeRaw(
            [](void* storage) { (*static_cast<F*>(storage))(); }, &f, sizeof(F));
    }

    // [any-thread] Number of render-thread posts dropped because every record was in use.
    std::uint64_t droppedRealtimePosts() const noexcept;

    struct Impl;

private:
    enum class Kind { main, serial, global };
    explicit DispatchQueue(Kind kind, std::string label);
    bool postRealtimeRaw(void (*invoke)(void*), const void* bytes, std::size_t size) noexcept;

    std::unique_ptr<Impl> impl_;
    friend struct DispatchMainAccess;
};

// [any-thread] True on the process's main thread (the thread that ran static initialisation).
bool isMainThread() noexcept;

// Marks the calling thread as a render thread for its lifetime or until reset: logging helpers
// (safeprint/debugprint) then take the preallocated path. Hosts and test harnesses set it on
// their audio threads.
// [any-thread]
void setCurrentThreadIsRealtime(bool realtime) noexcept;
// [any-thread] Allocation-free.
bool currentThreadIsRealtime() noexcept;
