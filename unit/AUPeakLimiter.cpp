/*
 * Hosts the platform peak limiter in an AVAudioUnitEffect, keeps its attack time, decay time and
 * pre-gain clamped to fixed ranges, and pushes each one to the unit as a global parameter.
 * Construction runs create() and then initialize(), which writes the three stored fields into the
 * new unit. After that, each setter clamps, stores, and writes through write() only when a raw
 * AudioUnit handle exists. run() builds a fresh engine, attaches the node, dumps diagnostics and
 * detaches it again. The dump descends from nodeDiagnostics to unitDiagnostics to busDiagnostics
 * and sends every line through safeprint.
 */
#include "unit/AUPeakLimiter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "common/Extensions.h"
#include "common/Logging.h"
#include "common/NumberText.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/foundation/LineSink.h"

namespace {

// Printed by initialize() and run() when internalAU() yields no handle.
const char* const kNotInitialized = "ERROR: Unit (peak limiter) not initialized.";
const char* const kHeader =
    "\nAUPeakLimiter::nodeDiagnostics(): ---------------------------------------------\n";

// Only an empty optional becomes "none"; a present but empty string prints as nothing.
std::string textOrNone(const std::optional<std::string>& text) { return text ? *text : "none"; }

// Adds no unit suffix to the number.
std::string seconds(double value) { return numberText(value); }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Brackets the texts and separates them with a comma and a space: items a, b give "[" +
// itemText(a) + ", " + itemText(b) + "]", and an empty vector gives "[]".
template <class T, class F>
std::string listText(const std::vector<T>& items, F&& itemText) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += itemText(items[i]);
    }
    return out + "]";
}

std::string numbersText(const std::vector<NSInteger>& numbers) {
    return listText(numbers, [](NSInteger n) { return numberText(std::int64_t(n)); });
}

// A null preset prints "nil"; otherwise the name is quoted and the number printed as is.
std::string presetText(const std::shared_ptr<AUAudioUnitPreset>& preset) {
    if (!preset) return "nil";
    return fmt::format("<AUAudioUnitPreset name: {}, number: {}>", quoted(preset->name), preset->number);
}

std::string presetsText(const std::vector<std::shared_ptr<AUAudioUnitPreset>>& presets) {
    return listText(presets, presetText);
}

// Prints "nil" when either the outer holder or the callable inside it is empty; the callable
// itself is never invoked.
template <class Block>
std::string blockText(const Block& block) {
    return block && *block ? "(Function)" : "nil";
}

std::string formatText(const AVAudioFormatPtr& format) { return format ? format->description() : "nil"; }

// Shows the type, subtype and manufacturer codes through stringValue, whereas
// componentDescriptionText prints the same fields as raw numbers.
std::string unitText(AUAudioUnit& unit) {
    const auto& d = unit.componentDescription();
    return fmt::format("<AUAudioUnit: {} ({} {} {})>", textOrNone(unit.componentName()),
                       stringValue(d.componentType), stringValue(d.componentSubType),
                       stringValue(d.componentManufacturer));
}

std::string componentDescriptionText(const AudioComponentDescription& d) {
    return fmt::format(
        "AudioComponentDescription(componentType: {}, componentSubType: {}, componentManufacturer: {}, "
        "componentFlags: {}, componentFlagsMask: {})",
        d.componentType, d.componentSubType, d.componentManufacturer, d.componentFlags, d.componentFlagsMask);
}

// A std::map iterates in key order, so the entries always come out sorted by key, whatever order
// the format produced them in.
std::string settingsText(const std::map<std::string, double>& settings) {
    std::string out = "[";
    bool first = true;
    for (const auto& [key, value] : settings) {
        if (!first) out += ", ";
        first = false;
        out += quoted(key) + ": " + numberText(value);
    }
    return out + "]";
}

// Shows only the parameter count, not the parameters.
std::string treeText(const std::shared_ptr<AUParameterTree>& tree) {
    if (!tree) return "nil";
    return fmt::format("<AUParameterTree: {} parameters>", tree->allParameters().size());
}

}  // namespace

