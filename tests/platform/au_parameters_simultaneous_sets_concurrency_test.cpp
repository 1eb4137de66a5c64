// A host's audio thread and the main thread set the same parameter at the same moment, round
// after round, each with a value of its own and each started a little before or after the
// other. Whatever the interleaving, once both sets returned and the main queue has run, the
// tree's token observer (as the plug-in's panel is told), the kernel (the value observer's
// store) and the parameter agree on one value, one of the two just set. The interleavings
// that chance brings, then the telling ones forced case by case.
#include "platform/audiotoolbox/AUParameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"

namespace {

constexpr AudioUnitParameterOptions kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// Rounds at most, and seconds at most (QOV_STRESS_SECONDS, 2 by default), whichever ends first.
constexpr int kRounds = 20000;
double stressSeconds() {
    const char* text = std::getenv("QOV_STRESS_SECONDS");
    const double value = text ? std::atof(text) : 0.0;
    return value > 0.0 ? value : 2.0;
}

// Spins about `steps` short steps: how much later one side starts its set.
void spin(int steps) {
    static std::atomic<int> sink{0};
    for (int i = 0; i < steps; ++i) sink.store(i, std::memory_order_relaxed);
}

TEST(AUParameterSimultaneousSetsTest, ObserverKernelAndParameterEndOnOneValue) {
    auto withProvider = AUParameterTree::createParameter("k", "K", 1, 0.0f, 1e9f, kAudioUnitParameterUnit_Generic,
                                                         std::nullopt, kRW);
    auto storedOnly = AUParameterTree::createParameter("s", "S", 2, 0.0f, 1e9f, kAudioUnitParameterUnit_Generic,
                                                       std::nullopt, kRW);
    auto unitGroup = AUParameterTree::createGroup("unit", "Unit", {withProvider});
    auto plainGroup = AUParameterTree::createGroup("plain", "Plain", {storedOnly});
    auto tree = AUParameterTree::createTree({unitGroup, plainGroup});
    // The "kernel" as the unit wires it: every set stores there; the unit's parameters read
    // it back through the provider, the plain one answers with the value it stores itself.
    std::atomic<AUValue> kernel[3] = {};
    tree->setImplementorValueObserver([&](AUParameter& p, AUValue v) { kernel[p.address()].store(v); });
    unitGroup->setImplementorValueProvider([&](AUParameter& p) { return kernel[p.address()].load(); });
    std::map<AUParameterAddress, AUValue> heard;  // main thread only
    const auto token = tree->tokenByAddingParameterObserver([&](AUParameterAddress a, AUValue v) { heard[a] = v; });
    testing_support::drainMainQueue();

    // One round: the main thread publishes the round's number and offset, both threads set,
    // the audio thread says it is done.
    std::atomic<int> go{0};
    std::atomic<int> done{0};
    std::atomic<int> offsetForAudio{0};
    std::atomic<bool> stop{false};
    auto audioValue = [](int round) { return AUValue(2 * round + 1); };
    auto mainValue = [](int round) { return AUValue(2 * round + 2); };
    std::thread audio([&] {
        setCurrentThreadIsRealtime(true);
        for (int seen = 0;;) {
            int round = go.load(std::memory_order_acquire);
            while (round == seen && !stop.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
                round = go.load(std::memory_order_acquire);
            }
            if (round == seen) return;
            seen = round;
            spin(offsetForAudio.load(std::memory_order_relaxed));
            withProvider->setValue(audioValue(round));
            storedOnly->setValue(audioValue(round));
            done.store(round, std::memory_order_release);
        }
    });

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> offsets(0, 400);
    int rounds = 0;
    int disagreeing = 0;
    std::string firstDisagreement;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    // The time limit ends the rounds only after the fewest that show the rule (a busy machine
    // runs fewer in the same time).
    for (int round = 1; round <= kRounds && (round <= 200 || std::chrono::steady_clock::now() < until); ++round) {
        // Half the rounds start both at once; the others start one side up to a few hundred
        // steps later.
        const int offset = round % 2 == 0 ? 0 : offsets(random);
        const bool audioLater = round % 4 == 1;
        offsetForAudio.store(audioLater ? offset : 0, std::memory_order_relaxed);
        go.store(round, std::memory_order_release);
        spin(audioLater ? 0 : offset);
        withProvider->setValue(mainValue(round));
        storedOnly->setValue(mainValue(round));
        while (done.load(std::memory_order_acquire) != round) std::this_thread::yield();
        testing_support::drainMainQueue();
        ++rounds;

        for (const auto& p : {withProvider, storedOnly}) {
            const AUValue value = p->value();
            const AUValue kept = kernel[p->address()].load();
            const AUValue told = heard[p->address()];
            const bool oneOfThisRound = value == audioValue(round) || value == mainValue(round);
            if (told != value || kept != value || !oneOfThisRound) {
                if (disagreeing++ == 0) {
                    firstDisagreement = "round " + std::to_string(round) + ", parameter " + p->identifier() +
                                        ": holds " + std::to_string(value) + ", kernel " + std::to_string(kept) +
                                        ", observer " + std::to_string(told);
                }
            }
        }
    }
    stop.store(true);
    audio.join();
    testing_support::drainMainQueue();
    tree->removeParameterObserver(token);

    EXPECT_GE(rounds, 200);
    EXPECT_EQ(disagreeing, 0) << "of " << rounds << " rounds; first: " << firstDisagreement;
}

// The thread whose set is held inside its call of the value observer below.
thread_local bool heldInItsCall = false;

// One set is held inside its call of the value observer, just before or just after it writes
// the kernel, while other sets and announcements run from start to end on other threads: the
// interleaving the rounds above meet only by chance, forced. The held set was numbered first,
// so the ones run meanwhile are the later ones; whichever thread each runs on, once all have
// returned and the main queue has run, the kernel, the parameter and the token observer hold
// the value of the set numbered last.
TEST(AUParameterSimultaneousSetsTest, SetsMadeWhileAnotherIsInsideItsValueObserverCallEndOnTheLatest) {
    struct Step {
        bool set;  // else an announcement
        bool onAudioThread;
        AUValue value;
    };
    struct Case {
        const char* name;
        bool heldOnAudioThread;
        bool othersBeforeTheKernelWrite;
        std::vector<Step> others;
        AUValue expected;
    };
    constexpr bool kSet = true, kAnnounce = false, kAudio = true, kElsewhere = false, kBefore = true, kAfter = false;
    const std::vector<Case> cases{
        {"audio set held before its write, a set elsewhere", kAudio, kBefore, {{kSet, kElsewhere, 20}}, 20},
        {"audio set held after its write, a set elsewhere", kAudio, kAfter, {{kSet, kElsewhere, 20}}, 20},
        {"set elsewhere held before its write, an audio set", kElsewhere, kBefore, {{kSet, kAudio, 20}}, 20},
        {"set elsewhere held after its write, an audio set", kElsewhere, kAfter, {{kSet, kAudio, 20}}, 20},
        {"audio set held, another audio thread's set", kAudio, kBefore, {{kSet, kAudio, 20}}, 20},
        {"audio set held, a set elsewhere and the audio thread's echo of it",
         kAudio, kBefore, {{kSet, kElsewhere, 20}, {kAnnounce, kAudio, 20}}, 20},
        {"set elsewhere held, an audio set and its echo",
         kElsewhere, kBefore, {{kSet, kAudio, 20}, {kAnnounce, kAudio, 20}}, 20},
        {"audio set held, only its own echo", kAudio, kBefore, {{kAnnounce, kAudio, 10}}, 10},
        {"audio set held, sets elsewhere and on audio, echoes between",
         kAudio, kBefore,
         {{kSet, kElsewhere, 20}, {kAnnounce, kAudio, 20}, {kSet, kAudio, 30}, {kAnnounce, kAudio, 30}}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No value provider: the parameter answers with the value it keeps itself.
        auto p = AUParameterTree::createParameter("p", "P", 1, 0.0f, 100.0f, kAudioUnitParameterUnit_Generic,
                                                  std::nullopt, kRW);
        auto tree = AUParameterTree::createTree({p});
        std::atomic<AUValue> kernel{0.0f};
        auto runOthers = [&] {
            for (const Step& step : c.others) {
                std::thread([&] {
                    setCurrentThreadIsRealtime(step.onAudioThread);
                    if (step.set) {
                        p->setValue(step.value);
                    } else {
                        p->notifyValueChanged(step.value);
                    }
                }).join();
            }
        };
        bool held = false;  // touched only on the held set's thread
        tree->setImplementorValueObserver([&](AUParameter&, AUValue v) {
            const bool holdHere = heldInItsCall && !std::exchange(held, true);
            if (holdHere && c.othersBeforeTheKernelWrite) runOthers();
            kernel.store(v);
            if (holdHere && !c.othersBeforeTheKernelWrite) runOthers();
        });
        std::mutex heardMutex;
        std::vector<AUValue> heard;
        const auto token = tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue v) {
            std::lock_guard lock(heardMutex);
            heard.push_back(v);
        });

        std::thread([&] {
            setCurrentThreadIsRealtime(c.heldOnAudioThread);
            heldInItsCall = true;
            p->setValue(10.0f);
        }).join();
        testing_support::drainMainQueue();

        EXPECT_EQ(kernel.load(), c.expected) << "the kernel";
        EXPECT_EQ(p->value(), c.expected) << "the parameter";
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), c.expected) << "the token observer";
        tree->removeParameterObserver(token);
    }
}

}  // namespace
