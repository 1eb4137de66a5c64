// Entries of the main queue, shared by the queue itself and the dispatch sources that keep an
// entry of their own. Not for product code.
#pragma once

#include <atomic>
#include <cstdint>

namespace dispatch_detail {

struct Node {
    std::atomic<Node*> next{nullptr};
    enum Kind : std::uint8_t { stub, heapJob, poolText, poolClosure, external, logLines } kind = stub;
};

// An entry owned outside the queue (by a dispatch source). The main thread calls
// `run(context)` once it has been taken off the queue; from then on the queue no longer
// touches it.
struct ExternalNode : Node {
    ExternalNode() { kind = external; }
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
};

// [any-thread, render included] Queues `node` at the end of the main queue. Wait-free and
// allocation-free; `node` must not be queued already and must live until its `run` is called.
void pushExternal(ExternalNode* node) noexcept;

}  // namespace dispatch_detail
