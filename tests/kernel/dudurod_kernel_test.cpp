// The flanger kernel: its parameter store and log line, and how a segment is rendered (copy,
// bypass, channel limits, in-place buffers, what reset and a new sample rate do to the tail).
#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_Extension_DSPKernel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/RenderHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ParameterAddress;

using qovtest::ChannelBuffers;
using qovtest::RenderEventList;

// Adding 2^32 gives an address whose low 32 bits equal a valid one. The tests expect such
// addresses to match nothing.
constexpr AUParameterAddress kBig = (AUParameterAddress(1) << 32);

// Stereo at 48 kHz; most tests below rely on these two values.
std::unique_ptr<QOV_Dudurod_Extension_DSPKernel> newKernel() {
    auto kernel = std::make_unique<QOV_Dudurod_Extension_DSPKernel>();
    kernel->init(2, 48000.0);
    return kernel;
}

// Renders `frames` of input through the kernel in one cycle (no events).
void renderCycle(QOV_Dudurod_Extension_DSPKernel& kernel, ChannelBuffers& in, ChannelBuffers& out,
                 const AURenderEvent* events = nullptr, double start = 0.0) {
    // Renders every frame of in in one processWithEvents call, so out must hold at least as many
    // frames.
    kernel.setBuffers(in.list(), out.list(), 0);
    AudioTimeStamp ts{};
    ts.mSampleTime = start;
    kernel.processWithEvents(&ts, in.frames(), events, nullptr);
}

// Samples come from qovtest::testSignal keyed by channel and absolute frame start + i. So
// signal(512, 2048) continues exactly where a 2048-frame signal ends.
ChannelBuffers signal(AUAudioFrameCount frames, std::uint64_t start = 0, std::uint32_t channels = 2) {
    ChannelBuffers b(channels, frames);
    b.fill([&](std::uint32_t c, AUAudioFrameCount i) { return qovtest::testSignal(c, start + i); });
    return b;
}

// Walks a's length, so b must be at least as long.
bool differsSomewhere(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return true;
    }
    return false;
}

TEST(DudurodKernelParameters, NewKernelAnswersItsDefaults) {
    auto kernel = newKernel();
    for (AUParameterAddress a = 0; a < kValueCount; ++a) {
        // Every value slot defaults to 0 except kFinalLimiter at 1, and each controller slot reads
        // NaN until something is set.
        EXPECT_EQ(kernel->getParameter(a), a == kFinalLimiter ? 1.0f : 0.0f) << a;
        EXPECT_TRUE(std::isnan(kernel->getParameter(controllerFor(a)))) << controllerFor(a);
    }
    // Past the value count, the gap below kControllerOffset, controllers past the count, 2^32
    // aliases and the all-ones address all read 0.
    for (AUParameterAddress a : {AUParameterAddress(kValueCount), kControllerOffset - 1, controllerFor(kValueCount),
                                 kBig + kDudurodDelay, kBig + kDudurodDelayController, ~AUParameterAddress(0)}) {
        EXPECT_EQ(kernel->getParameter(a), 0.0f) << a;
    }
    EXPECT_EQ(kernel->getSamplerate(), 48000.0f);
    EXPECT_EQ(kernel->getMaximumFramesToRender(), 4096u);
    EXPECT_FALSE(kernel->getBypassed());
}

