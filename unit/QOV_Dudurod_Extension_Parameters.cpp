/*
 * Builds the flanger's parameter tree from a static table and binds it to the kernel adapter.
 * createParameters turns each run of consecutive table rows sharing a group into one group node.
 * The constructor then pushes every default into the kernel. Only afterwards does it install the
 * callbacks that route tree writes and reads to the kernel and format values to three decimals.
 */
#include "unit/QOV_Dudurod_Extension_Parameters.h"

#include <utility>

#include <fmt/format.h>

#include "unit/KernelAdapterParameters.h"

namespace {
// Every parameter is created readable and writable.
constexpr AudioUnitParameterOptions kReadWrite =
    kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
}

QOV_Dudurod_Extension_Parameters::QOV_Dudurod_Extension_Parameters(
    std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> kernelAdapter) {
    createParameters();

    // Every default goes into the kernel before any callback exists.
    for (const auto& param : parameterTree->allParameters()) {
        // Written directly because no observer exists yet, so each default reaches the kernel
        // exactly once here.
        setKernelParameter(*kernelAdapter, *param, param->value());
    }

    // Each callback holds its own shared_ptr copy, so the adapter stays alive as long as the tree
    // keeps the callback.
    parameterTree->setImplementorValueObserver([adapter = kernelAdapter](AUParameter& param, AUValue value) {
        setKernelParameter(*adapter, param, value);
    });
    parameterTree->setImplementorValueProvider(
        [adapter = kernelAdapter](AUParameter& param) { return kernelValueForParameter(*adapter, param); });
    parameterTree->setImplementorStringFromValueCallback([](AUParameter& param, std::optional<AUValue> value) {
        // Without a value the parameter's current one is formatted; 0.5 gives "0.500".
        return valueText(value ? *value : param.value());
    });
}

std::string QOV_Dudurod_Extension_Parameters::valueText(AUValue value) { return fmt::format("{:.3f}", value); }

void QOV_Dudurod_Extension_Parameters::createParameters() {
    std::vector<std::shared_ptr<AUParameterNode>> current;
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        const Row& row = kTable[i];
        auto param = AUParameterTree::createParameter(std::string(row.identifier), std::string(row.displayName),
                                                      row.address, row.minValue, row.maxValue, row.unit, std::nullopt,
                                                      kReadWrite, std::nullopt, std::nullopt);
        param->setValue(row.defaultValue);
        current.push_back(param);
        // Groups close when the next row's group differs, so a group's rows must be contiguous;
        // rows A, B, A would give two separate A groups.
        const bool lastOfGroup = i + 1 == kTable.size() || kTable[i + 1].group != row.group;
        if (lastOfGroup) {
            // The group's enum value indexes kGroups.
            const Group& g = kGroups[std::size_t(std::to_underlying(row.group))];
            groups_.push_back(AUParameterTree::createGroup(std::string(g.identifier), std::string(g.displayName),
                                                           std::move(current)));
            // Returns the moved-from vector to a known empty state for the next group.
            current.clear();
        }
    }
    parameterTree = AUParameterTree::createTree({groups_.begin(), groups_.end()});
}
