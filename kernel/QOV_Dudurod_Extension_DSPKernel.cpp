#include "kernel/QOV_Dudurod_Extension_DSPKernel.h"

#include "kernel/KernelLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace ParameterAddress;
using Flanger = effects::dudurod_audio_module;

// The module's index of each flanger parameter is its address minus kFirstFlanger.
constexpr int flangerIndex(AUParameterAddress address) { return static_cast<int>(address - kFirstFlanger); }
static_assert(flangerIndex(kDudurodDelay) == Flanger::index_delay);
static_assert(flangerIndex(kDudurodDepth) == Flanger::index_depth);
static_assert(flangerIndex(kDudurodRate) == Flanger::index_rate);
static_assert(flangerIndex(kDudurodFeedback) == Flanger::index_feedback);
static_assert(flangerIndex(kDudurodStereo) == Flanger::index_stereo);
static_assert(flangerIndex(kDudurodLFOModulation) == Flanger::index_lfo);
static_assert(flangerIndex(kDudurodDry) == Flanger::index_dry);
static_assert(flangerIndex(kDudurodWet) == Flanger::index_wet);
static_assert(flangerIndex(kActive) == Flanger::index_active);
static_assert(flangerIndex(kGainIn) == Flanger::index_level_in);
static_assert(flangerIndex(kGainOut) == Flanger::index_level_out);

// The kernel clamps every slot to the range of its parameter in the table; the controller
// slots the tree does not publish take the range the published ones share.
static_assert([] {
    for (AUParameterAddress a = 0; a < kValueCount; ++a) {
        const ParameterRow& value = kParameterTable[parameterIndex(a)];
        if (value.minValue != kParameterValueMinimum || value.maxValue != kParameterValueMaximum) return false;
        if (!hasParameter(controllerFor(a))) continue;
        const ParameterRow& controller = kParameterTable[parameterIndex(controllerFor(a))];
        if (controller.minValue != kParameterValueMinimum || controller.maxValue != kControllerNumberMaximum) {
            return false;
        }
    }
    return true;
}());

}  // namespace

QOV_Dudurod_Extension_DSPKernel::QOV_Dudurod_Extension_DSPKernel() {
    // Controller slots start as "no controller assigned": NaN.
    for (auto& c : fControllers) c.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    for (auto& p : fParameters) p.store(0.0f, std::memory_order_relaxed);
    fParameters[kFinalLimiter].store(1.0f, std::memory_order_relaxed);  // output limiter on
}

void QOV_Dudurod_Extension_DSPKernel::init(int channelCount, double sampleRate) {
    setSamplerate(static_cast<float>(sampleRate));
    numChannels = channelCount;
    reset();
}

void QOV_Dudurod_Extension_DSPKernel::setSamplerate(float rate) {
    // A rate the flanger cannot run at (not finite, below 1 Hz, beyond the integer range the
    // module takes) would make its delay arithmetic meaningless; keep the current one.
    if (!(rate >= 1.0f && rate < 4.0e9f)) return;
    fSamplerate = rate;
    bands.setSamplerate(rate);
    dudurod.set_sample_rate(static_cast<std::uint32_t>(rate));
    dudurod.activate();
}

void QOV_Dudurod_Extension_DSPKernel::reset() {
    bands.reset();
    dudurod.activate();
}

const std::atomic<float>* QOV_Dudurod_Extension_DSPKernel::slot(AUParameterAddress address) const {
    // Compared in 64 bits: 2^32 + 10003 is no controller slot.
    if (address >= kControllerOffset) {
        return address - kControllerOffset < kParameterCount ? &fControllers[address - kControllerOffset] : nullptr;
    }
    return address < kParameterCount ? &fParameters[address] : nullptr;
}

