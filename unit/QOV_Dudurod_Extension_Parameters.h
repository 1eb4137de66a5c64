// The plug-in's parameter table and the parameter tree the audio unit publishes to hosts:
// 25 parameters in three groups (global, flanger, MIDI-controller assignments). The tree holds
// no values of its own once built: every value set through it is stored in the kernel through
// the kernel adapter and every value read comes from there. The audio unit builds one instance
// in its constructor (main thread); the tree's callbacks then run on whichever thread sets or
// reads a value (never the render thread, which uses render events).
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/audiotoolbox/AUParameters.h"

class QOV_Dudurod_ExtensionDSPKernelAdapter;
class QOV_Dudurod_Extension_AudioUnit;

class QOV_Dudurod_Extension_Parameters {
public:
    // One row of the parameter table.
    struct Row {
        AUParameterAddress address;
        std::string_view identifier;
        std::string_view displayName;
        int group;  // index into kGroups
        AudioUnitParameterUnit unit;
        AUValue maxValue;
        AUValue defaultValue;
    };
    struct Group {
        std::string_view identifier;
        std::string_view displayName;
    };

    static constexpr std::array<Group, 3> kGroups{{
        {"kGlobal", "QOV Dudurod Global"},
        {"kParameters", "QOV Dudurod Parameters"},
        {"kControllers", "QOV Dudurod Controllers"},
    }};

    // Creation order, which is also each group's child order.
    static constexpr std::array<Row, 25> kTable{{
        {0, "kDisplayContrast", "Display Contrast", 0, AudioUnitParameterUnit::Generic, 1.0f, 0.15f},
        {1, "kBypass", "Effect Bypass", 0, AudioUnitParameterUnit::Boolean, 1.0f, 0.0f},
        {2, "kFinalLimiter", "Output Limiter", 0, AudioUnitParameterUnit::Boolean, 1.0f, 0.0f},
        {3, "kDudurodDelay", "Delay", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.1f},
        {4, "kDudurodDepth", "Depth", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.2f},
        {5, "kDudurodRate", "Rate", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.1f},
        {6, "kDudurodFeedback", "Feedback", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.8f},
        {7, "kDudurodStereo", "Stereo Phase", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.25f},
        {8, "kDudurodLFOModulation", "LFO On/Off", 1, AudioUnitParameterUnit::Boolean, 1.0f, 1.0f},
        {9, "kDudurodDry", "Dry", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.1f},
        {10, "kDudurodWet", "Wet", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.4f},
        {11, "kActive", "Active", 1, AudioUnitParameterUnit::Boolean, 1.0f, 1.0f},
        {12, "kGainIn", "Input Gain", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.5f},
        {13, "kGainOut", "Output Gain", 1, AudioUnitParameterUnit::Generic, 1.0f, 0.5f},
        {10003, "kDudurodDelayController", "Delay MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f, 16.0f},
        {10004, "kDudurodDepthController", "Depth MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f, 17.0f},
        {10005, "kDudurodRateController", "Rate MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f, 18.0f},
        {10006, "kDudurodFeedbackController", "Feedback MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f,
         19.0f},
        {10007, "kDudurodStereoController", "Stereo Phase MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f,
         20.0f},
        {10008, "kDudurodLFOModulationController", "LFO O/Off MIDI CCO", 2, AudioUnitParameterUnit::MIDIController,
         255.0f, 21.0f},
        {10009, "kDudurodDryController", "Dry MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f, 22.0f},
        {10010, "kDudurodWetController", "Wet MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f, 23.0f},
        {10011, "kActiveController", "Active MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f, 24.0f},
        {10012, "kGainInController", "Gain In MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f, 25.0f},
        {10013, "kGainOutController", "Gain Out MIDI CCO", 2, AudioUnitParameterUnit::MIDIController, 255.0f, 26.0f},
    }};

    // [main-thread] Builds the tree, writes every default into the kernel through `kernelAdapter`
    // and installs the tree's value observer, value provider and value-to-text callbacks (the
    // first two keep the adapter alive for the tree's lifetime).
    explicit QOV_Dudurod_Extension_Parameters(std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> kernelAdapter);

    // [any-thread] The built tree (replaced only by a caller that sets it).
    std::shared_ptr<AUParameterTree> parameterTree = AUParameterTree::createTree({});
    // Not read by the plug-in; a weak link, so the unit and this object never keep each other.
    std::weak_ptr<QOV_Dudurod_Extension_AudioUnit> unit;

    // Text the value-to-text callback makes of a number.
    static std::string valueText(AUValue value);

private:
    void createParameters();

    std::vector<std::shared_ptr<AUParameterGroup>> groups_;
};
