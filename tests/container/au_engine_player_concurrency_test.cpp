// Start and stop on the main thread, rewiring on another thread, while the engine's render
// thread (the real-time null sink) plays: nothing races, nothing deadlocks, and the player ends
// in a consistent state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "container/AUEnginePlayer.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "support/AudioFixtures.h"
#include "support/PassThroughUnit.h"
#include "support/TempDeliverable.h"

namespace {

// Each call returns a fresh effect node wrapping a new pass-through instance, so every connect in
// the rewiring loop attaches a unit the engine has not seen before.
std::shared_ptr<AVAudioUnitEffect> passThroughNode() {
    testing_support::registerPassThroughComponent();
    return std::make_shared<AVAudioUnitEffect>(*AudioComponentRegistry::shared().instantiate(testing_support::kPassThroughDescription));
}

TEST(AUEnginePlayerConcurrency, RewiringWhileStartingAndStoppingAndRendering) {
    testing_support::TempDeliverable bundle;
    bundle.writeResource("1.m4a", testing_support::readBytes(testing_support::audioFixture("stereo/1.m4a")));
    testing_support::CapturedOutput output;
    auto player = std::make_shared<AUEnginePlayer>();
    // The null backend renders on its own real-time thread, so rendering overlaps both the
    // rewiring thread and the toggles below.
    ASSERT_TRUE(player->engine().setOutputBackend("null"));
    // Every start draws loop 1, the only loop written into the bundle, so no start fails for a
    // missing file.
    player->setNumberSource([] { return 1; });

    std::atomic<bool> done{false};
    std::thread rewiring([&] {
        // The rewiring thread runs at most 30 connect and disconnect pairs, and it stops early
        // once done is set after the toggling ends.
        for (int i = 0; i < 30 && !done.load(); ++i) {
            player->connect(passThroughNode());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            player->disconnect();
        }
    });
    for (int i = 0; i < 30; ++i) {
        player->toggle();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // Draining the main queue on this thread runs the work the toggles posted there, so that
        // work interleaves with the rewiring instead of piling up until the end.
        testing_support::drainMainQueue();
    }
    done.store(true);
    rewiring.join();
    // The race can leave the player either playing or stopped, so it is started only when needed
    // before the final state is checked.
    player->connect(passThroughNode());
    if (!player->isPlaying()) player->toggle();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->engine().isRunning());
    player->finalize();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->engine().isRunning());
    EXPECT_FALSE(player->activeAVAudioUnit());
    // The state queue and the main queue are flushed so that work queued by finalize runs before
    // the player and the captured output go out of scope.
    player->stateChangeQueue().sync([] {});
    testing_support::drainMainQueue();
}

}  // namespace
