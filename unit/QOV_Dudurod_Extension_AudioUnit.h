// QOV_Dudurod_Extension_AudioUnit: the plug-in's audio unit, the object a host instantiates
// (type "aumf", subtype "qvfl", manufacturer "ZRKT"). It puts the plug-in together: the MIDI
// monitor, the factory-preset installation, the kernel adapter with the flanger kernel, the
// parameter object with the published tree, and the output peak limiter, whose platform unit
// (the "wrapped" unit) lends this unit its input and output busses. It answers the host's
// properties (nearly all fixed, each read or write logged through debugprint), allocates,
// releases and resets render resources, builds the render block, and keeps its full state,
// factory presets ("Presets/Factory/") and user presets ("Presets/User/") in the Documents folder.
//
// Threads: construction, properties, allocation, deallocation, reset and the parameter-access
// methods run on the thread the host or the view controller uses for the unit (the main thread
// here); the render block runs on the host's render thread, allocates nothing and takes no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "presets/QOVPreset.h"

class AUMIDIEventEx;
class AUMIDIEventStack;
class AUMIDIMonitor;
class AUPeakLimiter;
class QOV_Dudurod_ExtensionDSPKernelAdapter;
class QOV_Dudurod_Extension_Parameters;
template <class Block>
class PublishedBlock;

class QOV_Dudurod_Extension_AudioUnit : public AUAudioUnit, public QOVPresetDelegate {
    struct Key {};

public:
    static constexpr AudioComponentDescription kComponentDescription{fourCC("aumf"), fourCC("qvfl"), fourCC("ZRKT"),
                                                                     0, 0};
    static constexpr const char* kComponentName = "ZRKT: QOV Dudurod Extension";
    static constexpr const char* kMIDIOutputName = "QOV Dudurod MIDI Out";
    // The kernel is stereo; the unit's busses carry exactly this many channels.
    static constexpr AUAudioChannelCount kChannels = 2;

    // [main-thread] Builds the unit in this order: monitor, factory-preset installation, kernel
    // adapter, parameters, peak limiter (then its one diagnostic run), base initialisation with
    // an empty option set (`options` is not passed on), monitor auto-clear. Fails with the base
    // initialisation's error, or with -10875 when the platform cannot make the peak limiter.
    static std::expected<std::shared_ptr<QOV_Dudurod_Extension_AudioUnit>, Error> create(
        const AudioComponentDescription& componentDescription, AudioComponentInstantiationOptions options = 0);

    QOV_Dudurod_Extension_AudioUnit(Key, const AudioComponentDescription& componentDescription,
                                    std::optional<Error>& baseError);
    ~QOV_Dudurod_Extension_AudioUnit() override;

    // ---- Host properties ([main-thread]) ----
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override;
    // Stored by the base, then handed to the kernel and to the limiter.
    void setMaximumFramesToRender(AUAudioFrameCount frames) override;
    void setShouldBypassEffect(bool bypass) override;
    std::shared_ptr<AUParameterTree> parameterTree() override;
    // A host's tree is ignored.
    void setParameterTree(std::shared_ptr<AUParameterTree> tree) override;
    std::vector<AUParameterAddress> parametersForOverview(NSInteger count) override;
    bool isMusicDeviceOrEffect() override;
    NSInteger virtualMIDICableCount() override;
    std::vector<std::string> MIDIOutputNames() override;
    AUMIDIOutputEventBlockRef MIDIOutputEventBlock() override;
    void setMIDIOutputEventBlock(AUMIDIOutputEventBlockRef block) override;
    double latency() override;
    double tailTime() override;
    bool canPerformInput() override;
    bool canPerformOutput() override;
    bool canProcessInPlace() override;
    std::optional<std::vector<NSInteger>> channelCapabilities() override;
    // Positions of the offered configurations taller than 270 points.
    std::set<std::size_t> supportedViewConfigurations(
        const std::vector<AUAudioUnitViewConfiguration>& availableViewConfigurations) override;
    // A new render block on every read (see RenderResources).
    AUInternalRenderBlock internalRenderBlock() override;

    // ---- Render resources ([main-thread], never while a cycle renders) ----
    // Refused with -10868 unless the output format is stereo; the limiter's own allocation
    // error is passed on. Leaves the kernel at the output bus's sample rate.
    bool allocateRenderResources(Error& error) override;
    void deallocateRenderResources() override;
    // Resets the kernel's filter bank and empties the MIDI monitor.
    void reset() override;

