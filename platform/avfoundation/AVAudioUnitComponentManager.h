// AVAudioUnitComponentManager: searches the component registry the way hosts do, answering
// component records in the registry's order. The first search registers the platform's
// built-in units and the plug-in bundles of the trusted folders. [any-thread]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AudioComponentRegistry.h"

class AVAudioUnitComponent {
public:
    explicit AVAudioUnitComponent(AudioComponentInfo info) : info_(std::move(info)) {}
    const AudioComponentDescription& audioComponentDescription() const { return info_.description; }
    // "Manufacturer: Unit" as registered.
    const std::string& name() const { return info_.name; }
    // The part of the name before ": " (the whole name when there is none).
    std::string manufacturerName() const;
    std::uint32_t version() const { return info_.version; }

private:
    AudioComponentInfo info_;
};

class AVAudioUnitComponentManager {
public:
    static AVAudioUnitComponentManager& shared();
    // Every registered component answering `description` (0 fields match anything; flags
    // compared under the mask), in registration order.
    std::vector<std::shared_ptr<const AVAudioUnitComponent>> components(const AudioComponentDescription& description) const;
};
