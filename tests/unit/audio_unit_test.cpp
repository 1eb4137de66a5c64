// The plug-in's audio unit as a host meets it: instantiated through the registry in a
// temporary deliverable, with exact transcripts of construction and allocation, its fixed
// properties, formats, frame limit, bypass, the peak limiter it borrows its busses from, and
// parameter access by address.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <numbers>

#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/records/AUMIDIMonitor.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AUAudioUnitTesting.h"
#include "platform/audiotoolbox/AUComponentTesting.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/BuiltInPeakLimiter.h"
#include "platform/dispatch/DispatchTesting.h"
#include "support/AudioUnitHost.h"
#include "unit/AUPeakLimiter.h"
#include "unit/QOV_Dudurod_Extension_Parameters.h"

using qovtest::AudioUnitHost;
using qovtest::ChannelBuffers;
using qovtest::matchesTranscript;
using Lines = std::vector<std::string>;

using namespace ParameterAddress;

namespace {

// Prefix of every log line the unit writes; expected lines are built by appending the method and
// text to it, e.g. U + "::latency: 0.0".
const std::string U = "QOV_Dudurod_Extension_AudioUnit";

// The kernel's line for one stored value, as printf's "%llu" and "%f" write it.
std::string received(AUParameterAddress address, double value) {
    // "{}" writes the integer address in decimal and "{:f}" writes six decimals, so address 3 with
    // 0.5 gives "address:3, value:0.500000", matching the kernel's printf output.
    return fmt::format("unit received parameter : address:{}, value:{:f}", address, value);
}

// Builds the exact lines allocateRenderResources is expected to log, in this order. blocksDefined
// picks "is defined" or the WARNING text for all four host blocks at once, so a test can check
// only the all-set or none-set case. priorIn and priorOut are the limiter's bus rates before
// allocation, and rate is the one both get afterwards.
Lines allocationLines(bool blocksDefined, double priorIn, double priorOut, double rate) {
    // Captures blocksDefined by reference, so every block line follows the same flag.
    auto block = [&](const char* name) {
        return blocksDefined ? U + ": The property '" + name + "' is defined."
                             : U + ": WARNING: The property '" + name + "' is NOT defined.";
    };
    // One decimal, so 44100.0 prints as "44100.0" and 22050.0 as "22050.0".
    auto rateText = [](double r) { return fmt::format("{:.1f}", r); };
    // The MIDI output block getter is expected twice before its own line, and the bus count is
    // logged three times, the third time between the prior and new rate lines.
    return {U + "::allocateRenderResources()",
            U + "::outputBusses: 1",
            U + "::outputBusses: 1",
            block("musicalContextBlock"),
            block("transportStateBlock"),
            block("scheduleMIDIEventBlock"),
            U + "::midiOutputEventBlock (get) ",
            U + "::midiOutputEventBlock (get) ",
            block("midiOutputEventBlock"),
            U + ": Native wrapped unit input samplerate (prior): " + rateText(priorIn) + ".",
            U + ": Native wrapped unit output samplerate (prior): " + rateText(priorOut) + ".",
            U + "::outputBusses: 1",
            U + ": New wrapped unit input samplerate: " + rateText(rate) + ".",
            U + ": New wrapped unit output samplerate: " + rateText(rate) + "."};
}

// Sample n of a 441 Hz sine at the given rate. At 44100 Hz a period is exactly 100 samples, so any
// 100 consecutive sample indices include one crest at +amplitude and one trough at -amplitude.
// Every 512-frame cycle therefore reaches the full input level.
float sine(double amplitude, std::uint64_t n, double rate) {
    return float(amplitude * std::sin(2.0 * std::numbers::pi * 441.0 * double(n) / rate));
}

// Each test gets a fresh host and a unit instantiated through it.
class AudioUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = host.instantiate();
        // ASSERT inside SetUp stops this test's body from running with a null unit.
        ASSERT_TRUE(made.has_value());
        unit = *made;
        // Discards the construction transcript, so each test's takeLines sees only what the test
        // itself caused.
        host.takeLines();
    }
    // Returns bus 0 of the wrapped limiter's input or output array. The unit's own busses are that
    // same array, as FixedPropertiesAndTheirLogLines checks.
    std::shared_ptr<AUAudioUnitBus> wrappedBus(bool input) const {
        auto w = unit->wrapped();
        return (*(input ? w->inputBusses() : w->outputBusses()))[0];
    }

    AudioUnitHost host;
    // Shared ownership here is what the render-block test drops to check that a block does not
    // keep the unit alive.
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
};

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TEST(AudioUnitConstruction, TranscriptPresetsAndTheOptionsLeftBehind) {
    // This test uses no fixture because the construction transcript itself is under test and the
    // options are chosen explicitly.
    AudioUnitHost host;
    auto made = host.instantiate(kAudioComponentInstantiation_LoadInProcess);
    ASSERT_TRUE(made.has_value());
    const auto& unit = *made;

    // The expected transcript runs: the component line, then one kernel line per parameter-table
    // row with its default in table order, then the limiter, engine, init and preset-install
    // lines, then the limiter node dump.
    Lines expected{"ZRKT : qvfl"};
    for (const auto& row : QOV_Dudurod_Extension_Parameters::kTable) {
        expected.push_back(received(row.address, row.defaultValue));
    }
    // The presets are copied from the bundle's resource folder into the documents folder's
    // Presets/Factory.
    const std::string source = host.deliverable().resourcesPath() + "/Presets";
    const std::string factory = host.deliverable().documentsPath() + "/Presets/Factory";
    for (const std::string& l :
         {std::string("System Peak Limiter AudioUnit created and initialized."), std::string("CREATING AVAUDIO ENGINE .."),
          std::string("ATTACHING EFFECT .."), std::string("DETACHING EFFECT .."), U + "::init()",
          U + ": We will prepare required resources now...",
          "FileDistributor::providePresets(): The distribution resource folder was found at: " + source,
          "FileDistributor::providePresets() : The source folder for presets is at: " + source,
          "FileDistributor::providePresets() : The destination folder for presets is at: " + factory,
          std::string("FileDistributor::providePresets() : Presets successfully provided.")}) {
        expected.push_back(l);
    }
    // The limiter's dump shows its busses as the limiter made them.
    for (const auto& l : qovtest::limiterNodeDump(44100.0, 8)) expected.push_back(l);
    EXPECT_TRUE(matchesTranscript(host.takeLines(), expected));

    // Every factory preset file must exist as a regular file after the first construction; the
    // streamed name identifies a missing one.
    for (const auto& file : qovtest::factoryPresetFiles()) {
        EXPECT_TRUE(std::filesystem::is_regular_file(factory + "/" + file)) << file;
    }
    // LoadInProcess was passed, yet the unit reports 0: the options are not kept.
    EXPECT_EQ(unit->instantiationOptions(), 0u);
    EXPECT_EQ(unit->componentDescription().componentSubType, fourCC("qvfl"));
    EXPECT_EQ(unit->componentName(), "ZRKT: QOV Dudurod Extension");
    EXPECT_TRUE(unit->monitor()->autoClear);
    // These are the kernel's defaults before any allocation. Later tests rely on them: a failed
    // allocation must leave 48000, and 4097 frames is one over the 4096 limit.
    EXPECT_EQ(unit->kernelAdapter()->getSamplerate(), 48000.0f);
    EXPECT_EQ(unit->kernelAdapter()->maximumFramesToRender(), 4096u);

    // A second unit finds the factory set in place.
    auto second = AUAudioUnit::instantiate(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
    // The second unit is made without the host helper, but its lines still reach host.takeLines.
    // The preset folder left by the first unit makes it skip installation.
    ASSERT_TRUE(second.has_value());
    const auto lines = host.takeLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "FileDistributor::providePresets() : NOTE: Presets folder already exist. Skipping installation."),
              lines.end());
}

