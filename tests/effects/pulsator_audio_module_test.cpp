/*
 * Tests the pulsator module: its metadata, how each timing unit turns a slot value into an LFO
 * rate, square-wave gating, the reset button, mono mixing, the bypass crossfade, and stability at
 * parameter extremes. Most tests start from make, write entries of par, call params_changed so the
 * module reads them, and then push audio through blocktest::run_blocks. They check the output
 * samples, or read the LFO state (lfoL and lfoR, freq and phase) straight from the module.
 */
#include "effects/pulsator_audio_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "block_signal_checks.h"
#include "module_block_host.h"

namespace {

using effects::pulsator_audio_module;
using M = effects::pulsator_metadata;

// The module is activated at sr by the block host. Timing 2 selects the par_hz slot, as the rate
// table below shows, so par_hz = 2 gives both LFOs 2 Hz. The writes only reach the LFOs through
// params_changed.
std::unique_ptr<pulsator_audio_module> make(uint32_t sr = 48000) {
    auto m = blocktest::make_active<pulsator_audio_module>(sr);
    // The rate slots start empty (0 beats per minute): give the LFOs 2 Hz.
    m->par[M::par_timing] = 2;
    m->par[M::par_hz] = 2;
    m->params_changed();
    return m;
}

TEST(Pulsator, MetadataDescribesTheModule) {
    pulsator_audio_module m;
    EXPECT_STREQ(m.get_name(), "pulsator");
    EXPECT_STREQ(m.get_label(), "Pulsator");
    EXPECT_EQ(m.get_param_count(), 23);
    EXPECT_EQ(m.get_param_port_offset(), 4);
    EXPECT_EQ(m.get_plugin_info().unique_id, 34068u);
    EXPECT_STREQ(m.get_plugin_info().label, "Pulsator");
    EXPECT_STREQ(m.get_plugin_info().plugin_type, "ModulatorPlugin");
    EXPECT_STREQ(m.get_param_props(M::par_timing)->choices[3], "Sync");
    EXPECT_STREQ(m.get_param_props(M::par_pwidth)->choices[4], "Half Period");
    // Defaults that differ from the table: the left offset starts at 0.5, the right at 0.
    EXPECT_EQ(m.par[M::par_offset_l], 0.5f);
    EXPECT_EQ(m.par[M::par_offset_r], 0.f);
    EXPECT_EQ(m.par[M::par_timing], 0.f);
}

// Each row picks a timing unit, writes its slot and expects that rate on both LFOs. For example,
// 1000 / 500 ms and 120 / 60 bpm both give 2 Hz, and host bpm 90 gives 90 / 60 = 1.5 Hz. A zero
// period falls back to 10 ms, which is 100 Hz. Timing indexes outside 0..3 are clamped, so 9 reads
// the host bpm slot and −4 reads the bpm slot.
TEST(Pulsator, EveryTimingUnitGivesTheRateInHertz) {
    struct Case {
        float timing;
        int slot;
        float value, hz;
    };
    const Case cases[] = {
        {1.f, M::par_ms, 500.f, 2.f},      // 1000 / 500 ms
        {0.f, M::par_bpm, 120.f, 2.f},     // 120 / 60
        {3.f, M::par_bpm_host, 90.f, 1.5f},
        {2.f, M::par_hz, 7.f, 7.f},
        {1.f, M::par_ms, 0.f, 100.f},      // no period: the shortest, 10 ms
        {9.f, M::par_bpm_host, 60.f, 1.f}, // index held at 3
        {-4.f, M::par_bpm, 30.f, 0.5f},    // index held at 0
    };
    for (const Case& c : cases) {
        auto m = make();
        m->par[M::par_timing] = c.timing;
        m->par[c.slot] = c.value;
        m->params_changed();
        // The streamed timing and value name the failing row.
        EXPECT_FLOAT_EQ(m->lfoL.freq, c.hz) << c.timing << " / " << c.value;
        EXPECT_FLOAT_EQ(m->lfoR.freq, c.hz) << c.timing << " / " << c.value;
    }
}

TEST(Pulsator, SquareWaveGatesTheSignalAtTheSetRate) {
    // Square, depth 1: the output alternates between silence and the input, 2 Hz → half a
    // second per cycle. Depth 0.5 alternates between half and full level.
    struct Case {
        float amount, low, high;
    };
    for (Case c : {Case{1.f, 0.f, 1.f}, Case{0.5f, 0.5f, 1.f}}) {
        auto m = make();
        // Mode 2 is the square shape. With offset_l at 0 the left LFO starts at the beginning of
        // its cycle, so the first low half runs from sample 0.
        m->par[M::par_mode] = 2;
        m->par[M::par_amount] = c.amount;
        m->par[M::par_timing] = 2;
        m->par[M::par_hz] = 2;
        m->par[M::par_offset_l] = 0;
        m->params_changed();
        // At 2 Hz and 48 kHz a cycle is 24000 samples and each level lasts 12000. Sample 100 falls
        // in the first low half and sample 12100 in the first high half.
        auto out = blocktest::run_blocks(*m, blocktest::stereo(48000, 1.f));
        int changes = 0;
        for (size_t i = 0; i < out.size(); i++) {
            const float v = out.l[i];
            // Every sample must sit on one of the two levels, within 1e-6. Any ramp between levels
            // would fail here.
            ASSERT_TRUE(std::fabs(v - c.low) < 1e-6f || std::fabs(v - c.high) < 1e-6f) << i << ": " << v;
            if (i > 0 && v != out.l[i - 1]) changes++;
        }
        EXPECT_EQ(changes, 3) << c.amount;  // low, high, low, high over one second
        EXPECT_FLOAT_EQ(out.l[100], c.low);
        EXPECT_FLOAT_EQ(out.l[12100], c.high);
    }
}

// A press (par_reset going to 1) zeroes the LFO phase once and sets clear_reset. Holding the
// button through later params_changed calls does not restart the LFOs again.
TEST(Pulsator, ResetRestartsTheLfosOncePerPress) {
    auto m = make();
    blocktest::run_blocks(*m, blocktest::stereo(1000, 0.1f));
    ASSERT_GT(m->lfoL.phase, 0.f);
    m->par[M::par_reset] = 1;
    m->params_changed();
    EXPECT_EQ(m->lfoL.phase, 0.f);
    EXPECT_TRUE(m->clear_reset);
    blocktest::run_blocks(*m, blocktest::stereo(1000, 0.1f));
    m->params_changed();  // still held: no second restart
    EXPECT_GT(m->lfoL.phase, 0.f);
    m->params_reset();    // nothing left to clear after the second pass
    // The held press was already used, so params_reset leaves the parameter at 1.
    EXPECT_EQ(m->par[M::par_reset], 1.f);
    m->par[M::par_reset] = 0;  // released: armed again
    m->params_changed();
    m->par[M::par_reset] = 1;
    m->params_changed();
    // After a release the next press restarts the LFOs again. The right LFO shows this too.
    EXPECT_EQ(m->lfoR.phase, 0.f);
    m->params_reset();
    // The fresh press set clear_reset, so this time params_reset writes the button back to 0.
    EXPECT_EQ(m->par[M::par_reset], 0.f);
}

TEST(Pulsator, MonoInputFeedsBothChannelsTheAverage) {
    auto m = make();
    m->par[M::par_mono] = 1;
    m->par[M::par_amount] = 0;  // no modulation: the outputs are the mono mix itself
    m->params_changed();
    blocktest::stereo in(512);
    for (size_t i = 0; i < in.size(); i++) {
        in.l[i] = 0.8f;
        // The mono mix is (0.8 + −0.2) / 2 = 0.3, and both outputs carry it unchanged.
        in.r[i] = -0.2f;
    }
    auto out = blocktest::run_blocks(*m, in);
    for (size_t i = 0; i < out.size(); i++) {
        ASSERT_FLOAT_EQ(out.l[i], 0.3f);
        ASSERT_FLOAT_EQ(out.r[i], 0.3f);
    }
}

TEST(Pulsator, BypassCrossfadesAndKeepsTheLfosInStep) {
    auto running = make();
    auto bypassed = make();
    // Bypass is set before the first block, so this module runs the whole second in bypass while
    // its LFO keeps advancing.
    bypassed->par[M::par_bypass] = 1;
    blocktest::stereo in(48000, 0.5f);
    auto a = blocktest::run_blocks(*running, in);
    auto b = blocktest::run_blocks(*bypassed, in);
    // Phase is measured in cycles within [0, 1), so min(gap, 1 − gap) treats 0.9998 and 0.0001 as
    // neighbours.
    const float gap = std::fabs(running->lfoL.phase - bypassed->lfoL.phase);
    EXPECT_LT(std::min(gap, 1 - gap), 1e-3f);  // the same point of the cycle
    EXPECT_EQ(b.l.back(), 0.5f);
    // Switched back, the effect fades in over 1024 samples and then matches.
    bypassed->par[M::par_bypass] = 0;
    auto a2 = blocktest::run_blocks(*running, in);
    auto b2 = blocktest::run_blocks(*bypassed, in);
    // Sample 10 is still inside the fade-in, so it differs from the running module. From sample
    // 2048 on, a check every 997 samples finds both outputs within 1e-3.
    EXPECT_NE(b2.l[10], a2.l[10]);
    for (size_t i = 2048; i < 48000; i += 997) EXPECT_NEAR(b2.l[i], a2.l[i], 1e-3) << i;
}

TEST(Pulsator, TenSecondsOfNoiseAtTheParameterExtremesStayClean) {
    for (uint32_t sr : blocktest::test_rates) {
        for (int corner = 0; corner < 4; corner++) {
            auto m = make(sr);
            for (int p = 0; p < M::param_count; p++) {
                // The meter and clip parameters are skipped. Every other parameter gets the range
                // end chosen by corner.
                if (p >= M::par_meter_inL && p <= M::par_clip_outR) continue;
                m->par[p] = blocktest::range_end(*m->get_param_props(p), corner, p);
            }
            // Bypass is forced off so that the effect itself processes the noise.
            m->par[M::par_bypass] = 0;
            m->params_changed();
            blocktest::clean_counter clean;
            // Ten seconds of white noise are seeded per rate and corner and processed in
            // 512-sample blocks. clean_counter keeps a count of bad samples and the index of the
            // first one.
            auto out = blocktest::run_blocks(*m, blocktest::white(10 * sr, sr + corner), 512);
            clean.scan(out.l);
            clean.scan(out.r);
            EXPECT_EQ(clean.bad, 0) << sr << " Hz, corner " << corner << ", first " << clean.first_bad;
        }
    }
}

} // namespace