// create() must come first, because initialize() needs the handle it produces; if no handle
// results, initialize() only prints the error and the defaults stay in the fields.
AUPeakLimiter::AUPeakLimiter() {
    create();
    initialize();
}

// Released in this order: the engine, then the node; nothing is detached or deallocated.
AUPeakLimiter::~AUPeakLimiter() {
    // The engine is released while the node it attached is still alive.
    engine_.reset();
    internalEffect_.reset();
}

// Builds the effect from the fixed component description cd_.
void AUPeakLimiter::create() { internalEffect_ = std::make_shared<AVAudioUnitEffect>(cd_); }

// Gives a null handle when there is no effect; initialize(), write() and run() all test for it
// before using it.
AudioUnit AUPeakLimiter::internalAU() const { return internalEffect_ ? internalEffect_->audioUnit() : nullptr; }

std::shared_ptr<AUAudioUnit> AUPeakLimiter::auAudioUnit() const {
    return internalEffect_ ? internalEffect_->auAudioUnit() : nullptr;
}

void AUPeakLimiter::initialize() {
    AudioUnit au = internalAU();
    if (!au) {
        writeLine(kNotInitialized);
        return;
    }
    // Each value is narrowed to float and set on element 0 of the global scope; the returned
    // status is not checked.
    AudioUnitSetParameter(au, kLimiterParam_AttackTime, kAudioUnitScope_Global, 0, float(attackTime_), 0);
    AudioUnitSetParameter(au, kLimiterParam_DecayTime, kAudioUnitScope_Global, 0, float(decayTime_), 0);
    AudioUnitSetParameter(au, kLimiterParam_PreGain, kAudioUnitScope_Global, 0, float(preGain_), 0);
    writeLine("System Peak Limiter AudioUnit created and initialized.");
}

// Without a handle this does nothing, so a setter's field still holds the clamped value even
// though the unit never received it.
void AUPeakLimiter::write(AudioUnitParameterID id, double value) {
    if (AudioUnit au = internalAU()) AudioUnitSetParameter(au, id, kAudioUnitScope_Global, 0, float(value), 0);
}

void AUPeakLimiter::setAttackTime(double seconds) {
    // Values outside the range are pinned to its edge: setAttackTime(0.5) stores and writes 0.03,
    // and setAttackTime(0) stores 0.001.
    attackTime_ = std::clamp(seconds, kMinAttackTime, kMaxAttackTime);
    write(kLimiterParam_AttackTime, attackTime_);
}

void AUPeakLimiter::setDecayTime(double seconds) {
    decayTime_ = std::clamp(seconds, kMinDecayTime, kMaxDecayTime);
    write(kLimiterParam_DecayTime, decayTime_);
}

void AUPeakLimiter::setPreGain(double decibels) {
    preGain_ = std::clamp(decibels, kMinPreGain, kMaxPreGain);
    write(kLimiterParam_PreGain, preGain_);
}

// Every call replaces engine_, so an engine from an earlier run is released here.
void AUPeakLimiter::run(const std::shared_ptr<AUAudioUnitBus>&) {
    if (!internalAU()) {
        writeLine(kNotInitialized);
        return;
    }
    writeLine("CREATING AVAUDIO ENGINE ..");
    engine_ = std::make_shared<AVAudioEngine>();
    if (!engine_) {
        writeLine("ERROR: Could not initialize internal audio engine.");
        return;
    }
    writeLine("ATTACHING EFFECT ..");
    // The dump is taken between attach and detach; engine_ still holds the engine after run
    // returns.
    engine_->attach(internalEffect_);
    nodeDiagnostics();
    writeLine("DETACHING EFFECT ..");
    engine_->detach(internalEffect_);
}

// The :: qualifier calls the free function, not this member of the same name, which would
// otherwise recurse forever.
void AUPeakLimiter::safeprint(std::string_view message) { ::safeprint(message); }

