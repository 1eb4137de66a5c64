// A recording while the graph is rewired and the engine stopped and started from two threads:
// the render thread hands its cycles to the writer thread through the ring, the control side
// ends and begins takes; the file ends whole and counted by its header.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioRenderPlan.h"
#include "platform/avfoundation/WavFloatHeader.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

namespace {

class ConstantSource : public AVAudioNode {
public:
    NSInteger numberOfOutputs() const override { return 1; }

protected:
    AUAudioUnitStatus renderStep(AVAudioRenderStep& step, const AudioTimeStamp&, AUAudioFrameCount frames,
                                 std::int64_t) override {
        for (float* ch : step.channels) std::fill_n(ch, frames, 0.25f);
        return 0;
    }
};

TEST(AudioEngineRecordingConcurrency, TakesWhileTheGraphIsRewiredEndWholeAndCounted) {
    testing_support::TempFolder tmp;
    const std::string wav = tmp / "takes.wav";
    AVAudioEngine engine;
    ASSERT_TRUE(engine.setOutputBackend("wav:" + wav));
    auto source = std::make_shared<ConstantSource>();
    engine.attach(source);
    const auto format = AVAudioFormat::standardFormat(48000.0, 2);
    auto mixer = engine.mainMixerNode();

    std::atomic<bool> done{false};
    std::thread rewiring([&] {
        while (!done.load()) {
            engine.connect(source, mixer, format);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            engine.disconnectNodeOutput(source);
        }
    });
    for (int take = 0; take < 4; ++take) {
        ASSERT_TRUE(engine.start());
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        engine.stop();
    }
    done.store(true);
    rewiring.join();
    EXPECT_FALSE(engine.outputFailure());

    const std::string bytes = testing_support::readBytes(wav);
    ASSERT_GE(bytes.size(), kWavFloatHeaderBytes);
    std::uint32_t data = 0;
    std::memcpy(&data, bytes.data() + kWavFloatHeaderBytes - 4, 4);
    EXPECT_EQ(bytes.size(), kWavFloatHeaderBytes + data);
    EXPECT_GE(data / 8, 4u * 4800u) << "four takes of more than 0.1 s";
    for (std::size_t at = kWavFloatHeaderBytes; at + 4 <= bytes.size(); at += 4) {
        float v;
        std::memcpy(&v, bytes.data() + at, 4);
        ASSERT_TRUE(v == 0.0f || v == 0.25f) << "byte " << at;
    }
}

}  // namespace
