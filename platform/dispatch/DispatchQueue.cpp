#include "platform/dispatch/DispatchQueue.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/MainQueueNode.h"
#include "platform/dispatch/MainQueueRunner.h"
#include "platform/dispatch/ModuleCalls.h"

namespace {

const std::thread::id gMainThreadId = std::this_thread::get_id();

// Initial-exec TLS: reading it never allocates, also inside a dlopen'ed module.
__attribute__((tls_model("initial-exec"))) thread_local bool tRealtime = false;
thread_local const void* tCurrentWorkerQueue = nullptr;

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------------------------------------
// Main queue: an intrusive multi-producer, single-consumer queue (producers do one atomic
// exchange, wait-free), fed by heap nodes from ordinary threads and by nodes from a fixed pool
// for the render thread. The pool's free list is a tagged-index stack, so taking a record
// never allocates and is immune to ABA.

using dispatch_detail::Node;

struct HeapNode : Node {
    DispatchQueue::Job job;
};

struct PoolNode : Node {
    std::uint32_t index = 0;
    std::uint32_t length = 0;
    OutputStream stream = OutputStream::standardOutput;
    bool newline = false;
    void (*invoke)(void*) = nullptr;
    alignas(std::max_align_t) unsigned char storage[std::max(DispatchQueue::kRealtimeTextCapacity,
                                                             DispatchQueue::kRealtimeClosureCapacity)];
};

// The lines of DispatchQueue::postLogLine that share one entry of the main queue: runs of equal
// lines as counts, the first kLogLinesCapacity bytes of them as printed, and the last
// kLogTailRuns runs, with the number of lines left out between the two.
struct LogLines : Node {
    struct Run {
        std::string line;
        std::uint64_t repeats = 0;  // times the line came again right after itself
    };
    std::string head;
    std::deque<Run> tail;
    std::uint64_t leftOut = 0;
    Run current;
    bool hasCurrent = false;

    void add(std::string_view text) {
        if (hasCurrent && current.line == text) {
            ++current.repeats;
            return;
        }
        finishRun();
        current.line.assign(text);
        current.repeats = 0;
        hasCurrent = true;
    }

    // Everything the entry prints, in order.
    std::string text() {
        finishRun();
        std::string out = std::move(head);
        if (leftOut > 0) {
            out += fmt::format("({} lines left out: more than {} bytes of lines waited for the main queue)\n", leftOut,
                               DispatchQueue::kLogLinesCapacity);
        }
        for (const Run& run : tail) print(out, run);
        tail.clear();
        return out;
    }

private:
    void finishRun() {
        if (!hasCurrent) return;
        hasCurrent = false;
        if (tail.empty() && head.size() < DispatchQueue::kLogLinesCapacity) {
            print(head, current);
            return;
        }
        tail.push_back(std::move(current));
        if (tail.size() > DispatchQueue::kLogTailRuns) {
            leftOut += 1 + tail.front().repeats;
            tail.pop_front();
        }
    }

    // A run reads as its first line; a second equal line is printed as it stands, more are
    // counted on a line of their own.
    static void print(std::string& out, const Run& run) {
        out += run.line;
        out += '\n';
        if (run.repeats == 1) {
            out += run.line;
            out += '\n';
        } else if (run.repeats > 1) {
            out += fmt::format("(the line above repeated {} more times)\n", run.repeats);
        }
    }
};

class MainQueue {
public:
    MainQueue() {
        head_.store(&stub_, std::memory_order_relaxed);
        tail_ = &stub_;
        const auto n = static_cast<std::uint32_t>(pool_.size());
        for (std::uint32_t i = 0; i < n; ++i) {
            pool_[i].index = i;
            freeNext_[i].store(i + 1 == n ? kNone : i + 1, std::memory_order_relaxed);
        }
        freeHead_.store(pack(0, 0), std::memory_order_relaxed);
    }

