#include "platform/audiotoolbox/AudioComponentRegistry.h"

struct OpaqueAudioComponent {};

struct AudioComponentRegistry::Entry : OpaqueAudioComponent {
    AudioComponentInfo info;
    AUAudioUnitFactory factory;
    bool active = true;
    // False for a component declared by a module that was refused: found, but not usable.
    bool usable = true;
};

namespace {

bool sameComponent(const AudioComponentDescription& a, const AudioComponentDescription& b) {
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer;
}

}  // namespace

AudioComponentRegistry::AudioComponentRegistry() = default;
AudioComponentRegistry::~AudioComponentRegistry() = default;

AudioComponentRegistry& AudioComponentRegistry::shared() {
    static AudioComponentRegistry registry;
    return registry;
}

bool AudioComponentRegistry::matches(const AudioComponentDescription& component,
                                     const AudioComponentDescription& query) {
    if (query.componentType && query.componentType != component.componentType) return false;
    if (query.componentSubType && query.componentSubType != component.componentSubType) return false;
    if (query.componentManufacturer && query.componentManufacturer != component.componentManufacturer) return false;
    const std::uint32_t mask = query.componentFlagsMask;
    return (component.componentFlags & mask) == (query.componentFlags & mask);
}

AudioComponent AudioComponentRegistry::registerComponent(const AudioComponentDescription& description,
                                                         std::string name, std::uint32_t version,
                                                         AUAudioUnitFactory factory) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e->active && sameComponent(e->info.description, description)) return nullptr;
    }
    auto entry = std::make_unique<Entry>();
    entry->info = AudioComponentInfo{description, std::move(name), version};
    entry->factory = std::move(factory);
    entries_.push_back(std::move(entry));
    return entries_.back().get();
}

AudioComponent AudioComponentRegistry::registerDeclaredComponent(const AudioComponentDescription& description,
                                                                 std::string name, std::uint32_t version,
                                                                 AUAudioUnitFactory factory, bool usable) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (!e->active || !sameComponent(e->info.description, description)) continue;
        if (e->usable || !usable) return nullptr;
        // A usable copy replaces the one whose module was refused.
        e->active = false;
    }
    auto entry = std::make_unique<Entry>();
    entry->info = AudioComponentInfo{description, std::move(name), version};
    entry->factory = std::move(factory);
    entry->usable = usable;
    entries_.push_back(std::move(entry));
    return entries_.back().get();
}

bool AudioComponentRegistry::registeredUsable(const AudioComponentDescription& description) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e->active && e->usable && sameComponent(e->info.description, description)) return true;
    }
    return false;
}

std::string AudioComponentRegistry::limitMetByScans() const {
    std::lock_guard lock(mutex_);
    return limitMet_;
}

void AudioComponentRegistry::noteLimitMet(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (limitMet_.empty()) limitMet_ = what;
}

bool AudioComponentRegistry::active(AudioComponent component) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryFor(component);
    return entry && entry->active;
}

const AudioComponentRegistry::Entry* AudioComponentRegistry::entryFor(AudioComponent component) const {
    for (const auto& e : entries_) {
        if (e.get() == component) return e.get();
    }
    return nullptr;
}

bool AudioComponentRegistry::unregisterComponent(AudioComponent component) {
    std::lock_guard lock(mutex_);
    auto* entry = const_cast<Entry*>(entryFor(component));
    if (!entry || !entry->active) return false;
    entry->active = false;
    return true;
}

AudioComponent AudioComponentRegistry::findNext(AudioComponent previous, const AudioComponentDescription& query) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.begin();
    if (previous) {
        while (it != entries_.end() && it->get() != previous) ++it;
        if (it == entries_.end()) return nullptr;
        ++it;
    }
    for (; it != entries_.end(); ++it) {
        if ((*it)->active && matches((*it)->info.description, query)) return it->get();
    }
    return nullptr;
}

std::vector<AudioComponent> AudioComponentRegistry::components(const AudioComponentDescription& query) const {
    std::vector<AudioComponent> found;
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e->active && matches(e->info.description, query)) found.push_back(e.get());
    }
    return found;
}

std::optional<AudioComponentInfo> AudioComponentRegistry::info(AudioComponent component) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryFor(component);
    if (!entry) return std::nullopt;
    return entry->info;
}

std::expected<std::shared_ptr<AUAudioUnit>, Error> AudioComponentRegistry::instantiate(
    const AudioComponentDescription& query, AudioComponentInstantiationOptions options) const {
    AUAudioUnitFactory factory;
    AudioComponentDescription description{};
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e->active && matches(e->info.description, query)) {
                factory = e->factory;
                description = e->info.description;
                break;
            }
        }
    }
    if (!factory) {
        return std::unexpected(Error::osStatus(kAudioUnitErr_CannotDoInCurrentContext));
    }
    auto unit = factory(description, options);
    if (unit && !*unit) return std::unexpected(Error::osStatus(kAudioUnitErr_FailedInitialization));
    return unit;
}
