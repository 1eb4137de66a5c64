// The render loop's segmentation: which frames each `process` call renders and where every
// event lands between them.
#include "kernel/dsp/DSPKernel.h"
#include "support/RenderHost.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Records the render loop's calls as text, e.g. "process 100@0", "param 5=0.25@t100".
class RecordingKernel : public DSPKernel {
public:
    // Only records the segment; no audio is touched.
    void process(AUAudioFrameCount frames, AUAudioFrameCount offset) override {
        calls.push_back("process " + std::to_string(frames) + "@" + std::to_string(offset));
    }
    void setParameterAutomated(AUParameterAddress address, AUValue value, AUEventSampleTime time) override {
        // std::to_string(0.25f) is "0.250000", and its first four characters give "0.25". In the
        // same way 1.0f gives "1.00".
        calls.push_back("param " + std::to_string(address) + "=" + std::to_string(value).substr(0, 4) + "@t" +
                        std::to_string(time));
    }
    void handleMIDIEvent(const AUMIDIEvent& event) override {
        calls.push_back("midi " + std::to_string(event.length) + "@t" + std::to_string(event.eventSampleTime));
    }
    // Returns the base class's stored MIDI output block. The last test checks that this tracks the
    // latest processWithEvents call.
    const AUMIDIOutputEventBlock* lastMidiOut() const { return midiOut; }

    std::vector<std::string> calls;
};

using qovtest::RenderEventList;

// cycleStart is the host sample time of frame 0, and event times are absolute. For example, 1100
// with a start of 1000 is frame 100.
struct SegmentCase {
    const char* name;
    double cycleStart;
    AUAudioFrameCount frames;
    std::vector<qovtest::ParameterEventSpec> events;
    std::vector<std::string> expected;
};

// Lets gtest print a failing case by its name instead of the raw bytes of the struct.
void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class DSPKernelSegmentation : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(DSPKernelSegmentation, CutsTheCycleAtEventTimes) {
    const SegmentCase& c = GetParam();
    RenderEventList list;
    for (const auto& e : c.events) list.addParameter(e);
    RecordingKernel kernel;
    AudioTimeStamp ts{};
    ts.mSampleTime = c.cycleStart;
    // No MIDI output block is given, since only the segmentation is recorded.
    kernel.processWithEvents(&ts, c.frames, list.head(), nullptr);
    EXPECT_EQ(kernel.calls, c.expected);
}

// Every case except the fractional, negative and extreme ones starts its cycle at sample time
// 1000.
constexpr double T = 1000.0;
using P = qovtest::ParameterEventSpec;

// In LateEventsAllBeforeFirstFrame, events at 900 and 1000 fall at or before frame 0 and are
// applied before any rendering, while 1001 splits off a 1-frame segment. FractionalStartTruncates
// treats 1000.9 as 1000, so 1100 still lands at offset 100. ExtremeTimes puts an INT64_MAX event
// past a 16-frame cycle; it is still applied once after the last frame, without the time
// arithmetic wrapping around.
INSTANTIATE_TEST_SUITE_P(
    Cases, DSPKernelSegmentation,
    ::testing::Values(
        SegmentCase{"NoEvents", T, 512, {}, {"process 512@0"}},
        SegmentCase{"EventInside", T, 512, {P{1100, 5, 0.25f}}, {"process 100@0", "param 5=0.25@t1100", "process 412@100"}},
        SegmentCase{"EqualTimesAppliedTogetherInListOrder",
                    T,
                    512,
                    {P{1100, 5, 0.25f}, P{1100, 6, 0.5f}},
                    {"process 100@0", "param 5=0.25@t1100", "param 6=0.50@t1100", "process 412@100"}},
        SegmentCase{"LateEventBeforeFirstFrame", T, 512, {P{900, 3, 1.0f}}, {"param 3=1.00@t900", "process 512@0"}},
        SegmentCase{"LateEventsAllBeforeFirstFrame",
                    T,
                    512,
                    {P{900, 3, 1.0f}, P{1000, 4, 0.5f}, P{1001, 5, 0.0f}},
                    {"param 3=1.00@t900", "param 4=0.50@t1000", "process 1@0", "param 5=0.00@t1001", "process 511@1"}},
        SegmentCase{"EventAtCycleEndAfterLastFrame", T, 512, {P{1512, 7, 0.75f}}, {"process 512@0", "param 7=0.75@t1512"}},
        SegmentCase{"OnlyFirstEventBeyondTheEnd",
                    T,
                    512,
                    {P{1600, 7, 0.75f}, P{1700, 8, 1.0f}},
                    {"process 512@0", "param 7=0.75@t1600"}},
        SegmentCase{"RampIsAStepAtItsStart",
                    T,
                    512,
                    {P{1200, 9, 0.5f, 1000}},
                    {"process 200@0", "param 9=0.50@t1200", "process 312@200"}},
        SegmentCase{"ZeroFramesRendersAndAppliesNothing", T, 0, {P{1000, 3, 1.0f}}, {}},
        SegmentCase{"FractionalStartTruncates", 1000.9, 512, {P{1100, 5, 0.25f}},
                    {"process 100@0", "param 5=0.25@t1100", "process 412@100"}},
        SegmentCase{"NegativeStartTime", -100.0, 512, {P{0, 5, 0.25f}},
                    {"process 100@0", "param 5=0.25@t0", "process 412@100"}},
        SegmentCase{"ExtremeTimesDoNotOverflow", -9.0e18, 16, {P{INT64_MAX, 5, 0.25f}},
                    {"process 16@0", "param 5=0.25@t9223372036854775807"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A MIDIEventList event at 1020 is not dispatched, yet it still cuts the cycle. That is why frames
// 10..29 render as two 10-frame segments. The ParameterRamp at 1040 reaches setParameterAutomated
// like a plain parameter event.
TEST(DSPKernel, DispatchesMidiAndSkipsUnknownKinds) {
    RenderEventList list;
    list.addMIDI(1010, {0x90, 60, 100});
    list.addRaw(1020, AURenderEventType::MIDIEventList);
    list.addMIDI(1030, {0xF0, 1, 2, 3, 4, 0xF7}, AURenderEventType::MIDISysEx);
    list.addParameter(P{1040, 4, 0.5f, 0, AURenderEventType::ParameterRamp});
    RecordingKernel kernel;
    AudioTimeStamp ts{};
    ts.mSampleTime = 1000.0;
    kernel.processWithEvents(&ts, 64, list.head(), nullptr);
    const std::vector<std::string> expected = {"process 10@0",  "midi 3@t1010", "process 10@10", "process 10@20",
                                               "midi 6@t1030",  "process 10@30", "param 4=0.50@t1040",
                                               "process 24@40"};
    EXPECT_EQ(kernel.calls, expected);
}

// The output block is kept per cycle, not for the kernel's lifetime.
TEST(DSPKernel, KeepsTheLastCyclesMidiOutputBlock) {
    RecordingKernel kernel;
    EXPECT_EQ(kernel.lastMidiOut(), nullptr);
    AUMIDIOutputEventBlock block = [](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return 0; };
    AudioTimeStamp ts{};
    kernel.processWithEvents(&ts, 16, nullptr, &block);
    EXPECT_EQ(kernel.lastMidiOut(), &block);
    // A later cycle, even one of zero frames, replaces the stored block with the one it was given,
    // here nullptr.
    kernel.processWithEvents(&ts, 0, nullptr, nullptr);
    EXPECT_EQ(kernel.lastMidiOut(), nullptr);
}

}  // namespace
