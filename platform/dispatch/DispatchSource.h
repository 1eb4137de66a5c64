// A user-data "or" source in the manner of the platform's dispatch sources. Any thread merges
// bits into the source with `orData`; the source's event handler then runs once on the target
// queue and reads, with `data()`, every bit merged since its previous run, however many merges
// came in between. Merges while the handler is already queued cost no further queue entry.
//
// On the main queue the source brings its own queue entry, so a merge neither allocates, locks
// nor fails: the render thread uses it to signal "something changed" to the main thread
// without spending one of the queue's preallocated records per change. On other queues a
// merge posts an ordinary job ([any-thread, not render]).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class DispatchQueue;

class DispatchSourceUserDataOr {
    struct Key {};

public:
    using Handler = std::function<void()>;

    // [any-thread, not render] A new source whose handler runs on `queue`. Like the platform's
    // sources it starts inactive: merges are kept and delivered once it is activated.
    static std::shared_ptr<DispatchSourceUserDataOr> make(DispatchQueue& queue);

    DispatchSourceUserDataOr(Key, DispatchQueue& queue);
    // A handler run still queued is skipped.
    ~DispatchSourceUserDataOr();
    DispatchSourceUserDataOr(const DispatchSourceUserDataOr&) = delete;
    DispatchSourceUserDataOr& operator=(const DispatchSourceUserDataOr&) = delete;

    // [any-thread, not render] Set before activate(); replaced later, it takes effect from
    // the next run.
    void setEventHandler(Handler handler);
    // [any-thread, not render] Starts delivering; bits merged before are delivered now.
    void activate();
    // [any-thread] No handler runs from now on (one already running finishes).
    void cancel() noexcept;
    bool isCancelled() const noexcept;

    // [any-thread; render too on the main queue] Merges `bits` (0 does nothing) and queues one
    // handler run unless one is queued already.
    void orData(std::uintptr_t bits) noexcept;

    // [inside the handler] The bits merged since the previous run (never 0: a run that would
    // find nothing is skipped).
    std::uintptr_t data() const noexcept;

    struct Core;

private:
    Core* core_;  // shared with a queued run, freed by whichever lets go of it last
};
