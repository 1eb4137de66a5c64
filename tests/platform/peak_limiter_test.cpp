// The built-in peak limiter: its signal core, the unit the registry makes, parameter access
// through instance handles, and the engine-node stand-ins that host it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AUComponentTesting.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/BuiltInPeakLimiter.h"
#include "platform/audiotoolbox/PeakLimiterDSP.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "platform/avfoundation/AVAudioUnitTesting.h"
#include "support/RenderHost.h"

using qovtest::ChannelBuffers;

namespace {

// For example, 12 dB gives about 3.98, -20 dB gives 0.1 and -40 dB gives 0.01.
double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// The phase comes from the absolute frame index n, so rendering frames in pieces continues the
// wave without a jump.
float sine(double amplitude, double frequency, double rate, std::uint64_t n) {
    return float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(n) / rate));
}

// Runs `frames` frames of a sine of `amplitude` (both channels) through `dsp`; returns the
// largest magnitude in the output and, in `lastPeak`, that of the last quarter.
float limitSine(PeakLimiterDSP& dsp, double amplitude, std::uint32_t frames, double rate, float* lastPeak = nullptr) {
    // Both channels get the same 441 Hz sine. The last quarter starts at frames × 3 / 4, which is
    // frame 6144 for 8192 frames, so it reflects the settled gain rather than the attack.
    ChannelBuffers b(2, frames);
    b.fill([&](std::uint32_t, AUAudioFrameCount i) { return sine(amplitude, 441.0, rate, i); });
    float* ch[2] = {b.channel(0), b.channel(1)};
    dsp.process(ch, 2, frames);
    float peak = 0.0f, last = 0.0f;
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            peak = std::max(peak, std::fabs(ch[c][i]));
            if (i >= frames * 3 / 4) last = std::max(last, std::fabs(ch[c][i]));
        }
    }
    if (lastPeak) *lastPeak = last;
    return peak;
}

}  // namespace

TEST(PeakLimiterDSP, LoudSinesNeverExceedFullScaleAndStayLoud) {
    // Pre-gain and input level together reach +52 dB over full scale at the loudest.
    struct Case {
        double inputDb, preGainDb, attack, decay;
    };
    for (const Case& c : {Case{12, 0, 0.03, 0.06}, Case{12, 0, 0.001, 0.001}, Case{0, 40, 0.012, 0.024},
                          Case{-6, 12, 0.03, 0.001}, Case{40, -0.01, 0.03, 0.06}}) {
        SCOPED_TRACE(::testing::Message() << "input " << c.inputDb << " dB, pre-gain " << c.preGainDb << " dB");
        PeakLimiterDSP dsp;
        dsp.prepare(44100.0);
        dsp.setAttackTime(c.attack);
        dsp.setDecayTime(c.decay);
        dsp.setPreGain(c.preGainDb);
        float last = 0.0f;
        // The peak is taken over every frame, including the first ones, so even the onset before
        // the gain settles must stay at or below full scale.
        EXPECT_LE(limitSine(dsp, dbToGain(c.inputDb), 8192, 44100.0, &last), 1.0f);
        // Limiting, not muting: the settled output still reaches close to full scale.
        EXPECT_GT(last, 0.8f);
    }
}

// The amplitudes and pre-gains keep each output below 1: 0.25 at +6 dB is about 0.5, 0.9 at -20 dB
// is 0.09 and 0.001 at +40 dB is 0.1.
TEST(PeakLimiterDSP, QuietSignalsPassWithOnlyThePreGain) {
    struct Case {
        double amplitude, preGainDb;
    };
    for (const Case& c : {Case{0.5, 0.0}, Case{0.25, 6.0}, Case{0.9, -20.0}, Case{0.001, 40.0}}) {
        PeakLimiterDSP dsp;
        dsp.prepare(48000.0);
        dsp.setPreGain(c.preGainDb);
        ChannelBuffers b(2, 1024);
        b.fill([&](std::uint32_t ch, AUAudioFrameCount i) { return sine(c.amplitude, 1000.0 + ch * 300, 48000.0, i); });
        // A second, untouched copy of the same input is the reference, because b is processed in
        // place.
        ChannelBuffers in(2, 1024);
        in.fill([&](std::uint32_t ch, AUAudioFrameCount i) { return sine(c.amplitude, 1000.0 + ch * 300, 48000.0, i); });
        float* ch[2] = {b.channel(0), b.channel(1)};
        dsp.process(ch, 2, 1024);
        const double gain = dbToGain(c.preGainDb);
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t i = 0; i < 1024; ++i) {
                ASSERT_NEAR(b.samples(k)[i], in.samples(k)[i] * gain, 1e-6) << "pre-gain " << c.preGainDb;
            }
        }
        // Exact equality with 1 shows that no reduction was computed at all, not just that it was
        // too small to see.
        EXPECT_EQ(dsp.currentGain(), 1.0f);
    }
}

