/*
 * Builds the class-wide lookup tables once and implements the setters of Modulator and
 * NoiseOscillator. tables() creates a single Tables object the first time it is called and never
 * frees it; the object holds note frequencies, computed 0-1 waveforms and ramps, and the stored
 * single-cycle waveforms. setTable and getValueFrequencyScaled read from that object. A
 * Modulator's constructor sets the sample rate before init, and init counts the instance once in a
 * shared atomic counter that the destructor decrements. The setters clamp inputs that are out of
 * range instead of rejecting them.
 */
#include "kernel/Modulator.h"

#include <cmath>
#include <algorithm>
#include <vector>

std::atomic<std::uint64_t> Modulator::count{0};

namespace {

constexpr double kSemitone = 1.059463094359;
constexpr double kTwoPi = 6.283185307179586;

// Scales the table so its largest magnitude becomes 1. A table that is all zeros is left as it is,
// so there is never a division by zero.
void normalise(float* table) {
    float peak = 0.0f;
    for (int i = 0; i < Modulator::kTableLength; ++i) peak = std::max(peak, std::fabs(table[i]));
    if (peak > 0.0f) {
        for (int i = 0; i < Modulator::kTableLength; ++i) table[i] /= peak;
    }
}

// The stored waveforms: four classic shapes, then additive spectra of growing brightness with
// varied harmonic weights and phases, each one cycle with peak 1 and zero mean.
void buildStoredTables(Modulator::Tables& t) {
    constexpr int n = Modulator::kTableLength;
    std::vector<float> sine(n);
    for (int i = 0; i < n; ++i) sine[i] = float(std::sin(kTwoPi * i / n));

    for (int i = 0; i < n; ++i) {
        const double x = double(i) / n;
        t.stored[0][i] = sine[i];
        // Triangle: it rises from 0 to 1 over the first quarter, falls to -1 by three quarters,
        // then rises back toward 0.
        t.stored[1][i] = float(x < 0.25 ? 4 * x : x < 0.75 ? 2 - 4 * x : 4 * x - 4);
        // Saw: it falls from just below 1 to just above -1. Entry 0 is set to 0, so the cycle
        // starts at its mean rather than at the peak.
        t.stored[2][i] = float(i == 0 ? 0.0 : 1.0 - 2.0 * x);
        // Square: 1 in the first half and -1 in the second, with 0 at both transitions.
        t.stored[3][i] = (i == 0 || i == n / 2) ? 0.0f : (i < n / 2 ? 1.0f : -1.0f);
    }
    // Table n is written to stored[n + 1], which fills stored[4] to stored[65]. For table 3: 1 + 9
    // % 40 gives 10 harmonics, tilt is 0.5 + 0.25 * 3 = 1.25, and 3 % 3 == 0 makes it odd only, so
    // harmonics 1, 3, 5, 7 and 9 are summed at 1/k^1.25.
    for (int table = 3; table <= 64; ++table) {
        float* out = t.stored[table + 1];
        const int harmonics = 1 + (table * 3) % 40;
        const double tilt = 0.5 + 0.25 * (table % 7);
        const bool oddOnly = table % 3 == 0;
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        for (int k = 1; k <= harmonics; ++k) {
            if (oddOnly && k % 2 == 0) continue;
            const float amplitude = float(1.0 / std::pow(double(k), tilt));
            const int shift = (k * table * 97) % n;  // a phase per harmonic
            for (int i = 0; i < n; ++i) {
                // Reading the sine at k * i produces harmonic k. Adding shift rotates the start of
                // that harmonic, and % n wraps the index around the cycle.
                out[i] += amplitude * sine[(std::int64_t(k) * i + shift) % n];
            }
        }
        normalise(out);
    }
}

Modulator::Tables* buildTables() {
    // Leaked on purpose: the tables live as long as the process, so no reader ever sees them torn
    // or freed.
    auto* t = new Modulator::Tables();
    // The start, 6.875 Hz raised three semitones, is about 8.18 Hz for note 0. After 69 more
    // semitones the table reaches 440 Hz at note 69.
    double f = 6.875 * kSemitone * kSemitone * kSemitone;
    for (int i = 0; i < 128; ++i) {
        t->freqTable[i] = float(f);
        f *= kSemitone;
    }
    // Ratios to note 60: entry 60 is exactly 1, and each octave up or down doubles or halves the
    // ratio.
    for (int i = 0; i < 128; ++i) t->freqFactors[i] = t->freqTable[i] / t->freqTable[60];

    constexpr int n = Modulator::kTableLength;
    for (int i = 0; i < n; ++i) {
        // 0.00024414063 is 1/4096, so x runs from 0 to just under 1 across the table.
        const float x = 0.00024414063f * float(i);
        const float s = std::sin(6.2831855f * x);
        // The sine is moved from -1..1 into 0..1.
        t->waveSine[i] = (s + 1.0f) * 0.5f;
        t->waveSaw[i] = 1.0f - x;
        // The eighth root of |sin| pushes the curve toward a square. The first half sits above 0.5
        // and the second half below it.
        const float r = std::sqrt(std::sqrt(std::sqrt(std::fabs(s))));
        t->waveSineSquar[i] = i < n / 2 ? (r + 1.0f) * 0.5f : (1.0f - r) * 0.5f;
        t->waveSineQuad[i] = (s * s * s + 1.0f) * 0.5f;
        t->waveRampLinUp[i] = x;
        t->waveRampLinDown[i] = 1.0f - x;
        t->waveRampExponUp[i] = x * x * x;
    }
    // A reversed copy, so this ramp falls from the last value of the up ramp to 0.
    for (int i = 0; i < n; ++i) t->waveRampExponDown[i] = t->waveRampExponUp[n - 1 - i];
    t->maxFrequency = 440.0f * std::pow(2.0f, 5.0f);
    for (int i = 0; i < n; ++i) {
        const float x = 0.00024414063f * float(i);
        // x = 0 gives 440 / 32 = 13.75 Hz, x = 0.5 gives 440 Hz, and the table approaches
        // maxFrequency (440 * 32 = 14080 Hz).
        t->wave100[i] = 440.0f * std::pow(2.0f, 10.0f * x - 5.0f);
    }
    for (int i = 0; i < n; ++i) {
        const float x = 0.00024414063f * float(i);
        // Each entry is divided by 14080 and weighted by x. At x = 0.5 this gives 440 / 14080 *
        // 0.5 = 0.015625, and the values approach 1 at the end of the table.
        t->waveRampLogUp[i] = t->wave100[i] / t->maxFrequency * x;
    }
    for (int i = 0; i < n; ++i) t->waveRampLogDown[i] = t->waveRampLogUp[n - 1 - i];
    buildStoredTables(*t);
    return t;
}

}  // namespace

