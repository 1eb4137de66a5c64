/*
 * Tests the shared audio module base through a small probe module. It checks how process_slice
 * cuts a slice into runs, silences a slice with bad input, zeroes bad or unmasked output and warns
 * once on standard error, and which defaults the base and the metadata template supply. It also
 * checks the VU meter's falloff and clip rule, the meter bank's parameter outputs and the records
 * of the plugin info table. The probe doubles its input and logs every (offset, count) it
 * receives, so the run list and the doubled values show what the base passed to process().
 * ModuleHost fills inputs with 1 and outputs with 7, so a 7 left behind marks a sample nobody
 * wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "effects/audio_module.h"
#include "effects/plugin_info_table.h"
#include "effects/vumeters.h"
#include "module_block_host.h"

namespace {

// A two-in, two-out module that doubles its input and records the runs it was given.
class probe_metadata : public effects::plugin_metadata<probe_metadata> {
public:
    // Four audio ports put the single parameter's port at index 4, which DefaultsAndInterfaces
    // expects from get_param_port_offset.
    static constexpr int in_count = 2, out_count = 2, param_count = 1;
    static constexpr bool support_midi = true;
    // One real row followed by an empty row that ends the table.
    static const effects::parameter_properties param_props[2];
    static const char* const port_names[4];
    // Borrows the widgets record, so get_plugin_info reports that record's unique id, 34219.
    static constexpr const effects::plugin_info_record& plugin_info =
        effects::plugin_info_for(effects::plugin_index::widgets);
    static const char* impl_get_name() { return "probe"; }
    static const char* impl_get_id() { return "probe_id"; }
    static const char* impl_get_label() { return "Probe"; }
};
// The gain parameter defaults to 0.5 within 0 to 1 and has no choice list; the value-initialised
// second row is the end marker.
const effects::parameter_properties probe_metadata::param_props[2] = {
    {0.5f, 0.f, 1.f, 0.f, 0, nullptr, "gain", "Gain"}, {}};
const char* const probe_metadata::port_names[4] = {"In L", "In R", "Out L", "Out R"};

class probe_module : public effects::audio_module<probe_metadata> {
public:
    // Holds each process() call's offset and count, in call order.
    std::vector<std::pair<unsigned, unsigned>> runs;
    // Bit c set marks output c as valid; 3 marks both outputs.
    std::uint32_t mask_to_return = 3;
    bool emit_nan = false;
    std::uint32_t process(std::uint32_t offset, std::uint32_t n, std::uint32_t, std::uint32_t) override {
        runs.emplace_back(offset, n);
        for (int c = 0; c < 2; ++c)
            for (std::uint32_t i = offset; i < offset + n; ++i) outs[c][i] = 2.f * ins[c][i];
        // Poisons only the first sample of the right output in each run, so the tests can see how
        // far the base's zeroing reaches.
        if (emit_nan) outs[1][offset] = std::numeric_limits<float>::quiet_NaN();
        return mask_to_return;
    }
};

// Adding the line graph interface gives get_line_graph_iface a non-null answer, unlike the plain
// probe.
class graph_module : public probe_module, public effects::line_graph_iface {};

// Inputs at 1, outputs at 7 (so untouched samples show).
struct ModuleHost : blocktest::port_buffers {
    probe_module& m;
    ModuleHost(probe_module& mod, unsigned n) : port_buffers(mod, n, 1.f, 7.f), m(mod) {}
};

// Captures what the module writes to standard error.
struct StderrCapture {
    // Capture starts on construction and text() ends it, so call text() once, after the code under
    // test has run.
    StderrCapture() { testing::internal::CaptureStderr(); }
    std::string text() { return testing::internal::GetCapturedStderr(); }
};

TEST(AudioModule, SliceIsCutIntoRunsOfAtMost256) {
    probe_module m;
    ModuleHost host(m, 600);
    // 600 frames become runs of 256, 256 and 88, and the probe's mask of 3 comes back.
    EXPECT_EQ(m.process_slice(0, 600), 3u);
    const std::vector<std::pair<unsigned, unsigned>> expected = {{0, 256}, {256, 256}, {512, 88}};
    EXPECT_EQ(m.runs, expected);
    // The last frame holds input 1 doubled, so the final short run reached the end of the slice.
    EXPECT_EQ(host.out.l[599], 2.f);
}

TEST(AudioModule, BadInputSilencesTheSliceAndWarnsOnce) {
    struct Case {
        const char* what;
        float value;
    } cases[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                 {"infinity", std::numeric_limits<float>::infinity()},
                 {"beyond 2^32", 5e9f}};
    for (const Case& c : cases) {
        probe_module m;
        ModuleHost host(m, 300);
        // A single bad sample on the right channel (input 1) is enough to skip the whole slice.
        host.in.r[17] = c.value;
        StderrCapture err;
        EXPECT_EQ(m.process_slice(0, 300), 0u) << c.what;
        // process() is never called for a bad slice; the base writes the zeros itself.
        EXPECT_TRUE(m.runs.empty()) << c.what;
        for (float v : host.out.l) ASSERT_EQ(v, 0.f) << c.what;
        for (float v : host.out.r) ASSERT_EQ(v, 0.f) << c.what;
        m.process_slice(0, 300);  // a second bad slice stays quiet
        const std::string text = err.text();
        // The warning must start at position 0, and finding no "Warning" after that proves the
        // second bad slice printed nothing.
        EXPECT_EQ(text.find("Warning: Plugin probe got questionable value "), 0u) << text;
        EXPECT_NE(text.find(" on its input 1\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("Warning", 1), std::string::npos) << "second warning: " << text;
    }
}

TEST(AudioModule, BadOutputIsZeroedAndReportedOnce) {
    probe_module m;
    ModuleHost host(m, 64);
    m.emit_nan = true;
    StderrCapture err;
    EXPECT_EQ(m.process_slice(0, 64), 3u);
    m.process_slice(0, 64);
    const std::string text = err.text();
    // The whole right channel ends at zero, not just the poisoned sample, while the left keeps its
    // doubled values.
    for (float v : host.out.r) ASSERT_EQ(v, 0.f);
    EXPECT_EQ(host.out.l[5], 2.f);
    EXPECT_EQ(text,
              "Warning: Plugin probe generated questionable value nan on its output 1 - this is most likely a bug "
              "in the plugin!\n");
}

TEST(AudioModule, OutputsOutsideTheMaskAreZeroed) {
    probe_module m;
    ModuleHost host(m, 32);
    // With bit 1 clear, the base zeroes output 1 even though the probe wrote to it.
    m.mask_to_return = 1;  // only output 0 is valid
    EXPECT_EQ(m.process_slice(0, 32), 1u);
    EXPECT_EQ(host.out.l[31], 2.f);
    EXPECT_EQ(host.out.r[0], 0.f);

    probe_module z;
    ModuleHost h2(z, 20);
    // Mask 0b01 keeps output 0. Output 1 is zeroed only over offset 10 for 5 samples, so frames 10
    // to 14 turn 0 and everything else keeps the 7 fill.
    z.zero_by_mask(0b01, 10, 5);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(h2.out.l[i], 7.f);
        EXPECT_EQ(h2.out.r[i], (i >= 10 && i < 15) ? 0.f : 7.f) << i;
    }
}

TEST(AudioModule, DefaultsAndInterfaces) {
    graph_module g;
    probe_module m;
    EXPECT_EQ(m.get_line_graph_iface(), nullptr);
    EXPECT_EQ(g.get_line_graph_iface(), static_cast<const effects::line_graph_iface*>(&g));
    EXPECT_EQ(m.get_phase_graph_iface(), nullptr);
    EXPECT_EQ(m.configure("k", "v"), nullptr);
    // The default returns its second argument unchanged.
    EXPECT_EQ(m.send_status_updates(nullptr, 41), 41);
    StderrCapture err;
    // The default message_run prints an error and returns 0.
    EXPECT_EQ(m.message_run(nullptr, nullptr), 0u);
    EXPECT_EQ(err.text(), "ERROR: message run not implemented\n");

    float** ins;
    float** outs;
    float** params;
    m.get_port_arrays(ins, outs, params);
    EXPECT_EQ(ins, m.ins.data());
    EXPECT_EQ(params, m.params.data());

    const effects::plugin_metadata_iface* md = m.get_metadata_iface();
    EXPECT_STREQ(md->get_name(), "probe");
    EXPECT_STREQ(md->get_id(), "probe_id");
    EXPECT_STREQ(md->get_label(), "Probe");
    EXPECT_EQ(md->get_param_port_offset(), 4);
    EXPECT_TRUE(md->get_midi());
    // support_midi makes get_midi true, but requires_midi stays false for this module.
    EXPECT_FALSE(md->requires_midi());
    EXPECT_TRUE(md->is_rt_capable());
    EXPECT_TRUE(md->is_cv(0));
    EXPECT_FALSE(md->is_noisy(0));
    EXPECT_EQ(md->get_commands(), nullptr);
    EXPECT_EQ(md->get_table_metadata_iface("anything"), nullptr);
    EXPECT_STREQ(md->get_param_props(0)->short_name, "gain");
    EXPECT_EQ(md->get_plugin_info().unique_id, 34219u);
}

TEST(VuMeter, FalloffIsTwentyDecibelsPerTimeConstant) {
    dsp::vumeter v;
    v.set_falloff(1.0, 48000);
    // A falloff time of 1 s at 48000 Hz gives a per-sample factor of 0.1^(1/48000), so the level
    // drops to a tenth (20 dB) over 48000 samples.
    EXPECT_DOUBLE_EQ(v.falloff, static_cast<float>(std::pow(0.1, 1.0 / 48000)));
    v.process(1.f);
    v.fall(48000);
    // The factor is stored as a float: 48000 powers of it may drift by 48000 half-ulps.
    EXPECT_NEAR(v.level, 0.1f, 0.1 * 48000 * 0x1p-24);
    dsp::vumeter d;
    d.set_falloff(0.0, 1000);  // falls back to 0.3 s
    // The fallback of 0.3 s at 1000 Hz is 300 samples, after which the factor's power should reach
    // 0.1.
    EXPECT_NEAR(std::pow(d.falloff, 300.0), 0.1, 1e-4);
}

// The clip flag sets only after three samples in a row exceed 1 in magnitude. Sign does not
// matter, as the 1.5, -2, 1.2 case shows.
TEST(VuMeter, ClipNeedsThreeConsecutiveOvers) {
    struct Case {
        std::vector<float> samples;
        float clip;
    } cases[] = {
        {{1.5f, 1.5f}, 0.f},
        {{1.5f, 1.5f, 1.5f}, 1.f},
        {{1.5f, -2.f, 1.2f}, 1.f},
    };
    for (const Case& c : cases) {
        dsp::vumeter v;
        for (float s : c.samples) v.process(s);
        EXPECT_EQ(v.clip, c.clip) << c.samples.size();
    }
}

TEST(VuMeters, BankWritesLevelAndClipOutputsReversedMetersFollowTheMinimum) {
    float p[16] = {};
    float* params[16];
    for (int i = 0; i < 16; ++i) params[i] = &p[i];
    effects::vumeters bank;
    // A negative meter index marks a reversed meter that writes to the parameter at the absolute
    // value, so the second meter reports into p[12].
    bank.init(params, {1, -12}, {2, -1}, 2, 48000);
    EXPECT_FALSE(bank.meters[0].meter.reverse);
    EXPECT_TRUE(bank.meters[1].meter.reverse);
    // A reversed meter starts at full level 1 and moves down to the smallest magnitude it sees.
    EXPECT_EQ(bank.meters[1].meter.level, 1.f);
    for (int i = 0; i < 3; ++i) {
        const float values[2] = {1.25f, 0.5f};
        bank.process(values);
    }
    const float quieter[2] = {0.1f, 0.25f};
    bank.process(quieter);
    EXPECT_EQ(p[1], 1.25f);
    // Three consecutive 1.25 samples on the first meter light its clip output, p[2].
    EXPECT_EQ(p[2], 1.f);
    EXPECT_EQ(p[12], 0.25f);  // smallest magnitude seen
}

TEST(PluginInfoTable, FamilyRecordsInLoadOrder) {
    using effects::plugin_index;
    using effects::plugin_info_for;
    // The table holds 53 records; index 41 is Analyzer, index 42 is TransientDesigner and the last
    // is Widgets.
    ASSERT_EQ(effects::plugin_info_table.size(), 53u);
    struct Row {
        plugin_index i;
        unsigned id;
        const char* label;
        const char* type;
    } rows[] = {
        {plugin_index::dudurod, 33917, "Dudurod", "ModulatorPlugin"},
        {plugin_index::phaser, 33924, "Phaser", "ModulatorPlugin"},
        {plugin_index::rotary_speaker, 33923, "RotarySpeaker", "SimulatorPlugin"},
        {plugin_index::multichorus, 34049, "MultiChorus", "ModulatorPlugin"},
        {plugin_index::pulsator, 34068, "Pulsator", "ModulatorPlugin"},
        {plugin_index::ringmodulator, 34068, "RingModulator", "ModulatorPlugin"},
        {plugin_index::organ, 33921, "Organ", "InstrumentPlugin"},
        {plugin_index::vinyl, 5513, "Vinyl", "SimulatorPlugin"},
        {plugin_index::transientdesigner, 34184, "TransientDesigner", "EnvelopePlugin"},
    };
    for (const Row& r : rows) {
        const auto& rec = plugin_info_for(r.i);
        EXPECT_EQ(rec.unique_id, r.id) << r.label;
        EXPECT_STREQ(rec.label, r.label);
        EXPECT_STREQ(rec.plugin_type, r.type);
    }
    EXPECT_STREQ(effects::plugin_info_table.front().label, "Dudurod");
    EXPECT_STREQ(effects::plugin_info_table[41].label, "Analyzer");
    EXPECT_STREQ(effects::plugin_info_table[42].label, "TransientDesigner");
    EXPECT_STREQ(effects::plugin_info_table.back().label, "Widgets");
    for (const auto& rec : effects::plugin_info_table) {
        EXPECT_STREQ(rec.maker, effects::plugin_info_table[0].maker);
        EXPECT_STREQ(rec.copyright, effects::plugin_info_table[0].copyright);
        ASSERT_NE(rec.name, nullptr);
    }
    // Unique id 34068 appears on four records, two of which (pulsator and ringmodulator) are
    // listed above.
    int shared_34068 = 0;
    for (const auto& rec : effects::plugin_info_table) shared_34068 += rec.unique_id == 34068;
    EXPECT_EQ(shared_34068, 4);
}

}  // namespace