TEST(AudioUnitConstruction, FailsWithTheBaseErrorOrWithoutALimiter) {
    AudioUnitHost host;
    // Makes the next base construction fail with OSStatus -4242; the host must receive that code
    // unchanged.
    testing_support::failNextAudioUnitConstructions(Error::osStatus(-4242));
    auto failed = host.instantiate();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, -4242);

    // The platform cannot make the peak limiter: the unit is refused, not left without busses.
    auto& registry = AudioComponentRegistry::shared();
    // Registers the built-ins before looking up the limiter, so findNext(nullptr, …) can find the
    // first matching component.
    registerBuiltInAudioComponents();
    AudioComponent limiter = registry.findNext(nullptr, BuiltInPeakLimiter::kDescription);
    ASSERT_TRUE(limiter);
    ASSERT_TRUE(registry.unregisterComponent(limiter));
    // Drops the lines logged so far, so only the refused instantiation's lines are searched.
    host.takeLines();
    auto noLimiter = host.instantiate();
    // Re-registers the limiter before any assertion. Otherwise a failing ASSERT would return early
    // and leave the registry without it for later tests in this process.
    registerBuiltInAudioComponents();
    ASSERT_FALSE(noLimiter.has_value());
    // Without a limiter, construction fails with kAudioUnitErr_FailedInitialization and logs the
    // init error line.
    EXPECT_EQ(noLimiter.error().code, kAudioUnitErr_FailedInitialization);
    const auto lines = host.takeLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), U + "::init() : ERROR: The peak limiter unit could not be created."),
              lines.end());

    // Instantiation succeeds again once the limiter is registered.
    EXPECT_TRUE(host.instantiate().has_value()) << "the limiter is back";
}