    void pushHeap(DispatchQueue::Job job) {
        auto* node = new HeapNode;
        node->kind = Node::heapJob;
        node->job = std::move(job);
        push(node);
        notify();
    }

    // Adds the line to the newest entry of log lines while nothing was queued after it, else
    // queues a new one.
    void postLogLine(std::string_view text) {
        {
            std::lock_guard lock(logMutex_);
            // openLog_ is not run yet (its run clears it under this lock), so it is alive and no
            // other node can have its address.
            if (openLog_ != nullptr && head_.load(std::memory_order_acquire) == openLog_) {
                openLog_->add(text);
                return;
            }
            auto* node = new LogLines;
            node->kind = Node::logLines;
            node->add(text);
            openLog_ = node;
            push(node);
        }
        notify();
    }

    PoolNode* takePoolNode() noexcept {
        std::uint64_t head = freeHead_.load(std::memory_order_acquire);
        for (;;) {
            const std::uint32_t idx = indexOf(head);
            if (idx == kNone) return nullptr;
            const std::uint32_t next = freeNext_[idx].load(std::memory_order_relaxed);
            if (freeHead_.compare_exchange_weak(head, pack(next, tagOf(head) + 1), std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
                return &pool_[idx];
            }
        }
    }

    void returnPoolNode(PoolNode* node) noexcept {
        std::uint64_t head = freeHead_.load(std::memory_order_acquire);
        for (;;) {
            freeNext_[node->index].store(indexOf(head), std::memory_order_relaxed);
            if (freeHead_.compare_exchange_weak(head, pack(node->index, tagOf(head) + 1), std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
                return;
            }
        }
    }

    void push(Node* node) noexcept {
        node->next.store(nullptr, std::memory_order_relaxed);
        Node* prev = head_.exchange(node, std::memory_order_acq_rel);
        prev->next.store(node, std::memory_order_release);
    }

    // Consumer side (main thread only).
    Node* pop() noexcept {
        Node* tail = tail_;
        Node* next = tail->next.load(std::memory_order_acquire);
        if (tail == &stub_) {
            if (next == nullptr) return nullptr;
            tail_ = next;
            tail = next;
            next = next->next.load(std::memory_order_acquire);
        }
        if (next != nullptr) {
            tail_ = next;
            return tail;
        }
        if (tail != head_.load(std::memory_order_acquire)) return nullptr;  // a push is half done
        push(&stub_);
        next = tail->next.load(std::memory_order_acquire);
        if (next != nullptr) {
            tail_ = next;
            return tail;
        }
        return nullptr;
    }

    bool looksNonEmpty() const noexcept {
        return tail_->next.load(std::memory_order_acquire) != nullptr || tail_ != &stub_;
    }

    void notify() {
        {
            std::lock_guard lock(waitMutex_);
            pending_ = true;
        }
        waitCv_.notify_all();
    }

    void waitForWork(std::int64_t deadlineNs) {
        // Render-thread posts cannot signal, so never sleep longer than a couple of milliseconds.
        const std::int64_t cap = steadyNowNs() + 2'000'000;
        const std::int64_t until = std::min(deadlineNs, cap);
        std::unique_lock lock(waitMutex_);
        waitCv_.wait_until(lock,
                           std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)),
                           [&] { return pending_; });
        pending_ = false;
    }

    // Delayed jobs (ordinary threads only).
    void addDelayed(std::int64_t due, DispatchQueue::Job job) {
        {
            std::lock_guard lock(delayedMutex_);
            delayed_.emplace(std::make_pair(due, delayedSeq_++), std::move(job));
        }
        notify();
    }

    void moveDueDelayed() {
        std::vector<DispatchQueue::Job> due;
        {
            std::lock_guard lock(delayedMutex_);
            const std::int64_t now = dispatch_time::nowNanoseconds();
            while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
                due.push_back(std::move(delayed_.begin()->second));
                delayed_.erase(delayed_.begin());
            }
        }
        for (auto& job : due) {
            auto* node = new HeapNode;
            node->kind = Node::heapJob;
            node->job = std::move(job);
            push(node);
        }
    }