TEST(PeakLimiterDSP, ChannelsShareOneGain) {
    PeakLimiterDSP dsp;
    dsp.prepare(48000.0);
    float left[4] = {4.0f, 4.0f, 4.0f, 4.0f};
    float right[4] = {0.5f, -0.5f, 0.5f, -0.5f};
    float* ch[2] = {left, right};
    // Left at 4.0 needs a gain of 0.25, and the expected values show it applied from the very
    // first frame, with no attack ramp letting a sample over.
    dsp.process(ch, 2, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(left[i], 1.0f);
        EXPECT_FLOAT_EQ(std::fabs(right[i]), 0.125f);  // the left channel's 12 dB of reduction
    }
}

// Each case first pins the gain at 0.25 with a 2000-frame burst at 4.0, then feeds 0.1, which
// needs no reduction, so only recovery moves the gain.
TEST(PeakLimiterDSP, GainRecoversWithTheDecayTime) {
    // After a burst the reduction (1 - gain) falls by 1/e per decay time.
    for (double decay : {0.001, 0.01, 0.06}) {
        PeakLimiterDSP dsp;
        const double rate = 48000.0;
        dsp.prepare(rate);
        dsp.setAttackTime(0.001);
        dsp.setDecayTime(decay);
        std::vector<float> burst(2000, 4.0f);
        float* b[1] = {burst.data()};
        dsp.process(b, 1, 2000);
        ASSERT_NEAR(dsp.currentGain(), 0.25f, 1e-4) << "held at the burst's reduction";
        const double reduction = 1.0 - dsp.currentGain();
        // For example, a 10 ms decay at 48 kHz gives 480 frames; a reduction of 0.75 should then
        // shrink to 0.75 × e⁻¹, about 0.276, within 0.2 % of 0.75.
        const auto n = std::uint32_t(std::lround(decay * rate));
        std::vector<float> quiet(n, 0.1f);
        float* q[1] = {quiet.data()};
        dsp.process(q, 1, n);
        EXPECT_NEAR(1.0 - dsp.currentGain(), reduction * std::exp(-1.0), reduction * 2e-3) << "decay " << decay;
    }
}

// No prepare call is needed before setting or reading these. The clamped values show attack has a
// floor of 1 ms, decay a ceiling of 60 ms and pre-gain a floor of -40 dB.
TEST(PeakLimiterDSP, SettingsAreClampedAndNotANumberIsIgnored) {
    PeakLimiterDSP dsp;
    dsp.setAttackTime(0.0005);
    dsp.setDecayTime(1.0);
    dsp.setPreGain(-50.0);
    EXPECT_EQ(dsp.attackTime(), 0.001);
    EXPECT_EQ(dsp.decayTime(), 0.06);
    EXPECT_EQ(dsp.preGain(), -40.0);
    // A NaN leaves the previous, already clamped value in place rather than clamping or storing
    // it.
    dsp.setAttackTime(std::nan(""));
    dsp.setPreGain(std::nan(""));
    EXPECT_EQ(dsp.attackTime(), 0.001);
    EXPECT_EQ(dsp.preGain(), -40.0);
}

TEST(PeakLimiterDSP, NonFiniteSamplesBecomeSilenceAndLeaveTheGainAlone) {
    PeakLimiterDSP dsp;
    dsp.prepare(48000.0);
    // Replacement is per sample: the NaN in left[0] becomes 0 while right[0] passes unchanged, and
    // the infinities on frame 1 become 0 in both channels.
    float left[3] = {NAN, INFINITY, 0.5f};
    float right[3] = {0.25f, -INFINITY, 0.5f};
    float* ch[2] = {left, right};
    dsp.process(ch, 2, 3);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[0], 0.25f);
    EXPECT_EQ(left[1], 0.0f);
    EXPECT_EQ(right[1], 0.0f);
    EXPECT_EQ(left[2], 0.5f);
    // The gain stays at 1, so the infinities were not taken as peaks, and the 0.5 on frame 2 comes
    // through untouched.
    EXPECT_EQ(dsp.currentGain(), 1.0f);
}

