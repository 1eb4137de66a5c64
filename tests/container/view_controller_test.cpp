// The main screen: start-up state and folder lines, Play/Stop and the unit button, embedding
// the effect's interface (and its failures), segues to the help screen, and the members the
// program never calls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "interface/HelpViewController.h"
#include "container/MainStoryboard.h"
#include "container/ViewController.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/foundation/Bundle.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIAlertControllerTesting.h"
#include "platform/uikit/ViewRenderer.h"
#include "platform/uikit/UIWindow.h"
#include "support/PassThroughUnit.h"
#include "support/TempFolder.h"

namespace {

using testing_support::CapturedOutput;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

// A component nothing registers: the search ends without a unit.
constexpr AudioComponentDescription kNowhere{0x61756D66u, 0x6E6F6E65u /*none*/, 0x514F5654u, 2, 0};

// Exact whole-line match with a linear search; used where a line's position among the start-up
// lines does not matter.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A controller of the effect's interface with a view of its own.
class EffectViewController : public AUViewController {
public:
    // Counts didMove calls, so a test can check that embedding tells the effect's controller
    // exactly once.
    int didMoveCalls = 0;
    // Keeps the parent given to the last didMove call, for comparison with the main screen.
    std::shared_ptr<UIViewController> movedTo;
    // Only records the call; it does not call the base class.
    void didMove(const std::shared_ptr<UIViewController>& parent) override {
        ++didMoveCalls;
        movedTo = parent;
    }
};

// The main screen from the storyboard, loaded, with its search for a missing component over.
class MainScreen : public ::testing::Test {
protected:
    // Order matters: the bundle path is set before the screen is made, so loading logs this
    // folder's resources path. The search description is set before the window takes the screen,
    // and waitForSearch then waits for a search to end, so every test starts with that search over
    // and no unit found.
    void SetUp() override {
        bundle_.makeFolder("Resources");
        Bundle::setMainBundlePath(bundle_.path());
        screen = MainStoryboard::instantiateInitialViewController();
        screen->searchDescription = kNowhere;
        window = UIWindow::make(CGRect(0, 0, MainStoryboard::kWidth, MainStoryboard::kHeight));
        window->setRootViewController(screen);
        waitForSearch();
    }
    // Queued main-thread work runs while the screen and window still exist, and the process-wide
    // bundle path is cleared so the next test does not inherit this temporary folder.
    void TearDown() override {
        testing_support::drainMainQueue();
        Bundle::setMainBundlePath("");
    }

