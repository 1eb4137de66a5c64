// AUExtensionManager: finds the flanger effect in the component registry, instantiates it,
// hands it to the player for wiring and reports it to its delegate (the main screen). The
// search runs on the global queue; the delegate calls arrive on the thread on which the
// instantiation completes. It also forwards play-toggling and clean-up to its player.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "container/AUEnginePlayer.h"
#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/avfoundation/AVAudioUnitComponentManager.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "platform/uikit/UIViewController.h"

class AUExtensionManagerDelegate {
public:
    virtual ~AUExtensionManagerDelegate() = default;
    // [instantiation thread] The effect, after the player has wired it.
    virtual void onFoundComponent(std::shared_ptr<AVAudioUnit> unit) = 0;
    // [instantiation thread] After onFoundComponent and connectParametersToControls.
    virtual void onEngineInitialized() = 0;
};

class AUExtensionManager : public std::enable_shared_from_this<AUExtensionManager> {
public:
    // The effect's component: aumf / qvfl / ZRKT, flags 2, mask 0.
    static constexpr AudioComponentDescription kComponentDescription{0x61756D66u, 0x7176666Cu, 0x5A524B54u, 2, 0};

    // How far the start has come: searching until the search ends in one of the others
    // (stoppedResponding: the unit's creation never returned, see creationStoppedResponding).
    enum class SearchState { searching, noComponent, instantiationFailed, found, stoppedResponding };

    // A factory preset as the program presents it.
    struct Preset {
        explicit Preset(std::shared_ptr<AUAudioUnitPreset> preset) : audioUnitPreset(std::move(preset)) {}
        std::shared_ptr<AUAudioUnitPreset> audioUnitPreset;
        NSInteger number() const { return audioUnitPreset ? audioUnitPreset->number : 0; }
        std::string name() const { return audioUnitPreset ? audioUnitPreset->name : std::string(); }
    };

    // [main-thread] Builds the manager and its player and starts the search. `description`
    // is the component searched for (tests name others).
    static std::shared_ptr<AUExtensionManager> create(const std::shared_ptr<AUExtensionManagerDelegate>& delegate,
                                                      const AudioComponentDescription& description = kComponentDescription);
    virtual ~AUExtensionManager() = default;

    std::shared_ptr<AUExtensionManagerDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<AUEnginePlayer>& auEngine() const { return auEngine_; }
    std::shared_ptr<AUAudioUnit> audioUnit() const { return audioUnit_; }
    // Always absent: nothing assigns it.
    std::shared_ptr<AUViewController> viewController() const { return viewController_; }
    const AudioComponentDescription& componentDescription() const { return componentDescription_; }
    // [any-thread] The registry's answer to the search (empty before it).
    std::vector<std::shared_ptr<const AVAudioUnitComponent>> availableAudioUnits() const;
    // [any-thread] Where the start stands; `found` once the delegate heard of the unit.
    SearchState searchState() const { return searchState_.load(std::memory_order_acquire); }
    // [any-thread] True from the moment the unit's creation is asked of the registry until it
    // returns: while true, a worker of the global queue runs the plug-in's own set-up, which
    // may never return.
    bool isCreatingUnit() const { return creatingUnit_.load(std::memory_order_acquire); }
    // [any-thread] The platform's error of a failed instantiation (set before the state says
    // so); nothing otherwise. It is kept for the program's words to the user, not logged.
    std::optional<Error> instantiationError() const;
    // [any-thread] The unit's creation was found stuck in the plug-in's code (the call watch
    // said so): the start ends without the effect, and a unit that still comes later is let go.
    // Nothing changes once the start has ended otherwise.
    void creationStoppedResponding();

    std::vector<Preset> presets() const;
    std::optional<Preset> currentPreset() const;
    void setCurrentPreset(const std::optional<Preset>& preset);

    virtual void connectParametersToControls();
    // [main-thread] Toggles the player; whether it plays afterwards.
    virtual bool togglePlayback();
    // [main-thread] Stops and disconnects the player.
    virtual void cleanup();

protected:
    AUExtensionManager(const std::shared_ptr<AUExtensionManagerDelegate>& delegate,
                       const AudioComponentDescription& description);

private:
    void loadForRelease();
    void search();
    void selectfoundComponent(const std::shared_ptr<const AVAudioUnitComponent>& component,
                              std::function<void()> completionHandler);
    void log(const AudioComponentDescription& description);
    void selectAudioUnitWithComponentDescription(const std::optional<AudioComponentDescription>& description,
                                                 std::function<void()> completionHandler);
    void onFoundComponent();

    std::weak_ptr<AUExtensionManagerDelegate> delegate_;
    std::shared_ptr<AUEnginePlayer> auEngine_;
    std::shared_ptr<AUAudioUnit> audioUnit_;  // nothing assigns it
    std::shared_ptr<AUViewController> viewController_;  // nothing assigns it
    const std::string componentName_ = "ZRKT: QOV Dudurod Extension";
    AudioComponentDescription componentDescription_;
    std::atomic<SearchState> searchState_{SearchState::searching};
    std::atomic<bool> creatingUnit_{false};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const AVAudioUnitComponent>> availableAudioUnits_;
    std::optional<Error> instantiationError_;
};

// "AudioComponentDescription(componentType: 1635085670, ...)": the one-line form of a description.
std::string describe(const AudioComponentDescription& description);
