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
#include "platform/foundation/Error.h"

class AVAudioEngine;
struct AVAudioRenderStep;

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

    // [main-thread, engine mutex held] Called when a plan including this node is built while
    // the engine runs, with the step's format set: an audio unit sets its bus formats and
    // allocates here. The render thread is not using the node then.
    virtual bool prepareStep(AVAudioRenderStep& step, Error& error);
    // [main-thread, engine mutex held] True when prepareStep would change what the current
    // plan's render thread uses (an audio unit reallocating): the engine then stops rendering
    // the old plan first.
    virtual bool prepareChangesRender(const AVAudioRenderStep&) const { return false; }
    // [main-thread, engine mutex held] The node left the graph or the engine stopped: free
    // what prepareStep took.
    virtual void releaseRender() {}
    // [render-thread] Fills step.channels with `frames` frames (the default: silence).
    // Allocates nothing, takes no lock.
    virtual AUAudioUnitStatus renderStep(AVAudioRenderStep& step, const AudioTimeStamp& timestamp,
                                         AUAudioFrameCount frames, std::int64_t cycle);
    // [render-thread] Renders `source` for this cycle (once per cycle; a second pull returns
    // the first one's status). With `into` (one buffer of at least `frames` frames per channel
    // of the source) the source renders straight into those buffers; either way its output is
    // at source.channels afterwards, which may point elsewhere (a node passing audio on).
    static AUAudioUnitStatus pullSource(AVAudioRenderStep& source, const AudioTimeStamp& timestamp,
                                        AUAudioFrameCount frames, std::int64_t cycle, float* const* into = nullptr);

private:
    friend class AVAudioEngine;
    AVAudioEngine* engine_ = nullptr;
};
