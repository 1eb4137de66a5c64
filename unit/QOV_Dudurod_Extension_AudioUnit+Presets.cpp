// The audio unit's full state, factory presets and user presets.
//
// Every dictionary or file is first read into a recording sink, then checked for this unit's
// manufacturer, type and subtype, and only then are the recorded values applied, in reading
// order. Reads never report to anyone but the sink given for that read, so two units in one
// process never change each other's values.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "common/Capitals.h"
#include "common/Folders.h"
#include "common/Logging.h"
#include "common/NumberText.h"
#include "common/PathNames.h"
#include "kernel/ParameterAddresses.h"
#include "platform/foundation/FileManager.h"
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"
#include "unit/QOV_Dudurod_Extension_Parameters.h"

namespace {

const std::string kUnit = "QOV_Dudurod_Extension_AudioUnit";
const std::string kStateName = "QOV Dudurod Preset";
constexpr std::int64_t kStateVersion = 1;
constexpr const char* kExtension = "aupreset";

// Parameters found while a preset is read, kept in reading order until the preset has been
// checked.
class FoundParameters final : public QOVPresetDelegate {
public:
    struct Entry {
        std::int64_t group;
        std::string identifier;
        AUParameterAddress address;
        AUValue value;
    };

    void onFoundParameter(std::int64_t group, const std::string& identifier, AUParameterAddress address,
                          AUValue value) override {
        entries.push_back({group, identifier, address, value});
    }
    void applyTo(QOVPresetDelegate& target) const {
        for (const auto& e : entries) target.onFoundParameter(e.group, e.identifier, e.address, e.value);
    }

