/*
 * Fills the transient designer's parameter table and its port names. Each row gives a default, a
 * minimum and a maximum, a fourth number, flag bits, an optional list of choice names, and a short
 * and a long name. The rows follow the order of the header's enum, and an empty row closes the
 * table. The meter and clip rows come from one shared macro.
 */
#include "effects/transientdesigner_metadata.h"

#include <cmath>

namespace effects {

namespace {
// Choice names for the view parameter: its range 0 … 3 picks one of these four entries, and the
// trailing null ends the list.
const char* const view_names[] = {"Input", "Output", "Envelope", "Attack/Release", nullptr};
// Both filter-mode parameters share this list, and their range 0 … 3 matches its four entries.
const char* const filter_modes[] = {"12dB/oct", "24dB/oct", "36dB/oct", "48dB/oct", nullptr};
// Lowest display threshold: -72 dB.
const float display_floor = std::pow(2.0f, -12.0f);
}  // namespace

// The macro must give eight rows, one for each meter and clip entry of the enum. The extra slot
// past param_count holds the empty row that ends the table.
const parameter_properties transientdesigner_metadata::param_props[param_count + 1] = {
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "bypass", "Bypass"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_out", "Output Gain"},
    EFFECTS_STEREO_METER_CLIP_PROPS,
    {1.f, 0.f, 1.f, 0.f, 0x30, nullptr, "mix", "Mix"},
    {30.f, 1.f, 500.f, 0.f, 0x5000120, nullptr, "attack_time", "Attack Time"},
    {0.f, -1.f, 1.f, 0.f, 0x2000140, nullptr, "attack_boost", "Attack Boost"},
    {1.f, 0.f, 1.f, 0.f, 0x1010130, nullptr, "sustain_threshold", "Sustain Threshold"},
    {300.f, 1.f, 5000.f, 0.f, 0x5000120, nullptr, "release_time", "Release Time"},
    {0.f, -1.f, 1.f, 0.f, 0x2000140, nullptr, "release_boost", "Release Boost"},
    {2000.f, 50.f, 5000.f, 0.f, 0x5000120, nullptr, "display", "Display"},
    {display_floor, display_floor, 1.f, 0.f, 0x1010130, nullptr, "display_threshold", "Display Threshold"},
    {0.f, 0.f, 100.f, 0.f, 0x5000120, nullptr, "lookahead", "Lookahead"},
    {0.f, 0.f, 3.f, 0.f, 0x112, view_names, "view", "View"},
    {100.f, 20.f, 20000.f, 0.f, 0x3000120, nullptr, "hipass", "Highpass"},
    {5000.f, 20.f, 20000.f, 0.f, 0x3000120, nullptr, "lopass", "Lowpass"},
    {0.f, 0.f, 3.f, 0.f, 0x112, filter_modes, "hp_mode", "HP Mode"},
    {0.f, 0.f, 3.f, 0.f, 0x112, filter_modes, "lp_mode", "LP Mode"},
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "listen", "Listen"},
    {},
};

// Two inputs first, then two outputs, sized by in_count + out_count.
const char* const transientdesigner_metadata::port_names[in_count + out_count] = {"In L", "In R", "Out L", "Out R"};

}  // namespace effects
