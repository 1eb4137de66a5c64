// The output limiter wrapper: what it writes into the platform limiter and when, its status
// messages, and the text dumps of its node, unit and busses.
#include "unit/AUPeakLimiter.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AUComponentTesting.h"
#include "platform/avfoundation/AVAudioUnitTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

using testing_support::CapturedOutput;
using testing_support::drainMainQueue;
using testing_support::ParameterWrite;
using testing_support::ParameterWriteRecorder;

namespace {

// The line the limiter prints when it has no platform instance handle; the test without a handle
// expects it twice and no "created and initialized" line at all.
const std::string kNotInitialized = "ERROR: Unit (peak limiter) not initialized.";

// Reduces recorded writes to (id, value) pairs in recorded order, so a test can compare both the
// values and their order. Along the way it checks that each write went to `expectedHandle`, scope
// 0, element 0 and buffer offset 0. These checks are non-fatal EXPECTs, so a bad write still
// yields its pair and the value comparison runs too.
std::vector<std::pair<AudioUnitParameterID, float>> idsAndValues(const std::vector<ParameterWrite>& writes,
                                                                 AudioUnit expectedHandle) {
    std::vector<std::pair<AudioUnitParameterID, float>> out;
    for (const auto& w : writes) {
        EXPECT_EQ(w.unit, expectedHandle);
        EXPECT_EQ(w.scope, 0u);
        EXPECT_EQ(w.element, 0u);
        EXPECT_EQ(w.bufferOffsetInFrames, 0u);
        out.emplace_back(w.id, w.value);
    }
    return out;
}

using Writes = std::vector<std::pair<AudioUnitParameterID, float>>;

}  // namespace

// Draining first keeps queued work left over from earlier tests out of the captured lines. The
// recorder is made before the limiter so that the writes made during construction are caught.
TEST(AUPeakLimiter, ConstructionWritesTheInitialSettingsInIdOrder) {
    drainMainQueue();
    ParameterWriteRecorder recorder;
    CapturedOutput out;
    AUPeakLimiter limiter;
    EXPECT_EQ(limiter.attackTime(), 0.012);
    EXPECT_EQ(limiter.decayTime(), 0.024);
    EXPECT_EQ(limiter.preGain(), 0.0);
    ASSERT_TRUE(limiter.auAudioUnit());
    ASSERT_TRUE(limiter.internalEffect()->audioUnit());
    // One write per setting, in ascending id order (attack, decay, pre-gain), carrying the
    // defaults that the getters report.
    EXPECT_EQ(idsAndValues(recorder.writes(), limiter.internalEffect()->audioUnit()),
              (Writes{{kLimiterParam_AttackTime, 0.012f},
                      {kLimiterParam_DecayTime, 0.024f},
                      {kLimiterParam_PreGain, 0.0f}}));
    EXPECT_EQ(out.lines(), std::vector<std::string>{"System Peak Limiter AudioUnit created and initialized."});
    // No engine exists until run() is called.
    EXPECT_EQ(limiter.engine(), nullptr);
}

