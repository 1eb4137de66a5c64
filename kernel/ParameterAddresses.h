// The plug-in's parameter numbering and parameter table: the one place that names every
// parameter address and gives each parameter its identifier, display name, group, unit, range
// and default. The kernel stores values by these addresses and clamps them to these ranges, the
// parameter tree is built from the table, the render block, the controller assignment and the
// presets look parameters up by them. Constant data, [any-thread].
//
// Addresses are part of every saved preset and host session: they never change.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/audiotoolbox/AUParameters.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

namespace ParameterAddress {

// Global parameters, each a 0-to-1 value.
inline constexpr AUParameterAddress kDisplayContrast = 0;
inline constexpr AUParameterAddress kBypass = 1;        // effect bypass: the flanger runs only at 0
inline constexpr AUParameterAddress kFinalLimiter = 2;  // output limiter: on only at 1

// Flanger parameters, each a 0-to-1 value, in the order of the flanger module's parameter
// indexes: the module's index is the address minus kFirstFlanger.
inline constexpr AUParameterAddress kDudurodDelay = 3;
inline constexpr AUParameterAddress kDudurodDepth = 4;
inline constexpr AUParameterAddress kDudurodRate = 5;
inline constexpr AUParameterAddress kDudurodFeedback = 6;
inline constexpr AUParameterAddress kDudurodStereo = 7;
inline constexpr AUParameterAddress kDudurodLFOModulation = 8;
inline constexpr AUParameterAddress kDudurodDry = 9;
inline constexpr AUParameterAddress kDudurodWet = 10;
inline constexpr AUParameterAddress kActive = 11;
inline constexpr AUParameterAddress kGainIn = 12;
inline constexpr AUParameterAddress kGainOut = 13;

inline constexpr AUParameterAddress kFirstFlanger = kDudurodDelay;
inline constexpr AUParameterAddress kLastFlanger = kGainOut;
// Value slots: addresses 0 up to kLastFlanger.
inline constexpr std::size_t kValueCount = kLastFlanger + 1;

// MIDI-controller assignments: the address of the parameter a controller drives plus
// kControllerOffset. The kernel keeps a slot for every value address plus the offset; the tree
// publishes only those of the flanger parameters.
inline constexpr AUParameterAddress kControllerOffset = 10000;

// [any-thread] The assignment address of the parameter at `address`.
constexpr AUParameterAddress controllerFor(AUParameterAddress address) { return address + kControllerOffset; }

inline constexpr AUParameterAddress kDudurodDelayController = controllerFor(kDudurodDelay);
inline constexpr AUParameterAddress kDudurodDepthController = controllerFor(kDudurodDepth);
inline constexpr AUParameterAddress kDudurodRateController = controllerFor(kDudurodRate);
inline constexpr AUParameterAddress kDudurodFeedbackController = controllerFor(kDudurodFeedback);
inline constexpr AUParameterAddress kDudurodStereoController = controllerFor(kDudurodStereo);
inline constexpr AUParameterAddress kDudurodLFOModulationController = controllerFor(kDudurodLFOModulation);
inline constexpr AUParameterAddress kDudurodDryController = controllerFor(kDudurodDry);
inline constexpr AUParameterAddress kDudurodWetController = controllerFor(kDudurodWet);
inline constexpr AUParameterAddress kActiveController = controllerFor(kActive);
inline constexpr AUParameterAddress kGainInController = controllerFor(kGainIn);
inline constexpr AUParameterAddress kGainOutController = controllerFor(kGainOut);

// [any-thread] True for the addresses of the flanger parameters.
constexpr bool isFlanger(AUParameterAddress address) { return address >= kFirstFlanger && address <= kLastFlanger; }

}  // namespace ParameterAddress

// Ranges of the table: every global and flanger parameter runs 0 to 1; an assignment holds a
// MIDI controller number 0 to 255 (the range runs past 127 on purpose: 128 and up assign none).
inline constexpr AUValue kParameterValueMinimum = 0.0f;
inline constexpr AUValue kParameterValueMaximum = 1.0f;
inline constexpr AUValue kControllerNumberMaximum = 255.0f;

// The three groups of the tree, in tree order.
enum class ParameterGroup : int { global, flanger, controllers };

struct ParameterGroupRow {
    std::string_view identifier;
    std::string_view displayName;
};

inline constexpr std::array<ParameterGroupRow, 3> kParameterGroups{{
    {"kGlobal", "QOV Dudurod Global"},
    {"kParameters", "QOV Dudurod Parameters"},
    {"kControllers", "QOV Dudurod Controllers"},
}};

// One parameter of the table.
struct ParameterRow {
    AUParameterAddress address;
    std::string_view identifier;
    std::string_view displayName;
    ParameterGroup group;
    AudioUnitParameterUnit unit;
    AUValue minValue;
    AUValue maxValue;
    AUValue defaultValue;
};