// ---- The registered unit ------------------------------------------------------------------------

namespace {

// EXPECT rather than ASSERT is used because the helper returns a value; on failure it returns
// nullptr, which each caller then asserts against.
std::shared_ptr<BuiltInPeakLimiter> makeLimiter() {
    registerBuiltInAudioComponents();
    auto unit = AUAudioUnit::instantiate(BuiltInPeakLimiter::kDescription);
    EXPECT_TRUE(unit.has_value());
    return unit ? std::dynamic_pointer_cast<BuiltInPeakLimiter>(*unit) : nullptr;
}

// Serves a sine of `amplitude` into whatever buffers the limiter hands it.
AURenderPullInputBlock sinePull(double amplitude, std::uint64_t& position) {
    // position is captured by reference, so it must outlive the returned block. Each pull advances
    // it by the frames served, so consecutive cycles continue one sine at the 44.1 kHz bus rate.
    return [amplitude, &position](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                                  NSInteger, AudioBufferList* list) {
        for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
            auto* s = static_cast<float*>(list->mBuffers[c].mData);
            for (AUAudioFrameCount i = 0; i < frames; ++i) s[i] = sine(amplitude, 441.0, 44100.0, position + i);
        }
        position += frames;
        return noErr;
    };
}

}  // namespace

TEST(BuiltInPeakLimiter, RegistryMakesAStereoEffectWithItsOwnFrameLimit) {
    auto unit = makeLimiter();
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->audioUnitName(), "AUPeakLimiter");
    EXPECT_EQ(unit->manufacturerName(), "Apple");
    // 512 is the default frame limit; the refusal test depends on it.
    EXPECT_EQ(unit->maximumFramesToRender(), 512u);
    for (const auto& array : {unit->inputBusses(), unit->outputBusses()}) {
        ASSERT_EQ(array->count(), 1);
        const auto& format = (*array)[0]->format();
        EXPECT_EQ(format->sampleRate(), 44100.0);
        EXPECT_EQ(format->channelCount(), 2u);
        EXPECT_TRUE(format->isStandard());
    }
    // A second registration changes nothing: one component, one entry.
    registerBuiltInAudioComponents();
    // Registration is idempotent: calling it again leaves exactly one component for the
    // description.
    EXPECT_EQ(AudioComponentRegistry::shared().components(BuiltInPeakLimiter::kDescription).size(), 1u);
}

TEST(BuiltInPeakLimiter, RenderRefusalsCarryThePlatformCodes) {
    auto unit = makeLimiter();
    ASSERT_TRUE(unit);
    std::uint64_t position = 0;
    const AURenderPullInputBlock pull = sinePull(0.5, position);
    const AURenderPullInputBlock failing = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount,
                                              NSInteger, AudioBufferList*) { return OSStatus(-42); };
    const AURenderPullInputBlock none;
    auto block = unit->internalRenderBlock();
    AudioTimeStamp ts{};
    ChannelBuffers stereo(2, 1024);
    ChannelBuffers mono(1, 1024);

    // A render before hostAllocate fails with Uninitialized, even with valid buffers and input.
    EXPECT_EQ(block(nullptr, &ts, 256, 0, stereo.list(), nullptr, &pull), kAudioUnitErr_Uninitialized);
    Error error;
    ASSERT_TRUE(unit->hostAllocate(error));

    struct Case {
        const char* what;
        AUAudioFrameCount frames;
        NSInteger bus;
        AudioBufferList* list;
        const AURenderPullInputBlock* pull;
        OSStatus expected;
    };
    // Refusals here include a null pull pointer and an empty pull block alike, the unsupported bus
    // 1, and a mono list against the stereo format; the pull's own status, -42, comes back
    // unchanged.
    for (const Case& c : {Case{"above the frame limit", 513, 0, stereo.list(), &pull, kAudioUnitErr_TooManyFramesToProcess},
                          Case{"no input connected", 256, 0, stereo.list(), nullptr, kAudioUnitErr_NoConnection},
                          Case{"empty pull block", 256, 0, stereo.list(), &none, kAudioUnitErr_NoConnection},
                          Case{"bus 1", 256, 1, stereo.list(), &pull, kAudioUnitErr_InvalidElement},
                          Case{"mono buffers", 256, 0, mono.list(), &pull, kAudioUnitErr_FormatNotSupported},
                          Case{"input fails", 256, 0, stereo.list(), &failing, -42},
                          Case{"at the limit", 512, 0, stereo.list(), &pull, noErr}}) {
        EXPECT_EQ(block(nullptr, &ts, c.frames, c.bus, c.list, nullptr, c.pull), c.expected) << c.what;
    }

    // Raising the limit after allocation does not take effect until the next hostAllocate, because
    // the buffers keep their allocated size.
    unit->setMaximumFramesToRender(1024);
    EXPECT_EQ(block(nullptr, &ts, 1024, 0, stereo.list(), nullptr, &pull), kAudioUnitErr_TooManyFramesToProcess)
        << "buffers are sized at allocation";
    ASSERT_TRUE(unit->hostAllocate(error));
    EXPECT_EQ(block(nullptr, &ts, 1024, 0, stereo.list(), nullptr, &pull), noErr);
    unit->hostDeallocate();
    // The same block object reports Uninitialized again after deallocation.
    EXPECT_EQ(block(nullptr, &ts, 256, 0, stereo.list(), nullptr, &pull), kAudioUnitErr_Uninitialized);
}