    std::int64_t nextDeadline() {
        std::lock_guard lock(delayedMutex_);
        return delayed_.empty() ? INT64_MAX : delayed_.begin()->first.first;
    }

    bool hasDueDelayed() {
        std::lock_guard lock(delayedMutex_);
        return !delayed_.empty() && delayed_.begin()->first.first <= dispatch_time::nowNanoseconds();
    }

    void run(Node* node) {
        switch (node->kind) {
            case Node::heapJob: {
                std::unique_ptr<HeapNode> owned(static_cast<HeapNode*>(node));
                if (owned->job) owned->job();
                break;
            }
            case Node::poolText: {
                auto* p = static_cast<PoolNode*>(node);
                reportDrops();
                std::string text(reinterpret_cast<const char*>(p->storage), p->length);
                const OutputStream stream = p->stream;
                const bool newline = p->newline;
                returnPoolNode(p);
                if (newline) text.push_back('\n');
                writeOutput(text, stream);
                break;
            }
            case Node::poolClosure: {
                auto* p = static_cast<PoolNode*>(node);
                alignas(std::max_align_t) unsigned char copy[DispatchQueue::kRealtimeClosureCapacity];
                std::memcpy(copy, p->storage, p->length);
                auto invoke = p->invoke;
                returnPoolNode(p);
                // The render thread's closure of a module (its code is the module's).
                module_calls::ModuleCall call(module_calls::ownerOfAddress(reinterpret_cast<const void*>(invoke)), module_calls::CallKind::job);
                invoke(copy);
                break;
            }
            case Node::logLines: {
                std::unique_ptr<LogLines> owned(static_cast<LogLines*>(node));
                std::string text;
                {
                    std::lock_guard lock(logMutex_);
                    if (openLog_ == owned.get()) openLog_ = nullptr;
                    text = owned->text();
                }
                writeOutput(text);
                break;
            }
            case Node::external: {
                auto* p = static_cast<dispatch_detail::ExternalNode*>(node);
                p->run(p->context);
                break;
            }
            case Node::stub:
                break;
        }
    }

    void reportDrops() {
        const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
        if (dropped != reportedDrops_) {
            writeLine(fmt::format("(render thread: {} queued lines or jobs were dropped, the queue was full)",
                                  dropped - reportedDrops_),
                      OutputStream::standardError);
            reportedDrops_ = dropped;
        }
    }

    std::atomic<std::uint64_t> dropped_{0};

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static std::uint64_t pack(std::uint32_t index, std::uint32_t tag) {
        return (static_cast<std::uint64_t>(tag) << 32) | index;
    }
    static std::uint32_t indexOf(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
    static std::uint32_t tagOf(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

    Node stub_;
    alignas(64) std::atomic<Node*> head_;
    alignas(64) Node* tail_;

    std::array<PoolNode, DispatchQueue::kRealtimeRecordCount> pool_;
    std::array<std::atomic<std::uint32_t>, DispatchQueue::kRealtimeRecordCount> freeNext_;
    alignas(64) std::atomic<std::uint64_t> freeHead_;
    std::uint64_t reportedDrops_ = 0;

    std::mutex logMutex_;
    LogLines* openLog_ = nullptr;  // the entry postLogLine adds to, until it runs

    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    bool pending_ = false;

    std::mutex delayedMutex_;
    std::map<std::pair<std::int64_t, std::uint64_t>, DispatchQueue::Job> delayed_;
    std::uint64_t delayedSeq_ = 0;
};

MainQueue& mainQueueState() {
    // Never destroyed: jobs may still be posted while the process exits.
    static MainQueue* q = new MainQueue;
    return *q;
}

// ---------------------------------------------------------------------------------------------
// Worker-backed queues: one worker (serial) or several (global).

class Workers {
public:
    // A queue whose threads cannot all be started (the process limit reached) runs on those
    // that could, and says so; one without any throws the std::system_error of the first.
    Workers(const void* owner, std::size_t count, const std::string& label) : owner_(owner) {
        threads_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { loop(); });
            } catch (const std::system_error& e) {
                if (threads_.empty()) throw;
                tellUser(fmt::format("only {} of the {} threads of the work queue '{}' could be started ({}); it "
                                     "runs on those.",
                                     threads_.size(), count, label, e.what()));
                break;
            }
        }
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();  // destroyed from its own job: cannot join itself
            } else if (t.joinable()) {
                t.join();
            }
        }
    }

    void post(DispatchQueue::Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

    // Waits until no job is queued or running (delayed jobs not counted); false on timeout.
    bool waitUntilIdle(double timeoutSeconds) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                              [this] { return busy_ == 0 && jobs_.empty(); });
    }

    void postAfter(std::int64_t due, DispatchQueue::Job job) {
        {
            std::lock_guard lock(mutex_);
            delayed_.emplace(std::make_pair(due, seq_++), std::move(job));
        }
        cv_.notify_all();
    }

