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
constexpr std::uint32_t kStretch = 256;

// Eight lanes (two SSE registers in the baseline build, one AVX register in the AVX2
// version picked at load time); the lanes do what the frame loop does, so both give the same bits.
typedef float f8 __attribute__((vector_size(32)));
typedef int i8 __attribute__((vector_size(32)));

// Not under ThreadSanitizer: the clones are picked by an ifunc resolver, which runs while the
// library is relocated, before the sanitizer's runtime is up, and its instrumented code crashes.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define QOV_LIMITER_CLONES __attribute__((target_clones("default", "avx2")))
#else
#define QOV_LIMITER_CLONES
#endif

// True when every sample of channels[c][start, start + n) times `pre` is a number within
// full scale (|x * pre| <= 1; NaN and infinities are not).
QOV_LIMITER_CLONES
bool withinFullScale(float* const* channels, std::uint32_t channelCount, std::uint32_t start, std::uint32_t n,
                     float pre) {
    const f8 one = f8{} + 1.0f;
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        const float* x = channels[c] + start;
        i8 fine = i8{} - 1;
        std::uint32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            f8 y;
            __builtin_memcpy(&y, x + i, sizeof y);
            y *= pre;
            fine &= (f8)((i8)y & 0x7FFFFFFF) <= one;
        }
        for (int k = 1; k < 8; ++k) fine[0] &= fine[k];
        if (fine[0] == 0) return false;
        for (; i < n; ++i) {
            if (!(std::fabs(x[i] * pre) <= 1.0f)) return false;
        }
    }
    return true;
}

// channels[c][i] = channels[c][i] * pre * applied over the stretch: what the frame loop writes
// when every |x * pre| is at most 1 and the gain holds at `applied` (0 to 1). The frame loop's
// clamp to full scale changes nothing then: a product of magnitude at most 1 rounds to at most 1.
QOV_LIMITER_CLONES
void scaleStretch(float* const* channels, std::uint32_t channelCount, std::uint32_t start, std::uint32_t n, float pre,
                  float applied) {
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        float* x = channels[c] + start;
        std::uint32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            f8 y;
            __builtin_memcpy(&y, x + i, sizeof y);
            y = (y * pre) * applied;
            __builtin_memcpy(x + i, &y, sizeof y);
        }
        for (; i < n; ++i) x[i] = (x[i] * pre) * applied;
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
        const float held = std::min(gain, 1.0f);
        if (next == gain && held >= 0.0f && withinFullScale(channels, channelCount, start, end - start, pre)) {
            scaleStretch(channels, channelCount, start, end - start, pre, held);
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