    // [main-thread] Sample rate of output bus 0 in Hz.
    double getSamplerate();
    // [main-thread] Empties the monitor's events and running notes.
    void clearMonitoring();
    // [main-thread] Logs the display names below `tree`, one blank of indentation per level.
    void dumpParameters(const std::string& name, const std::shared_ptr<AUParameterGroup>& tree, int level);

    // ---- Parameter access by address ([main-thread]) ----
    // Sets the tree parameter when its value differs (its observers hear of it), then always
    // writes the kernel. An address the tree lacks (negative ones included) is logged.
    void setParameter(std::int32_t address, float value);
    // The kernel's value of the parameter; 0 (logged) for an address the tree lacks.
    float getParameter(std::int32_t address);
    // Writes every parameter's current value into the kernel once more.
    void updateParameters();
    // [any-thread] The oldest monitored MIDI event, taken out of the monitor; null when empty.
    std::shared_ptr<AUMIDIEventEx> getMonitorEvents();

    // ---- State and presets ([main-thread]) ----
    // Every state, preset file and factory preset is read first, then checked for this unit's
    // manufacturer, type and subtype, and only then applied; a foreign one changes no value.
    // Preset names from users, files and hosts must be one path component (no "/", not empty,
    // ".", "..", no control characters); others are refused with a log line.

    // The preset dictionary of the current parameter values, named "QOV Dudurod Preset",
    // version 1, with this unit's component codes; built anew on every read.
    std::optional<PlistDictionary> fullState() override;
    // Applies a state of this component (values not finite are skipped, the rest clamped to
    // each parameter's range). A foreign or absent state is logged and changes nothing.
    void setFullState(std::optional<PlistDictionary> state) override;
    bool supportsUserPresets() override;
    // The ".aupreset" files of "Presets/Factory/", numbered by their position in the folder
    // listing (every entry counts, preset or not); rebuilt on every read.
    std::vector<std::shared_ptr<AUAudioUnitPreset>> factoryPresets() override;
    std::shared_ptr<AUAudioUnitPreset> currentPreset() override;
    // Absent clears the selection. A negative number selects the user preset of that name, any
    // other number the factory preset of that number in the last factoryPresets() list (its file
    // is the one listed; the name passed in plays no part). A refused selection changes nothing.
    void setCurrentPreset(std::shared_ptr<AUAudioUnitPreset> preset) override;
    // The dictionary of the user preset named preset.name, without applying it; fails with
    // -66742 when the name is refused or the file is missing or unreadable.
    std::optional<PlistDictionary> presetState(const AUAudioUnitPreset& preset, Error& error) override;

    // Saves the current state as "Presets/User/<filename>.aupreset" (the extension is always
    // appended), replacing a file of that name atomically. False when nothing was written.
    bool savePreset(const std::string& filename);
    // The same for a new user preset: written only while no item of that name stands in the
    // folder, so a file made meanwhile (by another instance, say) is never replaced. Why it
    // failed (in the user's words) goes to `error` when one is given.
    PresetSaveResult saveNewPreset(const std::string& filename, Error* error = nullptr);
    // Loads "Presets/User/<filename>" (the name as given, extension included).
    bool loadPreset(const std::string& filename);
    // Whether loadPresetFile would take the file at `url`: it is read and checked for this
    // component, and nothing is applied. False (after the reader's line) when it would not.
    bool canLoadPresetFile(const URL& url);
    // Loads any preset file the user picked; false when it cannot be read or belongs to another
    // component (no value changes then).
    bool loadPresetFile(const URL& url);
    // As savePreset, into "Presets/Factory/".
    bool saveFactoryPreset(const std::string& filename);
    // Draws new values for Delay, Depth, Rate, Feedback, Stereo Phase, Dry and Wet and saves
    // them as the factory preset "<filename> Dudurod".
    bool makeRandomPreset(const std::string& filename);
    // One random factory preset per capital city, stopping at the first that fails.
    void makeFactoryPresets();
    // Where makeRandomPreset draws uniform 32-bit numbers (a seeded engine unless set).
    void setRandomSource(std::function<std::uint32_t()> source) { randomSource_ = std::move(source); }
    // One parameter read from a preset: skipped when the value is not finite or the address
    // does not fit a signed 32-bit number, otherwise clamped and set (setParameter).
    void onFoundParameter(std::int64_t group, const std::string& identifier, AUParameterAddress address,
                          AUValue value) override;

private:
    // A state of this component applied (true), or a foreign/absent one refused (false).
    bool applyFullState(const std::optional<PlistDictionary>& state);
    // "Presets/<subfolder>/" in the Documents folder, made when missing if `create`; nullopt
    // (logged as `method`'s error) when there is no Documents folder or it cannot be made; why
    // goes to `error` when one is given.
    std::optional<URL> presetFolder(const char* subfolder, const std::string& method, bool create = true,
                                    Error* error = nullptr);

