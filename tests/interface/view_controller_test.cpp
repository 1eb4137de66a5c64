// The plug-in's view controller: factory, connection in both orders, the binding in both
// directions, the timer, the segue to the preset browser and teardown.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/Extensions.h"
#include "common/Folders.h"

#include "interface/AudioUnitViewController.h"
#include "platform/audiotoolbox/AUAudioUnitTesting.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/PluginViewFixture.h"

using namespace testing_support;

namespace {

const AudioComponentDescription kDescription = QOV_Dudurod_Extension_AudioUnit::kComponentDescription;

const char* kDidSet = "AU Diagnostics: AUAudioUnit::didSet()";
const char* kNotLoaded = "AU Diagnostics: WARNING: Plugin view is not loaded.";
const char* kAboutToConnect = "AU Diagnostics: We are about to connect the audio unit to its view controller.";
const char* kRetrieving = "AudioUnitViewController::connectParameters() : Retriving parameters from the audio unit: ";
const char* kExtracting = "AudioUnitViewController::connectParameters() : Extracting at the parameter tree: ";
const char* kConnected = "AudioUnitViewController::connectParameters() : Connected parameters to the plugins interface.";
const char* kNoUnitYet = "AudioUnitViewController: WARNING: The audio unit plugin is nil (yet?).";
const char* kDocumentsPrefix = "AudioUnitViewController::getPaths() : Audio Unit's documents path is: ";

using ViewController = PluginViewFixture;

// The connection lines come in this order, with the tree report between "Extracting" and
// "Connected", and the folder lines only after the main queue has run again.
void expectConnectionLines(const ViewController& t, long from) {
    const long about = t.lineIndex(kAboutToConnect, from);
    ASSERT_GE(about, 0);
    EXPECT_EQ(t.lineIndex(kRetrieving, about), about + 1);
    EXPECT_EQ(t.lineIndex(kExtracting, about), about + 2);
    const long connected = t.lineIndex(kConnected, about);
    // 25 parameter blocks of 14 lines each (empty line, header, 9 attributes, flag header and
    // the readable and writable flags).
    EXPECT_EQ(connected, about + 3 + 25 * 14);
    const auto lines = t.output.lines();
    long documents = -1;
    for (long i = 0; i < static_cast<long>(lines.size()); ++i)
        if (lines[i].starts_with(kDocumentsPrefix)) documents = i;
    EXPECT_GT(documents, connected);
}

TEST_F(ViewController, UnitFirstConnectsWhenTheViewLoads) {
    auto c = AudioUnitViewController::instantiate();
    auto unit = c->createAudioUnit(kDescription);
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(c->audioUnit(), *unit);
    EXPECT_GE(lineIndex(kDidSet), 0);
    drainMainQueue();
    EXPECT_GT(lineIndex(kNotLoaded), lineIndex(kDidSet));
    EXPECT_TRUE(c->getParameters().empty());
    const long before = static_cast<long>(output.lines().size());
    c->loadViewIfNeeded();
    drainMainQueue();
    expectConnectionLines(*this, before);
    EXPECT_EQ(lineIndex(kNoUnitYet), -1);
    EXPECT_TRUE(c->hasParameterObserver());
}

TEST_F(ViewController, ViewFirstConnectsWhenTheUnitArrives) {
    auto c = AudioUnitViewController::instantiate();
    c->loadViewIfNeeded();
    EXPECT_GE(lineIndex(kNoUnitYet), 0);
    EXPECT_EQ(c->mainView->baseClass().valueLabelName, "QOV DUDUROD");
    EXPECT_EQ(c->mainView->baseClass().colorEmphasize, QOVParametricViewBase::pink());
    ASSERT_TRUE(c->createAudioUnit(kDescription).has_value());
    const long didSet = lineIndex(kDidSet);
    ASSERT_GE(didSet, 0);
    EXPECT_EQ(lineIndex(kAboutToConnect), -1) << "the connection waits for the main queue";
    drainMainQueue();
    expectConnectionLines(*this, didSet);
    EXPECT_EQ(lineIndex(kNotLoaded), -1);
}

TEST_F(ViewController, ViewLoadedBeforeTheQueuedStepConnectsOnce) {
    auto c = AudioUnitViewController::instantiate();
    ASSERT_TRUE(c->createAudioUnit(kDescription).has_value());
    c->loadViewIfNeeded();  // before the assignment step's block runs
    drainMainQueue();
    EXPECT_EQ(count(kAboutToConnect), 1);
    EXPECT_EQ(count(kNotLoaded), 0);
}

TEST_F(ViewController, ConnectedPanelHasEveryValueAndTheContrast) {
    auto& h = open();
    auto& c = h.controller();
    const auto list = c.getParameters();
    std::vector<AUParameterAddress> addresses;
    for (const auto& p : list) addresses.push_back(p->address());
    std::vector<AUParameterAddress> expected;
    for (AUParameterAddress a = 0; a <= 13; ++a) expected.push_back(a);
    for (AUParameterAddress a = 10003; a <= 10013; ++a) expected.push_back(a);
    EXPECT_EQ(addresses, expected);
    auto& model = c.mainView->baseClass();
    ASSERT_EQ(model.values.size(), list.size());
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_NEAR(model.values[i], list[i]->value(), 1e-6) << "row " << i;  // all rows range 0..1
    EXPECT_FLOAT_EQ(c.pluginFrame->contrast(), list[0]->value());
    const double grey = 1 - list[0]->value();
    EXPECT_NEAR(redValue(model.colorContrast), grey, 1e-6);
}

TEST_F(ViewController, OptionCallbacks) {
    auto& c = open().controller();
    const float plate = c.pluginFrame->contrast();
    const UIColor panel = c.mainView->baseClass().colorContrast;
    c.onQOVParametricViewOption(1000, 0);
    EXPECT_EQ(c.pluginFrame->contrast(), plate);
    EXPECT_EQ(c.mainView->baseClass().colorContrast, panel);
    c.onQOVParametricViewOption(0, 0.5f);
    EXPECT_EQ(c.pluginFrame->contrast(), 0.5f);
    EXPECT_NEAR(redValue(c.mainView->baseClass().colorContrast), 0.5, 1e-9);
}

TEST_F(ViewController, ValueFromAnotherThreadReachesThePanelOnlyThroughTheMainQueue) {
    auto& h = open();
    auto& c = h.controller();
    auto tree = c.getParameterTree();
    ASSERT_TRUE(tree);
    auto feedback = tree->parameterWithAddress(6);
    const std::size_t row = 6;
    const double before = c.mainView->baseClass().values[row];
    std::thread host([&] { feedback->setValue(0.25f); });
    host.join();
    EXPECT_EQ(c.mainView->baseClass().values[row], before);
    drainMainQueue();
    EXPECT_NEAR(c.mainView->baseClass().values[row], 0.25, 1e-6);
}

// The host's audio thread sets the depth, then the user drags it on the panel before the main
// queue runs: the audio thread's value must not arrive after the newer one, so the panel, the
// tree's observers and the kernel all end on the dragged value.
TEST_F(ViewController, AudioThreadValueNeverArrivesAfterANewerPanelEdit) {
    auto& h = open();
    auto& c = h.controller();
    auto tree = c.getParameterTree();
    ASSERT_TRUE(tree);
    constexpr AUParameterAddress kDepth = 4;
    std::vector<AUValue> heard;
    const auto token = tree->tokenByAddingParameterObserver([&](AUParameterAddress address, AUValue v) {
        if (address == kDepth) heard.push_back(v);
    });
    std::thread audio([&] {
        setCurrentThreadIsRealtime(true);
        tree->parameterWithAddress(kDepth)->setValue(0.1f);
    });
    audio.join();
    c.onQOVParametricViewParameter(kDepth, 0.9f);
    drainMainQueue();
    ASSERT_FALSE(heard.empty());
    EXPECT_FLOAT_EQ(heard.back(), 0.9f);
    EXPECT_FLOAT_EQ(tree->parameterWithAddress(kDepth)->value(), 0.9f);
    EXPECT_FLOAT_EQ(h.audioUnit()->getParameter(std::int32_t(kDepth)), 0.9f) << "the kernel";
    EXPECT_NEAR(c.mainView->baseClass().values[kDepth], 0.9, 1e-6) << "the panel shows the current value";
    tree->removeParameterObserver(token);
}

TEST_F(ViewController, PanelEditReachesTheUnitAndEchoesBack) {
    auto& c = open().controller();
    auto tree = c.getParameterTree();
    c.onQOVParametricViewParameter(4, 0.75f);
    EXPECT_FLOAT_EQ(tree->parameterWithAddress(4)->value(), 0.75f);
    EXPECT_NE(c.mainView->baseClass().values[4], 0.75);
    drainMainQueue();
    EXPECT_NEAR(c.mainView->baseClass().values[4], 0.75, 1e-6);
}

TEST_F(ViewController, DirectParameterAccessByAddress) {
    auto bare = AudioUnitViewController::makeBare();
    EXPECT_EQ(bare->getParameter(3), 0.0f);  // not connected: silent
    auto& c = open().controller();
    output.clear();
    c.setParameter(5, 0.3f);
    EXPECT_FLOAT_EQ(c.getParameter(5), 0.3f);
    output.clear();
    EXPECT_EQ(c.getParameter(99), 0.0f);
    c.setParameter(-1, 0.3f);
    EXPECT_EQ(output.lines(), (std::vector<std::string>{
                                  "AudioUnitViewController: ERROR: The parameter address 99 is not available.",
                                  "AudioUnitViewController: ERROR: The parameter address -1 is not available."}));
}

TEST_F(ViewController, ReconnectionRemovesTheObserverOfTheOldTree) {
    auto& h = open();
    auto& c = h.controller();
    auto oldTree = c.getParameterTree();
    auto keepOld = h.audioUnit();
    ASSERT_TRUE(c.createAudioUnit(kDescription).has_value());
    drainMainQueue();
    auto newTree = c.getParameterTree();
    ASSERT_NE(oldTree, newTree);
    newTree->parameterWithAddress(7)->setValue(0.5f);
    drainMainQueue();
    EXPECT_NEAR(c.mainView->baseClass().values[7], 0.5, 1e-6);
    oldTree->parameterWithAddress(7)->setValue(0.9f);
    drainMainQueue();
    EXPECT_NEAR(c.mainView->baseClass().values[7], 0.5, 1e-6) << "the old unit no longer drives the panel";
}

TEST_F(ViewController, EveryNewUnitIsConnectedEvenAtAFreedUnitsAddress) {
    // Units made one after another before the main queue runs: the one replaced is freed at
    // once, so the allocator often gives the next one its address. Whatever the addresses,
    // the panel must end up on the tree of the last unit.
    auto c = AudioUnitViewController::instantiate();
    c->loadViewIfNeeded();
    int reused = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(c->createAudioUnit(kDescription).has_value());
        drainMainQueue();
        const auto* connected = c->audioUnit().get();
        ASSERT_EQ(c->getParameterTree(), c->audioUnit()->parameterTree());
        ASSERT_TRUE(c->createAudioUnit(kDescription).has_value());  // frees the connected unit
        ASSERT_TRUE(c->createAudioUnit(kDescription).has_value());
        if (c->audioUnit().get() == connected) ++reused;
        output.clear();
        drainMainQueue();
        EXPECT_EQ(c->getParameterTree(), c->audioUnit()->parameterTree()) << "the panel follows the newest unit";
        EXPECT_EQ(count(kAboutToConnect), 1) << "connected once, not per queued step";
        // The panel shows the new unit's values and hears its changes.
        c->audioUnit()->parameterTree()->parameterWithAddress(7)->setValue(0.25f + 0.1f * round);
        drainMainQueue();
        EXPECT_NEAR(c->mainView->baseClass().values[7], 0.25 + 0.1 * round, 1e-6);
    }
    RecordProperty("addressReusedRounds", reused);
}

