// Plug-in information records of the whole effects family: one record per metadata class,
// 53 in all, held in one constant table in load order (the order the family lists its
// effects). The table is constant data, complete before any code of the deliverable runs and
// never written afterwards, so it is [any-thread].
//
// How a metadata class reaches its record: plugin_index names every record after its
// metadata class without the "_metadata" suffix, and plugin_info_for() returns a reference
// into the table. A metadata class declares its record as
//     static constexpr const plugin_info_record& plugin_info = plugin_info_for(plugin_index::phaser);
// which plugin_metadata<> hands out from get_plugin_info(). Identifiers are not unique across
// the family (several records share one); nothing looks records up by identifier.
#pragma once

#include <array>
#include <cstddef>

#include "effects/plugin_metadata.h"

namespace effects {

// Enumerator order must match plugin_info_table row for row. plugin_info_for indexes the table by
// the enumerator's value, so inserting an effect in one place but not the other hands every later
// metadata class the wrong record.
enum class plugin_index : std::size_t {
    // Value 0, the first row: label Dudurod, type ModulatorPlugin.
    dudurod,
    // Value 1, so plugin_info_for(plugin_index::phaser) returns the second row, label Phaser.
    phaser,
    reverb,
    filter,
    filterclavier,
    envelopefilter,
    vintage_delay,
    comp_delay,
    reverse_delay,
    rotary_speaker,
    // Value 10, so the multi-chorus metadata receives the eleventh row, label MultiChorus.
    multichorus,
    monocompressor,
    compressor,
    sidechaincompressor,
    multibandcompressor,
    deesser,
    gate,
    sidechaingate,
    multibandgate,
    limiter,
    // Each grouped effect keeps its own enumerator, and through it its own row, even where ids
    // repeat.
    multibandlimiter,
    sidechainlimiter,
    emphasis,
    equalizer5band,
    equalizer8band,
    equalizer12band,
    equalizer30band,
    xover2,
    xover3,
    xover4,
    vocoder,
    pulsator,
    ringmodulator,
    saturator,
    exciter,
    bassenhancer,
    stereo,
    multibandenhancer,
    multispread,
    haas_enhancer,
    mono,
    analyzer,
    transientdesigner,
    vinyl,
    tapesimulator,
    crusher,
    psyclipper,
    monosynth,
    // Value 48, the row labelled Organ with type InstrumentPlugin, which organ_metadata declares
    // as its record.
    organ,
    fluidsynth,
    wavetable,
    pitch,
    // Value 52, the last row.
    widgets,
    // count is not an effect. Its value, 53, the number of enumerators before it, sizes the table.
    // Too many rows fail to compile, while a missing row leaves the last record value-initialized,
    // with id 0 and null texts.
    count
};

// The maker field of every record.
inline constexpr const char* maker_text = "QOV Audio Engineering";
inline constexpr const char* legal_text = "Copyright (C) QOV Audio Engineering. All rights reserved.";

// Being inline constexpr, the table exists once across translation units and is fixed at compile
// time, so the references it hands out stay valid for the whole run. The double braces initialize
// the array's inner built-in array.
inline constexpr std::array<plugin_info_record, static_cast<std::size_t>(plugin_index::count)> plugin_info_table = {{
    plugin_info_record{33917, "Dudurod", "Dudurod Flanger", maker_text, legal_text, "ModulatorPlugin"},
    plugin_info_record{33924, "Phaser", "Phaser", maker_text, legal_text, "ModulatorPlugin"},
    plugin_info_record{33918, "Reverb", "Reverb", maker_text, legal_text, "ReverbPlugin"},
    plugin_info_record{33919, "Filter", "Filter", maker_text, legal_text, "FilterPlugin"},
    plugin_info_record{33951, "Filterclavier", "Filterclavier", maker_text, legal_text, "FilterPlugin"},
    plugin_info_record{33842, "EnvelopeFilter", "Envelope Filter", maker_text, legal_text, "FilterPlugin"},
    plugin_info_record{33922, "VintageDelay", "Vintage Delay", maker_text, legal_text, "DelayPlugin"},
    plugin_info_record{33925, "CompensationDelay", "Compensation Delay", maker_text, legal_text, "DelayPlugin"},
    plugin_info_record{33922, "ReverseDelay", "Reverse Delay", maker_text, legal_text, "DelayPlugin"},
    plugin_info_record{33923, "RotarySpeaker", "Rotary Speaker", maker_text, legal_text, "SimulatorPlugin"},
    plugin_info_record{34049, "MultiChorus", "Multi Chorus", maker_text, legal_text, "ModulatorPlugin"},
    plugin_info_record{34167, "MonoCompressor", "Mono Compressor", maker_text, legal_text, "CompressorPlugin"},
    plugin_info_record{34050, "Compressor", "Compressor", maker_text, legal_text, "CompressorPlugin"},
    plugin_info_record{34071, "SidechainCompressor", "Sidechain Compressor", maker_text, legal_text, "CompressorPlugin"},
    plugin_info_record{34070, "MultibandCompressor", "Multiband Compressor", maker_text, legal_text, "CompressorPlugin"},
    plugin_info_record{34069, "Deesser", "Deesser", maker_text, legal_text, "CompressorPlugin"},
    plugin_info_record{34051, "Gate", "Gate", maker_text, legal_text, "ExpanderPlugin"},
    plugin_info_record{34052, "SidechainGate", "Sidechain Gate", maker_text, legal_text, "ExpanderPlugin"},
    plugin_info_record{34053, "MultibandGate", "Multiband Gate", maker_text, legal_text, "ExpanderPlugin"},
    plugin_info_record{34081, "Limiter", "Limiter", maker_text, legal_text, "LimiterPlugin"},
    plugin_info_record{34080, "MultibandLimiter", "Multiband Limiter", maker_text, legal_text, "LimiterPlugin"},
    plugin_info_record{34082, "SidechainLimiter", "Sidechain Limiter", maker_text, legal_text, "LimiterPlugin"},
    plugin_info_record{34201, "Emphasis", "Emphasis", maker_text, legal_text, "FilterPlugin"},
    plugin_info_record{34065, "Equalizer5Band", "Equalizer 5Band", maker_text, legal_text, "EQPlugin"},
    plugin_info_record{34066, "Equalizer8Band", "Equalizer 8Band", maker_text, legal_text, "EQPlugin"},
    plugin_info_record{34067, "Equalizer12Band", "Equalizer 12Band", maker_text, legal_text, "EQPlugin"},
    plugin_info_record{34068, "Equalizer30Band", "Equalizer 30Band", maker_text, legal_text, "EQPlugin"},
    plugin_info_record{34069, "XOver2Band", "XOver 2Band", maker_text, legal_text, "UtilityPlugin"},
    plugin_info_record{34069, "XOver3Band", "XOver 3Band", maker_text, legal_text, "UtilityPlugin"},
    plugin_info_record{34069, "XOver4Band", "XOver 4Band", maker_text, legal_text, "UtilityPlugin"},
    plugin_info_record{34068, "Vocoder", "Vocoder", maker_text, legal_text, "FilterPlugin"},
    plugin_info_record{34068, "Pulsator", "Pulsator", maker_text, legal_text, "ModulatorPlugin"},
    plugin_info_record{34068, "RingModulator", "Ring Modulator", maker_text, legal_text, "ModulatorPlugin"},
    plugin_info_record{34096, "Saturator", "Saturator", maker_text, legal_text, "DistortionPlugin"},
    plugin_info_record{34097, "Exciter", "Exciter", maker_text, legal_text, "SpectralPlugin"},
    plugin_info_record{34098, "BassEnhancer", "Bass Enhancer", maker_text, legal_text, "SpectralPlugin"},
    plugin_info_record{34184, "StereoTools", "Stereo Tools", maker_text, legal_text, "SpatialPlugin"},
    plugin_info_record{33057, "MultibandEnhancer", "Multiband Enhancer", maker_text, legal_text, "SpatialPlugin"},
    plugin_info_record{33059, "MultiSpread", "Multi Spread", maker_text, legal_text, "SpatialPlugin"},
    plugin_info_record{33926, "HaasEnhancer", "Haas Enhancer", maker_text, legal_text, "SpatialPlugin"},
    plugin_info_record{34185, "MonoInput", "Mono Input", maker_text, legal_text, "UtilityPlugin"},
    plugin_info_record{34184, "Analyzer", "Analyzer", maker_text, legal_text, "AnalyserPlugin"},
    plugin_info_record{34184, "TransientDesigner", "Transient Designer", maker_text, legal_text, "EnvelopePlugin"},
    plugin_info_record{5513, "Vinyl", "Vinyl", maker_text, legal_text, "SimulatorPlugin"},
    plugin_info_record{34184, "TapeSimulator", "Tape Simulator", maker_text, legal_text, "SimulatorPlugin"},
    plugin_info_record{34183, "Crusher", "Crusher", maker_text, legal_text, "DistortionPlugin"},
    plugin_info_record{34083, "PsyClipper", "Psy Clipper", maker_text, legal_text, "DistortionPlugin"},
    plugin_info_record{33920, "Monosynth", "Monosynth", maker_text, legal_text, "InstrumentPlugin"},
    plugin_info_record{33921, "Organ", "Organ", maker_text, legal_text, "InstrumentPlugin"},
    plugin_info_record{34560, "Fluidsynth", "Fluidsynth", maker_text, legal_text, "InstrumentPlugin"},
    plugin_info_record{34561, "Wavetable", "Wavetable", maker_text, legal_text, "InstrumentPlugin"},
    plugin_info_record{34218, "Pitch", "Pitch", maker_text, legal_text, "PitchPlugin"},
    plugin_info_record{34219, "Widgets", "Widgets", maker_text, legal_text, "UtilityPlugin"},
}};

// constexpr so that it can initialize a metadata class's static constexpr reference member. The
// argument must be below plugin_index::count; count itself would index one past the table's end.
constexpr const plugin_info_record& plugin_info_for(plugin_index i) {
    return plugin_info_table[static_cast<std::size_t>(i)];
}

}  // namespace effects
