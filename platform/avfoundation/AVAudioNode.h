// AVAudioNode: one processing node of an audio engine graph, with its input and output busses,
// formats, latencies and the engine it is attached to. Nodes are made, attached, detached and
// queried on the main thread. AVAudioUnit (AVAudioUnitEffect.h) is the node that hosts an
// audio unit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/avfoundation/AVAudioTime.h"

class AVAudioEngine;

class AVAudioNode : public std::enable_shared_from_this<AVAudioNode> {
public:
    virtual ~AVAudioNode();
    AVAudioNode(const AVAudioNode&) = delete;
    AVAudioNode& operator=(const AVAudioNode&) = delete;

    // [main-thread] The engine the node is attached to; null when detached.
    AVAudioEngine* engine() const { return engine_; }
    // [main-thread] Time of the last rendered cycle; absent while the node has not rendered.
    virtual std::optional<AVAudioTime> lastRenderTime() const { return std::nullopt; }
    // [main-thread] Processing latency in seconds.
    virtual double latency() const { return 0.0; }
    // [main-thread] Latency from this node's output to the device, in seconds.
    virtual double outputPresentationLatency() const { return 0.0; }
    virtual NSInteger numberOfInputs() const { return 0; }
    virtual NSInteger numberOfOutputs() const { return 0; }
    // [main-thread] Format and name of a bus; null / absent for a bus the node does not have.
    virtual AVAudioFormatPtr inputFormatForBus(NSInteger bus) const;
    virtual AVAudioFormatPtr outputFormatForBus(NSInteger bus) const;
    virtual std::optional<std::string> nameForInputBus(NSInteger bus) const;
    virtual std::optional<std::string> nameForOutputBus(NSInteger bus) const;

protected:
    AVAudioNode() = default;

private:
    friend class AVAudioEngine;
    AVAudioEngine* engine_ = nullptr;
};