    // Polls up to 2000 times with a 2 ms sleep, about four seconds, then fails if the search is
    // still running. A fatal failure here, inside SetUp, makes gtest skip the test body.
    void waitForSearch() {
        for (int i = 0; i < 2000 && screen->audioUnitManager()->searchState() == AUExtensionManager::SearchState::searching; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_NE(screen->audioUnitManager()->searchState(), AUExtensionManager::SearchState::searching);
    }

    // An effect node whose unit hands out `controller` (none: the unit has no interface).
    static std::shared_ptr<AVAudioUnit> effectWith(const std::shared_ptr<AUViewController>& controller) {
        // An out-parameter of the unit's constructor; it is not checked here.
        std::optional<Error> error;
        auto unit = std::make_shared<testing_support::PassThroughUnit>(testing_support::kPassThroughDescription, 0, error);
        // With a null controller the unit has no interface at all, which the "no interface"
        // embedding case needs.
        if (controller) unit->setViewController(controller);
        return std::make_shared<AVAudioUnitEffect>(unit);
    }

    // Members are built in declaration order, so `output` captures from before SetUp makes the
    // screen. They are destroyed in reverse order, so the window and screen go before the capture
    // ends.
    TempFolder bundle_;
    CapturedOutput output;
    std::shared_ptr<ViewController> screen;
    std::shared_ptr<UIWindow> window;
};

TEST_F(MainScreen, StartsStoppedWithThePlaceholderHiddenAndLogsItsFolders) {
    EXPECT_FALSE(screen->playButton->isHidden);
    EXPECT_TRUE(screen->stopButton->isHidden);
    EXPECT_TRUE(screen->pluginView->isHidden);
    const auto lines = output.lines();
    // At least four lines are needed because four are checked: the first two by position, the
    // other two anywhere in the log.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Info: Main view controller loaded.");
    EXPECT_EQ(lines[1], "NOTE: WE ARE IN AUDIO UNIT RELEASE MODE. ENSURE THE STORYBOARD CONNECTIONS ARE VALID!");
    EXPECT_TRUE(contains(lines, "ViewController: The app's resources path is: " + bundle_.path() + "/Resources"));
    EXPECT_TRUE(contains(lines, "ERROR: There were no audio units found."));
    // The screen is the delegate of the finder and of its player.
    EXPECT_EQ(screen->audioUnitManager()->delegate(), screen);
    EXPECT_EQ(screen->audioUnitManager()->auEngine()->delegate(), screen);
}

TEST(MainScreenFolders, FoldersAreLoggedAndAMissingResourceFolderSaysSo) {
    // `resources` selects the bundle folder: "with" has a Resources subfolder and "without" does
    // not; `expected` lists the folder lines in their logged order.
    struct Case {
        bool resources;
        std::vector<std::string> expected;
    };
    TempFolder temp;
    temp.makeFolder("with/Resources");
    temp.makeFolder("without");
    const std::vector<Case> cases = {
        {true,
         {"ViewController: The app's documents path is: " + temp.path() + "/docs",
          "ViewController: The app's resources path is: " + temp.path() + "/with/Resources"}},
        {false,
         {"ViewController: The app's documents path is: " + temp.path() + "/docs", "ViewController: Resources folder is nil."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "resources " << c.resources);
        // The main bundle path is process-wide, so each case sets it before its screen is made.
        Bundle::setMainBundlePath(temp / (c.resources ? "with" : "without"));
        // Fixes the documents folder for this iteration's scope, so the expected documents line
        // does not depend on the machine running the test.
        ScopedEnv docs("QOV_DOCUMENTS_DIR", temp / "docs");
        CapturedOutput output;
        // A new screen per case, not the fixture's, so each case logs its own start-up lines.
        auto screen = MainStoryboard::instantiateInitialViewController();
        screen->searchDescription = kNowhere;
        // Loading the view is what logs the folder lines; the screen is never put in a window
        // here.
        screen->loadViewIfNeeded();
        std::vector<std::string> folderLines;
        // Only lines with the "ViewController: " prefix are kept, so other start-up lines cannot
        // change the comparison.
        for (const auto& l : output.lines())
            if (l.starts_with("ViewController: ")) folderLines.push_back(l);
        EXPECT_EQ(folderLines, c.expected);
        // Waits, with the same limit as waitForSearch, for this screen's search to end before the
        // next iteration changes the bundle path; the result is not asserted.
        for (int i = 0; i < 2000 && screen->audioUnitManager()->searchState() == AUExtensionManager::SearchState::searching; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Clears the process-wide bundle path, since this test has no fixture TearDown to do it.
    Bundle::setMainBundlePath("");
}

TEST_F(MainScreen, PlayerStateShowsOnlyTheButtonThatNamesTheNextAction) {
    // The sequence true, false, true checks each direction of the change and a return to playing.
    for (bool playing : {true, false, true}) {
        screen->onPlayerStateChanged(playing);
        EXPECT_EQ(screen->playButton->isHidden, playing);
        EXPECT_EQ(screen->stopButton->isHidden, !playing);
    }
}

TEST_F(MainScreen, PlayAndStopBothToggleThePlayerWithoutTheEffect) {
    Bundle::setMainBundlePath(QOV_CONTAINER_BUNDLE_DIR);  // the program's loops
    auto player = screen->audioUnitManager()->auEngine();
    // The "null" output backend lets the player start without a sound device.
    player->engine().setOutputBackend("null");
    // Replaced with a constant so every run behaves alike.
    player->setNumberSource([] { return 1; });
    // Each press toggles, whichever of the two buttons it was.
    screen->stopButton->sendActions(UIControlEvents::touchUpInside);
    // The player's state changes at once on the press, but the buttons change only after the main
    // queue runs, hence the drain before checking them.
    EXPECT_TRUE(player->isPlaying());
    testing_support::drainMainQueue();
    EXPECT_TRUE(screen->playButton->isHidden);
    EXPECT_FALSE(screen->stopButton->isHidden);
    // Pressing Play while playing stops the player, as Stop did when it was stopped.
    screen->playButton->sendActions(UIControlEvents::touchUpInside);
    EXPECT_FALSE(player->isPlaying());
    testing_support::drainMainQueue();
    EXPECT_FALSE(screen->playButton->isHidden);
    EXPECT_TRUE(screen->stopButton->isHidden);
}

// A Play that cannot start says why where the user looks: once on standard error, and in an
// alert drawn over the window; the screen stays stopped.
TEST_F(MainScreen, APlayThatCannotStartSaysWhyOnStandardErrorAndInTheWindow) {
    Bundle::setMainBundlePath(QOV_CONTAINER_BUNDLE_DIR);  // the program's loops
    auto player = screen->audioUnitManager()->auEngine();
    // Playback is set to record into /dev/full, a device, so Play is refused with the reason
    // below.
    player->engine().setOutputBackend("wav:/dev/full");
    player->setNumberSource([] { return 1; });
    const std::string reason =
        "The recording file '/dev/full' is a device, not a regular file; give the name of a new file or of an "
        "existing regular file.";
    // A picture taken before the press, compared later to show the alert really changed the
    // window's pixels.
    auto before = ViewRenderer::render(*window, RenderOptions{});
    ASSERT_TRUE(before);
    // Cleared so errorText holds only what this press writes, which is what "once on standard
    // error" is checked against.
    output.clear();
    screen->playButton->sendActions(UIControlEvents::touchUpInside);
    testing_support::drainMainQueue();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(screen->playButton->isHidden);
    // The whole error text is compared, so a second copy of the line, or a missing newline, fails.
    EXPECT_EQ(output.errorText(), "qov-dudurod: The loop could not start: " + reason + "\n");
    auto alert = testing_support::presentedAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title, "The loop could not start");
    EXPECT_EQ(alert->message, reason);
    EXPECT_EQ(testing_support::actionTitles(*alert), std::vector<std::string>{"OK"});
    // A layout pass before drawing puts the newly added alert in place.
    window->layoutPass();
    auto shown = ViewRenderer::render(*window, RenderOptions{});
    ASSERT_TRUE(shown);
    // Only a difference is required, not a particular picture.
    EXPECT_NE(shown->pngData(), before->pngData()) << "the alert is drawn in the window";

    // A second refused Play replaces the alert; OK takes it away.
    screen->playButton->sendActions(UIControlEvents::touchUpInside);
    // The second refused press is checked with no drain before it.
    ASSERT_NE(testing_support::presentedAlert(), nullptr);
    // A different alert object, so the first one was replaced rather than reused.
    EXPECT_NE(testing_support::presentedAlert(), alert);
    EXPECT_TRUE(testing_support::tapAlertAction("OK"));
    // After OK nothing is presented from the screen.
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// The help screen and the program's alerts share the window: an alert that comes while the
// manual is open shows over it (not lost behind an "Attempt to present" line); Help and Info
// wait while an alert waits for its answer, and after it they replace the page on show.
TEST_F(MainScreen, AlertsShowOverTheHelpScreenAndHelpAndInfoWaitForTheirAnswer) {
    Bundle::setMainBundlePath(QOV_CONTAINER_BUNDLE_DIR);  // the program's loops
    auto player = screen->audioUnitManager()->auEngine();
    player->engine().setOutputBackend("wav:/dev/full");
    player->setNumberSource([] { return 1; });
    // Yields null when nothing is presented or when what is presented is not a HelpViewController,
    // such as an alert.
    auto shownHelp = [&] { return std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController()); };
    // Fails the current test, naming the error text, if any "Attempt to present" line was written
    // since the last clear.
    auto noAttemptLine = [&] {
        EXPECT_EQ(output.errorText().find("Attempt to present"), std::string::npos) << output.errorText();
    };

    // The help screen is checked right after the press, with no drain.
    screen->buttonHelp->sendActions(UIControlEvents::touchUpInside);
    auto help = shownHelp();
    ASSERT_TRUE(help);
    output.clear();
    // Play pressed while the manual shows (a script's "press play"), and it cannot start.
    screen->playButton->sendActions(UIControlEvents::touchUpInside);
    testing_support::drainMainQueue();
    noAttemptLine();
    auto alert = testing_support::presentedAlert();
    ASSERT_NE(alert, nullptr) << "the reason is shown in the window";
    EXPECT_EQ(alert->title, "The loop could not start");
    // The alert's view is added straight to the window, not to the help screen.
    EXPECT_EQ(alert->view()->superview(), window);
    // The last subview is the frontmost one, so the alert is drawn over the manual.
    EXPECT_EQ(window->subviews().back(), alert->view()) << "in front of the manual";

    // Info and Help while the alert waits: nothing changes.
    for (const auto& button : {screen->buttonInfo, screen->buttonHelp}) {
        output.clear();
        button->sendActions(UIControlEvents::touchUpInside);
        noAttemptLine();
        EXPECT_EQ(shownHelp(), help);
        EXPECT_EQ(testing_support::presentedAlert(), alert);
        EXPECT_EQ(window->subviews().back(), alert->view());
    }
    // A second refusal replaces the alert, still over the manual.
    output.clear();
    screen->playButton->sendActions(UIControlEvents::touchUpInside);
    testing_support::drainMainQueue();
    noAttemptLine();
    auto second = testing_support::presentedAlert();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, alert);
    // The replaced alert's view is taken out of the window, not left behind the new one.
    EXPECT_EQ(alert->view()->superview(), nullptr) << "the first alert is gone from the window";
    // OK: the manual again, and Info now replaces it.
    EXPECT_TRUE(testing_support::tapAlertAction("OK"));
    EXPECT_EQ(testing_support::presentedAlert(), nullptr);
    EXPECT_EQ(shownHelp(), help);
    // Once the alert is answered, the manual's view is frontmost again.
    EXPECT_EQ(window->subviews().back(), help->view());
    output.clear();
    screen->buttonInfo->sendActions(UIControlEvents::touchUpInside);
    noAttemptLine();
    ASSERT_TRUE(shownHelp());
    // Info presents a new help screen rather than changing the one on show.
    EXPECT_NE(shownHelp(), help);
    // The new screen's identifier comes from the Info segue.
    EXPECT_EQ(shownHelp()->identifier, "showInfo");
    // The replaced help screen's view is removed from the window.
    EXPECT_EQ(help->view()->superview(), nullptr);
    // And Help replaces the maker's page.
    auto info = shownHelp();
    output.clear();
    screen->buttonHelp->sendActions(UIControlEvents::touchUpInside);
    noAttemptLine();
    ASSERT_TRUE(shownHelp());
    EXPECT_NE(shownHelp(), info);
    EXPECT_EQ(shownHelp()->identifier, "showHelp");
    EXPECT_EQ(info->view()->superview(), nullptr);

    // Without the manual, an alert still stops Help and Info until it is answered.
    shownHelp()->dismiss(false);
    ASSERT_EQ(screen->presentedViewController(), nullptr);
    screen->playButton->sendActions(UIControlEvents::touchUpInside);
    testing_support::drainMainQueue();
    alert = testing_support::presentedAlert();
    ASSERT_NE(alert, nullptr);
    for (const auto& button : {screen->buttonInfo, screen->buttonHelp}) {
        output.clear();
        button->sendActions(UIControlEvents::touchUpInside);
        noAttemptLine();
        // Help and Info neither present anything nor replace the alert; the alert stays the
        // presented controller.
        EXPECT_EQ(screen->presentedViewController(), alert);
    }
    EXPECT_TRUE(testing_support::tapAlertAction("OK"));
}

TEST_F(MainScreen, UnitButtonInvertsThePlaceholder) {
    // The placeholder starts hidden, so three presses give shown, hidden, shown; `hidden` is the
    // state expected after each press.
    for (bool hidden : {false, true, false}) {
        screen->buttonUnit->sendActions(UIControlEvents::touchUpInside);
        EXPECT_EQ(screen->pluginView->isHidden, hidden);
    }
}

TEST_F(MainScreen, EmbedsTheEffectsViewAsAChildFillingThePlaceholder) {
    auto effect = std::make_shared<EffectViewController>();
    output.clear();
    // A flanger that came late: the words the placeholder held meanwhile give way to its panel.
    screen->showPlaceholderMessage("The flanger plug-in is taking long to load.");
    ASSERT_EQ(screen->pluginView->subviews().size(), 1u);
    EXPECT_EQ(screen->placeholderMessage(), "The flanger plug-in is taking long to load.");
    screen->onFoundComponent(effectWith(effect));
    // onFoundComponent only queues the embedding; nothing is attached until the main queue runs.
    EXPECT_TRUE(screen->children().empty()) << "the view work waits for the main thread's turn";
    testing_support::drainMainQueue();
    ASSERT_EQ(screen->children().size(), 1u);
    EXPECT_EQ(screen->children()[0], effect);
    EXPECT_EQ(effect->parent(), screen);
    EXPECT_EQ(effect->didMoveCalls, 1);
    EXPECT_EQ(effect->movedTo, screen);
    EXPECT_EQ(effect->view()->superview(), screen->pluginView);
    // Embedding clears the placeholder's message.
    EXPECT_EQ(screen->placeholderMessage(), "");
    // The message's subview is removed, so only the effect's view is left.
    EXPECT_EQ(screen->pluginView->subviews(), std::vector<std::shared_ptr<UIView>>{effect->view()});
    EXPECT_TRUE(effect->view()->needsDisplay());
    // The effect's frame is checked only after a layout pass, which sizes it to the placeholder's
    // bounds.
    window->layoutPass(true);
    EXPECT_EQ(effect->view()->frame(), screen->pluginView->bounds());
    // Embedded whether the placeholder is shown or not; the unit button then shows it.
    EXPECT_TRUE(screen->pluginView->isHidden);
    // Exactly one log line, so a successful embedding logs no error.
    EXPECT_EQ(output.lines(), std::vector<std::string>{"ViewController: Loading the audio unit's interface..."});
}

TEST_F(MainScreen, EmbeddingFailuresAreLoggedAndEmbedNothing) {
    struct Case {
        const char* name;
        std::shared_ptr<AVAudioUnit> unit;
        std::string error;
    };
    // A null unit fails before any interface is asked for; a unit without a view controller fails
    // at the interface step. Both log the "Loading" line first.
    const std::vector<Case> cases = {
        {"no unit", nullptr, "ERROR: The audio unit is not initialized to load the user interface."},
        {"no interface", effectWith(nullptr), "ERROR: Something is wrong with the view controller and view of the audio unit."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        screen->onFoundComponent(c.unit);
        testing_support::drainMainQueue();
        EXPECT_EQ(output.lines(), (std::vector<std::string>{"ViewController: Loading the audio unit's interface...", c.error}));
        // A failure leaves no child controller and no subview in the placeholder.
        EXPECT_TRUE(screen->children().empty());
        EXPECT_TRUE(screen->pluginView->subviews().empty());
    }
}

TEST_F(MainScreen, AScreenGoneBeforeTheInterfaceArrivesIsReported) {
    auto effect = std::make_shared<EffectViewController>();
    auto unit = effectWith(effect);
    // The embedding is queued here, while the screen still exists.
    screen->onFoundComponent(unit);
    // The finder's and the player's references to the screen are weak; the window is its owner.
    std::weak_ptr<ViewController> weak = screen;
    // The window owns the screen, so it has to let go before the screen can be destroyed.
    window->setRootViewController(nullptr);
    screen.reset();
    window.reset();
    // Expiring before the drain shows that neither the queued work nor the finder and player keep
    // the screen alive.
    ASSERT_TRUE(weak.expired());
    output.clear();
    testing_support::drainMainQueue();
    // The queued work finds the screen gone, logs this line and does not embed the controller.
    EXPECT_EQ(output.lines(), std::vector<std::string>{"ERROR: Self is nil !?"});
    EXPECT_EQ(effect->parent(), nullptr);
}

TEST_F(MainScreen, SeguesLogTheirIdentifierAndTellTheHelpScreenWhatToShow) {
    struct Case {
        // Optional because a segue can have no identifier; that case logs nothing.
        std::optional<std::string> identifier;
        std::shared_ptr<UIViewController> destination;
        std::vector<std::string> lines;
        // The value is empty for the non-help destination, where it is never checked.
        std::string shows;  // the help screen's identifier afterwards
    };
    const auto help = [] { return HelpViewController::instantiate(); };
    const std::vector<Case> cases = {
        {"showInfo", help(), {"showInfo"}, "showInfo"},
        {"showHelp", help(), {"showHelp"}, "showHelp"},
        {"ShowHelp", help(), {"ShowHelp"}, "showHelp"},  // passes nothing: the default stays
        {"showinfo", help(), {"showinfo"}, "showHelp"},  // case counts
        {std::nullopt, help(), {}, "showHelp"},
        {"showInfo",
         std::make_shared<UIViewController>(),
         {"showInfo", "ViewController::WARNING: The segue 'showInfo' does not lead to the help screen."},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("(none)"));
        // Each help destination starts at "showHelp", so `shows` shows only what prepare changed.
        if (auto h = std::dynamic_pointer_cast<HelpViewController>(c.destination)) h->identifier = "showHelp";
        // A segue built by hand, so prepare runs without a storyboard transition.
        UIStoryboardSegue segue;
        segue.identifier = c.identifier;
        segue.source = screen;
        segue.destination = c.destination;
        output.clear();
        // An empty std::any stands for no sender.
        screen->prepare(segue, std::any());
        EXPECT_EQ(output.lines(), c.lines);
        if (auto h = std::dynamic_pointer_cast<HelpViewController>(c.destination)) {
            EXPECT_EQ(h->identifier, c.shows);
        }
    }
}

TEST_F(MainScreen, HelpOpensTheMakersPageAndTheHelpScreenThroughShowHelp) {
    output.clear();
    screen->buttonHelp->sendActions(UIControlEvents::touchUpInside);
    ASSERT_FALSE(output.lines().empty());
    // The press logs "ShowHelp" with a capital S first, unlike the segue identifier "showHelp" the
    // help screen ends up with.
    EXPECT_EQ(output.lines()[0], "ShowHelp");
    // Without a screen the page's address is handed to the user in words.
    EXPECT_NE(output.errorText().find(ViewController::kHelpPageAddress), std::string::npos) << output.errorText();
    auto presented = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_NE(presented, nullptr);
    EXPECT_EQ(presented->identifier, "showHelp");
}

// Escape in the program's window: the help screen (Help or Info) closes as its Done button
// closes it, an alert over it is answered first, and only the main screen itself leaves
// Escape to the window, which then closes (the program keeps no settings, so quitting from a
// screen the user meant only to leave would lose the sound dialled in).
TEST_F(MainScreen, EscapeClosesTheHelpScreenAndItsAlertsNotTheProgram) {
    auto shownHelp = [&] { return std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController()); };
    // Both buttons are checked, and each one opens the help screen anew because the previous one
    // was closed by Escape.
    for (const auto& button : {screen->buttonHelp, screen->buttonInfo}) {
        SCOPED_TRACE(button->title().value_or(""));
        button->sendActions(UIControlEvents::touchUpInside);
        auto help = shownHelp();
        ASSERT_TRUE(help);
        auto alert = UIAlertController::make(std::string("The loop could not start"), std::string("No sound device."),
                                             UIAlertControllerStyle::alert);
        alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle));
        // The alert is presented from the help screen, not from the main screen.
        help->present(alert, false);
        // performEscape returns true when a screen handled the key and false when it is left to
        // the window.
        EXPECT_TRUE(window->performEscape());
        EXPECT_EQ(testing_support::presentedAlert(), nullptr) << "the alert is answered first";
        EXPECT_EQ(shownHelp(), help);
        EXPECT_TRUE(window->performEscape());
        EXPECT_EQ(screen->presentedViewController(), nullptr) << "then the help screen closes";
        EXPECT_EQ(help->view()->superview(), nullptr);
        // With nothing presented, Escape is not handled and the window would close.
        EXPECT_FALSE(window->performEscape()) << "on the main screen Escape is the window's";
    }
}

TEST_F(MainScreen, MembersTheProgramNeverCallsLogWhatTheyCannotDo) {
    output.clear();
    // Calling it only logs this warning.
    screen->centerPluginView();
    EXPECT_EQ(output.lines(), std::vector<std::string>{"WARNING: Cannot reset the pluginview (yet)."});
}

TEST_F(MainScreen, DocumentPickerAnswersAreLogged) {
    screen->openFilePicker();
    auto picker = std::dynamic_pointer_cast<UIDocumentPickerViewController>(screen->presentedViewController());
    ASSERT_NE(picker, nullptr);
    // The picker is set to pick a single folder in open mode.
    EXPECT_EQ(picker->contentTypes(), std::vector<UTType>{UTType{"public.folder"}});
    EXPECT_EQ(picker->mode(), UIDocumentPickerViewController::Mode::open);
    EXPECT_FALSE(picker->allowsMultipleSelection);
    output.clear();
    // What the platform hands over for a chosen folder reaches the delegate as it is.
    screen->documentPicker(*picker, std::vector<URL>{URL::fileURL("/tmp/Loops", true), URL::fileURL("/tmp/More", true)});
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"documentPicker: [file:///tmp/Loops/, file:///tmp/More/]",
                                                        "documentPicker (didPickDocumentsAt): /tmp/Loops"}));

    screen->openFilePicker();
    picker = std::dynamic_pointer_cast<UIDocumentPickerViewController>(screen->presentedViewController());
    ASSERT_NE(picker, nullptr);
    output.clear();
    // Cancelling logs one line through the screen.
    picker->cancel();
    EXPECT_EQ(output.lines(), std::vector<std::string>{"The document picker was canceled."});
    // The single-URL form logs its path with "didPickDocumentAt".
    screen->documentPicker(*picker, URL::fileURL("/tmp/One.aupreset"));
    EXPECT_EQ(output.lines().back(), "documentPicker (didPickDocumentAt): /tmp/One.aupreset");
}

