#include "platform/avfoundation/AVAudioEngine.h"

#include <algorithm>

AVAudioEngine::~AVAudioEngine() {
    for (auto& node : nodes_) node->engine_ = nullptr;
}

bool AVAudioEngine::attach(const std::shared_ptr<AVAudioNode>& node) {
    if (!node) return false;
    if (node->engine_ == this) return true;
    if (node->engine_) return false;
    node->engine_ = this;
    nodes_.push_back(node);
    return true;
}

bool AVAudioEngine::detach(const std::shared_ptr<AVAudioNode>& node) {
    if (!node || node->engine_ != this) return false;
    node->engine_ = nullptr;
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
    return true;
}
