// The loadable module's one entry point: hands the component registry the factory that makes
// the effect's audio unit. As on the platform, the extension's principal view controller is
// the factory: it is built from its storyboard, makes the unit (createAudioUnit(with:)) and is
// what the unit hands a host that asks for its view controller.
#include "interface/AudioUnitViewController.h"
#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

namespace {

std::expected<std::shared_ptr<AUAudioUnit>, Error> createAudioUnit(const AudioComponentDescription& description,
                                                                   AudioComponentInstantiationOptions options) {
    (void)options;  // the view controller makes its unit with empty options
    auto controller = AudioUnitViewController::instantiate();
    auto unit = controller->createAudioUnit(description);
    if (!unit) return std::unexpected(unit.error());
    std::shared_ptr<AUAudioUnit> made = *unit;
    made->setViewController(controller);
    // Until a host asks for the controller, the unit keeps it for the host, and the controller
    // holds its unit: the host gets its own handle, and letting go of that handle drops what
    // the unit kept, so a unit whose interface was never asked for is still freed.
    return std::shared_ptr<AUAudioUnit>(made.get(), [made](AUAudioUnit*) mutable {
        made->setViewController(nullptr);
        made.reset();
    });
}

constexpr AudioComponentBundleEntry kEntry{kAudioComponentBundleABIVersion, sizeof(AudioComponentBundleEntry),
                                           &createAudioUnit};

}  // namespace

extern "C" __attribute__((visibility("default"))) const AudioComponentBundleEntry* QOVAudioComponentBundleEntry() {
    return &kEntry;
}
