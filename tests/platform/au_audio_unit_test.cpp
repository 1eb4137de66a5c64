/*
 * Tests the base AUAudioUnit, its bus array and the component registry. A unit built from a
 * description keeps what a host sets and, if never registered, has no component or name. Its
 * render block refuses to run until the host allocates render resources, and again after
 * deallocation. The registry matches descriptions with wildcards and a flag mask, lists components
 * in registration order and builds units through each component's factory. A test hook makes unit
 * construction fail so that error paths can be checked through both direct construction and
 * instantiation.
 */
#include "platform/audiotoolbox/AUAudioUnit.h"

#include <gtest/gtest.h>

#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AUAudioUnitTesting.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"

namespace {

// One description shared by the tests below; its flags and mask are zero, and it is never
// registered, so units built from it have no component.
const AudioComponentDescription kDesc{fourCC("aufx"), fourCC("tst1"), fourCC("Test"), 0, 0};

// Builds a plain base unit; the check uses EXPECT rather than ASSERT because a helper returning a
// value cannot stop the test, so the unit is returned even if construction reported an error.
std::shared_ptr<AUAudioUnit> makeBase(AudioComponentInstantiationOptions options = 0) {
    std::optional<Error> error;
    auto unit = std::make_shared<AUAudioUnit>(kDesc, options, error);
    EXPECT_FALSE(error.has_value());
    return unit;
}

// A unit whose render function adds one to every sample it is given and counts how often the
// host asked for it.
class CountingUnit : public AUAudioUnit {
public:
    using AUAudioUnit::AUAudioUnit;
    // Counts calls to internalRenderBlock, so a test can see whether the host read the render
    // function once and cached it.
    int renderBlockReads = 0;
    // When set, allocateRenderResources fails with a format error, which lets a test check that a
    // failed allocation leaves rendering off.
    bool failAllocation = false;
    int deallocations = 0;
    // The events pointer from the most recent render call, used to check that hostRender passes
    // events through unchanged.
    const AURenderEvent* lastEvents = nullptr;

    // The returned function captures this, so the unit must outlive the block. It writes through
    // the first buffer as floats and needs at least `frames` samples there.
    AUInternalRenderBlock internalRenderBlock() override {
        ++renderBlockReads;
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock*) {
            lastEvents = events;
            auto* samples = static_cast<float*>(out->mBuffers[0].mData);
            for (AUAudioFrameCount i = 0; i < frames; ++i) samples[i] += 1.0f;
            return noErr;
        };
    }
    bool allocateRenderResources(Error& error) override {
        if (failAllocation) {
            error = Error::osStatus(kAudioUnitErr_FormatNotSupported);
            return false;
        }
        return true;
    }
    void deallocateRenderResources() override { ++deallocations; }
};

