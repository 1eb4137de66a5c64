// Test host for the plug-in's audio unit: registers the unit's component in the shared
// registry, lays out a temporary deliverable (bundle with a factory-preset folder, empty
// Documents folder), instantiates the unit through the registry the way a host does and
// captures everything it prints. Helpers set the host's formats, allocate, render a signal
// through a render block, and compare transcripts in which some lines are patterns.
// Everything runs on the test's thread, which is the main thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/LineSinkTesting.h"
#include "support/RenderHost.h"
#include "support/TempDeliverable.h"
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

namespace qovtest {

// [main-thread] Registers "aumf"/"qvfl"/"ZRKT" with a factory that constructs the plug-in's
// audio unit; safe to call again.
void registerDudurodComponent();

// Files of the factory-preset set the host's bundle carries (relative to "Presets").
const std::vector<std::string>& factoryPresetFiles();

class AudioUnitHost {
public:
    // Lays out the deliverable and captures output; the unit is made by instantiate().
    AudioUnitHost();
    ~AudioUnitHost();
    AudioUnitHost(const AudioUnitHost&) = delete;
    AudioUnitHost& operator=(const AudioUnitHost&) = delete;

    // Instantiates the unit through the registry (options as a host passes them); leaves the
    // construction's lines in the transcript, the main queue drained.
    std::expected<std::shared_ptr<QOV_Dudurod_Extension_AudioUnit>, Error> instantiate(
        AudioComponentInstantiationOptions options = 0);

    // Instantiates the unit, sets a stereo output format at `rate` and allocates, as a host does
    // before its first render cycle; a step that fails is a test failure and gives no unit.
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> instantiateAllocated(double rate = 44100.0);

    // Drains the main queue and returns every line printed since the last call.
    std::vector<std::string> takeLines();

    // Sets a stereo (or `channels`) standard format at `rate` on output bus 0 of the unit.
    bool setOutputFormat(double rate, AUAudioChannelCount channels = 2);
    // The host's allocation (AUAudioUnit::hostAllocate).
    bool allocate(Error& error);

    // Renders `frames` frames of `source` (channel, absolute frame -> sample) through `block`
    // into `output`, with a pull block that serves the source at the host's running position.
    AUAudioUnitStatus render(const AUInternalRenderBlock& block, AUAudioFrameCount frames, ChannelBuffers& output,
                             const std::function<float(std::uint32_t, std::uint64_t)>& source);

    testing_support::TempDeliverable& deliverable() { return deliverable_; }
    testing_support::CapturedOutput& output() { return *output_; }
    const std::shared_ptr<QOV_Dudurod_Extension_AudioUnit>& unit() const { return unit_; }
    // Lets go of the host's reference, as a host closing the plug-in does.
    void releaseUnit() { unit_.reset(); }

private:
    testing_support::TempDeliverable deliverable_;
    std::unique_ptr<testing_support::CapturedOutput> output_;
    std::size_t taken_ = 0;
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit_;
    std::uint64_t position_ = 0;
};

// Compares a transcript with expected lines; an expected line starting with "~" is a regular
// expression the whole line must match. Reports the first difference with its line number.
::testing::AssertionResult matchesTranscript(const std::vector<std::string>& actual,
                                             const std::vector<std::string>& expected);

// The lines the limiter's node dump prints for the platform limiter with both busses in
// `format` (e.g. "2 ch, 44100 Hz, Float32, deinterleaved" at `rate`) and the busses' channel
// limit `maximumChannels`, header lines included. The component address is a pattern.
std::vector<std::string> limiterNodeDump(double rate, unsigned maximumChannels);

}  // namespace qovtest
