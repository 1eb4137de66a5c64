/*
 * Finds an audio component matching the stored description, instantiates the first match
 * asynchronously, has the engine player connect it and then tells the delegate. create must be
 * used: it puts the manager under a shared_ptr so the later steps can call shared_from_this, then
 * starts the search on the global queue. Control runs from search through selectfoundComponent and
 * selectAudioUnitWithComponentDescription into the instantiation callback and then the player's
 * connect callback, which notifies the delegate, runs the completion handler and only then stores
 * found. searchState_ and creatingUnit_ are atomics read from any thread, while mutex_ guards the
 * found list and the instantiation error.
 */
#include "container/AUExtensionManager.h"

#include <cstdio>

#include <fmt/format.h>

#include "common/Extensions.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/ProcessInfo.h"

// fmt prints each field as a plain decimal integer, so a four-character code appears as its
// numeric value; only the instantiation-failure path uses this form.
std::string describe(const AudioComponentDescription& d) {
    return fmt::format("AudioComponentDescription(componentType: {}, componentSubType: {}, componentManufacturer: {}, "
                       "componentFlags: {}, componentFlagsMask: {})",
                       d.componentType, d.componentSubType, d.componentManufacturer, d.componentFlags,
                       d.componentFlagsMask);
}

std::shared_ptr<AUExtensionManager> AUExtensionManager::create(const std::shared_ptr<AUExtensionManagerDelegate>& delegate,
                                                               const AudioComponentDescription& description) {
    // The constructor is protected, so make_shared cannot reach it. The manager must be owned by a
    // shared_ptr before loadForRelease, because shared_from_this on an unowned object throws
    // bad_weak_ptr.
    std::shared_ptr<AUExtensionManager> manager(new AUExtensionManager(delegate, description));
    // The search is queued asynchronously, so the state and the delegate calls may change or
    // arrive at any time after this point, possibly before create returns.
    manager->loadForRelease();
    return manager;
}

AUExtensionManager::AUExtensionManager(const std::shared_ptr<AUExtensionManagerDelegate>& delegate,
                                       const AudioComponentDescription& description)
    : delegate_(delegate), auEngine_(std::make_shared<AUEnginePlayer>()), componentDescription_(description) {}

std::vector<std::shared_ptr<const AVAudioUnitComponent>> AUExtensionManager::availableAudioUnits() const {
    // Returns a copy taken under the lock, so the caller holds a snapshot while the search thread
    // may still write the list.
    std::lock_guard lock(mutex_);
    return availableAudioUnits_;
}

std::optional<Error> AUExtensionManager::instantiationError() const {
    std::lock_guard lock(mutex_);
    return instantiationError_;
}

void AUExtensionManager::creationStoppedResponding() {
    // Only a start still in searching moves to stoppedResponding. If the search already ended
    // (found, noComponent, instantiationFailed), the exchange fails and that state stays.
    auto searching = SearchState::searching;
    searchState_.compare_exchange_strong(searching, SearchState::stoppedResponding, std::memory_order_acq_rel);
}

std::vector<AUExtensionManager::Preset> AUExtensionManager::presets() const {
    std::vector<Preset> list;
    // Without a unit the list is empty; otherwise each factory preset is wrapped in the order the
    // unit gives them.
    if (!audioUnit_) return list;
    for (auto& p : audioUnit_->hostProperty(&AUAudioUnit::factoryPresets)) list.emplace_back(p);
    return list;
}

std::optional<AUExtensionManager::Preset> AUExtensionManager::currentPreset() const {
    if (!audioUnit_) return std::nullopt;
    auto p = audioUnit_->hostProperty(&AUAudioUnit::currentPreset);
    if (!p) return std::nullopt;
    return Preset(p);
}

void AUExtensionManager::setCurrentPreset(const std::optional<Preset>& preset) {
    if (!audioUnit_) return;
    // An empty optional passes a null preset to the unit's setter.
    audioUnit_->hostProperty(&AUAudioUnit::setCurrentPreset, preset ? preset->audioUnitPreset : nullptr);
}

void AUExtensionManager::loadForRelease() {
    writeLine("NOTE: WE ARE IN AUDIO UNIT RELEASE MODE. ENSURE THE STORYBOARD CONNECTIONS ARE VALID!");
    // The lambda holds a shared_ptr, so the manager stays alive until search finishes even if
    // every other owner lets it go.
    auto self = shared_from_this();
    DispatchQueue::global().async([self] { self->search(); });
}