// Controller addresses clamp to 0..255 (300 becomes 255, -4 becomes 0) and value addresses to
// 0..1, with infinity becoming 1. The logged addresses show a controller as its value address plus
// 10000, for example rate 5 and 10005. NaN, unknown and aliasing addresses are refused.
TEST(DudurodKernelParameters, StoresClampsIgnoresAndLogsEachAcceptedValue) {
    struct Case {
        AUParameterAddress address;
        float value;
        float stored;  // NaN: ignored, the old value stays and nothing is logged
        const char* line;
    };
    const float ignored = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {kDudurodRateController, 7.0f, 7.0f, "unit received parameter : address:10005, value:7.000000"},
        {kGainOutController, 300.0f, 255.0f, "unit received parameter : address:10013, value:255.000000"},
        {kDudurodDelayController, -4.0f, 0.0f, "unit received parameter : address:10003, value:0.000000"},
        {kDudurodRate, 0.25f, 0.25f, "unit received parameter : address:5, value:0.250000"},
        {kDisplayContrast, 1.5f, 1.0f, "unit received parameter : address:0, value:1.000000"},
        {kGainOut, -0.5f, 0.0f, "unit received parameter : address:13, value:0.000000"},
        {kGainIn, std::numeric_limits<float>::infinity(), 1.0f, "unit received parameter : address:12, value:1.000000"},
        {kDudurodDepth, std::nanf(""), ignored, nullptr},
        {kValueCount, 1.0f, ignored, nullptr},
        {controllerFor(kValueCount), 1.0f, ignored, nullptr},
        {kBig + kDudurodDelayController, 9.0f, ignored, nullptr},
        {kBig + kDudurodDelay, 0.5f, ignored, nullptr},
    };
    for (const auto& c : cases) {
        auto kernel = newKernel();
        // For controller slots before may be NaN, and NaN never compares equal, hence the isnan
        // split below.
        const float before = kernel->getParameter(c.address);
        testing_support::CapturedOutput out;
        kernel->setParameter(c.address, c.value);
        if (std::isnan(c.stored)) {
            EXPECT_TRUE(out.lines().empty()) << c.address;
            if (std::isnan(before)) {
                EXPECT_TRUE(std::isnan(kernel->getParameter(c.address))) << c.address;
            } else {
                EXPECT_EQ(kernel->getParameter(c.address), before) << c.address;
            }
            // An aliasing address must not have reached the slot it would alias in 32 bits.
            EXPECT_TRUE(std::isnan(kernel->getParameter(kDudurodDelayController)));
            EXPECT_EQ(kernel->getParameter(kDudurodDelay), 0.0f);
        } else {
            EXPECT_EQ(kernel->getParameter(c.address), c.stored) << c.address;
            EXPECT_EQ(out.lines(), std::vector<std::string>{c.line}) << c.address;
        }
    }
}

// The render thread stores the value at once, but the log line is only posted to the main queue
// and appears when that queue is drained.
TEST(DudurodKernelParameters, RenderEventLineTravelsThroughTheMainQueue) {
    auto kernel = newKernel();
    ChannelBuffers in = signal(64), out(2, 64);
    RenderEventList events;
    events.addParameter({10, kDudurodStereo, 0.5f});
    // Drained before capture starts, so lines posted earlier cannot show up in this capture.
    testing_support::drainMainQueue();
    testing_support::CapturedOutput captured;
    renderCycle(*kernel, in, out, events.head());
    EXPECT_EQ(kernel->getParameter(kDudurodStereo), 0.5f);
    EXPECT_TRUE(captured.lines().empty()) << "printed on the render thread";
    testing_support::drainMainQueue();
    EXPECT_EQ(captured.lines(), std::vector<std::string>{"unit received parameter : address:7, value:0.500000"});

    // A direct set from a thread the host marked as its render thread is posted as well.
    captured.clear();
    setCurrentThreadIsRealtime(true);
    kernel->setParameter(kDudurodDepthController, 12.0f);
    setCurrentThreadIsRealtime(false);
    EXPECT_TRUE(captured.lines().empty());
    testing_support::drainMainQueue();
    EXPECT_EQ(captured.lines(), std::vector<std::string>{"unit received parameter : address:10004, value:12.000000"});
}

// The first render confirms that the flanger changes the signal, so the bit-exact equality below
// actually proves the bypass.
TEST(DudurodKernelRender, EffectBypassAndHostBypassPassTheInputBitExactly) {
    const ChannelBuffers reference = signal(4096);
    {
        auto kernel = newKernel();
        ChannelBuffers in = signal(4096), out(2, 4096);
        renderCycle(*kernel, in, out);
        EXPECT_TRUE(differsSomewhere(out.samples(0), reference.samples(0))) << "the flanger must change the signal";
    }
    // Mode 0 uses the effect's kBypass parameter and mode 1 the host bypass; both must give the
    // same result.
    for (int mode = 0; mode < 2; ++mode) {
        auto kernel = newKernel();
        if (mode == 0) {
            kernel->setParameter(kBypass, 1.0f);
        } else {
            kernel->setBypassed(true);
        }
        ChannelBuffers in = signal(4096), out(2, 4096);
        renderCycle(*kernel, in, out);
        EXPECT_EQ(out.samples(0), reference.samples(0)) << mode;
        EXPECT_EQ(out.samples(1), reference.samples(1)) << mode;
    }
}

