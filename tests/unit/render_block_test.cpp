// The audio unit's render block as a host drives it: the debug trace of a cycle's MIDI events,
// MIDI thru to the host's output block (times, cables, lengths, pool wrap, over-long events),
// the monitor's copies, MIDI controllers driving flanger parameters once the main queue runs,
// the parameter echo, the statuses a host sees, and the output limiter working on the
// flanger's output only while Output Limiter is exactly 1.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/records/AUMIDIMonitor.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "support/AudioUnitHost.h"
#include "support/RenderHost.h"

using qovtest::AudioUnitHost;
using namespace ParameterAddress;
using qovtest::ChannelBuffers;
using qovtest::ParameterEventSpec;
using qovtest::RenderEventList;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

namespace {

// Start of every line the render block logs; the tests add a warning or error text to it so they
// can match whole lines exactly.
const std::string kBlock = "QOV_Dudurod_Extension_AudioUnit::internalRenderBlock : ";
// MIDI thru sends each event's time as this base plus the event's offset in the buffer. For
// example, a buffer at 960 with an event at 1000 is sent as kBufferBase + 40.
constexpr AUEventSampleTime kBufferBase = -4294967296LL;  // -2^32
// Frames per cycle unless a test asks for more. Tests that render several cycles move the buffer
// time on by this much, so each cycle's events fall inside its own buffer.
constexpr AUAudioFrameCount kFrames = 512;

// Builds the exact line the unit logs when it gets a parameter. The value is printed with six
// decimals, so a test must pass the same quotient the unit computes (such as 64.0 / 127.0) for the
// text to match.
std::string received(AUParameterAddress address, double value) {
    return fmt::format("unit received parameter : address:{}, value:{:f}", address, value);
}

// Records every call of the host's MIDI output block.
struct MIDIOutRecorder {
    // One call of the output block. The bytes are copied into the record, and operator== is
    // defaulted, so a whole vector of calls can be checked in one EXPECT_EQ.
    struct Call {
        AUEventSampleTime time;
        std::uint8_t cable;
        NSInteger length;
        Bytes bytes;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    // Status every call returns; a test sets it to -1 to make each send fail.
    OSStatus answer = noErr;

    AUMIDIOutputEventBlockRef block() {
        // The block captures this recorder, so every call the unit makes is appended to this
        // object's calls.
        return std::make_shared<const AUMIDIOutputEventBlock>(
            [this](AUEventSampleTime time, std::uint8_t cable, NSInteger length, const std::uint8_t* bytes) {
                // The length is stored as given, but the copy uses max(length, 0), so a negative
                // length gives an empty byte vector instead of a reversed range.
                calls.push_back({time, cable, length, Bytes(bytes, bytes + std::max<NSInteger>(length, 0))});
                return answer;
            });
    }
};

// The audio unit at 44100 Hz, allocated, with a MIDI output block and a render block.
class RenderBlockTest : public ::testing::Test {
protected:
    // The order matters: instantiate, set the output format, allocate, then install the MIDI
    // output block and fetch the render block from the allocated unit.
    void SetUp() override {
        auto made = host.instantiate();
        ASSERT_TRUE(made.has_value());
        unit = *made;
        // Set before allocation so the unit is allocated at 44100 Hz, the rate the output-limiter
        // tests compute their sine waves at.
        ASSERT_TRUE(host.setOutputFormat(44100.0));
        Error error;
        ASSERT_TRUE(host.allocate(error));
        unit->setMIDIOutputEventBlock(midiOut.block());
        block = unit->internalRenderBlock();
        // Throws away the lines logged during setup, so each test sees only the lines its own
        // cycles produce.
        host.takeLines();
    }

    // One cycle of `frames` frames at `sampleTime`, input from `source` through the pull block.
    AUAudioUnitStatus render(const AURenderEvent* events, double sampleTime = 0.0, AUAudioFrameCount frames = kFrames,
                             NSInteger bus = 0) {
        // A zeroed time stamp with only the sample-time flag set, so sampleTime is the only time
        // the render block can use.
        AudioTimeStamp ts{};
        ts.mSampleTime = sampleTime;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        // The pull block is passed on every cycle; it fills the input from `source`, or fails when
        // pullStatus is set.
        return block(&flags, &ts, frames, bus, out.list(), events, &pull);
    }

    // Reads every flanger address from kFirstFlanger to kLastFlanger in order, so index a -
    // kFirstFlanger holds address a and the whole state can be compared at once.
    std::vector<float> flangerValues() {
        std::vector<float> values;
        for (auto a = kFirstFlanger; a <= kLastFlanger; ++a) values.push_back(unit->getParameter(std::int32_t(a)));
        return values;
    }

    AudioUnitHost host;
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
    MIDIOutRecorder midiOut;
    AUInternalRenderBlock block;
    // 4097 frames per channel so the host buffer is large enough for the "too many frames" status
    // case, which renders 4097 frames.
    ChannelBuffers out{2, 4097};
    // Per-channel, per-sample input signal; tests replace it to shape the input or to watch which
    // thread calls the pull block.
    std::function<float(std::uint32_t, std::uint64_t)> source = qovtest::testSignal;
    // When not noErr, the pull block returns this status without writing the input, as a failing
    // upstream would.
    OSStatus pullStatus = noErr;
    // Writes source(channel, start + i) for each frame of each channel, with start taken from the
    // cycle's sample time.
    AURenderPullInputBlock pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount n,
                                         NSInteger, AudioBufferList* list) {
        // Returns before touching the input buffers, so a failed pull leaves them as they were.
        if (pullStatus != noErr) return pullStatus;
        const std::uint64_t start = sourcePosition(ts->mSampleTime);
        for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
            auto* s = static_cast<float*>(list->mBuffers[c].mData);
            for (AUAudioFrameCount i = 0; i < n; ++i) s[i] = source(c, start + i);
        }
        return noErr;
    };

