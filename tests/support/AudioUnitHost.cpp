/*
 * Implements the test host and its helpers. The constructor writes the factory presets into the
 * bundle, registers the component, drains the main queue and only then starts capturing, so lines
 * queued before the host existed stay out of its transcript. instantiate() must run first:
 * setOutputFormat, allocate and render all go through unit_. takeLines hands out the capture in
 * slices, and render keeps one running frame position across calls. matchesTranscript and
 * limiterNodeDump build and check expected transcripts, where a leading "~" marks a pattern line.
 */
#include "support/AudioUnitHost.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/dispatch/DispatchTesting.h"

namespace qovtest {

void registerDudurodComponent() {
    auto& registry = AudioComponentRegistry::shared();
    // A registration already found for the description makes a second call return here, so each
    // test can call this without adding a duplicate.
    if (registry.findNext(nullptr, QOV_Dudurod_Extension_AudioUnit::kComponentDescription)) return;
    registry.registerComponent(
        QOV_Dudurod_Extension_AudioUnit::kComponentDescription, QOV_Dudurod_Extension_AudioUnit::kComponentName, 1,
        [](const AudioComponentDescription& description, AudioComponentInstantiationOptions options)
            -> std::expected<std::shared_ptr<AUAudioUnit>, Error> {
            // The registry's factory wants a base-class pointer, so the unit's own result is
            // unwrapped, its error passed on unchanged and its pointer converted.
            auto unit = QOV_Dudurod_Extension_AudioUnit::create(description, options);
            if (!unit) return std::unexpected(unit.error());
            return std::shared_ptr<AUAudioUnit>(*unit);
        });
}

const std::vector<std::string>& factoryPresetFiles() {
    // Built once on first use; the paths are relative to "Presets", one of them inside a
    // subfolder.
    static const std::vector<std::string> files{"Slow Jet.aupreset", "Wide Sweep.aupreset",
                                                "Extras/Through Zero.aupreset"};
    return files;
}

AudioUnitHost::AudioUnitHost() {
    for (const auto& file : factoryPresetFiles()) {
        // Each factory preset gets the same minimal plist, enough to count as a preset file.
        deliverable_.writeResource("Presets/" + file, "<plist version=\"1.0\"><dict/></plist>\n");
    }
    registerDudurodComponent();
    testing_support::drainMainQueue();
    // Created after the drain so the capture starts empty of work other tests or the registration
    // left on the queue.
    output_ = std::make_unique<testing_support::CapturedOutput>();
}

AudioUnitHost::~AudioUnitHost() {
    // Releasing the unit before draining lets whatever the release puts on the main queue run
    // while output_ still exists; members would otherwise go in reverse order, output_ after unit_
    // but with no drain between.
    unit_.reset();
    testing_support::drainMainQueue();
}

std::expected<std::shared_ptr<QOV_Dudurod_Extension_AudioUnit>, Error> AudioUnitHost::instantiate(
    AudioComponentInstantiationOptions options) {
    auto unit = AUAudioUnit::instantiate(QOV_Dudurod_Extension_AudioUnit::kComponentDescription, options);
    // Drained before the result is checked, so lines printed by a failed construction also reach
    // the transcript.
    testing_support::drainMainQueue();
    if (!unit) return std::unexpected(unit.error());
    // Gives a null unit_ if the registry built some other AUAudioUnit type.
    unit_ = std::dynamic_pointer_cast<QOV_Dudurod_Extension_AudioUnit>(*unit);
    return unit_;
}

std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> AudioUnitHost::instantiateAllocated(double rate) {
    auto made = instantiate();
    // Each failing step records a non-fatal failure and returns null, so the caller must check the
    // pointer before using it.
    if (!made) {
        ADD_FAILURE() << "the unit was not instantiated: " << made.error().localizedDescription;
        return nullptr;
    }
    if (!setOutputFormat(rate)) {
        ADD_FAILURE() << "the output format at " << rate << " Hz was refused";
        return nullptr;
    }
    Error error;
    if (!allocate(error)) {
        ADD_FAILURE() << "allocation failed: " << error.localizedDescription;
        return nullptr;
    }
    return *made;
}

std::vector<std::string> AudioUnitHost::takeLines() {
    testing_support::drainMainQueue();
    auto lines = output_->lines();
    // taken_ is clamped so a capture holding fewer lines than before yields nothing rather than an
    // iterator past the end: with taken_ 5 and 3 lines the slice is empty and taken_ becomes 3.
    std::vector<std::string> fresh(lines.begin() + std::ptrdiff_t(std::min(taken_, lines.size())), lines.end());
    taken_ = lines.size();
    return fresh;
}

bool AudioUnitHost::setOutputFormat(double rate, AUAudioChannelCount channels) {
    // Only output bus 0 is set; the result is whatever the bus answers for the format.
    return (*unit_->outputBusses())[0]->setFormat(AVAudioFormat::standardFormat(rate, channels));
}

bool AudioUnitHost::allocate(Error& error) { return unit_->hostAllocate(error); }

AUAudioUnitStatus AudioUnitHost::render(const AUInternalRenderBlock& block, AUAudioFrameCount frames,
                                        ChannelBuffers& output,
                                        const std::function<float(std::uint32_t, std::uint64_t)>& source) {
    // The pull block serves absolute frames from this start: after a 512-frame render, the next
    // one asks the source for frames 512, 513 and so on.
    const std::uint64_t start = position_;
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                                      NSInteger, AudioBufferList* list) {
        for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
            auto* s = static_cast<float*>(list->mBuffers[c].mData);
            // A buffer without memory means the caller gave nothing to fill, which the pull
            // answers as an unconnected input.
            if (!s) return kAudioUnitErr_NoConnection;
            for (AUAudioFrameCount i = 0; i < n; ++i) s[i] = source(c, start + i);
        }
        return noErr;
    };
    AudioTimeStamp ts{};
    // The time stamp carries the same running position, marked as the only valid field.
    ts.mSampleTime = double(start);
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    // Bus 0 and no realtime event list; the pull block is captured by reference and used only
    // during this call.
    const AUAudioUnitStatus status = block(&flags, &ts, frames, 0, output.list(), nullptr, &pull);
    // The position moves on by the frames asked for whatever status the block returns.
    position_ += frames;
    return status;
}

