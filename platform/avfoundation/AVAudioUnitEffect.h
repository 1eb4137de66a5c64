// AVAudioUnit: an engine node that hosts one audio unit, reached both as the unit object
// (`auAudioUnit`) and through its C-level instance handle (`audioUnit`, for
// AudioUnitSetParameter). AVAudioUnitEffect is the node for an effect unit; it instantiates
// its component synchronously from the component registry (the platform's built-in units are
// registered first). All calls are [main-thread].
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/audiotoolbox/AUComponent.h"
#include "platform/avfoundation/AVAudioNode.h"

class AVAudioUnit : public AVAudioNode {
public:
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

private:
    AudioComponentDescription description_;
    std::shared_ptr<AUAudioUnit> unit_;
    AudioUnit handle_ = nullptr;
};

class AVAudioUnitEffect : public AVAudioUnit {
public:
    // [main-thread] A node hosting a new instance of the first component matching
    // `description`; always a node (without a unit when instantiation failed).
    explicit AVAudioUnitEffect(const AudioComponentDescription& description);

    // Whether the engine should pass the input through unprocessed.
    bool bypass() const { return bypass_; }
    void setBypass(bool bypass) { bypass_ = bypass; }

private:
    bool bypass_ = false;
};
