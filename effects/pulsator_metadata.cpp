/*
 * Constant description of the tremolo module: one parameter row per enum slot in enum order, with
 * a terminating empty row, and the display names of the four audio ports. The three
 * null-terminated name lists label the choices of the mode, pulse-width and timing rows.
 */
#include "effects/pulsator_metadata.h"

namespace effects {

namespace {
// Each list ends with `nullptr`; mode values 0 … 4 index these five names, matching the mode row's
// upper value of 4.
const char* const waveform_names[] = {"Sine", "Triangle", "Square", "Saw up", "Saw down", nullptr};
const char* const pulse_width_names[] = {"8 Periods", "4 Periods", "2 Periods", "1 Period", "Half Period", nullptr};
const char* const timing_names[] = {"BPM", "ms", "Hz", "Sync", nullptr};
} // namespace

// Rows follow the enum order exactly, since the module indexes this table and `par` with the same
// constants; the meter/clip macro fills the eight slots between level_out and mode, and the
// closing `{}` is the extra entry from `param_count + 1`. The module reads the ms row's `min`, 10,
// as the shortest period.
const parameter_properties pulsator_metadata::param_props[param_count + 1] = {
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "bypass", "Bypass"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_out", "Output Gain"},
    EFFECTS_STEREO_METER_CLIP_PROPS,
    {0.f, 0.f, 4.f, 0.f, 0x403, waveform_names, "mode", "Mode"},
    {1.f, 0.f, 1.f, 0.f, 0x40, nullptr, "amount", "Modulation"},
    {0.f, 0.f, 1.f, 0.f, 0x40, nullptr, "offset_l", "Offset L"},
    {0.5f, 0.f, 1.f, 0.f, 0x40, nullptr, "offset_r", "Offset R"},
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "mono", "Mono-in"},
    {0.f, 0.f, 1.f, 2.f, 0x602, nullptr, "reset", "Reset"},
    {3.f, 0.f, 4.f, 0.f, 0x403, pulse_width_names, "pulsewidth", "Pulse Width"},
    {2.f, 0.f, 3.f, 0.f, 0x403, timing_names, "timing", "Timing"},
    {120.f, 30.f, 300.f, 1.f, 0x8000110, nullptr, "bpm", "BPM"},
    {500.f, 10.f, 2000.f, 1.f, 0x5000111, nullptr, "ms", "ms"},
    {2.f, 0.01f, 100.f, 0.f, 0x3000120, nullptr, "hz", "Frequency"},
    {120.f, 1.f, 300.f, 1.f, 0x18000110, nullptr, "bpm_host", "Host BPM"},
    {},
};

// Inputs first, then outputs, matching `in_count` and `out_count`.
const char* const pulsator_metadata::port_names[in_count + out_count] = {"In L", "In R", "Out L", "Out R"};

} // namespace effects