    // Where in the source a cycle at `sampleTime` starts. Hosts may pass times that are
    // negative, not a number or far beyond any position; the signal then starts from 0.
    static std::uint64_t sourcePosition(double sampleTime) {
        // Below 2^53 a double holds whole numbers exactly and the conversion to uint64 is defined.
        // NaN fails both comparisons, so it also gives 0. For example, 960.7 gives 960 and -100
        // gives 0.
        return sampleTime >= 0.0 && sampleTime < 0x1p53 ? std::uint64_t(sampleTime) : 0;
    }
};

// ---- One cycle with MIDI, system exclusive and a parameter ramp ----------------------------------

TEST_F(RenderBlockTest, ACycleTracesSendsMonitorsAndMapsItsEvents) {
    // Collects every observer notification in arrival order, to check what the tree tells
    // observers and when.
    std::vector<std::pair<AUParameterAddress, AUValue>> told;
    const auto token = unit->parameterTree()->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue value) { told.emplace_back(address, value); });

    RenderEventList events;
    // Cable 2 on the note, to check that the cable reaches both the trace line and the output
    // block.
    events.addMIDI(4410, {0x91, 60, 100}, AURenderEventType::MIDI, 2);
    events.addMIDI(4420, {0xB0, 17, 64});
    events.addMIDI(4430, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, AURenderEventType::MIDISysEx);
    events.addParameter({.time = 4440, .address = kDudurodDelay, .value = 0.8f, .rampDuration = 100,
                         .type = AURenderEventType::ParameterRamp});
    // The buffer starts at 4400, so the events at 4410 and 4420 sit at offsets 10 and 20 in it.
    ASSERT_EQ(render(events.head(), 4400.0), noErr);

    // Nothing reaches the tree before the main queue runs; the kernel has the ramp's end value.
    EXPECT_TRUE(told.empty());
    // The tree still holds Depth's earlier value, while the kernel adapter already has the ramp's
    // end value; the render thread writes the kernel directly.
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodDepth), 0.2f);
    EXPECT_FLOAT_EQ(unit->kernelAdapter()->getParameterEx(kDudurodDelay), 0.8f);

    // takeLines runs the queued main-thread work before returning the lines, which is what applies
    // the controller change checked further down. Status bytes are traced in decimal: 0x91 is
    // s:144 with channel 1.
    EXPECT_EQ(host.takeLines(),
              (Lines{"traceEvent() : 0? 0 - time:4410 cable:2 MIDI = s:144 c:1 d1:60 d2:100 length: 3",
                     "traceEvent() : 0? 0 - time:4420 cable:0 MIDI = s:176 c:0 d1:17 d2:64 length: 3",
                     "traceEvent() : 0? 0 - time:4430 cable:0 MIDI = s:240 c:0 d1:126 d2:127 length: 6",
                     // the control change sets Depth through the tree and then the kernel
                     received(4, 64.0 / 127.0), received(4, 64.0 / 127.0),
                     // the kernel's own line for the ramp, posted from the render thread
                     received(3, 0.8)}));

    // MIDI thru at the events' offsets in the buffer; the system-exclusive event is not sent.
    EXPECT_EQ(midiOut.calls, (std::vector<MIDIOutRecorder::Call>{{kBufferBase + 10, 2, 3, {0x91, 60, 100}},
                                                                 {kBufferBase + 20, 0, 3, {0xB0, 17, 64}}}));

    // Two copies: the system-exclusive event is not monitored. Monitor times are the events' own
    // sample times (4410), not buffer offsets.
    auto monitored = unit->monitor()->getEvents();
    ASSERT_EQ(monitored.size(), 2u);
    EXPECT_EQ(monitored[0]->array(), (Bytes{0x91, 60, 100}));
    EXPECT_EQ(monitored[0]->event().eventSampleTime, 4410);
    EXPECT_EQ(monitored[1]->array(), (Bytes{0xB0, 17, 64}));
    EXPECT_EQ(monitored[1]->event().eventSampleTime, 4420);
    // The note-on at 4410 leaves one running note.
    EXPECT_EQ(unit->monitor()->getRunningNotesCount(), 1);

    // Depth is now 64 / 127 from controller 17, its default assignment; Delay holds the ramp's end
    // value.
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodDepth), 64.0f / 127.0f);
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodDelay), 0.8f);
    EXPECT_EQ(told, (std::vector<std::pair<AUParameterAddress, AUValue>>{{kDudurodDepth, 64.0f / 127.0f},
                                                                         {kDudurodDelay, 0.8f}}))
        << "the controller's change, then the echo of the ramp's end value";
    // Removes the observer so later notifications do not write to the local vector after the test
    // ends.
    unit->parameterTree()->removeParameterObserver(token);
}

