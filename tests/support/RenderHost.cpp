/*
 * Builds render-event chains and channel buffers, and drives the kernel adapter the way a host
 * does. RenderEventList gives each event its own zeroed run of AURenderEvent units and links it
 * after the current tail, so head() walks the events in the order they were added. ChannelBuffers
 * owns one float vector per channel and points its buffer list at them. AdapterHost creates the
 * adapter and a pull block that serves `input`. Each render call stamps the current sampleTime,
 * advances it by the frame count and then drains the main queue.
 */
#include "support/RenderHost.h"

#include "platform/avfoundation/AVAudioFormat.h"
#include "platform/dispatch/DispatchTesting.h"

#include <algorithm>
#include <cmath>

namespace qovtest {

AURenderEvent& RenderEventList::append(std::size_t units) {
    storage_.push_back(std::make_unique<AURenderEvent[]>(units));  // value-initialised: zeroed
    AURenderEvent* event = storage_.back().get();
    // The first event becomes the head, and later ones hang off the previous tail's head.next. The
    // new event's own next stays null from the zeroing, which ends the chain.
    if (tail_) {
        tail_->head.next = event;
    } else {
        head_ = event;
    }
    tail_ = event;
    return *event;
}

AURenderEvent& RenderEventList::addParameter(const ParameterEventSpec& p) {
    AURenderEvent& e = append(1);
    e.parameter.eventSampleTime = p.time;
    e.parameter.eventType = p.type;
    e.parameter.rampDurationSampleFrames = p.rampDuration;
    e.parameter.parameterAddress = p.address;
    e.parameter.value = p.value;
    return e;
}

AURenderEvent& RenderEventList::addMIDI(AUEventSampleTime time, std::vector<std::uint8_t> bytes,
                                        AURenderEventType type, std::uint8_t cable) {
    // At least three data bytes are reserved, so a short message still fills the record's own data
    // field. The total is rounded up to whole units: a size of one unit plus one byte allocates
    // two units.
    const std::size_t bytesNeeded = offsetof(AUMIDIEvent, data) + std::max<std::size_t>(bytes.size(), 3);
    AURenderEvent& e = append((bytesNeeded + sizeof(AURenderEvent) - 1) / sizeof(AURenderEvent));
    e.MIDI.eventSampleTime = time;
    e.MIDI.eventType = type;
    // The length counts the bytes actually given, even when fewer than the three reserved.
    e.MIDI.length = std::uint16_t(bytes.size());
    e.MIDI.cable = cable;
    // The data run on past the three bytes of the record into the same allocation.
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t*>(&e) + offsetof(AUMIDIEvent, data));
    return e;
}

AURenderEvent& RenderEventList::addRaw(AUEventSampleTime time, AURenderEventType type) {
    AURenderEvent& e = append(1);
    e.head.eventSampleTime = time;
    e.head.eventType = type;
    return e;
}

void RenderEventList::clear() {
    storage_.clear();
    head_ = tail_ = nullptr;
}

ChannelBuffers::ChannelBuffers(std::uint32_t channels, AUAudioFrameCount frames)
    : frames_(frames), samples_(channels, std::vector<float>(frames, 0.0f)), list_(channels), nullList_(channels) {
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Each buffer is mono, and its byte size is frames times four bytes of float.
        list_.buffer(c) = AudioBuffer{1, std::uint32_t(frames * sizeof(float)), samples_[c].data()};
    }
}

AudioBufferList* ChannelBuffers::nullList() {
    // The list is refilled on every call, so data pointers or sizes left in it by an earlier
    // in-place render are reset to null.
    for (std::uint32_t c = 0; c < channels(); ++c) {
        nullList_.buffer(c) = AudioBuffer{1, std::uint32_t(frames_ * sizeof(float)), nullptr};
    }
    return nullList_.get();
}

void ChannelBuffers::fill(const std::function<float(std::uint32_t, AUAudioFrameCount)>& value) {
    for (std::uint32_t c = 0; c < channels(); ++c) {
        for (AUAudioFrameCount i = 0; i < frames_; ++i) samples_[c][i] = value(c, i);
    }
}