TEST(AUAudioUnitTest, BaseDefaults) {
    auto unit = makeBase(kAudioComponentInstantiation_LoadInProcess);
    EXPECT_EQ(unit->componentDescription().componentSubType, fourCC("tst1"));
    EXPECT_EQ(unit->instantiationOptions(), kAudioComponentInstantiation_LoadInProcess);
    // The base starts at 512 frames per render until a host changes it.
    EXPECT_EQ(unit->maximumFramesToRender(), 512u);
    EXPECT_FALSE(unit->shouldBypassEffect());
    EXPECT_EQ(unit->parameterTree(), nullptr);
    EXPECT_TRUE(unit->parametersForOverview(4).empty());
    EXPECT_FALSE(unit->isMusicDeviceOrEffect());
    EXPECT_EQ(unit->virtualMIDICableCount(), 0);
    EXPECT_TRUE(unit->MIDIOutputNames().empty());
    EXPECT_EQ(unit->MIDIOutputEventBlock(), nullptr);
    EXPECT_FALSE(unit->supportsUserPresets());
    EXPECT_TRUE(unit->factoryPresets().empty());
    EXPECT_EQ(unit->currentPreset(), nullptr);
    EXPECT_FALSE(unit->fullState().has_value());
    Error stateError;
    // A preset with a negative number is a user preset; the base has no state for it and reports
    // kAudio_ParamError.
    EXPECT_FALSE(unit->presetState(AUAudioUnitPreset("User", -1), stateError).has_value());
    EXPECT_EQ(stateError.code, kAudio_ParamError);
    EXPECT_EQ(unit->latency(), 0.0);
    EXPECT_EQ(unit->tailTime(), 0.0);
    EXPECT_FALSE(unit->canPerformInput());
    EXPECT_FALSE(unit->canPerformOutput());
    EXPECT_FALSE(unit->canProcessInPlace());
    EXPECT_FALSE(unit->channelCapabilities().has_value());
    // The three host blocks stay absent until a host sets them.
    EXPECT_EQ(unit->musicalContextBlock(), nullptr);
    EXPECT_EQ(unit->transportStateBlock(), nullptr);
    EXPECT_EQ(unit->scheduleMIDIEventBlock(), nullptr);
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_EQ(unit->inputBusses()->count(), 0);
    EXPECT_EQ(unit->inputBusses()->busType(), AUAudioUnitBusType::Input);
    EXPECT_EQ(unit->outputBusses()->busType(), AUAudioUnitBusType::Output);
    EXPECT_EQ(unit->outputBusses()->ownerAudioUnit(), unit);
    // The base accepts every offered view configuration, so two offers give the index set {0, 1}.
    EXPECT_EQ(unit->supportedViewConfigurations({{400, 100, false}, {800, 600, true}}), (std::set<std::size_t>{0, 1}));
    EXPECT_EQ(unit->component(), nullptr) << "not registered";
    EXPECT_FALSE(unit->componentName().has_value());

    // Base-stored values read back what was set.
    unit->setMaximumFramesToRender(1024);
    unit->setShouldBypassEffect(true);
    auto preset = std::make_shared<AUAudioUnitPreset>("Warm", 3);
    unit->setCurrentPreset(preset);
    auto host = std::make_shared<const AUHostMusicalContextBlock>(
        [](double*, double*, NSInteger*, double*, NSInteger*, double*) { return true; });
    unit->setMusicalContextBlock(host);
    PlistDictionary state;
    state.emplace("name", PlistValue(std::string("Warm")));
    unit->setFullState(state);
    EXPECT_EQ(unit->maximumFramesToRender(), 1024u);
    EXPECT_TRUE(unit->shouldBypassEffect());
    EXPECT_EQ(unit->currentPreset(), preset);
    EXPECT_EQ(unit->musicalContextBlock(), host);
    ASSERT_TRUE(unit->fullState().has_value());
    EXPECT_EQ(unit->fullState()->size(), 1u);
}

