/*
 * Tests a stereo modulated-delay module with feedback, an LFO per channel and dry and wet gains.
 * setParameter maps normalized values in 0 to 1 to physical values in the par array and passes
 * them on to the left and right delay channels, and process then runs blocks of samples through
 * them. The checks go from the mapping, through the defaults and the rejection of bad indexes and
 * values, to the behaviour of impulses and noise, and end with the metadata the module reports.
 * Most tests build a fresh module through make_flanger, so no state carries over between cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/dudurod_audio_module.h"
#include "module_block_host.h"
#include "module_metadata_checks.h"

namespace {

using effects::dudurod_audio_module;
using M = dudurod_audio_module;

// Modules come from make_active on the heap, at 48 kHz unless a rate is given.
std::unique_ptr<dudurod_audio_module> make_flanger(std::uint32_t rate = 48000) {
    return blocktest::make_active<dudurod_audio_module>(rate);
}

// Each row sets one normalized value and reads the slot it lands in. The ranges are linear: delay
// 0.5 gives 0.1 + 0.5 × 9.9 = 5.05 ms and rate 0.5 gives 0.01 + 0.5 × 19.99 = 10.005 Hz. Feedback
// has 0 at the midpoint, stereo runs from 0 to 360 degrees, and dry and wet run from 0 to 4.
TEST(DudurodModule, ParameterMappingRows) {
    // index, value, slot written, physical value expected in that slot.
    struct Row {
        int index;
        float value;
        int slot;
        float physical;
    } rows[] = {
        {M::index_delay, 0.f, M::par_delay, 0.1f},           // min delay, ms
        {M::index_delay, 1.f, M::par_delay, 10.f},
        {M::index_delay, 0.5f, M::par_delay, 5.05f},
        {M::index_depth, 0.f, M::par_depth, 0.1f},           // depth, ms
        {M::index_depth, 1.f, M::par_depth, 10.f},
        {M::index_rate, 0.f, M::par_rate, 0.01f},            // rate, Hz
        {M::index_rate, 1.f, M::par_rate, 20.f},
        {M::index_rate, 0.5f, M::par_rate, 10.005f},
        {M::index_feedback, 0.f, M::par_fb, -0.99f},         // feedback
        {M::index_feedback, 0.5f, M::par_fb, 0.f},
        {M::index_feedback, 1.f, M::par_fb, 0.99f},
        {M::index_stereo, 0.25f, M::par_stereo, 90.f},       // stereo, degrees
        {M::index_stereo, 1.f, M::par_stereo, 360.f},
        {M::index_lfo, 0.999f, M::par_lfo, 0.999f},          // LFO switch
        {M::index_lfo, 1.f, M::par_lfo, 1.f},
        {M::index_dry, 0.5f, M::par_dryamount, 2.f},         // dry gain
        {M::index_dry, 1.f, M::par_dryamount, 4.f},
        {M::index_wet, 0.25f, M::par_amount, 1.f},           // wet gain
        {M::index_wet, 1.f, M::par_amount, 4.f},
        {M::index_active, 0.5f, M::par_on, 0.5f},
        {M::index_level_in, 0.f, M::par_level_in, 0.f},
        {M::index_level_out, 0.75f, M::par_level_out, 0.75f},
        {M::index_lfo_on, 0.f, M::par_lfo, 1.f},             // LFO on, whatever value
    };
    // A new module for each row keeps an earlier row's value from leaking into the next one.
    for (const Row& r : rows) {
        auto m = make_flanger();
        m->setParameter(r.index, r.value);
        EXPECT_NEAR(m->par[r.slot], r.physical, 1e-5f) << "index " << r.index << " value " << r.value;
    }
}

TEST(DudurodModule, MappingReachesBothDelayLines) {
    auto m = make_flanger(48000);
    m->setParameter(M::index_delay, 1.f);  // 10 ms = 480 samples
    m->setParameter(M::index_depth, 0.f);  // 0.1 ms = 4.8 samples, in 1/32 samples
    m->setParameter(M::index_rate, 1.f);  // 20 Hz
    m->setParameter(M::index_feedback, 0.f);
    // Both channels must carry the same values: the minimum delay in 16.16 fixed point and the
    // depth in 1/32 samples, so the tolerance is one unit. The phase increment is a fraction of
    // the 2^32 cycle, about 1789570 per sample.
    for (const auto* ch : {&m->left, &m->right}) {
        EXPECT_NEAR(ch->min_delay_samples / 65536.0, 480.0, 1e-3);
        EXPECT_NEAR(ch->mod_depth_samples / 32.0, 4.8, 1.0 / 32);
        // 20 Hz at 48 kHz: 20/48000 of the 2^32 cycle per sample.
        EXPECT_NEAR(static_cast<double>(ch->dphase.get()), 20.0 / 48000 * 4294967296.0, 2.0);
        EXPECT_FLOAT_EQ(ch->fb, -0.99f);
    }
    // The LFO slot keeps 0.999 as written, yet the channels switch their LFO on only at the full
    // value 1.
    m->setParameter(M::index_lfo, 0.999f);
    EXPECT_EQ(m->left.lfo_active, 0);
    EXPECT_EQ(m->right.lfo_active, 0);
    m->setParameter(M::index_lfo, 1.f);
    EXPECT_EQ(m->left.lfo_active, 1);
    EXPECT_EQ(m->right.lfo_active, 1);
    // On the 0 to 4 ranges, dry 0.25 and wet 0.75 reach the channels as gains of 1 and 3.
    m->setParameter(M::index_dry, 0.25f);
    m->setParameter(M::index_wet, 0.75f);
    EXPECT_EQ(m->left.dry, 1.f);
    EXPECT_EQ(m->right.wet, 3.f);
}

TEST(DudurodModule, DefaultsDifferFromTheTableWhereDocumented) {
    dudurod_audio_module m;
    EXPECT_FLOAT_EQ(m.par[M::par_delay], 0.2f);
    EXPECT_EQ(m.par[M::par_lfo], 0.f);  // LFO starts off
    EXPECT_FLOAT_EQ(m.get_param_props(0)->def_value, 0.5f);
    EXPECT_FLOAT_EQ(m.get_param_props(19)->def_value, 1.f);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(m.params[i], &m.par[i]) << i;
    EXPECT_TRUE(m.is_active);
    m.deactivate();
    EXPECT_FALSE(m.is_active);
}

// Indexes outside the table and NaN or infinite values leave every slot untouched, while finite
// values outside 0 to 1 are clamped to the range ends before mapping.
TEST(DudurodModule, UnknownIndexesAndNonFiniteValuesAreIgnoredOutOfRangeClamped) {
    auto m = make_flanger();
    const std::vector<float> before(m->par, m->par + 20);
    m->setParameter(-1, 0.5f);
    m->setParameter(M::index_count, 0.5f);
    m->setParameter(M::index_delay, std::nanf(""));
    m->setParameter(M::index_feedback, INFINITY);
    EXPECT_EQ(std::vector<float>(m->par, m->par + 20), before);
    m->setParameter(M::index_delay, 7.f);
    EXPECT_FLOAT_EQ(m->par[M::par_delay], 10.f);
    m->setParameter(M::index_wet, -3.f);
    EXPECT_EQ(m->par[M::par_amount], 0.f);
}

// Impulse through the module: returns the left output.
std::vector<float> impulse_response(dudurod_audio_module& m, int n) {
    std::vector<float> l(n, 0.f), r(n, 0.f);
    l[0] = r[0] = 1.f;
    m.process(l.data(), r.data(), n);
    return l;
}

// Two silent 1024-sample blocks give gain and tap changes time to finish gliding before anything
// is measured.
void settle(dudurod_audio_module& m) {
    std::vector<float> l(1024, 0.f), r(1024, 0.f);
    m.process(l.data(), r.data(), 1024);
    m.process(l.data(), r.data(), 1024);
}

// The wet path is heard at 0.51 and 1 but not at 0.5 or 0. With dry off and wet at 1, the delayed
// impulse alone gives energy near 1, well over 0.5, while a wet path that is off must give exactly
// 0. The 0.1 ms delay, 4.8 samples at 48 kHz, falls within the 64 samples.
TEST(DudurodModule, WetPathIsOnOnlyAboveOneHalf) {
    struct Case {
        float on;
        bool wet_heard;
    } cases[] = {{0.5f, false}, {0.51f, true}, {0.f, false}, {1.f, true}};
    for (const Case& c : cases) {
        auto m = make_flanger();
        m->setParameter(M::index_delay, 0.f);  // shortest delay, LFO off
        m->setParameter(M::index_feedback, 0.5f);  // no feedback
        m->setParameter(M::index_dry, 0.f);  // dry off
        m->setParameter(M::index_wet, 0.25f);  // wet 1
        m->setParameter(M::index_active, c.on);
        settle(*m);
        const auto y = impulse_response(*m, 64);
        float energy = 0.f;
        for (float v : y) energy += v * v;
        EXPECT_EQ(energy > 0.5f, c.wet_heard) << "on = " << c.on << " energy " << energy;
        if (!c.wet_heard) {
            EXPECT_EQ(energy, 0.f);
        }
    }
}

TEST(DudurodModule, StereoPhaseOffsetsTheRightLfo) {
    auto m = make_flanger();
    // Defaults hold 90 degrees: after activation the right LFO is a quarter cycle ahead.
    EXPECT_EQ(m->left.phase.get(), 0u);
    EXPECT_EQ(m->right.phase.get(), 1u << 30);

    m->setParameter(M::index_lfo, 1.f);
    std::vector<float> l(777, 0.1f), r(777, 0.1f);
    m->process(l.data(), r.data(), 777);  // moves both LFOs
    const std::uint32_t left_phase = m->left.phase.get();
    const std::uint32_t right_phase = m->right.phase.get();
    m->setParameter(M::index_stereo, 0.25f);  // 90 degrees again: nothing to do
    m->setParameter(M::index_stereo, 0.25005f);  // 0.00005 of a cycle: below the threshold
    EXPECT_EQ(m->right.phase.get(), right_phase);
    m->setParameter(M::index_stereo, 0.5f);  // half a cycle from wherever the left LFO is
    EXPECT_EQ(m->left.phase.get(), left_phase);
    EXPECT_EQ(m->right.phase.get(), left_phase + (1u << 31));
    // last_r_phase keeps the stereo offset as a fraction of a cycle, so 180 degrees is 0.5.
    EXPECT_FLOAT_EQ(m->last_r_phase, 0.5f);
}

TEST(DudurodModule, InputGainZeroDecaysToSilence) {
    auto m = make_flanger();
    m->setParameter(M::index_delay, 0.f);
    m->setParameter(M::index_depth, 0.f);
    m->setParameter(M::index_feedback, 1.f);  // feedback 0.99
    m->setParameter(M::index_lfo, 1.f);
    m->setParameter(M::index_wet, 1.f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    std::vector<float> l(512), r(512);
    for (int b = 0; b < 20; ++b) {
        for (int i = 0; i < 512; ++i) l[i] = r[i] = noise(rng);
        m->process(l.data(), r.data(), 512);
    }
    // The noise has built up a tail under 0.99 feedback. 200 blocks of 512 are 102400 samples,
    // about 2.1 s at 48 kHz, and after them the output must be exactly 0, not merely small, so the
    // tail has to be flushed rather than left to decay.
    m->setParameter(M::index_level_in, 0.f);
    for (int b = 0; b < 200; ++b) {  // about two seconds
        for (int i = 0; i < 512; ++i) l[i] = r[i] = noise(rng);
        m->process(l.data(), r.data(), 512);
    }
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(l[i], 0.f) << i;
        ASSERT_EQ(r[i], 0.f) << i;
    }
}

TEST(DudurodModule, ActivationStartsAtTheSetGains) {
    // A fresh module and a re-activated one: after the block that glides the tap (raw gains),
    // the first steady block must not dip and fade back in.
    for (bool reactivate : {false, true}) {
        auto m = make_flanger();
        m->setParameter(M::index_active, 0.f);  // wet path off: the output is the dry signal alone
        if (reactivate) {
            settle(*m);
            m->setParameter(M::index_dry, 0.125f);  // dry 0.5, then activate before it has glided there
            m->activate();
        }
        // The expected level is read after any reactivation, so it is the gain set last, and every
        // sample of the 128-sample block must equal 0.5 times it exactly.
        const float dry = m->par[M::par_dryamount];
        std::vector<float> l(1024, 0.5f), r(1024, 0.5f);
        m->process(l.data(), r.data(), 1024);
        std::vector<float> l2(128, 0.5f), r2(128, 0.5f);
        m->process(l2.data(), r2.data(), 128);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(l2[i], 0.5f * dry) << "sample " << i << " reactivate " << reactivate;
    }
}

TEST(DudurodModule, FrameworkProcessRunsInPlaceAndKeepsTheMask) {
    auto m = make_flanger();
    std::vector<float> l(64, 0.25f), r(64, 0.25f);
    m->ins = {l.data(), r.data()};
    m->outs = {l.data(), r.data()};
    // Inputs and outputs share buffers, so processing runs in place. The result is the output mask
    // 2 that was passed in, not the input mask 3.
    EXPECT_EQ(m->process(0u, 64u, 3u, 2u), 2u);
    float dummy = 0.5f;
    m->process(&dummy, &dummy, -5);  // a negative count does nothing
    EXPECT_EQ(dummy, 0.5f);
}

TEST(DudurodModule, NoNanInfinityOrDenormalWithEveryParameterAtItsExtremes) {
    // 10 s of noise per rate; every half second all eleven parameters jump to a new corner of
    // the 0/1 cube (both all-low and all-high included).
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        auto m = make_flanger(rate);
        std::mt19937 rng(rate);
        std::uniform_real_distribution<float> noise(-1.f, 1.f);
        // Eleven bits pick low or high for the eleven parameters from delay to output level.
        // Corner 0 sets all of them low, corner 1 sets all of them high (0x7FF is eleven set
        // bits), and later corners are random.
        std::uniform_int_distribution<int> corner(0, (1 << 11) - 1);
        std::vector<float> l(512), r(512);
        const int blocks = static_cast<int>(10 * rate / 512);
        // At 48 kHz a corner lasts 24000 / 512 = 46 whole blocks, just under half a second, out of
        // 937 blocks in all.
        const int blocks_per_corner = static_cast<int>(rate / 2 / 512);
        int corner_no = 0;
        for (int b = 0; b < blocks; ++b) {
            if (b % blocks_per_corner == 0) {
                const int bits = corner_no == 0 ? 0 : corner_no == 1 ? 0x7FF : corner(rng);
                for (int p = M::index_delay; p <= M::index_level_out; ++p) {
                    m->setParameter(p, (bits >> p) & 1 ? 1.f : 0.f);
                }
                ++corner_no;
            }
            for (int i = 0; i < 512; ++i) {
                l[i] = noise(rng);
                r[i] = noise(rng);
            }
            m->process(l.data(), r.data(), 512);
            // Every sample of every block is checked, so a failure reports the rate and the first
            // bad block.
            for (int i = 0; i < 512; ++i) {
                for (float v : {l[i], r[i]}) {
                    ASSERT_TRUE(std::isfinite(v)) << "rate " << rate << " block " << b;
                    ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL) << "rate " << rate << " block " << b;
                }
            }
        }
    }
}

TEST(DudurodModule, MetadataAnswers) {
    dudurod_audio_module m;
    const effects::plugin_metadata_iface& md = *m.get_metadata_iface();
    // The identity fields are compared as one record; both optional-port flags are false, so none
    // of the four ports is optional.
    metatest::expect_identity(md, {.name = "dudurod",
                                   .id = "dudurod",
                                   .label = "Dudurod",
                                   .param_count = 20,
                                   .unique_id = 33917u,
                                   .info_label = "Dudurod",
                                   .plugin_type = "ModulatorPlugin"});
    EXPECT_FALSE(md.requires_midi());
    EXPECT_FALSE(md.requires_instance_access());
    EXPECT_FALSE(md.get_inputs_optional());
    EXPECT_FALSE(md.get_outputs_optional());
    EXPECT_EQ(md.get_commands(), nullptr);
    EXPECT_TRUE(md.is_cv(5));
    EXPECT_FALSE(md.is_noisy(5));
    EXPECT_TRUE(md.get_simulate_stereo_input());
    EXPECT_TRUE(md.sends_live_updates());
    // Port 0 is the left input and port 3 the right output, so the two inputs come before the two
    // outputs.
    const char* const* ports = md.get_port_names();
    EXPECT_STREQ(ports[0], "In L");
    EXPECT_STREQ(ports[3], "Out R");

    // Each row holds the expected properties for one slot, and none of these slots offers a choice
    // list.
    struct Row {
        int i;
        metatest::param_row entry;
    } rows[] = {
        {M::par_delay, {"min_delay", "Min delay", 0.5f, 0.1f, 10.f, 0.f, 0x5100120}},
        {M::par_fb, {"feedback", "Feedback", 0.8f, -0.99f, 0.99f, 0.f, 0x2000140}},
        {M::par_stereo, {"stereo", "Stereo phase", 90.f, 0.f, 360.f, 9.f, 0x9000110}},
        {M::par_level_in, {"level_in", "Input Gain", 1.f, 0.015625f, 64.f, 0.f, 0x1010130}},
        {M::par_meter_outR, {"meter_outR", "Meter-OutR", 0.f, 0.f, 1.f, 0.f, 0x1284730}},
        {M::par_clip_inL, {"clip_inL", "0dB-InL", 0.f, 0.f, 1.f, 0.f, 0x280800}},
        {M::par_lfo, {"lfo", "LFO", 1.f, 0.f, 1.f, 0.f, 0x302}},
    };
    for (const Row& r : rows) {
        metatest::expect_param(md.get_param_props(r.i), r.entry);
        EXPECT_EQ(md.get_param_props(r.i)->choices, nullptr) << r.entry.short_name;
    }
    // Entry 20, one past the last parameter, closes the table with a null short name and zero
    // flags.
    const effects::parameter_properties& end = effects::dudurod_metadata::param_props[20];
    EXPECT_EQ(end.short_name, nullptr);
    EXPECT_EQ(end.flags, 0u);
}

}  // namespace
