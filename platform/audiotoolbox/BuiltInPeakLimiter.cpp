/*
 * The unit keeps everything its render block touches in one RenderState held by shared_ptr, and
 * internalRenderBlock captures that pointer rather than the unit. Host-thread calls write
 * parameters and the frame limit into atomics, while allocateRenderResources sizes the buffers and
 * prepares the DSP behind the `allocated` flag. A render therefore sees either a fully prepared
 * state or answers kAudioUnitErr_Uninitialized. registerBuiltInAudioComponents adds a factory for
 * the limiter to the shared registry, once.
 */
#include "platform/audiotoolbox/BuiltInPeakLimiter.h"

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/PeakLimiterDSP.h"

namespace {

// A parameter's range and default; setInstanceParameter clamps every value into [minValue,
// maxValue].
struct ParameterInfo {
    double minValue;
    double maxValue;
    double defaultValue;
};

// Indexed by parameter ID: applyParameters compares each index with kAttackTime, kDecayTime and
// kPreGain, so each entry must sit at its ID's value.
constexpr std::array<ParameterInfo, 3> kParameters{{
    {PeakLimiterDSP::kMinAttackTime, PeakLimiterDSP::kMaxAttackTime, PeakLimiterDSP::kDefaultAttackTime},
    {PeakLimiterDSP::kMinDecayTime, PeakLimiterDSP::kMaxDecayTime, PeakLimiterDSP::kDefaultDecayTime},
    {PeakLimiterDSP::kMinPreGain, PeakLimiterDSP::kMaxPreGain, PeakLimiterDSP::kDefaultPreGain},
}};

}  // namespace

// Everything the render block touches. Parameters and the frame limit are atomics written on
// the configuring thread; buffers are sized at allocation, while nothing renders.
struct BuiltInPeakLimiter::RenderState {
    // Stored true (release) only after channels, capacity, scratch and the DSP are set up; render
    // loads it with acquire, so seeing true means it also sees those writes.
    std::atomic<bool> allocated{false};
    // The host's current limit, stored the moment it is set; render refuses frames above it or
    // above `capacity`, whichever is lower.
    std::atomic<AUAudioFrameCount> maximumFrames{512};
    // The latest clamped value per parameter; each is independent, so relaxed ordering suffices.
    std::array<std::atomic<float>, 3> parameters{};
    // Lets the DSP setters run only when a value changed; allocation fills it with NaN, which
    // compares unequal to everything, so every parameter is handed over again.
    std::array<float, 3> applied{};  // render thread's copy of what the DSP holds
    PeakLimiterDSP dsp;
    std::uint32_t channels = 2;
    AUAudioFrameCount capacity = 0;
    // Channel c owns floats [c*capacity, (c+1)*capacity), so any frame count up to capacity fits.
    std::vector<float> scratch;  // channels x capacity, for null output pointers
    std::array<float*, BuiltInPeakLimiter::kMaximumChannels> pointers{};

    // Both arrays start equal, so the first applyParameters hands nothing to the DSP until a
    // parameter is set.
    RenderState() {
        for (std::size_t i = 0; i < kParameters.size(); ++i) {
            parameters[i].store(float(kParameters[i].defaultValue), std::memory_order_relaxed);
            applied[i] = float(kParameters[i].defaultValue);
        }
    }