// With no effect nothing is printed; otherwise the header line frames the dump at both ends, and
// the unit section appears only when the node has a unit.
void AUPeakLimiter::nodeDiagnostics() {
    if (!internalEffect_) return;
    const AVAudioUnitEffect& node = *internalEffect_;
    const auto& unit = node.auAudioUnit();
    safeprint(kHeader);
    safeprint(" - node name: " + textOrNone(unit ? unit->audioUnitName() : std::nullopt));
    safeprint(" - node unit: " + (unit ? unitText(*unit) : std::string("nil")));
    if (unit) unitDiagnostics(*unit);
    // When there is no last render time, this prints an AVAudioTime built from host time 0 instead
    // of "nil".
    safeprint(" - node last render time: " + node.lastRenderTime().value_or(AVAudioTime(std::uint64_t(0))).description());
    safeprint(" - node latency: " + seconds(node.latency()));
    safeprint(" - node number of inputs: " + numberText(std::int64_t(node.numberOfInputs())));
    // One format line and one name line per input bus, counted from the node's own reported count.
    for (NSInteger i = 0; i < node.numberOfInputs(); ++i) {
        safeprint(fmt::format(" - node input bus {} format: {}", i, formatText(node.inputFormatForBus(i))));
        safeprint(fmt::format(" - node input bus {} name: {}", i, textOrNone(node.nameForInputBus(i))));
    }
    safeprint(" - node number of outputs: " + numberText(std::int64_t(node.numberOfOutputs())));
    for (NSInteger i = 0; i < node.numberOfOutputs(); ++i) {
        safeprint(fmt::format(" - node output bus {} format: {}", i, formatText(node.outputFormatForBus(i))));
        safeprint(fmt::format(" - node output bus {} name: {}", i, textOrNone(node.nameForOutputBus(i))));
    }
    safeprint(" - node output presentation latency: " + seconds(node.outputPresentationLatency()));
    safeprint(kHeader);
}

void AUPeakLimiter::unitDiagnostics(AUAudioUnit& unit) {
    const std::string u = " -- unit ";
    safeprint(u + "all parameter values: " + boolText(unit.allParameterValues()));
    safeprint(u + "name: " + textOrNone(unit.audioUnitName()));
    safeprint(u + "short name: " + textOrNone(unit.audioUnitShortName()));
    safeprint(u + "can process inplace: " + boolText(unit.canProcessInPlace()));
    const auto capabilities = unit.channelCapabilities();
    safeprint(u + "channel capabilities: " + (capabilities ? numbersText(*capabilities) : std::string("nil")));
    const auto map = unit.channelMap();
    safeprint(u + "channel map: " + (map ? numbersText(*map) : std::string("nil")));
    // Prints the component reference as a hexadecimal address through uintptr_t, not as its
    // contents.
    safeprint(u + "component: " + fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(unit.component())));
    safeprint(u + "component description: " + componentDescriptionText(unit.componentDescription()));
    safeprint(u + "component name: " + textOrNone(unit.componentName()));
    safeprint(u + "component version: " + numberText(std::uint64_t(unit.componentVersion())));
    safeprint(u + "context name: " + textOrNone(unit.contextName()));
    safeprint(u + "current preset: " + presetText(unit.currentPreset()));
    safeprint(u + ".factory presets: " + presetsText(unit.factoryPresets()));

    const auto inputs = unit.inputBusses();
    safeprint(u + "input busses: " + inputs->description());
    safeprint(u + "input bus count: " + numberText(std::int64_t(inputs->count())));
    safeprint(u + "input bus type: " + AUAudioUnitBusTypeName(inputs->busType()));
    // Each bus is dumped with its position in the array as its label.
    for (NSInteger i = 0; i < inputs->count(); ++i) busDiagnostics(*(*inputs)[i], i);

    safeprint(u + "music device: " + boolText(unit.isMusicDeviceOrEffect()));
    safeprint(u + "rendering offline: " + boolText(unit.isRenderingOffline()));
    safeprint(u + "latency: " + seconds(unit.latency()));
    safeprint(u + "manufacturer name: " + textOrNone(unit.manufacturerName()));
    safeprint(u + "max. frames to render: " + numberText(std::uint64_t(unit.maximumFramesToRender())));
    safeprint(u + "midi buffer size: " + numberText(std::int64_t(unit.MIDIOutputBufferSizeHint())));
    safeprint(u + "midi output event block: " + blockText(unit.MIDIOutputEventBlock()));
    safeprint(u + "midi output names:" + listText(unit.MIDIOutputNames(), quoted));
    safeprint(u + "musical context block: " + blockText(unit.musicalContextBlock()));

    const auto outputs = unit.outputBusses();
    safeprint(u + "output busses: " + outputs->description());
    safeprint(u + "output bus count: " + numberText(std::int64_t(outputs->count())));
    safeprint(u + "output bus type: " + AUAudioUnitBusTypeName(outputs->busType()));
    for (NSInteger i = 0; i < outputs->count(); ++i) busDiagnostics(*(*outputs)[i], i);

    // Passing 1 asks the unit for at most one overview address; each address is printed as an
    // unsigned number.
    safeprint(u + "parameters for overview: " +
              listText(unit.parametersForOverview(1), [](AUParameterAddress a) { return numberText(std::uint64_t(a)); }));
    safeprint(u + "parameter tree: " + treeText(unit.parameterTree()));
    safeprint(u + "provides user interface: " + boolText(unit.providesUserInterface()));
    safeprint(u + "render quality: " + numberText(std::int64_t(unit.renderQuality())));
    safeprint(u + "resources allocated: " + boolText(unit.renderResourcesAllocated()));
    safeprint(u + "should bypass effect: " + boolText(unit.shouldBypassEffect()));
    // An empty configuration list is passed, and the returned indices are copied into a size_t
    // vector so listText can print them.
    const auto configurations = unit.supportedViewConfigurations({});
    safeprint(u + "supported view configurations: " +
              listText(std::vector<std::size_t>(configurations.begin(), configurations.end()),
                       [](std::size_t i) { return numberText(std::uint64_t(i)); }));
    safeprint(u + "suppoerts MPE: " + boolText(unit.supportsMPE()));
    safeprint(u + "supports user presets: " + boolText(unit.supportsUserPresets()));
    safeprint(u + "tail time: " + seconds(unit.tailTime()));
    safeprint(u + "transport state block: " + blockText(unit.transportStateBlock()));
    safeprint(u + "user presets: " + presetsText(unit.userPresets()));
    safeprint(u + "midi cable count: " + numberText(std::int64_t(unit.virtualMIDICableCount())));
}

