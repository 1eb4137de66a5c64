// A render cycle only touches buffers that hold the whole cycle: an output buffer the host gave
// too small, or an input buffer the host's pull left too small, makes the cycle fail with
// kAudio_ParamError before anything is read or written, instead of reaching past the buffer.
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "support/RenderHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qovtest::AdapterHost;
using qovtest::ChannelBuffers;

constexpr AUAudioFrameCount kCycle = 256;
constexpr AUAudioFrameCount kShort = 128;
constexpr float kUntouched = 7.0f;

TEST(RenderBufferSizes, BuffersShorterThanTheCycleAreRefusedUntouched) {
    struct Case {
        const char* what;
        bool shortOutput[2];
        bool shortInput[2];
        AUAudioUnitStatus status;
    };
    const Case cases[] = {
        {"all buffers hold the cycle", {false, false}, {false, false}, noErr},
        {"output channel 0 short", {true, false}, {false, false}, kAudio_ParamError},
        {"output channel 1 short", {false, true}, {false, false}, kAudio_ParamError},
        {"pulled input channel 0 short", {false, false}, {true, false}, kAudio_ParamError},
        {"pulled input channel 1 short", {false, false}, {false, true}, kAudio_ParamError},
    };
    for (const Case& c : cases) {
        AdapterHost host;
        // Output: each channel in memory of exactly the size its buffer claims.
        std::vector<float> output[2];
        AudioBufferListHolder outList(2);
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            const AUAudioFrameCount frames = c.shortOutput[ch] ? kShort : kCycle;
            output[ch].assign(frames, kUntouched);
            outList.buffer(ch) = AudioBuffer{1, std::uint32_t(frames * sizeof(float)), output[ch].data()};
        }
        // Input: the host's pull points the buffers at its own memory, as hosts may.
        std::vector<float> input[2];
        for (std::uint32_t ch = 0; ch < 2; ++ch) input[ch].assign(c.shortInput[ch] ? kShort : kCycle, 0.25f);
        host.pullBlock = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount, NSInteger,
                             AudioBufferList* data) -> AUAudioUnitStatus {
            for (std::uint32_t ch = 0; ch < data->mNumberBuffers && ch < 2; ++ch) {
                data->mBuffers[ch].mData = input[ch].data();
                data->mBuffers[ch].mDataByteSize = std::uint32_t(input[ch].size() * sizeof(float));
            }
            return noErr;
        };

        EXPECT_EQ(host.render(kCycle, outList.get()), c.status) << c.what;
        if (c.status != noErr) {
            for (std::uint32_t ch = 0; ch < 2; ++ch) {
                for (float v : output[ch]) ASSERT_EQ(v, kUntouched) << c.what << ": channel " << ch;
            }
        }
    }
}

TEST(RenderBufferSizes, InPlaceRenderingIntoShortPulledInputIsRefused) {
    // The host asks to render in place; its pull left channel 1 shorter than the cycle.
    AdapterHost host;
    std::vector<float> input[2] = {std::vector<float>(kCycle, 0.25f), std::vector<float>(kShort, 0.25f)};
    host.pullBlock = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount, NSInteger,
                         AudioBufferList* data) -> AUAudioUnitStatus {
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            data->mBuffers[ch].mData = input[ch].data();
            data->mBuffers[ch].mDataByteSize = std::uint32_t(input[ch].size() * sizeof(float));
        }
        return noErr;
    };
    ChannelBuffers out(2, kCycle);
    EXPECT_EQ(host.render(kCycle, out.nullList()), kAudio_ParamError);
    for (float v : input[1]) ASSERT_EQ(v, 0.25f);
}

}  // namespace