TEST(AUAudioUnitTest, FailureHookFailsOnlyTheNextConstruction) {
    // Arms the hook. The second construction below succeeds, which shows the armed error is used
    // up by one construction.
    testing_support::failNextAudioUnitConstructions(Error::osStatus(kAudioUnitErr_FailedInitialization));
    std::optional<Error> error;
    AUAudioUnit failed(kDesc, 0, error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(error->domain, "NSOSStatusErrorDomain");
    std::optional<Error> second;
    AUAudioUnit fine(kDesc, 0, second);
    EXPECT_FALSE(second.has_value());
}

TEST(AUAudioUnitTest, RenderBlockAnswersUninitializedUntilAllocated) {
    std::optional<Error> error;
    auto unit = std::make_shared<CountingUnit>(kDesc, 0, error);
    float samples[4] = {0, 0, 0, 0};
    // One buffer, one channel, 16 bytes (four floats) pointing at samples, so the render function
    // can add to them in place.
    AudioBufferListHolder list(1);
    list.buffer(0) = {1, sizeof samples, samples};
    AudioTimeStamp ts{};

    // The block is fetched before allocation and reused throughout, so refusal and success are
    // decided when it is called, not when it is fetched.
    auto block = unit->renderBlock();
    EXPECT_EQ(block(nullptr, &ts, 4, 0, list.get(), nullptr), kAudioUnitErr_Uninitialized);
    // A refused call must leave the buffer untouched.
    EXPECT_EQ(samples[0], 0.0f);

    Error allocError;
    unit->failAllocation = true;
    EXPECT_FALSE(unit->hostAllocate(allocError));
    EXPECT_EQ(allocError.code, kAudioUnitErr_FormatNotSupported);
    EXPECT_FALSE(unit->renderResourcesAllocated());
    // After a failed allocation the same block still refuses.
    EXPECT_EQ(block(nullptr, &ts, 4, 0, list.get(), nullptr), kAudioUnitErr_Uninitialized);

    unit->failAllocation = false;
    ASSERT_TRUE(unit->hostAllocate(allocError));
    EXPECT_TRUE(unit->renderResourcesAllocated());
    EXPECT_EQ(block(nullptr, &ts, 4, 0, list.get(), nullptr), noErr);
    // Each of the four samples went from 0 to 1, so the render function ran over all frames.
    EXPECT_EQ(samples[3], 1.0f);

    AURenderEvent event{};
    event.head.eventType = AURenderEventType::Parameter;
    // hostRender takes the same path as the block and also forwards events; the samples go from 1
    // to 2.
    EXPECT_EQ(unit->hostRender(nullptr, &ts, 4, 0, list.get(), &event, nullptr), noErr);
    EXPECT_EQ(unit->lastEvents, &event);
    EXPECT_EQ(samples[3], 2.0f);

    // The render function is read once and cached, as hosts do.
    unit->renderBlock();
    // Still one read after the block was fetched again and hostRender was called, so the render
    // function was read once and kept.
    EXPECT_EQ(unit->renderBlockReads, 1);

    unit->hostDeallocate();
    EXPECT_EQ(unit->deallocations, 1);
    EXPECT_FALSE(unit->renderResourcesAllocated());
    // Deallocation turns refusal back on for both the cached block and hostRender.
    EXPECT_EQ(block(nullptr, &ts, 4, 0, list.get(), nullptr), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(unit->hostRender(nullptr, &ts, 4, 0, list.get(), nullptr, nullptr), kAudioUnitErr_Uninitialized);

    // A unit without a render function never renders.
    auto base = makeBase();
    auto none = base->renderBlock();
    ASSERT_TRUE(base->hostAllocate(allocError));
    // The base supplies no render function, so even with resources allocated its block answers
    // Uninitialized.
    EXPECT_EQ(none(nullptr, &ts, 4, 0, list.get(), nullptr), kAudioUnitErr_Uninitialized);
}

TEST(AUAudioUnitTest, BusArrayNumbersItsBusses) {
    auto a = AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000, 2));
    auto b = AUAudioUnitBus::create(AVAudioFormat::standardFormat(44100, 1));
    // A null entry is skipped, so b becomes index 1 and count is 2; the empty owner leaves
    // ownerAudioUnit null.
    AUAudioUnitBusArray array({}, AUAudioUnitBusType::Input, {a, nullptr, b});
    EXPECT_EQ(array.count(), 2);
    EXPECT_EQ(array[0], a);
    EXPECT_EQ(array[1], b);
    EXPECT_EQ(array[2], nullptr);
    // Out-of-range indices, negative or past the end, give null.
    EXPECT_EQ(array[-1], nullptr);
    EXPECT_EQ(b->index(), 1);
    EXPECT_EQ(b->busType(), AUAudioUnitBusType::Input);
    EXPECT_EQ(array.ownerAudioUnit(), nullptr);
    EXPECT_NE(array.description().find("count: 2"), std::string::npos);
}

