// The program's 80 loops as the build writes them: each one opens, is two seconds of stereo
// sound, and no two of them are the same once decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPCMBuffer.h"

namespace {

const std::string kResources = std::string(QOV_CONTAINER_BUNDLE_DIR) + "/Resources";

// FNV-1a over the decoded samples' bytes.
std::uint64_t hashSamples(const AVAudioPCMBuffer& buffer, std::uint32_t channels) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (AUAudioFrameCount i = 0; i < buffer.frameLength(); ++i) {
            unsigned char bytes[sizeof(float)];
            std::memcpy(bytes, &buffer.floatChannelData()[c][i * buffer.stride()], sizeof bytes);
            for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
        }
    }
    return h;
}

TEST(Loops, EightyDistinctStereoLoopsOfTwoSeconds) {
    std::map<std::uint64_t, int> seen;
    for (int n = 1; n <= 80; ++n) {
        SCOPED_TRACE(n);
        auto file = AVAudioFile::openForReading(URL::fileURL(kResources + "/" + std::to_string(n) + ".m4a"));
        ASSERT_TRUE(file) << file.error().localizedDescription;
        auto& f = **file;
        const auto channels = f.processingFormat()->channelCount();
        EXPECT_EQ(channels, 2u);
        EXPECT_NEAR(double(f.length()) / f.processingFormat()->sampleRate(), 2.0, 0.05);
        auto buffer = AVAudioPCMBuffer::create(f.processingFormat(), AUAudioFrameCount(f.length()));
        ASSERT_TRUE(buffer);
        Error error;
        ASSERT_TRUE(f.read(*buffer, AUAudioFrameCount(f.length()), error)) << error.localizedDescription;
        double energy = 0;
        for (AUAudioFrameCount i = 0; i < buffer->frameLength(); ++i) {
            const double v = buffer->floatChannelData()[0][i * buffer->stride()];
            energy += v * v;
        }
        EXPECT_GT(std::sqrt(energy / buffer->frameLength()), 0.01) << "silent";
        const auto [at, fresh] = seen.emplace(hashSamples(*buffer, channels), n);
        EXPECT_TRUE(fresh) << "loop " << n << " sounds exactly like loop " << at->second;
    }
}

}  // namespace