    // [render-thread] Hands changed parameters to the DSP.
    void applyParameters() {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const float v = parameters[i].load(std::memory_order_relaxed);
            // Example: attack set to 0.02 while applied holds 0.012 gives one setAttackTime(0.02);
            // the next render finds them equal and skips it.
            if (v == applied[i]) continue;
            applied[i] = v;
            if (i == kAttackTime) dsp.setAttackTime(v);
            if (i == kDecayTime) dsp.setDecayTime(v);
            if (i == kPreGain) dsp.setPreGain(v);
        }
    }

    AUAudioUnitStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timestamp,
                             AUAudioFrameCount frames, NSInteger bus, AudioBufferList* output,
                             const AURenderPullInputBlock* pull) {
        if (!allocated.load(std::memory_order_acquire)) return kAudioUnitErr_Uninitialized;
        // Example: with a limit of 512 frames, a request for 1024 returns
        // kAudioUnitErr_TooManyFramesToProcess before any buffer is touched.
        if (frames > maximumFrames.load(std::memory_order_relaxed) || frames > capacity) {
            return kAudioUnitErr_TooManyFramesToProcess;
        }
        if (bus != 0) return kAudioUnitErr_InvalidElement;
        if (!pull || !*pull) return kAudioUnitErr_NoConnection;
        // One non-interleaved float buffer per channel is required; the loops below index mBuffers
        // up to `channels`.
        if (!output || output->mNumberBuffers != channels) return kAudioUnitErr_FormatNotSupported;

        // Example: 512 frames give 2048 bytes per buffer; frames ≤ capacity keeps this small.
        const std::uint32_t bytes = frames * std::uint32_t(sizeof(float));
        for (std::uint32_t c = 0; c < channels; ++c) {
            AudioBuffer& b = output->mBuffers[c];
            // A null data pointer gets this channel's scratch slice, so the pull and the DSP
            // always write somewhere valid.
            if (!b.mData) b.mData = scratch.data() + std::size_t(c) * capacity;
            b.mDataByteSize = bytes;
        }
        // The input is pulled straight into the output buffers, which the DSP then limits in
        // place.
        const AUAudioUnitStatus pulled = (*pull)(flags, timestamp, frames, 0, output);
        if (pulled != noErr) return pulled;

        // The pull may have pointed the buffers elsewhere; check before touching them.
        for (std::uint32_t c = 0; c < channels; ++c) {
            const AudioBuffer& b = output->mBuffers[c];
            if (!b.mData || b.mDataByteSize < bytes) return kAudio_ParamError;
            pointers[c] = static_cast<float*>(b.mData);
        }
        // Applied just before processing, so a parameter set between renders takes effect at the
        // start of the next block.
        applyParameters();
        dsp.process(pointers.data(), channels, frames);
        return noErr;
    }
};

BuiltInPeakLimiter::BuiltInPeakLimiter(const AudioComponentDescription& description,
                                       AudioComponentInstantiationOptions options, std::optional<Error>& error)
    : AUAudioUnit(description, options, error), state_(std::make_shared<RenderState>()) {
    auto format = AVAudioFormat::standardFormat(kDefaultSampleRate, 2);
    inputBus_ = AUAudioUnitBus::create(format);
    outputBus_ = AUAudioUnitBus::create(format);
    inputBus_->setMaximumChannelCount(kMaximumChannels);
    outputBus_->setMaximumChannelCount(kMaximumChannels);
    // The DSP is prepared at the default rate so it has a rate before any allocation; allocation
    // prepares it again at the output rate.
    state_->dsp.prepare(kDefaultSampleRate);
}

BuiltInPeakLimiter::~BuiltInPeakLimiter() = default;

std::shared_ptr<AUAudioUnitBusArray> BuiltInPeakLimiter::inputBusses() {
    if (!inputArray_) {
        // Built on first request; weak_from_this keeps the array from owning the unit, which the
        // registered factory creates with make_shared.
        inputArray_ = std::make_shared<AUAudioUnitBusArray>(weak_from_this(), AUAudioUnitBusType::Input,
                                                            std::vector{inputBus_});
    }
    return inputArray_;
}

std::shared_ptr<AUAudioUnitBusArray> BuiltInPeakLimiter::outputBusses() {
    if (!outputArray_) {
        outputArray_ = std::make_shared<AUAudioUnitBusArray>(weak_from_this(), AUAudioUnitBusType::Output,
                                                             std::vector{outputBus_});
    }
    return outputArray_;
}

void BuiltInPeakLimiter::setMaximumFramesToRender(AUAudioFrameCount frames) {
    AUAudioUnit::setMaximumFramesToRender(frames);
    // Written after the base class records the value; buffers keep their old capacity until the
    // next allocation.
    state_->maximumFrames.store(frames, std::memory_order_relaxed);
}

