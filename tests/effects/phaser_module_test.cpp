// Stereo phaser module: metadata, the LFO-driven corner frequency, the stereo-phase and reset
// handling, stage-count changes and the all-pass notch response.
#include "effects/phaser_audio_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "block_signal_checks.h"
#include "module_block_host.h"
#include "module_metadata_checks.h"

namespace {

using effects::phaser_audio_module;
constexpr double pi = std::numbers::pi;

// First-order all-pass coefficient whose -90 degree point the phaser puts at f / 2 Hz:
// w = f * (pi / 2) / sr, a = (tan w - 1) / (tan w + 1).
float allpass_coeff(double f, double sr)
{
    // The casts keep the computation in float. For example, f = 1000 and sr = 48000 give w ≈
    // 0.03272 and tan w ≈ 0.03273, so a ≈ (0.03273 − 1) / 1.03273 ≈ −0.9366.
    const float t = std::tan(static_cast<float>(f * (pi / 2) * static_cast<float>(1.0 / sr)));
    return (t - 1) / (1 + t);
}

TEST(PhaserModule, MetadataDescribesTheModule)
{
    phaser_audio_module m;
    const effects::plugin_metadata_iface& md = *m.get_metadata_iface();
    metatest::expect_identity(md, {.name = "phaser",
                                   .id = "phaser",
                                   .label = "Phaser",
                                   .param_count = 21,
                                   .unique_id = 33924u,
                                   .info_label = "Phaser",
                                   .plugin_type = "ModulatorPlugin"});
    EXPECT_FALSE(md.requires_midi());
    EXPECT_TRUE(md.get_simulate_stereo_input());
    EXPECT_TRUE(md.sends_live_updates());
    const char* ports[] = {"In L", "In R", "Out L", "Out R"};
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(md.get_port_names()[i], ports[i]);

    // Slots 0 to 11 in table order. The stereo meter rows follow from slot 12, and slot 20 (the
    // LFO) is checked alone below, which makes 21 parameters.
    const metatest::param_row rows[] = {
        {"base_freq", "Center Freq", 1000, 20, 20000, 0, 0x3100120}, {"mod_depth", "Mod depth", 4000, 0, 10800, 0, 0x6000110},
        {"mod_rate", "Mod rate", 0.1f, 0.01f, 20, 0, 0x3000120},   {"feedback", "Feedback", 0.5f, -0.99f, 0.99f, 0, 0x2000140},
        {"stages", "# Stages", 6, 1, 12, 12, 0x111},               {"stereo", "Stereo phase", 180, 0, 360, 9, 0x9000110},
        {"reset", "Reset", 0, 0, 1, 2, 0x602},                      {"amount", "Amount", 0.5f, 0, 4, 0, 0x2010130},
        {"dry", "Dry Amount", 1, 0, 4, 0, 0x2010130},               {"on", "Active", 1, 0, 1, 0, 0x302},
        {"level_in", "Input Gain", 1, 0.015625f, 64, 0, 0x1010130}, {"level_out", "Output Gain", 1, 0.015625f, 64, 0, 0x1010130},
    };
    metatest::expect_params(md, rows);
    metatest::expect_params(md, metatest::stereo_meter_rows, 12);
    metatest::expect_param(md.get_param_props(20), {"lfo", "LFO", 1, 0, 1, 0, 0x302});
    // No parameter of this module has a list of choices.
    for (int i = 0; i < 21; i++)
        EXPECT_EQ(md.get_param_props(i)->choices, nullptr) << md.get_param_props(i)->short_name;

    // The module's own values: table defaults for slots 0-11, everything else 0 (LFO off).
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(m.par[i], rows[i].def) << i;
    // The table gives the LFO a default of 1, but the module itself starts with 0 in that slot.
    EXPECT_EQ(m.par[20], 0.f);
    for (int i = 0; i < 21; i++)
        EXPECT_EQ(m.params[i], &m.par[i]);
    // The left phaser starts with the table's default of 6 stages, and its LFO is inactive to
    // match par[20] = 0.
    EXPECT_EQ(m.left.stages, 6);
    EXPECT_EQ(m.left.lfo_active, 0);
}

TEST(PhaserModule, CornerFrequencyFollowsCentreDepthAndLimits)
{
    struct Row {
        float base, depth;
        unsigned sr;
        std::uint32_t phase;
        double expected_hz;
    };
    // A depth of 1200 cents spans one octave: three quarters of a cycle gives the bottom, 1000 / 2
    // = 500 Hz, and a quarter gives the peak, 1000 · 2^(32767/16384 − 1), just under 2000 Hz. With
    // 2400 cents the bottom is 440 / 4 = 110 Hz, and an eighth of a cycle gives 880 Hz.
    const Row rows[] = {
        {1000, 0, 48000, 0x12345678, 1000},      // no depth: the LFO has no effect
        {20000, 0, 32000, 0, 15680},             // limited to 0.49 * sr
        {5, 0, 48000, 0, 10},                    // raised to 10 Hz
        // The LFO folds its phase into a triangle that starts at the centre, peaks a quarter
        // cycle later and bottoms out at three quarters.
        {1000, 1200, 48000, 0, 1000},
        {1000, 1200, 48000, 0xC0000000u, 500},
        {1000, 1200, 48000, 0x40000000u, 1000 * std::pow(2.0, 32767.0 / 16384 - 1)},
        {440, 2400, 44100, 0xC0000000u, 110},
        {440, 2400, 44100, 0x20000000u, 880},    // half way up: one of the two octaves
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.base << " Hz, " << r.depth << " cents, phase " << r.phase);
        phaser_audio_module m;
        m.set_sample_rate(r.sr);
        // The LFO is inactive, yet the rows with a depth expect control_step to apply the phase
        // set here. Only the left phaser is examined.
        dsp::simple_phaser& p = m.left;
        p.set_base_frq(r.base);
        p.set_mod_depth(r.depth);
        p.set_lfo_active(0);
        p.phase.set(r.phase);
        p.control_step();
        // An all-pass needs a0 equal to b1, which the next check asserts.
        EXPECT_NEAR(p.stage1.a0, allpass_coeff(r.expected_hz, r.sr), 2e-6);
        EXPECT_EQ(p.stage1.b1, p.stage1.a0);
    }
}

