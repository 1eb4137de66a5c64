/*
 * Checks the organ and transient designer metadata tables against fixed expectations: the identity
 * answers, the organ's command table, the order of every parameter short name, and the ranges,
 * defaults and choice lists of selected rows. Two helpers turn the metadata and the expected text
 * into string vectors, so a whole name table compares in one assertion that shows the full
 * difference on failure. Each table is also checked to end with an entry whose short name is null,
 * placed one past the parameter count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "effects/organ_metadata.h"
#include "effects/transientdesigner_metadata.h"

namespace {

// Reads the short names in index order through the generic interface, so any metadata type can be
// compared with a plain word list. It builds a string from each name, so the loop must stop at the
// count and never reach the null-named end entry.
std::vector<std::string> short_names(const effects::plugin_metadata_iface& md) {
    std::vector<std::string> out;
    for (int i = 0; i < md.get_param_count(); ++i) out.emplace_back(md.get_param_props(i)->short_name);
    return out;
}

// Splits on whitespace, so a long name list can be written as adjacent literals. Each literal ends
// in a space; without it, the last word of one literal and the first of the next would fuse into
// one word.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(OrganMetadata, AnswersAndCommandTable) {
    effects::organ_metadata md;
    EXPECT_STREQ(md.get_name(), "organ");
    EXPECT_STREQ(md.get_id(), "organ");
    EXPECT_STREQ(md.get_label(), "Organ");
    // 125 is the 63 grouped drawbar parameters (seven groups of nine) plus the 62 named ones
    // listed in ParameterNamesInOrder.
    EXPECT_EQ(md.get_param_count(), 125);
    EXPECT_EQ(md.get_input_count(), 0);
    EXPECT_EQ(md.get_output_count(), 2);
    // With no audio inputs, the parameter ports begin right after the two output ports, at index
    // 2.
    EXPECT_EQ(md.get_param_port_offset(), 2);
    EXPECT_TRUE(md.get_midi());
    EXPECT_TRUE(md.requires_midi());
    EXPECT_TRUE(md.is_rt_capable());
    EXPECT_FALSE(md.requires_instance_access());
    EXPECT_TRUE(md.is_cv(100));
    EXPECT_FALSE(md.is_noisy(100));
    EXPECT_STREQ(md.get_port_names()[0], "Out L");
    EXPECT_STREQ(md.get_port_names()[1], "Out R");
    EXPECT_EQ(md.get_plugin_info().unique_id, 33921u);
    EXPECT_STREQ(md.get_plugin_info().plugin_type, "InstrumentPlugin");

    // The command table is terminated by an entry whose name, label and description are all null,
    // so a reader walks it until the name is null. Here one real command comes before that end
    // entry.
    const effects::plugin_command_info* cmd = md.get_commands();
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(cmd[0].name, "cmd_panic");
    EXPECT_STREQ(cmd[0].label, "Panic!");
    EXPECT_STREQ(cmd[0].description, "Stop all sounds and reset all controllers");
    EXPECT_EQ(cmd[1].name, nullptr);
    EXPECT_EQ(cmd[1].label, nullptr);
    EXPECT_EQ(cmd[1].description, nullptr);
    // The static table holds one row more than the parameter count; row 125 is the terminator.
    EXPECT_EQ(effects::organ_metadata::param_props[125].short_name, nullptr);
}

TEST(OrganMetadata, ParameterNamesInOrder) {
    std::vector<std::string> expected;
    // Expands to l1 … l9, f1 … f9 and so on up to routing9, which are the first 63 parameters,
    // group by group.
    for (const char* group : {"l", "f", "w", "detune", "phase", "pan", "routing"})
        for (int i = 1; i <= 9; ++i) expected.push_back(group + std::to_string(i));
    for (const std::string& w : words(
             "foldnote perc_decay perc_level perc_waveform perc_harmonic perc_vel2amp perc_fm_decay perc_fm_depth "
             "perc_fm_waveform perc_fm_harmonic perc_vel2fm perc_trigger perc_stereo filter_chain filter1_type "
             "master f1_cutoff f1_res f1_env1 f1_env2 f1_env3 f1_keyf f2_cutoff f2_res f2_env1 f2_env2 f2_env3 "
             "f2_keyf adsr_a adsr_d adsr_s adsr_r adsr_v eg1_amp_ctl adsr2_a adsr2_d adsr2_s adsr2_r adsr2_v "
             "eg2_amp_ctl adsr3_a adsr3_d adsr3_s adsr3_r adsr3_v eg3_amp_ctl vib_rate vib_amt vib_wet vib_phase "
             "vib_mode vib_type transpose detune polyphony quad_env pbend_range bass_freq bass_gain treble_freq "
             "treble_gain midi"))
        expected.push_back(w);
    effects::organ_metadata md;
    EXPECT_EQ(short_names(md), expected);
    // par_midi must name the last row, which ties the enum to the table's order.
    EXPECT_EQ(md.get_param_props(effects::organ_enums::par_midi)->short_name, std::string("midi"));
}

TEST(OrganMetadata, TellingRows) {
    effects::organ_metadata md;
    // Only the first five rows carry these footage names; rows 5 to 8 are checked for range and
    // default only.
    const char* feet[] = {"16'", "5 1/3'", "8'", "4'", "2 2/3'"};
    for (int i = 0; i < 9; ++i) {
        const auto* p = md.get_param_props(i);
        EXPECT_EQ(p->min, 0.f);
        EXPECT_EQ(p->max, 8.f);
        EXPECT_EQ(p->step, 80.f);
        // Rows 0, 1, 2 and 8 default to the top value 8 and the rest to 0. The streamed short name
        // tells which row failed.
        const bool full = i == 0 || i == 1 || i == 2 || i == 8;
        EXPECT_EQ(p->def_value, full ? 8.f : 0.f) << p->short_name;
        if (i < 5) {
            EXPECT_STREQ(p->name, feet[i]);
        }
    }
    const auto* treble = md.get_param_props(effects::organ_enums::par_treble_gain);
    EXPECT_EQ(treble->def_value, 1.f);
    EXPECT_EQ(treble->min, 0.1f);
    EXPECT_EQ(treble->max, 10.f);
    const auto* midi = md.get_param_props(effects::organ_enums::par_midi);
    EXPECT_EQ(midi->min, 0.f);
    EXPECT_EQ(midi->max, 16.f);
}

TEST(TransientDesignerMetadata, NamesAndTellingRows) {
    effects::transientdesigner_metadata md;
    EXPECT_EQ(short_names(md),
              words("bypass level_in level_out meter_inL meter_inR meter_outL meter_outR clip_inL clip_inR "
                    "clip_outL clip_outR mix attack_time attack_boost sustain_threshold release_time release_boost "
                    "display display_threshold lookahead view hipass lopass hp_mode lp_mode listen"));
    EXPECT_EQ(effects::transientdesigner_metadata::param_props[26].short_name, nullptr);
    EXPECT_EQ(md.get_plugin_info().unique_id, 34184u);
    EXPECT_STREQ(md.get_plugin_info().label, "TransientDesigner");

    // Rows find their parameter by short name rather than by index, so they stay valid if the
    // table order changes. choices says whether the row must carry a list of value texts.
    struct Row {
        const char* name;
        float def, min, max;
        bool choices;
    } rows[] = {
        {"attack_time", 30.f, 1.f, 500.f, false},  {"release_time", 300.f, 1.f, 5000.f, false},
        {"display", 2000.f, 50.f, 5000.f, false},  {"display_threshold", 1.f / 4096, 1.f / 4096, 1.f, false},
        {"lookahead", 0.f, 0.f, 100.f, false},     {"hipass", 100.f, 20.f, 20000.f, false},
        {"lopass", 5000.f, 20.f, 20000.f, false},  {"view", 0.f, 0.f, 3.f, true},
        {"hp_mode", 0.f, 0.f, 3.f, true},          {"lp_mode", 0.f, 0.f, 3.f, true},
    };
    for (const Row& r : rows) {
        const effects::parameter_properties* p = nullptr;
        // Linear search over the whole table: if a name appeared twice the later row would win,
        // and a missing name fails the ASSERT and ends the test.
        for (int i = 0; i < md.get_param_count(); ++i)
            if (std::string(md.get_param_props(i)->short_name) == r.name) p = md.get_param_props(i);
        ASSERT_NE(p, nullptr) << r.name;
        EXPECT_EQ(p->def_value, r.def) << r.name;
        EXPECT_EQ(p->min, r.min) << r.name;
        EXPECT_EQ(p->max, r.max) << r.name;
        EXPECT_EQ(p->choices != nullptr, r.choices) << r.name;
        if (r.choices) {
            int n = 0;
            while (p->choices[n]) ++n;
            EXPECT_EQ(n, 4) << r.name;  // one text per value 0 to 3
        }
    }
}

}  // namespace