const Modulator::Tables& Modulator::tables() {
    static const Tables* const shared = buildTables();  // thread-safe one-time initialisation
    return *shared;
}

float Modulator::getValueFrequencyScaled(float value) {
    // The magnitude becomes an index into the 4096-entry ramp. For example, 0.5 gives index 2048,
    // which reads 0.015625. Magnitudes of 1 or more take the branch that returns 1, so index 4096
    // is never read.
    const float scaled = std::fabs(value) * 4096.0f;
    float r = 0.0f;
    if (scaled >= 4096.0f) {
        r = 1.0f;
    } else if (scaled >= 0.0f) {  // false for NaN, which maps to 0
        r = tables().waveRampLogUp[static_cast<int>(scaled)];
    }
    return value < 0.0f ? -r : r;
}

Modulator::Modulator() {
    // The sample rate is set first because the setFrequency call inside init clamps against it.
    setSamplerate(48000.0f);
    init();
}

Modulator::~Modulator() {
    // Only an instance that init counted decrements the counter, so the count matches live,
    // initialised instances.
    if (counted_) count.fetch_sub(1, std::memory_order_relaxed);
}

void Modulator::init() {
    (void)tables();
    // A repeated init counts the instance only once.
    if (!counted_) {
        count.fetch_add(1, std::memory_order_relaxed);
        counted_ = true;
    }
    lobits = 12;
    setMode(1);
    setPhase(0.0f);
    setFrequency(1.0f);
    setGain(0.5f);
    retrigger();
    // 65 lies outside 0..64, so both tables start on the computed sine.
    setTable(65);
}

