// Description of the drawbar organ of the effects family: 125 parameters, no inputs, two
// outputs, MIDI required, and one command ("Panic!"). The family carries this description for
// completeness; no organ module is built into this plug-in. Constant data, [any-thread].
#pragma once

#include "effects/plugin_info_table.h"
#include "effects/plugin_metadata.h"

namespace effects {

// The indices live in their own struct, so organ_metadata can inherit them next to
// plugin_metadata<organ_metadata>.
struct organ_enums {
    enum {
        // The first seven groups hold nine entries each, numbered 1 to 9, for slots 0 to 62;
        // par_foldnote is 63.
        par_l1, par_l2, par_l3, par_l4, par_l5, par_l6, par_l7, par_l8,
        par_l9, par_f1, par_f2, par_f3, par_f4, par_f5, par_f6, par_f7,
        par_f8, par_f9, par_w1, par_w2, par_w3, par_w4, par_w5, par_w6,
        par_w7, par_w8, par_w9, par_detune1, par_detune2, par_detune3, par_detune4, par_detune5,
        par_detune6, par_detune7, par_detune8, par_detune9, par_phase1, par_phase2, par_phase3, par_phase4,
        par_phase5, par_phase6, par_phase7, par_phase8, par_phase9, par_pan1, par_pan2, par_pan3,
        par_pan4, par_pan5, par_pan6, par_pan7, par_pan8, par_pan9, par_routing1, par_routing2,
        par_routing3, par_routing4, par_routing5, par_routing6, par_routing7, par_routing8, par_routing9, par_foldnote,
        // From here the indices run on without gaps: par_perc_decay is 64 and par_master is 78.
        par_perc_decay, par_perc_level, par_perc_waveform, par_perc_harmonic, par_perc_vel2amp, par_perc_fm_decay, par_perc_fm_depth, par_perc_fm_waveform,
        par_perc_fm_harmonic, par_perc_vel2fm, par_perc_trigger, par_perc_stereo, par_filter_chain, par_filter1_type, par_master, par_f1_cutoff,
        par_f1_res, par_f1_env1, par_f1_env2, par_f1_env3, par_f1_keyf, par_f2_cutoff, par_f2_res, par_f2_env1,
        par_f2_env2, par_f2_env3, par_f2_keyf, par_adsr_a, par_adsr_d, par_adsr_s, par_adsr_r, par_adsr_v,
        // There are three envelope groups, each with five values followed by its own amp control
        // index.
        par_eg1_amp_ctl, par_adsr2_a, par_adsr2_d, par_adsr2_s, par_adsr2_r, par_adsr2_v, par_eg2_amp_ctl, par_adsr3_a,
        par_adsr3_d, par_adsr3_s, par_adsr3_r, par_adsr3_v, par_eg3_amp_ctl, par_vib_rate, par_vib_amt, par_vib_wet,
        par_vib_phase, par_vib_mode, par_vib_type, par_transpose, par_detune, par_polyphony, par_quad_env, par_pbend_range,
        // par_midi is the last index, 124.
        par_bass_freq, par_bass_gain, par_treble_freq, par_treble_gain, par_midi,
        // param_count_value equals the number of enumerators before it, 125, which the
        // static_assert below checks.
        param_count_value
    };
};

class organ_metadata : public organ_enums, public plugin_metadata<organ_metadata> {
public:
    static constexpr int in_count = 0;
    static constexpr int out_count = 2;
    static constexpr int param_count = param_count_value;
    static constexpr bool support_midi = true;
    // require_midi is set along with support_midi, and there are no audio inputs, since in_count
    // is 0.
    static constexpr bool require_midi = true;

    static const parameter_properties param_props[param_count + 1];
    // Holds two names, both for outputs, since in_count is 0.
    static const char* const port_names[in_count + out_count];
    // The two slots are the one command and the terminating entry of three null texts that a host
    // stops at.
    static const plugin_command_info commands[2];
    static constexpr const plugin_info_record& plugin_info = plugin_info_for(plugin_index::organ);

    static const char* impl_get_name() { return "organ"; }
    static const char* impl_get_id() { return "organ"; }
    static const char* impl_get_label() { return "Organ"; }

    // Overrides the interface default, which returns nullptr, so hosts see the command table.
    const plugin_command_info* get_commands() const override { return commands; }
};

// Adding or removing an index without updating this count stops the build.
static_assert(organ_metadata::param_count == 125);

}  // namespace effects
