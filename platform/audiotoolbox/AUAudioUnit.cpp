/*
 * Implements the base audio unit that hosts see: its identity comes from the component registry,
 * most overridable properties keep a stored value or a fixed default, and the host entry points
 * wrap the unit's virtual allocation and render calls. A shared RenderState ties them together:
 * hostAllocate and hostDeallocate set its allocated flag, renderBlock caches the unit's render
 * function in it once, and every render call checks both before entering the unit. Each call into
 * a subclass's code goes through a module_calls::ModuleCall mark naming the unit's module. A
 * mutex-guarded failure counter lets tests make the next constructions report an error.
 */
#include "platform/audiotoolbox/AUAudioUnit.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AUAudioUnitTesting.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ModuleCalls.h"

namespace {

// Test failure hook: while `remaining` is above zero, each construction takes one copy of `error`
// and the count drops by one.
struct ConstructionFailures {
    std::mutex mutex;
    Error error;
    int remaining = 0;
};

ConstructionFailures& failures() {
    static ConstructionFailures f;
    return f;
}

// Hands out at most `remaining` failures; with a count of 2, the first two constructions get the
// error and the third gets nullopt.
std::optional<Error> takeConstructionFailure() {
    auto& f = failures();
    std::lock_guard lock(f.mutex);
    if (f.remaining <= 0) return std::nullopt;
    --f.remaining;
    return f.error;
}

}  // namespace

namespace testing_support {

void failNextAudioUnitConstructions(Error error, int count) {
    auto& f = failures();
    std::lock_guard lock(f.mutex);
    f.error = std::move(error);
    f.remaining = count;
}

// Only the count is reset; the stored error stays but is never handed out again until a new count
// is set.
void clearAudioUnitConstructionFailures() {
    auto& f = failures();
    std::lock_guard lock(f.mutex);
    f.remaining = 0;
}

}  // namespace testing_support

Error outOfMemoryError(std::string_view what) {
    return Error::osStatus(kAudio_MemFullError,
                           fmt::format("{}: out of memory (a limit of this machine: its memory, or the memory limit "
                                       "of this process, ulimit -v). Try again, or raise the limit.",
                                       what));
}

AUAudioUnit::AUAudioUnit(const AudioComponentDescription& componentDescription,
                         AudioComponentInstantiationOptions options, std::optional<Error>& error)
    : componentDescription_(componentDescription), options_(options) {
    // The constructor still finishes after a failure is taken; the subclass is expected to check
    // `error` and stop.
    error = takeConstructionFailure();
    // Made without the registry (a subclass constructed directly) the handle stays null.
    AudioComponentDescription exact = componentDescription;
    // The flag fields are cleared so the lookup matches on type, subtype and manufacturer alone.
    exact.componentFlags = 0;
    exact.componentFlagsMask = 0;
    // A description with any of the three fields zero is never looked up, so `component_` stays
    // null and the name and version queries report nothing.
    if (exact.componentType && exact.componentSubType && exact.componentManufacturer) {
        component_ = AudioComponentRegistry::shared().findNext(nullptr, exact);
    }
}

AUAudioUnit::~AUAudioUnit() = default;

std::expected<std::shared_ptr<AUAudioUnit>, Error> AUAudioUnit::instantiate(
    const AudioComponentDescription& description, AudioComponentInstantiationOptions options) {
    return AudioComponentRegistry::shared().instantiate(description, options);
}

std::optional<std::string> AUAudioUnit::componentName() const {
    if (!component_) return std::nullopt;
    auto info = AudioComponentRegistry::shared().info(component_);
    if (!info) return std::nullopt;
    return info->name;
}

std::uint32_t AUAudioUnit::componentVersion() const {
    if (!component_) return 0;
    auto info = AudioComponentRegistry::shared().info(component_);
    return info ? info->version : 0;
}

// Component names read "Manufacturer: Unit"; the unit's and manufacturer's names are the parts.
std::optional<std::string> AUAudioUnit::audioUnitName() const {
    auto name = componentName();
    if (!name) return std::nullopt;
    auto colon = name->find(": ");
    return colon == std::string::npos ? *name : name->substr(colon + 2);
}

// For "Maker: Unit" this returns "Maker"; without ": " there is no manufacturer part, so the
// result is absent rather than the whole name.
std::optional<std::string> AUAudioUnit::manufacturerName() const {
    auto name = componentName();
    if (!name) return std::nullopt;
    auto colon = name->find(": ");
    if (colon == std::string::npos) return std::nullopt;
    return name->substr(0, colon);
}