// copied is the smaller of the input and output list channel counts, and for a mono kernel it is
// also limited to 1.
TEST(DudurodKernelRender, CopiesOnlyTheChannelsBothListsHoldAndFlangesOnlyStereo) {
    struct Case {
        const char* what;
        int kernelChannels;
        std::uint32_t inChannels;
        std::uint32_t outChannels;
        std::uint32_t copied;
    };
    const Case cases[] = {
        {"mono kernel", 1, 2, 2, 1},
        {"mono input", 2, 1, 2, 1},
        {"mono output", 2, 2, 1, 1},
        {"more output buffers than input", 2, 1, 4, 1},
        {"four channel kernel, stereo lists", 4, 2, 2, 2},
    };
    for (const auto& c : cases) {
        auto kernel = std::make_unique<QOV_Dudurod_Extension_DSPKernel>();
        kernel->init(c.kernelChannels, 48000.0);
        ChannelBuffers in = signal(512, 0, c.inChannels), out(c.outChannels, 512);
        renderCycle(*kernel, in, out);  // ASan checks that no list is read past its end
        for (std::uint32_t ch = 0; ch < c.outChannels; ++ch) {
            // With one copied channel, that channel is the input unchanged; output buffers past
            // the copied count stay all zero.
            if (ch < c.copied && c.copied < 2) {
                EXPECT_EQ(out.samples(ch), in.samples(ch)) << c.what << " channel " << ch << " is a plain copy";
            } else if (ch >= c.copied) {
                EXPECT_EQ(out.samples(ch), std::vector<float>(512, 0.0f)) << c.what << " channel " << ch;
            }
        }
        // A four-channel kernel fed stereo lists copies both channels but does not flange them.
        if (c.copied == 2 && c.kernelChannels != 2) {
            EXPECT_EQ(out.samples(0), in.samples(0)) << c.what << ": the flanger runs only with two channels";
        }
    }
}

// The in-place render must match a render into separate buffers sample for sample.
TEST(DudurodKernelRender, InPlaceBuffersAreProcessedWithoutSelfCopy) {
    auto reference = newKernel();
    ChannelBuffers in = signal(1024), out(2, 1024);
    renderCycle(*reference, in, out);

    auto kernel = newKernel();
    ChannelBuffers shared = signal(1024);
    // Input and output lists point at the same memory.
    kernel->setBuffers(shared.list(), shared.list(), 0);  // a self-copy would trip ASan's overlap check
    AudioTimeStamp ts{};
    kernel->processWithEvents(&ts, 1024, nullptr, nullptr);
    EXPECT_EQ(shared.samples(0), out.samples(0));
    EXPECT_EQ(shared.samples(1), out.samples(1));
}

// An impulse with strong feedback, then silence: does the delay line still ring afterwards?
std::vector<float> tailAfter(void (*between)(QOV_Dudurod_Extension_DSPKernel&)) {
    // Renders an impulse at frame 1500 of a 2048-frame cycle. It then runs `between`, renders a
    // silent cycle that starts at sample time 2048, and returns that cycle's left channel.
    auto kernel = newKernel();
    kernel->setParameter(kDudurodFeedback, 1.0f);       // feedback 0.99
    kernel->setParameter(kDudurodLFOModulation, 0.0f);  // LFO off
    ChannelBuffers impulse(2, 2048), out(2, 2048);
    impulse.channel(0)[1500] = 1.0f;
    impulse.channel(1)[1500] = 1.0f;
    renderCycle(*kernel, impulse, out);
    between(*kernel);
    ChannelBuffers silence(2, 2048), tail(2, 2048);
    renderCycle(*kernel, silence, tail, nullptr, 2048);
    return tail.samples(0);
}

// reset keeps the delay line ringing with tail energy above 1e-3. setSamplerate, even at the
// unchanged 48 kHz, silences the tail to exact zero.
TEST(DudurodKernelRender, ResetKeepsTheFlangerTailWhileANewSampleRateClearsIt) {
    const auto afterReset = tailAfter([](QOV_Dudurod_Extension_DSPKernel& k) { k.reset(); });
    const auto afterRate = tailAfter([](QOV_Dudurod_Extension_DSPKernel& k) { k.setSamplerate(48000.0f); });
    double resetEnergy = 0.0, rateEnergy = 0.0;
    for (float v : afterReset) resetEnergy += double(v) * v;
    for (float v : afterRate) rateEnergy += double(v) * v;
    EXPECT_GT(resetEnergy, 1e-3);
    EXPECT_EQ(rateEnergy, 0.0);
}