    std::optional<PlistDictionary> fullState_;                // last state handed out or accepted
    std::vector<std::shared_ptr<AUAudioUnitPreset>> presets_;  // last factoryPresets() list
    std::vector<std::string> presetFiles_;                    // the file of each entry of presets_
    std::shared_ptr<AUAudioUnitPreset> currentPreset_;
    std::function<std::uint32_t()> randomSource_;

public:
    // ---- Parts, for the view controller and tests ([main-thread]) ----
    const std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter>& kernelAdapter() const { return kernelAdapter_; }
    const std::shared_ptr<QOV_Dudurod_Extension_Parameters>& parameters() const { return parameters_; }
    const std::shared_ptr<AUPeakLimiter>& effect() const { return effect_; }
    const std::shared_ptr<AUMIDIMonitor>& monitor() const { return monitor_; }
    // The limiter's platform unit, whose busses this unit shows to hosts.
    std::shared_ptr<AUAudioUnit> wrapped() const;

    // ---- Render block, MIDI input and controller assignment ----
    // What one render block holds (defined with the render block). The unit itself is held
    // weakly, so the unit, which may be kept by its host's cached render block, and the block
    // never keep each other alive.
    struct RenderResources;
    // The part of a render block the main thread works with. The block writes what it hands
    // over (the latest value of each MIDI controller, the parameters to echo, monitor copies,
    // counts of what could not be handed over) into preallocated tables and signals the main
    // thread once; the main thread then applies the controllers, tells the tree's observers,
    // feeds the monitor and reports what was dropped.
    struct RenderPort;

    // [render-thread] Posts one debug line per MIDI and system-exclusive event from `event` to
    // the end of its list; allocates nothing. Returns how many lines could not be queued (the
    // main queue's records were all in use).
    static std::size_t traceEvent(const AURenderEvent* event, NSInteger outputBusNumber, NSInteger instance);
    // [render-thread] Hands a MIDI control change to the controller assignment: the port keeps
    // the latest value per controller until the main thread applies it, so the last value of
    // every controller arrives however many changes come in. Other messages, other event types, a null event and an event longer
    // than a pool slot are ignored. Allocates nothing. True when a controller value was noted.
    static bool processIncomingEvents(const AURenderEvent* event, RenderPort& port);

private:
    // [main-thread] One MIDI message by kind (status AND 0xF0) and channel: control changes on
    // any channel go to setController, everything else is ignored.
    void _processIncomingEvents(std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2);
    // [main-thread] Sets every flanger parameter whose assignment holds `controller` (0-127) to
    // `value` / 127, in address order. An assignment that is not a number from 0 up to 256
    // matches nothing.
    void setController(std::uint8_t controller, std::uint8_t value);
    // [main-thread] Tells the tree's observers the kernel's current value of `address` (the
    // kernel has applied the host's event itself); logs an address the tree lacks.
    void echoParameter(AUParameterAddress address);

    // The host's MIDI output block, published to every render block, which reads it each cycle.
    std::shared_ptr<PublishedBlock<AUMIDIOutputEventBlock>> midiOutput_;

private:
    std::optional<Error> initialize(const AudioComponentDescription& componentDescription,
                                    const std::optional<Error>& baseError);
    void setSamplerate();
    void handHostBlocksToKernel();
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> self();

    // Members are released in reverse declaration order, before the base class's teardown; none
    // depends on another while being released.
    std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> kernelAdapter_;
    std::shared_ptr<QOV_Dudurod_Extension_Parameters> parameters_;
    std::shared_ptr<AUPeakLimiter> effect_;
    std::shared_ptr<AUMIDIMonitor> monitor_;
};