TEST_F(ViewController, TeardownRemovesTheObserverAndStopsTheTimer) {
    auto& h = open();
    auto tree = h.controller().getParameterTree();
    auto unit = h.audioUnit();
    std::weak_ptr<AudioUnitViewController> watch = h.controllerPointer();
    const std::size_t timersWithView = RunLoop::main().timerCount();
    host.reset();
    drainMainQueue();
    EXPECT_TRUE(watch.expired()) << "nothing (timer, panel, observer) keeps the controller alive";
    EXPECT_EQ(RunLoop::main().timerCount(), timersWithView - 1);
    output.clear();
    tree->parameterWithAddress(3)->setValue(0.4f);
    drainMainQueue();
    EXPECT_EQ(count("AudioUnitViewController::connectParameters() : The strong self shit is nil."), 0);
}

TEST_F(ViewController, TimerWarnsEveryTickWithoutAUnit) {
    auto c = AudioUnitViewController::instantiate();
    c->loadViewIfNeeded();
    output.clear();
    RunLoop::main().runFor(0.039);
    EXPECT_EQ(count("WARNING: The Audio unit is not initialized."), 0);
    RunLoop::main().runFor(0.2);
    EXPECT_EQ(count("WARNING: The Audio unit is not initialized."), 5);
    ASSERT_TRUE(c->createAudioUnit(kDescription).has_value());
    drainMainQueue();
    output.clear();
    RunLoop::main().runFor(0.2);
    EXPECT_EQ(count("WARNING: The Audio unit is not initialized."), 0);
}

