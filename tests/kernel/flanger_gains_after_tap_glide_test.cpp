// A dry or wet change that arrives together with a delay change (automation of both, a preset
// being applied) must leave the output at the new gains once the tap has finished gliding: the
// glide uses the new gains at once, so nothing may fall back to the old gains afterwards.
#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_Extension_DSPKernel.h"
#include "platform/dispatch/DispatchTesting.h"
#include "support/RenderHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ParameterAddress;

using qovtest::ChannelBuffers;
using qovtest::RenderEventList;

constexpr AUAudioFrameCount kBlock = 256;

// With feedback 0 and a constant input of 1 the delay line holds only ones once it has filled,
// so every tap reads exactly 1 and the output is dry + wet, whatever the tap does.
struct ConstantInputKernel {
    QOV_Dudurod_Extension_DSPKernel kernel;
    double time = 0.0;

    ConstantInputKernel() {
        kernel.init(2, 48000.0);
        kernel.setParameter(kDudurodDelay, 0.1f);          // delay 1.09 ms
        kernel.setParameter(kDudurodDepth, 0.0f);          // depth 0.1 ms
        kernel.setParameter(kDudurodFeedback, 0.5f);       // feedback 0
        kernel.setParameter(kDudurodLFOModulation, 0.0f);  // LFO off: the tap only moves when the delay changes
        kernel.setParameter(kDudurodDry, 0.25f);           // dry 1
        kernel.setParameter(kDudurodWet, 0.125f);          // wet 0.5
        kernel.setParameter(kActive, 1.0f);                // wet path on
        kernel.setParameter(kGainIn, 1.0f);
        kernel.setParameter(kGainOut, 1.0f);
        for (int i = 0; i < 16; ++i) render();  // line filled, start-up glide over
        testing_support::drainMainQueue();
    }

    ChannelBuffers render(const AURenderEvent* events = nullptr) {
        ChannelBuffers in(2, kBlock), out(2, kBlock);
        in.fill([](std::uint32_t, AUAudioFrameCount) { return 1.0f; });
        kernel.setBuffers(in.list(), out.list(), 0);
        AudioTimeStamp ts{};
        ts.mSampleTime = time;
        kernel.processWithEvents(&ts, kBlock, events, nullptr);
        time += kBlock;
        return out;
    }
};

TEST(FlangerGainsAfterTapGlide, OutputStaysAtTheNewGainsThroughAndAfterTheGlide) {
    struct Case {
        const char* how;
        bool asRenderEvents;  // else set off the render thread between cycles
        float dry, wet;       // 0..1 parameter values
    };
    const Case cases[] = {
        {"wet up, render events", true, 0.25f, 0.5f},
        {"wet up, set between cycles", false, 0.25f, 0.5f},
        {"dry and wet down, render events", true, 0.0f, 0.0625f},
        {"dry and wet down, set between cycles", false, 0.0f, 0.0625f},
    };
    for (const Case& c : cases) {
        ConstantInputKernel k;
        ASSERT_FLOAT_EQ(k.render().channel(0)[kBlock - 1], 1.5f) << c.how;

        RenderEventList events;
        if (c.asRenderEvents) {
            const auto now = AUEventSampleTime(k.time);
            events.addParameter({now, kDudurodDelay, 0.5f});
            events.addParameter({now, kDudurodDry, c.dry});
            events.addParameter({now, kDudurodWet, c.wet});
        } else {
            k.kernel.setParameter(kDudurodDelay, 0.5f);
            k.kernel.setParameter(kDudurodDry, c.dry);
            k.kernel.setParameter(kDudurodWet, c.wet);
        }
        const float expected = 4.0f * c.dry + 4.0f * c.wet;
        // The glide lasts 1024 samples; follow the output well past its end.
        for (int block = 0; block < 8; ++block) {
            ChannelBuffers out = k.render(block == 0 ? events.head() : nullptr);
            for (std::uint32_t ch = 0; ch < 2; ++ch) {
                for (AUAudioFrameCount i = 0; i < kBlock; ++i) {
                    ASSERT_NEAR(out.channel(ch)[i], expected, 1e-6)
                        << c.how << ": channel " << ch << " sample " << block * kBlock + i;
                }
            }
        }
        testing_support::drainMainQueue();
    }
}

}  // namespace