// ---- Allocation ---------------------------------------------------------------------------------

TEST_F(AudioUnitTest, AllocationAt44100WithoutHostBlocks) {
    // The lines from the format change are discarded, so only allocation's transcript is compared.
    ASSERT_TRUE(host.setOutputFormat(44100.0));
    host.takeLines();
    // The recorder is created before allocate, so it captures the limiter parameter writes made
    // during allocation.
    testing_support::ParameterWriteRecorder recorder;
    Error error;
    ASSERT_TRUE(host.allocate(error)) << error.localizedDescription;
    // No host blocks are set in this fixture, hence false. The limiter's busses already run at
    // 44100 from construction, so both prior rates are 44100.
    EXPECT_TRUE(matchesTranscript(host.takeLines(), allocationLines(false, 44100.0, 44100.0, 44100.0)));

    EXPECT_EQ(unit->kernelAdapter()->getSamplerate(), 44100.0f) << "the kernel runs at the host's rate";
    EXPECT_TRUE(unit->kernelAdapter()->renderResourcesAllocated());
    EXPECT_TRUE(unit->wrapped()->renderResourcesAllocated());
    EXPECT_TRUE(wrappedBus(true)->isEnabled());
    EXPECT_TRUE(wrappedBus(false)->shouldAllocateBuffer());

    // A successful allocation sets the limiter to 0.03 s attack, 0.06 s decay and -0.01 pre-gain.
    // These are compared exactly as doubles.
    EXPECT_EQ(unit->effect()->attackTime(), 0.03);
    EXPECT_EQ(unit->effect()->decayTime(), 0.06);
    EXPECT_EQ(unit->effect()->preGain(), -0.01);
    // Writes are compared as (id, value) pairs in order: attack, decay, pre-gain, each written
    // once.
    std::vector<std::pair<AudioUnitParameterID, float>> writes;
    for (const auto& w : recorder.writes()) writes.emplace_back(w.id, w.value);
    EXPECT_EQ(writes, (std::vector<std::pair<AudioUnitParameterID, float>>{
                          {kLimiterParam_AttackTime, 0.03f}, {kLimiterParam_DecayTime, 0.06f},
                          {kLimiterParam_PreGain, -0.01f}}));
}

