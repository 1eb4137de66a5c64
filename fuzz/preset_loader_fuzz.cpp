// Fuzz target: loading a preset file, from the bytes on disk through the property-list reader
// and the preset format to the parameters the loader reports. A preset that loads and saves
// must load again to the same content, reporting the same parameters. (Groups and parameters
// are renumbered on saving, and read in the order of their keys, so their order may change.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/QOVPreset.h"

namespace {

class FoundParameters final : public QOVPresetDelegate {
public:
    using Entry = std::tuple<std::int64_t, std::string, AUParameterAddress, AUValue>;
    void onFoundParameter(std::int64_t group, const std::string& identifier, AUParameterAddress address,
                          AUValue value) override {
        entries.emplace_back(group, identifier, address, value);
    }
    std::vector<Entry> entries;

    std::vector<Entry> sorted() const {
        auto s = entries;
        std::sort(s.begin(), s.end());
        return s;
    }
};

// The dictionary with the entries under numbered keys ("group N", "param N") sorted by their
// written form and numbered again, so two dictionaries that differ only in that order compare
// equal.
PlistDictionary canonical(const PlistDictionary& d) {
    PlistDictionary out;
    std::vector<std::pair<std::vector<std::uint8_t>, PlistValue>> numbered;
    for (const auto& [key, value] : d) {
        const bool isNumbered = key.starts_with("group ") || key.starts_with("param ");
        if (!isNumbered) {
            out.emplace(key, value);
            continue;
        }
        PlistValue entry = value.dictionary() ? PlistValue(canonical(*value.dictionary())) : value;
        auto bytes = PropertyListSerialization::data(entry).value_or(std::vector<std::uint8_t>{});
        numbered.emplace_back(std::move(bytes), std::move(entry));
    }
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        out.emplace(fmt::format("~{:08}", i), std::move(numbered[i].second));
    }
    return out;
}

void check(const std::filesystem::path& input, const std::filesystem::path& saved) {
    QOVPreset preset;
    FoundParameters found;
    if (!preset.load(input, &found)) return;
    fuzzing::noteParsed();
    const PlistDictionary dictionary = preset.getDictionary();
    if (!preset.save(saved)) return;  // values a preset file cannot hold

    QOVPreset again;
    FoundParameters foundAgain;
    if (!again.load(saved, &foundAgain)) fuzzing::fail("a saved preset does not load");
    if (canonical(again.getDictionary()) != canonical(dictionary)) {
        fuzzing::fail("a saved preset loads to another content");
    }
    if (foundAgain.sorted() != found.sorted()) fuzzing::fail("a saved preset reports other parameters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzzing::silenceOutput(), true);
    (void)quiet;
    const auto input = fuzzing::scratchFolder() / "input.aupreset";
    const auto saved = fuzzing::scratchFolder() / "saved.aupreset";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    check(input, saved);
    testing_support::drainMainQueue();  // the loader logs through the main queue
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return fuzzing::mutatePropertyList(data, size, maxSize, seed);
}
