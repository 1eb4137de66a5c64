// Wavetable modulation source: a phase accumulator with 24 fractional bits per cycle, a
// frequency, a gain, a shape and two wavetables chosen from a bank of stored single-cycle
// waveforms or from tables the class computes. It also carries a noise source. The flanger
// kernel and every filter of its band-split bank hold one; they configure it but never ask it
// for a value. The class function getValueFrequencyScaled maps a 0-1 control onto the
// logarithmic ramp the filters use as a cutoff coefficient.
//
// The class-wide tables are computed once per process, on first use, and never freed, so any
// thread may construct instances or read the tables at any time.
#pragma once

#include <atomic>
#include <cstdint>

class Modulator;
using ModulatorCallback = void (*)(void* triggerDestination, Modulator* source);

// Noise source settings (frequency as a fraction of the sample rate, volume, mode).
class NoiseOscillator {
public:
    NoiseOscillator();

    // [any-thread] Clears the running noise state.
    void init();
    // [any-thread] Sample rate in Hz; the noise rate follows, kept within 1 Hz..rate.
    void setSamplerate(float rate);
    // [any-thread] Noise rate as a fraction of the sample rate, 0-1.
    void setFrequency(float fraction);

    std::uint32_t randseed = 33333;
    float fFrequency = 1.0f;
    float fVolume = 1.0f;
    std::int64_t lMode = 0;
    float samplerate = 44100.0f;
    float freq = 44100.0f;
    float noise = 0.0f;
    float noise2 = 0.0f;
    float last = 0.0f;
    float inc = 0.0f;
    float skip = 0.0f;
};

class Modulator {
public:
    static constexpr int kTableLength = 4096;
    static constexpr int kStoredTables = 66;  // sine, triangle, saw, square, then tables 3 to 64

    // Class-wide lookup tables, identical in every process.
    struct Tables {
        float freqTable[128];    // MIDI note frequencies in Hz (note 69 = 440 Hz)
        float freqFactors[128];  // freqTable[i] / freqTable[60]
        float waveSine[kTableLength];
        float waveSaw[kTableLength];
        float waveSineSquar[kTableLength];
        float waveSineQuad[kTableLength];
        float waveRampLinUp[kTableLength];
        float waveRampLinDown[kTableLength];
        float waveRampExponUp[kTableLength];
        float waveRampExponDown[kTableLength];
        float wave100[kTableLength];  // 440 Hz * 2^(10x - 5): five octaves either side of 440 Hz
        float waveRampLogUp[kTableLength];
        float waveRampLogDown[kTableLength];
        float maxFrequency;  // 14080 Hz, the top of wave100
        // Stored single-cycle waveforms: [0] sine, [1] triangle, [2] saw, [3] square, then
        // [n + 1] for table n = 3..64; peaks at +-1, mean 0.
        float stored[kStoredTables][kTableLength];
    };

    Modulator();
    ~Modulator();
    Modulator(const Modulator&) = delete;
    Modulator& operator=(const Modulator&) = delete;

    // [any-thread] The class-wide tables, built on first use.
    static const Tables& tables();
    // [any-thread] Instances that ran init and are not yet destroyed.
    static std::uint64_t instanceCount() { return count.load(std::memory_order_relaxed); }

    // [any-thread] Maps a control value -1..1 onto the logarithmic ramp: 0 below 0, 1.0 from 1
    // on, the sign of the input kept.
    static float getValueFrequencyScaled(float value);

    // [main-thread] Back to mode 1, phase 0, 1 Hz, gain 0.5, both tables on the sine.
    void init();
    // [main-thread] Sample rate in Hz; 0 is ignored.
    void setSamplerate(float rate);
    void setMode(std::int32_t mode) { lMode = mode; }
    std::int32_t getMode() const { return lMode; }
    // [main-thread] Phase in cycles, 0 or more (negative gives 0).
    void setPhase(float cycles);
    float getPhase() const;
    // [main-thread] Frequency in Hz, 0 to just below the sample rate.
    void setFrequency(float hz);
    float getFrequency() const { return fFrequency; }
    // [main-thread] Gain -1..1.
    void setGain(float gain);
    float getGain() const { return fGain; }
    // [main-thread] Shape 0..1.
    void setShape(float shape);
    float getShape() const { return fShape; }
    void setNumCycles(std::int32_t n) { numCycles = n; }
    std::int32_t getNumCycles() const { return numCycles; }
    // [main-thread] Restarts the cycle at phase 0 with no output.
    void retrigger();
    // [main-thread] Selects a table pair: 0 sine/triangle, 1 sine/saw, 2 sine/square,
    // 3..64 sine/table n; anything else the computed sine twice.
    void setTable(std::int32_t n);
    // [main-thread] Uses two tables of `length` entries; `lobits` follows the length.
    void setTables(const float* first, const float* second, std::int64_t length);

    ModulatorCallback onCycleEnd = nullptr;
    ModulatorCallback onSyncReceived = nullptr;
    void* triggerDestination = nullptr;
    NoiseOscillator noise;
    bool isBidirectional = false;
    std::int32_t lMode = 9;
    float fSamplerate = 48000.0f;
    float fFrequency = 1.0f;
    float fGain = 1.0f;
    float fShape = 1.0f;
    float currentValue = 0.0f;
    float sicvt = 16777216.0f / 48000.0f;  // phase units per second per hertz
    std::int64_t lobits = 12;              // fractional phase bits below the table index
    std::int64_t phase = 0;                // 2^24 per cycle
    std::int64_t currentIndex = 0;
    std::int32_t cycles = 0;
    std::int32_t numCycles = 0;
    const float* waveTable1 = nullptr;
    const float* waveTable2 = nullptr;

private:
    static std::atomic<std::uint64_t> count;
    bool counted_ = false;
};
