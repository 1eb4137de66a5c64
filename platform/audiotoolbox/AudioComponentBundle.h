// The contract between a plug-in bundle's loadable module and the component registry. A
// bundle is a folder holding "Info.plist" (its components under NSExtension >
// NSExtensionAttributes > AudioComponents, each with type, subtype, manufacturer as
// four-character texts, name, version and flags; CFBundleExecutable names the module) and the
// module itself. The module exports one C function, kAudioComponentBundleEntrySymbol, which
// returns the entry below; the registry checks its ABI number before it uses the factory.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "platform/audiotoolbox/AUAudioUnit.h"

// Raised whenever the entry's layout or the factory's signature changes.
inline constexpr std::uint32_t kAudioComponentBundleABIVersion = 1;
inline constexpr const char* kAudioComponentBundleEntrySymbol = "QOVAudioComponentBundleEntry";

using AudioComponentBundleFactory = std::expected<std::shared_ptr<AUAudioUnit>, Error> (*)(
    const AudioComponentDescription& description, AudioComponentInstantiationOptions options);

struct AudioComponentBundleEntry {
    std::uint32_t abiVersion;  // kAudioComponentBundleABIVersion of the module's build
    std::uint32_t size;        // sizeof(AudioComponentBundleEntry) of the module's build
    AudioComponentBundleFactory factory;
};

using AudioComponentBundleEntryFunction = const AudioComponentBundleEntry* (*)();
