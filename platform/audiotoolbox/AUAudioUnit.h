// AUAudioUnit: base class of every audio unit, as hosts see it. A unit subclass overrides the
// virtual properties below; hosts (and tests standing in for them) call the non-virtual host
// entry points (hostAllocate, hostDeallocate, renderBlock) which keep the base's own state, the
// way the platform's host side does. Construction, properties and allocation run on the thread
// the host uses for the unit (main thread here); only the render block runs on the render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnitPresets.h"
#include "platform/audiotoolbox/AUParameters.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

class AUAudioUnitBusArray;
class AUViewController;  // platform/uikit: the unit's own interface

using AudioComponentInstantiationOptions = std::uint32_t;
inline constexpr AudioComponentInstantiationOptions kAudioComponentInstantiation_LoadOutOfProcess = 1u << 0;
inline constexpr AudioComponentInstantiationOptions kAudioComponentInstantiation_LoadInProcess = 1u << 1;

// Opaque handle of a registered component (see AudioComponentRegistry.h); null when the unit
// was made without the registry.
struct OpaqueAudioComponent;
using AudioComponent = OpaqueAudioComponent*;

// Blocks shared between threads travel as shared pointers to immutable functions; null means
// the block is absent. Handing one on copies a pointer, never the function.
using AUMIDIOutputEventBlockRef = std::shared_ptr<const AUMIDIOutputEventBlock>;
using AUHostMusicalContextBlockRef = std::shared_ptr<const AUHostMusicalContextBlock>;
using AUHostTransportStateBlockRef = std::shared_ptr<const AUHostTransportStateBlock>;
using AUScheduleMIDIEventBlockRef = std::shared_ptr<const AUScheduleMIDIEventBlock>;

// What a host or the registry reports when making a unit or preparing it to render ran out of
// memory (a limit of the machine, such as `ulimit -v`): status kAudio_MemFullError and a text
// beginning with `what`. Such a failure is the machine's, never the unit's own fault.
Error outOfMemoryError(std::string_view what);

class AUAudioUnit : public std::enable_shared_from_this<AUAudioUnit> {
public:
    // [main-thread] Stores the description, the options and the registry's handle for it.
    // `error` is set when the unit cannot be made (only through the failure hook of
    // AUAudioUnitTesting.h); a subclass checks it and stops its own construction.
    AUAudioUnit(const AudioComponentDescription& componentDescription, AudioComponentInstantiationOptions options,
                std::optional<Error>& error);
    virtual ~AUAudioUnit();
    AUAudioUnit(const AUAudioUnit&) = delete;
    AUAudioUnit& operator=(const AUAudioUnit&) = delete;

    // [main-thread] Instantiates the first registered component matching `description`.
    static std::expected<std::shared_ptr<AUAudioUnit>, Error> instantiate(
        const AudioComponentDescription& description, AudioComponentInstantiationOptions options = 0);

    // ---- Fixed identity ([any-thread]) ----
    const AudioComponentDescription& componentDescription() const { return componentDescription_; }
    AudioComponent component() const { return component_; }
    AudioComponentInstantiationOptions instantiationOptions() const { return options_; }
    // Names and version from the registry entry, absent/0 when there is none.
    std::optional<std::string> componentName() const;
    std::uint32_t componentVersion() const;
    std::optional<std::string> audioUnitName() const;
    std::optional<std::string> audioUnitShortName() const { return std::nullopt; }
    std::optional<std::string> manufacturerName() const;