void Modulator::setSamplerate(float rate) {
    // A rate of 0 is ignored, so sicvt never divides by zero.
    if (rate == 0.0f) return;
    fSamplerate = rate;
    // 2^24 phase units per cycle divided by the rate: at 48000 Hz this is about 349.5 units per
    // sample per hertz.
    sicvt = 16777216.0f / rate;
}

void Modulator::setPhase(float cycles) {
    // Negative and NaN give 0; phases beyond 2^38 cycles saturate instead of overflowing.
    if (!(cycles > 0.0f)) {
        phase = 0;
    } else {
        // The cap of 4e18 units stays below the int64 maximum, so the conversion cannot overflow.
        phase = static_cast<std::int64_t>(std::fmin(16777216.0 * double(cycles), 4.0e18));
    }
}

float Modulator::getPhase() const { return float(double(phase) / 16777216.0); }

void Modulator::setFrequency(float hz) {
    fFrequency = hz;
    if (fFrequency < 0.0f) {
        fFrequency = 0.0f;
    } else if (fFrequency >= fSamplerate) {
        // The frequency is kept below the sample rate: at 48000 Hz a request for 50000 Hz becomes
        // 47999 Hz.
        fFrequency = fSamplerate - 1.0f;
    }
}

void Modulator::setGain(float gain) { fGain = std::fmax(-1.0f, std::fmin(1.0f, gain)); }
void Modulator::setShape(float shape) { fShape = std::fmax(0.0f, std::fmin(1.0f, shape)); }

void Modulator::retrigger() {
    setPhase(0.0f);
    currentIndex = 0;
    cycles = 0;
    currentValue = 0.0f;
}

void Modulator::setTable(std::int32_t n) {
    const Tables& t = tables();
    if (n >= 0 && n <= 64) {
        const float* second = n == 0 ? t.stored[1] : n == 1 ? t.stored[2] : n == 2 ? t.stored[3] : t.stored[n + 1];
        setTables(t.stored[0], second, kTableLength);
    } else {
        setTables(t.waveSine, t.waveSine, kTableLength);
    }
}

void Modulator::setTables(const float* first, const float* second, std::int64_t length) {
    waveTable1 = first;
    waveTable2 = second;
    std::int64_t bits = 0;
    std::int64_t l = length;
    // Doubles l until bit 24 is set and counts the doublings. A length of 4096 = 2^12 needs 12, so
    // lobits becomes 12. A length of 0, or of 2^24 or more, leaves lobits at 0.
    while (l > 0 && l < (std::int64_t(1) << 24) * 2 && !(l & (std::int64_t(1) << 24))) {
        l <<= 1;
        ++bits;
    }
    lobits = bits;
}

NoiseOscillator::NoiseOscillator() {
    init();
    // setSamplerate derives freq from the default fraction and clamps it to 1..rate. setFrequency
    // then applies the fraction again, clamped to 0-1.
    setSamplerate(44100.0f);
    setFrequency(fFrequency);
}

void NoiseOscillator::init() {
    noise = noise2 = last = inc = skip = 0.0f;
}

void NoiseOscillator::setSamplerate(float rate) {
    samplerate = rate;
    // freq in Hz is the fraction times the rate, held to 1..rate. For example, a fraction of
    // 0.00001 at 44100 Hz gives 0.441, which is raised to 1.
    freq = fFrequency * rate;
    if (freq < 1.0f) {
        freq = 1.0f;
    } else if (freq > rate) {
        freq = rate;
    }
}

void NoiseOscillator::setFrequency(float fraction) {
    fFrequency = std::fmax(0.0f, std::fmin(1.0f, fraction));
    // This path has no 1 Hz floor: a fraction of 0 gives freq 0.
    freq = fFrequency * samplerate;
}
