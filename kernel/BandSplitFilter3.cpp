/*
 * Sets up the splitter's filters and buffers, and passes normalised cutoffs through to each
 * filter's coefficient computation. Each filter recomputes its coefficients on every cutoff change
 * and skips the work only when the clamped values match those it last used.
 */
#include "kernel/BandSplitFilter3.h"

#include <algorithm>

SVFilter4Pole1::SVFilter4Pole1() { init(); }

void SVFilter4Pole1::init() {
    cutoff = resonance = booster = cf = cq = 0.0f;
    b1 = r1 = b2 = r2 = b3 = r3 = b4 = r4 = 0.0f;
    reset();
}

void SVFilter4Pole1::reset() {
    // Zeroing cutoff before processParameters makes its equality check fail, because the
    // coefficient is at least 0.0012, so the coefficients are always recomputed here.
    resonance = cutoff = booster = cq = cf = 0.0f;
    b1 = r1 = b2 = r2 = b3 = r3 = b4 = r4 = 0.0f;
    fMode = 0.0f;
    fCutoff = 0.5f;
    fResonance = 0.0f;
    processParameters();
}

void SVFilter4Pole1::setCutoff(float value) {
    fCutoff = value;
    processParameters();
}

void SVFilter4Pole1::processParameters() {
    float c = Modulator::getValueFrequencyScaled(fCutoff);
    if (double(c) < 0.0012) {
        c = 0.0012f;
    } else if (c > 1.0f) {
        c = 1.0f;
    }
    const float q = std::clamp(fResonance, 0.0f, 1.0f);
    if (cutoff == c && resonance == q) return;
    cutoff = c;
    resonance = q;
    // Example: resonance 0 and cutoff coefficient 1 give q2 = 0.05, booster = 1.65 and cq = 1 /
    // (0.05 * 1 * 25) = 0.8.
    const float q2 = q * q + 0.05f;
    booster = 0.7f + (1.0f - q2);
    cf = c;
    cq = 1.0f / (q2 * (1.0f + (1.0f - c)) * 25.0f);
}

BandSplitFilter3::BandSplitFilter3() {
    setSamplerate(48000.0f);
    reset();
    // The first split point is set while the second still holds its default 0.66, so 0.333 passes
    // the min; the second then becomes 0.666, above it.
    setCutoff1(0.333f);
    setCutoff2(0.666f);
}

void BandSplitFilter3::setSamplerate(float rate) {
    fSamplerate = rate;
    hpf[0].setSamplerate(rate);
    hpf[1].setSamplerate(rate);
    lpf[0].setSamplerate(rate);
    lpf[1].setSamplerate(rate);
}

void BandSplitFilter3::init() {
    clear();
    hpf[0].reset();
    hpf[1].reset();
    lpf[0].reset();
    lpf[1].reset();
}

void BandSplitFilter3::clear() {
    for (auto* buffer : {bufferLP, bufferHP, bufferBP}) {
        for (int c = 0; c < kChannels; ++c) std::fill_n(buffer[c], kBufferFrames, 0.0f);
    }
}

void BandSplitFilter3::setCutoff1(float value) {
    // The negated range test also rejects NaN, which fails both comparisons.
    if (!(value >= 0.0f && value <= 1.0f)) return;
    fCutoff1 = std::min(value, fCutoff2);
    lpf[0].setCutoff(fCutoff1);
    lpf[1].setCutoff(fCutoff1);
}

void BandSplitFilter3::setCutoff2(float value) {
    if (!(value >= 0.0f && value <= 1.0f)) return;
    fCutoff2 = std::max(value, fCutoff1);
    hpf[0].setCutoff(fCutoff2);
    hpf[1].setCutoff(fCutoff2);
}
