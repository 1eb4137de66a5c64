// Test helper: small parameter trees for the panel, described row by row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/QOVParametricViewSource.h"
#include "platform/audiotoolbox/AUParameters.h"

namespace testing_support {

// Only address lacks a default, so {address} alone describes a generic, readable and writable
// parameter at 0 in the range 0..1.
struct PanelParameter {
    AUParameterAddress address;
    AudioUnitParameterUnit unit = kAudioUnitParameterUnit_Generic;
    AUValue value = 0;
    AUValue minValue = 0;
    AUValue maxValue = 1;
    std::optional<std::string> unitName = std::nullopt;
    std::optional<std::vector<std::string>> valueStrings = std::nullopt;
    bool writable = true;
    std::string name = "";
};

inline std::shared_ptr<AUParameterTree> makeTree(const std::vector<PanelParameter>& parameters) {
    std::vector<std::shared_ptr<AUParameterNode>> params;
    for (const auto& s : parameters) {
        // The id is built from the address alone, so two rows with one address get one id twice.
        const std::string id = "p" + std::to_string(s.address);
        auto p = AUParameterTree::createParameter(
            id, s.name.empty() ? "Param " + std::to_string(s.address) : s.name, s.address, s.minValue, s.maxValue,
            s.unit, s.unitName,
            kAudioUnitParameterFlag_IsReadable | (s.writable ? kAudioUnitParameterFlag_IsWritable : 0u),
            s.valueStrings);
        p->setValue(s.value);
        params.push_back(p);
    }
    // All parameters go into one group "g", titled "Group", which is the tree's only top-level
    // node.
    return AUParameterTree::createTree({AUParameterTree::createGroup("g", "Group", std::move(params))});
}

// `rows` generic rows at 0..rows-1, each with a MIDI-controller assignment at 10000 + address
// holding 16 + address.
inline std::vector<PanelParameter> rowsWithAssignments(int rows) {
    std::vector<PanelParameter> parameters;
    // All plain rows come before the assignments. With rows = 2, the addresses are 0, 1, 10000,
    // 10001, the values 0, 0, 16, 17, and the last two have the range 0..255.
    for (int i = 0; i < rows; ++i) parameters.push_back({AUParameterAddress(i)});
    for (int i = 0; i < rows; ++i)
        parameters.push_back({AUParameterAddress(10000 + i), kAudioUnitParameterUnit_MIDIController, AUValue(16 + i), 0, 255});
    return parameters;
}

inline std::shared_ptr<QOVParametricViewSource> sourceOf(const std::vector<PanelParameter>& parameters) {
    // The tree source is returned through its QOVParametricViewSource base.
    return std::make_shared<QOVParameterTreeSource>(makeTree(parameters));
}

}  // namespace testing_support
