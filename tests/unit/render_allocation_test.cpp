// The audio unit's render blocks (its own, through the kernel, and the peak limiter's)
// allocate and free nothing: a counting replacement of the global allocation functions counts
// calls made on a thread while it is marked as rendering.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "support/CountingAllocator.h"

#include "kernel/ParameterAddresses.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "support/AudioUnitHost.h"

QOV_COUNTING_ALLOCATOR_DEFINITIONS

using qovtest::counting::RenderScope;
using namespace ParameterAddress;

TEST(AudioUnitRenderAllocation, UnitAndLimiterBlocksAllocateNothing) {
    {
        RenderScope scope;
        delete new int(3);
        ASSERT_EQ(qovtest::counting::calls(), 2) << "the counting hook is in place";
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
    {
        RenderScope scope;
        for (int cycle = 0; cycle < 8; ++cycle) {
            unitBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull);
            limiterBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull);
            for (auto& b : {0u, 1u}) inPlace->mBuffers[b].mData = nullptr;
            limiterBlock(&flags, &ts, 512, 0, inPlace, nullptr, &pull);
        }
        allocations = qovtest::counting::calls();
    }
    EXPECT_EQ(allocations, 0);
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
    for (int cycle = 0; cycle < 8; ++cycle) {
        answer = cycle % 2 ? noErr : -1;  // failed sends are logged from the render thread
        {
            RenderScope scope;
            block(&flags, &ts, 512, 0, cycle % 3 ? out.list() : shape.nullList(), events.head(), &pull);
            block(&flags, &ts, 512, 1, out.list(), events.head(), &pull);     // the other-bus warning
            block(&flags, &ts, 4097, 0, out.list(), events.head(), &pull);    // the kernel's failure
            allocations += qovtest::counting::calls();
        }
        testing_support::drainMainQueue();
    }
    EXPECT_EQ(allocations, 0);
    // The note and the control change of the warm-up, then of two cycles per round: the bus-1
    // cycle handles no events; the oversized cycle does before the kernel refuses it.
    EXPECT_EQ(sent, 2 + 8 * 2 * 2);
}