    // ---- Overridable properties ([main-thread]; defaults in brackets) ----
    virtual std::shared_ptr<AUAudioUnitBusArray> inputBusses();   // [empty input array]
    virtual std::shared_ptr<AUAudioUnitBusArray> outputBusses();  // [empty output array]
    virtual AUAudioFrameCount maximumFramesToRender() const;      // [512]
    virtual void setMaximumFramesToRender(AUAudioFrameCount frames);
    virtual bool shouldBypassEffect() const;  // [false]
    virtual void setShouldBypassEffect(bool bypass);
    virtual std::shared_ptr<AUParameterTree> parameterTree();  // [absent]
    virtual void setParameterTree(std::shared_ptr<AUParameterTree> tree);
    virtual std::vector<AUParameterAddress> parametersForOverview(NSInteger count);  // [empty]
    virtual bool isMusicDeviceOrEffect();                  // [false]
    virtual NSInteger virtualMIDICableCount();             // [0]
    virtual std::vector<std::string> MIDIOutputNames();    // [empty]
    virtual AUMIDIOutputEventBlockRef MIDIOutputEventBlock();  // [absent]
    virtual void setMIDIOutputEventBlock(AUMIDIOutputEventBlockRef block);
    // The unit's whole state as a dictionary. [absent; what was set]
    virtual std::optional<PlistDictionary> fullState();
    virtual void setFullState(std::optional<PlistDictionary> state);
    virtual bool supportsUserPresets();  // [false]
    virtual std::vector<std::shared_ptr<AUAudioUnitPreset>> factoryPresets();  // [empty]
    virtual std::shared_ptr<AUAudioUnitPreset> currentPreset();  // [absent; what was set]
    virtual void setCurrentPreset(std::shared_ptr<AUAudioUnitPreset> preset);
    // The stored state of a user preset. [fails with -50: the base keeps no user presets]
    virtual std::optional<PlistDictionary> presetState(const AUAudioUnitPreset& preset, Error& error);
    virtual double latency();       // seconds [0]
    virtual double tailTime();      // seconds [0]
    virtual bool canPerformInput();   // [false]
    virtual bool canPerformOutput();  // [false]
    virtual bool canProcessInPlace(); // [false]
    // Pairs of (inputs, outputs); -1 means any. [absent: any matching count]
    virtual std::optional<std::vector<NSInteger>> channelCapabilities();
    // Positions of the offered configurations the unit supports. [all of them]
    virtual std::set<std::size_t> supportedViewConfigurations(
        const std::vector<AUAudioUnitViewConfiguration>& availableViewConfigurations);
    // The unit's render function; read once and cached by renderBlock(). [absent]
    virtual AUInternalRenderBlock internalRenderBlock();
    // Called by hostAllocate/hostDeallocate; the base versions do nothing. [true]
    virtual bool allocateRenderResources(Error& error);
    virtual void deallocateRenderResources();
    // [main-thread] Clears the unit's render state. [does nothing]
    virtual void reset();

    // ---- Base-only properties ([main-thread]) ----
    AUHostMusicalContextBlockRef musicalContextBlock() const;
    void setMusicalContextBlock(AUHostMusicalContextBlockRef block);
    AUHostTransportStateBlockRef transportStateBlock() const;
    void setTransportStateBlock(AUHostTransportStateBlockRef block);
    AUScheduleMIDIEventBlockRef scheduleMIDIEventBlock() const;
    void setScheduleMIDIEventBlock(AUScheduleMIDIEventBlockRef block);
    std::optional<std::string> contextName() const { return contextName_; }
    void setContextName(std::optional<std::string> name) { contextName_ = std::move(name); }
    std::optional<std::vector<NSInteger>> channelMap() const { return channelMap_; }
    void setChannelMap(std::optional<std::vector<NSInteger>> map) { channelMap_ = std::move(map); }
    NSInteger renderQuality() const { return renderQuality_; }
    void setRenderQuality(NSInteger quality) { renderQuality_ = quality; }
    bool isRenderingOffline() const { return renderingOffline_; }
    void setRenderingOffline(bool offline) { renderingOffline_ = offline; }
    NSInteger MIDIOutputBufferSizeHint() const { return midiOutputBufferSizeHint_; }
    void setMIDIOutputBufferSizeHint(NSInteger hint) { midiOutputBufferSizeHint_ = hint; }
    bool allParameterValues() const { return false; }
    bool providesUserInterface() const { return false; }
    bool supportsMPE() const { return false; }
    const std::vector<std::shared_ptr<AUAudioUnitPreset>>& userPresets() const { return userPresets_; }

    // ---- The unit's own interface ----
    // [any-thread] Asks the unit for its view controller; `completion` runs once, on the main
    // queue, with the controller the plug-in made, or null when the unit has none.
    void requestViewController(std::function<void(std::shared_ptr<AUViewController>)> completion);
    // [any-thread] Set by the plug-in when it makes the unit: the controller to hand out. The
    // unit holds it strongly only until it is first handed out, weakly afterwards, so once handed
    // out the controller (which holds its unit) and the unit never keep each other alive; null
    // drops the controller (the plug-in does so when the host lets go of a unit whose
    // controller it never asked for).
    void setViewController(std::shared_ptr<AUViewController> controller);

