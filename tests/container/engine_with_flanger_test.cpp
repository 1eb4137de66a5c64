// The engine hosting the real flanger gives exactly what the flanger gives when a host calls
// its render block directly on the decoded loop, cycle by cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "support/AudioFixtures.h"
#include "support/AudioUnitHost.h"

namespace {

// Renders the decoded stereo loop through the flanger twice, in cycles of at most 512 frames. The
// first pass calls the unit's render block directly, pulls input from the decoded samples and
// stores each channel's output in `direct`. The second pass plays the same file through a player
// node into the effect and the main mixer, with the engine in manual rendering mode. The largest
// per-sample difference between the two passes must stay under 1e-6, with no render errors.
TEST(EngineWithFlanger, RenderingThroughTheGraphEqualsTheFlangerRunDirectly) {
    auto opened = AVAudioFile::openForReading(URL::fileURL(testing_support::audioFixture("stereo/2.m4a")));
    ASSERT_TRUE(opened);
    auto file = *opened;
    const auto& decoded = file->samples()->channels;
    const std::size_t frames = std::size_t(file->length());
    // The last cycle renders only what remains: for example, a loop of 88200 frames gets 172 full
    // cycles covering 88064 frames, then one of 136.
    constexpr AUAudioFrameCount kCycle = 512;

    std::vector<std::vector<float>> direct(2);
    {
        // This host is destroyed at the end of the block, before the second host instantiates a
        // unit for the engine.
        qovtest::AudioUnitHost host;
        auto unit = host.instantiate();
        ASSERT_TRUE(unit);
        ASSERT_TRUE(host.setOutputFormat(44100.0));
        Error error;
        ASSERT_TRUE(host.allocate(error)) << error.localizedDescription;
        const AURenderBlock block = (*unit)->renderBlock();
        // Wraps the plain render block in the internal-render signature `host.render` takes; the
        // event list is dropped, so no parameter events reach the flanger.
        const AUInternalRenderBlock call = [&](AudioUnitRenderActionFlags* f, const AudioTimeStamp* ts, AUAudioFrameCount n,
                                               NSInteger bus, AudioBufferList* out, const AURenderEvent*,
                                               const AURenderPullInputBlock* pull) { return block(f, ts, n, bus, out, pull); };
        qovtest::ChannelBuffers out(2, kCycle);
        for (std::size_t done = 0; done < frames; done += kCycle) {
            const auto n = AUAudioFrameCount(std::min<std::size_t>(kCycle, frames - done));
            ASSERT_EQ(host.render(call, n, out, [&](std::uint32_t c, std::uint64_t i) { return decoded[c][i]; }), 0);
            for (std::uint32_t c = 0; c < 2; ++c) direct[c].insert(direct[c].end(), out.channel(c), out.channel(c) + n);
        }
    }

    qovtest::AudioUnitHost host;  // registers the component and lays out the plug-in's bundle
    auto unit = host.instantiate();
    ASSERT_TRUE(unit);
    AVAudioEngine engine;
    const auto stereo = AVAudioFormat::standardFormat(44100.0, 2);
    // The engine's format and 512-frame maximum match the direct pass, so both flanger instances
    // get the same cycle sizes.
    ASSERT_TRUE(engine.enableManualRenderingMode(stereo, kCycle));
    auto player = std::make_shared<AVAudioPlayerNode>();
    auto effect = std::make_shared<AVAudioUnitEffect>(std::shared_ptr<AUAudioUnit>(*unit));
    engine.attach(player);
    engine.attach(effect);
    ASSERT_TRUE(engine.connect(player, effect, stereo));
    ASSERT_TRUE(engine.connect(effect, engine.mainMixerNode(), stereo));
    auto started = engine.start();
    ASSERT_TRUE(started) << started.error().localizedDescription;
    player->scheduleFile(file, std::nullopt, {});
    player->play();
    auto buffer = AVAudioPCMBuffer::create(stereo, kCycle);
    float worst = 0.0f;
    for (std::size_t done = 0; done < frames; done += kCycle) {
        const auto n = AUAudioFrameCount(std::min<std::size_t>(kCycle, frames - done));
        ASSERT_EQ(engine.renderOffline(n, *buffer), AVAudioEngineManualRenderingStatus::success);
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (AUAudioFrameCount i = 0; i < n; ++i) {
                // `direct` holds the whole run, cycle after cycle, so frame `i` of this cycle is
                // at `done + i`.
                worst = std::max(worst, std::abs(buffer->floatChannelData()[c][i] - direct[c][done + i]));
            }
        }
    }
    EXPECT_LT(worst, 1e-6f);
    EXPECT_EQ(engine.renderErrorCount(), 0u);
    // The flanger did something audible: its output is not the input.
    double diff = 0.0;
    // Uses the left channel only: the mean absolute change from the input must exceed 1e-3.
    for (std::size_t i = 0; i < frames; ++i) diff += std::abs(direct[0][i] - decoded[0][i]);
    EXPECT_GT(diff / double(frames), 1e-3);
    engine.stop();
}

}  // namespace