TEST(PhaserModule, CornerMovesOnlyEveryThirtyTwoSamples)
{
    phaser_audio_module m;
    m.set_sample_rate(48000);
    // At 20 Hz with the LFO on, the phase moves far enough within 32 samples that the coefficient
    // visibly changes at the next control step.
    m.par[phaser_audio_module::par_rate] = 20.f;
    m.par[phaser_audio_module::par_lfo] = 1.f;
    m.activate();
    m.left.reset();
    const float after_reset = m.left.stage1.a0;
    std::vector<float> in(32, 0.1f), out(32);
    // Processing 31 samples does not reach a control step, so the coefficient still holds its
    // value from the reset. The 32nd sample triggers the step.
    m.left.process(out.data(), in.data(), 31, true, 1.f, 1.f);
    EXPECT_EQ(m.left.stage1.a0, after_reset);
    m.left.process(out.data(), in.data(), 1, true, 1.f, 1.f);
    EXPECT_NE(m.left.stage1.a0, after_reset);
}

TEST(PhaserModule, ResetRequestRestartsBothLfosUntilCleared)
{
    phaser_audio_module m;
    m.set_sample_rate(48000);
    m.par[phaser_audio_module::par_lfo] = 1.f;
    m.par[phaser_audio_module::par_stereo] = 90.f;
    m.activate();
    const blocktest::stereo silence(256);
    blocktest::run_blocks(m, silence);
    // Asserted first so that the later comparisons with 0 show a real restart and not a phase that
    // never moved.
    ASSERT_NE(m.left.phase.get(), 0u);

    m.par[phaser_audio_module::par_reset] = 1.f;
    // Two rounds show that while par_reset stays at 1, each params_changed restarts the LFOs
    // again. The right phase 90/360 · 2^32 equals 0x40000000.
    for (int round = 0; round < 2; round++) {
        blocktest::run_blocks(m, silence);
        m.params_changed();
        EXPECT_TRUE(m.clear_reset);
        EXPECT_EQ(m.left.phase.get(), 0u);
        EXPECT_EQ(m.right.phase.get(), 0x40000000u) << "a quarter cycle for 90 degrees";
    }
    // Clearing the reset puts the slot back to 0 and drops clear_reset, after which params_changed
    // leaves the phases alone.
    m.params_reset();
    EXPECT_EQ(m.par[phaser_audio_module::par_reset], 0.f);
    EXPECT_FALSE(m.clear_reset);
    blocktest::run_blocks(m, silence);
    const std::uint32_t left_phase = m.left.phase.get();
    m.params_changed();
    EXPECT_EQ(m.left.phase.get(), left_phase) << "without a request the LFOs run on";
}

