// Rendering while other threads write parameters and build shared tables. Run under
// ThreadSanitizer, this finds unsynchronised access between the render thread and the rest.
#include "kernel/ParameterAddresses.h"
#include "kernel/Modulator.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSink.h"
#include "support/RenderHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace ParameterAddress;

using qovtest::ChannelBuffers;
using qovtest::RenderEventList;

// Discards every printed line while alive (parameter lines would flood the output).
struct DiscardOutput {
    // Installs a sink that ignores both stream and text, and keeps the previous sink so the
    // destructor restores it even when an ASSERT ends the test early.
    DiscardOutput() { previous = setLineSink([](OutputStream, std::string_view) {}); }
    ~DiscardOutput() { setLineSink(std::move(previous)); }
    LineSinkFunction previous;
};

// Three threads share one adapter for two seconds: the render thread runs 512-frame cycles, the
// writer sets random parameters and bypass, and the main thread drains the main queue; afterwards
// every rendered sample must have been finite and more than 10 cycles must have run.
TEST(KernelConcurrency, RenderingWhileAnotherThreadWritesParameters) {
    DiscardOutput quiet;
    auto adapter = QOV_Dudurod_ExtensionDSPKernelAdapter::create();
    adapter->setMaximumFramesToRender(512);
    ASSERT_TRUE(adapter->allocateRenderResources());
    AUInternalRenderBlock block = adapter->internalRenderBlock();

    std::atomic<bool> stop{false};
    std::atomic<bool> badOutput{false};
    std::atomic<long> cycles{0};

    std::thread render([&] {
        setCurrentThreadIsRealtime(true);
        // Fills each pulled input buffer from the test signal, indexed by channel and absolute
        // sample time (mSampleTime plus frame offset), so consecutive cycles see one continuous
        // input.
        AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount n,
                                         NSInteger, AudioBufferList* data) -> AUAudioUnitStatus {
            const auto start = static_cast<std::uint64_t>(ts->mSampleTime);
            for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c) {
                auto* s = static_cast<float*>(data->mBuffers[c].mData);
                for (AUAudioFrameCount i = 0; i < n; ++i) s[i] = qovtest::testSignal(c, start + i);
            }
            return noErr;
        };
        RenderEventList events;
        ChannelBuffers out(2, 512);
        AudioTimeStamp ts{};
        AudioUnitRenderActionFlags flags = 0;
        double time = 0;
        while (!stop.load()) {
            events.clear();
            // Two events per cycle, at offsets 128 and 256 into the 512 frames; the rate steps
            // through 0/7 to 6/7 with the cycle count, so cycle 10 gives 3/7.
            events.addParameter({AUEventSampleTime(time) + 128, kDudurodRate, float(cycles.load() % 7) / 7.0f});
            events.addParameter({AUEventSampleTime(time) + 256, kDudurodDepthController, 42.0f});
            ts.mSampleTime = time;
            // Odd cycles pass nullList() and even cycles list(), so both ways of handing over
            // output run during concurrent writes; the samples are then read through whichever
            // list was passed.
            const bool inPlace = cycles.load() % 2 == 1;
            AudioBufferList* list = inPlace ? out.nullList() : out.list();
            if (block(&flags, &ts, 512, 0, list, events.head(), &pull) != noErr) badOutput = true;
            for (std::uint32_t c = 0; c < 2; ++c) {
                const auto* s = static_cast<const float*>(list->mBuffers[c].mData);
                for (int i = 0; i < 512; ++i) {
                    if (!std::isfinite(s[i])) badOutput = true;
                }
            }
            (void)adapter->getParameterEx(kFinalLimiter);
            time += 512;
            cycles.fetch_add(1);
        }
    });

    std::thread writer([&] {
        std::mt19937 rng(7);
        // Every value slot and every controller slot; the last draw also switches the host bypass.
        constexpr int kSlots = int(kValueCount);
        // Draws 0..kSlots-1 are value addresses as they are; draws kSlots..2*kSlots-1 go through
        // controllerFor, so kSlots + 3 becomes controllerFor(3).
        std::uniform_int_distribution<int> address(0, 2 * kSlots - 1);
        std::uniform_real_distribution<float> value(-0.5f, 1.5f);
        while (!stop.load()) {
            const int a = address(rng);
            const AUParameterAddress addr =
                a < kSlots ? AUParameterAddress(a) : controllerFor(AUParameterAddress(a - kSlots));
            // Controller values span -63.5 to 190.5 (value times 127) and others -0.5 to 1.5, so
            // every range is overrun on both sides.
            adapter->setParameter(addr, addr >= kControllerOffset ? value(rng) * 127.0f : value(rng));
            if (addr == kBypass) adapter->setParameter(kBypass, 0.0f);  // keep the flanger running most of the time
            // Bypass is on only after the last draw, one in 2*kSlots, and off after every other
            // draw.
            adapter->setBypass(a == 2 * kSlots - 1);
            (void)adapter->valueForParameter(addr);
        }
    });

    // The main thread drains the lines the render thread posts, as the run loop would.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        testing_support::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Both loops read stop on each pass, so they end within one pass; the drain after joining
    // empties lines posted by the final cycles.
    stop = true;
    render.join();
    writer.join();
    testing_support::drainMainQueue();

    EXPECT_FALSE(badOutput.load());
    EXPECT_GT(cycles.load(), 10);

    // Values written after the threads stopped are the ones stored.
    adapter->setParameter(kDudurodStereo, 0.125f);
    EXPECT_EQ(adapter->valueForParameter(kDudurodStereo), 0.125f);
}

// Eight threads construct Modulators and read the tables at the same time; each must see the same
// Tables address and the same scaled value, so racing first uses still share one set of tables.
TEST(KernelConcurrency, ModulatorsBuiltOnManyThreadsShareOneSetOfTables) {
    std::vector<std::thread> threads;
    std::vector<const Modulator::Tables*> seen(8, nullptr);
    std::vector<float> values(8, 0.0f);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seen, &values] {
            auto m = std::make_unique<Modulator>();
            seen[t] = &Modulator::tables();
            values[t] = Modulator::getValueFrequencyScaled(0.5f);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        // 0.5 reads 440 Hz of the 14080 Hz sweep, weighted by 0.5: 0.03125 * 0.5 = 0.015625.
        EXPECT_FLOAT_EQ(values[t], 440.0f / 14080.0f * 0.5f);
    }
}

}  // namespace