private:
    void loop() {
        tCurrentWorkerQueue = owner_;
        std::unique_lock lock(mutex_);
        for (;;) {
            const std::int64_t now = steadyNowNs();
            while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
                jobs_.push_back(std::move(delayed_.begin()->second));
                delayed_.erase(delayed_.begin());
            }
            if (!jobs_.empty()) {
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                ++busy_;
                lock.unlock();
                if (job) job();
                job = nullptr;
                lock.lock();
                --busy_;
                if (busy_ == 0 && jobs_.empty()) idle_.notify_all();
                continue;
            }
            if (stopping_) return;  // queued jobs done; delayed ones are dropped with the queue
            if (delayed_.empty()) {
                cv_.wait(lock);
            } else {
                cv_.wait_until(lock, std::chrono::steady_clock::time_point(
                                         std::chrono::nanoseconds(delayed_.begin()->first.first)));
            }
        }
    }

    const void* owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idle_;
    std::size_t busy_ = 0;
    std::deque<DispatchQueue::Job> jobs_;
    std::map<std::pair<std::int64_t, std::uint64_t>, DispatchQueue::Job> delayed_;
    std::uint64_t seq_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

void waitForCompletion(const std::function<void(DispatchQueue::Job)>& post, const DispatchQueue::Job& job) {
    // The caller waits in the host's code, also when it is a plug-in's: the job itself is judged
    // where it runs (ModuleCallWatch.h), the wait for a busy queue is no stuck plug-in call.
    module_calls::HostCall host;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        if (job) job();
        // Notify while holding the lock: the waiter owns m and cv on its stack and may return
        // (destroying both) as soon as it sees done, so nothing may touch them afterwards.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

}  // namespace

struct DispatchQueue::Impl {
    Kind kind;
    std::string label;
    std::unique_ptr<Workers> workers;  // serial and global
    bool serial() const { return kind == Kind::serial; }
};

bool isMainThread() noexcept { return std::this_thread::get_id() == gMainThreadId; }

namespace {

// Whether the host waits for a module's job on a queue of this kind (ModuleCalls.h): on the main
// thread and, once the program ends, on the global queue's workers (its shutdown waits for
// them); a serial queue's job is waited for only by those who wait for that queue (its sync
// marks its own job so).
module_calls::Awaited jobAwaited(const DispatchQueue::Impl& impl) {
    return impl.serial() ? module_calls::Awaited::never : module_calls::Awaited::onMainThreadOrAtEnd;
}

}  // namespace

void setCurrentThreadIsRealtime(bool realtime) noexcept { tRealtime = realtime; }
bool currentThreadIsRealtime() noexcept { return tRealtime; }

