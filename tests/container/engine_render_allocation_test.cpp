// A render cycle of the engine (player -> effect unit -> mixer with rate conversion ->
// output) allocates and frees nothing.
#include <gtest/gtest.h>

#include "support/CountingAllocator.h"

#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "support/AudioFixtures.h"
#include "support/PassThroughUnit.h"

QOV_COUNTING_ALLOCATOR_DEFINITIONS

namespace {

TEST(EngineRenderAllocation, RenderCyclesAllocateNothingAcrossLoopSeams) {
    testing_support::registerPassThroughComponent();
    auto file = *AVAudioFile::openForReading(URL::fileURL(testing_support::audioFixture("stereo/1.m4a")));
    AVAudioEngine engine;
    ASSERT_TRUE(engine.enableManualRenderingMode(AVAudioFormat::standardFormat(48000.0, 2), 512));
    auto player = std::make_shared<AVAudioPlayerNode>();
    auto effect = std::make_shared<AVAudioUnitEffect>(*AudioComponentRegistry::shared().instantiate(testing_support::kPassThroughDescription));
    engine.attach(player);
    engine.attach(effect);
    const auto stereo = AVAudioFormat::standardFormat(44100.0, 2);
    ASSERT_TRUE(engine.connect(player, effect, stereo));
    ASSERT_TRUE(engine.connect(effect, engine.mainMixerNode(), stereo));
    ASSERT_TRUE(engine.start());
    for (int i = 0; i < 4; ++i) player->scheduleFile(file, std::nullopt, [] {});
    player->play();
    std::vector<float> left(512), right(512);
    float* out[2] = {left.data(), right.data()};
    const int cycles = int(3 * file->length() / 512);
    long calls = 0;
    double energy = 0.0;
    {
        qovtest::counting::RenderScope scope;
        for (int i = 0; i < cycles; ++i) {
            engine.renderCycle(512, out, 2);
            energy += double(left[100]) * left[100];
        }
        calls = qovtest::counting::calls();
    }
    EXPECT_EQ(calls, 0);
    EXPECT_GT(energy, 0.0);
    player->stop();
}

}  // namespace