TEST(PhaserModule, StereoPhaseMovesOnlyTheRightLfo)
{
    phaser_audio_module m;
    m.set_sample_rate(48000);
    m.par[phaser_audio_module::par_lfo] = 1.f;
    m.activate();
    m.left.phase.set(0x10000000u);
    m.right.phase.set(0x99999999u);

    m.par[phaser_audio_module::par_stereo] = 180.f + 0.03f; // below 0.0001 of a cycle
    m.params_changed();
    // 0.03 degrees is 0.03 / 360 ≈ 8.3e-5 of a cycle, so both phases stay where they were set.
    EXPECT_EQ(m.right.phase.get(), 0x99999999u);
    EXPECT_EQ(m.left.phase.get(), 0x10000000u);

    m.par[phaser_audio_module::par_stereo] = 270.f;
    m.params_changed();
    EXPECT_EQ(m.left.phase.get(), 0x10000000u);
    // 270 degrees is 0.75 of a cycle, which is 0xC0000000. The right phase is rebuilt from the
    // left: 0x10000000 + 0xC0000000 = 0xD0000000. The left phase stays unchanged.
    EXPECT_EQ(m.right.phase.get(), 0x10000000u + 0xC0000000u);
    EXPECT_FLOAT_EQ(m.last_r_phase, 0.75f);
}

TEST(PhaserModule, StageCountChangesKeepMemoriesAndStayInRange)
{
    float x1[12], y1[12];
    for (int i = 0; i < 12; i++)
        x1[i] = y1[i] = 100.f + i;
    dsp::simple_phaser p(12, x1, y1);
    EXPECT_EQ(p.stages, 12);

    // Growing from 4 copies stage 3's memories into the new stages; 20 stops at 12; a count
    // of zero or below leaves the chain empty.
    p.set_stages(4);
    // The memories are overwritten with their indices after the chain has shrunk to 4, so the
    // growth to 6 shows which values it copies.
    for (int i = 0; i < 12; i++)
        x1[i] = y1[i] = static_cast<float>(i);
    p.set_stages(6);
    EXPECT_EQ(p.stages, 6);
    EXPECT_EQ(x1[4], 3.f);
    EXPECT_EQ(x1[5], 3.f);
    EXPECT_EQ(y1[5], 3.f);
    EXPECT_EQ(x1[6], 6.f) << "stages beyond the new count are untouched";

    // Requests above 12 stop at 12, and zero or negative requests leave 0 stages.
    const std::pair<int, int> counts[] = {{20, 12}, {-3, 0}, {0, 0}, {12, 12}}; // request, result
    for (auto [request, result] : counts) {
        p.set_stages(request);
        EXPECT_EQ(p.stages, result) << request;
    }
    p.set_stages(-5);
    p.set_stages(2);
    // x1[1] held 1 before the chain was emptied. Reading 0 here shows that regrowing from 0 stages
    // clears the memories and does not keep them.
    EXPECT_EQ(x1[0], 0.f) << "an empty chain grows from silence";
    EXPECT_EQ(x1[1], 0.f);

    phaser_audio_module m;
    // The limits also hold through the module's parameter slot. The huge positive value is checked
    // on the left phaser and the negative one on the right.
    m.par[phaser_audio_module::par_stages] = 1e12f;
    m.params_changed();
    EXPECT_EQ(m.left.stages, 12);
    m.par[phaser_audio_module::par_stages] = -1e12f;
    m.params_changed();
    EXPECT_EQ(m.right.stages, 0);
}

