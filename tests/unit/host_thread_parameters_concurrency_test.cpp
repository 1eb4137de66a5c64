// A host that sets parameters from its own audio thread: once the thread is a render thread
// (marked by the render block on entry to a cycle, or by the host itself), the kernel's
// "unit received parameter" line is neither formatted nor printed there: the thread writes
// nothing to the line sink (which takes a lock) and allocates nothing; the main thread prints
// the line when it runs its queue.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        auto made = host.instantiate();
        ASSERT_TRUE(made.has_value());
        auto unit = *made;
        ASSERT_TRUE(host.setOutputFormat(44100.0));
        Error error;
        ASSERT_TRUE(host.allocate(error));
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

}  // namespace
