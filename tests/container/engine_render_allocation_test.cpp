// A render cycle of the engine allocates and frees nothing and takes no lock: player -> effect
// unit -> mixer -> output, with the mixer converting the rate and with the mixer passing a
// single input on at the output's rate, across the seams where a file ends and the next begins.
#include <gtest/gtest.h>

#include <mutex>

#include "support/CountingAllocator.h"

#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "support/AudioFixtures.h"
#include "support/PassThroughUnit.h"

QOV_COUNTING_ALLOCATOR_DEFINITIONS
QOV_COUNTING_LOCK_DEFINITIONS

namespace {

// The counters see what they are meant to see: an allocation, and a lock taken here and one
// taken inside the engine's library (the engine's own mutex).
TEST(EngineRenderAllocation, TheCountersSeeAnAllocationAndLocks) {
    std::mutex mutex;
    AVAudioEngine engine;
    long calls = 0;
    long locksHere = 0;
    {
        qovtest::counting::RenderScope scope;
        {
            std::lock_guard lock(mutex);
        }
        locksHere = qovtest::counting::lockCalls();
        auto* p = new int(3);
        delete p;
        calls = qovtest::counting::calls();
        (void)engine.activeBackend();
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(locksHere, 1);
    EXPECT_GE(qovtest::counting::lockCalls(), 2) << "a lock inside the library is counted too";
}

struct GraphCase {
    const char* name;
    double outputRate;
};

void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

class EngineRenderCycle : public ::testing::TestWithParam<GraphCase> {};

TEST_P(EngineRenderCycle, AllocatesNothingAndTakesNoLockAcrossLoopSeams) {
    testing_support::registerPassThroughComponent();
    auto file = *AVAudioFile::openForReading(URL::fileURL(testing_support::audioFixture("stereo/1.m4a")));
    AVAudioEngine engine;
    ASSERT_TRUE(engine.enableManualRenderingMode(AVAudioFormat::standardFormat(GetParam().outputRate, 2), 512));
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
    EXPECT_EQ(qovtest::counting::lockCalls(), 0);
    EXPECT_GT(energy, 0.0);
    player->stop();
}

INSTANTIATE_TEST_SUITE_P(Graphs, EngineRenderCycle,
                         ::testing::Values(GraphCase{"MixerConvertsTheRate", 48000.0},
                                           GraphCase{"MixerPassesItsOneInputOn", 44100.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
