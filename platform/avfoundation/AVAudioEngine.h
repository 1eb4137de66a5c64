// AVAudioEngine: the audio graph that owns its attached nodes. Only attaching and detaching
// nodes is offered here; the engine neither connects nor renders yet. [main-thread]
#pragma once

#include <memory>
#include <vector>

#include "platform/avfoundation/AVAudioNode.h"

class AVAudioEngine {
public:
    AVAudioEngine() = default;
    // Detaches every node still attached.
    ~AVAudioEngine();
    AVAudioEngine(const AVAudioEngine&) = delete;
    AVAudioEngine& operator=(const AVAudioEngine&) = delete;

    // [main-thread] Takes `node` into the engine. False (nothing changes) for a null node or
    // one attached to another engine; attaching a node twice to this engine changes nothing.
    bool attach(const std::shared_ptr<AVAudioNode>& node);
    // [main-thread] Lets go of `node`; false when it is not attached to this engine.
    bool detach(const std::shared_ptr<AVAudioNode>& node);
    // [main-thread] The attached nodes in attach order.
    const std::vector<std::shared_ptr<AVAudioNode>>& attachedNodes() const { return nodes_; }

private:
    std::vector<std::shared_ptr<AVAudioNode>> nodes_;
};
