#include "platform/audiotoolbox/AUParameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// A change is being announced on one thread and has not reached an observer yet when another
// thread removes that observer: once the removal has returned, the observer is not called.
// (A view tearing itself down on the main thread while a host thread sets a value relies on it.)
TEST(AUParameterObserverRemovalConcurrencyTest, ObserverRemovedOnAnotherThreadMidAnnouncementIsNotCalled) {
    auto p = AUParameterTree::createParameter("x", "X", 1, 0.0f, 1.0f, kAudioUnitParameterUnit_Generic, std::nullopt,
                                              kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
    auto tree = AUParameterTree::createTree({p});

    std::promise<void> announcing;
    std::promise<void> removed;
    auto removedFuture = removed.get_future().share();
    // Told first: holds the announcement until the other thread has removed the second observer.
    auto gate = tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) {
        announcing.set_value();
        removedFuture.wait();
    });
    std::atomic<int> lateCalls{0};
    auto late = tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { lateCalls.fetch_add(1); });

    std::thread setter([&] { p->setValue(0.5f); });
    announcing.get_future().wait();
    tree->removeParameterObserver(late);
    removed.set_value();
    setter.join();

    EXPECT_EQ(lateCalls.load(), 0);
    tree->removeParameterObserver(gate);
}

}  // namespace
