// Description of the ring modulator module: names, two inputs and two outputs, and its 37-slot
// parameter table (linear gains, meters, the modulator's waveform, frequency, amount, phase and
// detune, and the two sweep LFOs with their ranges and activity outputs). Constant data,
// [any-thread].
#pragma once

#include "effects/plugin_info_table.h"
#include "effects/plugin_metadata.h"

namespace effects {

class ringmodulator_metadata : public plugin_metadata<ringmodulator_metadata> {
public:
    enum {
        par_bypass, par_level_in, par_level_out, par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR,
        par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR,
        par_mod_mode, par_mod_freq, par_mod_amount, par_mod_phase, par_mod_detune, par_mod_listen,
        par_lfo1_mode, par_lfo1_freq, par_lfo1_reset, par_lfo1_mod_freq_lo, par_lfo1_mod_freq_hi,
        par_lfo1_mod_freq_active, par_lfo1_mod_detune_lo, par_lfo1_mod_detune_hi, par_lfo1_mod_detune_active,
        par_lfo1_activity,
        par_lfo2_mode, par_lfo2_freq, par_lfo2_reset, par_lfo2_lfo1_freq_lo, par_lfo2_lfo1_freq_hi,
        par_lfo2_lfo1_freq_active, par_lfo2_mod_amount_lo, par_lfo2_mod_amount_hi, par_lfo2_mod_amount_active,
        par_lfo2_activity,
        param_count_value
    };
    static constexpr int in_count = 2;
    static constexpr int out_count = 2;
    static constexpr int param_count = param_count_value;
    static constexpr bool rt_capable = true;
    static constexpr bool support_midi = false;
    static constexpr bool require_midi = false;
    static constexpr bool simulate_stereo_input = true;

    static const parameter_properties param_props[param_count + 1];
    static const char* const port_names[in_count + out_count];
    static constexpr const plugin_info_record& plugin_info = plugin_info_for(plugin_index::ringmodulator);

    static const char* impl_get_name() { return "ringmodulator"; }
    static const char* impl_get_id() { return "ringmodulator"; }
    static const char* impl_get_label() { return "Ring Modulator"; }
};

} // namespace effects
