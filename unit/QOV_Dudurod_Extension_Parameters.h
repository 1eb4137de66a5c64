// The plug-in's parameter table and the parameter tree the audio unit publishes to hosts:
// 25 parameters in three groups (global, flanger, MIDI-controller assignments). The tree holds
// no values of its own once built: every value set through it is stored in the kernel through
// the kernel adapter and every value read comes from there. The audio unit builds one instance
// in its constructor (main thread); the tree's callbacks then run on whichever thread sets or
// reads a value, a host's audio thread included (the render cycle itself uses render events).
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "kernel/ParameterAddresses.h"
#include "platform/audiotoolbox/AUParameters.h"

class QOV_Dudurod_ExtensionDSPKernelAdapter;
class QOV_Dudurod_Extension_AudioUnit;

class QOV_Dudurod_Extension_Parameters {
public:
    // The parameter table and its groups (kernel/ParameterAddresses.h).
    using Row = ParameterRow;
    using Group = ParameterGroupRow;
    static constexpr const std::array<Group, 3>& kGroups = kParameterGroups;
    // Creation order, which is also each group's child order.
    static constexpr const std::array<Row, 25>& kTable = kParameterTable;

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
