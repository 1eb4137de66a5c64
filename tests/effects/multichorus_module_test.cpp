// Multi-voice chorus: metadata, the multi-phase voice LFO, voice spacing and stereo offset,
// post-filter updates, the tap delay and the dry/LFO switches.
#include "effects/multichorus_audio_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "module_block_host.h"
#include "module_metadata_checks.h"

namespace {

using effects::multichorus_audio_module;
using M = multichorus_audio_module;
// Kept as a double so the sine references are computed at full precision.
constexpr double pi = std::numbers::pi;

TEST(MultichorusModule, MetadataDescribesTheModule)
{
    M m;
    const effects::plugin_metadata_iface& md = *m.get_metadata_iface();
    // Port counts and the param offset take the stereo-effect defaults. The 24 parameters are 15
    // rows, 8 meter rows and the LFO switch.
    metatest::expect_identity(md, {.name = "multichorus",
                                   .id = "multichorus",
                                   .label = "Multi Chorus",
                                   .param_count = 24,
                                   .unique_id = 34049u,
                                   .info_label = "MultiChorus",
                                   .plugin_type = "ModulatorPlugin"});
    EXPECT_STREQ(md.get_port_names()[3], "Out R");

    // Rows 0 to 14 in table order. The step column is 91 for the two phase angles and 8 for the
    // voice count.
    const metatest::param_row rows[] = {
        {"min_delay", "Min Delay", 5, 0.1f, 10, 0, 0x5100120},     {"mod_depth", "Mod Depth", 6, 0.1f, 10, 0, 0x5100120},
        {"mod_rate", "Mod Rate", 0.1f, 0.01f, 20, 0, 0x3100120},   {"stereo", "Stereo Phase", 180, 0, 360, 91, 0x9000110},
        {"voices", "Voices", 4, 1, 8, 8, 0x211},                   {"vphase", "Inter-Voice Phase", 64, 0, 360, 91, 0x9000110},
        {"amount", "Amount", 0.5f, 0, 4, 0, 0x2010130},            {"dry", "Dry Amount", 0.5f, 0, 4, 0, 0x2010130},
        {"freq", "Center Frq 1", 100, 10, 20000, 0, 0x3100120},    {"freq2", "Center Frq 2", 5000, 10, 20000, 0, 0x3100120},
        {"q", "Q", 0.125f, 0.125f, 8, 0, 0x2000120},               {"overlap", "Overlap", 0.75f, 0, 1, 0, 0x140},
        {"on", "Active", 1, 0, 1, 0, 0x302},                       {"level_in", "Input Gain", 1, 0.015625f, 64, 0, 0x1010130},
        {"level_out", "Output Gain", 1, 0.015625f, 64, 0, 0x1010130},
    };
    metatest::expect_params(md, rows);
    // The meter and clip rows occupy indices 15 to 22, leaving the LFO switch at 23.
    metatest::expect_params(md, metatest::stereo_meter_rows, 15);
    metatest::expect_param(md.get_param_props(23), {"lfo", "LFO", 1, 0, 1, 0, 0x302});
    // The constructor loads each table default into par for the first 15 parameters.
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(m.par[i], rows[i].def) << rows[i].short_name;
    EXPECT_EQ(m.par[M::par_lfo], 0.f) << "the LFO switch starts off";
}

TEST(SineMultiLfo, TableHoldsTruncatedSine)
{
    dsp::sine_multi_lfo<float, 8> lfo;
    for (int i : {0, 1, 100, 512, 1024, 1500, 2048, 3000, 3072, 4095, 4096}) {
        // Entries must lie within 1 of 65535 · sin and never exceed it in magnitude, which is what
        // truncation toward zero produces.
        const double ref = 65535.0 * std::sin(2 * pi * i / 4096.0);
        EXPECT_LE(std::abs(lfo.sine.data[i] - ref), 1.0) << i;
        EXPECT_LE(std::abs(lfo.sine.data[i]), std::abs(ref) + 1e-6) << "truncated toward zero, " << i;
    }
    EXPECT_EQ(lfo.sine.data[1024], 65535);
    // Index 4096 repeats index 0, so the table holds one entry past the full cycle.
    EXPECT_EQ(lfo.sine.data[4096], lfo.sine.data[0]);
}

TEST(SineMultiLfo, VoicesAndOverlapShapeTheRanges)
{
    struct Row {
        int voices;
        float overlap;
        int offset;
        unsigned depth;
        float scale;
    };
    // The rows fit r = voices − (voices − 1) · overlap, offset = 131072 · (1 − overlap) / r, depth
    // = 2^30 / r and scale = 1/√voices, after clamping voices to 1…8 and overlap to 0…1. Example:
    // 4 voices at overlap 0.5 give r = 2.5, offset 26214, depth about 429496730 and scale 0.5.
    const Row rows[] = {
        {1, 0.f, 131072, 1073741824u, 1.f},     {1, 0.75f, 32768, 1073741824u, 1.f},
        {8, 0.f, 16384, 134217728u, 0.35355339f}, {8, 1.f, 0, 1073741824u, 0.35355339f},
        {4, 0.5f, 26214, 429496736u, 0.5f},       // r = 2.5
        {0, 0.5f, 65536, 1073741824u, 1.f},       // clamped to one voice
        {20, 0.f, 16384, 134217728u, 0.35355339f}, // clamped to eight voices
        {8, -1.f, 16384, 134217728u, 0.35355339f}, // overlap clamped to 0
        {3, 2.f, 0, 1073741824u, 0.57735026f},     // overlap clamped to 1
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.voices << " voices, overlap " << r.overlap);
        dsp::sine_multi_lfo<float, 8> lfo;
        lfo.set_voices(r.voices);
        lfo.set_overlap(r.overlap);
        EXPECT_EQ(lfo.voice_offset, r.offset);
        // Depth is a float quotient such as 2^30 / 2.5, so a small tolerance absorbs rounding.
        EXPECT_NEAR(double(lfo.voice_depth), double(r.depth), 64.0);
        EXPECT_FLOAT_EQ(lfo.get_scale(), r.scale);
        // Every voice stays within -65535 ... 65535 over a whole cycle, and the voices
        // together cover the full range.
        int lowest = 1 << 30, highest = -(1 << 30);
        lfo.vphase.set(0x12345678u);
        for (unsigned p = 0; p < 4096; p += 3) {
            // p << 20 puts the table step p into the top 12 bits of the 32-bit phase (4096 · 2^20
            // = 2^32). Stepping by 3 sweeps the whole cycle.
            lfo.phase.set(p << 20);
            for (unsigned v = 0; v < lfo.get_voices(); v++) {
                const int value = lfo.get_value(v);
                EXPECT_GE(value, -65535);
                EXPECT_LE(value, 65536);
                lowest = std::min(lowest, value);
                highest = std::max(highest, value);
            }
        }
        // Both extremes near ±65535 must be reached, so the voices together span the full sine
        // range.
        EXPECT_LT(lowest, -65000);
        EXPECT_GT(highest, 65000);
    }
}

