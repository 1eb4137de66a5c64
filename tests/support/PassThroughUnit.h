// A stereo effect unit for host-side tests: copies its input to its output times a fixed gain
// (1 = pass-through) plus a fixed offset (0), refuses anything but two channels in and out,
// and can be told to fail its allocation, to take its time allocating, or to report MIDI
// output names. Registered under "aumf"/"tpas"/"QOVT".
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"

namespace testing_support {

inline constexpr AudioComponentDescription kPassThroughDescription{0x61756D66u /*aumf*/, 0x74706173u /*tpas*/,
                                                                   0x514F5654u /*QOVT*/, 2, 0};

class PassThroughUnit : public AUAudioUnit {
public:
    PassThroughUnit(const AudioComponentDescription& d, AudioComponentInstantiationOptions o, std::optional<Error>& e)
        : AUAudioUnit(d, o, e) {
        // Both busses start as 44.1 kHz stereo. A host that changes either bus to another channel
        // count makes the next allocation fail.
        auto format = AVAudioFormat::standardFormat(44100.0, 2);
        in_ = AUAudioUnitBus::create(format);
        out_ = AUAudioUnitBus::create(format);
    }
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override {
        // Each array is built on the first call and then reused, so every call returns the same
        // object.
        if (!inArray_) inArray_ = std::make_shared<AUAudioUnitBusArray>(weak_from_this(), AUAudioUnitBusType::Input, std::vector{in_});
        return inArray_;
    }
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override {
        if (!outArray_) outArray_ = std::make_shared<AUAudioUnitBusArray>(weak_from_this(), AUAudioUnitBusType::Output, std::vector{out_});
        return outArray_;
    }
    std::vector<std::string> MIDIOutputNames() override { return midiNames; }
    bool allocateRenderResources(Error& error) override {
        // The counter also counts allocations that fail. Because the sleep comes before the
        // checks, a slow failure can be tested too.
        ++allocations;
        std::this_thread::sleep_for(allocationTime);
        if (failAllocation || in_->format()->channelCount() != 2 || out_->format()->channelCount() != 2) {
            error = Error::osStatus(kAudioUnitErr_FormatNotSupported);
            return false;
        }
        return true;
    }
    AUInternalRenderBlock internalRenderBlock() override {
        ++renderBlockReads;
        // gain and offset are copied into the block when it is requested, so later changes reach
        // only blocks requested afterwards; renderBlockReads counts these requests.
        return [gain = gain, offset = offset](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames,
                             NSInteger, AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock* pull) {
            // Without a pull block there is no input to copy, so rendering reports no connection.
            if (!pull || !*pull) return AUAudioUnitStatus(kAudioUnitErr_NoConnection);
            // The input is pulled straight into out, so the output buffers already hold the input
            // and the loop below changes them in place.
            const AUAudioUnitStatus s = (*pull)(flags, ts, frames, 0, out);  // in place
            if (s != 0) return s;
            // With gain 1 and offset 0 the samples pass untouched; gain 0.5 with offset 0.25 turns
            // a 1.0 sample into 0.75.
            if (gain != 1.0f || offset != 0.0f) {
                for (std::uint32_t c = 0; c < out->mNumberBuffers; ++c) {
                    auto* d = static_cast<float*>(out->mBuffers[c].mData);
                    for (AUAudioFrameCount i = 0; i < frames; ++i) d[i] = d[i] * gain + offset;
                }
            }
            return AUAudioUnitStatus(0);
        };
    }

    float gain = 1.0f;
    float offset = 0.0f;
    bool failAllocation = false;
    std::chrono::milliseconds allocationTime{0};
    std::vector<std::string> midiNames;
    // Both counters are atomic, so a test can read them while another thread allocates or renders.
    std::atomic<int> allocations{0};
    std::atomic<int> renderBlockReads{0};

private:
    std::shared_ptr<AUAudioUnitBus> in_, out_;
    std::shared_ptr<AUAudioUnitBusArray> inArray_, outArray_;
};

// [any-thread] Registers the pass-through component once (later calls change nothing).
inline void registerPassThroughComponent() {
    // A function-local static is initialised exactly once even when several threads call at the
    // same time, which makes repeat and concurrent calls register nothing more.
    static const bool done = [] {
        AudioComponentRegistry::shared().registerComponent(
            kPassThroughDescription, "QOVT: Pass Through", 1,
            [](const AudioComponentDescription& d, AudioComponentInstantiationOptions o)
                -> std::expected<std::shared_ptr<AUAudioUnit>, Error> {
                std::optional<Error> e;
                auto unit = std::make_shared<PassThroughUnit>(d, o, e);
                // The constructor reports failure through e; the factory then returns that error
                // instead of the unit.
                if (e) return std::unexpected(*e);
                return unit;
            });
        return true;
    }();
    (void)done;
}

}  // namespace testing_support
