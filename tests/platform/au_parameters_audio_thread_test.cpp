// The parameter tree on a host's audio thread (a thread marked real time): the value observer
// and provider in effect run there, the token observers are told on the main thread when it
// runs its queue; and the callbacks a parameter keeps in effect follow replacements and the
// end of the tree as lookups along the tree did.
#include "platform/audiotoolbox/AUParameters.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"

namespace {

constexpr AudioUnitParameterOptions kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

std::shared_ptr<AUParameter> param(const char* id, AUParameterAddress address) {
    return AUParameterTree::createParameter(id, id, address, 0.0f, 100.0f, kAudioUnitParameterUnit_Generic,
                                            std::nullopt, kRW);
}

// Runs `fn` on a new thread marked real time, as a host's audio thread is.
void onAudioThread(const std::function<void()>& fn) {
    std::thread audio([&] {
        setCurrentThreadIsRealtime(true);
        fn();
    });
    audio.join();
}

using Heard = std::tuple<std::thread::id, AUParameterAddress, AUValue>;

// tree ─ g (group): a (1), b (2)
struct Fixture {
    std::shared_ptr<AUParameter> a = param("a", 1), b = param("b", 2);
    std::shared_ptr<AUParameterGroup> g = AUParameterTree::createGroup("g", "G", {a, b});
    std::shared_ptr<AUParameterTree> tree = AUParameterTree::createTree({g});
    std::map<AUParameterAddress, AUValue> store;                               // the "kernel"
    std::vector<std::tuple<std::thread::id, AUParameterAddress, AUValue>> stored;  // value observer calls

    Fixture() {
        testing_support::drainMainQueue();
        tree->setImplementorValueObserver([this](AUParameter& p, AUValue v) {
            stored.emplace_back(std::this_thread::get_id(), p.address(), v);
            store[p.address()] = v;
        });
        tree->setImplementorValueProvider([this](AUParameter& p) { return store[p.address()]; });
    }
};

TEST(AUParameterTreeAudioThreadTest, ObserversHearTheLatestValueOfEachParameterOnTheMainThread) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, AUParameterObserverToken host)> onAudio;
        std::vector<std::pair<AUParameterAddress, AUValue>> treeHears;  // in this order
        std::vector<AUValue> hostHears;
    };
    const std::vector<Case> cases{
        {"one set", [](Fixture& f, auto) { f.a->setValue(5.0f); }, {{1, 5.0f}}, {5.0f}},
        {"sets between two runs of the queue come as the latest",
         [](Fixture& f, auto) {
             f.a->setValue(5.0f);
             f.a->setValue(6.0f);
             f.a->setValue(7.0f);
         },
         {{1, 7.0f}},
         {7.0f}},
        {"parameters in the order of their first set",
         [](Fixture& f, auto) {
             f.b->setValue(1.0f);
             f.a->setValue(2.0f);
             f.b->setValue(3.0f);
         },
         {{2, 3.0f}, {1, 2.0f}},
         {3.0f, 2.0f}},
        {"the originator is skipped",
         [](Fixture& f, auto host) {
             f.a->setValue(8.0f, host);
             f.b->setValue(9.0f);
         },
         {{1, 8.0f}, {2, 9.0f}},
         {9.0f}},
        {"the originator of the latest set counts",
         [](Fixture& f, auto host) {
             f.a->setValue(8.0f, host);
             f.a->setValue(10.0f);
             f.b->setValue(9.0f);
             f.b->setValue(11.0f, host);
         },
         {{1, 10.0f}, {2, 11.0f}},
         {10.0f}},
        {"an announced value", [](Fixture& f, auto) { f.b->notifyValueChanged(42.0f); }, {{2, 42.0f}}, {42.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<Heard> atTree;
        std::vector<AUValue> atHost;
        const auto treeToken = f.tree->tokenByAddingParameterObserver([&](AUParameterAddress address, AUValue v) {
            atTree.emplace_back(std::this_thread::get_id(), address, v);
        });
        const auto hostToken = f.g->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue v) { atHost.push_back(v); });

        std::thread::id audioThread;
        onAudioThread([&] {
            audioThread = std::this_thread::get_id();
            c.onAudio(f, hostToken);
        });
        EXPECT_TRUE(atTree.empty()) << "no observer is told on the audio thread";
        EXPECT_TRUE(atHost.empty());
        for (const auto& [thread, address, value] : f.stored) {
            EXPECT_EQ(thread, audioThread) << "the value observer runs on the setting thread";
        }

        testing_support::drainMainQueue();
        std::vector<Heard> expected;
        for (const auto& [address, value] : c.treeHears) expected.emplace_back(std::this_thread::get_id(), address, value);
        EXPECT_EQ(atTree, expected);
        EXPECT_EQ(atHost, c.hostHears);
        testing_support::drainMainQueue();
        EXPECT_EQ(atTree.size(), expected.size()) << "each announcement is told once";

        f.tree->removeParameterObserver(treeToken);
        f.g->removeParameterObserver(hostToken);
    }
}