// A null event list: no main-queue task is queued (drainMainQueue runs none), nothing is sent and
// nothing is monitored.
TEST_F(RenderBlockTest, AnEmptyCycleQueuesNothing) {
    ASSERT_EQ(render(nullptr), noErr);
    EXPECT_EQ(testing_support::drainMainQueue(), 0u);
    EXPECT_TRUE(midiOut.calls.empty());
    EXPECT_EQ(unit->monitor()->getSize(), 0);
}

// ---- MIDI controllers -------------------------------------------------------------------------------

TEST_F(RenderBlockTest, ControlChangesDriveTheAssignedParameters) {
    // One controller case: assignments made before the cycle, the message sent, and the flanger
    // addresses expected to change to data2 / 127.
    struct Case {
        const char* name;
        std::vector<std::pair<AUParameterAddress, float>> assignments;  // set before the cycle
        Bytes message;
        std::vector<AUParameterAddress> changed;  // flanger addresses set to data2 / 127, in order
    };
    // Worked cases: 16.7 assigns Feedback to controller 16, so controller 16 drives Delay (its
    // default) and Feedback. An assignment of 200 does not wrap to 72, and 255 does not become
    // 127. A data byte of 0xFF matches no controller.
    const std::vector<Case> cases{
        {"default assignment of Depth", {}, {0xB0, 17, 64}, {kDudurodDepth}},
        {"any channel", {}, {0xB5, 17, 64}, {kDudurodDepth}},
        {"last row", {}, {0xBF, 26, 127}, {kGainOut}},
        {"two rows on one controller",
         {{kDudurodDelayController, 30}, {kDudurodDepthController, 30}},
         {0xB0, 30, 127},
         {kDudurodDelay, kDudurodDepth}},
        {"fraction dropped", {{kDudurodFeedbackController, 16.7f}}, {0xB0, 16, 0}, {kDudurodDelay, kDudurodFeedback}},
        {"assignment above the controller range", {{kDudurodRateController, 200}}, {0xB0, 72, 64}, {}},
        {"assignment at the top of its range", {{kDudurodRateController, 255}}, {0xB0, 127, 64}, {}},
        {"unassigned controller", {}, {0xB0, 90, 64}, {}},
        {"controller number out of range", {}, {0xB0, 0xFF, 64}, {}},
        {"pitch bend", {}, {0xE0, 17, 64}, {}},
        {"program change", {}, {0xC0, 17}, {}},
        {"note on", {}, {0x90, 17, 64}, {}},
    };
    // Buffer time for each case, moved on by kFrames so each cycle's event lies at offset 5 in its
    // own buffer.
    double time = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts every flanger parameter at 0.25 and every controller assignment back to its table
        // default before applying the case's own assignments, so no case depends on the ones
        // before it.
        for (auto a = kFirstFlanger; a <= kLastFlanger; ++a) unit->setParameter(std::int32_t(a), 0.25f);
        for (const auto& row : kParameterTable) {  // every assignment back at its default
            if (row.group != ParameterGroup::controllers) continue;
            unit->setParameter(std::int32_t(row.address), row.defaultValue);
        }
        for (const auto& [address, value] : c.assignments) unit->setParameter(std::int32_t(address), value);
        // Drops the lines logged by these setParameter calls.
        host.takeLines();

        std::vector<AUParameterAddress> told;
        const auto token = unit->parameterTree()->tokenByAddingParameterObserver(
            [&](AUParameterAddress address, AUValue) { told.push_back(address); });
        RenderEventList events;
        events.addMIDI(AUEventSampleTime(time) + 5, c.message);
        ASSERT_EQ(render(events.head(), time), noErr);
        time += kFrames;
        // An exact comparison: until the main queue runs, the render thread's mapping has not
        // reached the tree.
        EXPECT_EQ(unit->getParameter(kDudurodDelay), 0.25f) << "nothing changes before the main queue runs";
        testing_support::drainMainQueue();
        unit->parameterTree()->removeParameterObserver(token);

        std::vector<float> expected(kLastFlanger - kFirstFlanger + 1, 0.25f);
        // data2 / 127; a two-byte message has no data2, but those cases change nothing, so the 0
        // is never used.
        const float v = c.message.size() > 2 ? float(c.message[2]) / 127.0f : 0.0f;
        for (AUParameterAddress a : c.changed) expected[std::size_t(a - kFirstFlanger)] = v;
        EXPECT_EQ(flangerValues(), expected);
        // Observers are told of the changed addresses once each, in the order the case lists them.
        EXPECT_EQ(told, c.changed);
    }
}

// The three control changes are listed at times 10, 100 and 37, out of time order; the final value
// is 37 / 127, so they are applied in list order, not time order.
TEST_F(RenderBlockTest, ControlChangesApplyInArrivalOrder) {
    RenderEventList events;
    for (std::uint8_t v : {10, 100, 37}) events.addMIDI(v, {0xB0, 17, v});
    ASSERT_EQ(render(events.head()), noErr);
    testing_support::drainMainQueue();
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodDepth), 37.0f / 127.0f);
}

// ---- Hand-off to the main thread under load ------------------------------------------------------

// The default assignments: controller 16 + n drives flanger parameter 3 + n.
constexpr std::uint8_t kFirstAssignedController = 16;