// The 25 parameters in creation order, which is also each group's child order.
inline constexpr std::array<ParameterRow, 25> kParameterTable = [] {
    using namespace ParameterAddress;
    using enum ParameterGroup;
    constexpr AudioUnitParameterUnit generic = AudioUnitParameterUnit::Generic;
    constexpr AudioUnitParameterUnit boolean = AudioUnitParameterUnit::Boolean;
    constexpr AudioUnitParameterUnit controller = AudioUnitParameterUnit::MIDIController;
    constexpr AUValue lo = kParameterValueMinimum;
    constexpr AUValue hi = kParameterValueMaximum;
    constexpr AUValue top = kControllerNumberMaximum;
    return std::array<ParameterRow, 25>{{
        {kDisplayContrast, "kDisplayContrast", "Display Contrast", global, generic, lo, hi, 0.15f},
        {kBypass, "kBypass", "Effect Bypass", global, boolean, lo, hi, 0.0f},
        {kFinalLimiter, "kFinalLimiter", "Output Limiter", global, boolean, lo, hi, 0.0f},
        {kDudurodDelay, "kDudurodDelay", "Delay", flanger, generic, lo, hi, 0.1f},
        {kDudurodDepth, "kDudurodDepth", "Depth", flanger, generic, lo, hi, 0.2f},
        {kDudurodRate, "kDudurodRate", "Rate", flanger, generic, lo, hi, 0.1f},
        {kDudurodFeedback, "kDudurodFeedback", "Feedback", flanger, generic, lo, hi, 0.8f},
        {kDudurodStereo, "kDudurodStereo", "Stereo Phase", flanger, generic, lo, hi, 0.25f},
        {kDudurodLFOModulation, "kDudurodLFOModulation", "LFO On/Off", flanger, boolean, lo, hi, 1.0f},
        {kDudurodDry, "kDudurodDry", "Dry", flanger, generic, lo, hi, 0.1f},
        {kDudurodWet, "kDudurodWet", "Wet", flanger, generic, lo, hi, 0.4f},
        {kActive, "kActive", "Active", flanger, boolean, lo, hi, 1.0f},
        {kGainIn, "kGainIn", "Input Gain", flanger, generic, lo, hi, 0.5f},
        {kGainOut, "kGainOut", "Output Gain", flanger, generic, lo, hi, 0.5f},
        {kDudurodDelayController, "kDudurodDelayController", "Delay MIDI CCO", controllers, controller, lo, top, 16.0f},
        {kDudurodDepthController, "kDudurodDepthController", "Depth MIDI CCO", controllers, controller, lo, top, 17.0f},
        {kDudurodRateController, "kDudurodRateController", "Rate MIDI CCO", controllers, controller, lo, top, 18.0f},
        {kDudurodFeedbackController, "kDudurodFeedbackController", "Feedback MIDI CCO", controllers, controller, lo,
         top, 19.0f},
        {kDudurodStereoController, "kDudurodStereoController", "Stereo Phase MIDI CCO", controllers, controller, lo,
         top, 20.0f},
        {kDudurodLFOModulationController, "kDudurodLFOModulationController", "LFO O/Off MIDI CCO", controllers,
         controller, lo, top, 21.0f},
        {kDudurodDryController, "kDudurodDryController", "Dry MIDI CCO", controllers, controller, lo, top, 22.0f},
        {kDudurodWetController, "kDudurodWetController", "Wet MIDI CCO", controllers, controller, lo, top, 23.0f},
        {kActiveController, "kActiveController", "Active MIDI CCO", controllers, controller, lo, top, 24.0f},
        {kGainInController, "kGainInController", "Gain In MIDI CCO", controllers, controller, lo, top, 25.0f},
        {kGainOutController, "kGainOutController", "Gain Out MIDI CCO", controllers, controller, lo, top, 26.0f},
    }};
}();

// [any-thread] The position of `address` in the table; kParameterTable.size() when no parameter
// has that address. (Indexes, not pointers: compile-time checks stay constant expressions in
// sanitized builds too.)
constexpr std::size_t parameterIndex(AUParameterAddress address) {
    for (std::size_t i = 0; i < kParameterTable.size(); ++i) {
        if (kParameterTable[i].address == address) return i;
    }
    return kParameterTable.size();
}

// [any-thread] True when a parameter of the table has `address`.
constexpr bool hasParameter(AUParameterAddress address) { return parameterIndex(address) < kParameterTable.size(); }

// [any-thread] The table row of `address`, or null when no parameter has that address.
constexpr const ParameterRow* findParameterRow(AUParameterAddress address) {
    const std::size_t i = parameterIndex(address);
    return i < kParameterTable.size() ? &kParameterTable[i] : nullptr;
}

// Every value slot has a parameter; the assignments are exactly those of the flanger parameters.
static_assert([] {
    for (AUParameterAddress a = 0; a < ParameterAddress::kValueCount; ++a) {
        if (!hasParameter(a)) return false;
        if (hasParameter(ParameterAddress::controllerFor(a)) != ParameterAddress::isFlanger(a)) return false;
    }
    return kParameterTable.size() == ParameterAddress::kValueCount + (ParameterAddress::kLastFlanger -
                                                                      ParameterAddress::kFirstFlanger + 1);
}());
