/*
 * Keeps the list of enabled MIDI channels 0 to 15, which solo, mute, unmute and the all-variants
 * edit; filters reports whether a channel is blocked.
 */
#include "midi/live/ChannelFilter.h"

#include <algorithm>

namespace {
constexpr std::uint8_t kLastChannel = 15;
}

ChannelFilter::ChannelFilter() {
    channels_.reserve(kLastChannel + 1);
    enableAll();
}

void ChannelFilter::enableAll() {
    channels_.clear();
    for (std::uint8_t c = 0; c <= kLastChannel; ++c) channels_.push_back(c);
}

void ChannelFilter::reset() { enableAll(); }

// True means blocked; channels above 15 are never added, so they always filter.
bool ChannelFilter::filters(std::uint8_t channel) const {
    return std::find(channels_.begin(), channels_.end(), channel) == channels_.end();
}

void ChannelFilter::solo(std::uint8_t channel) {
    if (channel > kLastChannel) return;
    channels_.clear();
    channels_.push_back(channel);
}

void ChannelFilter::mute(std::uint8_t channel) {
    if (channel > kLastChannel) return;
    auto it = std::find(channels_.begin(), channels_.end(), channel);
    if (it != channels_.end()) channels_.erase(it);
}

void ChannelFilter::unmute(std::uint8_t channel) {
    // The filters check prevents duplicates, so a single mute's erase of one entry fully removes a
    // channel.
    if (channel > kLastChannel || !filters(channel)) return;
    channels_.push_back(channel);
}

void ChannelFilter::unmuteAll() { enableAll(); }

void ChannelFilter::muteAll() { channels_.clear(); }
