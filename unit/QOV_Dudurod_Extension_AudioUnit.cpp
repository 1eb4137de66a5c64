/*
 * Implements the plug-in's audio unit. Buses and rendering are delegated to a peak-limiter
 * platform unit, the "wrapped" unit. A kernel adapter holds the DSP state, and a parameters object
 * owns the tree. create builds the object through the Key-guarded constructor, then initialize
 * wires up the monitor, presets, kernel adapter, parameters and limiter. Host property setters
 * forward to both the kernel and the wrapped unit, so the two share one frame limit, sample rate
 * and format. allocateRenderResources prepares all of them before rendering: it checks for stereo,
 * allocates kernel buffers, hands over host blocks and sizes the limiter.
 */
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <fmt/format.h>

#include "common/Extensions.h"
#include "common/Logging.h"
#include "common/NumberText.h"
#include "kernel/ParameterAddresses.h"
#include "kernel/PublishedBlock.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "midi/records/AUMIDIEventStack.h"
#include "midi/records/AUMIDIMonitor.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/foundation/LineSink.h"
#include "presets/FileDistributor.h"
#include "unit/AUPeakLimiter.h"
#include "unit/KernelAdapterParameters.h"
#include "unit/QOV_Dudurod_Extension_Parameters.h"

namespace {

// Prefix of every log line this file writes.
const std::string kUnit = "QOV_Dudurod_Extension_AudioUnit";

// Host blocks are handed to the kernel as plain functions (absent stays absent).
template <class Block>
Block blockOrNone(const std::shared_ptr<const Block>& block) {
    // An empty shared pointer yields a default-constructed Block, so the kernel gets an empty
    // function instead of a dereferenced null.
    return block ? *block : Block{};
}

void logBlockDefined(const char* property, bool defined) {
    if (defined) {
        debugprint(kUnit + ": The property '" + property + "' is defined.");
    } else {
        debugprint(kUnit + ": WARNING: The property '" + property + "' is NOT defined.");
    }
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

std::expected<std::shared_ptr<QOV_Dudurod_Extension_AudioUnit>, Error> QOV_Dudurod_Extension_AudioUnit::create(
    const AudioComponentDescription& componentDescription, AudioComponentInstantiationOptions) {
    // The base is initialised with an empty option set whatever the host asked for.
    std::optional<Error> baseError;
    // Key{} can only be made inside the class, so the public constructor is reachable only through
    // create; baseError carries the base class's failure out to initialize.
    auto unit = std::make_shared<QOV_Dudurod_Extension_AudioUnit>(Key{}, componentDescription, baseError);
    // The unit is returned only when initialize reports no error; otherwise the new shared_ptr is
    // dropped and the caller gets the error.
    if (auto error = unit->initialize(componentDescription, baseError)) return std::unexpected(*error);
    return unit;
}

QOV_Dudurod_Extension_AudioUnit::QOV_Dudurod_Extension_AudioUnit(Key, const AudioComponentDescription& description,
                                                                 std::optional<Error>& baseError)
    : AUAudioUnit(description, 0, baseError),
      midiOutput_(std::make_shared<PublishedBlock<AUMIDIOutputEventBlock>>()) {}

QOV_Dudurod_Extension_AudioUnit::~QOV_Dudurod_Extension_AudioUnit() = default;

std::optional<Error> QOV_Dudurod_Extension_AudioUnit::initialize(const AudioComponentDescription& description,
                                                                 const std::optional<Error>& baseError) {
    monitor_ = std::make_shared<AUMIDIMonitor>();
    safeprint(kUnit + "::init()");
    writeLine(stringValue(description.componentManufacturer) + " : " + stringValue(description.componentSubType));
    safeprint(kUnit + ": We will prepare required resources now...");
    {
        // The distributor is scoped so it is destroyed before the kernel adapter is created.
        FileDistributor distributor;
        // Removal runs before provision, so presets provided in this call are not removed by the
        // same pass.
        distributor.removeStaleLeftovers();
        distributor.providePresets("Presets", false);
    }
    kernelAdapter_ = QOV_Dudurod_ExtensionDSPKernelAdapter::create();
    // The parameters object writes its defaults into the adapter, so the adapter must already
    // exist.
    parameters_ = std::make_shared<QOV_Dudurod_Extension_Parameters>(kernelAdapter_);
    effect_ = std::make_shared<AUPeakLimiter>();
    if (!effect_->auAudioUnit()) {
        // Every bus, allocation and render call goes to the limiter's unit; without it there
        // is no usable audio unit.
        debugprint(kUnit + "::init() : ERROR: The peak limiter unit could not be created.");
        return Error::osStatus(kAudioUnitErr_FailedInitialization);
    }
    // Started only after the check above has proved the limiter's unit exists.
    effect_->run(kernelAdapter_->outputBus());
    // Checked after the limiter, so a missing limiter is reported in preference to a base failure;
    // either way create discards the unit.
    if (baseError) return baseError;

    // The kernel is stereo: the busses the host sees take no more than two channels (a mono
    // format is refused when resources are allocated).
    for (const auto& array : {wrapped()->inputBusses(), wrapped()->outputBusses()}) {
        // Caps every bus of both arrays at kChannels (2).
        for (const auto& bus : array->busses()) bus->setMaximumChannelCount(kChannels);
    }
    // Set only once every earlier step has succeeded.
    monitor_->autoClear = true;
    return std::nullopt;
}

// Null only when the limiter failed, which initialize rejects, so code running after a successful
// create dereferences it directly.
std::shared_ptr<AUAudioUnit> QOV_Dudurod_Extension_AudioUnit::wrapped() const { return effect_->auAudioUnit(); }

std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> QOV_Dudurod_Extension_AudioUnit::self() {
    // shared_from_this needs the object to be owned by a shared_ptr, which create's make_shared
    // provides; the cast restores the derived type.
    return std::static_pointer_cast<QOV_Dudurod_Extension_AudioUnit>(shared_from_this());
}

// ---- Host properties ----------------------------------------------------------------------------

std::shared_ptr<AUAudioUnitBusArray> QOV_Dudurod_Extension_AudioUnit::inputBusses() {
    // The host sees the limiter's bus arrays, not the base class's.
    auto busses = wrapped()->inputBusses();
    debugprint(kUnit + "::inputBusses: " + numberText(std::int64_t(busses->count())));
    return busses;
}

std::shared_ptr<AUAudioUnitBusArray> QOV_Dudurod_Extension_AudioUnit::outputBusses() {
    auto busses = wrapped()->outputBusses();
    debugprint(kUnit + "::outputBusses: " + numberText(std::int64_t(busses->count())));
    return busses;
}

void QOV_Dudurod_Extension_AudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames) {
    AUAudioUnit::setMaximumFramesToRender(frames);
    // Read back after the base stores it, so the kernel and the limiter get exactly the stored
    // value.
    const AUAudioFrameCount stored = maximumFramesToRender();
    debugprint(kUnit + "::maximumFramesToRender (did set): " + numberText(std::uint64_t(stored)));
    kernelAdapter_->setMaximumFramesToRender(stored);
    // The limiter renders the same cycles as the kernel.
    wrapped()->setMaximumFramesToRender(stored);
}

void QOV_Dudurod_Extension_AudioUnit::setShouldBypassEffect(bool bypass) {
    AUAudioUnit::setShouldBypassEffect(bypass);
    debugprint(kUnit + "::shouldBypassEffect (did set)");
    // Uses the value the base stored rather than the argument.
    kernelAdapter_->setBypass(shouldBypassEffect());
}

std::shared_ptr<AUParameterTree> QOV_Dudurod_Extension_AudioUnit::parameterTree() {
    // Always the parameters object's tree; setParameterTree ignores what a host passes.
    return parameters_->parameterTree;
}

void QOV_Dudurod_Extension_AudioUnit::setParameterTree(std::shared_ptr<AUParameterTree>) {
    debugprint(kUnit + "::parameterTree (set) !!!");
}

std::vector<AUParameterAddress> QOV_Dudurod_Extension_AudioUnit::parametersForOverview(NSInteger) {
    debugprint(kUnit + "::parametersForOverview()");
    // Only the input gain is offered, whatever count the host asks for.
    return {ParameterAddress::kGainIn};
}

bool QOV_Dudurod_Extension_AudioUnit::isMusicDeviceOrEffect() {
    debugprint(kUnit + "::isMusicDeviceOrEffect: " + boolText(true));
    return true;
}

NSInteger QOV_Dudurod_Extension_AudioUnit::virtualMIDICableCount() {
    debugprint(kUnit + "::virtualMIDICableCount: 1");
    return 1;
}

std::vector<std::string> QOV_Dudurod_Extension_AudioUnit::MIDIOutputNames() {
    std::vector<std::string> names{kMIDIOutputName};
    debugprint(kUnit + "::midiOutputNames: [\"" + names[0] + "\"]");
    return names;
}

AUMIDIOutputEventBlockRef QOV_Dudurod_Extension_AudioUnit::MIDIOutputEventBlock() {
    debugprint(kUnit + "::midiOutputEventBlock (get) ");
    return midiOutput_->shared();
}

// The unit alone keeps the host's MIDI output block; the base class never sees it. Render
// blocks already handed out use the new block from their next cycle on.
void QOV_Dudurod_Extension_AudioUnit::setMIDIOutputEventBlock(AUMIDIOutputEventBlockRef block) {
    // Published for render blocks; a null block becomes an empty function, as it does for the
    // kernel's copy below.
    midiOutput_->publish(blockOrNone(block));
    debugprint(kUnit + "::midiOutputEventBlock (set) ");
    kernelAdapter_->setAUMIDIOutputEventBlock(blockOrNone(block));
}

double QOV_Dudurod_Extension_AudioUnit::latency() {
    debugprint(kUnit + "::latency: 0.0");
    return 0.0;
}

double QOV_Dudurod_Extension_AudioUnit::tailTime() {
    debugprint(kUnit + "::tailTime: 4.0");
    // Fixed tail of 4 seconds, independent of any parameter.
    return 4.0;
}

bool QOV_Dudurod_Extension_AudioUnit::canPerformInput() {
    debugprint(kUnit + "::canPerformInput: " + boolText(true));
    return true;
}

bool QOV_Dudurod_Extension_AudioUnit::canPerformOutput() {
    debugprint(kUnit + "::canPerformOutput: " + boolText(true));
    return true;
}

bool QOV_Dudurod_Extension_AudioUnit::canProcessInPlace() {
    debugprint(kUnit + "::canProcessInPlace() " + boolText(true));
    return true;
}

std::optional<std::vector<NSInteger>> QOV_Dudurod_Extension_AudioUnit::channelCapabilities() {
    debugprint(kUnit + "::channelCapabilities() [2, 2]");
    // One input/output pair: 2 channels in, 2 out.
    return std::vector<NSInteger>{2, 2};
}

std::set<std::size_t> QOV_Dudurod_Extension_AudioUnit::supportedViewConfigurations(
    const std::vector<AUAudioUnitViewConfiguration>& availableViewConfigurations) {
    debugprint(kUnit + "::supportedViewConfigurations()");
    std::set<std::size_t> supported;
    for (std::size_t i = 0; i < availableViewConfigurations.size(); ++i) {
        // A NaN height compares false and is excluded; heights {200, 300, 271} give indices {1,
        // 2}.
        if (availableViewConfigurations[i].height > 270) supported.insert(i);  // NaN is not taken
    }
    return supported;
}

// ---- Render resources ---------------------------------------------------------------------------

bool QOV_Dudurod_Extension_AudioUnit::allocateRenderResources(Error& error) {
    debugprint(kUnit + "::allocateRenderResources()");

    // The kernel renders exactly two channels; anything else would reach past its buffers.
    const AUAudioChannelCount channels = (*wrapped()->outputBusses())[0]->format()->channelCount();
    // Checked on the wrapped unit's output bus 0, which is the bus outputBusses() hands the host;
    // a mono format (1 channel) fails here, before anything is allocated.
    if (channels != kChannels) {
        debugprint(kUnit + "::allocateRenderResources() : ERROR: The output format has " +
                   numberText(std::uint64_t(channels)) + " channels; only stereo is supported.");
        error = Error::osStatus(kAudioUnitErr_FormatNotSupported);
        return false;
    }

    const NSInteger count = outputBusses()->count();
    // outputBusses() is called again for each index, so every step also writes the bus count to
    // the log.
    for (NSInteger i = 0; i < count; ++i) (*outputBusses())[i]->setShouldAllocateBuffer(true);

    // On failure nothing below runs, so the host blocks and sample rate stay as they were.
    if (!kernelAdapter_->allocateRenderResources()) {
        debugprint(kUnit + "::allocateRenderResources() : ERROR: The kernel's input buffer could not be allocated.");
        error = Error::osStatus(kAudioUnitErr_FailedInitialization);
        return false;
    }
    // Sample rate and host blocks are read afresh on every allocation, so changes the host made
    // since the last one reach the kernel.
    setSamplerate();
    handHostBlocksToKernel();
    // No cycle runs now: MIDI output blocks replaced since the last allocation can go.
    midiOutput_->releaseRetired();

    auto unit = wrapped();
    const auto wrappedInput = (*unit->inputBusses())[0];
    const auto wrappedOutput = (*unit->outputBusses())[0];
    wrappedInput->setEnabled(true);
    wrappedOutput->setEnabled(true);

    debugprint(kUnit + ": Native wrapped unit input samplerate (prior): " +
               numberText(wrappedInput->format()->sampleRate()) + ".");
    debugprint(kUnit + ": Native wrapped unit output samplerate (prior): " +
               numberText(wrappedOutput->format()->sampleRate()) + ".");

    // The host-facing output bus is the wrapped output bus, so both wrapped busses end up with the
    // output's format; a failure is only logged and allocation continues.
    const AVAudioFormatPtr format = (*outputBusses())[0]->format();
    Error formatError;
    // Short-circuits: when the input's format is refused, the output's is not attempted.
    if (!wrappedInput->setFormat(format, formatError) || !wrappedOutput->setFormat(format, formatError)) {
        debugprint(kUnit + ": WARNING: The format could not be set to the wrapped unit: " +
                   formatError.localizedDescription + ".");
    }
    debugprint(kUnit + ": New wrapped unit input samplerate: " + numberText(wrappedInput->format()->sampleRate()) +
               ".");
    debugprint(kUnit + ": New wrapped unit output samplerate: " +
               numberText(wrappedOutput->format()->sampleRate()) + ".");

    // The limiter takes every cycle the kernel takes.
    unit->setMaximumFramesToRender(kernelAdapter_->maximumFramesToRender());
    if (!unit->hostAllocate(error)) return false;

    // The limiter's settings are applied on every allocation, after hostAllocate has succeeded.
    effect_->setAttackTime(0.1);
    effect_->setDecayTime(0.1);
    effect_->setPreGain(-0.01);
    return true;
}

void QOV_Dudurod_Extension_AudioUnit::setSamplerate() {
    const double rate = (*wrapped()->outputBusses())[0]->format()->sampleRate();
    // Narrowed to float for the kernel.
    kernelAdapter_->setSamplerate(float(rate));
}

// The same bus setSamplerate reads, but through outputBusses(), which also logs.
double QOV_Dudurod_Extension_AudioUnit::getSamplerate() { return (*outputBusses())[0]->format()->sampleRate(); }

void QOV_Dudurod_Extension_AudioUnit::handHostBlocksToKernel() {
    // Each getter is called twice, once to hand the block over and once to log whether it exists.
    kernelAdapter_->setAUHostMusicalContextBlock(blockOrNone(musicalContextBlock()));
    logBlockDefined("musicalContextBlock", musicalContextBlock() != nullptr);
    kernelAdapter_->setAUHostTransportStateBlock(blockOrNone(transportStateBlock()));
    logBlockDefined("transportStateBlock", transportStateBlock() != nullptr);
    kernelAdapter_->setAUScheduleMIDIEventBlock(blockOrNone(scheduleMIDIEventBlock()));
    logBlockDefined("scheduleMIDIEventBlock", scheduleMIDIEventBlock() != nullptr);
    kernelAdapter_->setAUMIDIOutputEventBlock(blockOrNone(MIDIOutputEventBlock()));
    logBlockDefined("midiOutputEventBlock", MIDIOutputEventBlock() != nullptr);
}

void QOV_Dudurod_Extension_AudioUnit::deallocateRenderResources() {
    debugprint(kUnit + "::deallocateRenderResources()");
    // Kernel first, then the limiter; retired MIDI output blocks are released last, when no cycle
    // can use them.
    kernelAdapter_->deallocateRenderResources();
    wrapped()->hostDeallocate();
    midiOutput_->releaseRetired();
}

void QOV_Dudurod_Extension_AudioUnit::reset() {
    debugprint(kUnit + "::reset()");
    kernelAdapter_->reset();
    // A reset also empties the MIDI monitor.
    clearMonitoring();
}

void QOV_Dudurod_Extension_AudioUnit::clearMonitoring() { monitor_->reset(); }

// ---- Diagnostics --------------------------------------------------------------------------------

void QOV_Dudurod_Extension_AudioUnit::dumpParameters(const std::string&, const std::shared_ptr<AUParameterGroup>& tree,
                                                     int level) {
    if (!tree) return;
    // A negative level is clamped to no indentation; level 2 gives two blanks.
    const std::string indentation(std::size_t(std::max(level, 0)), ' ');
    for (const auto& child : tree->children()) {
        debugprint(indentation + child->displayName());
        if (child->isGroup()) {
            // Groups recurse one level deeper; the name argument plays no part in the output.
            dumpParameters(child->displayName(), std::static_pointer_cast<AUParameterGroup>(child), level + 1);
        }
    }
}

// ---- Parameter access ---------------------------------------------------------------------------

void QOV_Dudurod_Extension_AudioUnit::setParameter(std::int32_t address, float value) {
    auto tree = parameterTree();
    if (!tree) return;
    // Negative addresses are rejected before the cast, because converting -1 to the unsigned
    // address type would give a huge address.
    auto param = address >= 0 ? tree->parameterWithAddress(AUParameterAddress(address)) : nullptr;
    if (!param) {
        debugprint(kUnit + "::setParameter() : ERROR: The parameter with address " + numberText(address) +
                   " could not be found.");
        return;
    }
    // Tree observers are told only of a real change; the kernel is written in either case.
    if (param->value() != value) param->setValue(value);
    setKernelParameter(*kernelAdapter_, *param, value);
}

float QOV_Dudurod_Extension_AudioUnit::getParameter(std::int32_t address) {
    auto tree = parameterTree();
    if (!tree) {
        debugprint(kUnit + "::getParameter() : ERROR: The parameter tree is nil.");
    } else if (auto param = address >= 0 ? tree->parameterWithAddress(AUParameterAddress(address)) : nullptr) {
        // The value comes from the kernel, not from the tree.
        return kernelValueForParameter(*kernelAdapter_, *param);
    }
    // Reached both when the tree is null and when the address is missing, so a null tree logs two
    // errors.
    debugprint(kUnit + "::getParameter() : ERROR: The parameter  with address " + numberText(address) +
               " could not be found.");
    return 0.0f;
}

void QOV_Dudurod_Extension_AudioUnit::updateParameters() {
    auto tree = parameterTree();
    if (!tree) {
        debugprint(kUnit + "::updateParameters() : ERROR: The parameter tree is nil.");
        return;
    }
    // Tree and parameter values already match, so setParameter skips setValue and only writes the
    // kernel.
    for (const auto& param : tree->allParameters()) {
        // Every address of the table fits a signed 32-bit number.
        setParameter(std::int32_t(param->address()), param->value());
    }
}

std::shared_ptr<AUMIDIEventEx> QOV_Dudurod_Extension_AudioUnit::getMonitorEvents() {
    // Removes the oldest event from the monitor; null when the monitor is empty.
    return monitor_->popMonitoring();
}
