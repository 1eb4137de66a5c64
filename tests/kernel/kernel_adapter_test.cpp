// The kernel adapter driven like a host: cycle segmentation seen in the audio, frame limits,
// pull and in-place rules, allocation state, busses and the sample rate.
#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "platform/avfoundation/AVAudioFormat.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/RenderHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

namespace {

using namespace ParameterAddress;

using qovtest::AdapterHost;
using qovtest::ChannelBuffers;
using qovtest::ParameterEventSpec;
using qovtest::RenderEventList;

constexpr double kStart = 48000.0;  // cycles start one second in
constexpr AUAudioFrameCount kFrames = 512;

// Silences the adapter's parameter lines for the test's duration.
struct Quiet {
    testing_support::CapturedOutput captured;
};

struct SegmentCase {
    const char* name;
    AUAudioFrameCount frames;
    std::vector<ParameterEventSpec> events;  // times relative to the cycle start
    AUAudioFrameCount bypassFrom;            // first frame that equals the input (frames: none)
    float effectBypassAfter;                 // kBypass after the cycle
    float dryAfter;                          // kDudurodDry after the cycle
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class AdapterSegmentation : public ::testing::TestWithParam<SegmentCase> {};

// Address 1 (effect bypass) switched by events shows in the audio where each segment starts:
// frames before the switch carry the flanger's output, frames after it the input unchanged.
TEST_P(AdapterSegmentation, EventsApplyAtTheirSampleInTheAudio) {
    const SegmentCase& c = GetParam();
    Quiet quiet;

    AdapterHost reference({.startSampleTime = kStart});
    ChannelBuffers flanged(2, kFrames);
    ASSERT_EQ(reference.render(kFrames, flanged.list()), noErr);

    AdapterHost host({.startSampleTime = kStart});
    RenderEventList events;
    for (ParameterEventSpec e : c.events) {
        e.time += AUEventSampleTime(kStart);
        events.addParameter(e);
    }
    ChannelBuffers out(2, kFrames);
    ASSERT_EQ(host.render(c.frames, out.list(), events.head()), noErr);

    const ChannelBuffers input = host.expectedInput(AUAudioFrameCount(kStart), kFrames);
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        for (AUAudioFrameCount i = 0; i < c.frames; ++i) {
            const float expected = i < c.bypassFrom ? flanged.samples(ch)[i] : input.samples(ch)[i];
            ASSERT_EQ(out.samples(ch)[i], expected) << "channel " << ch << " frame " << i;
        }
    }
    // The flanged reference really differs from the input after the switch points used here.
    EXPECT_NE(flanged.samples(0)[300], input.samples(0)[300]);
    EXPECT_EQ(host.adapter().valueForParameter(kBypass), c.effectBypassAfter);
    EXPECT_EQ(host.adapter().valueForParameter(kDudurodDry), c.dryAfter);
}

using P = ParameterEventSpec;
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterSegmentation,
    ::testing::Values(
        SegmentCase{"NoEvents", kFrames, {}, kFrames, 0.0f, 0.0f},
        SegmentCase{"EventAt100Of512", kFrames, {P{100, kBypass, 1.0f}}, 100, 1.0f, 0.0f},
        SegmentCase{"EqualTimesInListOrder", kFrames, {P{100, kBypass, 0.0f}, P{100, kBypass, 1.0f}}, 100, 1.0f, 0.0f},
        SegmentCase{"LateEventBeforeTheFirstFrame", kFrames, {P{-50, kBypass, 1.0f}}, 0, 1.0f, 0.0f},
        SegmentCase{"EventAtTheCycleEndAfterTheLastFrame", kFrames, {P{512, kBypass, 1.0f}}, kFrames, 1.0f, 0.0f},
        SegmentCase{"OnlyTheFirstOfTwoBeyondTheEnd",
                    kFrames,
                    {P{600, kBypass, 1.0f}, P{700, kDudurodDry, 0.3f}},
                    kFrames,
                    1.0f,
                    0.0f},
        SegmentCase{"RampIsAStepAtItsStart",
                    kFrames,
                    {P{100, kBypass, 1.0f, 1000, AURenderEventType::ParameterRamp}},
                    100,
                    1.0f,
                    0.0f},
        SegmentCase{"ZeroFramesAppliesNothing", 0, {P{0, kBypass, 1.0f}}, 0, 0.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelAdapter, FrameLimitIsInclusiveAndRefusesMoreWithoutApplyingEvents) {
    Quiet quiet;
    AdapterHost host;
    ChannelBuffers out(2, 513);
    RenderEventList events;
    events.addParameter({0, kDudurodRate, 0.75f});
    EXPECT_EQ(host.render(512, out.list()), noErr);
    const auto pullsBefore = host.pulls;
    EXPECT_EQ(host.render(513, out.list(), events.head()), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(host.adapter().valueForParameter(kDudurodRate), 0.0f);
    EXPECT_EQ(host.pulls, pullsBefore) << "nothing is pulled for a refused cycle";
    EXPECT_EQ(host.renderWithBlock(513, out.list()), kAudioUnitErr_TooManyFramesToProcess);

    // A limit raised after allocation cannot outgrow the input buffer allocated for the old one.
    host.adapter().setMaximumFramesToRender(1024);
    EXPECT_EQ(host.render(513, out.list()), kAudioUnitErr_TooManyFramesToProcess);
    host.adapter().allocateRenderResources();
    EXPECT_EQ(host.render(513, out.list()), noErr);
}

TEST(KernelAdapter, EmptyOutputBuffersRenderInPlaceInTheInputBuffers) {
    Quiet quiet;
    AdapterHost reference;
    ChannelBuffers expected(2, kFrames);
    ASSERT_EQ(reference.render(kFrames, expected.list()), noErr);

    AdapterHost host;
    ChannelBuffers shape(2, kFrames);
    AudioBufferList* out = shape.nullList();
    ASSERT_EQ(host.render(kFrames, out), noErr);
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        ASSERT_NE(out->mBuffers[ch].mData, nullptr);
        const auto* samples = static_cast<const float*>(out->mBuffers[ch].mData);
        EXPECT_TRUE(std::equal(samples, samples + kFrames, expected.samples(ch).begin())) << ch;
    }
    EXPECT_NE(out->mBuffers[0].mData, out->mBuffers[1].mData);

    // More empty output buffers than input buffers cannot be pointed anywhere.
    ChannelBuffers wide(3, kFrames);
    EXPECT_EQ(host.render(kFrames, wide.nullList()), kAudioUnitErr_FormatNotSupported);
}

TEST(KernelAdapter, OwnOutputBuffersGetTheEffectWhileTheInputKeepsTheDrySignal) {
    Quiet quiet;
    AdapterHost host;
    ChannelBuffers out(2, kFrames);
    // Render in place once to learn where the adapter's input buffers are.
    ChannelBuffers shape(2, kFrames);
    AudioBufferList* inPlace = shape.nullList();
    ASSERT_EQ(host.render(kFrames, inPlace), noErr);
    const auto* inputLeft = static_cast<const float*>(inPlace->mBuffers[0].mData);

    ASSERT_EQ(host.render(kFrames, out.list()), noErr);
    const ChannelBuffers dry = host.expectedInput(kFrames, kFrames);
    EXPECT_TRUE(std::equal(inputLeft, inputLeft + kFrames, dry.samples(0).begin()));
    EXPECT_NE(out.samples(0), dry.samples(0));
}

TEST(KernelAdapter, WithoutPullBlockRenderUsesStaleInputButTheRenderBlockFails) {
    Quiet quiet;
    AdapterHost host;
    ChannelBuffers first(2, kFrames), second(2, kFrames);
    ASSERT_EQ(host.render(kFrames, first.list()), noErr);
    host.adapter().setParameter(kBypass, 1.0f);  // pass the input through to see which input it was
    EXPECT_EQ(host.render(kFrames, second.list(), nullptr, false), noErr);
    EXPECT_EQ(second.samples(0), host.expectedInput(0, kFrames).samples(0)) << "the previous cycle's input";

    ChannelBuffers third(2, kFrames);
    EXPECT_EQ(host.renderWithBlock(kFrames, third.list(), nullptr, false), kAudioUnitErr_NoConnection);
    EXPECT_EQ(third.samples(0), std::vector<float>(kFrames, 0.0f));
    EXPECT_EQ(host.renderWithBlock(kFrames, third.list()), noErr);
}

TEST(KernelAdapter, PullFailureIsReturnedAndNothingRenders) {
    Quiet quiet;
    AdapterHost host;
    host.pullBlock = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount, NSInteger,
                        AudioBufferList*) -> AUAudioUnitStatus { return -1234; };
    RenderEventList events;
    events.addParameter({0, kDudurodRate, 0.75f});
    ChannelBuffers out(2, kFrames);
    out.fill([](std::uint32_t, AUAudioFrameCount) { return 0.5f; });
    EXPECT_EQ(host.render(kFrames, out.list(), events.head()), -1234);
    EXPECT_EQ(out.samples(0), std::vector<float>(kFrames, 0.5f));
    EXPECT_EQ(host.adapter().valueForParameter(kDudurodRate), 0.0f);
}

TEST(KernelAdapter, RenderingNeedsAllocatedResources) {
    Quiet quiet;
    AdapterHost host({.allocate = false});
    ChannelBuffers out(2, kFrames);
    EXPECT_EQ(host.render(kFrames, out.list()), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(host.renderWithBlock(kFrames, out.list()), kAudioUnitErr_Uninitialized);
    ASSERT_TRUE(host.adapter().allocateRenderResources());
    EXPECT_EQ(host.render(kFrames, out.list()), noErr);
    host.adapter().deallocateRenderResources();
    EXPECT_FALSE(host.adapter().renderResourcesAllocated());
    EXPECT_EQ(host.render(kFrames, out.list()), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(host.adapter().render2(kFrames, out.list()), noErr);
}

TEST(KernelAdapter, BussesAreStereo48kAndTheOutputBusFormatSetsTheKernelRate) {
    Quiet quiet;
    auto adapter = QOV_Dudurod_ExtensionDSPKernelAdapter::create();
    for (const auto& bus : {adapter->inputBus(), adapter->outputBus()}) {
        ASSERT_TRUE(bus);
        EXPECT_TRUE(sameFormat(bus->format(), AVAudioFormat::standardFormat(48000.0, 2)));
        EXPECT_EQ(bus->maximumChannelCount(), 2u);
        EXPECT_FALSE(bus->setFormat(AVAudioFormat::standardFormat(48000.0, 4)));
    }
    EXPECT_EQ(adapter->getSamplerate(), 48000.0f);

    // A host at 44.1 kHz: the rate handed over before allocation lasts only until allocation
    // re-initialises the kernel from the output bus format ...
    adapter->setSamplerate(44100.0f);
    EXPECT_EQ(adapter->getSamplerate(), 44100.0f);
    ASSERT_TRUE(adapter->allocateRenderResources());
    EXPECT_EQ(adapter->getSamplerate(), 48000.0f);
    // ... while handing it over after allocation takes effect ...
    adapter->setSamplerate(44100.0f);
    EXPECT_EQ(adapter->getSamplerate(), 44100.0f);
    // ... and a 44.1 kHz format on the output bus sets it at allocation.
    ASSERT_TRUE(adapter->outputBus()->setFormat(AVAudioFormat::standardFormat(44100.0, 2)));
    ASSERT_TRUE(adapter->allocateRenderResources());
    EXPECT_EQ(adapter->getSamplerate(), 44100.0f);
}

// With the LFO stopped the flanger taps its delay line at a fixed distance: the minimum delay
// plus half the modulation depth plus two samples. An impulse must come out that many samples
// of the host's rate later.
double impulseDelayInSamples(double rate, bool rateAfterAllocation) {
    Quiet quiet;
    AdapterHost host({.maximumFrames = 4096, .outputBusRate = rateAfterAllocation ? 0.0 : rate});
    if (rateAfterAllocation) host.adapter().setSamplerate(float(rate));
    auto& a = host.adapter();
    a.setParameter(kDudurodDelay, 1.0f);          // minimum delay 10 ms
    a.setParameter(kDudurodDepth, 0.0f);          // depth 0.1 ms
    a.setParameter(kDudurodFeedback, 0.5f);       // no feedback
    a.setParameter(kDudurodLFOModulation, 0.0f);  // LFO off
    a.setParameter(kDudurodDry, 0.0f);            // no dry signal
    a.setParameter(kDudurodWet, 0.25f);           // wet 1.0
    a.setParameter(kActive, 1.0f);
    a.setParameter(kGainIn, 1.0f);
    a.setParameter(kGainOut, 1.0f);
    constexpr std::uint64_t kImpulseAt = 3000;  // after the tap's start-up glide
    host.input = [](std::uint32_t, std::uint64_t i) { return i == kImpulseAt ? 1.0f : 0.0f; };
    ChannelBuffers out(2, 4096);
    if (host.render(4096, out.list()) != noErr) return -1.0;
    const auto& left = out.samples(0);
    const auto peak = std::max_element(left.begin(), left.end(), [](float x, float y) { return std::fabs(x) < std::fabs(y); });
    // Centre of the interpolated pulse: weighted mean position around the peak.
    const auto at = std::size_t(peak - left.begin());
    double sum = 0.0, weighted = 0.0;
    for (std::size_t i = at - 2; i <= at + 2; ++i) {
        sum += left[i];
        weighted += left[i] * double(i);
    }
    return weighted / sum - double(kImpulseAt);
}

TEST(KernelAdapter, FortyFourOneKilohertzHostGetsDelaysInItsOwnSamples) {
    const double expected44 = (10.0 + 0.05) * 44.1 + 2.0;  // 445.2 samples
    const double expected48 = (10.0 + 0.05) * 48.0 + 2.0;  // 484.4 samples
    EXPECT_NEAR(impulseDelayInSamples(44100.0, true), expected44, 0.05);
    EXPECT_NEAR(impulseDelayInSamples(44100.0, false), expected44, 0.05);
    EXPECT_NEAR(impulseDelayInSamples(48000.0, false), expected48, 0.05);
}

TEST(KernelAdapter, ParameterAccessByAddress) {
    Quiet quiet;
    auto adapter = QOV_Dudurod_ExtensionDSPKernelAdapter::create();
    adapter->setParameter(kDudurodStereoController, 64.0f);
    EXPECT_EQ(adapter->valueForParameter(kDudurodStereoController), 64.0f);
    EXPECT_EQ(adapter->getParameterEx(kDudurodStereoController), 64.0f);
    adapter->setParameterEx(kDudurodRate, 0.5f);
    EXPECT_EQ(adapter->valueForParameter(kDudurodRate), 0.5f);
    adapter->setParameterEx(-1, 0.5f);  // widened with its sign: matches nothing
    EXPECT_EQ(adapter->getParameterEx(-1), 0.0f);
    EXPECT_EQ(adapter->getParameterEx(kFinalLimiter), 1.0f);
    for (AUParameterAddress a : {AUParameterAddress(kValueCount), kControllerOffset - 1, controllerFor(kValueCount),
                                 (AUParameterAddress(1) << 32) + kDudurodStereoController}) {
        EXPECT_EQ(adapter->valueForParameter(a), 0.0f) << a;
    }
    adapter->setBypass(true);
    EXPECT_TRUE(adapter->shouldBypassEffect());
    adapter->setShouldBypassEffect(false);
    EXPECT_FALSE(adapter->shouldBypassEffect());
    adapter->setMaximumFramesToRender(1024);
    EXPECT_EQ(adapter->maximumFramesToRender(), 1024u);
}

TEST(KernelAdapter, HostBypassThroughTheAdapterIsBitExact) {
    Quiet quiet;
    AdapterHost host;
    host.adapter().setBypass(true);
    for (int cycle = 0; cycle < 4; ++cycle) {
        ChannelBuffers out(2, kFrames);
        const std::uint64_t start = std::uint64_t(host.sampleTime);
        ASSERT_EQ(host.render(kFrames, out.list()), noErr);
        const ChannelBuffers in = host.expectedInput(start, kFrames);
        EXPECT_EQ(out.samples(0), in.samples(0));
        EXPECT_EQ(out.samples(1), in.samples(1));
    }
}

}  // namespace
