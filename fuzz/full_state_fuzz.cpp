// Fuzz target: the audio unit's full state set from a dictionary, as a host restores a saved
// session. After any state the parameters hold finite values within their ranges, a render
// cycle gives finite audio, and the state the unit then hands out restores to itself.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

namespace {

// Frames per render cycle; it also sizes each channel's half of samples.
constexpr AUAudioFrameCount kFrames = 64;

// Built once per process and shared by every input, so each state lands on a unit that earlier
// inputs have already changed.
struct Host {
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
    AURenderBlock render;
    // Two non-interleaved channels of kFrames floats each; renderCycle points the buffer list at
    // them.
    std::vector<float> samples = std::vector<float>(2 * kFrames);
    AudioBufferListHolder list{2};
    std::uint64_t position = 0;

    Host() {
        fuzzing::silenceOutput();
        const auto root = fuzzing::scratchFolder();
        const auto bundle = root / "QOV Dudurod Extension.appex";
        // Lays out the bundle's presets folder and a documents folder under the scratch folder
        // before the unit is made, and points the environment at the documents folder.
        std::filesystem::create_directories(bundle / "Resources" / "Presets");
        std::filesystem::create_directories(root / "Documents");
        Bundle::setMainBundlePath(bundle.string());
        ::setenv("QOV_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);

        auto made = QOV_Dudurod_Extension_AudioUnit::create(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
        if (!made) fuzzing::fail("the audio unit cannot be made");
        unit = *made;
        // The 44.1 kHz stereo output format is set before render resources are allocated.
        if (!(*unit->outputBusses())[0]->setFormat(AVAudioFormat::standardFormat(44100.0, 2))) {
            fuzzing::fail("the output format is refused");
        }
        Error error;
        if (!unit->hostAllocate(error)) fuzzing::fail("render resources cannot be allocated");
        // The render block is fetched once and reused for every cycle.
        render = unit->renderBlock();
        // Runs whatever construction posted to the main queue before the first input arrives.
        testing_support::drainMainQueue();
    }

    void checkParameters() {
        for (const auto& param : unit->parameterTree()->allParameters()) {
            const AUValue v = param->value();
            // NaN compares false against both bounds, so only the isfinite test catches it.
            if (!std::isfinite(v) || v < param->minValue() || v > param->maxValue()) {
                fuzzing::fail("a state leaves a parameter outside its range");
            }
        }
    }

    void renderCycle() {
        for (std::uint32_t c = 0; c < 2; ++c) {
            // Each cycle points both buffers at this host's storage again: one channel each,
            // kFrames floats long.
            list.buffer(c) = AudioBuffer{1, kFrames * sizeof(float), samples.data() + c * kFrames};
        }
        const std::uint64_t start = position;
        // Fills the input with a sine that is twice as fast on the second channel and continues
        // from start, so consecutive cycles join up. A null input buffer is reported as no
        // connection.
        AURenderPullInputBlock pull = [start](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                              AUAudioFrameCount n, NSInteger, AudioBufferList* input) {
            for (std::uint32_t c = 0; c < input->mNumberBuffers; ++c) {
                auto* s = static_cast<float*>(input->mBuffers[c].mData);
                if (!s) return AUAudioUnitStatus(kAudioUnitErr_NoConnection);
                for (AUAudioFrameCount i = 0; i < n; ++i) {
                    s[i] = 0.5f * float(std::sin(0.01 * double(start + i) * (1.0 + c)));
                }
            }
            return AUAudioUnitStatus(noErr);
        };
        AudioTimeStamp ts{};
        ts.mSampleTime = double(start);
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        const AUAudioUnitStatus status = render(&flags, &ts, kFrames, 0, list.get(), &pull);
        // The position advances before the status check, so timestamps keep increasing even across
        // a failed cycle.
        position += kFrames;
        if (status != noErr) fuzzing::fail("a render cycle fails after a state");
        for (std::uint32_t c = 0; c < 2; ++c) {
            const auto* s = static_cast<const float*>(list.buffer(c).mData);
            for (AUAudioFrameCount i = 0; i < kFrames; ++i) {
                if (!std::isfinite(s[i])) fuzzing::fail("a state makes the unit render non-finite audio");
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host host;
    // A state as big as a host could store, well beyond what the unit's own state holds.
    PropertyListReadLimits caps;
    caps.maxValues = 1u << 16;
    caps.maxDecodedBytes = 8u << 20;
    // Input that is no property list, or whose top level is no dictionary, is skipped without
    // touching the unit.
    auto value = PropertyListSerialization::propertyList(std::span<const std::uint8_t>(data, size), nullptr, caps);
    if (value && value->dictionary()) {
        fuzzing::noteParsed();
        // The state goes in first, then the parameters are checked and a cycle renders, so a state
        // that only breaks rendering is still caught.
        host.unit->setFullState(*value->dictionary());
        host.checkParameters();
        host.renderCycle();
        const auto state = host.unit->fullState();
        if (!state) fuzzing::fail("the unit hands out no state");
        // Round trip: the unit's own state, set back, must hand out the same state again.
        host.unit->setFullState(state);
        if (host.unit->fullState() != state) fuzzing::fail("the unit's own state does not restore to itself");
    }
    // Drained for every input, including those that do not parse, so queued work does not pile up
    // between runs.
    testing_support::drainMainQueue();
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    // Mutations go through the property-list mutator instead of libFuzzer's default byte
    // mutations.
    return fuzzing::mutatePropertyList(data, size, maxSize, seed);
}
