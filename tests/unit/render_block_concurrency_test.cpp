// The audio unit's render block on its own render thread while the main thread changes the
// host's MIDI output block, sets parameters (the limiter switch, a flanger parameter, a
// controller assignment) and runs the main queue, as a host and the plug-in's view do. Run
// under ThreadSanitizer this shows the hand-overs between the threads are race-free; in any
// build every MIDI event reaches exactly one of the output blocks.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "kernel/ParameterAddresses.h"
#include "midi/AUMIDIMonitor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "support/AudioUnitHost.h"
#include "support/RenderHost.h"

using namespace ParameterAddress;

namespace {

struct CountingOutput {
    std::atomic<long> calls{0};
    std::atomic<long> badBytes{0};

    AUMIDIOutputEventBlockRef block() {
        return std::make_shared<const AUMIDIOutputEventBlock>(
            [this](AUEventSampleTime, std::uint8_t, NSInteger length, const std::uint8_t* bytes) {
                calls.fetch_add(1, std::memory_order_relaxed);
                if (length != 3 || (bytes[0] != 0x91 && bytes[0] != 0xB0)) badBytes.fetch_add(1);
                return noErr;
            });
    }
};

TEST(RenderBlockConcurrency, RenderingWhileTheMainThreadSetsTheMIDIOutputAndParameters) {
    qovtest::AudioUnitHost host;
    auto made = host.instantiate();
    ASSERT_TRUE(made.has_value());
    auto unit = *made;
    ASSERT_TRUE(host.setOutputFormat(44100.0));
    Error error;
    ASSERT_TRUE(host.allocate(error));
    CountingOutput first, second;
    unit->setMIDIOutputEventBlock(first.block());
    auto block = unit->internalRenderBlock();
    // Made on the main thread: publishing a block copies it, which only the main thread may do.
    const AUMIDIOutputEventBlockRef blocks[] = {first.block(), second.block()};

    qovtest::RenderEventList events;
    events.addMIDI(10, {0x91, 60, 100});
    events.addMIDI(20, {0xB0, 17, 90});
    events.addParameter({.time = 30, .address = kDudurodRate, .value = 0.4f});
    events.addMIDI(40, {0xF0, 0x01, 0xF7}, AURenderEventType::MIDISysEx);

    constexpr int kCycles = 1500;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread render([&] {
        setCurrentThreadIsRealtime(true);
        qovtest::ChannelBuffers out(2, 256);
        const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts,
                                               AUAudioFrameCount n, NSInteger, AudioBufferList* list) {
            for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
                auto* s = static_cast<float*>(list->mBuffers[c].mData);
                for (AUAudioFrameCount i = 0; i < n; ++i) {
                    s[i] = 2.0f * qovtest::testSignal(c, std::uint64_t(ts->mSampleTime) + i);
                }
            }
            return noErr;
        };
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            AudioTimeStamp ts{};
            ts.mSampleTime = double(cycle) * 256.0;
            AudioUnitRenderActionFlags flags = 0;
            if (block(&flags, &ts, 256, 0, out.list(), events.head(), &pull) != noErr) failures.fetch_add(1);
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (float s : out.samples(c)) {
                    if (!std::isfinite(s)) failures.fetch_add(1);
                }
            }
            std::this_thread::yield();
        }
        setCurrentThreadIsRealtime(false);
        done = true;
    });

    for (int round = 0; !done; ++round) {
        unit->setMIDIOutputEventBlock(blocks[round % 2]);
        unit->setParameter(kFinalLimiter, round % 3 == 0 ? 1.0f : 0.0f);
        unit->setParameter(kDudurodDepth, float(round % 7) / 7.0f);
        unit->setParameter(kDudurodDepthController, float(17 + round % 2));
        (void)unit->getParameter(kDudurodDepth);
        (void)unit->monitor()->getSize();
        testing_support::drainMainQueue();
        std::this_thread::yield();
    }
    render.join();
    testing_support::drainMainQueue();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(first.calls.load() + second.calls.load(), 2L * kCycles)
        << "the note and the control change of every cycle, each sent once";
    EXPECT_EQ(first.badBytes.load() + second.badBytes.load(), 0);
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodRate), 0.4f);
}

}  // namespace