DispatchQueue::DispatchQueue(Kind kind, std::string label) : impl_(std::make_unique<Impl>()) {
    impl_->kind = kind;
    impl_->label = std::move(label);
    if (kind == Kind::global) {
        const unsigned hw = std::thread::hardware_concurrency();
        impl_->workers = std::make_unique<Workers>(impl_.get(), std::clamp(hw, 2u, 4u), impl_->label);
    }
}

DispatchQueue::DispatchQueue(std::string label) : DispatchQueue(Kind::serial, std::move(label)) {
    impl_->workers = std::make_unique<Workers>(impl_.get(), 1, impl_->label);
}

DispatchQueue::~DispatchQueue() = default;

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue* q = [] {
        mainQueueState();
        return new DispatchQueue(Kind::main, "main");
    }();
    return *q;
}

namespace {
// Build the main queue during static initialisation, on the main thread, so that the first
// post from a render thread never constructs (and allocates) it. A process whose memory limit
// leaves no room for it cannot run at all: it ends at once with a line saying so (before main,
// nothing else could say it).
[[noreturn]] void endForLackOfMemory() {
    constexpr std::string_view reason =
        ": the program ran out of memory (a limit of this machine: its memory, or the memory limit of this "
        "process, ulimit -v); the program ends.\n";
    const std::string_view name = program_invocation_short_name;
    (void)!::write(STDERR_FILENO, name.data(), name.size());
    (void)!::write(STDERR_FILENO, reason.data(), reason.size());
    ::_exit(1);
}

bool buildMainQueue() {
    // With so little memory that not even the exception can be made, the runtime terminates:
    // that ends the process the same way while the queue is built.
    const std::terminate_handler previous = std::set_terminate(endForLackOfMemory);
    try {
        DispatchQueue::main();
    } catch (const std::bad_alloc&) {
        endForLackOfMemory();
    }
    std::set_terminate(previous);
    return true;
}
[[maybe_unused]] const bool gMainQueueBuilt = buildMainQueue();
}  // namespace

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue q(Kind::global, "global");
    return q;
}

const std::string& DispatchQueue::label() const noexcept { return impl_->label; }

void DispatchQueue::async(Job job) {
    // A module's job runs as a call into the module (ModuleCalls.h), on whichever thread.
    job = module_calls::asModuleCall(std::move(job), module_calls::CallKind::job, jobAwaited(*impl_));
    if (impl_->kind == Kind::main) {
        mainQueueState().pushHeap(std::move(job));
    } else {
        impl_->workers->post(std::move(job));
    }
}

void DispatchQueue::postLogLine(std::string_view text) {
    if (impl_->kind == Kind::main) {
        mainQueueState().postLogLine(text);
    } else {
        async([line = std::string(text)] { writeLine(line); });
    }
}

void DispatchQueue::asyncAfter(double seconds, Job job) {
    job = module_calls::asModuleCall(std::move(job), module_calls::CallKind::job, jobAwaited(*impl_));
    if (impl_->kind == Kind::main) {
        mainQueueState().addDelayed(dispatch_time::nowNanoseconds() + dispatch_time::nanoseconds(seconds),
                                    std::move(job));
    } else {
        impl_->workers->postAfter(steadyNowNs() + dispatch_time::nanoseconds(seconds), std::move(job));
    }
}

bool DispatchQueue::waitUntilIdle(double timeoutSeconds) {
    module_calls::HostCall host;  // the host's wait, whoever asks for it
    if (!impl_->workers) return true;
    if (isCurrent()) {
        writeLine(fmt::format("DispatchQueue::waitUntilIdle() : ERROR: called on a worker of queue '{}', which "
                              "would wait for itself.",
                              impl_->label),
                  OutputStream::standardError);
        return false;
    }
    return impl_->workers->waitUntilIdle(timeoutSeconds);
}

bool DispatchQueue::isCurrent() const noexcept {
    if (impl_->kind == Kind::main) return isMainThread();
    return tCurrentWorkerQueue == impl_.get();
}