TEST_F(ViewController, FactoryErrorReachesTheHostAndLeavesTheUnitUnset) {
    auto c = AudioUnitViewController::instantiate();
    c->loadViewIfNeeded();
    failNextAudioUnitConstructions(Error::osStatus(-10875), 1);
    auto result = c->createAudioUnit(kDescription);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, -10875);
    failNextAudioUnitConstructions(Error::osStatus(-10875), 1);
    Error error;
    EXPECT_EQ(c->createAudioUnitWithComponentDescription(kDescription, &error), nullptr);
    EXPECT_EQ(error.code, -10875);
    EXPECT_EQ(c->audioUnit(), nullptr);
    EXPECT_EQ(count(kDidSet), 0);
    auto third = c->createAudioUnitWithComponentDescription(kDescription, nullptr);
    ASSERT_TRUE(third);
    EXPECT_EQ(c->audioUnit(), third);
    EXPECT_EQ(count(kDidSet), 1);
}

TEST_F(ViewController, SegueToThePresetBrowser) {
    auto c = AudioUnitViewController::instantiate();
    c->loadViewIfNeeded();
    output.clear();
    UIStoryboardSegue unnamed;
    unnamed.destination = std::make_shared<FileViewControllerPresets>();
    c->prepare(unnamed, {});
    EXPECT_TRUE(output.lines().empty());
    EXPECT_EQ(std::static_pointer_cast<FileViewControllerPresets>(unnamed.destination)->delegate, nullptr);

    // Without the factory folder (nothing installed it yet) the browser shows the set empty and
    // walks nothing; with it, the browser walks the factory set as it loads (once when its table
    // is bound, once for the set it shows first), and the walk ends each pass with its own
    // closing line. Other tests of this program may have installed the set: both cases are made.
    const auto factory = std::filesystem::path(deliverableDocumentsURL()->path()) / "Presets" / "Factory";
    std::filesystem::remove_all(factory);
    c->performSegue("showPresets", {});
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"showPresets"}));
    EXPECT_FALSE(std::filesystem::exists(factory)) << "the browser never makes the installer's folder";
    c->dismiss(false);
    drainMainQueue();
    output.clear();
    std::filesystem::create_directories(factory);
    c->performSegue("showPresets", {});
    const std::string walkEnd = "WARNUNG:  Unbekannter Typ des Dateiobjektes oder <nil>.";
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"showPresets", walkEnd, walkEnd}));
    auto browser = std::dynamic_pointer_cast<FileViewControllerPresets>(c->presentedViewController());
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->delegate.get(), static_cast<FileViewControllerPresetsDelegate*>(c.get()));

    // A wrong destination is reported, not cast.
    UIStoryboardSegue wrong;
    wrong.identifier = "showPresets";
    wrong.destination = std::make_shared<UIViewController>();
    output.clear();
    c->prepare(wrong, {});
    EXPECT_EQ(output.lines().size(), 2u);

    // The browser's save button dismisses it and then reports to the delegate, which without an
    // audio unit neither asks for a name nor says anything.
    output.clear();
    browser->onButtonSave(browser->buttonSave.get());
    EXPECT_EQ(c->presentedViewController(), nullptr);
    drainMainQueue();
    EXPECT_TRUE(output.lines().empty());
}