    // [any-thread] True between a successful hostAllocate and the next hostDeallocate.
    bool renderResourcesAllocated() const { return render_->allocated.load(std::memory_order_acquire); }

    // ---- Host entry points (non-virtual) ----
    // [main-thread] Calls allocateRenderResources; on success the unit counts as allocated.
    bool hostAllocate(Error& error);
    // [main-thread] Calls deallocateRenderResources and marks the unit unallocated.
    void hostDeallocate();
    // [main-thread] The host's render function: internalRenderBlock read once and cached; it
    // answers -10867 while the unit is not allocated (and when the unit has no render function).
    // Calling the returned block allocates nothing and takes no lock.
    AURenderBlock renderBlock();
    // [render-thread] As renderBlock() but with a render-event list, the way a host schedules
    // parameter and MIDI events. Build the cache with renderBlock() first on the main thread.
    AUAudioUnitStatus hostRender(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                 AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                                 AudioBufferList* outputData, const AURenderEvent* events,
                                 const AURenderPullInputBlock* pullInputBlock);
    // [the property's thread] A host's call of one of the overridable properties above, such as
    // hostProperty(&AUAudioUnit::latency): a call into the unit's module, marked in this frame
    // (platform/dispatch/ModuleCalls.h), so that a crash inside it with no frame of the module
    // left (a property whose last call is a jump into the C library) is put down to the module.
    // Host code calls a unit's overridable properties through here.
    template <class R, class... P, class... A>
    R hostProperty(R (AUAudioUnit::*property)(P...), A&&... arguments) {
        module_calls::ModuleCall call(moduleOwner(), module_calls::CallKind::property);
        return (this->*property)(std::forward<A>(arguments)...);
    }
    template <class R, class... P, class... A>
    R hostProperty(R (AUAudioUnit::*property)(P...) const, A&&... arguments) const {
        module_calls::ModuleCall call(moduleOwner(), module_calls::CallKind::property);
        return (this->*property)(std::forward<A>(arguments)...);
    }

private:
    AudioComponentDescription componentDescription_;
    AudioComponentInstantiationOptions options_;
    AudioComponent component_ = nullptr;

    std::shared_ptr<AUAudioUnitBusArray> inputBusses_;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses_;
    AUAudioFrameCount maximumFramesToRender_ = 512;
    bool shouldBypassEffect_ = false;
    std::shared_ptr<AUParameterTree> parameterTree_;
    AUMIDIOutputEventBlockRef midiOutputEventBlock_;
    std::shared_ptr<AUAudioUnitPreset> currentPreset_;
    std::optional<PlistDictionary> fullState_;

    AUHostMusicalContextBlockRef musicalContextBlock_;
    AUHostTransportStateBlockRef transportStateBlock_;
    AUScheduleMIDIEventBlockRef scheduleMIDIEventBlock_;
    std::optional<std::string> contextName_;
    std::optional<std::vector<NSInteger>> channelMap_;
    NSInteger renderQuality_ = 127;
    bool renderingOffline_ = false;
    NSInteger midiOutputBufferSizeHint_ = 0;
    std::vector<std::shared_ptr<AUAudioUnitPreset>> userPresets_;

    std::mutex viewControllerMutex_;
    std::shared_ptr<AUViewController> viewControllerUntilRequested_;
    std::weak_ptr<AUViewController> viewController_;

    // Shared with the render blocks handed out, so a block outliving the unit stays safe.
    struct RenderState {
        std::atomic<bool> allocated{false};
        std::shared_ptr<const AUInternalRenderBlock> internal;  // set once, by renderBlock()
        int owner = 0;  // the unit's module (module_calls numbering), set with `internal`
    };
    // [any-thread] The module whose class this unit is (module_calls numbering; 0: the host's).
    int moduleOwner() const noexcept;
    std::shared_ptr<RenderState> render_ = std::make_shared<RenderState>();
};