::testing::AssertionResult matchesTranscript(const std::vector<std::string>& actual,
                                             const std::vector<std::string>& expected) {
    // Lines are compared over the shared length first, so a differing line is reported before any
    // difference in count.
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& e = expected[i];
        // regex_match needs the whole line to match; an empty expected line is compared literally.
        const bool ok = !e.empty() && e[0] == '~' ? std::regex_match(actual[i], std::regex(e.substr(1)))
                                                  : actual[i] == e;
        if (!ok) {
            return ::testing::AssertionFailure() << "line " << i << ":\n  actual:   \"" << actual[i]
                                                 << "\"\n  expected: \"" << e << "\"";
        }
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << actual.size() << " lines, expected " << expected.size() << "; first extra: \""
               << (actual.size() > n ? actual[n] : expected[n]) << "\"";
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> limiterNodeDump(double rate, unsigned maximumChannels) {
    // The rate is truncated to a whole number, so 44100.0 prints as "44100" and as "44100.0" where
    // ".0" is appended.
    const std::string r = std::to_string(static_cast<long>(rate));
    const std::string format = "2 ch, " + r + " Hz, Float32, deinterleaved";
    const std::string title = "AUPeakLimiter::nodeDiagnostics(): " + std::string(45, '-');
    const std::string settings =
        "[\"AVFormatIDKey\": 1819304813.0, \"AVLinearPCMBitDepthKey\": 32.0, \"AVLinearPCMIsBigEndianKey\": 0.0, "
        "\"AVLinearPCMIsFloatKey\": 1.0, \"AVLinearPCMIsNonInterleaved\": 1.0, \"AVNumberOfChannelsKey\": 2.0, "
        "\"AVSampleRateKey\": " + r + ".0]";
    // Adds the fifteen lines one bus prints, each labelled as bus 0 with the given type.
    auto bus = [&](std::vector<std::string>& out, const std::string& type) {
        const std::string b = " --- bus 0";
        for (const std::string& l :
             {b + " type: " + type, b + " representation latency: 0.0", b + " format: " + format,
              b + " format channel count: 2", b + " format common format: Float32", b + " format channel layout: nil",
              b + " format interleaved: false", b + " format standard: true", b + " format samplerate: " + r + ".0",
              b + " format settings: " + settings, b + " index: 0", b + " enabled: true",
              b + " max. channel count: " + std::to_string(maximumChannels), b + " name: none",
              b + " should allocate buffer: true"}) {
            out.push_back(l);
        }
    };
    // 'aufx', 'lmtr', 'appl' as the numbers the record holds.
    const std::string desc =
        "AudioComponentDescription(componentType: 1635083896, componentSubType: 1819112562, "
        "componentManufacturer: 1634758764, componentFlags: 0, componentFlagsMask: 0)";
    // The component line is the one pattern, as the address differs between runs.
    std::vector<std::string> out{"", title, "", " - node name: AUPeakLimiter",
                                 " - node unit: <AUAudioUnit: Apple: AUPeakLimiter (aufx lmtr appl)>",
                                 " -- unit all parameter values: false", " -- unit name: AUPeakLimiter",
                                 " -- unit short name: none", " -- unit can process inplace: true",
                                 " -- unit channel capabilities: nil", " -- unit channel map: nil",
                                 "~ -- unit component: 0x[0-9a-f]+", " -- unit component description: " + desc,
                                 " -- unit component name: Apple: AUPeakLimiter", " -- unit component version: 65536",
                                 " -- unit context name: none", " -- unit current preset: nil",
                                 " -- unit .factory presets: []",
                                 " -- unit input busses: <AUAudioUnitBusArray input count: 1; <AUAudioUnitBus input 0: " +
                                     format + ", enabled>>",
                                 " -- unit input bus count: 1", " -- unit input bus type: input"};
    // The input bus's block follows the unit's input lines, just as the output bus's block follows
    // the output lines below.
    bus(out, "input");
    for (const char* l : {" -- unit music device: false", " -- unit rendering offline: false", " -- unit latency: 0.0",
                          " -- unit manufacturer name: Apple", " -- unit max. frames to render: 512",
                          " -- unit midi buffer size: 0", " -- unit midi output event block: nil",
                          " -- unit midi output names:[]", " -- unit musical context block: nil"}) {
        out.push_back(l);
    }
    out.push_back(" -- unit output busses: <AUAudioUnitBusArray output count: 1; <AUAudioUnitBus output 0: " + format +
                  ", enabled>>");
    out.push_back(" -- unit output bus count: 1");
    out.push_back(" -- unit output bus type: output");
    bus(out, "output");
    for (const char* l : {" -- unit parameters for overview: []", " -- unit parameter tree: nil",
                          " -- unit provides user interface: false", " -- unit render quality: 127",
                          " -- unit resources allocated: false", " -- unit should bypass effect: false",
                          " -- unit supported view configurations: []", " -- unit suppoerts MPE: false",
                          " -- unit supports user presets: false", " -- unit tail time: 0.0",
                          " -- unit transport state block: nil", " -- unit user presets: []",
                          " -- unit midi cable count: 0",
                          " - node last render time: <AVAudioTime host time: 0, sample time: invalid>",
                          " - node latency: 0.0", " - node number of inputs: 1"}) {
        out.push_back(l);
    }
    out.push_back(" - node input bus 0 format: " + format);
    out.push_back(" - node input bus 0 name: none");
    out.push_back(" - node number of outputs: 1");
    out.push_back(" - node output bus 0 format: " + format);
    out.push_back(" - node output bus 0 name: none");
    out.push_back(" - node output presentation latency: 0.0");
    // Closes with the same blank, title and blank lines that open the dump.
    for (const std::string& l : {std::string(), title, std::string()}) out.push_back(l);
    return out;
}

}  // namespace qovtest
