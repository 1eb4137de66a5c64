// The audio unit's render blocks (its own, through the kernel, and the peak limiter's)
// allocate and free nothing and take no lock, and neither does a host's audio thread that sets
// and reads parameters through the unit's parameter tree: counting replacements of the global
// allocation functions and of the POSIX lock calls count calls made on a thread while it is
// marked as rendering.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <vector>

#include "support/CountingAllocator.h"

#include "kernel/ParameterAddresses.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "support/AudioUnitHost.h"

QOV_COUNTING_ALLOCATOR_DEFINITIONS
QOV_COUNTING_LOCK_DEFINITIONS

using qovtest::counting::RenderScope;
using namespace ParameterAddress;

TEST(AudioUnitRenderAllocation, UnitAndLimiterBlocksAllocateNothing) {
    {
        RenderScope scope;
        delete new int(3);
        ASSERT_EQ(qovtest::counting::calls(), 2) << "the counting hook is in place";
        std::mutex m;
        std::lock_guard lock(m);
        ASSERT_EQ(qovtest::counting::lockCalls(), 1) << "the lock-counting hook is in place";
    }
    qovtest::AudioUnitHost host;
    auto unit = host.instantiate();
    ASSERT_TRUE(unit.has_value());
    ASSERT_TRUE(host.setOutputFormat(44100.0));
    Error error;
    ASSERT_TRUE(host.allocate(error));
    auto unitBlock = (*unit)->internalRenderBlock();
    auto limiterBlock = (*unit)->wrapped()->internalRenderBlock();

    qovtest::ChannelBuffers out(2, 512);
    qovtest::ChannelBuffers shape(2, 512);
    AudioBufferList* inPlace = shape.nullList();
    const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                                           NSInteger, AudioBufferList* list) {
        for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
            auto* s = static_cast<float*>(list->mBuffers[c].mData);
            for (AUAudioFrameCount i = 0; i < n; ++i) s[i] = 4.0f * std::sin(0.05f * float(i + c));
        }
        return noErr;
    };
    AudioTimeStamp ts{};
    AudioUnitRenderActionFlags flags = 0;
    // One warm-up cycle each off the scope (first use of shared services).
    ASSERT_EQ(unitBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull), noErr);
    ASSERT_EQ(limiterBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull), noErr);
    long allocations = 0;
    long locks = 0;
    {
        RenderScope scope;
        for (int cycle = 0; cycle < 8; ++cycle) {
            unitBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull);
            limiterBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull);
            for (auto& b : {0u, 1u}) inPlace->mBuffers[b].mData = nullptr;
            limiterBlock(&flags, &ts, 512, 0, inPlace, nullptr, &pull);
        }
        allocations = qovtest::counting::calls();
        locks = qovtest::counting::lockCalls();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
}

TEST(AudioUnitRenderAllocation, AFullCycleAllocatesNothing) {
    qovtest::AudioUnitHost host;
    auto unit = host.instantiate();
    ASSERT_TRUE(unit.has_value());
    ASSERT_TRUE(host.setOutputFormat(44100.0));
    Error error;
    ASSERT_TRUE(host.allocate(error));
    long sent = 0;
    OSStatus answer = noErr;
    (*unit)->setMIDIOutputEventBlock(std::make_shared<const AUMIDIOutputEventBlock>(
        [&](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) {
            ++sent;
            return answer;
        }));
    (*unit)->setParameter(kFinalLimiter, 1.0f);  // the limiter runs too
    auto block = (*unit)->internalRenderBlock();

    // Every kind of event the block handles: a note, a control change, system exclusive, an
    // event too long for a pool slot, a parameter and a ramp, and one kind it passes over.
    qovtest::RenderEventList events;
    events.addMIDI(3, {0x90, 60, 100});
    events.addMIDI(5, {0xB0, 17, 64});
    events.addMIDI(7, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, AURenderEventType::MIDISysEx);
    events.addMIDI(9, std::vector<std::uint8_t>(300, 0x22));
    events.addParameter({.time = 11, .address = kDudurodDelay, .value = 0.3f});
    events.addParameter({.time = 13, .address = 99, .value = 0.3f});
    events.addParameter({.time = 17, .address = kDudurodRate, .value = 0.7f, .rampDuration = 64,
                         .type = AURenderEventType::ParameterRamp});
    events.addRaw(19, AURenderEventType::MIDIEventList);

    qovtest::ChannelBuffers out(2, 512);
    qovtest::ChannelBuffers shape(2, 512);
    const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                                           NSInteger, AudioBufferList* list) {
        for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
            auto* s = static_cast<float*>(list->mBuffers[c].mData);
            for (AUAudioFrameCount i = 0; i < n; ++i) s[i] = 4.0f * std::sin(0.05f * float(i + c));
        }
        return noErr;
    };
    AudioTimeStamp ts{};
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(block(&flags, &ts, 512, 0, out.list(), events.head(), &pull), noErr);
    testing_support::drainMainQueue();

    long allocations = 0;
    long locks = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
        answer = cycle % 2 ? noErr : -1;  // failed sends are logged from the render thread
        {
            RenderScope scope;
            block(&flags, &ts, 512, 0, cycle % 3 ? out.list() : shape.nullList(), events.head(), &pull);
            block(&flags, &ts, 512, 1, out.list(), events.head(), &pull);     // the other-bus warning
            block(&flags, &ts, 4097, 0, out.list(), events.head(), &pull);    // the kernel's failure
            allocations += qovtest::counting::calls();
            locks += qovtest::counting::lockCalls();
        }
        testing_support::drainMainQueue();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    // The note and the control change of the warm-up, then of two cycles per round: the bus-1
    // cycle handles no events; the oversized cycle does before the kernel refuses it.
    EXPECT_EQ(sent, 2 + 8 * 2 * 2);
}

