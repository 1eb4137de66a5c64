// The loadable module's one entry point: hands the component registry the factory that makes
// the effect's audio unit (the extension's AudioUnitViewController.createAudioUnit(with:)).
#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

namespace {

std::expected<std::shared_ptr<AUAudioUnit>, Error> createAudioUnit(const AudioComponentDescription& description,
                                                                   AudioComponentInstantiationOptions options) {
    auto unit = QOV_Dudurod_Extension_AudioUnit::create(description, options);
    if (!unit) return std::unexpected(unit.error());
    return std::shared_ptr<AUAudioUnit>(*unit);
}

constexpr AudioComponentBundleEntry kEntry{kAudioComponentBundleABIVersion, sizeof(AudioComponentBundleEntry),
                                           &createAudioUnit};

}  // namespace

extern "C" __attribute__((visibility("default"))) const AudioComponentBundleEntry* QOVAudioComponentBundleEntry() {
    return &kEntry;
}