void AUPeakLimiter::busDiagnostics(const AUAudioUnitBus& bus, NSInteger index) {
    // The prefix carries the caller's index, which can differ from the bus's own index() printed
    // further down.
    const std::string b = fmt::format(" --- bus {}", index);
    const AVAudioFormat& format = *bus.format();
    safeprint(b + " type: " + AUAudioUnitBusTypeName(bus.busType()));
    safeprint(b + " representation latency: " + seconds(bus.contextPresentationLatency()));
    safeprint(b + " format: " + format.description());
    safeprint(b + " format channel count: " + numberText(std::uint64_t(format.channelCount())));
    safeprint(b + " format common format: " + AVAudioCommonFormatName(format.commonFormat()));
    const auto layout = format.channelLayout();
    // A present layout prints as a plain number; a missing one prints "nil".
    safeprint(b + " format channel layout: " + (layout ? numberText(std::uint64_t(*layout)) : std::string("nil")));
    safeprint(b + " format interleaved: " + boolText(format.isInterleaved()));
    safeprint(b + " format standard: " + boolText(format.isStandard()));
    safeprint(b + " format samplerate: " + numberText(format.sampleRate()));
    // The settings map prints sorted by key, as settingsText shows.
    safeprint(b + " format settings: " + settingsText(format.settings()));
    safeprint(b + " index: " + numberText(std::int64_t(bus.index())));
    safeprint(b + " enabled: " + boolText(bus.isEnabled()));
    safeprint(b + " max. channel count: " + numberText(std::uint64_t(bus.maximumChannelCount())));
    safeprint(b + " name: " + textOrNone(bus.name()));
    safeprint(b + " should allocate buffer: " + boolText(bus.shouldAllocateBuffer()));
}
