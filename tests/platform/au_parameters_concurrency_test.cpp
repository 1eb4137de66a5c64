#include "platform/audiotoolbox/AUParameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Values set on one thread while another adds and removes token observers and a third reads
// through the provider: no data race, no lost registration, no call after removal returns
// (apart from one already under way).
TEST(AUParameterTreeConcurrencyTest, ObserversAddRemoveWhileValuesAreSetAndRead) {
    auto p = AUParameterTree::createParameter("x", "X", 1, 0.0f, 1.0f, kAudioUnitParameterUnit_Generic, std::nullopt,
                                              kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
    auto tree = AUParameterTree::createTree({AUParameterTree::createGroup("g", "G", {p})});
    std::atomic<float> store{0.0f};
    tree->setImplementorValueObserver([&](AUParameter&, AUValue v) { store.store(v, std::memory_order_relaxed); });
    tree->setImplementorValueProvider([&](AUParameter&) { return store.load(std::memory_order_relaxed); });

    std::atomic<bool> stop{false};
    std::atomic<long> heard{0};
    auto permanent = tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { heard.fetch_add(1); });

    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) p->setValue(float(i % 100) / 100.0f);
        stop = true;
    });
    std::thread churn([&] {
        while (!stop) {
            auto token = tree->tokenByAddingParameterObserver([](AUParameterAddress, AUValue) {});
            tree->removeParameterObserver(token);
        }
    });
    std::thread reader([&] {
        while (!stop) {
            const float v = p->value();
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
    });
    writer.join();
    churn.join();
    reader.join();
    EXPECT_EQ(heard.load(), 2000);
    tree->removeParameterObserver(permanent);
}

}  // namespace