TEST(BuiltInPeakLimiter, AllocationRefusesDifferentChannelCounts) {
    auto unit = makeLimiter();
    ASSERT_TRUE(unit);
    // With only the input bus made mono, the mismatch against the stereo output fails allocation.
    // Once both buses are mono it succeeds, so the counts must match, not equal two.
    ASSERT_TRUE((*unit->inputBusses())[0]->setFormat(AVAudioFormat::standardFormat(44100.0, 1)));
    Error error;
    EXPECT_FALSE(unit->hostAllocate(error));
    EXPECT_EQ(error.code, kAudioUnitErr_FormatNotSupported);
    ASSERT_TRUE((*unit->outputBusses())[0]->setFormat(AVAudioFormat::standardFormat(44100.0, 1)));
    EXPECT_TRUE(unit->hostAllocate(error)) << "mono in, mono out";
}

TEST(BuiltInPeakLimiter, RendersInPlaceOrIntoItsOwnBuffersAndLimits) {
    auto unit = makeLimiter();
    ASSERT_TRUE(unit);
    Error error;
    ASSERT_TRUE(unit->hostAllocate(error));
    auto block = unit->internalRenderBlock();
    std::uint64_t position = 0;
    const AURenderPullInputBlock pull = sinePull(dbToGain(12.0), position);
    AudioTimeStamp ts{};

    ChannelBuffers own(2, 512);
    ASSERT_EQ(block(nullptr, &ts, 512, 0, own.list(), nullptr, &pull), noErr);
    // When the host supplies buffers, input is pulled into them and the list's pointers are left
    // unchanged.
    EXPECT_EQ(own.list()->mBuffers[0].mData, own.channel(0)) << "pulled into the host's buffers";

    ChannelBuffers shape(2, 512);
    // A list with null mData makes the unit fill in pointers to its own buffers, one distinct
    // buffer per channel, each reporting 512 × 4 bytes.
    AudioBufferList* empty = shape.nullList();
    ASSERT_EQ(block(nullptr, &ts, 512, 0, empty, nullptr, &pull), noErr);
    ASSERT_NE(empty->mBuffers[0].mData, nullptr);
    EXPECT_NE(empty->mBuffers[0].mData, empty->mBuffers[1].mData);
    for (std::uint32_t c = 0; c < 2; ++c) {
        const auto* s = static_cast<const float*>(empty->mBuffers[c].mData);
        EXPECT_EQ(empty->mBuffers[c].mDataByteSize, 512u * sizeof(float));
        float peak = 0.0f;
        for (int i = 0; i < 512; ++i) peak = std::max(peak, std::fabs(s[i]));
        // The input is +12 dB over full scale, so the result must be limited and still above 0.8.
        EXPECT_LE(peak, 1.0f);
        EXPECT_GT(peak, 0.8f);
    }
}