// 400 control changes in one 512-frame cycle. Because 7 and 11 share no factor, row = (i * 7) % 11
// visits all 11 assigned controllers, and the channel i % 16 varies too. `last` keeps each row's
// final value.
TEST_F(RenderBlockTest, FourHundredControlChangesInOneCycleLoseNothing) {
    RenderEventList events;
    std::array<int, 11> last{};
    last.fill(-1);
    for (int i = 0; i < 400; ++i) {
        const int row = (i * 7) % 11;
        const auto value = std::uint8_t((i * 37) % 128);
        events.addMIDI(i, {std::uint8_t(0xB0 | (i % 16)), std::uint8_t(kFirstAssignedController + row), value});
        last[std::size_t(row)] = value;
    }
    ASSERT_EQ(render(events.head()), noErr);
    // Running the main queue here applies all 400 changes, which the checks below compare against
    // `last`.
    const Lines lines = host.takeLines();

    std::vector<float> expected;
    for (int value : last) expected.push_back(float(value) / 127.0f);
    // Each row ends at its last value, since later changes to a row replace earlier ones.
    EXPECT_EQ(flangerValues(), expected) << "each parameter holds its controller's last value";
    EXPECT_EQ(unit->monitor()->getSize(), 400);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("traceEvent()"); }),
              400);
    // Nothing is reported lost: one cycle's 400 events fit in the hand-off to the main thread.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("WARNING") != l.npos; }),
              0);
}

// The number in a loss line ("an event was ..." counts as 1); 0 when there is no such line.
long reportedLosses(const Lines& lines, const std::string& prefix, const std::string& suffix) {
    long total = 0;
    for (const auto& line : lines) {
        if (!line.starts_with(prefix) || !line.ends_with(suffix)) continue;
        const std::string middle = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        total += middle == "an event was" ? 1 : std::stol(middle);
    }
    return total;
}

// 300 cycles render back to back with no main-queue run between them. autoClear is off so the
// monitor keeps every copy it is given, which lets the copies be counted against the reported
// losses.
TEST_F(RenderBlockTest, WhileTheMainThreadIsBusyTheLatestValuesWinAndLossesAreReported) {
    // Cycles render one after another while the main thread does not get to its queue (as
    // when it is busy for a while): far more lines and copies than the hand-off can hold.
    unit->monitor()->autoClear = false;
    std::vector<std::pair<AUParameterAddress, AUValue>> told;
    const auto token = unit->parameterTree()->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue value) { told.emplace_back(address, value); });
    constexpr int kCycles = 300;
    std::uint8_t depth = 0, rate = 0;
    float feedback = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const double time = double(cycle) * kFrames;
        // The values change every cycle so the final ones can be told apart. For cycle 299: depth
        // 1495 % 128 = 87, rate 127 - 43 = 84, feedback 299 / 300.
        depth = std::uint8_t((cycle * 5) % 128);
        rate = std::uint8_t(127 - cycle % 128);
        feedback = float(cycle) / float(kCycles);
        RenderEventList events;
        events.addMIDI(AUEventSampleTime(time) + 1, {0xB0, 17, depth});
        // A note-on on channel 3 drives no parameter but still counts as an event to trace and
        // monitor.
        events.addMIDI(AUEventSampleTime(time) + 2, {0x93, std::uint8_t(cycle % 128), 90});
        events.addMIDI(AUEventSampleTime(time) + 3, {0xB2, 18, rate});
        // A parameter event, not MIDI, so each cycle has three MIDI events.
        events.addParameter({.time = AUEventSampleTime(time) + 4, .address = 6, .value = feedback});
        ASSERT_EQ(render(events.head(), time), noErr);
    }
    // The main queue first runs here, after all 300 cycles.
    const Lines lines = host.takeLines();
    unit->parameterTree()->removeParameterObserver(token);

    EXPECT_FLOAT_EQ(unit->getParameter(4), float(depth) / 127.0f);
    EXPECT_FLOAT_EQ(unit->getParameter(5), float(rate) / 127.0f);
    EXPECT_FLOAT_EQ(unit->getParameter(6), feedback);
    ASSERT_FALSE(told.empty());
    // The last notification is the echo of the final automation value, after every controller
    // change.
    EXPECT_EQ(told.back(), (std::pair<AUParameterAddress, AUValue>(6, feedback)))
        << "observers are told the automation's final value";

    // 3 MIDI events per cycle, 900 in all, each either traced or counted in a "not traced" line.
    const long events = 3L * kCycles;
    const long traced = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.starts_with("traceEvent() : 0?"); });
    const long untraced = reportedLosses(
        lines, "QOV_Dudurod_Extension_AudioUnit::traceEvent() : WARNING: The main queue is full; ", " not traced.");
    // Losses must actually occur, or the check below would not test the overflow case.
    EXPECT_GT(untraced, 0);
    EXPECT_EQ(traced + untraced, events);
    const long unmonitored =
        reportedLosses(lines, kBlock + "WARNING: The MIDI monitor is behind; ", " not monitored.");
    EXPECT_GT(unmonitored, 0);
    // Every event is either kept by the monitor or counted in a "not monitored" line, never both
    // and never neither.
    EXPECT_EQ(unit->monitor()->getSize() + unmonitored, events);

    // Once the main thread has caught up, nothing is lost and nothing more is reported.
    RenderEventList events2;
    // Time 300 * 512 + 1 = 153601, the time in the expected trace line.
    events2.addMIDI(kCycles * kFrames + 1, {0xB0, 17, 3});
    ASSERT_EQ(render(events2.head(), double(kCycles) * kFrames), noErr);
    const Lines after = host.takeLines();
    EXPECT_EQ(after, (Lines{"traceEvent() : 0? 0 - time:153601 cable:0 MIDI = s:176 c:0 d1:17 d2:3 length: 3",
                            received(4, 3.0 / 127.0), received(4, 3.0 / 127.0)}));
    // The monitor grows by exactly the new event.
    EXPECT_EQ(unit->monitor()->getSize(), events - unmonitored + 1);
}

