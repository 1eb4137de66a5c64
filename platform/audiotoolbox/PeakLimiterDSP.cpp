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

namespace {

// Frames one scan looks at before the limiter decides how to run them.
constexpr std::uint32_t kStretch = 64;

typedef float f4 __attribute__((vector_size(16)));
typedef int i4 __attribute__((vector_size(16)));

f4 load4(const float* p) {
    f4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// True when every sample of channels[c][start, start + n) times `pre` is a number within
// full scale (|x * pre| <= 1; NaN and infinities are not).
bool withinFullScale(float* const* channels, std::uint32_t channelCount, std::uint32_t start, std::uint32_t n,
                     float pre) {
    const f4 one = f4{} + 1.0f;
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        const float* x = channels[c] + start;
        i4 fine = i4{} - 1;
        std::uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const f4 y = load4(x + i) * pre;
            fine &= (f4)((i4)y & 0x7FFFFFFF) <= one;
        }
        if ((fine[0] & fine[1] & fine[2] & fine[3]) == 0) return false;
        for (; i < n; ++i) {
            if (!(std::fabs(x[i] * pre) <= 1.0f)) return false;
        }
    }
    return true;
}

// channels[c][i] = clamp(channels[c][i] * pre * applied, -1, 1) over the stretch: what the
// frame loop writes when no frame is over full scale and the gain holds at `applied`.
void scaleStretch(float* const* channels, std::uint32_t channelCount, std::uint32_t start, std::uint32_t n, float pre,
                  float applied) {
    const f4 low = f4{} - 1.0f, high = f4{} + 1.0f;
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        float* x = channels[c] + start;
        std::uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            f4 y = (load4(x + i) * pre) * applied;
            y = y < low ? low : (high < y ? high : y);
            __builtin_memcpy(x + i, &y, sizeof y);
        }
        for (; i < n; ++i) x[i] = std::clamp((x[i] * pre) * applied, -1.0f, 1.0f);
    }
}

}  // namespace

void PeakLimiterDSP::process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) {
    // Parameters in locals: the stores to the audio could otherwise alias them.
    const float pre = preGainLinear_;
    const float attack = attackCoefficient_;
    const float decay = decayCoefficient_;
    float gain = gain_;
    for (std::uint32_t start = 0; start < frames; start += kStretch) {
        const std::uint32_t end = std::min(frames, start + kStretch);
        // While no frame is over full scale the target is 1. When one smoothing step towards 1
        // leaves the gain where it is (at 1, or where float rounding stalls it just below),
        // every frame of the stretch gets the same gain and nothing else changes: the frame
        // loop's result, in one pass.
        const float next = 1.0f + (1.0f < gain ? attack : decay) * (gain - 1.0f);
        if (next == gain && withinFullScale(channels, channelCount, start, end - start, pre)) {
            scaleStretch(channels, channelCount, start, end - start, pre, std::min(gain, 1.0f));
            continue;
        }
        for (std::uint32_t i = start; i < end; ++i) {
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
    }
    gain_ = gain;
}