// Values set on the audio thread and on other threads, in turn, before and between runs of the
// main queue: an audio thread's value is never told after a newer one, so the last value an
// observer hears is the one the parameter (and the "kernel") holds. Steps: "audio v" sets v on
// an audio thread, "main v" on this (the main) thread, "host v" on a plain host thread,
// "audio-notify v" announces v from an audio thread, "run" runs the main queue.
TEST(AUParameterTreeAudioThreadTest, ObserversEndOnTheValueTheParameterHolds) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, AUValue>> steps;
        std::vector<AUValue> heard;  // by the tree's observer, in this order
    };
    const std::vector<Case> cases{
        {"audio, then main before the queue runs", {{"audio", 10}, {"main", 90}}, {90}},
        {"main, then audio", {{"main", 90}, {"audio", 10}}, {90, 10}},
        {"several audio sets", {{"audio", 10}, {"audio", 20}, {"audio", 30}}, {30}},
        {"audio, main, audio", {{"audio", 10}, {"main", 90}, {"audio", 50}}, {90, 50}},
        {"main, audio, main", {{"main", 90}, {"audio", 10}, {"main", 70}}, {90, 70}},
        {"audio, run, main, run", {{"audio", 10}, {"run", 0}, {"main", 90}}, {10, 90}},
        {"audio, then a host thread", {{"audio", 10}, {"host", 70}}, {70}},
        {"audio announcement, then main", {{"audio-notify", 40}, {"main", 90}}, {90}},
        {"main, then an audio announcement", {{"main", 90}, {"audio-notify", 90}}, {90, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<AUValue> heard;
        const auto token = f.tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue v) { heard.push_back(v); });
        for (const auto& [step, value] : c.steps) {
            if (step == "audio") onAudioThread([&, v = value] { f.a->setValue(v); });
            if (step == "audio-notify") onAudioThread([&, v = value] { f.a->notifyValueChanged(v); });
            if (step == "main") f.a->setValue(value);
            if (step == "host") std::thread([&, v = value] { f.a->setValue(v); }).join();
            if (step == "run") testing_support::drainMainQueue();
        }
        testing_support::drainMainQueue();
        EXPECT_EQ(heard, c.heard);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), f.a->value()) << "the observer ends on the parameter's value";
        f.tree->removeParameterObserver(token);
    }
}

TEST(AUParameterTreeAudioThreadTest, ValueObserverAndProviderRunOnTheAudioThreadForEverySet) {
    Fixture f;
    std::vector<AUValue> read;
    std::thread::id audioThread;
    onAudioThread([&] {
        audioThread = std::this_thread::get_id();
        for (AUValue v : {1.0f, 2.0f, 2.0f}) {
            f.a->setValue(v);
            read.push_back(f.a->value());
        }
        f.store[2] = 77.0f;  // stored by another route: the tree reads it
        read.push_back(f.b->value());
    });
    EXPECT_EQ(f.stored, (std::vector<std::tuple<std::thread::id, AUParameterAddress, AUValue>>{
                            {audioThread, 1, 1.0f}, {audioThread, 1, 2.0f}, {audioThread, 1, 2.0f}}));
    EXPECT_EQ(read, (std::vector<AUValue>{1.0f, 2.0f, 2.0f, 77.0f}));
    testing_support::drainMainQueue();
}

