// The platform's built-in peak limiter, component type "aufx", subtype "lmtr", manufacturer
// "appl" ("Apple: AUPeakLimiter"): an effect audio unit with one input and one output bus
// (standard 44100 Hz stereo until a host sets another format; at most 8 channels), its own
// frame limit (512 until set) and three global parameters set through AudioUnitSetParameter:
// 0 attack time (s, 0.001–0.03, default 0.012), 1 decay time (s, 0.001–0.06, default 0.024),
// 2 pre-gain (dB, -40–40, default 0). Values outside a range are clamped.
//
// Its render block pulls input bus 0 through the given pull block into the output buffers
// (its own buffers when the host passes null data pointers) and limits them in place with
// PeakLimiterDSP. The render block keeps only the unit's render state alive, never the unit.
// Configuration runs on the host's thread; the render block on the render thread, where it
// allocates nothing and takes no lock.
#pragma once

#include <memory>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/audiotoolbox/AUComponent.h"

class AUAudioUnitBus;

class BuiltInPeakLimiter : public AUAudioUnit, public OpaqueAudioComponentInstance {
public:
    static constexpr AudioComponentDescription kDescription{fourCC("aufx"), fourCC("lmtr"), fourCC("appl"), 0, 0};
    static constexpr const char* kComponentName = "Apple: AUPeakLimiter";
    static constexpr std::uint32_t kComponentVersion = 0x10000;
    static constexpr double kDefaultSampleRate = 44100.0;
    static constexpr AUAudioChannelCount kMaximumChannels = 8;

    enum ParameterID : AudioUnitParameterID {
        kAttackTime = kLimiterParam_AttackTime,
        kDecayTime = kLimiterParam_DecayTime,
        kPreGain = kLimiterParam_PreGain
    };

    // [main-thread] Use the registry (or AVAudioUnitEffect) to make one.
    BuiltInPeakLimiter(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                       std::optional<Error>& error);
    ~BuiltInPeakLimiter() override;

    // [main-thread] Properties.
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override;
    double latency() override { return 0.0; }
    double tailTime() override { return 0.0; }
    bool canProcessInPlace() override { return true; }
    // [main-thread] Takes effect at once for the render check; buffers follow at allocation.
    void setMaximumFramesToRender(AUAudioFrameCount frames) override;

    // [main-thread] Refused with -10868 when the two busses' channel counts differ; sizes the
    // unit's own buffers for the frame limit and prepares the limiter at the output rate.
    bool allocateRenderResources(Error& error) override;
    void deallocateRenderResources() override;
    // [main-thread] Lets the limiter's gain return to unity at once.
    void reset() override;
    // [main-thread] The render function; calling it is [render-thread]. It answers -10867 before
    // allocation, -10874 above the frame limit, -10877 for a bus other than 0, -10876 without a
    // pull block, -10868 when the buffer list does not have one buffer per channel, or the pull
    // block's failure.
    AUInternalRenderBlock internalRenderBlock() override;

    // [any-thread, not render] Parameter access through the instance handle.
    OSStatus setInstanceParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue value, std::uint32_t bufferOffsetInFrames) override;
    OSStatus getInstanceParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue& value) override;

    struct RenderState;

private:
    std::shared_ptr<AUAudioUnitBus> inputBus_;
    std::shared_ptr<AUAudioUnitBus> outputBus_;
    std::shared_ptr<AUAudioUnitBusArray> inputArray_;
    std::shared_ptr<AUAudioUnitBusArray> outputArray_;
    std::shared_ptr<RenderState> state_;
};

// [any-thread] Registers the platform's built-in components (the peak limiter) in the shared
// registry unless they are already there. Safe to call any number of times.
void registerBuiltInAudioComponents();