TEST_F(AudioUnitTest, AllocationWithEveryHostBlockSet) {
    // Each block is a stub; only whether it is set affects the transcript.
    unit->setMusicalContextBlock(std::make_shared<const AUHostMusicalContextBlock>(
        [](double*, double*, NSInteger*, double*, NSInteger*, double*) { return true; }));
    unit->setTransportStateBlock(std::make_shared<const AUHostTransportStateBlock>(
        [](std::uint32_t*, double*, double*, double*) { return true; }));
    unit->setScheduleMIDIEventBlock(std::make_shared<const AUScheduleMIDIEventBlock>(
        [](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) {}));
    unit->setMIDIOutputEventBlock(std::make_shared<const AUMIDIOutputEventBlock>(
        [](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return noErr; }));
    ASSERT_TRUE(host.setOutputFormat(44100.0));
    // Together, the four setters and the format change are expected to log just these two lines.
    EXPECT_TRUE(matchesTranscript(host.takeLines(), {U + "::midiOutputEventBlock (set) ", U + "::outputBusses: 1"}));
    Error error;
    ASSERT_TRUE(host.allocate(error));
    // With all four blocks set, every block line reads "is defined".
    EXPECT_TRUE(matchesTranscript(host.takeLines(), allocationLines(true, 44100.0, 44100.0, 44100.0)));
}

TEST_F(AudioUnitTest, TheOutputFormatReachesTheLimiterInputAndTheKernel) {
    // The host sets only the input format; allocation replaces it with the output format.
    ASSERT_TRUE(wrappedBus(true)->setFormat(AVAudioFormat::standardFormat(22050.0, 2)));
    ASSERT_TRUE(host.setOutputFormat(96000.0));
    host.takeLines();
    Error error;
    ASSERT_TRUE(host.allocate(error));
    EXPECT_TRUE(matchesTranscript(host.takeLines(), allocationLines(false, 22050.0, 96000.0, 96000.0)));
    EXPECT_EQ(wrappedBus(true)->format()->sampleRate(), 96000.0);
    EXPECT_EQ(unit->kernelAdapter()->getSamplerate(), 96000.0f);
    // The unit reports the rate as a double while the kernel holds a float; both must read 96000.
    EXPECT_EQ(unit->getSamplerate(), 96000.0);
}

TEST_F(AudioUnitTest, OnlyStereoFormatsAreAccepted) {
    // Three channels are refused on the output and four on the limiter's input. Mono passes the
    // format setter but is refused by allocation.
    EXPECT_FALSE(host.setOutputFormat(44100.0, 3)) << "more channels than the kernel has";
    EXPECT_FALSE(wrappedBus(true)->setFormat(AVAudioFormat::standardFormat(44100.0, 4)));
    ASSERT_TRUE(host.setOutputFormat(44100.0, 1));
    host.takeLines();
    // Recording here shows that the refusal comes before any limiter parameter is written.
    testing_support::ParameterWriteRecorder recorder;
    Error error;
    EXPECT_FALSE(host.allocate(error));
    EXPECT_EQ(error.code, kAudioUnitErr_FormatNotSupported);
    EXPECT_TRUE(matchesTranscript(host.takeLines(),
                                  {U + "::allocateRenderResources()",
                                   U + "::allocateRenderResources() : ERROR: The output format has 1 channels; only "
                                       "stereo is supported."}));
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_FALSE(unit->kernelAdapter()->renderResourcesAllocated());
    // After the refusal, nothing is allocated and the kernel keeps its 48000 default.
    EXPECT_EQ(unit->kernelAdapter()->getSamplerate(), 48000.0f);
    EXPECT_TRUE(recorder.writes().empty());
}

TEST_F(AudioUnitTest, ALimiterAllocationFailureReachesTheHostAndKeepsTheSettings) {
    // The limiter's input keeps a mono format it cannot leave, so its allocation fails.
    ASSERT_TRUE(wrappedBus(true)->setFormat(AVAudioFormat::standardFormat(44100.0, 1)));
    // With at most one channel, the limiter input cannot take the stereo format that allocation
    // sets, so the wrapped unit's allocation fails.
    wrappedBus(true)->setMaximumChannelCount(1);
    host.takeLines();
    Error error;
    EXPECT_FALSE(host.allocate(error));
    EXPECT_EQ(error.code, kAudioUnitErr_FormatNotSupported);
    const auto lines = host.takeLines();
    // The warning embeds the error's localized description, followed by a period.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        U + ": WARNING: The format could not be set to the wrapped unit: " +
                            Error::osStatus(kAudioUnitErr_FormatNotSupported).localizedDescription + "."),
              lines.end());
    // The failed allocation leaves the limiter at these values, not the 0.03/0.06/-0.01 that a
    // successful allocation writes.
    EXPECT_EQ(unit->effect()->attackTime(), 0.012);
    EXPECT_EQ(unit->effect()->decayTime(), 0.024);
    EXPECT_EQ(unit->effect()->preGain(), 0.0);
}

