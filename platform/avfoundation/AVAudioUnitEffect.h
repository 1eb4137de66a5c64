// AVAudioUnit: an engine node that hosts one audio unit, reached both as the unit object
// (`auAudioUnit`) and through its C-level instance handle (`audioUnit`, for
// AudioUnitSetParameter). AVAudioUnitEffect is the node for an effect unit; it instantiates
// its component synchronously from the component registry (the platform's built-in units are
// registered first). All calls are [main-thread].
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/audiotoolbox/AUComponent.h"
#include "platform/avfoundation/AVAudioNode.h"

class AVAudioUnit : public AVAudioNode {
public:
    using InstantiationHandler = std::function<void(std::shared_ptr<AVAudioUnit> unit, std::optional<Error> error)>;
    // [any-thread] Makes a node for the first registered component matching `description`
    // on a worker thread (never the caller's) and calls `completion` exactly once there: with
    // the node (an effect node for effect and music-effect types), or with null and the error
    // (no component, or the component's factory failed).
    static void instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                            InstantiationHandler completion);

    const AudioComponentDescription& audioComponentDescription() const { return description_; }
    // The hosted unit; null when its component could not be instantiated.
    const std::shared_ptr<AUAudioUnit>& auAudioUnit() const { return unit_; }
    // The unit's instance handle; null when there is no unit (or it offers no C-level access).
    AudioUnit audioUnit() const { return handle_; }
    // The unit's name; absent without a unit.
    std::optional<std::string> name() const;

    double latency() const override;
    NSInteger numberOfInputs() const override;
    NSInteger numberOfOutputs() const override;
    AVAudioFormatPtr inputFormatForBus(NSInteger bus) const override;
    AVAudioFormatPtr outputFormatForBus(NSInteger bus) const override;
    std::optional<std::string> nameForInputBus(NSInteger bus) const override;
    std::optional<std::string> nameForOutputBus(NSInteger bus) const override;

protected:
    explicit AVAudioUnit(const AudioComponentDescription& description);
    // A node around a unit made elsewhere (instantiate).
    explicit AVAudioUnit(std::shared_ptr<AUAudioUnit> unit);

    // Engine hosting: bus formats and allocation when the plan is built, the unit's render
    // block read once per allocation, the input pulled through the unit's pull block.
    bool prepareStep(AVAudioRenderStep& step, Error& error) override;
    bool prepareChangesRender(const AVAudioRenderStep& step) const override;
    void releaseRender() override;
    AUAudioUnitStatus renderStep(AVAudioRenderStep& step, const AudioTimeStamp& timestamp, AUAudioFrameCount frames,
                                 std::int64_t cycle) override;

private:
    AudioComponentDescription description_;
    std::shared_ptr<AUAudioUnit> unit_;
    AudioUnit handle_ = nullptr;
    // What the unit was last allocated with (main thread, engine mutex).
    AVAudioFormatPtr allocatedInput_;
    AVAudioFormatPtr allocatedOutput_;
    std::shared_ptr<const AURenderBlock> block_;
};

class AVAudioUnitEffect : public AVAudioUnit {
public:
    // [main-thread] A node hosting a new instance of the first component matching
    // `description`; always a node (without a unit when instantiation failed).
    explicit AVAudioUnitEffect(const AudioComponentDescription& description);
    // [any-thread] A node hosting `unit`.
    explicit AVAudioUnitEffect(std::shared_ptr<AUAudioUnit> unit);

    // Whether the engine should pass the input through unprocessed.
    bool bypass() const { return bypass_; }
    void setBypass(bool bypass) { bypass_ = bypass; }

private:
    bool bypass_ = false;
};
