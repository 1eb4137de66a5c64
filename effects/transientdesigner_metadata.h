// Description of the transient designer of the effects family: stereo in and out and a
// 26-entry parameter table. Its display threshold starts at 2^-12, which the table derives
// with the single-precision power function rather than spelling out. Constant data after
// load, [any-thread].
#pragma once

#include "effects/plugin_info_table.h"
#include "effects/plugin_metadata.h"

namespace effects {

class transientdesigner_metadata : public plugin_metadata<transientdesigner_metadata> {
public:
    enum {
        par_bypass, par_level_in, par_level_out, par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR,
        par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR, par_mix, par_attack, par_attboost,
        par_sustain_threshold, par_release, par_relboost, par_display, par_display_threshold, par_lookahead,
        par_view, par_hipass, par_lopass, par_hp_mode, par_lp_mode, par_listen,
        param_count_value
    };
    static constexpr int in_count = 2;
    static constexpr int out_count = 2;
    static constexpr int param_count = param_count_value;

    static const parameter_properties param_props[param_count + 1];
    static const char* const port_names[in_count + out_count];
    static constexpr const plugin_info_record& plugin_info = plugin_info_for(plugin_index::transientdesigner);

    static const char* impl_get_name() { return "transientdesigner"; }
    static const char* impl_get_id() { return "transientdesigner"; }
    static const char* impl_get_label() { return "TransientDesigner"; }
};

static_assert(transientdesigner_metadata::param_count == 26);

}  // namespace effects
