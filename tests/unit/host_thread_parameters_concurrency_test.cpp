// A host that sets parameters from its own audio thread: once the thread is a render thread
// (marked by the render block on entry to a cycle, or by the host itself), the kernel's
// "unit received parameter" line is neither formatted nor printed there: the thread writes
// nothing to the line sink (which takes a lock) and allocates nothing; the main thread prints
// the line when it runs its queue. Through the parameter tree, the same thread runs alongside a
// main thread that connects and disconnects the view's observer, sets values and runs its
// queue, without a data race.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSink.h"
#include "support/AudioUnitHost.h"
#include "support/CountingAllocator.h"

QOV_COUNTING_ALLOCATOR_DEFINITIONS

namespace {

// Notes the thread of every write to the line sink, then hands the text on.
class SinkThreads {
public:
    SinkThreads() {
        previous_ = setLineSink([this](OutputStream stream, std::string_view text) {
            {
                std::lock_guard lock(mutex_);
                threads_.push_back(std::this_thread::get_id());
            }
            if (previous_) previous_(stream, text);
        });
    }
    ~SinkThreads() { setLineSink(std::move(previous_)); }

    bool wroteOn(std::thread::id id) {
        std::lock_guard lock(mutex_);
        return std::find(threads_.begin(), threads_.end(), id) != threads_.end();
    }

private:
    LineSinkFunction previous_;
    std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

TEST(HostThreadParameters, TheKernelLineIsFormattedAndPrintedOnTheMainThread) {
    struct Case {
        const char* name;
        bool renderFirst;  // the render block marks the thread
        bool markByHost;   // the host marks it itself
    };
    for (const Case& c : {Case{"thread of the host's render cycles", true, false},
                          Case{"thread the host marked as real time", false, true}}) {
        SCOPED_TRACE(c.name);
        qovtest::AudioUnitHost host;
        auto unit = host.instantiateAllocated();
        ASSERT_TRUE(unit);
        auto block = unit->internalRenderBlock();
        host.takeLines();
        auto adapter = unit->kernelAdapter();

        SinkThreads sinkThreads;
        std::thread::id audioThread;
        bool marked = false;
        long allocations = -1;
        std::thread hostThread([&] {
            audioThread = std::this_thread::get_id();
            if (c.markByHost) setCurrentThreadIsRealtime(true);
            if (c.renderFirst) {
                qovtest::ChannelBuffers out(2, 256);
                const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                       AUAudioFrameCount, NSInteger, AudioBufferList*) {
                    return noErr;
                };
                AudioTimeStamp ts{};
                AudioUnitRenderActionFlags flags = 0;
                block(&flags, &ts, 256, 0, out.list(), nullptr, &pull);
            }
            marked = currentThreadIsRealtime();
            // Between cycles, as a host's automation does.
            qovtest::counting::allocations = 0;
            qovtest::counting::deallocations = 0;
            qovtest::counting::active = true;
            adapter->setParameter(ParameterAddress::kDudurodDepth, 0.75f);
            adapter->setParameterEx(ParameterAddress::kDudurodRateController, 40.0f);
            qovtest::counting::active = false;
            allocations = qovtest::counting::calls();
        });
        hostThread.join();

        EXPECT_TRUE(marked);
        EXPECT_EQ(allocations, 0);
        EXPECT_FALSE(sinkThreads.wroteOn(audioThread)) << "the audio thread took the sink's lock";
        EXPECT_EQ(host.takeLines(), (std::vector<std::string>{"unit received parameter : address:4, value:0.750000",
                                                              "unit received parameter : address:10005, value:40.000000"}));
        EXPECT_FLOAT_EQ(unit->getParameter(ParameterAddress::kDudurodDepth), 0.75f);
        host.takeLines();
    }
}

// Length of the stress run: QOV_STRESS_SECONDS seconds (2 by default; 10 gives the long run).
double stressSeconds() {
    const char* text = std::getenv("QOV_STRESS_SECONDS");
    const double value = text ? std::atof(text) : 0.0;
    return value > 0.0 ? value : 2.0;
}

TEST(HostThreadParameters, AudioThreadAutomatesThroughTheTreeWhileTheMainThreadConnectsAndSets) {
    qovtest::AudioUnitHost host;
    auto unit = host.instantiateAllocated();
    ASSERT_TRUE(unit);
    auto block = unit->internalRenderBlock();
    auto tree = unit->parameterTree();
    ASSERT_TRUE(tree);
    host.takeLines();

    // The host automates the flanger parameters; the main thread owns the global ones.
    constexpr std::array<AUParameterAddress, 4> kAutomated{ParameterAddress::kDudurodDelay, ParameterAddress::kDudurodDepth,
                                                           ParameterAddress::kDudurodRate, ParameterAddress::kDudurodWet};
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    std::array<std::atomic<AUValue>, kAutomated.size()> lastSet{};
    std::thread audio([&] {
        qovtest::ChannelBuffers out(2, 256);
        const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount,
                                               NSInteger, AudioBufferList*) { return noErr; };
        AudioTimeStamp ts{};
        AudioUnitRenderActionFlags flags = 0;
        for (long c = 0; !stop.load(std::memory_order_relaxed); ++c) {
            block(&flags, &ts, 256, 0, out.list(), nullptr, &pull);
            for (std::size_t i = 0; i < kAutomated.size(); ++i) {
                const AUValue v = float((c + long(i)) % 100) / 100.0f;
                auto param = tree->parameterWithAddress(kAutomated[i]);
                if (param->value() < 0.0f) std::abort();
                param->setValue(v);
                lastSet[i].store(v);
            }
            cycles.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // the rest of the host's period
        }
    });