// The cases fix the ranges: attack 0.001 to 0.03, decay 0.001 to 0.06, pre-gain -40 to 40. For
// example, attack 0.1 is stored as 0.03, and pre-gain -50 as -40. One limiter serves every case,
// so the second case writes 0.001 when 0.001 is already stored, and it must still produce exactly
// one write.
TEST(AUPeakLimiter, SettingsAreBroughtIntoRangeAndWrittenOnce) {
    AUPeakLimiter limiter;
    AudioUnit handle = limiter.internalEffect()->audioUnit();
    struct Case {
        AudioUnitParameterID id;
        double written;
        double stored;
    };
    constexpr AudioUnitParameterID attack = kLimiterParam_AttackTime;
    constexpr AudioUnitParameterID decay = kLimiterParam_DecayTime;
    constexpr AudioUnitParameterID preGain = kLimiterParam_PreGain;
    for (const Case& c : {Case{attack, 0.0005, 0.001}, Case{attack, 0.001, 0.001}, Case{attack, 0.03, 0.03},
                          Case{attack, 0.1, 0.03}, Case{decay, 0.1, 0.06}, Case{decay, 0.0, 0.001},
                          Case{decay, 0.06, 0.06}, Case{preGain, -50.0, -40.0}, Case{preGain, 40.0, 40.0},
                          Case{preGain, 40.5, 40.0}, Case{preGain, -0.01, -0.01}}) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " <- " << c.written);
        // A fresh recorder for each case, so it holds only this case's writes.
        ParameterWriteRecorder recorder;
        double stored = 0;
        // Each line sets through the setter and then reads back through the getter with the comma
        // operator; only the branch for `c.id` runs.
        if (c.id == attack) limiter.setAttackTime(c.written), stored = limiter.attackTime();
        if (c.id == decay) limiter.setDecayTime(c.written), stored = limiter.decayTime();
        if (c.id == preGain) limiter.setPreGain(c.written), stored = limiter.preGain();
        EXPECT_EQ(stored, c.stored);
        // The written value is the clamped one cast to float, never the raw argument.
        EXPECT_EQ(idsAndValues(recorder.writes(), handle), (Writes{{c.id, float(c.stored)}}));
        // The platform limiter holds what was written.
        AudioUnitParameterValue v = 0;
        // Reads back from the platform unit at scope 0, element 0. This checks the limiter's own
        // parameter store, not only the recorder's log.
        ASSERT_EQ(AudioUnitGetParameter(handle, c.id, 0, 0, &v), noErr);
        EXPECT_EQ(v, float(c.stored));
    }
}

TEST(AUPeakLimiter, WithoutAnInstanceHandleNothingReachesThePlatform) {
    drainMainQueue();
    CapturedOutput out;
    // Withheld before construction, so this limiter never gets a handle. The recorder exists
    // before construction, so any write made there would also show.
    testing_support::withholdNextInstanceHandles(1);
    ParameterWriteRecorder recorder;
    AUPeakLimiter limiter;
    limiter.setAttackTime(0.1);
    // Clamping still happens without a handle; only the platform write is skipped.
    EXPECT_EQ(limiter.attackTime(), 0.03);
    limiter.run(nullptr);
    drainMainQueue();
    EXPECT_TRUE(recorder.writes().empty());
    EXPECT_EQ(limiter.engine(), nullptr);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{kNotInitialized, kNotInitialized}));
}

// run() prints its three progress lines at once and queues the node dump on the main queue. So the
// output is checked before and after draining.
TEST(AUPeakLimiter, RunAttachesDumpsAndDetachesOnAFreshEngineEachTime) {
    AUPeakLimiter limiter;
    drainMainQueue();
    CapturedOutput out;
    const auto bus = AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000.0, 2));
    limiter.run(bus);
    const std::vector<std::string> direct{"CREATING AVAUDIO ENGINE ..", "ATTACHING EFFECT ..", "DETACHING EFFECT .."};
    EXPECT_EQ(out.lines(), direct) << "the dump waits for the main queue";
    // The engine outlives run(), but the effect has already been detached from it: the engine has
    // no nodes and the effect has no engine.
    ASSERT_TRUE(limiter.engine());
    EXPECT_TRUE(limiter.engine()->attachedNodes().empty());
    EXPECT_EQ(limiter.internalEffect()->engine(), nullptr);
    drainMainQueue();
    const auto firstRun = out.lines();
    ASSERT_GT(firstRun.size(), direct.size());
    // Index 3 is the blank line that opens the dump, right after the three direct lines.
    EXPECT_EQ(firstRun[3], "");
    EXPECT_EQ(firstRun[4], "AUPeakLimiter::nodeDiagnostics(): ---------------------------------------------");

    // A weak_ptr, so the test itself does not keep the first engine alive; expiry then shows the
    // limiter let go of it when the second run made a new engine.
    std::weak_ptr<AVAudioEngine> first = limiter.engine();
    out.clear();
    limiter.run(nullptr);  // the bus is not read
    drainMainQueue();
    EXPECT_TRUE(first.expired()) << "the first engine is released";
    ASSERT_TRUE(limiter.engine());
    // A null bus gives exactly the first run's lines, so run() never reads the bus.
    EXPECT_EQ(out.lines(), firstRun) << "same result for any bus, a second dump queued";
}

