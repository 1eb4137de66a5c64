/*
 * Fills the multi-chorus parameter table in the order of multichorus_metadata's enum. Each row
 * carries a default, minimum, maximum, step, flags, identifier and display name. The fifteen
 * control rows are followed by the eight meter and clip rows, the LFO switch and an all-zero end
 * entry. The file also names the two input and two output ports.
 */
#include "effects/multichorus_metadata.h"

namespace effects {

// Rows must follow the enum exactly, because par[] and params[] are indexed by it. 15 control
// rows, 8 meter and clip rows and 1 LFO row make 24, plus the terminator.
const parameter_properties multichorus_metadata::param_props[param_count + 1] = {
    {5.f, 0.1f, 10.f, 0.f, 0x5100120, nullptr, "min_delay", "Min Delay"},
    {6.f, 0.1f, 10.f, 0.f, 0x5100120, nullptr, "mod_depth", "Mod Depth"},
    {0.1f, 0.01f, 20.f, 0.f, 0x3100120, nullptr, "mod_rate", "Mod Rate"},
    {180.f, 0.f, 360.f, 91.f, 0x9000110, nullptr, "stereo", "Stereo Phase"},
    {4.f, 1.f, 8.f, 8.f, 0x211, nullptr, "voices", "Voices"},
    {64.f, 0.f, 360.f, 91.f, 0x9000110, nullptr, "vphase", "Inter-Voice Phase"},
    {0.5f, 0.f, 4.f, 0.f, 0x2010130, nullptr, "amount", "Amount"},
    {0.5f, 0.f, 4.f, 0.f, 0x2010130, nullptr, "dry", "Dry Amount"},
    {100.f, 10.f, 20000.f, 0.f, 0x3100120, nullptr, "freq", "Center Frq 1"},
    {5000.f, 10.f, 20000.f, 0.f, 0x3100120, nullptr, "freq2", "Center Frq 2"},
    {0.125f, 0.125f, 8.f, 0.f, 0x2000120, nullptr, "q", "Q"},
    {0.75f, 0.f, 1.f, 0.f, 0x140, nullptr, "overlap", "Overlap"},
    {1.f, 0.f, 1.f, 0.f, 0x302, nullptr, "on", "Active"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_out", "Output Gain"},
    EFFECTS_STEREO_METER_CLIP_PROPS,
    {1.f, 0.f, 1.f, 0.f, 0x302, nullptr, "lfo", "LFO"},
    {},
};

// Inputs come first, then outputs, as get_port_names expects.
const char* const multichorus_metadata::port_names[in_count + out_count] = {"In L", "In R", "Out L", "Out R"};

} // namespace effects
