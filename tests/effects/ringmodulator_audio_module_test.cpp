/*
 * Tests the ring modulator module: its metadata and defaults, detune spread, the dry/ring blend,
 * listening to the modulator alone, the LFO 1 frequency sweep, the activity meters under bypass,
 * the LFO reset button and stability at extreme settings. make activates a module with default
 * parameters, which gives a 1 kHz sine modulator starting at phase 0. Tests write par, call
 * params_changed and run blocks, then compare the output with closed-form sines or read modL,
 * modR, lfo1 and lfo2 directly.
 */
#include "effects/ringmodulator_audio_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "block_signal_checks.h"
#include "module_block_host.h"

namespace {

using effects::ringmodulator_audio_module;
using M = effects::ringmodulator_metadata;

std::unique_ptr<ringmodulator_audio_module> make(uint32_t sr = 48000) {
    return blocktest::make_active<ringmodulator_audio_module>(sr);
}

TEST(RingModulator, MetadataDescribesTheModule) {
    ringmodulator_audio_module m;
    EXPECT_STREQ(m.get_name(), "ringmodulator");
    EXPECT_STREQ(m.get_label(), "Ring Modulator");
    EXPECT_EQ(m.get_param_count(), 37);
    EXPECT_EQ(m.get_plugin_info().unique_id, 34068u);
    EXPECT_STREQ(m.get_plugin_info().label, "RingModulator");
    EXPECT_STREQ(m.get_param_props(M::par_lfo2_activity)->short_name, "lfo2_activity");
    // Defaults that differ from the table.
    EXPECT_EQ(m.par[M::par_mod_phase], 0.f);
    EXPECT_EQ(m.par[M::par_lfo1_mod_freq_hi], 1000.f);
    EXPECT_EQ(m.par[M::par_lfo2_mod_amount_hi], 0.6f);
}

TEST(RingModulator, DetuneSpreadsTheModulatorsByHalfTheCentsEachWay) {
    const double sr = 48000;
    // Detune is in cents and is split in half: the left modulator goes up by detune/2 and the
    // right goes down by the same amount. Negative and zero values are covered too.
    for (float detune : {200.f, -150.f, 0.f}) {
        auto m = make();
        m->par[M::par_mod_detune] = detune;
        // With listen on and amount 1 the outputs carry only the modulators. Counting rising zero
        // crossings over one second then measures their frequencies.
        m->par[M::par_mod_listen] = 1;
        m->par[M::par_mod_amount] = 1;
        m->params_changed();
        const double left = 1000 * std::pow(2.0, detune / 2 / 1200), right = 1000 * std::pow(2.0, -detune / 2 / 1200);
        EXPECT_NEAR(m->modL.freq, left, 1e-2) << detune;
        EXPECT_NEAR(m->modR.freq, right, 1e-2) << detune;
        // Listening to the modulators: their measured pitch is the detuned frequency.
        auto out = blocktest::run_blocks(*m, blocktest::stereo(48000));
        EXPECT_NEAR(blocktest::rising_crossings_per_second(out.l, 0, sr), left, 0.1) << detune;
        EXPECT_NEAR(blocktest::rising_crossings_per_second(out.r, 0, sr), right, 0.1) << detune;
    }
    auto m = make();
    m->par[M::par_mod_detune] = 200;
    m->params_changed();
    // For 200 cents: 1000 · 2^(100/1200) ≈ 1059.46 and 1000 · 2^(−100/1200) ≈ 943.87.
    EXPECT_NEAR(m->modL.freq, 1059.46, 0.01);
    EXPECT_NEAR(m->modR.freq, 943.87, 0.01);
}

TEST(RingModulator, AmountBlendsBetweenDryAndTheRingProduct) {
    const double sr = 48000;
    auto input = blocktest::tone(4800, 440, sr);
    for (float amount : {0.f, 1.f, 0.3f}) {
        auto m = make();
        m->par[M::par_mod_amount] = amount;
        m->par[M::par_level_out] = 2;
        m->params_changed();
        auto out = blocktest::run_blocks(*m, input);
        // The modulator is a 1 kHz sine from phase 0 (the right one offset by 0 cycles too).
        for (size_t i = 0; i < input.size(); i++) {
            const double mod = std::sin(2 * std::numbers::pi * 1000 * i / sr);
            const double x = input.l[i];
            // The output is level_out times a blend of amount · ring product and (1 − amount) ·
            // dry input. At amount 0.3 that is 2 · (0.3·x·mod + 0.7·x).
            const double want = 2 * (x * mod * amount + x * (1 - amount));
            ASSERT_NEAR(out.l[i], want, 2e-3) << amount << " @" << i;
            // The right channel gets the same expected value, because the right modulator has no
            // phase offset.
            ASSERT_NEAR(out.r[i], want, 2e-3) << amount << " @" << i;
        }
    }
}

TEST(RingModulator, ListenOutputsTheModulatorWhateverTheInput) {
    auto m = make();
    m->par[M::par_mod_listen] = 1;
    m->par[M::par_mod_amount] = 0.5f;
    m->par[M::par_level_out] = 0.5f;
    m->params_changed();
    blocktest::noise n;
    blocktest::stereo in(2000);
    for (size_t i = 0; i < in.size(); i++) in.l[i] = in.r[i] = n();
    auto out = blocktest::run_blocks(*m, in);
    for (size_t i = 0; i < out.size(); i++)
        ASSERT_NEAR(out.l[i], 0.25 * std::sin(2 * std::numbers::pi * 1000 * i / 48000), 1e-3) << i;
}

TEST(RingModulator, FrequencySweepDrivesBothModulatorsAndStaysAfterSwitchingOff) {
    auto m = make();
    // LFO 1, running at 1 Hz, sweeps the modulator frequency between lo = 200 and hi = 2000 Hz.
    m->par[M::par_lfo1_mod_freq_active] = 1;
    m->par[M::par_lfo1_mod_freq_lo] = 200;
    m->par[M::par_lfo1_mod_freq_hi] = 2000;
    m->par[M::par_lfo1_freq] = 1;
    m->params_changed();
    auto in = blocktest::stereo(3000, 0.1f);
    blocktest::run_blocks(*m, in);
    // LFO 1 (a sine) sits at phase 3000/48000 · 1 Hz when the last sample was processed.
    const double v = std::sin(2 * std::numbers::pi * 2999 / 48000.0);
    // The sine value is mapped from [−1, 1] onto [lo, hi]. At sample 2999 the sine is about 0.383,
    // giving 200 + 1800 · 0.691 ≈ 1444 Hz.
    const double f = 1800 * (v + 1) / 2 + 200;
    EXPECT_NEAR(m->modL.freq, f, 0.5);
    // The sweep writes the same frequency to both modulators.
    EXPECT_EQ(m->modL.freq, m->modR.freq);
    m->par[M::par_lfo1_mod_freq_active] = 0;
    blocktest::run_blocks(*m, in);
    EXPECT_NEAR(m->modL.freq, f, 0.5);  // left where the sweep stopped
    m->params_changed();
    // Only params_changed puts the base 1 kHz back once the sweep is switched off.
    EXPECT_FLOAT_EQ(m->modL.freq, 1000.f);
}

TEST(RingModulator, ActivityHoldsTheBlockPeakAndReadsZeroWhileBypassed) {
    auto m = make();
    m->par[M::par_lfo1_freq] = 10;
    m->params_changed();
    // One 4800-sample block at 10 Hz covers a whole LFO 1 cycle, so the held peak reaches 1.
    blocktest::run_blocks(*m, blocktest::stereo(4800, 0.1f), 4800);  // one long block
    EXPECT_NEAR(m->par[M::par_lfo1_activity], 1.f, 1e-4);
    EXPECT_GT(m->par[M::par_lfo2_activity], 0.5f);
    m->par[M::par_bypass] = 1;
    // Four blocks of 1024 samples let the bypass crossfade finish before the activity readings are
    // checked.
    blocktest::run_blocks(*m, blocktest::stereo(4096, 0.1f), 1024);  // the ramp reaches 1
    const float before = m->lfo1.phase;
    blocktest::run_blocks(*m, blocktest::stereo(480, 0.1f), 480);
    EXPECT_EQ(m->par[M::par_lfo1_activity], 0.f);
    EXPECT_EQ(m->par[M::par_lfo2_activity], 0.f);
    // While bypassed, LFO 1 keeps running: 480 samples at 10 Hz move it on by 0.1 cycle.
    EXPECT_NEAR(m->lfo1.phase - before, 480 * 10.0 / 48000, 1e-4);  // still running
}

TEST(RingModulator, ResetRestartsItsLfoUntilTheHostClearsIt) {
    auto m = make();
    blocktest::run_blocks(*m, blocktest::stereo(1000, 0.1f));
    m->par[M::par_lfo1_reset] = 1;
    // The reset button restarts LFO 1 only; LFO 2 keeps its phase.
    m->params_changed();
    EXPECT_EQ(m->lfo1.phase, 0.f);
    EXPECT_GT(m->lfo2.phase, 0.f);
    blocktest::run_blocks(*m, blocktest::stereo(1000, 0.1f));
    // Unlike the pulsator, a held button restarts LFO 1 on every params_changed.
    m->params_changed();  // still pressed: restarts again
    EXPECT_EQ(m->lfo1.phase, 0.f);
    m->params_reset();
    // params_reset releases the button and leaves clear_reset false.
    EXPECT_EQ(m->par[M::par_lfo1_reset], 0.f);
    EXPECT_FALSE(m->clear_reset);
}

TEST(RingModulator, TenSecondsOfNoiseAtTheParameterExtremesStayClean) {
    for (uint32_t sr : blocktest::test_rates) {
        for (int corner = 0; corner < 4; corner++) {
            auto m = make(sr);
            for (int p = 0; p < M::param_count; p++) {
                // The meters, clip lights and the two activity readouts are skipped when extreme
                // values are assigned.
                if ((p >= M::par_meter_inL && p <= M::par_clip_outR) || p == M::par_lfo1_activity ||
                    p == M::par_lfo2_activity)
                    continue;
                m->par[p] = blocktest::range_end(*m->get_param_props(p), corner, p);
            }
            m->par[M::par_bypass] = 0;
            // Listen mode is on only in corner 1, so the modulator path alone is also covered at
            // extreme settings.
            m->par[M::par_mod_listen] = corner == 1 ? 1.f : 0.f;
            // Every sweep on in one corner, all off in another.
            for (int s : {M::par_lfo1_mod_freq_active, M::par_lfo1_mod_detune_active, M::par_lfo2_lfo1_freq_active,
                          M::par_lfo2_mod_amount_active})
                m->par[s] = corner >= 2 ? 1.f : 0.f;
            m->params_changed();
            auto out = blocktest::run_blocks(*m, blocktest::white(10 * sr, sr + corner), 512);
            blocktest::clean_counter clean;
            clean.scan(out.l);
            clean.scan(out.r);
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, corner " << corner << ", first " << clean.first_bad;
        }
    }
}

} // namespace
