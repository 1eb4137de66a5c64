// The content of one preset: a patch (codes, number, name, opaque data, link) holding parameter
// groups that hold parameters. Converts to and from the preset dictionary ("version", "type",
// "manufacturer", "subtype", "number", "name", "data", "count", "group N" { "identifier",
// "count", "param N" { "address", "identifier", "value" } }, "link") and saves and loads it as
// an ".aupreset" XML property list. Private to the preset component: only QOVPreset uses it.
// All calls [main-thread] (or whichever single thread drives the owning preset).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListSerialization.h"

class QOVPreset;
class QOVPresetDelegate;
class PresetGroup;

// [any-thread] What a preset file may hold when read: the largest preset is a few hundred
// values and a few kilobytes of text, so a file that expands to far more (a small binary file
// whose shared references unfold into a million values, say) is refused with a clear error
// before it costs time and memory.
PropertyListReadLimits presetReadLimits();

// The outcome of saving a preset under a new name.
enum class PresetSaveResult {
    saved,      // the file was written
    nameTaken,  // an item of that name stood there (perhaps made a moment ago); left untouched
    failed,     // nothing was written (the cause is logged)
};

// One parameter of a group.
class PresetParam {
public:
    std::weak_ptr<PresetGroup> group;  // set only when read from a dictionary; does not own
    AUParameterAddress address = 0;
    std::string identifier = "parameter";
    AUValue value = 0.0f;

    // [main-thread] The parameter level of the dictionary.
    PlistDictionary toDictionary() const;
    // [main-thread] Fills the record from `dict`, then reports it to `sink` (when given) with its
    // group's number. Returns false, reporting nothing, when the entry is unusable: an address
    // that is no number in 0 ... 2^64-1, or a value that is no finite number.
    bool fromDictionary(const PlistDictionary& dict, QOVPresetDelegate* sink);
};

// One parameter group.
class PresetGroup : public std::enable_shared_from_this<PresetGroup> {
public:
    std::int64_t id = 0;     // derived from `identifier` when read; never written
    std::int64_t count = 0;  // kept at 0; the written "count" is computed
    std::string identifier = "group";
    std::vector<std::shared_ptr<PresetParam>> params;

    // [main-thread] Sorts `params` by address (they stay sorted) and returns the group level.
    PlistDictionary toDictionary();
    // [main-thread] Replaces `params` with the entries of `dict`, reporting each to `sink`.
    void fromDictionary(const PlistDictionary& dict, QOVPresetDelegate* sink);
    // [main-thread] `id` from the last space-separated piece of `identifier` (0 if not a number).
    void findGroupNumber();
};

// The whole preset content, owned by its QOVPreset.
class PresetPatch {
public:
    // [main-thread] A patch with the initial values, owned by `parent`.
    explicit PresetPatch(QOVPreset& parent);
    PresetPatch(const PresetPatch&) = delete;
    PresetPatch& operator=(const PresetPatch&) = delete;

    QOVPreset& parent;
    std::int64_t version = 1;
    OSType type = 0;
    OSType manufacturer = fourCC("ZRKT");
    OSType subtype = 0;
    std::int64_t number = 0;
    std::string name = "Preset";
    PlistData data;
    std::vector<std::shared_ptr<PresetGroup>> groups;
    std::string link;

    // [main-thread] The root level of the dictionary (sorts each group's parameters).
    PlistDictionary toDictionary();
    // [main-thread] Replaces the groups and sets the fields whose keys are present (the codes
    // also in the parent's component description); every parameter goes to `sink` as read.
    void fromDictionary(const PlistDictionary& dict, QOVPresetDelegate* sink);

    // [main-thread] Writes the patch as an XML property list, replacing the file atomically.
    // Returns false (after one ERROR line) when serialising or writing failed; the file at `url`
    // is then as it was.
    bool saveToFile(const std::filesystem::path& url);
    // [main-thread] The same for a new file: written only when no item stands at `url` when
    // the finished file takes the name, never replacing one made meanwhile. A failure's error
    // (what the user is told: "… couldn’t be saved: No space left on device.") goes to `error`
    // when one is given.
    PresetSaveResult saveToNewFile(const std::filesystem::path& url, Error* error = nullptr);
    // [main-thread] Fills the patch from the property-list file at `url`, reporting to `sink`.
    // Returns false (after one ERROR line naming the cause) when the file is missing, no
    // regular file (a folder or named pipe is refused without waiting), unreadable, beyond
    // `presetReadLimits()`, no property list or no dictionary; the patch is then as it was.
    bool loadFromFile(const std::filesystem::path& url, QOVPresetDelegate* sink);
};