TEST(AudioComponentRegistryTest, MatchingWithWildcardsAndMask) {
    // Flags 0x3 set bits 0 and 1. The cases agree with comparing flags only under the query's
    // mask: with mask 0x2, the component's 0x3 gives 0x2 and the query's 0x0 gives 0, so there is
    // no match.
    const AudioComponentDescription comp{fourCC("aufx"), fourCC("lmtr"), fourCC("appl"), 0x3, 0};
    struct Case {
        const char* name;
        AudioComponentDescription query;
        bool match;
    };
    const Case cases[] = {
        {"exact", {fourCC("aufx"), fourCC("lmtr"), fourCC("appl"), 0, 0}, true},
        {"all wildcards", {0, 0, 0, 0, 0}, true},
        {"type only", {fourCC("aufx"), 0, 0, 0, 0}, true},
        {"other type", {fourCC("aumu"), 0, 0, 0, 0}, false},
        {"other subtype", {fourCC("aufx"), fourCC("dely"), 0, 0, 0}, false},
        {"other manufacturer", {0, 0, fourCC("ZRKT"), 0, 0}, false},
        {"flags ignored without mask", {0, 0, 0, 0x4, 0}, true},
        {"masked flag set", {0, 0, 0, 0x1, 0x1}, true},
        {"masked flag missing", {0, 0, 0, 0x4, 0x4}, false},
        {"masked flag must be clear", {0, 0, 0, 0x0, 0x2}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioComponentRegistry::matches(comp, c.query), c.match) << c.name;
}

TEST(AudioComponentRegistryTest, RegisterFindAndUnregister) {
    AudioComponentRegistry registry;
    // A factory that always fails with code -1, so a test can see that the factory's error reaches
    // instantiate's caller unchanged.
    auto factory = [](const AudioComponentDescription&, AudioComponentInstantiationOptions)
        -> std::expected<std::shared_ptr<AUAudioUnit>, Error> { return std::unexpected(Error::osStatus(-1)); };
    AudioComponent lim = registry.registerComponent({fourCC("aufx"), fourCC("lmtr"), fourCC("appl"), 0, 0},
                                                    "Apple: AUPeakLimiter", 1, factory);
    AudioComponent fl = registry.registerComponent({fourCC("aufx"), fourCC("qvfl"), fourCC("ZRKT"), 0, 0},
                                                   "ZRKT: Dudurod", 2, factory);
    ASSERT_TRUE(lim && fl);
    // A second registration with an already registered description yields a null handle, even with
    // another name and version.
    EXPECT_EQ(registry.registerComponent({fourCC("aufx"), fourCC("lmtr"), fourCC("appl"), 0, 0}, "dup", 9, factory),
              nullptr);
    const AudioComponentDescription effects{fourCC("aufx"), 0, 0, 0, 0};
    EXPECT_EQ(registry.components(effects), (std::vector<AudioComponent>{lim, fl}));
    // findNext with null starts the search; after the last match it yields null.
    EXPECT_EQ(registry.findNext(nullptr, effects), lim);
    EXPECT_EQ(registry.findNext(lim, effects), fl);
    EXPECT_EQ(registry.findNext(fl, effects), nullptr);
    EXPECT_EQ(registry.info(fl)->version, 2u);
    EXPECT_EQ(registry.info(fl)->name, "ZRKT: Dudurod");

    EXPECT_TRUE(registry.unregisterComponent(lim));
    EXPECT_FALSE(registry.unregisterComponent(lim));
    EXPECT_EQ(registry.components(effects), (std::vector<AudioComponent>{fl}));
    // Unregistering removes the component from searches, but its handle still gives its info.
    EXPECT_TRUE(registry.info(lim).has_value()) << "handles stay readable";

    // The manufacturer is left as a wildcard, so only fl matches, and its failing factory is
    // called.
    auto failed = registry.instantiate({fourCC("aufx"), fourCC("qvfl"), 0, 0, 0});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, -1) << "the factory's error reaches the caller";
    auto missing = registry.instantiate({fourCC("aumu"), 0, 0, 0, 0});
    ASSERT_FALSE(missing.has_value());
    // With no matching component, instantiate fails with kAudioUnitErr_CannotDoInCurrentContext.
    EXPECT_EQ(missing.error().code, kAudioUnitErr_CannotDoInCurrentContext);
}

TEST(AudioComponentRegistryTest, InstantiateThroughTheSharedRegistry) {
    const AudioComponentDescription desc{fourCC("aufx"), fourCC("rgT1"), fourCC("Tst "), 0, 0};
    // Starts at 99 so that reading 0 afterwards proves the factory ran and received the caller's
    // options.
    AudioComponentInstantiationOptions seen = 99;
    AudioComponent handle = AudioComponentRegistry::shared().registerComponent(
        desc, "Tester: Registry Unit", 7,
        [&](const AudioComponentDescription& d, AudioComponentInstantiationOptions options)
            -> std::expected<std::shared_ptr<AUAudioUnit>, Error> {
            seen = options;
            std::optional<Error> error;
            auto unit = std::make_shared<AUAudioUnit>(d, options, error);
            if (error) return std::unexpected(*error);
            return unit;
        });
    ASSERT_NE(handle, nullptr);
    auto unit = AUAudioUnit::instantiate({fourCC("aufx"), fourCC("rgT1"), 0, 0, 0}, 0);
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ((*unit)->component(), handle);
    EXPECT_EQ((*unit)->componentDescription().componentManufacturer, fourCC("Tst "));
    EXPECT_EQ((*unit)->componentName(), "Tester: Registry Unit");
    // The registered name is split at ": ": "Tester: Registry Unit" gives the manufacturer
    // "Tester" and the unit name "Registry Unit".
    EXPECT_EQ((*unit)->audioUnitName(), "Registry Unit");
    EXPECT_EQ((*unit)->manufacturerName(), "Tester");
    EXPECT_EQ((*unit)->componentVersion(), 7u);

    // The hook fails the construction inside the factory; the factory turns that into an
    // unexpected, which instantiate passes on.
    testing_support::failNextAudioUnitConstructions(Error::osStatus(kAudioUnitErr_FailedInitialization));
    auto failed = AUAudioUnit::instantiate(desc);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, kAudioUnitErr_FailedInitialization);
    // Removes the component from the shared registry, so later tests do not find it.
    AudioComponentRegistry::shared().unregisterComponent(handle);
}

}  // namespace