TEST(BuiltInPeakLimiter, ParametersThroughTheInstanceHandle) {
    auto unit = makeLimiter();
    ASSERT_TRUE(unit);
    AudioUnit handle = unit.get();
    AudioUnitParameterValue v = 0;
    struct Read {
        AudioUnitParameterID id;
        float initial;
    };
    // Ids 0, 1 and 2 behave as attack, decay and pre-gain: their clamps match the DSP test, 0.0005
    // becoming 0.001, decay capping at 0.06 and pre-gain at ±40.
    for (const Read& r : {Read{0, 0.012f}, Read{1, 0.024f}, Read{2, 0.0f}}) {
        ASSERT_EQ(AudioUnitGetParameter(handle, r.id, kAudioUnitScope_Global, 0, &v), noErr);
        EXPECT_EQ(v, r.initial) << "id " << r.id;
    }
    struct Write {
        AudioUnitParameterID id;
        AudioUnitScope scope;
        AudioUnitElement element;
        float value;
        OSStatus status;
        float stored;
    };
    // The rows run in order and each reads back the stored value. Out-of-range writes are clamped
    // yet return noErr, while NaN, input scope and element 1 are refused and leave -0.01 in place.
    for (const Write& w : {Write{0, 0, 0, 0.1f, noErr, 0.03f}, Write{0, 0, 0, 0.0005f, noErr, 0.001f},
                           Write{1, 0, 0, 0.1f, noErr, 0.06f}, Write{2, 0, 0, -50.0f, noErr, -40.0f},
                           Write{2, 0, 0, 40.5f, noErr, 40.0f}, Write{2, 0, 0, -0.01f, noErr, -0.01f},
                           Write{2, 0, 0, NAN, kAudio_ParamError, -0.01f},
                           Write{2, kAudioUnitScope_Input, 0, 1.0f, kAudioUnitErr_InvalidScope, -0.01f},
                           Write{2, 0, 1, 1.0f, kAudioUnitErr_InvalidElement, -0.01f}}) {
        EXPECT_EQ(AudioUnitSetParameter(handle, w.id, w.scope, w.element, w.value, 0), w.status)
            << "id " << w.id << " value " << w.value;
        ASSERT_EQ(AudioUnitGetParameter(handle, w.id, kAudioUnitScope_Global, 0, &v), noErr);
        EXPECT_EQ(v, w.stored) << "id " << w.id << " value " << w.value;
    }
    // Id 3 is unknown, and a null handle or a null output pointer is refused with ParamError.
    EXPECT_EQ(AudioUnitSetParameter(handle, 3, 0, 0, 1.0f, 0), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AudioUnitSetParameter(nullptr, 0, 0, 0, 1.0f, 0), kAudio_ParamError);
    EXPECT_EQ(AudioUnitGetParameter(handle, 0, 0, 0, nullptr), kAudio_ParamError);
}

TEST(BuiltInPeakLimiter, PreGainSetBetweenCyclesAppliesToTheNextCycle) {
    auto unit = makeLimiter();
    ASSERT_TRUE(unit);
    Error error;
    ASSERT_TRUE(unit->hostAllocate(error));
    auto block = unit->internalRenderBlock();
    const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                                           NSInteger, AudioBufferList* list) {
        for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
            std::fill_n(static_cast<float*>(list->mBuffers[c].mData), frames, 0.1f);
        }
        return noErr;
    };
    AudioTimeStamp ts{};
    ChannelBuffers out(2, 64);
    ASSERT_EQ(block(nullptr, &ts, 64, 0, out.list(), nullptr, &pull), noErr);
    // With the pre-gain at 0 dB, 0.1 passes unchanged.
    EXPECT_FLOAT_EQ(out.samples(1)[63], 0.1f);
    ASSERT_EQ(AudioUnitSetParameter(unit.get(), BuiltInPeakLimiter::kPreGain, 0, 0, 20.0f, 0), noErr);
    ASSERT_EQ(block(nullptr, &ts, 64, 0, out.list(), nullptr, &pull), noErr);
    // The new pre-gain applies from the first frame of the next cycle, and a sample at exactly 1.0
    // is not reduced.
    EXPECT_FLOAT_EQ(out.samples(1)[0], 1.0f);  // 0.1 raised by 20 dB
}

TEST(BuiltInPeakLimiter, RenderBlockOutlivesTheUnitSafely) {
    AUInternalRenderBlock block;
    {
        auto unit = makeLimiter();
        ASSERT_TRUE(unit);
        Error error;
        ASSERT_TRUE(unit->hostAllocate(error));
        // The block is copied out before the only shared_ptr to the unit goes out of scope.
        block = unit->internalRenderBlock();
    }
    std::uint64_t position = 0;
    const AURenderPullInputBlock pull = sinePull(0.5, position);
    ChannelBuffers out(2, 128);
    AudioTimeStamp ts{};
    // The test expects the block to render normally after the unit's last shared_ptr is gone.
    EXPECT_EQ(block(nullptr, &ts, 128, 0, out.list(), nullptr, &pull), noErr);
}