// Built on first request and then reused; the array gets a weak pointer to this unit, which stays
// empty if no shared_ptr owns the unit at the time of the call.
std::shared_ptr<AUAudioUnitBusArray> AUAudioUnit::inputBusses() {
    if (!inputBusses_) inputBusses_ = std::make_shared<AUAudioUnitBusArray>(weak_from_this(), AUAudioUnitBusType::Input);
    return inputBusses_;
}

std::shared_ptr<AUAudioUnitBusArray> AUAudioUnit::outputBusses() {
    if (!outputBusses_) {
        outputBusses_ = std::make_shared<AUAudioUnitBusArray>(weak_from_this(), AUAudioUnitBusType::Output);
    }
    return outputBusses_;
}

AUAudioFrameCount AUAudioUnit::maximumFramesToRender() const { return maximumFramesToRender_; }
void AUAudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames) { maximumFramesToRender_ = frames; }
bool AUAudioUnit::shouldBypassEffect() const { return shouldBypassEffect_; }
void AUAudioUnit::setShouldBypassEffect(bool bypass) { shouldBypassEffect_ = bypass; }
std::shared_ptr<AUParameterTree> AUAudioUnit::parameterTree() { return parameterTree_; }
void AUAudioUnit::setParameterTree(std::shared_ptr<AUParameterTree> tree) { parameterTree_ = std::move(tree); }
std::vector<AUParameterAddress> AUAudioUnit::parametersForOverview(NSInteger) { return {}; }
bool AUAudioUnit::isMusicDeviceOrEffect() { return false; }
NSInteger AUAudioUnit::virtualMIDICableCount() { return 0; }
std::vector<std::string> AUAudioUnit::MIDIOutputNames() { return {}; }
AUMIDIOutputEventBlockRef AUAudioUnit::MIDIOutputEventBlock() { return midiOutputEventBlock_; }
void AUAudioUnit::setMIDIOutputEventBlock(AUMIDIOutputEventBlockRef block) { midiOutputEventBlock_ = std::move(block); }
std::optional<PlistDictionary> AUAudioUnit::fullState() { return fullState_; }
void AUAudioUnit::setFullState(std::optional<PlistDictionary> state) { fullState_ = std::move(state); }
bool AUAudioUnit::supportsUserPresets() { return false; }
std::vector<std::shared_ptr<AUAudioUnitPreset>> AUAudioUnit::factoryPresets() { return {}; }
std::shared_ptr<AUAudioUnitPreset> AUAudioUnit::currentPreset() { return currentPreset_; }
void AUAudioUnit::setCurrentPreset(std::shared_ptr<AUAudioUnitPreset> preset) { currentPreset_ = std::move(preset); }
// The base keeps no user presets, so every preset fails with kAudio_ParamError.
std::optional<PlistDictionary> AUAudioUnit::presetState(const AUAudioUnitPreset&, Error& error) {
    error = Error::osStatus(kAudio_ParamError);
    return std::nullopt;
}

double AUAudioUnit::latency() { return 0.0; }
double AUAudioUnit::tailTime() { return 0.0; }
bool AUAudioUnit::canPerformInput() { return false; }
bool AUAudioUnit::canPerformOutput() { return false; }
bool AUAudioUnit::canProcessInPlace() { return false; }
std::optional<std::vector<NSInteger>> AUAudioUnit::channelCapabilities() { return std::nullopt; }

// Accepts every offered configuration by position: three offered gives {0, 1, 2}, none offered
// gives an empty set.
std::set<std::size_t> AUAudioUnit::supportedViewConfigurations(
    const std::vector<AUAudioUnitViewConfiguration>& availableViewConfigurations) {
    std::set<std::size_t> all;
    for (std::size_t i = 0; i < availableViewConfigurations.size(); ++i) all.insert(i);
    return all;
}

AUInternalRenderBlock AUAudioUnit::internalRenderBlock() { return {}; }
bool AUAudioUnit::allocateRenderResources(Error&) { return true; }
void AUAudioUnit::deallocateRenderResources() {}
void AUAudioUnit::reset() {}

AUHostMusicalContextBlockRef AUAudioUnit::musicalContextBlock() const { return musicalContextBlock_; }
void AUAudioUnit::setMusicalContextBlock(AUHostMusicalContextBlockRef block) { musicalContextBlock_ = std::move(block); }
AUHostTransportStateBlockRef AUAudioUnit::transportStateBlock() const { return transportStateBlock_; }
void AUAudioUnit::setTransportStateBlock(AUHostTransportStateBlockRef block) { transportStateBlock_ = std::move(block); }
AUScheduleMIDIEventBlockRef AUAudioUnit::scheduleMIDIEventBlock() const { return scheduleMIDIEventBlock_; }
void AUAudioUnit::setScheduleMIDIEventBlock(AUScheduleMIDIEventBlockRef block) {
    scheduleMIDIEventBlock_ = std::move(block);
}