TEST_F(AudioUnitTest, DeallocateAndReset) {
    Error error;
    ASSERT_TRUE(host.allocate(error));
    // A note-on for key 60 at velocity 100, three bytes long, at time 0; the monitor counts it as
    // one running note.
    auto event = AUMIDIEventEx(AURenderEventType::MIDI, std::vector<std::uint8_t>{0x90, 60, 100}, 3, 0);
    unit->monitor()->addMonitoring(event);
    ASSERT_EQ(unit->monitor()->getRunningNotesCount(), 1);
    host.takeLines();

    // reset empties the monitor's events and running notes but keeps the render resources.
    unit->reset();
    EXPECT_EQ(unit->monitor()->getSize(), 0);
    EXPECT_EQ(unit->monitor()->getRunningNotesCount(), 0);
    EXPECT_TRUE(unit->kernelAdapter()->renderResourcesAllocated()) << "reset keeps the resources";

    // The transcript holds just the reset line and the deallocate line, in that order.
    unit->hostDeallocate();
    EXPECT_FALSE(unit->kernelAdapter()->renderResourcesAllocated());
    EXPECT_FALSE(unit->wrapped()->renderResourcesAllocated());
    EXPECT_TRUE(matchesTranscript(host.takeLines(), {U + "::reset()", U + "::deallocateRenderResources()"}));
    // Allocation must work again after deallocation.
    ASSERT_TRUE(host.allocate(error)) << "allocates again";
}

// ---- Properties ---------------------------------------------------------------------------------

TEST_F(AudioUnitTest, FixedPropertiesAndTheirLogLines) {
    // Pairs a property check with the single log line that reading the property must produce.
    struct Case {
        std::function<bool()> check;
        std::string line;
    };
    auto& u = *unit;
    // parametersForOverview returns only kGainIn whether asked for 0 or 5 parameters. The bus
    // checks compare the array pointers with the limiter's.
    const std::vector<Case> cases{
        {[&] { return u.latency() == 0.0; }, U + "::latency: 0.0"},
        {[&] { return u.tailTime() == 4.0; }, U + "::tailTime: 4.0"},
        {[&] { return u.channelCapabilities() == std::vector<NSInteger>{2, 2}; }, U + "::channelCapabilities() [2, 2]"},
        {[&] { return u.MIDIOutputNames() == Lines{"QOV Dudurod MIDI Out"}; },
         U + "::midiOutputNames: [\"QOV Dudurod MIDI Out\"]"},
        {[&] { return u.parametersForOverview(0) == std::vector<AUParameterAddress>{kGainIn}; },
         U + "::parametersForOverview()"},
        {[&] { return u.parametersForOverview(5) == std::vector<AUParameterAddress>{kGainIn}; },
         U + "::parametersForOverview()"},
        {[&] { return u.isMusicDeviceOrEffect(); }, U + "::isMusicDeviceOrEffect: true"},
        {[&] { return u.virtualMIDICableCount() == 1; }, U + "::virtualMIDICableCount: 1"},
        {[&] { return u.canPerformInput(); }, U + "::canPerformInput: true"},
        {[&] { return u.canPerformOutput(); }, U + "::canPerformOutput: true"},
        {[&] { return u.canProcessInPlace(); }, U + "::canProcessInPlace() true"},
        {[&] { return u.inputBusses() == u.wrapped()->inputBusses(); }, U + "::inputBusses: 1"},
        {[&] { return u.outputBusses() == u.wrapped()->outputBusses(); }, U + "::outputBusses: 1"},
        {[&] { return !u.MIDIOutputEventBlock(); }, U + "::midiOutputEventBlock (get) "},
    };
    // Lines are taken after each case, so each log line is tied to its own property; the streamed
    // line names a failing case.
    for (const auto& c : cases) {
        EXPECT_TRUE(c.check()) << c.line;
        EXPECT_EQ(host.takeLines(), Lines{c.line});
    }
}