TEST(AUParameterTreeAudioThreadTest, UnmarkedThreadsAndTheMainThreadStillTellObserversAtOnce) {
    Fixture f;
    std::vector<Heard> heard;
    const auto token = f.tree->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue v) { heard.emplace_back(std::this_thread::get_id(), address, v); });
    std::thread::id hostThread;
    std::thread host([&] {
        hostThread = std::this_thread::get_id();
        f.a->setValue(3.0f);
    });
    host.join();
    f.b->setValue(4.0f);
    EXPECT_EQ(heard, (std::vector<Heard>{{hostThread, 1, 3.0f}, {std::this_thread::get_id(), 2, 4.0f}}));
    EXPECT_EQ(testing_support::drainMainQueue(), 0u) << "nothing was left for the main queue";
    f.tree->removeParameterObserver(token);
}

TEST(AUParameterTreeAudioThreadTest, AParameterReleasedBeforeItsAnnouncementIsToldNothing) {
    auto a = param("a", 1);
    auto tree = AUParameterTree::createTree({a});
    int heard = 0;
    tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++heard; });
    onAudioThread([&] { a->setValue(1.0f); });
    tree.reset();
    a.reset();
    testing_support::drainMainQueue();
    EXPECT_EQ(heard, 0);
}

// What a callback holds is released as before: when the callback is replaced or removed, and
// when the node that carries it goes while a parameter below lives on (the parameter then
// stores its values itself again).
TEST(AUParameterTreeAudioThreadTest, CallbacksInEffectFollowReplacementAndTheEndOfTheTree) {
    auto a = param("a", 1);
    auto g = AUParameterTree::createGroup("g", "G", {a});
    auto tree = AUParameterTree::createTree({g});
    auto held = std::make_shared<int>(0);
    std::vector<AUValue> seen;
    tree->setImplementorValueObserver([held, &seen](AUParameter&, AUValue v) { seen.push_back(v); });
    tree->setImplementorValueProvider([held](AUParameter&) { return 50.0f; });
    EXPECT_EQ(held.use_count(), 3);
    a->setValue(1.0f);
    EXPECT_EQ(a->value(), 50.0f);

    // Replaced on the tree, overridden on the group, the group's removed again.
    tree->setImplementorValueProvider([](AUParameter&) { return 60.0f; });
    EXPECT_EQ(held.use_count(), 2) << "the replaced provider is released";
    EXPECT_EQ(a->value(), 60.0f);
    g->setImplementorValueProvider([](AUParameter&) { return 70.0f; });
    EXPECT_EQ(a->value(), 70.0f);
    g->setImplementorValueProvider(nullptr);
    EXPECT_EQ(a->value(), 60.0f);

    // The tree goes; the parameter stays with its group.
    tree.reset();
    EXPECT_EQ(held.use_count(), 1) << "the tree's observer went with the tree";
    a->setValue(2.0f);
    EXPECT_EQ(seen, (std::vector<AUValue>{1.0f}));
    EXPECT_EQ(a->value(), 2.0f) << "no provider: the parameter's own value";

    // A callback that replaces itself while it runs is released with the parameter at the latest.
    auto selfHeld = std::make_shared<int>(0);
    g->setImplementorValueObserver([selfHeld, g = g.get()](AUParameter&, AUValue) { g->setImplementorValueObserver(nullptr); });
    a->setValue(3.0f);
    a->setValue(4.0f);
    g.reset();
    a.reset();
    EXPECT_EQ(selfHeld.use_count(), 1);
}

}  // namespace
