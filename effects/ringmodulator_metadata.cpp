/*
 * Constant tables behind ringmodulator_metadata: the parameter properties, one entry per enum slot
 * in enum order, and the four port names. Going by the values, each entry starts with the default,
 * then the lower and upper bound (Mod Freq: 1000 within 1 to 20000). Further numbers, a choice
 * list or null, a short identifier and a display name follow.
 */
#include "effects/ringmodulator_metadata.h"

namespace effects {

namespace {
// Five waveform labels for the selector values 0 to 4, the range the three mode entries below
// declare; nullptr ends the list. The modulator and both LFO selectors share it.
const char* const waveform_names[] = {"Sine", "Triangle", "Square", "Saw up", "Saw down", nullptr};
} // namespace

// Slot i describes parameter i, so entries must stay in the order of the enum in
// ringmodulator_metadata.h. EFFECTS_STEREO_METER_CLIP_PROPS has to fill exactly the eight slots
// par_meter_inL through par_clip_outR. The extra final slot holds an empty entry that marks the
// end of the table.
const parameter_properties ringmodulator_metadata::param_props[param_count + 1] = {
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "bypass", "Bypass"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, 0x1010130, nullptr, "level_out", "Output Gain"},
    EFFECTS_STEREO_METER_CLIP_PROPS,
    {0.f, 0.f, 4.f, 0.f, 0x403, waveform_names, "mod_mode", "Modulator"},
    {1000.f, 1.f, 20000.f, 0.f, 0x3000120, nullptr, "mod_freq", "Mod Freq"},
    {0.5f, 0.f, 1.f, 0.f, 0x40, nullptr, "mod_amount", "Mod Amount"},
    {0.5f, 0.f, 1.f, 0.f, 0x2000140, nullptr, "mod_phase", "Mod Phase"},
    {0.f, -200.f, 200.f, 401.f, 0x6000110, nullptr, "mod_detune", "Mod Detune"},
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "mod_listen", "Listen"},
    {0.f, 0.f, 4.f, 0.f, 0x403, waveform_names, "lfo1_mode", "LFO 1"},
    {0.1f, 0.01f, 10.f, 0.f, 0x3000120, nullptr, "lfo1_freq", "LFO 1 Freq"},
    {0.f, 0.f, 1.f, 2.f, 0x602, nullptr, "lfo1_reset", "Reset 1"},
    {100.f, 1.f, 20000.f, 0.f, 0x3000120, nullptr, "lfo1_mod_freq_lo", "Mod Freq LO"},
    {10000.f, 1.f, 20000.f, 0.f, 0x3000120, nullptr, "lfo1_mod_freq_hi", "Mod Freq HI"},
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "lfo1_mod_freq_active", "Mod Freq Active"},
    {-100.f, -200.f, 200.f, 401.f, 0x6000110, nullptr, "lfo1_mod_detune_lo", "Mod Detune LO"},
    {100.f, -200.f, 200.f, 401.f, 0x6000110, nullptr, "lfo1_mod_detune_hi", "Mod Detune HI"},
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "lfo1_mod_detune_active", "Mod Detune Active"},
    {0.f, 0.f, 1.f, 0.f, 0x280800, nullptr, "lfo1_activity", "Activity 1"},
    {0.f, 0.f, 4.f, 0.f, 0x403, waveform_names, "lfo2_mode", "LFO 2"},
    {0.2f, 0.01f, 10.f, 0.f, 0x3000120, nullptr, "lfo2_freq", "LFO 2 Freq"},
    {0.f, 0.f, 1.f, 2.f, 0x602, nullptr, "lfo2_reset", "Reset 2"},
    {0.05f, 0.01f, 10.f, 0.f, 0x3000120, nullptr, "lfo2_lfo1_freq_lo", "LFO Freq LO"},
    {0.5f, 0.01f, 10.f, 0.f, 0x3000120, nullptr, "lfo2_lfo1_freq_hi", "LFO Freq HI"},
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "lfo2_lfo1_freq_active", "LFO 1 Freq Active"},
    {0.3f, 0.f, 1.f, 0.f, 0x40, nullptr, "lfo2_mod_amount_lo", "Mod Amount LO"},
    {0.6f, 0.f, 1.f, 0.f, 0x40, nullptr, "lfo2_mod_amount_hi", "Mod Amount HI"},
    {0.f, 0.f, 1.f, 0.f, 0x302, nullptr, "lfo2_mod_amount_active", "Mod Amount Active"},
    {0.f, 0.f, 1.f, 0.f, 0x280800, nullptr, "lfo2_activity", "Activity 2"},
    {},
};

// Inputs first, then outputs, two of each as in_count and out_count declare.
const char* const ringmodulator_metadata::port_names[in_count + out_count] = {"In L", "In R", "Out L", "Out R"};

} // namespace effects
