/*
 * Holds the flanger module's static description: one properties entry for each parameter, an empty
 * entry that closes the table, and the names of its two input and two output ports.
 */
#include "effects/dudurod_metadata.h"

namespace effects {

// The table has param_count + 1 slots, and the last one is the empty entry. The macro supplies the
// meter and clip entries between the output gain and the LFO switch.
const parameter_properties dudurod_metadata::param_props[param_count + 1] = {
    {0.5f, 0.1f, 10.f, 0.f, 0x5100120, nullptr, "min_delay", "Min delay"},
    {2.f, 0.1f, 10.f, 0.f, 0x5000120, nullptr, "mod_depth", "Mod depth"},
    {0.1f, 0.01f, 20.f, 0.f, 0x3000120, nullptr, "mod_rate", "Mod rate"},
    {0.8f, -0.99f, 0.99f, 0.f, 0x2000140, nullptr, "feedback", "Feedback"},
    {90.f, 0.f, 360.f, 9.f, 0x9000110, nullptr, "stereo", "Stereo phase"},
    {0.f, 0.f, 1.f, 2.f, 0x602, nullptr, "reset", "Reset"},
    {0.5f, 0.f, 4.f, 0.f, 0x2010130, nullptr, "amount", "Amount"},
    {1.f, 0.f, 4.f, 0.f, 0x2010130, nullptr, "dry", "Dry Amount"},
    {1.f, 0.f, 1.f, 0.f, 0x302, nullptr, "on", "Active"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_out", "Output Gain"},
    EFFECTS_STEREO_METER_CLIP_PROPS,
    {1.f, 0.f, 1.f, 0.f, 0x302, nullptr, "lfo", "LFO"},
    {},
};

// Input names come first, then output names.
const char* const dudurod_metadata::port_names[in_count + out_count] = {"In L", "In R", "Out L", "Out R"};

}  // namespace effects