// render() calls the block on this thread, so the source is called from inside the cycle.
TEST_F(RenderBlockTest, TheMainThreadIsARenderThreadOnlyDuringACycle) {
    ASSERT_FALSE(currentThreadIsRealtime());
    bool markedInCycle = false;
    source = [&](std::uint32_t, std::uint64_t) {
        // Records whether the thread is marked realtime while the pull block runs inside the
        // cycle.
        markedInCycle = currentThreadIsRealtime();
        return 0.0f;
    };
    ASSERT_EQ(render(nullptr), noErr);
    EXPECT_TRUE(markedInCycle);
    EXPECT_FALSE(currentThreadIsRealtime()) << "the main thread goes on printing at once";
}

// ---- MIDI thru and monitor ----------------------------------------------------------------------

TEST_F(RenderBlockTest, MIDIOutputTimesAreOffsetsInTheBuffer) {
    // Cases: 960 with an event at 1000 gives offset 40; 960.7 gives 40 too; -100 with -90 gives
    // 10. NaN, 1e300, or an offset that overflows (max event time from -1e10) give the base alone.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double bufferTime;
        AUEventSampleTime eventTime;
        AUEventSampleTime sent;
    };
    for (const Case& c : {Case{960.0, 1000, kBufferBase + 40}, Case{960.7, 1000, kBufferBase + 40},
                          Case{0.0, 0, kBufferBase}, Case{-100.0, -90, kBufferBase + 10},
                          // no usable buffer time, or an offset that does not fit: the buffer's start
                          Case{nan, 1000, kBufferBase}, Case{1e300, 1000, kBufferBase},
                          Case{-1e10, std::numeric_limits<AUEventSampleTime>::max(), kBufferBase}}) {
        SCOPED_TRACE(fmt::format("buffer {} event {}", c.bufferTime, c.eventTime));
        midiOut.calls.clear();
        RenderEventList events;
        events.addMIDI(c.eventTime, {0x90, 64, 1});
        render(events.head(), c.bufferTime);
        ASSERT_EQ(midiOut.calls.size(), 1u);
        EXPECT_EQ(midiOut.calls[0].time, c.sent);
        // Runs the queued work between cases so it does not pile up across cycles.
        testing_support::drainMainQueue();
    }
}

// Each event keeps its own length: a 2-byte program change, a 6-byte event with two notes, and a
// MIDIEventList event that is neither sent nor monitored.
TEST_F(RenderBlockTest, EventsAreSentAndMonitoredWithTheirOwnLength) {
    RenderEventList events;
    events.addMIDI(3, {0xC2, 5});                                 // program change, 2 bytes
    events.addMIDI(4, {0x90, 60, 100, 0x90, 62, 100});            // a running pair in one event
    events.addRaw(5, AURenderEventType::MIDIEventList);           // passed over
    ASSERT_EQ(render(events.head()), noErr);
    host.takeLines();
    EXPECT_EQ(midiOut.calls,
              (std::vector<MIDIOutRecorder::Call>{{kBufferBase + 3, 0, 2, {0xC2, 5}},
                                                  {kBufferBase + 4, 0, 6, {0x90, 60, 100, 0x90, 62, 100}}}));
    auto monitored = unit->monitor()->getEvents();
    ASSERT_EQ(monitored.size(), 2u);
    EXPECT_EQ(monitored[0]->array(), (Bytes{0xC2, 5}));
    EXPECT_EQ(monitored[1]->array(), (Bytes{0x90, 60, 100, 0x90, 62, 100}));
}

// Depth is set to 0.25 first so the long event's control-change bytes would show if they drove it.
TEST_F(RenderBlockTest, AnEventLongerThanAPoolSlotIsNeitherSentMonitoredNorMapped) {
    unit->setParameter(4, 0.25f);
    host.takeLines();
    // MAXBYTES + 44 bytes; the expected line reads 300 against 256.
    Bytes longEvent(AUMIDIEventEx::MAXBYTES + 44, 0x11);
    longEvent[0] = 0xB0;
    longEvent[1] = 17;
    longEvent[2] = 100;
    RenderEventList events;
    events.addMIDI(1, {0x90, 60, 100});
    events.addMIDI(2, longEvent);
    events.addMIDI(3, {0x80, 60, 0});
    ASSERT_EQ(render(events.head()), noErr);
    const Lines lines = host.takeLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         kBlock + "WARNING: A MIDI event of 300 bytes is longer than 256 bytes; it was not sent or "
                                  "monitored."),
              1);
    ASSERT_EQ(midiOut.calls.size(), 2u);
    EXPECT_EQ(midiOut.calls[0].bytes, (Bytes{0x90, 60, 100}));
    // Skipping the long event does not shift or drop the one after it.
    EXPECT_EQ(midiOut.calls[1].bytes, (Bytes{0x80, 60, 0})) << "the slot after it is sent as usual";
    auto monitored = unit->monitor()->getEvents();
    ASSERT_EQ(monitored.size(), 2u);
    EXPECT_EQ(monitored[1]->array(), (Bytes{0x80, 60, 0}));
    EXPECT_EQ(unit->getParameter(4), 0.25f) << "its control-change bytes drive no parameter";
}