TEST(MultichorusModule, VoiceSpacingAndStereoOffset)
{
    M m;
    m.set_sample_rate(48000);
    m.par[M::par_voices] = 4;
    m.par[M::par_vphase] = 90.f;
    m.params_changed();
    // A quarter cycle spread over three gaps: 0.25 * (4096 / 3) with the integer quotient 1365.
    EXPECT_EQ(m.left.lfo.vphase.get(), static_cast<std::uint32_t>(0.25 * 1365 * 1048576));
    EXPECT_EQ(m.right.lfo.vphase.get(), m.left.lfo.vphase.get());

    m.par[M::par_voices] = 1;
    m.par[M::par_vphase] = 180.f;
    m.params_changed();
    // With one voice the divisor is 1: 180° is half of 4096 steps, 2^31 in all.
    EXPECT_EQ(m.left.lfo.vphase.get(), static_cast<std::uint32_t>(0.5 * 4096 * 1048576)) << "one voice divides by 1";

    // Stereo: the right voice LFO takes the left one's phase plus the offset.
    m.left.lfo.phase.set(0x01000000u);
    m.right.lfo.phase.set(0x77777777u);
    m.par[M::par_stereo] = 180.f + 0.02f; // less than 0.0001 of a cycle from the last offset
    m.params_changed();
    // The default offset from the earlier updates was 180°, and 0.02° is about 0.000056 of a
    // cycle, so the right phase is left untouched.
    EXPECT_EQ(m.right.lfo.phase.get(), 0x77777777u);
    m.par[M::par_stereo] = 90.f;
    m.params_changed();
    // 90° is a quarter of 2^32, 0x40000000, added to the left phase; the left phase itself does
    // not move.
    EXPECT_EQ(m.right.lfo.phase.get(), 0x01000000u + 0x40000000u);
    EXPECT_EQ(m.left.lfo.phase.get(), 0x01000000u);

    // Counts from outside are kept in range.
    for (float voices : {0.f, -7.f, 1e9f, 9.f}) {
        // Zero, negative, huge and over-range counts must all clamp into 1 to 8. A finite scale
        // shows that no division by zero voices happened.
        m.par[M::par_voices] = voices;
        m.params_changed();
        EXPECT_GE(m.left.lfo.get_voices(), 1u) << voices;
        EXPECT_LE(m.left.lfo.get_voices(), 8u) << voices;
        EXPECT_TRUE(std::isfinite(m.left.lfo.get_scale()));
    }
}

