#include "platform/audiotoolbox/PeakLimiterDSP.h"

#include <algorithm>
#include <cmath>

namespace {
double clampTo(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
}  // namespace

PeakLimiterDSP::PeakLimiterDSP() { updateCoefficients(); }

void PeakLimiterDSP::prepare(double sampleRate) {
    if (std::isfinite(sampleRate) && sampleRate > 0.0) sampleRate_ = sampleRate;
    updateCoefficients();
    reset();
}

void PeakLimiterDSP::setAttackTime(double seconds) {
    if (std::isnan(seconds)) return;
    attackTime_ = clampTo(seconds, kMinAttackTime, kMaxAttackTime);
    updateCoefficients();
}

void PeakLimiterDSP::setDecayTime(double seconds) {
    if (std::isnan(seconds)) return;
    decayTime_ = clampTo(seconds, kMinDecayTime, kMaxDecayTime);
    updateCoefficients();
}

void PeakLimiterDSP::setPreGain(double decibels) {
    if (std::isnan(decibels)) return;
    preGainDb_ = clampTo(decibels, kMinPreGain, kMaxPreGain);
    preGainLinear_ = float(std::pow(10.0, preGainDb_ / 20.0));
}

// One-pole smoothing: the gain covers 1 - 1/e of the way to its target in the given time.
void PeakLimiterDSP::updateCoefficients() {
    attackCoefficient_ = float(std::exp(-1.0 / (attackTime_ * sampleRate_)));
    decayCoefficient_ = float(std::exp(-1.0 / (decayTime_ * sampleRate_)));
}

void PeakLimiterDSP::process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) {
    const float pre = preGainLinear_;
    const float attack = attackCoefficient_;
    const float decay = decayCoefficient_;
    float gain = gain_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        float peak = 0.0f;
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            float x = channels[c][i] * pre;
            if (!std::isfinite(x)) x = 0.0f;
            channels[c][i] = x;
            peak = std::max(peak, std::fabs(x));
        }
        const float target = peak > 1.0f ? 1.0f / peak : 1.0f;
        const float coefficient = target < gain ? attack : decay;
        gain = target + coefficient * (gain - target);
        const float applied = std::min(gain, target);
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            // The product can round a hair above full scale; the clamp keeps the promise.
            channels[c][i] = std::clamp(channels[c][i] * applied, -1.0f, 1.0f);
        }
    }
    gain_ = gain;
}
