// Description of the rotary speaker module: names, two inputs and two outputs, MIDI input
// (sustain pedal and modulation wheel pick the speed), and its 23-slot parameter table
// (speed mode, tap geometry, motor speeds in rpm, gains, rotor position outputs).
// Constant data, [any-thread].
#pragma once

#include "effects/plugin_info_table.h"
#include "effects/plugin_metadata.h"

namespace effects {

class rotary_speaker_metadata : public plugin_metadata<rotary_speaker_metadata> {
public:
    enum {
        par_speed, par_spacing, par_shift, par_moddepth, par_treblespeed, par_bassspeed, par_micdistance,
        par_reflection, par_am_depth, par_test, par_meter_l, par_meter_h, par_bypass, par_level_in,
        par_level_out, par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR, par_clip_inL,
        par_clip_inR, par_clip_outL, par_clip_outR,
        param_count_value
    };
    // Values of par_speed.
    enum speed_mode_value { speed_off, speed_chorale, speed_tremolo, speed_hold_pedal, speed_mod_wheel, speed_manual };

    static constexpr int in_count = 2;
    static constexpr int out_count = 2;
    static constexpr int param_count = param_count_value;
    static constexpr bool rt_capable = true;
    static constexpr bool support_midi = true;
    static constexpr bool require_midi = false;
    static constexpr bool simulate_stereo_input = true;

    static const char* const speed_mode_names[];
    static const parameter_properties param_props[param_count + 1];
    static const char* const port_names[in_count + out_count];
    static constexpr const plugin_info_record& plugin_info = plugin_info_for(plugin_index::rotary_speaker);

    static const char* impl_get_name() { return "rotary_speaker"; }
    static const char* impl_get_id() { return "rotaryspeaker"; }
    static const char* impl_get_label() { return "Rotary Speaker"; }
};

} // namespace effects
