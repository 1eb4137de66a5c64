/*
 * Checks the format, PCM buffer and bus types against one another. Formats made by standardFormat
 * or create are compared field by field with sameFormat. Buffers built from a format expose the
 * same sample memory through both buffer lists and floatChannelData. A bus accepts a format only
 * if it is Float32, deinterleaved and within its channel limit. Each test builds its own objects,
 * so no state passes between tests.
 */
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/avfoundation/AVAudioFormat.h"
#include "platform/avfoundation/AVAudioPCMBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(AVAudioFormat, StandardFormatIsFloat32Deinterleaved) {
    auto format = AVAudioFormat::standardFormat(48000.0, 2);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sampleRate(), 48000.0);
    EXPECT_EQ(format->channelCount(), 2u);
    EXPECT_EQ(format->commonFormat(), AVAudioCommonFormat::PCMFormatFloat32);
    EXPECT_FALSE(format->isInterleaved());
    EXPECT_TRUE(format->isStandard());
    EXPECT_EQ(format->bufferCount(), 2u);
    // Deinterleaved, so one frame in one buffer is a single Float32 sample of 4 bytes, not 8 for
    // both channels.
    EXPECT_EQ(format->bytesPerFrame(), 4u);
    EXPECT_EQ(format->description(), "2 ch, 48000 Hz, Float32, deinterleaved");
    EXPECT_EQ(format->settings().at("AVSampleRateKey"), 48000.0);
    EXPECT_EQ(format->settings().at("AVLinearPCMIsNonInterleaved"), 1.0);
}

TEST(AVAudioFormat, RefusesValuesThatDescribeNoFormat) {
    // A zero channel count is refused, and so are zero, negative and NaN rates and the OtherFormat
    // common format, even with a valid rate and count.
    EXPECT_FALSE(AVAudioFormat::standardFormat(48000.0, 0));
    EXPECT_FALSE(AVAudioFormat::standardFormat(0.0, 2));
    EXPECT_FALSE(AVAudioFormat::standardFormat(-44100.0, 2));
    EXPECT_FALSE(AVAudioFormat::standardFormat(std::nan(""), 2));
    EXPECT_FALSE(AVAudioFormat::create(AVAudioCommonFormat::OtherFormat, 48000.0, 2, false));
}

TEST(AVAudioFormat, EqualityComparesEveryField) {
    auto a = AVAudioFormat::standardFormat(48000.0, 2);
    EXPECT_TRUE(sameFormat(a, AVAudioFormat::standardFormat(48000.0, 2)));
    EXPECT_FALSE(sameFormat(a, AVAudioFormat::standardFormat(44100.0, 2)));
    EXPECT_FALSE(sameFormat(a, AVAudioFormat::standardFormat(48000.0, 1)));
    EXPECT_FALSE(sameFormat(a, AVAudioFormat::create(AVAudioCommonFormat::PCMFormatFloat32, 48000.0, 2, true)));
    EXPECT_FALSE(sameFormat(a, AVAudioFormat::create(AVAudioCommonFormat::PCMFormatInt16, 48000.0, 2, false)));
    // A null format never matches a real one, but two nulls count as the same.
    EXPECT_FALSE(sameFormat(a, nullptr));
    EXPECT_TRUE(sameFormat(nullptr, nullptr));
}

TEST(AVAudioPCMBuffer, HoldsOneSilentBufferPerChannelInBothLists) {
    auto buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(44100.0, 2), 512);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameCapacity(), 512u);
    EXPECT_EQ(buffer->frameLength(), 0u);
    // Both lists must point at the same per-channel memory, one channel per buffer, with each
    // buffer distinct and silent at the start.
    const AudioBufferList* original = buffer->audioBufferList();
    AudioBufferList* mutableList = buffer->mutableAudioBufferList();
    ASSERT_EQ(original->mNumberBuffers, 2u);
    ASSERT_EQ(mutableList->mNumberBuffers, 2u);
    EXPECT_NE(original->mBuffers[0].mData, original->mBuffers[1].mData);
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(original->mBuffers[c].mData, mutableList->mBuffers[c].mData);
        EXPECT_EQ(original->mBuffers[c].mNumberChannels, 1u);
        EXPECT_EQ(buffer->floatChannelData()[c], original->mBuffers[c].mData);
        for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(buffer->floatChannelData()[c][i], 0.0f);
    }

    // The whole capacity is writable (ASan checks the bounds).
    std::memset(buffer->floatChannelData()[1], 0, 512 * sizeof(float));

    // Setting the length updates mDataByteSize in both lists: 512 frames × 4 bytes = 2048. A
    // length of 513 is above capacity, so it is refused and the length stays 512.
    EXPECT_TRUE(buffer->setFrameLength(512));
    EXPECT_EQ(original->mBuffers[1].mDataByteSize, 2048u);
    EXPECT_EQ(mutableList->mBuffers[0].mDataByteSize, 2048u);
    EXPECT_FALSE(buffer->setFrameLength(513));
    EXPECT_EQ(buffer->frameLength(), 512u);
}

