// ChannelFilter: the set of enabled MIDI channels (0 to 15) of a render-event list processor,
// with a mixing desk's channel buttons on it (solo, mute, unmute, mute all, unmute all, reset).
// filters(channel) is true for a channel whose events are dropped.
// Not synchronised: the owner serialises channel changes with the processor's runs. Room for
// 16 channels is reserved at construction, so no operation allocates afterwards.
#pragma once

#include <cstdint>
#include <vector>

class ChannelFilter {
public:
    // [any-thread] All 16 channels enabled. Each final subclass calls its own reset() at the end
    // of its constructor, so its override runs once its fields are set.
    ChannelFilter();
    virtual ~ChannelFilter() = default;
    ChannelFilter(const ChannelFilter&) = delete;
    ChannelFilter& operator=(const ChannelFilter&) = delete;

    // [any-thread] Enables channels 0 to 15 in ascending order.
    virtual void reset();
    // [any-thread] True when `channel` is not enabled (any value above 15 is never enabled).
    bool filters(std::uint8_t channel) const;
    // [any-thread] Only `channel` stays enabled; above 15 nothing changes.
    void solo(std::uint8_t channel);
    // [any-thread] Disables `channel`; above 15 nothing changes.
    void mute(std::uint8_t channel);
    // [any-thread] Enables `channel` (appended after the others); above 15 nothing changes.
    void unmute(std::uint8_t channel);
    // [any-thread] Same as reset() of this class.
    void unmuteAll();
    // [any-thread] Disables every channel.
    void muteAll();

    // [any-thread] The enabled channels, in the order they were enabled.
    const std::vector<std::uint8_t>& channels() const { return channels_; }

private:
    void enableAll();

    std::vector<std::uint8_t> channels_;
};
