// Signal core of the built-in peak limiter: a stereo-linked peak limiter without look-ahead.
// Each frame is scaled by the pre-gain, its loudest channel gives the gain that would bring
// it to full scale, and a smoothed gain follows that target with the attack time (towards more
// reduction) and the decay time (back towards unity). The applied gain is never above the
// target of the current frame, so no output sample exceeds 0 dBFS (1.0) whatever the settings;
// the smoothing only shapes how the reduction is held and released. Samples that are not
// finite come out as silence and leave the gain alone. Stretches with nothing over full scale
// while the gain holds still (at unity, or where float rounding stalls it just below) are
// scaled in one vector pass, with the same result as the frame loop.
//
// prepare() and reset() run while nothing renders ([main-thread]); the setters and process()
// run on the render thread, allocate nothing and take no lock.
#pragma once

#include <cstdint>

class PeakLimiterDSP {
public:
    static constexpr double kMinAttackTime = 0.001;
    static constexpr double kMaxAttackTime = 0.03;
    static constexpr double kMinDecayTime = 0.001;
    static constexpr double kMaxDecayTime = 0.06;
    static constexpr double kMinPreGain = -40.0;
    static constexpr double kMaxPreGain = 40.0;
    static constexpr double kDefaultAttackTime = 0.012;
    static constexpr double kDefaultDecayTime = 0.024;
    static constexpr double kDefaultPreGain = 0.0;

    PeakLimiterDSP();

    // [main-thread] Sample rate in Hz (finite, > 0; others are ignored); recomputes the
    // smoothing and resets the gain.
    void prepare(double sampleRate);
    // [main-thread] Gain back to unity.
    void reset() { gain_ = 1.0f; }

    // [render-thread] Attack time in seconds, 0.001–0.03 (clamped; NaN ignored).
    void setAttackTime(double seconds);
    // [render-thread] Decay time in seconds, 0.001–0.06 (clamped; NaN ignored).
    void setDecayTime(double seconds);
    // [render-thread] Pre-gain in dB, -40–40 (clamped; NaN ignored).
    void setPreGain(double decibels);

    double attackTime() const { return attackTime_; }
    double decayTime() const { return decayTime_; }
    double preGain() const { return preGainDb_; }
    double sampleRate() const { return sampleRate_; }
    // Gain the smoother holds now (1 = no reduction).
    float currentGain() const { return gain_; }

    // [render-thread] Limits `frames` frames of `channelCount` deinterleaved channels in place.
    void process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames);

private:
    void updateCoefficients();

    double sampleRate_ = 44100.0;
    double attackTime_ = kDefaultAttackTime;
    double decayTime_ = kDefaultDecayTime;
    double preGainDb_ = kDefaultPreGain;
    float preGainLinear_ = 1.0f;
    float attackCoefficient_ = 0.0f;
    float decayCoefficient_ = 0.0f;
    float gain_ = 1.0f;
};