bool BuiltInPeakLimiter::allocateRenderResources(Error& error) {
    const auto& in = inputBus_->format();
    const auto& out = outputBus_->format();
    // Example: a mono input with a stereo output, or 10 output channels, is refused with
    // kAudioUnitErr_FormatNotSupported.
    if (in->channelCount() != out->channelCount() || out->channelCount() > kMaximumChannels) {
        error = Error::osStatus(kAudioUnitErr_FormatNotSupported);
        return false;
    }
    RenderState& s = *state_;
    // Cleared before the buffers change, so a render running meanwhile returns Uninitialized
    // instead of reading them.
    s.allocated.store(false, std::memory_order_release);
    s.channels = out->channelCount();
    // The capacity is the frame limit at this moment; a later, larger limit needs a reallocation
    // before render accepts frames beyond this.
    s.capacity = maximumFramesToRender();
    s.scratch.assign(std::size_t(s.channels) * s.capacity, 0.0f);
    s.pointers.fill(nullptr);
    s.dsp.prepare(out->sampleRate());
    // NaN makes the next applyParameters hand every current value to the freshly prepared DSP.
    for (std::size_t i = 0; i < s.parameters.size(); ++i) s.applied[i] = std::nanf("");
    s.applyParameters();
    s.allocated.store(true, std::memory_order_release);
    return true;
}

void BuiltInPeakLimiter::deallocateRenderResources() {
    // The flag drops before scratch is freed, for the same reason as in allocation.
    state_->allocated.store(false, std::memory_order_release);
    state_->scratch = {};
    state_->capacity = 0;
}

void BuiltInPeakLimiter::reset() { state_->dsp.reset(); }

AUInternalRenderBlock BuiltInPeakLimiter::internalRenderBlock() {
    // The lambda copies the shared_ptr, so the block keeps only the state alive; the render-event
    // list is ignored because parameters arrive through the atomics.
    return [state = state_](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timestamp,
                            AUAudioFrameCount frames, NSInteger bus, AudioBufferList* output, const AURenderEvent*,
                            const AURenderPullInputBlock* pull) {
        return state->render(flags, timestamp, frames, bus, output, pull);
    };
}

OSStatus BuiltInPeakLimiter::setInstanceParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                                  AudioUnitElement element, AudioUnitParameterValue value,
                                                  std::uint32_t) {
    // Checks run in order: id, then scope, then element, then NaN; the buffer offset is ignored.
    if (id >= kParameters.size()) return kAudioUnitErr_InvalidParameter;
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (std::isnan(value)) return kAudio_ParamError;
    const ParameterInfo& info = kParameters[id];
    // Example: a value above maxValue stores maxValue; a value below minValue stores minValue.
    const float clamped = float(std::min(std::max(double(value), info.minValue), info.maxValue));
    state_->parameters[id].store(clamped, std::memory_order_relaxed);
    return noErr;
}

OSStatus BuiltInPeakLimiter::getInstanceParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                                  AudioUnitElement element, AudioUnitParameterValue& value) {
    if (id >= kParameters.size()) return kAudioUnitErr_InvalidParameter;
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    // Returns the stored clamped value, which may not have reached the DSP until the next render.
    value = state_->parameters[id].load(std::memory_order_relaxed);
    return noErr;
}

void registerBuiltInAudioComponents() {
    // The function-local mutex serializes callers, so two threads cannot both miss in findNext and
    // register twice.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& registry = AudioComponentRegistry::shared();
    if (registry.findNext(nullptr, BuiltInPeakLimiter::kDescription)) return;
    registry.registerComponent(
        BuiltInPeakLimiter::kDescription, BuiltInPeakLimiter::kComponentName, BuiltInPeakLimiter::kComponentVersion,
        [](const AudioComponentDescription& description, AudioComponentInstantiationOptions options)
            -> std::expected<std::shared_ptr<AUAudioUnit>, Error> {
            std::optional<Error> error;
            auto unit = std::make_shared<BuiltInPeakLimiter>(description, options, error);
            // A constructor that reported an error produces an unexpected, not a unit.
            if (error) return std::unexpected(*error);
            return unit;
        });
}