    const auto mainThread = std::this_thread::get_id();
    std::atomic<long> offMain{0};
    std::array<AUValue, kAutomated.size()> heard{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    for (int round = 0; std::chrono::steady_clock::now() < until || round < 50; ++round) {
        // A view connecting and disconnecting, as the plug-in's view does.
        const auto token = tree->tokenByAddingParameterObserver([&](AUParameterAddress address, AUValue value) {
            if (std::this_thread::get_id() != mainThread) offMain.fetch_add(1);
            for (std::size_t i = 0; i < kAutomated.size(); ++i) {
                if (kAutomated[i] == address) heard[i] = value;
            }
        });
        unit->setParameter(std::int32_t(ParameterAddress::kDisplayContrast), float(round % 10) / 10.0f);
        tree->parameterWithAddress(ParameterAddress::kFinalLimiter)->setValue(float(round % 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        host.takeLines();  // runs the main queue
        tree->removeParameterObserver(token);
    }
    stop = true;
    audio.join();

    // One last observer hears the last value of each automated parameter.
    const auto token = tree->tokenByAddingParameterObserver([&](AUParameterAddress address, AUValue value) {
        for (std::size_t i = 0; i < kAutomated.size(); ++i) {
            if (kAutomated[i] == address) heard[i] = value;
        }
    });
    std::thread last([&] {
        setCurrentThreadIsRealtime(true);
        for (std::size_t i = 0; i < kAutomated.size(); ++i) {
            tree->parameterWithAddress(kAutomated[i])->setValue(0.5f + float(i) / 10.0f);
            lastSet[i].store(0.5f + float(i) / 10.0f);
        }
    });
    last.join();
    host.takeLines();
    tree->removeParameterObserver(token);

    EXPECT_GT(cycles.load(), 0);
    EXPECT_EQ(offMain.load(), 0) << "the view's observer ran off the main thread";
    for (std::size_t i = 0; i < kAutomated.size(); ++i) {
        EXPECT_EQ(heard[i], lastSet[i].load()) << kAutomated[i];
        EXPECT_EQ(unit->getParameter(std::int32_t(kAutomated[i])), lastSet[i].load()) << kAutomated[i];
    }
}

}  // namespace