// Exactly MAXBYTES bytes is accepted: sent whole, monitored, and its data2 of 127 sets Depth to
// 1.0.
TEST_F(RenderBlockTest, AnEventAtExactlyAPoolSlotIsHandledInFull) {
    Bytes event(AUMIDIEventEx::MAXBYTES, 0x22);
    event[0] = 0xB0;
    event[1] = 17;
    event[2] = 127;
    RenderEventList events;
    events.addMIDI(1, event);
    ASSERT_EQ(render(events.head()), noErr);
    host.takeLines();
    ASSERT_EQ(midiOut.calls.size(), 1u);
    EXPECT_EQ(midiOut.calls[0].bytes, event);
    EXPECT_EQ(unit->monitor()->getSize(), 1);
    EXPECT_FLOAT_EQ(unit->getParameter(4), 1.0f);
}

// 520 events in one cycle; times i % 512 keep each inside the 512-frame buffer. Each event's bytes
// differ, so a slot reused before its event was sent would show up as wrong bytes at that index.
TEST_F(RenderBlockTest, MoreEventsThanPoolSlotsAreEachSentBeforeTheirSlotIsReused) {
    RenderEventList events;
    const int count = 520;
    for (int i = 0; i < count; ++i) {
        events.addMIDI(i % 512, {std::uint8_t(0x90 | (i % 16)), std::uint8_t(i % 128), std::uint8_t(1 + i % 120)});
    }
    ASSERT_EQ(render(events.head()), noErr);
    host.takeLines();
    ASSERT_EQ(midiOut.calls.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(midiOut.calls[std::size_t(i)].bytes,
                  (Bytes{std::uint8_t(0x90 | (i % 16)), std::uint8_t(i % 128), std::uint8_t(1 + i % 120)}))
            << "event " << i;
    }
}

TEST_F(RenderBlockTest, AFailedSendIsLoggedAndTheEventStillMonitored) {
    // Every send fails: one "failed" line per event, while monitoring and controller mapping go
    // on.
    midiOut.answer = -1;
    RenderEventList events;
    events.addMIDI(1, {0xB0, 17, 127});
    events.addMIDI(2, {0x90, 61, 90});
    ASSERT_EQ(render(events.head()), noErr);
    const Lines lines = host.takeLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SENDING MIDI OUT failed!"), 2);
    EXPECT_EQ(unit->monitor()->getSize(), 2);
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodDepth), 1.0f);
}

TEST_F(RenderBlockTest, WithoutAMIDIOutputBlockEventsAreStillMappedAndMonitored) {
    // With no output block, nothing is sent, but controller 18 still drives Rate (127 gives 1.0)
    // and the event is monitored.
    unit->setMIDIOutputEventBlock(nullptr);
    RenderEventList events;
    events.addMIDI(1, {0xB0, 18, 127});
    ASSERT_EQ(render(events.head()), noErr);
    host.takeLines();
    EXPECT_TRUE(midiOut.calls.empty());
    EXPECT_EQ(unit->monitor()->getSize(), 1);
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodRate), 1.0f);
}

TEST_F(RenderBlockTest, ABlockSetLaterIsUsedFromTheNextCycleAndTheOldOneLetGo) {
    MIDIOutRecorder second;
    // Takes the unit's current block, then drops this test's reference so the weak_ptr tracks only
    // the unit's hold on it.
    auto first = unit->MIDIOutputEventBlock();
    std::weak_ptr<const AUMIDIOutputEventBlock> firstHeld = first;
    first.reset();
    unit->setMIDIOutputEventBlock(second.block());
    RenderEventList events;
    events.addMIDI(1, {0x90, 60, 1});
    ASSERT_EQ(render(events.head()), noErr);
    EXPECT_TRUE(midiOut.calls.empty());
    EXPECT_EQ(second.calls.size(), 1u);
    host.takeLines();

    // The replaced block stays alive for a cycle that may still hold it, until no cycle runs.
    EXPECT_FALSE(firstHeld.expired());
    unit->deallocateRenderResources();
    EXPECT_TRUE(firstHeld.expired());
}

// ---- Parameter echo -----------------------------------------------------------------------------

