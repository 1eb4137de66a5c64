#include "platform/audiotoolbox/AUParameters.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"

namespace {

// Length of the stress runs: QOV_STRESS_SECONDS seconds (2 by default; 10 gives the long run).
double stressSeconds() {
    const char* text = std::getenv("QOV_STRESS_SECONDS");
    const double value = text ? std::atof(text) : 0.0;
    return value > 0.0 ? value : 2.0;
}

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

// A host's audio thread (marked real time) sets, reads and announces values through the tree
// by address, some with its own observer's token as originator, while the main thread adds
// and removes observers, replaces callbacks on a group, builds trees (one of them around a
// parameter the audio thread is setting at the time) and runs its queue. No data race; every
// observer runs on the main thread; the host's observer never hears a value set with its own
// token (value and originator travel together); at the end each observer has heard the last
// value of each parameter.
TEST(AUParameterTreeConcurrencyTest, AudioThreadSetsWhileTheMainThreadChangesTheTree) {
    constexpr AudioUnitParameterOptions kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    constexpr std::size_t kCount = 6;
    auto make = [&](AUParameterAddress address) {
        return AUParameterTree::createParameter("p" + std::to_string(address), "P", address, 0.0f, 1e9f,
                                                kAudioUnitParameterUnit_Generic, std::nullopt, kRW);
    };
    std::vector<std::shared_ptr<AUParameter>> params;
    for (AUParameterAddress a = 0; a < kCount; ++a) params.push_back(make(a));
    auto g1 = AUParameterTree::createGroup("g1", "G1", {params[0], params[1], params[2]});
    auto g2 = AUParameterTree::createGroup("g2", "G2", {params[3], params[4], params[5]});
    auto tree = AUParameterTree::createTree({g1, g2});
    // The "kernel": where the value observers store and the providers read.
    std::array<std::atomic<AUValue>, kCount + 1> store{};
    tree->setImplementorValueObserver([&](AUParameter& p, AUValue v) { store[p.address()].store(v); });
    tree->setImplementorValueProvider([&](AUParameter& p) { return store[p.address()].load(); });
    // A parameter outside any tree until the main thread builds one around it.
    auto loose = make(kCount);

    const auto mainThread = std::this_thread::get_id();
    std::atomic<long> offMain{0};
    std::array<AUValue, kCount + 1> lastHeard{};
    long hostHeardOwn = 0;
    auto treeToken = tree->tokenByAddingParameterObserver([&](AUParameterAddress a, AUValue v) {
        if (std::this_thread::get_id() != mainThread) offMain.fetch_add(1);
        lastHeard[a] = v;
    });
    // The host's own observer: the values it sets itself are the odd ones.
    auto hostToken = g2->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue v) {
        if (std::this_thread::get_id() != mainThread) offMain.fetch_add(1);
        if (std::fmod(v, 2.0f) == 1.0f) ++hostHeardOwn;
    });
    std::array<AUValue, kCount + 1> looseHeard{};
    std::shared_ptr<AUParameterTree> looseTree;

    std::atomic<bool> stop{false};
    std::atomic<long> sets{0};
    std::atomic<long> misread{0};
    std::array<std::atomic<AUValue>, kCount + 1> lastSet{};
    std::thread audio([&] {
        setCurrentThreadIsRealtime(true);
        float n = 0.0f;
        while (!stop.load(std::memory_order_relaxed)) {
            for (AUParameterAddress a = 0; a < kCount; ++a) {
                n += 2.0f;
                const bool own = a >= 3 && int(n) % 6 == 0;
                const AUValue v = own ? n + 1.0f : n;  // odd: set by the host itself
                tree->parameterWithAddress(a)->setValue(v, own ? hostToken : 0);
                lastSet[a].store(v);
                if (tree->parameterWithAddress(a)->value() != v) misread.fetch_add(1);
            }
            loose->setValue(n);
            lastSet[kCount].store(n);
            params[1]->notifyValueChanged(store[1].load());
            sets.fetch_add(1, std::memory_order_relaxed);
            if (n > 8e6f) n = 0.0f;  // stay where floats count in steps of 1
        }
    });

    std::vector<std::shared_ptr<AUParameterTree>> built;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    for (int round = 0; std::chrono::steady_clock::now() < until || round < 200; ++round) {
        // Observers come and go on every level.
        auto t1 = params[round % kCount]->tokenByAddingParameterObserver([](AUParameterAddress, AUValue) {});
        auto t2 = g1->tokenByAddingParameterObserver([](AUParameterAddress, AUValue) {});
        // A group's own callbacks over the tree's, then the tree's again.
        if (round % 2 == 0) {
            g1->setImplementorValueObserver([&](AUParameter& p, AUValue v) { store[p.address()].store(v); });
            g1->setImplementorValueProvider([&](AUParameter& p) { return store[p.address()].load(); });
        } else {
            g1->setImplementorValueObserver(nullptr);
            g1->setImplementorValueProvider(nullptr);
        }
        // Trees built and dropped; once, a tree around the loose parameter.
        built.push_back(AUParameterTree::createTree({AUParameterTree::createGroup("x", "X", {make(100)})}));
        if (built.size() > 4) built.erase(built.begin());
        if (round == 100) {
            looseTree = AUParameterTree::createTree({AUParameterTree::createGroup("l", "L", {loose})});
            looseTree->setImplementorValueObserver([&](AUParameter& p, AUValue v) { store[p.address()].store(v); });
            looseTree->tokenByAddingParameterObserver([&](AUParameterAddress a, AUValue v) { looseHeard[a] = v; });
        }
        testing_support::drainMainQueue();
        params[round % kCount]->removeParameterObserver(t1);
        g1->removeParameterObserver(t2);
    }
    stop = true;
    audio.join();
    testing_support::drainMainQueue();

    EXPECT_GT(sets.load(), 0);
    EXPECT_EQ(misread.load(), 0) << "a value read back through the provider was not the one just set";
    EXPECT_EQ(offMain.load(), 0) << "an observer ran off the main thread";
    EXPECT_EQ(hostHeardOwn, 0) << "the host heard a value it set itself";
    for (AUParameterAddress a = 0; a < kCount; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(store[a].load(), lastSet[a].load()) << "the kernel holds the last value";
        EXPECT_EQ(lastHeard[a], lastSet[a].load()) << "the tree's observer heard the last value";
    }
    EXPECT_EQ(store[kCount].load(), lastSet[kCount].load());
    EXPECT_EQ(looseHeard[kCount], lastSet[kCount].load());
    tree->removeParameterObserver(treeToken);
    g2->removeParameterObserver(hostToken);
}

}  // namespace
