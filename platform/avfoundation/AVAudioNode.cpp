#include "platform/avfoundation/AVAudioNode.h"

AVAudioNode::~AVAudioNode() = default;
AVAudioFormatPtr AVAudioNode::inputFormatForBus(NSInteger) const { return nullptr; }
AVAudioFormatPtr AVAudioNode::outputFormatForBus(NSInteger) const { return nullptr; }
std::optional<std::string> AVAudioNode::nameForInputBus(NSInteger) const { return std::nullopt; }
std::optional<std::string> AVAudioNode::nameForOutputBus(NSInteger) const { return std::nullopt; }