bool DispatchQueue::sync(const Job& job) {
    if (impl_->kind == Kind::global) {
        // The caller waits for it: it runs here, on the caller's thread.
        module_calls::ModuleCall call(module_calls::ownerOfCallable(job), module_calls::CallKind::job,
                                      module_calls::Awaited::always);
        if (job) job();
        return true;
    }
    if (isCurrent()) {
        writeLine(fmt::format("DispatchQueue::sync() : ERROR: sync on queue '{}' from its own thread would "
                              "deadlock; the job was not run.",
                              impl_->label),
                  OutputStream::standardError);
        return false;
    }
    // The caller waits for the job: a call the host waits for, wherever it runs.
    waitForCompletion([this](Job j) { async(std::move(j)); },
                      module_calls::asModuleCall(job, module_calls::CallKind::job, module_calls::Awaited::always));
    return true;
}

namespace {

bool postPoolText(std::string_view text, OutputStream stream, bool newline) noexcept {
    auto& q = mainQueueState();
    PoolNode* node = q.takePoolNode();
    if (node == nullptr) {
        q.dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::size_t n = std::min(text.size(), DispatchQueue::kRealtimeTextCapacity);
    if (n < text.size()) {
        // Cut before a UTF-8 continuation byte so the text stays valid.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(node->storage, text.data(), n);
    node->length = static_cast<std::uint32_t>(n);
    node->stream = stream;
    node->newline = newline;
    node->kind = Node::poolText;
    q.push(node);
    return true;
}

}  // namespace

bool DispatchQueue::postPrintf(const char* format, ...) noexcept {
    if (impl_->kind != Kind::main) return false;
    auto& q = mainQueueState();
    PoolNode* node = q.takePoolNode();
    if (node == nullptr) {
        q.dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(reinterpret_cast<char*>(node->storage), kRealtimeTextCapacity, format, args);
    va_end(args);
    node->length = static_cast<std::uint32_t>(std::clamp(n, 0, static_cast<int>(kRealtimeTextCapacity) - 1));
    node->stream = OutputStream::standardOutput;
    node->newline = false;
    node->kind = Node::poolText;
    q.push(node);
    return true;
}

bool DispatchQueue::postOutput(std::string_view text, OutputStream stream) noexcept {
    return impl_->kind == Kind::main && postPoolText(text, stream, false);
}

bool DispatchQueue::postLine(std::string_view text, OutputStream stream) noexcept {
    return impl_->kind == Kind::main && postPoolText(text, stream, true);
}

bool DispatchQueue::postRealtimeRaw(void (*invoke)(void*), const void* bytes, std::size_t size) noexcept {
    if (impl_->kind != Kind::main) return false;
    auto& q = mainQueueState();
    PoolNode* node = q.takePoolNode();
    if (node == nullptr) {
        q.dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::memcpy(node->storage, bytes, size);
    node->length = static_cast<std::uint32_t>(size);
    node->invoke = invoke;
    node->kind = Node::poolClosure;
    q.push(node);
    return true;
}

void dispatch_detail::pushExternal(ExternalNode* node) noexcept { mainQueueState().push(node); }

std::uint64_t DispatchQueue::droppedRealtimePosts() const noexcept {
    return mainQueueState().dropped_.load(std::memory_order_relaxed);
}

namespace main_queue_runner {

std::size_t drain() {
    if (!isMainThread()) return 0;
    auto& q = mainQueueState();
    q.moveDueDelayed();
    std::size_t count = 0;
    while (Node* node = q.pop()) {
        q.run(node);
        ++count;
    }
    q.reportDrops();
    return count;
}

std::int64_t nextDeadline() { return mainQueueState().nextDeadline(); }

bool hasReadyWork() {
    auto& q = mainQueueState();
    return q.looksNonEmpty() || q.hasDueDelayed();
}

void waitForWork(std::int64_t deadlineNs) {
    if (!isMainThread()) return;
    mainQueueState().waitForWork(deadlineNs);
}

void wake() { mainQueueState().notify(); }

}  // namespace main_queue_runner