TEST_F(MainScreen, AlertLogsItsMessageAndTheChosenAction) {
    // Each pair is the action to choose and the line it must log after the alert's own "title:
    // message" line.
    for (const auto& [choice, line] : std::vector<std::pair<std::string, std::string>>{
             {"OK", "Alert was confirmed."}, {"Cancel", "Alert was canceled."}}) {
        output.clear();
        screen->alertMessage("Preset", "Saved.");
        auto alert = std::dynamic_pointer_cast<UIAlertController>(screen->presentedViewController());
        ASSERT_NE(alert, nullptr);
        // Two actions: OK in the default style first, Cancel in the cancel style second.
        ASSERT_EQ(alert->actions().size(), 2u);
        EXPECT_EQ(alert->actions()[0]->style(), UIAlertAction::Style::defaultStyle);
        EXPECT_EQ(alert->actions()[1]->style(), UIAlertAction::Style::cancel);
        EXPECT_TRUE(alert->chooseAction(alert->actions()[choice == "OK" ? 0 : 1]));
        // The title and message are logged as "Preset: Saved." when the alert is shown, before the
        // choice is logged.
        EXPECT_EQ(output.lines(), (std::vector<std::string>{"Preset: Saved.", line}));
        // Choosing either action closes the alert.
        EXPECT_EQ(screen->presentedViewController(), nullptr);
    }
}

