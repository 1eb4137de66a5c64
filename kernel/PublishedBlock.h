// Hands a host block (a std::function) from the configuring thread to the render thread
// without a lock: the owner publishes a shared copy, the render thread reads a plain pointer.
// Every block published stays alive until releaseRetired() (called while no cycle runs) or the
// holder's destruction, so a pointer the render thread still uses is never freed under it.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

template <class Block>
class PublishedBlock {
public:
    PublishedBlock() = default;
    PublishedBlock(const PublishedBlock&) = delete;
    PublishedBlock& operator=(const PublishedBlock&) = delete;

    // [main-thread] Publishes a copy of `block`; an empty block publishes "none".
    void publish(Block block) {
        std::shared_ptr<const Block> next;
        if (block) next = std::make_shared<const Block>(std::move(block));
        current_.store(next.get(), std::memory_order_release);
        if (owner_) retired_.push_back(std::move(owner_));
        owner_ = std::move(next);
    }

    // [any-thread] The block last published, or null.
    const Block* get() const noexcept { return current_.load(std::memory_order_acquire); }

    // [main-thread] The block last published, as a reference that keeps it alive.
    std::shared_ptr<const Block> shared() const { return owner_; }

    // [main-thread] Frees blocks replaced since the last call; only while no cycle runs.
    void releaseRetired() { retired_.clear(); }

private:
    std::atomic<const Block*> current_{nullptr};
    std::shared_ptr<const Block> owner_;
    std::vector<std::shared_ptr<const Block>> retired_;
};