// Amplitude of a sine of f Hz (an even number) through the left channel, measured by
// correlation over the last half second after a settling second.
double sine_gain(phaser_audio_module& m, double f)
{
    // 375 blocks of 256 samples; the measurement uses the last 24000 samples.
    const int n = 256 * 375; // 2 s at 48 kHz
    const auto out = blocktest::run_blocks(m, blocktest::tone(n, f, 48000.0, 1.f), 256);
    return blocktest::sine_amplitude(out.l, f, 48000.0, 24000);
}

TEST(PhaserModule, DryPlusAllpassChainCarvesNotches)
{
    // LFO off, no depth, no feedback: output = dry + wet * A(z)^N with A the stage all-pass.
    for (int stages : {1, 4, 12}) {
        for (double f : {200.0, 1000.0, 3000.0, 9000.0}) {
            phaser_audio_module m;
            m.set_sample_rate(48000);
            m.par[phaser_audio_module::par_depth] = 0.f;
            m.par[phaser_audio_module::par_fb] = 0.f;
            m.par[phaser_audio_module::par_stages] = static_cast<float>(stages);
            m.par[phaser_audio_module::par_amount] = 1.f;
            m.par[phaser_audio_module::par_dryamount] = 1.f;
            // An input gain of 0.5 and an output gain of 2 cancel, so with a dry and wet of 1 the
            // expected gain is |1 + A^N|, between 0 and 2.
            m.par[phaser_audio_module::par_level_in] = 0.5f;
            m.par[phaser_audio_module::par_level_out] = 2.f;
            m.activate();
            // With no depth the corner stays at the default centre of 1000 Hz, so every stage
            // shares this coefficient.
            const double a = allpass_coeff(1000, 48000);
            const std::complex<double> z1 = std::polar(1.0, -2 * pi * f / 48000.0);
            const std::complex<double> ap = (a + z1) / (1.0 + a * z1);
            // Wherever A^N comes close to −1 the dry and wet paths cancel, giving a notch.
            const double expected = std::abs(1.0 + std::pow(ap, stages));
            EXPECT_NEAR(sine_gain(m, f), expected, 1e-3) << stages << " stages, " << f << " Hz";
            // freq_gain is compared with a tighter tolerance than the measured gain, because it
            // has no measurement error.
            EXPECT_NEAR(m.left.freq_gain(float(f), 48000.f), expected, 1e-4);
        }
    }
}

TEST(PhaserModule, WetPathNeedsActiveAboveOneHalf)
{
    // An on value of 0.5 behaves like 0, so both leave only the dry path.
    for (float on : {0.5f, 0.f}) {
        phaser_audio_module m;
        m.set_sample_rate(44100);
        m.par[phaser_audio_module::par_on] = on;
        m.par[phaser_audio_module::par_dryamount] = 0.75f;
        m.par[phaser_audio_module::par_level_in] = 2.f;
        m.par[phaser_audio_module::par_level_out] = 3.f;
        m.activate();
        blocktest::stereo in(512);
        for (int i = 0; i < 512; i++)
            in.l[i] = in.r[i] = std::sin(0.05f * i);
        const auto out = blocktest::run_blocks(m, in, 256);
        for (int i = 64; i < 512; i++) { // after the 64-sample gain glide
            // The expected output is the input times 2 · 0.75 · 3 = 4.5.
            EXPECT_FLOAT_EQ(out.l[i], in.l[i] * 2.f * 0.75f * 3.f) << i;
            EXPECT_FLOAT_EQ(out.r[i], out.l[i]);
        }
    }
}

} // namespace