// Whose code this unit's class is: a module's unit runs the module's code in every call the
// host makes to it (platform/dispatch/ModuleCalls.h).
module_calls::Owner AUAudioUnit::moduleOwner() const noexcept { return module_calls::ownerOfObject(this); }

bool AUAudioUnit::hostAllocate(Error& error) {
    bool allocated = false;
    {
        // The mark covers only the subclass's call; the flag update afterwards is the base's own
        // work.
        module_calls::ModuleCall call(moduleOwner(), module_calls::CallKind::allocate);
        allocated = allocateRenderResources(error);
    }
    // A failed allocation also clears the flag, so a unit that was allocated before counts as
    // unallocated after a failed retry.
    if (!allocated) {
        render_->allocated.store(false, std::memory_order_release);
        return false;
    }
    render_->allocated.store(true, std::memory_order_release);
    return true;
}

void AUAudioUnit::hostDeallocate() {
    // The flag is cleared before the subclass frees its resources, so render blocks checking it
    // from then on answer kAudioUnitErr_Uninitialized instead of entering the unit.
    render_->allocated.store(false, std::memory_order_release);
    module_calls::ModuleCall call(moduleOwner(), module_calls::CallKind::deallocate);
    deallocateRenderResources();
}

AURenderBlock AUAudioUnit::renderBlock() {
    // The render function is read from the subclass only on the first call; later calls, even
    // after the subclass would return a different function, reuse the cached one.
    if (!render_->internal) {
        const module_calls::Owner owner = moduleOwner();
        AUInternalRenderBlock block;
        {
            module_calls::ModuleCall call(owner, module_calls::CallKind::allocate);
            block = internalRenderBlock();
        }
        // The owner is stored together with the cached function so render calls, which cannot
        // reach the unit, can still mark the right module.
        render_->owner = owner;
        render_->internal = std::make_shared<const AUInternalRenderBlock>(std::move(block));
    }
    // The block captures the shared RenderState, not the unit, so it holds no reference that keeps
    // the unit alive.
    return [state = render_](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timestamp,
                             AUAudioFrameCount frames, NSInteger bus, AudioBufferList* data,
                             const AURenderPullInputBlock* pull) -> AUAudioUnitStatus {
        // `internal` is always set here, but the function it holds may be empty when the subclass
        // has no render function.
        if (!state->allocated.load(std::memory_order_acquire) || !*state->internal) {
            return kAudioUnitErr_Uninitialized;
        }
        // Each render cycle is a call into the unit's module (a mark: no allocation, no lock).
        module_calls::ModuleCall call(state->owner, module_calls::CallKind::render);
        // Blocks from renderBlock() carry no render-event list; hostRender is the path that passes
        // events.
        return (*state->internal)(flags, timestamp, frames, bus, data, nullptr, pull);
    };
}

AUAudioUnitStatus AUAudioUnit::hostRender(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                          AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                                          AudioBufferList* outputData, const AURenderEvent* events,
                                          const AURenderPullInputBlock* pullInputBlock) {
    const RenderState& state = *render_;
    // Unlike the block, this path also checks for a missing cache, which means renderBlock() was
    // never called, and answers kAudioUnitErr_Uninitialized then too.
    if (!state.allocated.load(std::memory_order_acquire) || !state.internal || !*state.internal) {
        return kAudioUnitErr_Uninitialized;
    }
    module_calls::ModuleCall call(state.owner, module_calls::CallKind::render);
    return (*state.internal)(actionFlags, timestamp, frameCount, outputBusNumber, outputData, events, pullInputBlock);
}

void AUAudioUnit::requestViewController(std::function<void(std::shared_ptr<AUViewController>)> completion) {
    std::shared_ptr<AUViewController> controller;
    {
        std::lock_guard lock(viewControllerMutex_);
        // The first request takes the strong reference, leaving only the weak one; later requests
        // get the controller only while something else still holds it.
        controller = viewControllerUntilRequested_ ? std::move(viewControllerUntilRequested_) : viewController_.lock();
        viewControllerUntilRequested_.reset();
    }
    // The strong reference is dropped under the lock even without a completion, so a request with
    // no completion still ends the unit's ownership of the controller.
    if (!completion) return;
    // The completion is always queued on the main queue, even when called from the main thread,
    // and the captured pointer keeps the controller alive until it runs.
    DispatchQueue::main().async([controller = std::move(controller), completion = std::move(completion)] {
        completion(controller);
    });
}

// Both references are replaced; passing null clears both, so later requests yield null.
void AUAudioUnit::setViewController(std::shared_ptr<AUViewController> controller) {
    std::lock_guard lock(viewControllerMutex_);
    viewController_ = controller;
    viewControllerUntilRequested_ = std::move(controller);
}