float QOV_Dudurod_Extension_DSPKernel::store(AUParameterAddress address, AUValue value) {
    std::atomic<float>* target = slot(address);
    if (!target || std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    const float top = address >= kControllerOffset ? kControllerNumberMaximum : kParameterValueMaximum;
    const float clamped = std::clamp(value, kParameterValueMinimum, top);
    target->store(clamped, std::memory_order_relaxed);
    return clamped;
}

void QOV_Dudurod_Extension_DSPKernel::setParameter(AUParameterAddress address, AUValue value) {
    const float stored = store(address, value);
    if (std::isnan(stored)) return;
    // A host that sets values from its audio thread gets the line posted, never printed there.
    if (currentThreadIsRealtime()) {
        kernel_log::postParameterReceived(address, stored);
    } else {
        kernel_log::printParameterReceived(address, stored);
    }
    if (isFlanger(address)) {
        // The value is stored before the mark is published (release), so the render thread
        // that sees the mark (acquire) reads this value or a later one.
        markedValues_.fetch_or(1u << address, std::memory_order_release);
    }
}

AUValue QOV_Dudurod_Extension_DSPKernel::getParameter(AUParameterAddress address) const {
    const auto* s = slot(address);
    return s ? s->load(std::memory_order_relaxed) : 0.0f;
}

void QOV_Dudurod_Extension_DSPKernel::setParameterAutomated(AUParameterAddress address, AUValue value,
                                                            AUEventSampleTime) {
    const float stored = store(address, value);
    if (std::isnan(stored)) return;
    kernel_log::postParameterReceived(address, stored);
    if (isFlanger(address)) {
        dudurod.setParameter(flangerIndex(address), stored);
    }
}

void QOV_Dudurod_Extension_DSPKernel::applyMarkedValues() {
    std::uint32_t marked = markedValues_.exchange(0, std::memory_order_acquire);
    while (marked) {
        const int address = std::countr_zero(marked);
        marked &= marked - 1;
        dudurod.setParameter(flangerIndex(AUParameterAddress(address)),
                             fParameters[address].load(std::memory_order_relaxed));
    }
}

void QOV_Dudurod_Extension_DSPKernel::setBuffers(const AudioBufferList* in, AudioBufferList* out, int outputNumber) {
    inBufferListPtr = in;
    outBufferListPtr = out;
    currentOutputNumber = outputNumber;
}

void QOV_Dudurod_Extension_DSPKernel::process2(AUAudioFrameCount, AUAudioFrameCount) {}

void QOV_Dudurod_Extension_DSPKernel::process(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) {
    applyMarkedValues();
    if (!inBufferListPtr || !outBufferListPtr || numChannels <= 0) return;

    // Only the channels both lists hold; a missing buffer on either side is skipped.
    const std::uint32_t channels = std::min({static_cast<std::uint32_t>(numChannels), inBufferListPtr->mNumberBuffers,
                                             outBufferListPtr->mNumberBuffers});
    float* outputs[2] = {nullptr, nullptr};
    for (std::uint32_t c = 0; c < channels; ++c) {
        const auto* in = static_cast<const float*>(inBufferListPtr->mBuffers[c].mData);
        auto* out = static_cast<float*>(outBufferListPtr->mBuffers[c].mData);
        if (!out) continue;
        if (c < 2) outputs[c] = out + bufferOffset;
        if (in && in != out) std::memcpy(out + bufferOffset, in + bufferOffset, frameCount * sizeof(float));
    }

    if (getBypassed() || numChannels != 2 || channels != 2 || !outputs[0] || !outputs[1]) return;
    if (fParameters[kBypass].load(std::memory_order_relaxed) == 0.0f) {
        dudurod.process(outputs[0], outputs[1], static_cast<int>(frameCount));
    }
}

void QOV_Dudurod_Extension_DSPKernel::handleMIDIEvent(const AUMIDIEvent& midiEvent) {
    if (midiEvent.length > 0) {
        switch (midiEvent.data[0]) {
        case 0xF8:  // clock
        case 0xFA:  // start
        case 0xFB:  // continue
        case 0xFC:  // stop
        case 0xFF:  // reset
            return;
        default:
            break;
        }
    }
    if (midiOut && *midiOut && midiThru) {
        (*midiOut)(midiEvent.eventSampleTime, 0, midiEvent.length, midiEvent.data);
    }
}
