/*
 * Constant tables behind rotary_speaker_metadata: the speed mode labels, the parameter properties
 * in enum order and the four port names.
 */
#include "effects/rotary_speaker_metadata.h"

namespace effects {

// Six labels indexed by speed_mode_value, Off = 0 through Manual = 5, matching the 0 to 5 range of
// vib_speed; nullptr ends the list.
const char* const rotary_speaker_metadata::speed_mode_names[] = {"Off",      "Chorale",  "Tremolo", "HoldPedal",
                                                                 "ModWheel", "Manual",   nullptr};

// Slot i describes parameter i, so entries follow the enum, with the meter and clip block last and
// an empty terminator after it. Speed mode defaults to 5, Manual, and the motor speeds that
// update_speed_manual slews towards run from 10 to 600 rpm.
const parameter_properties rotary_speaker_metadata::param_props[param_count + 1] = {
    {5.f, 0.f, 5.f, 1.01f, 0x403, speed_mode_names, "vib_speed", "Speed Mode"},
    {0.5f, 0.f, 1.f, 0.f, 0x140, nullptr, "spacing", "Tap Spacing"},
    {0.5f, 0.f, 1.f, 0.f, 0x140, nullptr, "shift", "Tap Offset"},
    {0.6f, 0.f, 1.f, 0.f, 0x140, nullptr, "mod_depth", "FM Depth"},
    {36.f, 10.f, 600.f, 0.f, 0x4b000120, nullptr, "treble_speed", "Treble Motor"},
    {30.f, 10.f, 600.f, 0.f, 0x4b000120, nullptr, "bass_speed", "Bass Motor"},
    {0.7f, 0.f, 1.f, 101.f, 0x140, nullptr, "mic_distance", "Mic Distance"},
    {0.3f, 0.f, 1.f, 101.f, 0x140, nullptr, "reflection", "Reflection"},
    {0.6f, 0.f, 1.f, 0.f, 0x140, nullptr, "am_depth", "AM Depth"},
    {0.f, 0.f, 1.f, 0.f, 0x140, nullptr, "test", "Test"},
    {0.f, 0.f, 1.f, 0.f, 0x280800, nullptr, "meter_l", "Low rotor"},
    {0.f, 0.f, 1.f, 0.f, 0x280800, nullptr, "meter_h", "High rotor"},
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "bypass", "Bypass"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_in", "Input Gain"},
    {2.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_out", "Output Gain"},
    EFFECTS_STEREO_METER_CLIP_PROPS,
    {},
};

// Inputs, then outputs.
const char* const rotary_speaker_metadata::port_names[in_count + out_count] = {"In L", "In R", "Out L", "Out R"};

} // namespace effects