void AUExtensionManager::search() {
    // The registry query blocks, which is why it runs on a global-queue worker rather than the
    // main thread.
    auto found = AVAudioUnitComponentManager::shared().components(componentDescription_);
    {
        std::lock_guard lock(mutex_);
        // The result is stored even when it is empty, so availableAudioUnits reports an empty
        // answer rather than the initial one.
        availableAudioUnits_ = found;
    }
    // The program is ending (its module trials were ended): the search ends without a word.
    if (found.empty() && AudioComponentRegistry::moduleTrialsEnded()) return;
    if (found.empty()) {
        writeLine("ERROR: There were no audio units found.");
        searchState_.store(SearchState::noComponent, std::memory_order_release);
        return;
    }
    auto self = shared_from_this();
    // Only the first match is used. The completion handler runs onFoundComponent after the
    // delegate has received the unit.
    selectfoundComponent(found.front(), [self] { self->onFoundComponent(); });
}

void AUExtensionManager::selectfoundComponent(const std::shared_ptr<const AVAudioUnitComponent>& component,
                                              std::function<void()> completionHandler) {
    if (!component) {
        writeLine("ERROR: Component is nil.");
        searchState_.store(SearchState::noComponent, std::memory_order_release);
        return;
    }
    writeLine("AUExtensionManager: Loaded component has following properties.");
    log(component->audioComponentDescription());
    selectAudioUnitWithComponentDescription(component->audioComponentDescription(), std::move(completionHandler));
}

void AUExtensionManager::log(const AudioComponentDescription& d) {
    const auto& process = ProcessInfo::processInfo();
    writeLine(fmt::format("\nProcess Name: {} PID: {}\n", process.processName(), process.processIdentifier()));
    char flags[32];
    // %#010x pads to ten characters including the 0x prefix, so flags 2 prints as 0x00000002.
    std::snprintf(flags, sizeof flags, "%#010x", unsigned(d.componentFlags));
    writeLine(fmt::format("AUExtension (\ntype: {}\nsubtype: {}\nmanufacturer: {}\nflags: {}\n)",
                          stringValue(d.componentType), stringValue(d.componentSubType),
                          stringValue(d.componentManufacturer), flags));
}

void AUExtensionManager::selectAudioUnitWithComponentDescription(const std::optional<AudioComponentDescription>& description,
                                                                 std::function<void()> completionHandler) {
    if (!description) {
        writeLine("Error: Component description is nil.");
        searchState_.store(SearchState::noComponent, std::memory_order_release);
        return;
    }
    auto self = shared_from_this();
    // A by-value copy, so the callback keeps its own description for the failure log after this
    // call returns.
    const AudioComponentDescription d = *description;
    // Set before instantiate and cleared first thing in the callback, ahead of every early return,
    // so isCreatingUnit is false on every path out of the callback.
    creatingUnit_.store(true, std::memory_order_release);
    AVAudioUnit::instantiate(d, 0, [self, d, completionHandler](std::shared_ptr<AVAudioUnit> unit, std::optional<Error> error) {
        self->creatingUnit_.store(false, std::memory_order_release);
        if (!unit && AudioComponentRegistry::moduleTrialsEnded()) return;  // the program is ending
        // Given up on: the plug-in was found stuck making it, and the start went on without it.
        if (self->searchState() == SearchState::stoppedResponding) return;
        if (!unit) {
            {
                std::lock_guard lock(self->mutex_);
                self->instantiationError_ = error;
            }
            writeLine(describe(d));
            writeLine("Error: Could not instantiate audio unit.");
            self->searchState_.store(SearchState::instantiationFailed, std::memory_order_release);
            return;
        }
        writeLine("AUExtensionManager: Audio unit was found, making connections now ...");
        if (auto au = unit->auAudioUnit()) au->setContextName("running in distribution host");
        // Capturing unit keeps it alive until the player finishes connecting. The order below
        // matters: found is stored only after the delegate call and the completion handler (and
        // with it onEngineInitialized) have returned.
        self->auEngine_->connect(unit, [self, unit, completionHandler] {
            writeLine("AUExtensionManager: Performed audio unit connection.");
            // delegate_ is weak; if the delegate is gone, the call is skipped and the completion
            // handler and state still follow.
            if (auto delegate = self->delegate()) delegate->onFoundComponent(unit);
            if (completionHandler) completionHandler();
            self->searchState_.store(SearchState::found, std::memory_order_release);
        });
    });
}

void AUExtensionManager::onFoundComponent() {
    connectParametersToControls();
    // The same weak-delegate rule applies here: with no delegate, nothing is reported.
    if (auto delegate = this->delegate()) delegate->onEngineInitialized();
}

void AUExtensionManager::connectParametersToControls() {
    if (!audioUnit_) writeLine("WARNING: Audio unit is nil (yet?).");
}

bool AUExtensionManager::togglePlayback() { return auEngine_->toggle(); }

void AUExtensionManager::cleanup() { auEngine_->finalize(); }