TEST(DudurodKernelRender, SampleRateFollowsSetSamplerateAndIgnoresUnusableRates) {
    auto kernel = newKernel();
    kernel->setSamplerate(44100.0f);
    EXPECT_EQ(kernel->getSamplerate(), 44100.0f);
    EXPECT_EQ(kernel->filterBank().fSamplerate, 44100.0f);
    // A rate of zero, a negative rate, NaN or infinity leaves the stored rate unchanged.
    for (float bad : {0.0f, -48000.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        kernel->setSamplerate(bad);
        EXPECT_EQ(kernel->getSamplerate(), 44100.0f) << bad;
    }
    // init sets the rate directly as well.
    kernel->init(2, 96000.0);
    EXPECT_EQ(kernel->getSamplerate(), 96000.0f);
}

TEST(DudurodKernelRender, ParameterEventTakesEffectAtItsSample) {
    // Wet path off, dry at unity: the output is the input until the event at sample 100 turns
    // the dry gain to 0; from there the output glides to silence.
    auto kernel = newKernel();
    kernel->setParameter(kActive, 0.0f);       // active off: no wet signal
    kernel->setParameter(kDudurodDry, 0.25f);  // dry 1.0
    kernel->setParameter(kGainIn, 1.0f);
    kernel->setParameter(kGainOut, 1.0f);
    ChannelBuffers warmIn = signal(2048), warmOut(2, 2048);
    renderCycle(*kernel, warmIn, warmOut);

    RenderEventList events;
    // Sample time 2148 in a cycle starting at 2048 is frame 100.
    events.addParameter({2048 + 100, kDudurodDry, 0.0f});
    ChannelBuffers in = signal(512, 2048), out(2, 512);
    renderCycle(*kernel, in, out, events.head(), 2048.0);
    // Clears the posted log line so it does not leak into later captures.
    testing_support::drainMainQueue();
    // The first 100 frames must match the input bit for bit, at dry gain 1.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out.channel(0)[i], in.channel(0)[i]) << i;
    // The change shows already at frame 100.
    EXPECT_LT(std::fabs(out.channel(0)[100]), std::fabs(in.channel(0)[100]));
    // By frame 200 the glide has reached exact silence.
    for (int i = 200; i < 512; ++i) ASSERT_EQ(out.channel(0)[i], 0.0f) << i;
}

// Each test sets its parameters on a fresh kernel, so none inherit another test's settings.
TEST(DudurodKernelRender, ValuesSetBetweenCyclesReachTheFlangerAtTheNextSegment) {
    // Same settings, set before the first cycle: the flanger sees them from the first sample.
    auto kernel = newKernel();
    kernel->setParameter(kActive, 0.0f);
    kernel->setParameter(kDudurodDry, 0.25f);
    kernel->setParameter(kGainIn, 1.0f);
    kernel->setParameter(kGainOut, 0.5f);  // output gain 0.5: an exact halving
    ChannelBuffers in = signal(512), out(2, 512);
    renderCycle(*kernel, in, out);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(out.channel(1)[i], in.channel(1)[i] * 0.5f) << i;

    // Set between cycles with no render event. The next cycle must use 0.25 from its first sample,
    // with no glide from 0.5.
    kernel->setParameter(kGainOut, 0.25f);
    ChannelBuffers in2 = signal(512, 512), out2(2, 512);
    renderCycle(*kernel, in2, out2, nullptr, 512.0);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(out2.channel(1)[i], in2.channel(1)[i] * 0.25f) << i;
}

TEST(DudurodKernelMidi, ForwardsNothingWhileThruIsOff) {
    auto kernel = newKernel();
    int calls = 0;
    // Counts calls to the output block; the test passes only if the count stays 0.
    AUMIDIOutputEventBlock block = [&](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) {
        ++calls;
        return noErr;
    };
    RenderEventList events;
    events.addMIDI(5, {0x90, 60, 100});
    // A single-byte message and a SysEx are added alongside the note-on, so each message kind is
    // covered.
    events.addMIDI(6, {0xF8});
    events.addMIDI(7, {0xF0, 1, 2, 3, 4, 5, 0xF7}, AURenderEventType::MIDISysEx);
    ChannelBuffers in = signal(64), out(2, 64);
    kernel->setBuffers(in.list(), out.list(), 0);
    AudioTimeStamp ts{};
    kernel->processWithEvents(&ts, 64, events.head(), &block);
    EXPECT_EQ(calls, 0);
}

}  // namespace