// ---- Engine nodes ---------------------------------------------------------------------------------

TEST(AVAudioUnitEffect, HostsTheLimiterWithItsInstanceHandle) {
    auto node = std::make_shared<AVAudioUnitEffect>(BuiltInPeakLimiter::kDescription);
    ASSERT_TRUE(node->auAudioUnit());
    // The handle is the same object as the AUAudioUnit, viewed as an OpaqueAudioComponentInstance.
    EXPECT_EQ(node->audioUnit(), dynamic_cast<OpaqueAudioComponentInstance*>(node->auAudioUnit().get()));
    EXPECT_EQ(node->name(), "AUPeakLimiter");
    EXPECT_EQ(node->numberOfInputs(), 1);
    EXPECT_EQ(node->numberOfOutputs(), 1);
    EXPECT_TRUE(sameFormat(node->inputFormatForBus(0), AVAudioFormat::standardFormat(44100.0, 2)));
    EXPECT_EQ(node->inputFormatForBus(1), nullptr);
    EXPECT_EQ(node->nameForOutputBus(0), std::nullopt);
    EXPECT_FALSE(node->lastRenderTime().has_value());

    // With one handle withheld, the node still gets an AUAudioUnit, but audioUnit() returns null.
    testing_support::withholdNextInstanceHandles(1);
    AVAudioUnitEffect withheld(BuiltInPeakLimiter::kDescription);
    EXPECT_TRUE(withheld.auAudioUnit());
    EXPECT_EQ(withheld.audioUnit(), nullptr);

    // An unregistered description yields no unit, no handle and zero inputs.
    AVAudioUnitEffect missing({fourCC("aufx"), fourCC("none"), fourCC("none"), 0, 0});
    EXPECT_EQ(missing.auAudioUnit(), nullptr);
    EXPECT_EQ(missing.audioUnit(), nullptr);
    EXPECT_EQ(missing.numberOfInputs(), 0);
}

TEST(AVAudioEngine, AttachAndDetachKeepOneEnginePerNode) {
    auto node = std::make_shared<AVAudioUnitEffect>(BuiltInPeakLimiter::kDescription);
    auto other = std::make_shared<AVAudioEngine>();
    {
        AVAudioEngine engine;
        EXPECT_TRUE(engine.attach(node));
        // Attaching the same node twice to one engine succeeds and still lists it once.
        EXPECT_TRUE(engine.attach(node));
        EXPECT_EQ(engine.attachedNodes().size(), 1u);
        EXPECT_EQ(node->engine(), &engine);
        // A node belongs to at most one engine, so another engine can neither attach it nor detach
        // it.
        EXPECT_FALSE(other->attach(node)) << "already in another engine";
        EXPECT_FALSE(other->detach(node));
        EXPECT_TRUE(engine.detach(node));
        EXPECT_EQ(node->engine(), nullptr);
        EXPECT_TRUE(engine.attachedNodes().empty());
        EXPECT_TRUE(engine.attach(node));
        EXPECT_FALSE(engine.attach(nullptr));
    }
    // Destroying the engine clears the node's engine pointer, which lets a different engine attach
    // it afterwards.
    EXPECT_EQ(node->engine(), nullptr) << "a destroyed engine lets its nodes go";
    EXPECT_TRUE(other->attach(node));
}

TEST(AVAudioTime, HostAndSampleTimesWithTheirValidity) {
    const AVAudioTime host(std::uint64_t(0));
    EXPECT_TRUE(host.isHostTimeValid());
    EXPECT_FALSE(host.isSampleTimeValid());
    // A host-only time sets only the host-time flag, and its description reports the sample time
    // as invalid.
    EXPECT_EQ(host.audioTimeStamp().mFlags, kAudioTimeStampHostTimeValid);
    EXPECT_EQ(host.description(), "<AVAudioTime host time: 0, sample time: invalid>");

    const AVAudioTime both(std::uint64_t(5), AUEventSampleTime(480), 48000.0);
    const AudioTimeStamp ts = both.audioTimeStamp();
    // Giving both times sets both flags; 480 samples at 48 kHz is 10 ms.
    EXPECT_EQ(ts.mFlags, kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid);
    EXPECT_EQ(ts.mSampleTime, 480.0);
    EXPECT_EQ(ts.mHostTime, 5u);
    EXPECT_EQ(both.description(), "<AVAudioTime host time: 5, sample time: 480 at 48000 Hz>");
}