TEST_F(RenderBlockTest, TheEchoTellsObserversTheKernelsCurrentValue) {
    std::vector<std::pair<AUParameterAddress, AUValue>> told;
    const auto token = unit->parameterTree()->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue value) { told.emplace_back(address, value); });
    RenderEventList events;
    // A Rate event and one for address 99, which no parameter has; that one logs a single "could
    // not be found" error.
    events.addParameter({.time = 10, .address = kDudurodRate, .value = 0.3f});
    events.addParameter({.time = 20, .address = 99, .value = 0.5f});
    ASSERT_EQ(render(events.head()), noErr);
    // A newer value arrives before the main queue gets to the echo.
    unit->setParameter(kDudurodRate, 0.6f);
    // Clears the notification from the setParameter above, so `told` holds only what the echo
    // reports.
    told.clear();
    const Lines lines = host.takeLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "QOV_Dudurod_Extension_AudioUnit::setParameter() : ERROR: The parameter with address 99 "
                         "could not be found."),
              1);
    // The echo reports the kernel's current value (0.6), not the 0.3 carried by the event.
    EXPECT_EQ(told, (std::vector<std::pair<AUParameterAddress, AUValue>>{{kDudurodRate, 0.6f}}));
    EXPECT_FLOAT_EQ(unit->getParameter(kDudurodRate), 0.6f) << "the echo does not put the older value back";
    unit->parameterTree()->removeParameterObserver(token);
}

// ---- Statuses -----------------------------------------------------------------------------------

TEST_F(RenderBlockTest, StatusesAHostSees) {
    // One control change and one parameter event; each case checks whether they were handled
    // before the block returned.
    RenderEventList events;
    events.addMIDI(1, {0xB0, 17, 127});
    events.addParameter({.time = 2, .address = kDudurodFeedback, .value = 0.9f});
    struct Case {
        const char* name;
        bool busEnabled;
        NSInteger bus;
        AUAudioFrameCount frames;
        OSStatus pull;
        AUAudioUnitStatus status;
        bool eventsHandled;
        Lines lines;  // besides the trace and parameter lines
        bool withPull = true;
    };
    // Disabled bus: NoConnection with nothing handled. Bus 1: noErr with a warning, nothing
    // handled. Too many frames, failed pull and missing pull block: the events are handled, then
    // the kernel's status is returned and logged.
    const std::vector<Case> cases{
        {"disabled output bus", false, 0, kFrames, noErr, kAudioUnitErr_NoConnection, false, {}},
        {"bus 1", true, 1, kFrames, noErr, noErr, false, {kBlock + "WARNING: We have a got a bus number != 0 : 1"}},
        {"too many frames", true, 0, 4097, noErr, kAudioUnitErr_TooManyFramesToProcess, true,
         {kBlock + "ERROR: We have a problem with the kernel! -10874"}},
        {"input pull fails", true, 0, kFrames, kAudioUnitErr_CannotDoInCurrentContext,
         kAudioUnitErr_CannotDoInCurrentContext, true, {kBlock + "ERROR: We have a problem with the kernel! -10863"}},
        {"no input connection", true, 0, kFrames, noErr, kAudioUnitErr_NoConnection, true,
         {kBlock + "ERROR: We have a problem with the kernel! -10876"}, false},
    };
    // Run with the limiter off and on: the status, the lines and the untouched buffers must not
    // depend on it.
    for (bool limiterOn : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, limiter {}", c.name, limiterOn));
            // Depth and Feedback go to 0 so a handled control change shows as Depth 1.0.
            unit->setParameter(kFinalLimiter, limiterOn ? 1.0f : 0.0f);
            unit->setParameter(kDudurodDepth, 0.0f);
            unit->setParameter(kDudurodFeedback, 0.0f);
            host.takeLines();
            midiOut.calls.clear();
            const auto before = unit->monitor()->getSize();
            // Fills the output with 7.0 so any write by the kernel or the limiter can be seen.
            out.fill([](std::uint32_t, AUAudioFrameCount) { return 7.0f; });
            (*unit->outputBusses())[0]->setEnabled(c.busEnabled);
            pullStatus = c.pull;

            AudioTimeStamp ts{};
            AudioUnitRenderActionFlags flags = 0;
            EXPECT_EQ(block(&flags, &ts, c.frames, c.bus, out.list(), events.head(), c.withPull ? &pull : nullptr),
                      c.status);

            (*unit->outputBusses())[0]->setEnabled(true);
            pullStatus = noErr;
            Lines lines = host.takeLines();
            // Keeps only warnings and errors by dropping trace lines, parameter lines and the
            // output-bus lines.
            std::erase_if(lines, [](const std::string& l) {
                return l.starts_with("traceEvent()") || l.starts_with("unit received parameter") ||
                       l.ends_with("::outputBusses: 1");
            });
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(midiOut.calls.size(), c.eventsHandled ? 1u : 0u);
            EXPECT_EQ(unit->monitor()->getSize() - before, c.eventsHandled ? 1 : 0);
            EXPECT_FLOAT_EQ(unit->getParameter(kDudurodDepth), c.eventsHandled ? 1.0f : 0.0f);
            // Neither the kernel nor the limiter wrote to the host's buffers.
            EXPECT_EQ(out.samples(0)[0], 7.0f);
            EXPECT_EQ(out.samples(1)[kFrames - 1], 7.0f);
        }
    }
}

