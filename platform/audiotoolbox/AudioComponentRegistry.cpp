#include "platform/audiotoolbox/AudioComponentRegistry.h"

struct OpaqueAudioComponent {};

struct AudioComponentRegistry::Entry : OpaqueAudioComponent {
    AudioComponentInfo info;
    AUAudioUnitFactory factory;
    bool active = true;
};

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
        const auto& d = e->info.description;
        if (e->active && d.componentType == description.componentType &&
            d.componentSubType == description.componentSubType &&
            d.componentManufacturer == description.componentManufacturer) {
            return nullptr;
        }
    }
    auto entry = std::make_unique<Entry>();
    entry->info = AudioComponentInfo{description, std::move(name), version};
    entry->factory = std::move(factory);
    entries_.push_back(std::move(entry));
    return entries_.back().get();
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
