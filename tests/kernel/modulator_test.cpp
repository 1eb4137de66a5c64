/*
 * Checks the Modulator's shared lookup tables and its setters against values worked out here with
 * std::pow and std::sin. The table tests sample indices of the 4096-entry tables and compare note
 * frequencies, ramps and wave shapes. The stored-waveform test checks each stored table's peak and
 * mean. The Modulator tests cover getValueFrequencyScaled, construction defaults, table selection,
 * clamping setters and the live-instance counter, and every check reads the one Tables object that
 * Modulator::tables() returns.
 */
#include "kernel/Modulator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const Modulator::Tables& T() { return Modulator::tables(); }

TEST(ModulatorTables, NoteFrequenciesFollowEqualTemperament) {
    // Note n is 440 Hz * 2^((n - 69) / 12).
    for (int n : {0, 21, 60, 69, 72, 127}) {
        const double expected = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        // The tolerance is relative (one part per million), so note 127 at about 12544 Hz is held
        // to the same precision as note 0.
        EXPECT_NEAR(T().freqTable[n], expected, expected * 1e-6) << n;
    }
    // freqFactors is relative to note 60: one octave up at 72 doubles, and 60 itself is 1.
    EXPECT_NEAR(T().freqFactors[72], 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ(T().freqFactors[60], 1.0f);
}

TEST(ModulatorTables, RampsAndWavesHaveTheirShapes) {
    for (int i : {0, 1, 1024, 2048, 3000, 4095}) {
        // x is the position within one cycle; index 1024 gives x = 0.25, where sin is 1 and
        // waveSine is 1.
        const double x = i / 4096.0;
        const double s = std::sin(2.0 * M_PI * x);
        EXPECT_NEAR(T().waveSine[i], (s + 1.0) / 2.0, 1e-6) << i;
        EXPECT_NEAR(T().waveSaw[i], 1.0 - x, 1e-6) << i;
        EXPECT_NEAR(T().waveSineQuad[i], (s * s * s + 1.0) / 2.0, 1e-6) << i;
        EXPECT_NEAR(T().waveRampExponUp[i], x * x * x, 1e-6) << i;
        EXPECT_FLOAT_EQ(T().waveRampExponDown[i], T().waveRampExponUp[4095 - i]) << i;
        // wave100 spans ten octaves around 440 Hz: x = 0 gives 440/32 = 13.75 Hz, x = 0.5 gives
        // 440 Hz, and x = 1 would reach 14080 Hz.
        EXPECT_NEAR(T().wave100[i], 440.0 * std::pow(2.0, 10.0 * x - 5.0), 1e-6 * T().wave100[i]) << i;
        // wave100 divided by 14080 and weighted by x; at index 2048 this gives 0.03125 * 0.5 =
        // 0.015625.
        EXPECT_NEAR(T().waveRampLogUp[i], 440.0 * std::pow(2.0, 10.0 * x - 5.0) / 14080.0 * x, 1e-6) << i;
        EXPECT_FLOAT_EQ(T().waveRampLogDown[i], T().waveRampLogUp[4095 - i]) << i;
    }
    // Eighth root of |sin|: rises above 0.5 in the first half, falls below in the second.
    EXPECT_NEAR(T().waveSineSquar[1024], 1.0, 1e-6);
    // At 3072 sin is -1; the eighth root of its magnitude is 1, and with the sign kept it maps to
    // 0.
    EXPECT_NEAR(T().waveSineSquar[3072], 0.0, 1e-6);
    // Index 512 is x = 1/8; sin(pi/4) is about 0.707, and its eighth root is about 0.958.
    EXPECT_NEAR(T().waveSineSquar[512], (std::pow(std::sin(M_PI / 4), 0.125) + 1) / 2, 1e-6);
    EXPECT_FLOAT_EQ(T().maxFrequency, 14080.0f);
}

TEST(ModulatorTables, StoredWaveformsAreSingleCyclesOfPeakOneAndZeroMean) {
    for (int t = 0; t < Modulator::kStoredTables; ++t) {
        double peak = 0.0, sum = 0.0;
        for (int i = 0; i < Modulator::kTableLength; ++i) {
            peak = std::max(peak, std::fabs(double(T().stored[t][i])));
            sum += T().stored[t][i];
        }
        // Each table must peak within 0.001 of 1 and have a mean within 0.01 of zero.
        EXPECT_NEAR(peak, 1.0, 1e-3) << t;
        EXPECT_NEAR(sum / Modulator::kTableLength, 0.0, 0.01) << t;
    }
}

TEST(Modulator, FrequencyScaledReadsTheLogRampWithSign) {
    struct Case {
        float in;
        float expected;
    };
    // 0.5 lands on 440 Hz of the 14080 Hz sweep, weighted by 0.5.
    const Case cases[] = {{0.5f, 440.0f / 14080.0f * 0.5f}, {-0.5f, -440.0f / 14080.0f * 0.5f}, {1.0f, 1.0f},
                          {-1.0f, -1.0f}, {7.0f, 1.0f}, {0.0f, 0.0f}, {std::nanf(""), 0.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(Modulator::getValueFrequencyScaled(c.in), c.expected) << c.in;
    // The input is scaled by 4096 to a table index, so 0.25 reads entry 1024.
    EXPECT_FLOAT_EQ(Modulator::getValueFrequencyScaled(0.25f), T().waveRampLogUp[1024]);
}

TEST(Modulator, ConstructionLeavesModeOneSineAtOneHertz) {
    Modulator m;
    EXPECT_EQ(m.getMode(), 1);
    EXPECT_FLOAT_EQ(m.getFrequency(), 1.0f);
    EXPECT_FLOAT_EQ(m.getGain(), 0.5f);
    EXPECT_FLOAT_EQ(m.getShape(), 1.0f);
    EXPECT_FLOAT_EQ(m.getPhase(), 0.0f);
    // The phase runs over 24 bits (see sicvt) and lobits counts those below the table index: 24 -
    // 12 for 4096 entries.
    EXPECT_EQ(m.lobits, 12);
    EXPECT_EQ(m.waveTable1, T().waveSine);
    EXPECT_EQ(m.waveTable2, T().waveSine);
    // 2^24 divided by the sample rate: the phase step for each hertz at 48000 Hz.
    EXPECT_FLOAT_EQ(m.sicvt, 16777216.0f / 48000.0f);
    EXPECT_EQ(m.noise.randseed, 33333u);
    EXPECT_FLOAT_EQ(m.noise.freq, 44100.0f);
}

TEST(Modulator, TableSelectionPairsTheSineWithTheChosenWave) {
    Modulator m;
    struct Case {
        int n;
        const float* first;
        const float* second;
    };
    // Mode n pairs stored[0] with stored[n + 1]; 64 is the last mode that does, and both 65 and -1
    // put the sine in both slots.
    const Case cases[] = {{0, T().stored[0], T().stored[1]},   {1, T().stored[0], T().stored[2]},
                          {2, T().stored[0], T().stored[3]},   {3, T().stored[0], T().stored[4]},
                          {64, T().stored[0], T().stored[65]}, {65, T().waveSine, T().waveSine},
                          {-1, T().waveSine, T().waveSine}};
    for (const auto& c : cases) {
        m.setTable(c.n);
        EXPECT_EQ(m.waveTable1, c.first) << c.n;
        EXPECT_EQ(m.waveTable2, c.second) << c.n;
    }
    m.setTables(T().waveSaw, T().waveSaw, 1024);
    // 1024 entries take 10 index bits, leaving 14 of the 24 phase bits below the index.
    EXPECT_EQ(m.lobits, 14);
    m.setTables(T().waveSaw, T().waveSaw, 0);
    EXPECT_EQ(m.lobits, 0);
}

TEST(Modulator, SettersKeepTheirRanges) {
    Modulator m;
    m.setFrequency(48000.0f);
    // Frequency is clamped to one below the 48000 Hz sample rate, and negative input to 0.
    EXPECT_FLOAT_EQ(m.getFrequency(), 47999.0f);
    m.setFrequency(-3.0f);
    EXPECT_FLOAT_EQ(m.getFrequency(), 0.0f);
    m.setPhase(-0.5f);
    EXPECT_EQ(m.phase, 0);
    m.setPhase(0.25f);
    EXPECT_FLOAT_EQ(m.getPhase(), 0.25f);
    // 0.25 of a cycle is stored as 0.25 * 2^24 = 4194304.
    EXPECT_EQ(m.phase, 4194304);
    m.setGain(2.0f);
    // Gain is clamped to the range -1 to 1.
    EXPECT_FLOAT_EQ(m.getGain(), 1.0f);
    m.setGain(-2.0f);
    EXPECT_FLOAT_EQ(m.getGain(), -1.0f);
    m.setShape(1.5f);
    EXPECT_FLOAT_EQ(m.getShape(), 1.0f);
    m.setSamplerate(0.0f);
    // A zero sample rate is rejected and 48000 is used instead.
    EXPECT_FLOAT_EQ(m.fSamplerate, 48000.0f);
    m.setSamplerate(96000.0f);
    EXPECT_FLOAT_EQ(m.sicvt, 16777216.0f / 96000.0f);
    m.noise.setFrequency(0.5f);
    // 0.5 of the 44100 noise rate gives 22050.
    EXPECT_FLOAT_EQ(m.noise.freq, 22050.0f);
    m.noise.setSamplerate(0.5f);  // 0.25 Hz of noise is raised to the 1 Hz floor
    EXPECT_FLOAT_EQ(m.noise.freq, 1.0f);
}

TEST(Modulator, CountsLiveInstances) {
    const auto before = Modulator::instanceCount();
    {
        Modulator a, b;
        a.init();  // a second init does not count twice
        EXPECT_EQ(Modulator::instanceCount(), before + 2);
    }
    // Leaving the scope destroys both instances, so the count returns to where it started.
    EXPECT_EQ(Modulator::instanceCount(), before);
}

}  // namespace
