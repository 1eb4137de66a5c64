// One input or output connection point of an audio unit: its current format, how many channels
// it may carry, whether it is enabled and whether the host should allocate its buffers.
// Audio units create their busses on the main thread; hosts and bus arrays configure them there.
// Only `isEnabled` is read on the render thread (a render call refuses a disabled output bus),
// so it alone is atomic.
#pragma once

#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>

enum class AUAudioUnitBusType : NSInteger {
    Input = 1,
    Output = 2,
};

// Text of a bus type for descriptions ("input", "output").
const char* AUAudioUnitBusTypeName(AUAudioUnitBusType type);

class AUAudioUnitBus {
    struct Key {};

public:
    // Any channel count is allowed until the owner narrows it.
    static constexpr AUAudioChannelCount kUnlimitedChannels = std::numeric_limits<AUAudioChannelCount>::max();

    // [main-thread] A bus in `format`. Fails (null, with `error` set to -10868 when given) for a
    // missing format or one that is not float32 deinterleaved.
    static std::shared_ptr<AUAudioUnitBus> create(AVAudioFormatPtr format, Error* error = nullptr);

    AUAudioUnitBus(Key, AVAudioFormatPtr format);
    AUAudioUnitBus(const AUAudioUnitBus&) = delete;
    AUAudioUnitBus& operator=(const AUAudioUnitBus&) = delete;

    // [main-thread] The current format; never null.
    const AVAudioFormatPtr& format() const { return format_; }

    // [main-thread] Replaces the format. Refused with -10868 (format not supported), leaving the
    // old format in place, when the new one is missing, is not float32 deinterleaved or has more
    // channels than maximumChannelCount.
    bool setFormat(AVAudioFormatPtr format, Error& error);
    bool setFormat(AVAudioFormatPtr format);

    // [main-thread] Largest channel count setFormat accepts.
    AUAudioChannelCount maximumChannelCount() const { return maximumChannelCount_; }
    void setMaximumChannelCount(AUAudioChannelCount count) { maximumChannelCount_ = count; }

    // [any-thread] Enabled busses take part in rendering; true after creation.
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

    // [main-thread] Whether the host should hand this bus allocated buffers; true after creation.
    bool shouldAllocateBuffer() const { return shouldAllocateBuffer_; }
    void setShouldAllocateBuffer(bool value) { shouldAllocateBuffer_ = value; }

    // [main-thread] Optional display name.
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

    // [main-thread] Position and direction, set by the bus array that takes the bus in
    // (0 and output until then).
    NSInteger index() const { return index_; }
    void setIndex(NSInteger index) { index_ = index; }
    AUAudioUnitBusType busType() const { return busType_; }
    void setBusType(AUAudioUnitBusType type) { busType_ = type; }

    // [main-thread] Presentation latency the host reports for this bus, in seconds.
    double contextPresentationLatency() const { return contextPresentationLatency_; }
    void setContextPresentationLatency(double seconds) { contextPresentationLatency_ = seconds; }

    // One-line text: type, index, format, enabled state.
    std::string description() const;

private:
    static bool supported(const AVAudioFormatPtr& format, AUAudioChannelCount maximumChannels);

    AVAudioFormatPtr format_;
    AUAudioChannelCount maximumChannelCount_ = kUnlimitedChannels;
    std::atomic<bool> enabled_{true};
    bool shouldAllocateBuffer_ = true;
    std::optional<std::string> name_;
    NSInteger index_ = 0;
    AUAudioUnitBusType busType_ = AUAudioUnitBusType::Output;
    double contextPresentationLatency_ = 0.0;
};
