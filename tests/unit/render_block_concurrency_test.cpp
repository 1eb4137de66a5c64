// The audio unit's render block on its own render thread while the main thread changes the
// host's MIDI output block, sets parameters (the limiter switch, a flanger parameter, a
// controller assignment) and runs the main queue, as a host and the plug-in's view do. Run
// under ThreadSanitizer this shows the hand-overs between the threads are race-free; in any
// build every MIDI event reaches exactly one of the output blocks, and a main thread that falls
// behind loses no controller value and accounts for every event it could not trace or monitor.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ParameterAddresses.h"
#include "midi/records/AUMIDIMonitor.h"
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
    auto unit = host.instantiateAllocated();
    ASSERT_TRUE(unit);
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

namespace {

// The number in the loss lines that start with `prefix` and end with `suffix` ("an event was"
// counts as 1).
long reportedLosses(const std::vector<std::string>& lines, const std::string& prefix, const std::string& suffix) {
    long total = 0;
    for (const auto& line : lines) {
        if (!line.starts_with(prefix) || !line.ends_with(suffix)) continue;
        const std::string middle = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        total += middle == "an event was" ? 1 : std::stol(middle);
    }
    return total;
}

TEST(RenderBlockConcurrency, AMainThreadThatFallsBehindLosesNoControllerValueAndCountsTheRest) {
    qovtest::AudioUnitHost host;
    auto unit = host.instantiateAllocated();
    ASSERT_TRUE(unit);
    unit->monitor()->autoClear = false;
    auto block = unit->internalRenderBlock();
    host.takeLines();

    constexpr int kCycles = 2000;
    constexpr int kEventsPerCycle = 4;
    std::atomic<int> rendered{0};
    std::thread render([&] {
        qovtest::ChannelBuffers out(2, 128);
        const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount,
                                               NSInteger, AudioBufferList*) { return noErr; };
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            qovtest::RenderEventList events;  // built before the cycle, as a host does
            const auto time = AUEventSampleTime(cycle) * 128;
            events.addMIDI(time, {0xB0, 17, std::uint8_t(cycle % 128)});
            events.addMIDI(time + 1, {0xB1, 18, std::uint8_t((cycle * 3) % 128)});
            events.addMIDI(time + 2, {0xB2, 19, std::uint8_t(127 - cycle % 128)});
            events.addMIDI(time + 3, {0x90, 60, 100});
            events.addParameter({.time = time + 4, .address = 7, .value = float(cycle) / kCycles});
            AudioTimeStamp ts{};
            ts.mSampleTime = double(time);
            AudioUnitRenderActionFlags flags = 0;
            block(&flags, &ts, 128, 0, out.list(), events.head(), &pull);
            rendered.store(cycle + 1, std::memory_order_release);
        }
    });
    // The main thread is busy while the first quarter renders, then catches up as it can.
    while (rendered.load(std::memory_order_acquire) < kCycles / 4) std::this_thread::yield();
    while (rendered.load(std::memory_order_acquire) < kCycles) {
        testing_support::drainMainQueue();
        std::this_thread::yield();
    }
    render.join();
    const auto lines = host.takeLines();

    constexpr int last = kCycles - 1;
    EXPECT_FLOAT_EQ(unit->getParameter(4), float(last % 128) / 127.0f);
    EXPECT_FLOAT_EQ(unit->getParameter(5), float((last * 3) % 128) / 127.0f);
    EXPECT_FLOAT_EQ(unit->getParameter(6), float(127 - last % 128) / 127.0f);
    EXPECT_FLOAT_EQ(unit->getParameter(7), float(last) / kCycles);

    const long events = long(kCycles) * kEventsPerCycle;
    const long traced = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.starts_with("traceEvent() : 0?"); });
    EXPECT_EQ(traced + reportedLosses(lines,
                                      "QOV_Dudurod_Extension_AudioUnit::traceEvent() : WARNING: The main queue is "
                                      "full; ",
                                      " not traced."),
              events);
    EXPECT_EQ(unit->monitor()->getSize() +
                  reportedLosses(lines,
                                 "QOV_Dudurod_Extension_AudioUnit::internalRenderBlock : WARNING: The MIDI monitor "
                                 "is behind; ",
                                 " not monitored."),
              events);
}

}  // namespace
