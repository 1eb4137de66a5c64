/*
 * Wraps the registry's matching records in component objects for hosts and derives a manufacturer
 * name from each registered name.
 */
#include "platform/avfoundation/AVAudioUnitComponentManager.h"

#include <mutex>

#include "platform/audiotoolbox/BuiltInPeakLimiter.h"

// Cuts at the first ": ", so "Maker: Delay" gives "Maker"; a name without the separator comes back
// whole.
std::string AVAudioUnitComponent::manufacturerName() const {
    const auto colon = info_.name.find(": ");
    return colon == std::string::npos ? info_.name : info_.name.substr(0, colon);
}

AVAudioUnitComponentManager& AVAudioUnitComponentManager::shared() {
    static AVAudioUnitComponentManager manager;
    return manager;
}

std::vector<std::shared_ptr<const AVAudioUnitComponent>> AVAudioUnitComponentManager::components(
    const AudioComponentDescription& description) const {
    // The platform's own units first, then the plug-ins of the trusted folders, read once.
    static std::once_flag builtIns;
    // call_once runs the registration once per process; concurrent first searches wait until it
    // finishes, so none sees a half-filled registry.
    std::call_once(builtIns, [] {
        registerBuiltInAudioComponents();
        for (const auto& folder : AudioComponentRegistry::plugInFolders()) AudioComponentRegistry::shared().registerBundles(folder);
    });
    std::vector<std::shared_ptr<const AVAudioUnitComponent>> found;
    auto& registry = AudioComponentRegistry::shared();
    for (AudioComponent c : registry.components(description)) {
        // Components whose info the registry cannot give are skipped, so the result may be shorter
        // than the matched list.
        if (auto info = registry.info(c)) found.push_back(std::make_shared<const AVAudioUnitComponent>(*info));
    }
    return found;
}
