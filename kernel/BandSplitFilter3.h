// Three-band splitter state for a stereo signal: a low-pass and a high-pass four-pole
// state-variable filter per channel, three stereo band buffers and three band gains. The
// flanger kernel holds one, passes it every sample-rate change and resets it, but nothing
// processes audio through it, so it never affects the output. Cutoffs are normalised (0-1) and
// mapped to a filter coefficient through the modulator's logarithmic ramp.
// Configured on the thread that configures the kernel (main thread).
#pragma once

#include "kernel/Modulator.h"

#include <cstdint>

// Linear glide from the current value to a destination over `time` samples.
class Interpolator2 {
public:
    // [main-thread] Jumps to `value` at once.
    void setInitialValue(float value) { currentValue = destinationValue = value; }

    float destinationValue = 0.5f;
    float currentValue = 0.5f;
    float increase = 0.0f;
    std::int64_t time = 1024;
    std::int64_t delay = 0;
};

// Four-pole state-variable filter with normalised cutoff and resonance.
class SVFilter4Pole1 {
public:
    SVFilter4Pole1();

    // [main-thread] Clears the coefficients and state, then reset().
    void init();
    // [main-thread] Clears the state and returns to cutoff 0.5, resonance 0, mode 0.
    void reset();
    // [main-thread] Sample rate in Hz; stored only.
    void setSamplerate(float rate) { fSamplerate = rate; }
    // [main-thread] Normalised cutoff 0-1; recomputes the coefficients.
    void setCutoff(float cutoff);
    // [main-thread] Turns the requested cutoff and resonance into coefficients (cutoff
    // coefficient kept within 0.0012..1, resonance within 0..1); nothing changes when both
    // equal the last values used.
    void processParameters();

    float fPoles = 3.0f;
    float fMode = 0.0f;
    float fSamplerate = 48000.0f;
    float f = 0.0f;
    float fCutoff = 0.5f;
    float fResonance = 0.0f;
    float cutoff = 0.0f;
    float resonance = 0.0f;
    float booster = 0.0f;
    float cf = 0.0f;
    float cq = 0.0f;
    float b1 = 0.0f, r1 = 0.0f, b2 = 0.0f, r2 = 0.0f, b3 = 0.0f, r3 = 0.0f, b4 = 0.0f, r4 = 0.0f;
    Interpolator2 interpolator;
    Modulator modulator;
};

class BandSplitFilter3 {
public:
    static constexpr int kChannels = 2;
    static constexpr int kBufferFrames = 4096;

    BandSplitFilter3();

    // [main-thread] Sample rate in Hz for all four filters.
    void setSamplerate(float rate);
    // [main-thread] init(): clears the band buffers and resets the filters (each back to cutoff
    // 0.5; the split points are not reapplied).
    void reset() { init(); }
    void init();
    // [main-thread] Writes silence into the six channel buffers.
    void clear();
    // [main-thread] Low/band split point 0-1 (other values ignored), never above the second.
    void setCutoff1(float value);
    // [main-thread] Band/high split point 0-1 (other values ignored), never below the first.
    void setCutoff2(float value);

    float fGainLP = 1.0f;
    float fGainBP = 1.0f;
    float fGainHP = 1.0f;
    float fSamplerate = 48000.0f;
    float fCutoff1 = 0.33f;
    float fCutoff2 = 0.66f;
    float bufferLP[kChannels][kBufferFrames];
    float bufferHP[kChannels][kBufferFrames];
    float bufferBP[kChannels][kBufferFrames];
    SVFilter4Pole1 lpf[kChannels];
    SVFilter4Pole1 hpf[kChannels];
};