TEST(MultichorusModule, PostFiltersAreRedesignedOnlyWhenTheyChange)
{
    M m;
    m.set_sample_rate(48000);
    m.activate();
    dsp::biquad_coeffs ref;
    // The reference uses the default centre frequencies 100 and 5000 Hz at the default q of 0.125.
    ref.set_bp_rbj(100, 0.125, 48000);
    EXPECT_DOUBLE_EQ(m.left.post.f1.a0, ref.a0);
    EXPECT_DOUBLE_EQ(m.right.post.f1.b1, ref.b1);
    ref.set_bp_rbj(5000, 0.125, 48000);
    EXPECT_DOUBLE_EQ(m.left.post.f2.a0, ref.a0);
    EXPECT_DOUBLE_EQ(m.right.post.f2.b2, ref.b2);

    // Unchanged settings leave the coefficients alone but still ask for a redraw.
    m.left.post.f1.a0 = 42.0;
    m.redraw_graph = false;
    m.params_changed();
    EXPECT_EQ(m.left.post.f1.a0, 42.0);
    EXPECT_TRUE(m.redraw_graph);

    // Changing q redesigns the filter from the current settings.
    m.par[M::par_q] = 2.f;
    m.params_changed();
    ref.set_bp_rbj(100, 2, 48000);
    EXPECT_DOUBLE_EQ(m.left.post.f1.a0, ref.a0);

    // A new sample rate redesigns the filters at the next update even with unchanged settings.
    m.set_sample_rate(96000);
    m.activate();
    ref.set_bp_rbj(100, 2, 96000);
    EXPECT_DOUBLE_EQ(m.left.post.f1.a0, ref.a0);
    EXPECT_DOUBLE_EQ(m.right.post.f1.b1, ref.b1);
}

