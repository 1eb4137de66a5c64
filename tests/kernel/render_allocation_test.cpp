// Proves the render path allocates and frees nothing: a counting replacement of the global
// allocation functions counts calls made on a thread while it is marked as rendering.
#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/RenderHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/CountingAllocator.h"

QOV_COUNTING_ALLOCATOR_DEFINITIONS

using qovtest::counting::RenderScope;

namespace {

using namespace ParameterAddress;

using qovtest::AdapterHost;
using qovtest::ChannelBuffers;
using qovtest::RenderEventList;

TEST(RenderAllocation, CountingHookSeesAllocationsInTheScope) {
    long seen = 0;
    {
        RenderScope scope;
        auto* p = new int(3);
        delete p;
        seen = qovtest::counting::allocations.load() + qovtest::counting::deallocations.load();
    }
    EXPECT_EQ(seen, 2);
}

TEST(RenderAllocation, RenderCyclesWithEventsAllocateNothing) {
    testing_support::CapturedOutput quiet;
    AdapterHost host;
    host.adapter().setAUMIDIOutputEventBlock(
        [](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return noErr; });
    auto block = host.adapter().internalRenderBlock();
    AURenderPullInputBlock& pull = host.pullBlock;

    RenderEventList events;
    for (int i = 0; i < 16; ++i) {
        events.addParameter({AUEventSampleTime(512 + i * 30),
                             AUParameterAddress(kFirstFlanger + i % (kLastFlanger - kFirstFlanger + 1)),
                             0.05f * float(i)});
    }
    events.addParameter({970, kDudurodRateController, 12.0f, 0, AURenderEventType::ParameterRamp});
    events.addMIDI(980, {0x90, 60, 100});
    events.addMIDI(990, {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, AURenderEventType::MIDISysEx);

    ChannelBuffers out(2, 512);
    ChannelBuffers shape(2, 512);
    AudioTimeStamp ts{};
    AudioUnitRenderActionFlags flags = 0;
    host.adapter().setParameter(kDudurodRate, 0.3f);  // a value marked off the render thread

    // First cycle outside the scope: the one-time set-up of shared services (the main queue
    // the kernel posts its lines to) happens on the main thread long before a host renders.
    RenderEventList warmUp;
    warmUp.addParameter({10, kDudurodDepth, 0.5f});
    ts.mSampleTime = 0;
    ASSERT_EQ(host.adapter().render(&flags, &ts, 512, 0, out.list(), warmUp.head(), &pull), noErr);
    host.adapter().setParameter(kDudurodFeedback, 0.7f);

    long allocations = 0, deallocations = 0;
    AUAudioUnitStatus first = -1, second = -1;
    float limiter = 0.0f;
    {
        RenderScope scope;
        ts.mSampleTime = 512;
        first = host.adapter().render(&flags, &ts, 512, 0, out.list(), events.head(), &pull);
        ts.mSampleTime = 1024;
        second = block(&flags, &ts, 512, 0, shape.nullList(), nullptr, &pull);
        limiter = host.adapter().getParameterEx(kFinalLimiter);
        allocations = qovtest::counting::allocations.load();
        deallocations = qovtest::counting::deallocations.load();
    }
    EXPECT_EQ(first, noErr);
    EXPECT_EQ(second, noErr);
    EXPECT_EQ(limiter, 1.0f);
    EXPECT_EQ(host.adapter().valueForParameter(kDudurodRateController), 12.0f) << "the events were applied";
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(deallocations, 0);
}

}  // namespace