TEST_F(AudioUnitTest, ViewConfigurationsTallerThan270) {
    // The entries are width, height and host-controller flag. Only indices 2 (height 271) and 3
    // (height 600) qualify: 270 is not above the limit, and a NaN height fails the comparison.
    const std::vector<AUAudioUnitViewConfiguration> offered{
        {400, 200, false}, {400, 270, false}, {400, 271, false}, {0, 600, true}, {400, std::nan(""), false}};
    EXPECT_EQ(unit->supportedViewConfigurations(offered), (std::set<std::size_t>{2, 3}));
    EXPECT_TRUE(unit->supportedViewConfigurations({}).empty());
    // Each call logs once, including the call with an empty list.
    EXPECT_EQ(host.takeLines(), Lines(2, U + "::supportedViewConfigurations()"));
}

TEST_F(AudioUnitTest, FrameLimitReachesKernelAndLimiter) {
    // One setter call must carry 1024 to the unit, the kernel and the wrapped limiter, with a
    // single log line.
    unit->setMaximumFramesToRender(1024);
    EXPECT_EQ(host.takeLines(), Lines{U + "::maximumFramesToRender (did set): 1024"});
    EXPECT_EQ(unit->maximumFramesToRender(), 1024u);
    EXPECT_EQ(unit->kernelAdapter()->maximumFramesToRender(), 1024u);
    EXPECT_EQ(unit->wrapped()->maximumFramesToRender(), 1024u);

    Error error;
    ASSERT_TRUE(host.allocate(error));
    ChannelBuffers out(2, 1024);
    // Renders the limiter's own block directly. 1024 frames fit the limit set above; 1025 exceeds
    // it and is refused with kAudioUnitErr_TooManyFramesToProcess.
    auto limiterBlock = unit->wrapped()->internalRenderBlock();
    EXPECT_EQ(host.render(limiterBlock, 1024, out, [](std::uint32_t, std::uint64_t) { return 0.25f; }), noErr)
        << "the limiter takes the host's whole cycle";
    EXPECT_EQ(host.render(limiterBlock, 1025, out, [](std::uint32_t, std::uint64_t) { return 0.25f; }),
              kAudioUnitErr_TooManyFramesToProcess);
}

TEST_F(AudioUnitTest, WithoutAHostFrameLimitTheLimiterFollowsTheKernel) {
    Error error;
    ASSERT_TRUE(host.allocate(error));
    // When the host sets no limit, allocation gives the limiter the kernel's limit, 4096 by
    // default.
    EXPECT_EQ(unit->wrapped()->maximumFramesToRender(), unit->kernelAdapter()->maximumFramesToRender());
}

TEST_F(AudioUnitTest, BypassFollowsTheHostAndTheTreeIgnoresIt) {
    // Alternating values make each call a real change; each one reaches the kernel and logs once.
    for (bool bypass : {true, false, true}) {
        unit->setShouldBypassEffect(bypass);
        EXPECT_EQ(unit->kernelAdapter()->shouldBypassEffect(), bypass);
        EXPECT_EQ(host.takeLines(), Lines{U + "::shouldBypassEffect (did set)"});
    }
    const auto tree = unit->parameterTree();
    // Setting an empty tree is ignored: the same tree object remains, and the call logs its "!!!"
    // line.
    unit->setParameterTree(AUParameterTree::createTree({}));
    EXPECT_EQ(unit->parameterTree(), tree);
    EXPECT_EQ(host.takeLines(), Lines{U + "::parameterTree (set) !!!"});
}

TEST_F(AudioUnitTest, DumpParametersIndentsByLevel) {
    // The first argument is not used. At level 0, group names are not indented and their
    // parameters get one space. The expected lines list groups in kGroups order, with each group's
    // rows in table order.
    unit->dumpParameters("ignored", unit->parameterTree(), 0);
    Lines expected;
    for (std::size_t g = 0; g < QOV_Dudurod_Extension_Parameters::kGroups.size(); ++g) {
        expected.push_back(std::string(QOV_Dudurod_Extension_Parameters::kGroups[g].displayName));
        for (const auto& row : QOV_Dudurod_Extension_Parameters::kTable) {
            if (std::size_t(row.group) == g) expected.push_back(" " + std::string(row.displayName));
        }
    }
    EXPECT_EQ(host.takeLines(), expected);
    // A null tree logs nothing at any level.
    unit->dumpParameters("none", nullptr, 3);
    EXPECT_TRUE(host.takeLines().empty());
}

