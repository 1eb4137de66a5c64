// The render plan an engine publishes for its render thread: the nodes that feed the output,
// in an order where every node comes after the nodes it pulls from, each with its output
// buffer allocated at plan time. A plan is immutable once published; the render thread only
// reads it and writes samples into its buffers. Built by AVAudioEngine under its mutex.
#pragma once

#include <memory>
#include <vector>

#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

class AVAudioNode;

struct AVAudioRenderStep;

// One connection as the render thread sees it: the source's step and the connection format
// (the format the source renders in). The mixer converts from it; `position` is the
// resampler's read position between cycles (the mixer's own state, render-thread only).
struct AVAudioRenderInput {
    AVAudioRenderStep* source = nullptr;
    AVAudioFormatPtr format;
    // The source's rate over the consumer's, fixed when the plan is built.
    double ratio = 1.0;
    // Rate conversion state (linear interpolation): fractional read position and the last
    // frame of the previous cycle, per channel. Position 0 is that last frame, so a new
    // input starts at 1: its first output frame is the source's first frame (there is no
    // earlier frame to start from, and starting from silence would put a click there).
    double phase = 1.0;
    std::vector<float> history;
    // Scratch for the converted source, frames the step may pull at most.
    std::vector<std::vector<float>> scratch;
};

// Where a step's output lives: a node renders into `channels`, which the puller points either
// at the step's own buffers or, to spare a copy, at buffers of the node that consumes the output
// (see AVAudioNode::pullSource). A node that passes audio on unchanged may instead point
// `channels` at the buffers that already hold it. Consumers read `channels` after the pull and
// copy only where it does not already point at their destination.
struct AVAudioRenderStep {
    std::shared_ptr<AVAudioNode> node;
    AVAudioFormatPtr format;  // of output bus 0
    AUAudioFrameCount maxFrames = 0;
    std::vector<std::vector<float>> samples;  // one per channel, maxFrames each
    std::vector<float*> own;                  // over `samples`
    std::vector<float*> channels;             // this cycle's output, one pointer per channel
    std::unique_ptr<AudioBufferListHolder> bufferList;  // one buffer per channel, for units
    std::vector<AVAudioRenderInput> inputs;
    // Node-specific render data (an audio unit's render and pull blocks).
    std::shared_ptr<void> data;
    // Set when the engine was rendering a plan without this node: the node comes into a
    // graph that is already playing (an effect may fade itself in).
    bool joinsRunningGraph = false;
    // The cycle this step last rendered, so a source pulled twice renders once.
    std::int64_t renderedCycle = -1;
    std::int32_t status = 0;
};

struct AVAudioRenderPlan {
    // Steps in pull order; the last one is the output node's.
    std::vector<std::unique_ptr<AVAudioRenderStep>> steps;
    AVAudioRenderStep* output = nullptr;
};