// The effect found only after the user pressed Unit and Play: the placeholder shows empty, the
// loop plays dry, and the arriving effect is wired into the playing loop and shown at once.
TEST(MainScreenEffectArrivingLate, PlaysDryUntilTheEffectArrivesThenWiresItInAndShowsIt) {
    static constexpr AudioComponentDescription kLate{0x61756D66u, 0x6C617465u /*late*/, 0x514F5654u, 2, 0};
    // Holds the component's factory until the test opens it, so the search stays at "searching"
    // while Unit and Play are pressed. It is static so the capture-less factory lambda can reach
    // it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::shared_ptr<EffectViewController> controller = std::make_shared<EffectViewController>();
    };
    // A static function-local object, so it outlives this test while the registry keeps the
    // factory.
    static Gate gate;
    // A static local, so the component is registered once per process even if the test runs again.
    static const bool registered = AudioComponentRegistry::shared().registerComponent(
        kLate, "QOVT: Late", 1,
        [](const AudioComponentDescription& d, AudioComponentInstantiationOptions o)
            -> std::expected<std::shared_ptr<AUAudioUnit>, Error> {
            std::unique_lock lock(gate.mutex);
            // The predicate guards against spurious wakeups and against the gate having opened
            // before the wait began.
            gate.changed.wait(lock, [] { return gate.open; });
            std::optional<Error> e;
            auto unit = std::make_shared<testing_support::PassThroughUnit>(d, o, e);
            // Every unit made by this factory hands out the same controller.
            unit->setViewController(gate.controller);
            return unit;
        });
    ASSERT_TRUE(registered);

    CapturedOutput output;
    Bundle::setMainBundlePath(QOV_CONTAINER_BUNDLE_DIR);  // the program's loops
    auto screen = MainStoryboard::instantiateInitialViewController();
    screen->searchDescription = kLate;
    auto window = UIWindow::make(CGRect(0, 0, MainStoryboard::kWidth, MainStoryboard::kHeight));
    window->setRootViewController(screen);
    auto player = screen->audioUnitManager()->auEngine();
    player->engine().setOutputBackend("null");
    player->setNumberSource([] { return 1; });
    auto& engine = player->engine();

    // The placeholder is opened while the search is still running.
    screen->buttonUnit->sendActions(UIControlEvents::touchUpInside);
    EXPECT_FALSE(screen->pluginView->isHidden);
    EXPECT_TRUE(screen->pluginView->subviews().empty()) << "the placeholder is shown empty";
    screen->playButton->sendActions(UIControlEvents::touchUpInside);
    ASSERT_TRUE(player->isPlaying());
    testing_support::drainMainQueue();
    EXPECT_TRUE(screen->playButton->isHidden);
    // While no effect exists, the mixer's input comes straight from the player node.
    auto feed = engine.inputConnection(engine.mainMixerNode());
    ASSERT_TRUE(feed);
    EXPECT_TRUE(std::dynamic_pointer_cast<AVAudioPlayerNode>(feed->source)) << "the loop plays dry";
    // The factory is still blocked, so the search has not ended.
    EXPECT_EQ(screen->audioUnitManager()->searchState(), AUExtensionManager::SearchState::searching);

    {
        // The flag is set under the mutex, and the waiting factory is woken after the lock is
        // released.
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    // Polls up to 2000 times, about four seconds, draining the main queue each time because the
    // embedding is queued there.
    for (int i = 0; i < 2000 && screen->children().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        testing_support::drainMainQueue();
    }
    ASSERT_EQ(screen->audioUnitManager()->searchState(), AUExtensionManager::SearchState::found);
    ASSERT_EQ(screen->children().size(), 1u);
    EXPECT_EQ(gate.controller->view()->superview(), screen->pluginView) << "shown in the open placeholder";
    EXPECT_FALSE(screen->pluginView->isHidden);
    // The unit the player now uses, which must sit between the player node and the mixer.
    auto unit = player->activeAVAudioUnit();
    ASSERT_TRUE(unit);
    EXPECT_TRUE(player->isPlaying()) << "the loop plays on";
    feed = engine.inputConnection(engine.mainMixerNode());
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->source, unit) << "the effect feeds the mixer";
    auto into = engine.inputConnection(unit);
    ASSERT_TRUE(into);
    // The chain is player node, then effect, then mixer, set up while playback goes on.
    EXPECT_TRUE(std::dynamic_pointer_cast<AVAudioPlayerNode>(into->source)) << "the loop feeds the effect";

    screen->stopButton->sendActions(UIControlEvents::touchUpInside);
    EXPECT_FALSE(player->isPlaying());
    testing_support::drainMainQueue();
    // The window gives up the screen and the process-wide bundle path is cleared before the test
    // returns.
    window->setRootViewController(nullptr);
    Bundle::setMainBundlePath("");
}

}  // namespace
