#include "platform/dispatch/DispatchSource.h"

#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainQueueNode.h"
#include "platform/dispatch/ModuleCalls.h"

// The state a source shares with its queued run. `references` counts the source itself and a
// queued run; a run in the queue keeps the core alive even if the source is gone by then.
struct DispatchSourceUserDataOr::Core {
    dispatch_detail::ExternalNode node;  // the main queue's entry
    DispatchQueue* queue = nullptr;
    bool onMainQueue = false;
    std::atomic<std::uintptr_t> pending{0};
    std::atomic<bool> queued{false};
    std::atomic<bool> active{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> references{1};
    std::uintptr_t current = 0;  // the bits of the running handler (target queue only)
    std::mutex handlerMutex;     // guards `handler` against setEventHandler during a run
    Handler handler;

    void release() noexcept {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // [any-thread] Queues one run unless one is queued. The flag and the bits are sequentially
    // consistent with the run's own clearing: a merge either sees the queued run that will
    // still take its bits, or queues a new one.
    void schedule() noexcept {
        if (!active.load(std::memory_order_seq_cst)) return;
        if (queued.exchange(true, std::memory_order_seq_cst)) return;
        references.fetch_add(1, std::memory_order_relaxed);
        if (onMainQueue) {
            dispatch_detail::pushExternal(&node);
        } else {
            queue->async([this] { run(); });
        }
    }

    // [target queue]
    void run() {
        queued.store(false, std::memory_order_seq_cst);
        const std::uintptr_t bits = pending.exchange(0, std::memory_order_seq_cst);
        if (bits != 0 && !cancelled.load(std::memory_order_acquire)) {
            Handler h;
            {
                std::lock_guard lock(handlerMutex);
                h = handler;
            }
            current = bits;
            if (h) h();
            current = 0;
        }
        release();
    }
};

std::shared_ptr<DispatchSourceUserDataOr> DispatchSourceUserDataOr::make(DispatchQueue& queue) {
    return std::make_shared<DispatchSourceUserDataOr>(Key{}, queue);
}

DispatchSourceUserDataOr::DispatchSourceUserDataOr(Key, DispatchQueue& queue) : core_(new Core) {
    core_->queue = &queue;
    core_->onMainQueue = &queue == &DispatchQueue::main();
    core_->node.run = [](void* core) { static_cast<Core*>(core)->run(); };
    core_->node.context = core_;
}

DispatchSourceUserDataOr::~DispatchSourceUserDataOr() {
    cancel();
    core_->release();
}

void DispatchSourceUserDataOr::setEventHandler(Handler handler) {
    std::lock_guard lock(core_->handlerMutex);
    core_->handler = module_calls::asModuleCall(std::move(handler));
}

void DispatchSourceUserDataOr::activate() {
    core_->active.store(true, std::memory_order_seq_cst);
    if (core_->pending.load(std::memory_order_seq_cst) != 0) core_->schedule();
}

void DispatchSourceUserDataOr::cancel() noexcept { core_->cancelled.store(true, std::memory_order_release); }

bool DispatchSourceUserDataOr::isCancelled() const noexcept {
    return core_->cancelled.load(std::memory_order_acquire);
}

void DispatchSourceUserDataOr::orData(std::uintptr_t bits) noexcept {
    if (bits == 0) return;
    core_->pending.fetch_or(bits, std::memory_order_seq_cst);
    core_->schedule();
}

std::uintptr_t DispatchSourceUserDataOr::data() const noexcept { return core_->current; }