// A host that automates the unit from its own audio thread between render cycles, through the
// parameter tree: it looks parameters up by address, sets them (with and without an
// originator), reads them back and announces a value, while the plug-in's view listens with a
// token observer. The tree's value observer and value provider (the unit's, reaching the
// kernel) run on the audio thread; nothing there allocates or locks; the view's observer is
// told on the main thread, when it runs its queue, of the latest value of each parameter.
TEST(AudioUnitRenderAllocation, HostAudioThreadSetsParametersThroughTheTreeWithoutAllocatingOrLocking) {
    qovtest::AudioUnitHost host;
    auto unit = host.instantiateAllocated();
    ASSERT_TRUE(unit);
    auto block = unit->internalRenderBlock();
    auto tree = unit->parameterTree();
    ASSERT_TRUE(tree);

    using Heard = std::tuple<std::thread::id, AUParameterAddress, AUValue>;
    std::vector<Heard> heard;
    const auto viewToken = tree->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue value) { heard.emplace_back(std::this_thread::get_id(), address, value); });
    std::vector<AUValue> hostHeard;  // the host's own observer: its own sets are not echoed to it
    const auto hostToken =
        tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue value) { hostHeard.push_back(value); });
    testing_support::drainMainQueue();
    host.takeLines();

    long allocations = -1;
    long locks = -1;
    std::vector<AUValue> readBack;
    std::thread audio([&] {
        readBack.reserve(16);
        qovtest::ChannelBuffers out(2, 256);
        const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount,
                                               NSInteger, AudioBufferList*) { return noErr; };
        AudioTimeStamp ts{};
        AudioUnitRenderActionFlags flags = 0;
        block(&flags, &ts, 256, 0, out.list(), nullptr, &pull);  // first use of shared services
        RenderScope scope;
        block(&flags, &ts, 256, 0, out.list(), nullptr, &pull);
        for (int round = 0; round < 4; ++round) {
            const float step = float(round) / 8.0f;
            tree->parameterWithAddress(kDudurodDepth)->setValue(0.25f + step);
            tree->parameterWithAddress(kDudurodRate)->setValue(0.5f + step, hostToken);
            tree->parameterWithAddress(kDudurodDelayController)->setValue(40.0f + float(round));
            readBack.push_back(tree->parameterWithAddress(kDudurodDepth)->value());
            block(&flags, &ts, 256, 0, out.list(), nullptr, &pull);
        }
        tree->parameterWithAddress(kGainOut)->notifyValueChanged(0.9f);
        unit->setParameter(std::int32_t(kDudurodFeedback), 0.3f);  // the unit's own entry, by address
        allocations = qovtest::counting::calls();
        locks = qovtest::counting::lockCalls();
    });
    audio.join();

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(readBack, (std::vector<AUValue>{0.25f, 0.375f, 0.5f, 0.625f})) << "read through the provider";
    EXPECT_TRUE(heard.empty()) << "no observer is told on the audio thread";
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodDepth), 0.625f) << "the kernel holds the value at once";
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodRate), 0.875f);
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodDelayController), 43.0f);

    testing_support::drainMainQueue();
    const auto mainThread = std::this_thread::get_id();
    EXPECT_EQ(heard, (std::vector<Heard>{{mainThread, kDudurodDepth, 0.625f},
                                         {mainThread, kDudurodRate, 0.875f},
                                         {mainThread, kDudurodDelayController, 43.0f},
                                         {mainThread, kGainOut, 0.9f},
                                         {mainThread, kDudurodFeedback, 0.3f}}));
    EXPECT_EQ(hostHeard, (std::vector<AUValue>{0.625f, 43.0f, 0.9f, 0.3f})) << "the host's own sets are not echoed to it";
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodFeedback), 0.3f);
    // The kernel's line of every set (the unit's entry stores twice), printed on the main thread.
    const auto lines = host.takeLines();
    EXPECT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines.back(), "unit received parameter : address:6, value:0.300000");

    tree->removeParameterObserver(viewToken);
    tree->removeParameterObserver(hostToken);
}