TEST(AVAudioPCMBuffer, InterleavedFormatHasOneBufferOfAllChannels) {
    auto buffer = AVAudioPCMBuffer::create(
        AVAudioFormat::create(AVAudioCommonFormat::PCMFormatFloat32, 48000.0, 2, true), 64);
    ASSERT_TRUE(buffer);
    // Interleaved, so one buffer carries both channels, stride is 2, and 64 frames take 64 × 2
    // channels × 4 bytes = 512 bytes.
    EXPECT_EQ(buffer->audioBufferList()->mNumberBuffers, 1u);
    EXPECT_EQ(buffer->audioBufferList()->mBuffers[0].mNumberChannels, 2u);
    EXPECT_EQ(buffer->stride(), 2u);
    EXPECT_TRUE(buffer->setFrameLength(64));
    EXPECT_EQ(buffer->audioBufferList()->mBuffers[0].mDataByteSize, 64u * 8u);
    EXPECT_FALSE(AVAudioPCMBuffer::create(nullptr, 64));
}

// A new bus starts enabled, allocating, unnamed and with zero latency. With no maximum channel
// count set, an 8-channel standard format is accepted.
TEST(AUAudioUnitBus, StartsEnabledUnlimitedAndAllocating) {
    auto bus = AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000.0, 2));
    ASSERT_TRUE(bus);
    EXPECT_TRUE(bus->isEnabled());
    EXPECT_TRUE(bus->shouldAllocateBuffer());
    EXPECT_FALSE(bus->name().has_value());
    EXPECT_EQ(bus->contextPresentationLatency(), 0.0);
    EXPECT_TRUE(sameFormat(bus->format(), AVAudioFormat::standardFormat(48000.0, 2)));
    EXPECT_TRUE(bus->setFormat(AVAudioFormat::standardFormat(44100.0, 8)));
}

TEST(AUAudioUnitBus, SetFormatRefusesUnsupportedFormatsAndKeepsTheOldOne) {
    auto bus = AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000.0, 2));
    ASSERT_TRUE(bus);
    // With the limit at 2, three channels are refused. Each refusal must report
    // kAudioUnitErr_FormatNotSupported in the OSStatus domain and keep the 48 kHz stereo format.
    bus->setMaximumChannelCount(2);

    struct Case {
        const char* what;
        AVAudioFormatPtr format;
    };
    const Case refused[] = {
        {"more channels than allowed", AVAudioFormat::standardFormat(48000.0, 3)},
        {"interleaved", AVAudioFormat::create(AVAudioCommonFormat::PCMFormatFloat32, 48000.0, 2, true)},
        {"not float32", AVAudioFormat::create(AVAudioCommonFormat::PCMFormatInt16, 48000.0, 2, false)},
        {"missing", nullptr},
    };
    for (const auto& c : refused) {
        Error error;
        EXPECT_FALSE(bus->setFormat(c.format, error)) << c.what;
        EXPECT_EQ(error.code, kAudioUnitErr_FormatNotSupported) << c.what;
        EXPECT_EQ(error.domain, Error::OSStatusDomain) << c.what;
        EXPECT_TRUE(sameFormat(bus->format(), AVAudioFormat::standardFormat(48000.0, 2))) << c.what;
    }

    Error error;
    // A mono 44.1 kHz format is within the limit and replaces the old one.
    EXPECT_TRUE(bus->setFormat(AVAudioFormat::standardFormat(44100.0, 1), error));
    EXPECT_EQ(bus->format()->sampleRate(), 44100.0);
    EXPECT_EQ(bus->format()->channelCount(), 1u);
}

TEST(AUAudioUnitBus, CreationRefusesNonStandardFormats) {
    Error error;
    // Creation applies the same check as setFormat: an interleaved format fails with
    // kAudioUnitErr_FormatNotSupported, and a null format yields no bus.
    EXPECT_FALSE(AUAudioUnitBus::create(
        AVAudioFormat::create(AVAudioCommonFormat::PCMFormatFloat32, 48000.0, 2, true), &error));
    EXPECT_EQ(error.code, kAudioUnitErr_FormatNotSupported);
    EXPECT_FALSE(AUAudioUnitBus::create(nullptr));
}
