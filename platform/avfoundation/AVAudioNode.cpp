/*
 * Gives AVAudioNode its defaults: no busses, no formats and silent output. pullSource is the
 * helper subclasses call to render a source exactly once per render cycle.
 */
#include "platform/avfoundation/AVAudioNode.h"

#include <algorithm>

#include "platform/avfoundation/AVAudioRenderPlan.h"

AVAudioNode::~AVAudioNode() = default;
AVAudioFormatPtr AVAudioNode::inputFormatForBus(NSInteger) const { return nullptr; }
AVAudioFormatPtr AVAudioNode::outputFormatForBus(NSInteger) const { return nullptr; }
std::optional<std::string> AVAudioNode::nameForInputBus(NSInteger) const { return std::nullopt; }
std::optional<std::string> AVAudioNode::nameForOutputBus(NSInteger) const { return std::nullopt; }

bool AVAudioNode::prepareStep(AVAudioRenderStep&, Error&) { return true; }

AUAudioUnitStatus AVAudioNode::renderStep(AVAudioRenderStep& step, const AudioTimeStamp&, AUAudioFrameCount frames,
                                          std::int64_t) {
    for (float* ch : step.channels) std::fill_n(ch, frames, 0.0f);
    return 0;
}

AUAudioUnitStatus AVAudioNode::pullSource(AVAudioRenderStep& source, const AudioTimeStamp& timestamp,
                                          AUAudioFrameCount frames, std::int64_t cycle, float* const* into) {
    // A source already rendered this cycle is not rendered again; the caller gets the stored
    // status, and the output stays at source.channels.
    if (source.renderedCycle == cycle) return source.status;
    source.renderedCycle = cycle;
    // Without `into` the source renders into its own buffers. The channels point at the target
    // before renderStep, so the node writes there.
    float* const* target = into ? into : source.own.data();
    for (std::size_t c = 0; c < source.channels.size(); ++c) source.channels[c] = target[c];
    if (frames > source.maxFrames) return source.status = kAudioUnitErr_TooManyFramesToProcess;
    source.status = source.node->renderStep(source, timestamp, frames, cycle);
    // A failed render leaves silence for the nodes that read this output.
    if (source.status != 0) {
        for (float* ch : source.channels) std::fill_n(ch, frames, 0.0f);
    }
    return source.status;
}