    std::vector<Entry> entries;
};

// `folder` + `name` when the name is a single path component; logs the refusal otherwise.
std::optional<URL> presetFile(const URL& folder, const std::string& name, const std::string& method) {
    auto url = itemURL(folder, name);
    if (!url) {
        debugprint(kUnit + "::" + method + " : ERROR: The preset name '" + printableName(name) +
                   "' is not a valid file name.");
    }
    return url;
}

// `folder` + `name` + ".aupreset", when the preset name itself is a single path component.
std::optional<URL> presetFileNamed(const URL& folder, const std::string& name, const std::string& method) {
    if (!isSafePathComponent(name)) return presetFile(folder, name, method);  // logs the refusal
    return presetFile(folder, name + "." + kExtension, method);
}

std::uint32_t defaultRandom() {
    static std::mt19937 engine{std::random_device{}()};
    return std::uint32_t(engine());
}

bool fileExists(const URL& url) { return FileManager::defaultManager()->fileExists(url.path()); }

// A regular file (or a link to one): folders, named pipes and devices are never presets.
bool isRegularFile(const URL& url) {
    struct stat st {};
    return ::stat(url.path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<URL> QOV_Dudurod_Extension_AudioUnit::presetFolder(const char* subfolder, const std::string& method,
                                                                 bool create, Error* error) {
    if (const auto documents = deliverableDocumentsURL()) {
        const URL folder = documents->appendingPathComponent(std::string("Presets/") + subfolder + "/");
        if (!create || ensureDirectoryExists(folder, error)) return folder;
    } else if (error) {
        *error = Error{"NSCocoaErrorDomain", 4, "There is no Documents folder to keep presets in."};
    }
    debugprint(kUnit + "::" + method + " : ERROR: Could not ceate preset directory.");
    return std::nullopt;
}

// ---- Parameters reported by a preset ------------------------------------------------------------

void QOV_Dudurod_Extension_AudioUnit::onFoundParameter(std::int64_t, const std::string&, AUParameterAddress address,
                                                       AUValue value) {
    if (!std::isfinite(value)) {
        debugprint(kUnit + "::onFoundParameter() : WARNING: The value for address " + numberText(address) +
                   " is not finite; skipped.");
        return;
    }
    if (address > AUParameterAddress(std::numeric_limits<std::int32_t>::max())) {
        debugprint(kUnit + "::onFoundParameter() : WARNING: The address " + numberText(address) +
                   " is out of range; skipped.");
        return;
    }
    // An address the tree lacks goes on to setParameter, which logs it.
    if (auto tree = parameterTree()) {
        if (auto param = tree->parameterWithAddress(address)) {
            value = std::fmin(std::fmax(value, param->minValue()), param->maxValue());
        }
    }
    setParameter(std::int32_t(address), value);
}

// ---- Full state ---------------------------------------------------------------------------------

std::optional<PlistDictionary> QOV_Dudurod_Extension_AudioUnit::fullState() {
    QOVPreset preset;
    preset.setDescription(componentDescription(), kStateVersion, kStateName);
    auto tree = parameterTree();
    preset.makeFrom(tree.get());
    fullState_ = preset.getDictionary();
    return fullState_;
}

void QOV_Dudurod_Extension_AudioUnit::setFullState(std::optional<PlistDictionary> state) { applyFullState(state); }

bool QOV_Dudurod_Extension_AudioUnit::applyFullState(const std::optional<PlistDictionary>& state) {
    QOVPreset preset;
    FoundParameters found;
    preset.makeFrom(state ? &*state : nullptr, &found);
    if (!preset.checkDescription(componentDescription(), kStateVersion)) {
        debugprint(kUnit + "::fullState : ERROR: The component description of the patch does not match.");
        return false;
    }
    found.applyTo(*this);
    fullState_ = preset.getDictionary();
    return true;
}

// ---- Factory presets ----------------------------------------------------------------------------

bool QOV_Dudurod_Extension_AudioUnit::supportsUserPresets() {
    debugprint(kUnit + "::supportsUserPresets: true");
    return true;
}

std::vector<std::shared_ptr<AUAudioUnitPreset>> QOV_Dudurod_Extension_AudioUnit::factoryPresets() {
    // Only the installer makes the factory folder: an empty one made here would be taken for
    // an installation and keep the factory presets out for good. Until it stands, the list is
    // empty.
    const auto folder = presetFolder("Factory", "factoryPresets", false);
    if (!folder) return presets_;
    presets_.clear();
    presetFiles_.clear();

    auto fm = FileManager::defaultManager();
    const auto entries = fm->contentsOfDirectory(folder->path());
    if (struct stat st {}; !entries && ::lstat(folder->path().c_str(), &st) != 0 && errno == ENOENT) return presets_;
    if (!entries) {
        debugprint(kUnit + "::factoryPresets : ERROR: The factory presets could not be listed: " +
                   entries.error().localizedDescription);
        return presets_;
    }
    // Numbers count every entry, so other files leave gaps between the presets' numbers. A
    // temporary file of a save under way (or one killed midway) is no entry of the set: it
    // would shift every number after it until it is gone.
    NSInteger number = 0;
    for (const auto& entry : *entries) {
        if (FileManager::isTemporaryWriteName(entry) || FileManager::isPrivateTemporaryWriteName(entry)) continue;
        const URL url = folder->appendingPathComponent(entry);
        if (uppercased(url.pathExtension()) == "AUPRESET" && isRegularFile(url)) {
            presets_.push_back(
                std::make_shared<AUAudioUnitPreset>(url.deletingPathExtension().lastPathComponent(), number));
            presetFiles_.push_back(entry);
        }
        ++number;
    }
    return presets_;
}

std::shared_ptr<AUAudioUnitPreset> QOV_Dudurod_Extension_AudioUnit::currentPreset() { return currentPreset_; }

void QOV_Dudurod_Extension_AudioUnit::setCurrentPreset(std::shared_ptr<AUAudioUnitPreset> preset) {
    if (!preset) {
        currentPreset_.reset();
        return;
    }
    if (preset->number < 0) {
        Error error;
        const auto state = presetState(*preset, error);
        if (!state) {
            debugprint(kUnit + "::currentPreset : ERROR: Unable to restore set for preset " +
                       printableName(preset->name));
            return;
        }
        if (applyFullState(state)) currentPreset_ = std::move(preset);
        return;
    }

    // A factory preset is chosen by its number in the unit's own list; that entry names the file.
    std::size_t index = 0;
    while (index < presets_.size() && presets_[index]->number != preset->number) ++index;
    if (index == presets_.size()) {
        debugprint(kUnit + "::currentPreset : ERROR: The preset number " + numberText(std::int64_t(preset->number)) +
                   " is invalid.");
        return;
    }
    const auto& chosen = presets_[index];
    const auto folder = presetFolder("Factory", "currentPreset", false);
    if (!folder) return;
    const auto url = presetFile(*folder, presetFiles_[index], "currentPreset");
    if (!url) return;
    if (!fileExists(*url)) {
        debugprint(kUnit + "::currentPreset : ERROR: The preset file '" + printableName(chosen->name) +
                   ".aupreset' does not exist.");
        return;
    }
    QOVPreset loaded;
    FoundParameters found;
    if (!loaded.load(*url, &found)) return;  // the reader has logged why
    if (!loaded.checkDescription(componentDescription(), kStateVersion)) {
        debugprint(kUnit + "::currentPreset : ERROR: The component description of the preset '" +
                   printableName(chosen->name) + "' does not match.");
        return;
    }
    found.applyTo(*this);
    currentPreset_ = chosen;
}

// ---- User presets -------------------------------------------------------------------------------

std::optional<PlistDictionary> QOV_Dudurod_Extension_AudioUnit::presetState(const AUAudioUnitPreset& preset,
                                                                             Error& error) {
    const auto folder = presetFolder("User", "presetState()", false);
    const auto url = folder ? presetFileNamed(*folder, preset.name, "presetState()") : std::nullopt;
    if (!url) {
        error = Error::osStatus(kAudioFileInvalidFileError);
        return std::nullopt;
    }
    if (!fileExists(*url)) {
        debugprint(kUnit + "::presetState() : ERROR: The preset file '" + printableName(preset.name) +
                   ".aupreset' does not exist.");
        error = Error::osStatus(kAudioFileInvalidFileError);
        return std::nullopt;
    }
    // Only read here: the values are applied by whoever takes the state.
    QOVPreset loaded;
    if (!loaded.load(*url)) {
        error = Error::osStatus(kAudioFileInvalidFileError);
        return std::nullopt;
    }
    return loaded.getDictionary();
}

namespace {

// Saves `state` as folder + name + ".aupreset"; false when nothing was written.
bool saveState(const std::optional<PlistDictionary>& state, const URL& folder, const std::string& filename,
               const std::string& method, bool logPath) {
    const auto url = presetFileNamed(folder, filename, method);
    if (!url) return false;
    QOVPreset preset;
    preset.makeFrom(state ? &*state : nullptr);
    if (logPath) safeprint(url->path());
    return preset.save(*url);
}

}  // namespace

bool QOV_Dudurod_Extension_AudioUnit::savePreset(const std::string& filename) {
    const auto folder = presetFolder("User", "savePreset()");
    return folder && saveState(fullState(), *folder, filename, "savePreset()", false);
}

PresetSaveResult QOV_Dudurod_Extension_AudioUnit::saveNewPreset(const std::string& filename, Error* error) {
    const auto folder = presetFolder("User", "savePreset()", true, error);
    if (!folder) return PresetSaveResult::failed;
    const auto url = presetFileNamed(*folder, filename, "savePreset()");
    if (!url) {
        if (error) *error = Error{"NSCocoaErrorDomain", 4, "The name is not a valid file name."};
        return PresetSaveResult::failed;
    }
    QOVPreset preset;
    const auto state = fullState();
    preset.makeFrom(state ? &*state : nullptr);
    return preset.saveNew(*url, error);
}

bool QOV_Dudurod_Extension_AudioUnit::saveFactoryPreset(const std::string& filename) {
    const auto folder = presetFolder("Factory", "saveFactoryPreset()");
    return folder && saveState(fullState(), *folder, filename, "saveFactoryPreset()", true);
}

bool QOV_Dudurod_Extension_AudioUnit::loadPreset(const std::string& filename) {
    const auto folder = presetFolder("User", "loadPreset()");
    if (!folder) return false;
    const auto url = presetFile(*folder, filename, "loadPreset()");
    if (!url) return false;
    if (!fileExists(*url)) {
        debugprint(kUnit + "::loadPreset() : ERROR: The preset '" + url->path() + "' does not exist.");
        return false;
    }
    return loadPresetFile(*url);
}

bool QOV_Dudurod_Extension_AudioUnit::canLoadPresetFile(const URL& url) {
    QOVPreset probe;
    if (!probe.load(url)) return false;  // the reader has logged why
    if (!probe.checkDescription(componentDescription(), kStateVersion)) {
        safeprint(kUnit + "::loadPresetFile() : ERROR: The component description of the loaded preset does not match.");
        return false;
    }
    return true;
}

bool QOV_Dudurod_Extension_AudioUnit::loadPresetFile(const URL& url) {
    // The user picked this file, so its path is taken as it is.
    QOVPreset loaded;
    FoundParameters found;
    // A file that cannot be read or parsed ends with the reader's line naming the cause.
    if (!loaded.load(url, &found)) return false;
    if (!loaded.checkDescription(componentDescription(), kStateVersion)) {
        safeprint(kUnit + "::loadPresetFile() : ERROR: The component description of the loaded preset does not match.");
        return false;
    }
    applyFullState(loaded.getDictionary());
    updateParameters();
    return true;
}

// ---- Factory preset generator -------------------------------------------------------------------

bool QOV_Dudurod_Extension_AudioUnit::makeRandomPreset(const std::string& filename) {
    if (auto tree = parameterTree()) {
        for (const auto& param : tree->allParameters()) {
            const AUParameterAddress address = param->address();
            // Controller assignments, switches, the display contrast and the two gains keep
            // their values.
            using namespace ParameterAddress;
            if (address >= kControllerOffset || param->unit() == kAudioUnitParameterUnit_Boolean ||
                address == kDisplayContrast || address == kGainIn || address == kGainOut) {
                continue;
            }
            const std::uint32_t r = randomSource_ ? randomSource_() : defaultRandom();
            float value = float(r) / 4294967296.0f * param->maxValue();
            if (value < param->minValue()) value = param->minValue();
            if (value > param->maxValue()) value = param->maxValue();
            setParameter(std::int32_t(address), value);
        }
    }
    return saveFactoryPreset(filename + " Dudurod");
}

void QOV_Dudurod_Extension_AudioUnit::makeFactoryPresets() {
    for (const auto& name : capitals()) {
        if (!makeRandomPreset(name)) return;
    }
}