// Compares the whole node dump of a freshly made limiter, line by line, against its default bus
// format of 2 channels at 44100 Hz, deinterleaved.
TEST(AUPeakLimiterDiagnostics, NodeDumpOfTheLimiterLineByLine) {
    AUPeakLimiter limiter;
    drainMainQueue();
    CapturedOutput out;
    limiter.nodeDiagnostics();
    EXPECT_TRUE(out.lines().empty()) << "printed from the main queue";
    drainMainQueue();

    // The title is 34 characters of name and 45 dashes; it both opens and closes the dump.
    const std::string title = "AUPeakLimiter::nodeDiagnostics(): " + std::string(45, '-');
    const std::string format = "2 ch, 44100 Hz, Float32, deinterleaved";
    // The format's settings dictionary, exactly as the bus dump prints it.
    const std::string settings =
        "[\"AVFormatIDKey\": 1819304813.0, \"AVLinearPCMBitDepthKey\": 32.0, \"AVLinearPCMIsBigEndianKey\": 0.0, "
        "\"AVLinearPCMIsFloatKey\": 1.0, \"AVLinearPCMIsNonInterleaved\": 1.0, \"AVNumberOfChannelsKey\": 2.0, "
        "\"AVSampleRateKey\": 44100.0]";
    // The 15 lines of one bus dump, prefixed " --- bus 0". Input and output differ only in the
    // type line.
    auto busLines = [&](const std::string& type) {
        const std::string b = " --- bus 0";
        return std::vector<std::string>{
            b + " type: " + type, b + " representation latency: 0.0", b + " format: " + format,
            b + " format channel count: 2", b + " format common format: Float32", b + " format channel layout: nil",
            b + " format interleaved: false", b + " format standard: true", b + " format samplerate: 44100.0",
            b + " format settings: " + settings, b + " index: 0", b + " enabled: true",
            b + " max. channel count: 8", b + " name: none", b + " should allocate buffer: true"};
    };
    // Each four-character code is printed as its decimal number, so the expected text is built
    // with the same fourCC().
    const std::string desc = "AudioComponentDescription(componentType: " + std::to_string(fourCC("aufx")) +
                             ", componentSubType: " + std::to_string(fourCC("lmtr")) +
                             ", componentManufacturer: " + std::to_string(fourCC("appl")) +
                             ", componentFlags: 0, componentFlagsMask: 0)";
    // "COMPONENT" is a placeholder for the component line, whose pointer value changes from run to
    // run; the loop below matches it with a regex instead.
    std::vector<std::string> expected{"", title, "", " - node name: AUPeakLimiter",
                                      " - node unit: <AUAudioUnit: Apple: AUPeakLimiter (aufx lmtr appl)>",
                                      " -- unit all parameter values: false", " -- unit name: AUPeakLimiter",
                                      " -- unit short name: none", " -- unit can process inplace: true",
                                      " -- unit channel capabilities: nil", " -- unit channel map: nil",
                                      "COMPONENT", " -- unit component description: " + desc,
                                      " -- unit component name: Apple: AUPeakLimiter",
                                      " -- unit component version: 65536", " -- unit context name: none",
                                      " -- unit current preset: nil", " -- unit .factory presets: []",
                                      " -- unit input busses: <AUAudioUnitBusArray input count: 1; <AUAudioUnitBus "
                                      "input 0: " + format + ", enabled>>",
                                      " -- unit input bus count: 1", " -- unit input bus type: input"};
    for (auto& l : busLines("input")) expected.push_back(l);
    for (const char* l : {" -- unit music device: false", " -- unit rendering offline: false",
                          " -- unit latency: 0.0", " -- unit manufacturer name: Apple",
                          " -- unit max. frames to render: 512", " -- unit midi buffer size: 0",
                          " -- unit midi output event block: nil", " -- unit midi output names:[]",
                          " -- unit musical context block: nil"}) {
        expected.push_back(l);
    }
    expected.push_back(" -- unit output busses: <AUAudioUnitBusArray output count: 1; <AUAudioUnitBus output 0: " +
                       format + ", enabled>>");
    expected.push_back(" -- unit output bus count: 1");
    expected.push_back(" -- unit output bus type: output");
    for (auto& l : busLines("output")) expected.push_back(l);
    for (const char* l : {" -- unit parameters for overview: []", " -- unit parameter tree: nil",
                          " -- unit provides user interface: false", " -- unit render quality: 127",
                          " -- unit resources allocated: false", " -- unit should bypass effect: false",
                          " -- unit supported view configurations: []", " -- unit suppoerts MPE: false",
                          " -- unit supports user presets: false", " -- unit tail time: 0.0",
                          " -- unit transport state block: nil", " -- unit user presets: []",
                          " -- unit midi cable count: 0",
                          " - node last render time: <AVAudioTime host time: 0, sample time: invalid>",
                          " - node latency: 0.0", " - node number of inputs: 1"}) {
        expected.push_back(l);
    }
    expected.push_back(" - node input bus 0 format: " + format);
    expected.push_back(" - node input bus 0 name: none");
    expected.push_back(" - node number of outputs: 1");
    expected.push_back(" - node output bus 0 format: " + format);
    expected.push_back(" - node output bus 0 name: none");
    expected.push_back(" - node output presentation latency: 0.0");
    // The dump ends as it began: blank, title, blank.
    for (const char* l : {"", title.c_str(), ""}) expected.push_back(l);

    const auto lines = out.lines();
    // The count is asserted first, so the indexed loop below stays within both vectors.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (expected[i] == "COMPONENT") {
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(" -- unit component: 0x[0-9a-f]+"))) << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]) << "line " << i;
        }
    }
}