// ---- Rendering ----------------------------------------------------------------------------------

TEST_F(AudioUnitTest, ALoudSineThroughTheLimiterStaysBelowFullScale) {
    ASSERT_TRUE(host.setOutputFormat(44100.0));
    Error error;
    ASSERT_TRUE(host.allocate(error));
    auto limiterBlock = unit->wrapped()->internalRenderBlock();
    // 10^(12/20) ≈ 3.98, four times full scale.
    const double amplitude = std::pow(10.0, 12.0 / 20.0);  // +12 dBFS
    float peak = 0.0f, lastPeak = 0.0f;
    // 32 cycles of 512 frames is 16384 frames, about 0.37 s at 44100 Hz, several times the 0.06 s
    // decay. peak covers every cycle, including the first before the limiter settles; lastPeak
    // covers only the final one.
    for (int cycle = 0; cycle < 32; ++cycle) {
        ChannelBuffers out(2, 512);
        ASSERT_EQ(host.render(limiterBlock, 512, out,
                              [&](std::uint32_t, std::uint64_t n) { return sine(amplitude, n, 44100.0); }),
                  noErr);
        lastPeak = 0.0f;
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (float s : out.samples(c)) lastPeak = std::max(lastPeak, std::fabs(s));
        }
        peak = std::max(peak, lastPeak);
    }
    EXPECT_LE(peak, 1.0f);
    // The last cycle must still peak above 0.8, so the input was limited rather than muted.
    EXPECT_GT(lastPeak, 0.8f) << "limited, not silenced";
}

TEST_F(AudioUnitTest, RenderBlockRendersThroughTheKernelAndDoesNotKeepTheUnit) {
    ASSERT_TRUE(host.setOutputFormat(44100.0));
    Error error;
    ASSERT_TRUE(host.allocate(error));
    host.takeLines();
    // Fetching the block reads the MIDI output block once, which is the only line logged.
    auto block = unit->internalRenderBlock();
    EXPECT_EQ(host.takeLines(), Lines{U + "::midiOutputEventBlock (get) "});

    ChannelBuffers out(2, 256);
    // The n + c offset puts the right channel one sample ahead. 4097 frames is one over the
    // kernel's default 4096 limit.
    EXPECT_EQ(host.render(block, 256, out, [](std::uint32_t c, std::uint64_t n) { return sine(0.5, n + c, 44100.0); }),
              noErr);
    EXPECT_EQ(host.render(block, 4097, out, [](std::uint32_t, std::uint64_t) { return 0.0f; }),
              kAudioUnitErr_TooManyFramesToProcess);

    // With the fixture's pointer and the host's reference released, the weak pointer must expire.
    // A block holding the unit strongly would keep it alive.
    std::weak_ptr<QOV_Dudurod_Extension_AudioUnit> weak = unit;
    unit.reset();
    host.releaseUnit();
    EXPECT_TRUE(weak.expired()) << "a render block does not keep its unit alive";
    EXPECT_EQ(host.render(block, 256, out, [](std::uint32_t, std::uint64_t) { return 0.1f; }), noErr)
        << "the block still holds what it renders with";
}

// ---- Parameter access by address ---------------------------------------------------------------