// With the limiter on and the wrapped unit capped at 256 frames, a 300-frame cycle returns
// TooManyFramesToProcess and logs the wrapped unit's error. A following 256-frame cycle succeeds
// and logs nothing.
TEST_F(RenderBlockTest, ALimiterFailureIsReturned) {
    unit->setParameter(kFinalLimiter, 1.0f);
    unit->wrapped()->setMaximumFramesToRender(256);
    host.takeLines();
    EXPECT_EQ(render(nullptr, 0.0, 300), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(host.takeLines(), Lines{kBlock + "ERROR: We have a problem with the wrapped unit! -10874"});
    EXPECT_EQ(render(nullptr, 300.0, 256), noErr);
    EXPECT_TRUE(host.takeLines().empty());
}

// ---- Output limiter -----------------------------------------------------------------------------


class OutputLimiterTest : public RenderBlockTest {
protected:
    // Renders `cycles` cycles of `signal`; returns both channels of every cycle, in order.
    std::vector<float> renderRun(QOV_Dudurod_Extension_AudioUnit& u, const AUInternalRenderBlock& b,
                                 float limiter, double amplitude, int cycles) {
        // Sets Output Limiter, then a sine of the given amplitude: 220 Hz on channel 0 and 331 Hz
        // on channel 1.
        u.setParameter(kFinalLimiter, limiter);
        std::vector<float> all;
        source = [amplitude](std::uint32_t c, std::uint64_t n) {
            return float(amplitude * std::sin(2.0 * M_PI * (c ? 331.0 : 220.0) * double(n) / 44100.0));
        };
        for (int cycle = 0; cycle < cycles; ++cycle) {
            AudioTimeStamp ts{};
            ts.mSampleTime = double(cycle) * kFrames;
            AudioUnitRenderActionFlags flags = 0;
            // A fresh buffer each cycle. All samples are appended channel 0 then channel 1 per
            // cycle, the layout the limiter test below decodes.
            ChannelBuffers o(2, kFrames);
            EXPECT_EQ(b(&flags, &ts, kFrames, 0, o.list(), nullptr, &pull), noErr);
            for (std::uint32_t c = 0; c < 2; ++c) all.insert(all.end(), o.samples(c).begin(), o.samples(c).end());
        }
        // Runs the work queued during the run so it does not carry into the next run.
        testing_support::drainMainQueue();
        return all;
    }

    // Largest absolute sample value.
    static float peak(const std::vector<float>& samples) {
        float p = 0.0f;
        for (float s : samples) p = std::max(p, std::fabs(s));
        return p;
    }
};

TEST_F(OutputLimiterTest, RunsOnlyWhileOutputLimiterIsExactlyOne) {
    // 10^(12/20), about 3.98 times full scale.
    const double loud = std::pow(10.0, 12.0 / 20.0);  // +12 dBFS
    // 0.5 and 0.999 must behave like 0: only exactly 1.0 turns the limiter on.
    for (float value : {0.0f, 0.5f, 0.999f, 1.0f}) {
        SCOPED_TRACE(value);
        const float p = peak(renderRun(*unit, block, value, loud, 24));
        if (value == 1.0f) {
            EXPECT_LE(p, 1.0f);
        } else {
            // Above 1.5 means the loud output was not limited.
            EXPECT_GT(p, 1.5f) << "the flanger's loud output passes unlimited";
        }
    }
}

// The reference unit is allocated on its own at 44100 Hz, so its flanger state is independent of
// `unit`.
TEST_F(OutputLimiterTest, LimitsTheFlangersOutputNotTheDryInput) {
    // A second unit renders the same quiet signal with the limiter off as the reference. At
    // this level the limiter only applies its pre-gain of -0.01 dB.
    auto reference = AUAudioUnit::instantiate(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
    ASSERT_TRUE(reference.has_value());
    auto referenceUnit = std::dynamic_pointer_cast<QOV_Dudurod_Extension_AudioUnit>(*reference);
    ASSERT_TRUE((*referenceUnit->outputBusses())[0]->setFormat(AVAudioFormat::standardFormat(44100.0, 2)));
    Error error;
    ASSERT_TRUE(referenceUnit->hostAllocate(error));
    auto referenceBlock = referenceUnit->internalRenderBlock();

    const int cycles = 16;
    const std::vector<float> flanged = renderRun(*referenceUnit, referenceBlock, 0.0f, 0.25, cycles);
    const std::vector<float> limited = renderRun(*unit, block, 1.0f, 0.25, cycles);
    ASSERT_EQ(flanged.size(), limited.size());

    // The pre-gain of -0.01 dB as a factor, about 0.99885.
    const double gain = std::pow(10.0, -0.01 / 20.0);
    double worstToFlanged = 0.0, differenceToDry = 0.0;
    for (std::size_t i = 0; i < limited.size(); ++i) {
        // Decodes the layout: 2 * kFrames values per cycle, channel 0 first. For example, i = 1536
        // gives cycle 1, rest 512, channel 1, sample 512.
        const std::size_t cycle = i / (2 * kFrames), rest = i % (2 * kFrames);
        const std::uint32_t c = std::uint32_t(rest / kFrames);
        const std::uint64_t n = cycle * kFrames + rest % kFrames;
        // The dry input is recomputed from `source`, which still holds the 0.25 sine set by the
        // last run.
        const double dry = source(c, n);
        worstToFlanged = std::max(worstToFlanged, std::fabs(limited[i] - gain * flanged[i]));
        differenceToDry = std::max(differenceToDry, std::fabs(limited[i] - gain * dry));
    }
    // The limited output matches the gained reference flanger output to within 1e-4.
    EXPECT_LT(worstToFlanged, 1e-4);
    // A clear distance from the gained dry input shows the limiter's input was the flanger's
    // output.
    EXPECT_GT(differenceToDry, 0.05) << "the flanger changes the signal, so the limiter's input was its output";
}

}  // namespace