TEST(Multichorus, ImpulseComesBackAtTheTapDelay)
{
    // With neutral post filters the wet path is twice the tap sum; one voice at the sweep's
    // centre delays by min delay + depth / 2 + 1 samples.
    struct Row {
        float min_delay, depth;
        int sr;
    };
    for (const auto& r : {Row{0.001f, 0.0001f, 48000}, Row{0.005f, 0.002f, 44100}, Row{0.01f, 0.01f, 96000}}) {
        SCOPED_TRACE(testing::Message() << r.min_delay << " s, " << r.depth << " s, " << r.sr << " Hz");
        M::chorus_type c;
        c.setup(r.sr);
        c.set_lfo_active(0);
        c.set_min_delay(r.min_delay);
        c.set_mod_depth(r.depth);
        c.lfo.set_voices(1);
        c.lfo.set_overlap(1);
        c.lfo.phase.set(0); // sine at its upward zero crossing: the sweep's centre
        c.set_dry(0.f);
        c.set_wet(1.f);
        std::vector<float> in(4096, 0.f), out(4096);
        in[0] = 1.f;
        // Let the gain glide finish on silence first.
        std::vector<float> silence(64, 0.f), sink(64);
        c.process(sink.data(), silence.data(), 64, true, 1.f, 1.f);
        c.process(out.data(), in.data(), 4096, true, 1.f, 1.f);
        // The centroid moment / sum gives the impulse's mean delay, which the interpolated tap
        // spreads over neighbouring samples.
        double sum = 0, moment = 0;
        for (int i = 0; i < 4096; i++) {
            sum += out[i];
            moment += out[i] * double(i);
        }
        // Example: 0.005 s and 0.002 s at 44100 Hz give 220.5 + 44.1 + 1 = 265.6 samples.
        const double expected = r.min_delay * r.sr + r.depth * r.sr / 2 + 1;
        EXPECT_NEAR(sum, 2.0, 1e-5) << "two neutral filters, one voice";
        EXPECT_NEAR(moment / sum, expected, 0.02);
    }
}

TEST(MultichorusModule, InactiveWetPathLeavesDryAndKeepsWritingTheLine)
{
    M m;
    m.set_sample_rate(48000);
    // 0.5 counts as off, so only the dry path sounds.
    m.par[M::par_on] = 0.5f;
    m.par[M::par_dryamount] = 0.8f;
    m.par[M::par_level_in] = 2.f;
    m.par[M::par_level_out] = 0.5f;
    m.activate();
    blocktest::stereo in(512);
    for (int i = 0; i < 512; i++)
        in.l[i] = in.r[i] = std::cos(0.03f * i);
    const int pos = m.left.delay.pos;
    const auto out = blocktest::run_blocks(m, in, 256);
    for (int i = 64; i < 512; i++)
        EXPECT_FLOAT_EQ(out.l[i], in.l[i] * 2.f * 0.8f * 0.5f) << i;
    // The line still advances 512 positions, wrapping at 4096, while the wet path is off.
    EXPECT_EQ(m.left.delay.pos, (pos + 512) % 4096);
    float v;
    m.left.delay.get_interp(v, 1, 0.f);
    // The newest sample in the line is the last input times level_in, without the dry or output
    // gains.
    EXPECT_EQ(v, in.l[511] * 2.f);
}

TEST(MultichorusModule, LfoSwitchTruncates)
{
    // 0.999 leaves the LFO stopped and 1 runs it, so the switch truncates rather than rounds.
    for (auto [lfo, moves] : {std::pair{0.999f, false}, std::pair{1.f, true}}) {
        M m;
        m.set_sample_rate(48000);
        m.par[M::par_lfo] = lfo;
        m.par[M::par_rate] = 5.f;
        m.activate();
        const auto left = m.left.lfo.phase.get(), right = m.right.lfo.phase.get();
        blocktest::run_blocks(m, blocktest::stereo(256));
        EXPECT_EQ(m.left.lfo.phase.get() != left, moves) << lfo;
        EXPECT_EQ(m.right.lfo.phase.get() != right, moves) << lfo;
        // The voice LFO's step matches the module's dphase whether or not the LFO runs.
        EXPECT_EQ(m.left.lfo.dphase.get(), m.left.dphase.get()) << "the voice LFO follows the rate";
    }
}

} // namespace