namespace {

// Counts the kernel's "received" lines for one address.
long receivedCount(const Lines& lines, AUParameterAddress address) {
    // The prefix ends with a comma, so address 1 does not also count lines for 10 or 12.
    // rfind(prefix, 0) == 0 tests whether a line starts with the prefix.
    const std::string prefix = fmt::format("unit received parameter : address:{},", address);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace

TEST_F(AudioUnitTest, SetParameterTouchesTheTreeOnlyForANewValue) {
    auto tree = unit->parameterTree();
    std::vector<std::pair<AUParameterAddress, AUValue>> told;
    // The observer records every notification the tree sends.
    const auto token = tree->tokenByAddingParameterObserver(
        [&](AUParameterAddress a, AUValue v) { told.emplace_back(a, v); });

    struct Case {
        std::int32_t address;
        float value;
        long kernelWrites;
        bool observersTold;
    };
    // A value equal to the stored one (0.1 for the delay, or 33 a second time) must give one
    // kernel write and no notification. A new value must give two kernel writes and a
    // notification.
    for (const Case& c : {Case{kDudurodDelay, 0.1f, 1, false}, Case{kDudurodDelay, 0.7f, 2, true},
                          Case{kDudurodDepthController, 33.0f, 2, true},
                          Case{kDudurodDepthController, 33.0f, 1, false}}) {
        SCOPED_TRACE(::testing::Message() << c.address << " <- " << c.value);
        told.clear();
        unit->setParameter(c.address, c.value);
        const auto lines = host.takeLines();
        EXPECT_EQ(receivedCount(lines, AUParameterAddress(c.address)), c.kernelWrites);
        // The unit may log nothing besides the kernel's received lines.
        EXPECT_EQ(lines.size(), std::size_t(c.kernelWrites));
        EXPECT_EQ(!told.empty(), c.observersTold);
        EXPECT_EQ(unit->getParameter(c.address), c.value);
    }
    // The observer captures told by reference, so it is removed before told goes out of scope.
    tree->removeParameterObserver(token);
}

TEST_F(AudioUnitTest, UnknownAddressesAreLoggedAndChangeNothing) {
    // Both the lower and upper out-of-range addresses are tried. INT32_MIN is written as
    // -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    for (std::int32_t address : {99, std::int32_t(kValueCount), std::int32_t(controllerFor(kDisplayContrast)), -1,
                                 -2147483647 - 1}) {
        SCOPED_TRACE(address);
        unit->setParameter(address, 0.5f);
        EXPECT_EQ(host.takeLines(), Lines{fmt::format("{}::setParameter() : ERROR: The parameter with address {} could "
                                                      "not be found.",
                                                      U, address)});
        // Reading an unknown address returns 0 and logs its own error line.
        EXPECT_EQ(unit->getParameter(address), 0.0f);
        EXPECT_EQ(host.takeLines(), Lines{fmt::format("{}::getParameter() : ERROR: The parameter  with address {} "
                                                      "could not be found.",
                                                      U, address)});
    }
}

TEST_F(AudioUnitTest, GetParameterReadsTheKernel) {
    // The defaults are 17 and 0.5. Writing the kernel directly and reading 0.25 back shows that
    // getParameter reads the kernel.
    EXPECT_EQ(unit->getParameter(kDudurodDepthController), 17.0f);
    EXPECT_EQ(unit->getParameter(kGainIn), 0.5f);
    unit->kernelAdapter()->setParameter(kGainIn, 0.25f);
    EXPECT_EQ(unit->getParameter(kGainIn), 0.25f);
    host.takeLines();
    // An empty monitor yields nullptr and logs nothing.
    EXPECT_EQ(unit->getMonitorEvents(), nullptr);
    EXPECT_TRUE(host.takeLines().empty());

    // A control change for controller 7, value 90, at time 5. The first read returns it and the
    // next returns nullptr, so each event is handed out once.
    unit->monitor()->addMonitoring(AUMIDIEventEx(AURenderEventType::MIDI, std::vector<std::uint8_t>{0xB0, 7, 90}, 3, 5));
    auto event = unit->getMonitorEvents();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event().data[1], 7);
    EXPECT_EQ(unit->getMonitorEvents(), nullptr);
}

TEST_F(AudioUnitTest, UpdateParametersRewritesEveryKernelValueQuietly) {
    auto tree = unit->parameterTree();
    int told = 0;
    const auto token = tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++told; });
    // Every table default is written to the kernel in table order without notifying observers, so
    // told stays 0.
    unit->updateParameters();
    Lines expected;
    for (const auto& row : QOV_Dudurod_Extension_Parameters::kTable) {
        expected.push_back(received(row.address, row.defaultValue));
    }
    EXPECT_EQ(host.takeLines(), expected);
    EXPECT_EQ(told, 0);
    tree->removeParameterObserver(token);
}