float testSignal(std::uint32_t channel, std::uint64_t sampleIndex) {
    // Time in seconds at 48 kHz. Channel 0 mixes 441 and 1873 Hz, and every other channel mixes
    // 553 and 2311 Hz, with the second tone shifted by 0.3 rad per channel index. The peak stays
    // at or below 0.75. At index 0, channel 0 gives 0 and channel 1 gives 0.25·sin(0.3) ≈ 0.074.
    const double t = double(sampleIndex) / 48000.0;
    const double f1 = channel == 0 ? 441.0 : 553.0;
    const double f2 = channel == 0 ? 1873.0 : 2311.0;
    return float(0.5 * std::sin(2.0 * M_PI * f1 * t) + 0.25 * std::sin(2.0 * M_PI * f2 * t + 0.3 * channel));
}

AdapterHost::AdapterHost(Options options) : sampleTime(options.startSampleTime) {
    adapter_ = QOV_Dudurod_ExtensionDSPKernelAdapter::create();
    adapter_->setMaximumFramesToRender(options.maximumFrames);
    if (options.outputBusRate > 0.0) {
        adapter_->outputBus()->setFormat(AVAudioFormat::standardFormat(options.outputBusRate, 2));
    }
    if (options.allocate) adapter_->allocateRenderResources();
    // Counts each pull and writes input(channel, absolute index) into every buffer of the list the
    // adapter passes.
    pullBlock = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp, AUAudioFrameCount frames,
                       NSInteger, AudioBufferList* data) -> AUAudioUnitStatus {
        ++pulls;
        // The timestamp's sample time is the absolute index of the first frame. A pull at 1024 for
        // 256 frames serves indices 1024 to 1279, the same values as expectedInput(1024, 256).
        const auto start = static_cast<std::uint64_t>(static_cast<std::int64_t>(timestamp->mSampleTime));
        for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c) {
            auto* samples = static_cast<float*>(data->mBuffers[c].mData);
            for (AUAudioFrameCount i = 0; i < frames; ++i) samples[i] = input(c, start + i);
            data->mBuffers[c].mDataByteSize = frames * sizeof(float);
        }
        return noErr;
    };
    // Runs any jobs the adapter queued while being set up, so the first test cycle starts with an
    // empty queue.
    testing_support::drainMainQueue();
}

AUAudioUnitStatus AdapterHost::render(AUAudioFrameCount frames, AudioBufferList* output, const AURenderEvent* events,
                                      bool withPull) {
    AudioTimeStamp ts{};
    ts.mSampleTime = sampleTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    const AUAudioUnitStatus status =
        adapter_->render(&flags, &ts, frames, 0, output, events, withPull ? &pullBlock : nullptr);
    // Advanced after the call, so the next cycle continues where this one ended whatever the
    // status.
    sampleTime += frames;
    testing_support::drainMainQueue();
    return status;
}

AUAudioUnitStatus AdapterHost::renderWithBlock(AUAudioFrameCount frames, AudioBufferList* output,
                                               const AURenderEvent* events, bool withPull) {
    // The block is fetched once and reused for every later cycle.
    if (!block_) block_ = adapter_->internalRenderBlock();
    AudioTimeStamp ts{};
    ts.mSampleTime = sampleTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    const AUAudioUnitStatus status = block_(&flags, &ts, frames, 0, output, events, withPull ? &pullBlock : nullptr);
    sampleTime += frames;
    testing_support::drainMainQueue();
    return status;
}

ChannelBuffers AdapterHost::expectedInput(std::uint64_t start, AUAudioFrameCount frames, std::uint32_t channels) const {
    ChannelBuffers buffers(channels, frames);
    // Uses the same index arithmetic as the pull block, so the result matches what a cycle at
    // `start` was served.
    buffers.fill([&](std::uint32_t c, AUAudioFrameCount i) { return input(c, start + i); });
    return buffers;
}

}  // namespace qovtest
