// SpscQueue: a bounded first-in first-out queue between exactly one producer thread and one
// consumer thread, without locks and without allocation after construction. The live MIDI
// code hands commands and messages from the control side to the render thread with it, and
// collected events back. Entries are copied in and out; a full queue refuses the push.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

template <class T>
class SpscQueue {
    static_assert(std::is_trivially_copyable_v<T>, "entries are copied as plain values");

public:
    // [any-thread] Room for `capacity` entries (at least 1), allocated here once.
    explicit SpscQueue(std::size_t capacity)
        : capacity_(capacity < 1 ? 1 : capacity), slots_(std::make_unique<T[]>(capacity_ + 1)) {}
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // [producer] Appends a copy of `value`; false (nothing stored) when the queue is full.
    bool push(const T& value) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = advance(tail);
        if (next == head_.load(std::memory_order_acquire)) return false;
        slots_[tail] = value;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    // [producer] Whether a push would be refused now (the consumer may make room meanwhile).
    bool full() const noexcept {
        return advance(tail_.load(std::memory_order_relaxed)) == head_.load(std::memory_order_acquire);
    }

    // [consumer] Moves the oldest entry into `out`; false when the queue is empty.
    bool pop(T& out) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        out = slots_[head];
        head_.store(advance(head), std::memory_order_release);
        return true;
    }

    // [consumer] Whether no entry waits (a pop would find none).
    bool empty() const noexcept {
        return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire);
    }

    // [any-thread] Entries waiting at the moment of the call (a hint while the other side runs).
    std::size_t size() const noexcept {
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        return tail >= head ? tail - head : tail + capacity_ + 1 - head;
    }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    std::size_t advance(std::size_t i) const noexcept { return i == capacity_ ? 0 : i + 1; }

    const std::size_t capacity_;
    std::unique_ptr<T[]> slots_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};