// On the real panel and unit: dragging a row's MIDI field up past 127 removes the assignment
// (the unit then holds a number above 127, which no controller matches), and dragging it down
// again assigns 127, then lower numbers. The field stays on the row all the while.
TEST_F(ViewController, AMidiAssignmentIsRemovedPastTheTopOfTheFieldAndComesBack) {
    auto& h = open();
    auto& c = h.controller();
    auto tree = c.getParameterTree();
    tree->parameterWithAddress(10003)->setValue(120);  // Delay on CC 120
    drainMainQueue();
    h.render();  // the hot areas of the last draw
    const CGRect field = c.mainView->baseClass().dynamicHotspotMIDIPaths.at(3).bounds();
    const CGPoint at = h.panelPoint({field.midX(), field.midY()});
    const double step = 1600.0 / 127;  // window points per controller number
    // Step by step up: 121 ... 127, then none (never 128 or another number above 127).
    h.window().sendTouch(UITouchPhase::began, at);
    for (int k = 1; k <= 10; ++k) {
        h.window().sendTouch(UITouchPhase::moved, {at.x, at.y - k * step});
        h.runUntilIdle();
        const float held = tree->parameterWithAddress(10003)->value();
        EXPECT_TRUE(held == 255.0f || (held >= 120 && held < 128)) << held;
        EXPECT_EQ(held == 255.0f, k >= 8) << k;
    }
    h.window().sendTouch(UITouchPhase::ended, {at.x, at.y - 10 * step});
    h.runUntilIdle();
    EXPECT_EQ(tree->parameterWithAddress(10003)->value(), 255.0f) << "past 127: no controller";
    EXPECT_EQ(c.mainView->baseClass().findControllerFor(3), 255);
    if (const char* dir = std::getenv("QOV_PICTURES_DIR"))
        for (double scale : {1.0, 2.0})
            h.render(scale)->writePNG(std::string(dir) + "/midi-no-cc@" + std::to_string(int(scale)) + "x.png");
    h.drag(at, {at.x, at.y + 1.5 * step});
    EXPECT_EQ(c.mainView->baseClass().findControllerFor(3), 126) << "down from none: 127, then on";
    h.drag(at, {at.x, at.y - 2 * step});
    EXPECT_EQ(tree->parameterWithAddress(10003)->value(), 255.0f);
}

TEST_F(ViewController, TwoInstancesNeverTouchEachOther) {
    auto a = PluginWindowHost::open();
    auto b = PluginWindowHost::open();
    ASSERT_TRUE(a && b);
    auto& ca = (*a)->controller();
    auto& cb = (*b)->controller();
    ASSERT_NE(ca.getParameterTree(), cb.getParameterTree());
    const double bBefore = cb.mainView->baseClass().values[9];
    (*a)->drag((*a)->panelPoint({240, 120}), (*a)->panelPoint({240, 40}));  // row 0 of a
    ca.getParameterTree()->parameterWithAddress(9)->setValue(0.9f);
    drainMainQueue();
    EXPECT_NEAR(ca.mainView->baseClass().values[9], 0.9, 1e-6);
    EXPECT_EQ(cb.mainView->baseClass().values[9], bBefore);
    EXPECT_NE(ca.getParameterTree()->parameterWithAddress(0)->value(),
              cb.getParameterTree()->parameterWithAddress(0)->value());
    EXPECT_FALSE(cb.touchesLocked);
}

}  // namespace
