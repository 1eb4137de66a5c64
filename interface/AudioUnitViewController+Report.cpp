// The parameter-tree report: every parameter of every group with all its attributes, written
// to standard output at each connection of the panel.
#include <array>
#include <utility>

#include "common/NumberText.h"
#include "interface/AudioUnitViewController.h"
#include "platform/foundation/LineSink.h"

namespace {

// Builds one tab per level, so level 2 gives two tabs; a zero or negative level gives no indent at
// all.
std::string indentFor(int level) { return std::string(level > 0 ? static_cast<std::size_t>(level) : 0u, '\t'); }

// Quotes each string and joins them with ", ", so {"a", "b"} becomes ["a", "b"]; an absent list
// and an empty list both print as [].
std::string listText(const std::optional<std::vector<std::string>>& strings) {
    std::string out = "[";
    if (strings) {
        for (std::size_t i = 0; i < strings->size(); ++i) {
            if (i) out += ", ";
            out += "\"" + (*strings)[i] + "\"";
        }
    }
    return out + "]";
}

// A row is printed only when every one of its bits is set. Flags 0x30000 therefore print
// DisplaySquareRoot (0x10000), DisplaySquared (0x20000) and DisplayCubed (0x30000) together. The
// multi-bit DisplayMask row is printed only when all of its bits are present.
constexpr std::array<std::pair<const char*, std::uint32_t>, 22> kFlagRows{{
    {" - flag_CFNameRelease", 0x10},
    {" - flag_OmitFromPresets", 0x2000},
    {" - flag_PlotHistory", 0x4000},
    {" - flag_MeterReadOnly", 0x8000},
    {" - flag_DisplayMask", 0x470000},
    {" - flag_DisplaySquareRoot", 0x10000},
    {" - flag_DisplaySquared", 0x20000},
    {" - flag_DisplayCubed", 0x30000},
    {" - flag_DisplayCubeRoot", 0x40000},
    {" - flag_DisplayExponential", 0x50000},
    {" - flag_HasClump", 0x100000},
    {" - flag_ValuesHaveStrings", 0x200000},
    {" - flag_DisplayLogarithmic", 0x400000},
    {" - flag_IsHighResolution", 0x800000},
    {" - flag_NonRealTime", 0x1000000},
    {" - flag_CanRamp", 0x2000000},
    {" - flag_ExpertMode", 0x4000000},
    {" - flag_HasCFNameString", 0x8000000},
    {" - flag_IsGlobalMeta", 0x10000000},
    {" - flag_IsElementMeta", 0x20000000},
    {" - flag_IsReadable", 0x40000000},
    {" - flag_IsWritable", 0x80000000},
}};

// Indexed directly by the raw unit value, so the order of these 27 words must match the unit
// numbering, starting with 0 for "generic".
constexpr std::array<const char*, 27> kUnitWords{
    "generic", "indexed", "boolean", "percent", "seconds", "sampleFrames", "phase", "rate", "hertz",
    "cents", "relativeSemiTones", "midiNoteNumber", "midiController", "decibels", "linearGain", "degrees",
    "equalPowerCrossfade", "mixerFaderCurve1", "pan", "meters", "absoluteCents", "octaves", "BPM", "beats",
    "milliseconds", "ratio", "customUnit"};

}  // namespace

// Walks only the children that are groups. Each group's parameters are printed one level deeper,
// and then the walk descends into that group. A parameter sitting directly under the given tree,
// outside any group, is skipped. The name argument is ignored.
void AudioUnitViewController::extractParameters(const std::string&, const std::shared_ptr<AUParameterGroup>& tree,
                                                int level) {
    // A null tree is reported once and ends the walk.
    if (!tree) {
        printItems("ExtensionViewController: The parameter group has no children.");
        return;
    }
    for (const auto& child : tree->children()) {
        if (!child || !child->isGroup()) continue;
        auto group = std::static_pointer_cast<AUParameterGroup>(child);
        for (const auto& p : group->allParameters()) printParameter(*p, level + 1);
        extractParameters(group->displayName(), group, level + 1);
    }
}

// Prints one block per parameter with every line indented by level. The options line shows the raw
// flag number, and verboseFlags then follows it with one line per matching flag name.
void AudioUnitViewController::printParameter(AUParameter& parameter, int level) {
    const std::string indent = indentFor(level);
    printItems("");
    printItems(indent + "AudioUnitViewController::printParameter() : Folllowing AU parameter was found... ");
    printItems(indent + "- address: ", numberText(parameter.address()));
    printItems(indent + "- displayName: ", parameter.displayName());
    printItems(indent + "- value: ", numberText(parameter.value()));
    printItems(indent + "- options: ",
               "AudioUnitParameterOptions(rawValue: " + numberText(static_cast<std::uint64_t>(parameter.flags())) + ")");
    verboseFlags(parameter.flags(), level);
    printItems(indent + "- maxValue: ", numberText(parameter.maxValue()));
    printItems(indent + "- minValue: ", numberText(parameter.minValue()));
    // The unit is printed twice: once as its raw number and once as its name from kUnitWords.
    const auto raw = static_cast<std::uint32_t>(parameter.unit());
    printItems(indent + "- unit: (type " + numberText(static_cast<std::uint64_t>(raw)) + ") ",
               verboseParameterKind(raw));
    // A parameter without a unit name prints an empty field.
    printItems(indent + "- unitName: ", parameter.unitName().value_or(""));
    printItems(indent + "- valueStrings: ", listText(parameter.valueStrings()));
}

void AudioUnitViewController::verboseFlags(AudioUnitParameterOptions flags, int level) {
    const std::string indent = indentFor(level);
    printItems(indent + "- The flag value includes the following flags... ");
    for (const auto& [text, bits] : kFlagRows)
        if ((flags & bits) == bits) printItems(indent + text);
}

// For example, 13 gives "decibels", and any value of 27 or above gives the fallback text.
std::string AudioUnitViewController::verboseParameterKind(std::uint32_t kind) {
    return kind < kUnitWords.size() ? kUnitWords[kind] : "unknown parameter kind";
}
