// The preset object: the component a preset belongs to plus its content. The audio unit uses it
// to capture its parameter tree as a preset dictionary (its full state), to read a state or an
// ".aupreset" file, to check that a preset belongs to it, and to save presets.
// Parameters read from a dictionary or file are reported to the sink passed for that read only,
// so two units in one process never change each other. All calls [main-thread] (or whichever
// single thread drives presets and state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audiotoolbox/AUParameters.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "presets/PresetPatch.h"

// Receives each parameter found while a preset is read.
class QOVPresetDelegate {
public:
    virtual ~QOVPresetDelegate() = default;
    // [main-thread] One parameter entry, in reading order, while the read is still running.
    virtual void onFoundParameter(std::int64_t group, const std::string& identifier, AUParameterAddress address,
                                  AUValue value) = 0;
};

class QOVPreset {
public:
    // [main-thread] Description all zero, an empty patch.
    QOVPreset();
    QOVPreset(const QOVPreset&) = delete;
    QOVPreset& operator=(const QOVPreset&) = delete;

    AudioComponentDescription componentDescription{};
    PresetPatch patch{*this};

    // [main-thread] Stores the description whole and copies type, manufacturer, subtype, version
    // and name into the patch.
    void setDescription(const AudioComponentDescription& description, std::int64_t version, const std::string& name);
    // [main-thread] True when manufacturer, type and subtype equal those of `description`.
    // Flags, mask and version play no part.
    bool checkDescription(const AudioComponentDescription& description, std::int64_t version = 1) const;

    // [main-thread] Appends one group per parameter group below `tree` (depth first), each with
    // its own parameters and their current values. Without a node: one log line, no change.
    void makeFrom(const AUParameterGroup* tree);
    // [main-thread] Fills the patch from a preset dictionary, reporting every parameter to
    // `sink` (when given); without a state nothing happens.
    void makeFrom(const PlistDictionary* state, QOVPresetDelegate* sink = nullptr);
    // [main-thread] The preset dictionary of the patch.
    PlistDictionary getDictionary();

    // [main-thread] Saves the patch as an ".aupreset" file; false when nothing was written.
    bool save(const std::filesystem::path& url);
    // [main-thread] Saves it as a new file: never over an item that stands at `url`, even one
    // made after the caller looked. A failure's error goes to `error` when one is given.
    PresetSaveResult saveNew(const std::filesystem::path& url, Error* error = nullptr);
    // [main-thread] Loads the patch from a property-list file, reporting every parameter to
    // `sink`; false when the file could not be read (the preset is then unchanged).
    bool load(const std::filesystem::path& url, QOVPresetDelegate* sink = nullptr);
    // [main-thread] The same for file URLs.
    bool save(const URL& url) { return save(std::filesystem::path(url.path())); }
    bool load(const URL& url, QOVPresetDelegate* sink = nullptr) { return load(std::filesystem::path(url.path()), sink); }
    PresetSaveResult saveNew(const URL& url, Error* error = nullptr) {
        return saveNew(std::filesystem::path(url.path()), error);
    }

    // [main-thread] Hands one parameter read to `sink` (no-op without one).
    static void foundParameter(QOVPresetDelegate* sink, std::int64_t group, const std::string& identifier,
                               AUParameterAddress address, AUValue value);
};
