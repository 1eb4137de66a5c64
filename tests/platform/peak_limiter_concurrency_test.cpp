// The built-in peak limiter's parameters and frame limit may be written on the configuring
// thread while the render thread renders: every shared value is atomic, and the output stays
// limited whatever values arrive mid-stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/BuiltInPeakLimiter.h"

TEST(BuiltInPeakLimiterConcurrency, ParameterWritesDuringRendering) {
    registerBuiltInAudioComponents();
    auto made = AUAudioUnit::instantiate(BuiltInPeakLimiter::kDescription);
    ASSERT_TRUE(made.has_value());
    auto unit = std::dynamic_pointer_cast<BuiltInPeakLimiter>(*made);
    ASSERT_TRUE(unit);
    // The frame limit is set before allocation because buffers are sized when the unit is
    // allocated; 256 leaves room for the 128-frame cycles the render thread asks for.
    unit->setMaximumFramesToRender(256);
    Error error;
    ASSERT_TRUE(unit->hostAllocate(error));
    auto block = unit->internalRenderBlock();

    std::atomic<bool> stop{false};
    std::atomic<float> loudest{0.0f};
    std::atomic<int> rendered{0};
    std::thread render([&] {
        std::vector<float> left(256), right(256);
        AudioBufferListHolder list(2);
        const AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                AUAudioFrameCount n, NSInteger, AudioBufferList* l) {
            for (std::uint32_t c = 0; c < l->mNumberBuffers; ++c) {
                auto* s = static_cast<float*>(l->mBuffers[c].mData);
                // The amplitude of 8 is about +18 dB over full scale, so every cycle needs gain
                // reduction, and more still when the writer pushes pre-gain up.
                for (AUAudioFrameCount i = 0; i < n; ++i) s[i] = 8.0f * std::sin(0.03f * float(i));
            }
            return noErr;
        };
        AudioTimeStamp ts{};
        float peak = 0.0f;
        while (!stop.load()) {
            list.buffer(0).mData = left.data();
            list.buffer(1).mData = right.data();
            // A refused cycle, such as one made while the limit reads 64, is neither counted nor
            // measured, because its buffers hold no limited output.
            if (block(nullptr, &ts, 128, 0, list.get(), nullptr, &pull) != noErr) continue;
            rendered.fetch_add(1);
            for (int i = 0; i < 128; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        // The peak is kept in a thread-local float and published once after the loop, so the main
        // thread reads it only after join.
        loudest = peak;
    });

    // The loop makes at least 2000 writes and keeps going until 100 cycles have rendered, so the
    // writes overlap real rendering even on a slow render thread.
    for (int i = 0; i < 2000 || rendered.load() < 100; ++i) {
        // Pre-gain sweeps from -40 to +39 dB, attack from 1 to 30 ms and decay from 1 to 60 ms,
        // which covers the ranges the clamping tests show.
        AudioUnitSetParameter(unit.get(), BuiltInPeakLimiter::kPreGain, 0, 0, float(i % 80) - 40.0f, 0);
        AudioUnitSetParameter(unit.get(), BuiltInPeakLimiter::kAttackTime, 0, 0, 0.001f * float(1 + i % 30), 0);
        AudioUnitSetParameter(unit.get(), BuiltInPeakLimiter::kDecayTime, 0, 0, 0.001f * float(1 + i % 60), 0);
        unit->setMaximumFramesToRender(i % 2 ? 64 : 256);  // refuses or takes the 128-frame cycles
    }
    stop = true;
    render.join();
    // Full scale must hold for every measured cycle, whatever parameter values were current when
    // it was rendered.
    EXPECT_LE(loudest.load(), 1.0f);
}
