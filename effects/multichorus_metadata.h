// Description of the multi-voice chorus module: names, two inputs and two outputs, and its
// 24-slot parameter table in physical units (milliseconds, hertz, degrees, linear gains, a
// voice count). Constant data, [any-thread].
#pragma once

#include "effects/plugin_info_table.h"
#include "effects/plugin_metadata.h"

namespace effects {

class multichorus_metadata : public plugin_metadata<multichorus_metadata> {
public:
    enum {
        par_delay, par_depth, par_rate, par_stereo, par_voices, par_vphase, par_amount, par_dryamount, par_freq,
        par_freq2, par_q, par_overlap, par_on, par_level_in, par_level_out, par_meter_inL, par_meter_inR,
        par_meter_outL, par_meter_outR, par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR, par_lfo,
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
    static constexpr const plugin_info_record& plugin_info = plugin_info_for(plugin_index::multichorus);

    static const char* impl_get_name() { return "multichorus"; }
    static const char* impl_get_id() { return "multichorus"; }
    static const char* impl_get_label() { return "Multi Chorus"; }
};

} // namespace effects
