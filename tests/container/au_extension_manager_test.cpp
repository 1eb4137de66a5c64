/*
 * Checks what AUExtensionManager::create prints and which delegate calls it makes in three cases:
 * a unit it finds, instantiates and wires into its player; a description no component matches; and
 * a component whose instantiation fails. The output arrives asynchronously, so linesUntil polls
 * the captured lines until the expected final line appears, and the whole sequence is then
 * compared in order. After a failure, the test waits briefly and requires that the delegate was
 * never called and that the engine holds no unit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "container/AUExtensionManager.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/ProcessInfo.h"
#include "support/PassThroughUnit.h"

namespace {

// kFailing is registered below with a factory that always fails. kNowhere is registered by
// nothing, so no component matches it.
constexpr AudioComponentDescription kFailing{0x61756D66u, 0x7466616Cu /*tfal*/, 0x514F5654u, 2, 0};
constexpr AudioComponentDescription kNowhere{0x61756D66u, 0x6E6F6E65u /*none*/, 0x514F5654u, 2, 0};

// Records the order of the delegate callbacks under a mutex, which the tests lock before reading
// calls.
struct Delegate : AUExtensionManagerDelegate {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::shared_ptr<AVAudioUnit> unit;
    void onFoundComponent(std::shared_ptr<AVAudioUnit> u) override {
        std::lock_guard lock(mutex);
        unit = u;
        calls.push_back("found");
        writeLine("(delegate found)");
    }
    void onEngineInitialized() override {
        std::lock_guard lock(mutex);
        calls.push_back("initialized");
    }
};

void registerFailingComponent() {
    // The static initializer registers the failing component once per process, however often this
    // is called.
    static const bool done = [] {
        AudioComponentRegistry::shared().registerComponent(
            kFailing, "QOVT: Failing", 1,
            [](const AudioComponentDescription&, AudioComponentInstantiationOptions)
                -> std::expected<std::shared_ptr<AUAudioUnit>, Error> {
                return std::unexpected(Error::osStatus(kAudioUnitErr_FailedInitialization));
            });
        return true;
    }();
    (void)done;
}

// Waits (bounded) until the captured output holds `last` as its last line.
std::vector<std::string> linesUntil(testing_support::CapturedOutput& output, const std::string& last) {
    // Polls every 5 ms for at most 2000 rounds, about ten seconds. After that it returns whatever
    // is there, so the comparison reports the mismatch.
    for (int i = 0; i < 2000; ++i) {
        auto lines = output.lines();
        if (!lines.empty() && lines.back() == last) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return output.lines();
}

// The block printed for a loaded component: the process name and PID come from ProcessInfo, and
// the subtype is the four-letter one given.
std::vector<std::string> propertyLines(const char* subtype) {
    const auto& p = ProcessInfo::processInfo();
    return {"AUExtensionManager: Loaded component has following properties.",
            "",
            "Process Name: " + p.processName() + " PID: " + std::to_string(p.processIdentifier()),
            "",
            "AUExtension (",
            "type: aumf",
            std::string("subtype: ") + subtype,
            "manufacturer: QOVT",
            "flags: 0x00000002",
            ")"};
}

TEST(AUExtensionManager, FindsInstantiatesWiresAndReportsTheUnitInOrder) {
    testing_support::registerPassThroughComponent();
    testing_support::CapturedOutput output;
    auto delegate = std::make_shared<Delegate>();
    auto manager = AUExtensionManager::create(delegate, testing_support::kPassThroughDescription);
    // The nil-unit warning is the last line of a successful start, so waiting for it means every
    // earlier line is already there.
    auto lines = linesUntil(output, "WARNING: Audio unit is nil (yet?).");
    std::vector<std::string> expected{"NOTE: WE ARE IN AUDIO UNIT RELEASE MODE. ENSURE THE STORYBOARD CONNECTIONS ARE VALID!"};
    for (auto& l : propertyLines("tpas")) expected.push_back(l);
    for (const char* l : {"AUExtensionManager: Audio unit was found, making connections now ...",
                          "AUEnginePlayer: A new audio unit will be connected.", "AUEnginePlayer: Audio unit was attached.",
                          "AUEnginePlayer::ERROR: There was a problem with the file processing format or the file is nil (yet).",
                          "AUExtensionManager: Performed audio unit connection.", "(delegate found)",
                          "WARNING: Audio unit is nil (yet?)."}) {
        expected.push_back(l);
    }
    EXPECT_EQ(lines, expected);
    std::lock_guard lock(delegate->mutex);
    // The unit is reported as found before the engine is reported initialized.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"found", "initialized"}));
    ASSERT_TRUE(delegate->unit);
    EXPECT_EQ(delegate->unit->auAudioUnit()->contextName(), "running in distribution host");
    // The unit handed to the delegate is the same one the manager's player has active.
    EXPECT_EQ(manager->auEngine()->activeAVAudioUnit(), delegate->unit);
    EXPECT_EQ(manager->availableAudioUnits().size(), 1u);
    EXPECT_TRUE(manager->presets().empty());
    EXPECT_FALSE(manager->currentPreset());
}

TEST(AUExtensionManager, NoMatchAndAFailedInstantiationEndTheStartWithoutTheDelegate) {
    registerFailingComponent();
    struct Case {
        AudioComponentDescription description;
        std::vector<std::string> tail;
    };
    std::vector<std::string> failing = propertyLines("tfal");
    // For a failed instantiation, the description is also printed as plain numbers before the
    // error line.
    failing.push_back(
        "AudioComponentDescription(componentType: 1635085670, componentSubType: 1952866668, componentManufacturer: "
        "1364153940, componentFlags: 2, componentFlagsMask: 0)");
    failing.push_back("Error: Could not instantiate audio unit.");
    const Case cases[] = {{kNowhere, {"ERROR: There were no audio units found."}}, {kFailing, failing}};
    for (const Case& c : cases) {
        testing_support::CapturedOutput output;
        auto delegate = std::make_shared<Delegate>();
        auto manager = AUExtensionManager::create(delegate, c.description);
        // Waits for the last line of the case's tail, which ends the start in both cases.
        auto lines = linesUntil(output, c.tail.back());
        std::vector<std::string> expected{"NOTE: WE ARE IN AUDIO UNIT RELEASE MODE. ENSURE THE STORYBOARD CONNECTIONS ARE VALID!"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lines, expected);
        // The extra 20 ms gives a late delegate call time to show up before the test checks that
        // there was none.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(delegate->mutex);
        EXPECT_TRUE(delegate->calls.empty());
        EXPECT_FALSE(manager->auEngine()->activeAVAudioUnit());
    }
}

}  // namespace
