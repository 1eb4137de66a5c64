/*
 * Ties the preset object to its patch. It stores the component's description and copies its codes
 * into the patch, compares descriptions, captures a live parameter tree into groups, and forwards
 * dictionary and file reads and writes to PresetPatch. Parameters found while reading come back
 * through foundParameter, which passes each one to the sink given for that read.
 */
#include "presets/QOVPreset.h"

#include "common/Logging.h"

QOVPreset::QOVPreset() = default;

void QOVPreset::setDescription(const AudioComponentDescription& description, std::int64_t version,
                               const std::string& name) {
    componentDescription = description;
    // The codes go to both the description and the patch, so a written file carries the same codes
    // that checkDescription compares.
    patch.type = description.componentType;
    patch.manufacturer = description.componentManufacturer;
    patch.subtype = description.componentSubType;
    patch.version = version;
    patch.name = name;
}

bool QOVPreset::checkDescription(const AudioComponentDescription& description, std::int64_t /*version*/) const {
    return componentDescription.componentManufacturer == description.componentManufacturer &&
           componentDescription.componentType == description.componentType &&
           componentDescription.componentSubType == description.componentSubType;
}

namespace {

// Captures `group`'s direct child groups, each with its direct parameters, then what lies below
// each (depth first), so a parameter of a nested group is captured once, in its own group.
void captureGroups(const AUParameterGroup& group, PresetPatch& patch) {
    // Only child groups are visited, so parameters standing directly under the node given to
    // makeFrom are not captured. Groups come out depth first: for children A (holding A1) and B,
    // the order is A, A1, B.
    for (const auto& child : group.children()) {
        if (!child->isGroup()) continue;
        const auto& childGroup = static_cast<const AUParameterGroup&>(*child);
        auto captured = std::make_shared<PresetGroup>();
        captured->identifier = childGroup.identifier();
        for (const auto& node : childGroup.children()) {
            if (node->isGroup()) continue;
            auto& param = static_cast<AUParameter&>(*node);
            auto p = std::make_shared<PresetParam>();
            p->address = param.address();
            p->identifier = param.identifier();
            p->value = param.value();
            captured->params.push_back(std::move(p));
        }
        patch.groups.push_back(std::move(captured));
        captureGroups(childGroup, patch);
    }
}

}  // namespace

void QOVPreset::makeFrom(const AUParameterGroup* tree) {
    if (!tree) {
        safeprint("QOVPreset::makeFrom() : The parameter group has no children.");
        return;
    }
    // Groups are appended, not replaced, so calling makeFrom twice leaves each group twice in the
    // patch.
    captureGroups(*tree, patch);
}

void QOVPreset::makeFrom(const PlistDictionary* state, QOVPresetDelegate* sink) {
    if (!state) return;
    // Unlike the tree form, this replaces the patch's groups, since PresetPatch::fromDictionary
    // clears them first.
    patch.fromDictionary(*state, sink);
}

PlistDictionary QOVPreset::getDictionary() { return patch.toDictionary(); }

bool QOVPreset::save(const std::filesystem::path& url) { return patch.saveToFile(url); }

PresetSaveResult QOVPreset::saveNew(const std::filesystem::path& url, Error* error) {
    return patch.saveToNewFile(url, error);
}

bool QOVPreset::load(const std::filesystem::path& url, QOVPresetDelegate* sink) {
    return patch.loadFromFile(url, sink);
}

void QOVPreset::foundParameter(QOVPresetDelegate* sink, std::int64_t group, const std::string& identifier,
                               AUParameterAddress address, AUValue value) {
    if (sink) sink->onFoundParameter(group, identifier, address, value);
}
