// Description of the stereo tremolo ("pulsator") module: names, two inputs and two outputs,
// and its 23-slot parameter table (linear gains, meters, waveform, depth, phase offsets,
// switches, pulse width and the rate in four timing units). Constant data, [any-thread].
#pragma once

#include "effects/plugin_info_table.h"
#include "effects/plugin_metadata.h"

namespace effects {

class pulsator_metadata : public plugin_metadata<pulsator_metadata> {
public:
    enum {
        par_bypass, par_level_in, par_level_out, par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR,
        par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR, par_mode, par_amount, par_offset_l,
        par_offset_r, par_mono, par_reset, par_pwidth, par_timing, par_bpm, par_ms, par_hz, par_bpm_host,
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
    static constexpr const plugin_info_record& plugin_info = plugin_info_for(plugin_index::pulsator);

    static const char* impl_get_name() { return "pulsator"; }
    static const char* impl_get_id() { return "pulsator"; }
    static const char* impl_get_label() { return "Pulsator"; }
};

} // namespace effects