TEST(AUPeakLimiterDiagnostics, UnitsAndBussesWithoutNamesOrBusses) {
    AUPeakLimiter limiter;
    // A unit made outside the registry: no names, no busses.
    std::optional<Error> error;
    // Made straight from a description rather than through the registry, so it has no names and no
    // busses.
    auto bare = std::make_shared<AUAudioUnit>(AudioComponentDescription{fourCC("aufx"), fourCC("bare"), fourCC("Test"),
                                                                        0, 0},
                                              0, error);
    drainMainQueue();
    CapturedOutput out;
    limiter.unitDiagnostics(*bare);
    drainMainQueue();
    const auto lines = out.lines();
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    // Missing names print as "none", and the null component pointer prints as 0x0.
    for (const char* line : {" -- unit name: none", " -- unit short name: none", " -- unit component name: none",
                             " -- unit context name: none", " -- unit manufacturer name: none",
                             " -- unit input bus count: 0", " -- unit input bus type: input",
                             " -- unit output bus count: 0", " -- unit component: 0x0"}) {
        EXPECT_TRUE(has(line)) << line;
    }
    // 41 lines: the unit dump alone. A unit with one bus on each side would add two 15-line bus
    // dumps, as in the node dump above.
    EXPECT_EQ(lines.size(), 43u - 2u) << "no bus dumps";

    // The number after "bus" is the argument; the bus's own index has its own line.
    auto bus = AUAudioUnitBus::create(AVAudioFormat::standardFormat(96000.0, 1));
    // A one-channel 96000 Hz bus with a name and enabled set to false. Each of these shows up on
    // its own line, at the same indices as in busLines above.
    bus->setName("Side");
    bus->setEnabled(false);
    out.clear();
    // The 7 labels every line, while the index line still reports the bus's own index, 0.
    limiter.busDiagnostics(*bus, 7);
    drainMainQueue();
    const auto busLines = out.lines();
    ASSERT_EQ(busLines.size(), 15u);
    EXPECT_EQ(busLines[3], " --- bus 7 format channel count: 1");
    EXPECT_EQ(busLines[8], " --- bus 7 format samplerate: 96000.0");
    EXPECT_EQ(busLines[10], " --- bus 7 index: 0");
    EXPECT_EQ(busLines[11], " --- bus 7 enabled: false");
    EXPECT_EQ(busLines[13], " --- bus 7 name: Side");
}
