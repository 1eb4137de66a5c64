// Alerts: actions in order, handlers after dismissal, text fields, the headless drivers, and
// the drawn card in a window taking taps and typed text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIAlertControllerTesting.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewRenderer.h"

using namespace testing_support;

namespace {

// A bare view controller with a shared_ptr factory; the tests present their alerts from it, so its
// presentedViewController tells whether an alert is still up.
struct Presenter final : UIViewController {
    static std::shared_ptr<Presenter> make() { return std::make_shared<Presenter>(); }
};

// Each test gets a fresh presenter whose view is loaded in SetUp, before any test presents from
// it.
struct Alerts : ::testing::Test {
    void SetUp() override { presenter->loadViewIfNeeded(); }
    void TearDown() override {
        // Leave no alert on screen for the next test.
        if (presenter->presentedViewController()) presenter->dismiss(false);
    }
    std::shared_ptr<Presenter> presenter = Presenter::make();
    // Handlers and completions append here in the order they run; tests compare the whole vector,
    // so both order and count are checked.
    std::vector<std::string> log;

    // Builds an unpresented alert with one field prefilled with "New Preset", then OK (default
    // style) and Cancel (cancel style), in that order, which the first test checks.
    std::shared_ptr<UIAlertController> twoButtonAlert() {
        auto alert = UIAlertController::make("File name", "Please type:", UIAlertControllerStyle::alert);
        alert->addTextField([](UITextField& f) {
            f.placeholder = "file name";
            f.text = "New Preset";
        });
        // The alert is captured as a weak_ptr, so the handler held by the alert's own action does
        // not keep the alert alive through itself.
        alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle, [this, a = std::weak_ptr(alert)](UIAlertAction& action) {
            auto self = a.lock();
            // Records the field's text and whether the alert and any presentation are still there
            // when the handler runs; the tap test expects "onScreen=no presented=no", so handlers
            // must run only after dismissal.
            log.push_back("handler " + action.title() + " field=" + self->textFields()[0]->text.value_or("<none>") +
                          " onScreen=" + (self->isOnScreen() ? "yes" : "no") +
                          " presented=" + (presenter->presentedViewController() ? "yes" : "no"));
        }));
        alert->addAction(UIAlertAction::make("Cancel", UIAlertAction::Style::cancel,
                                             [this](UIAlertAction&) { log.push_back("handler Cancel"); }));
        return alert;
    }
};

// addAction keeps insertion order and each action's style, and the configuration block given to
// addTextField has already run when addTextField returns.
TEST_F(Alerts, KeepsActionsInOrderWithTheirStylesAndConfiguredFields) {
    auto alert = twoButtonAlert();
    EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyle::alert);
    EXPECT_EQ(actionTitles(*alert), (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(alert->actions()[0]->style(), UIAlertAction::Style::defaultStyle);
    EXPECT_EQ(alert->actions()[1]->style(), UIAlertAction::Style::cancel);
    ASSERT_EQ(alert->textFields().size(), 1u);
    EXPECT_EQ(alert->textFields()[0]->placeholder, "file name");
    EXPECT_EQ(alert->textFields()[0]->text, "New Preset");
    EXPECT_EQ(presentedAlert(), nullptr) << "not presented yet";
}

// The completion is checked right after present returns, with no run loop turned, so it must run
// during present, with the alert already presented and before any tap.
TEST_F(Alerts, PresentationCompletionRunsWhileTheAlertIsOnScreenBeforeAnyTap) {
    auto alert = twoButtonAlert();
    bool onScreenInCompletion = false;
    presenter->present(alert, true, [&] {
        onScreenInCompletion = presentedAlert() == alert;
        log.push_back("completion");
    });
    EXPECT_TRUE(onScreenInCompletion);
    EXPECT_EQ(log, (std::vector<std::string>{"completion"}));
    EXPECT_EQ(presentedAlert(), alert);
}

// setFieldText(0, …) types into the first field of the alert on screen; the handler then reads
// that text, not the prefilled "New Preset".
TEST_F(Alerts, TappingRunsTheHandlerAfterTheAlertIsGoneAndReadsTheTypedText) {
    presenter->present(twoButtonAlert(), true);
    ASSERT_TRUE(setFieldText(0, "My Sound"));
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(log, (std::vector<std::string>{"handler OK field=My Sound onScreen=no presented=no"}));
    EXPECT_EQ(presentedAlert(), nullptr);
    // After dismissal tapAlertAction finds no alert and returns false, so the handler cannot run
    // twice; the log stays at one line.
    EXPECT_FALSE(tapAlertAction("OK")) << "a dismissed alert takes no second tap";
    EXPECT_EQ(log.size(), 1u);
}

// The first alert is already gone when its handler runs, so presenting the second from inside that
// handler must succeed at once rather than being refused.
TEST_F(Alerts, AHandlerCanPresentTheNextAlertAtOnce) {
    auto first = UIAlertController::make("First", std::nullopt, UIAlertControllerStyle::alert);
    auto second = UIAlertController::make("Second", std::nullopt, UIAlertControllerStyle::alert);
    second->addAction(UIAlertAction::make("Done", UIAlertAction::Style::defaultStyle,
                                          [this](UIAlertAction&) { log.push_back("second done"); }));
    first->addAction(UIAlertAction::make("Next", UIAlertAction::Style::defaultStyle, [&](UIAlertAction&) {
        presenter->present(second, true);
        log.push_back("second presented");
    }));
    // Collects error output for the rest of the test; an empty errorText shows that no
    // presentation was refused.
    CapturedOutput output;
    presenter->present(first, true);
    ASSERT_TRUE(tapAlertAction("Next"));
    EXPECT_EQ(presentedAlert(), second);
    ASSERT_TRUE(tapAlertAction("Done"));
    EXPECT_EQ(log, (std::vector<std::string>{"second presented", "second done"}));
    EXPECT_EQ(output.errorText(), "") << "no presentation was refused";
}

// Each driver returns false and runs nothing when its target is missing: no alert, an unknown
// title, a disabled action, a field index past the end, or an action that belongs to no alert. The
// alert stays up, and Cancel still works afterwards.
TEST_F(Alerts, DriversRefuseWhatIsNotThere) {
    EXPECT_FALSE(tapAlertAction("OK")) << "no alert on screen";
    EXPECT_FALSE(setFieldText(0, "x"));
    auto alert = twoButtonAlert();
    // OK is disabled before presenting, so the tap on "OK" below is refused even though the title
    // matches.
    alert->actions()[0]->isEnabled = false;
    presenter->present(alert, true);
    EXPECT_FALSE(tapAlertAction("Delete")) << "no such action";
    EXPECT_FALSE(tapAlertAction("OK")) << "disabled";
    EXPECT_FALSE(setFieldText(1, "x")) << "no second field";
    // The action is new and only shares a title with the alert's OK, so chooseAction refuses it:
    // actions are matched by identity, not by title.
    EXPECT_FALSE(alert->chooseAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle))) << "not its own";
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(presentedAlert(), alert);
    EXPECT_TRUE(tapAlertAction("Cancel"));
    EXPECT_EQ(log, (std::vector<std::string>{"handler Cancel"}));
}

// On an action sheet, addTextField adds no field and writes an error line instead.
TEST_F(Alerts, ActionSheetsHoldNoTextFields) {
    CapturedOutput output;
    auto sheet = UIAlertController::make("Share", std::nullopt, UIAlertControllerStyle::actionSheet);
    sheet->addTextField();
    EXPECT_TRUE(sheet->textFields().empty());
    EXPECT_NE(output.errorText().find("Text fields can only be added"), std::string::npos);
}

// Escape chooses the cancel action; an alert that only tells something (one action, OK) is
// closed by it too; with two actions and no cancel, Escape chooses nothing.
TEST_F(Alerts, EscapeChoosesTheCancelActionOrTheOnlyOne) {
    using Style = UIAlertAction::Style;
    // firstDisabled disables the first action after all are added; chosen is the title Escape must
    // pick.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Style>> actions;
        bool firstDisabled;
        const char* chosen;  // null: nothing
    };
    const Case cases[] = {
        {"OK only", {{"OK", Style::defaultStyle}}, false, "OK"},
        {"OK and Cancel", {{"OK", Style::defaultStyle}, {"Cancel", Style::cancel}}, false, "Cancel"},
        {"two without cancel", {{"Keep", Style::defaultStyle}, {"Delete", Style::destructive}}, false, nullptr},
        {"a disabled only action", {{"OK", Style::defaultStyle}}, true, nullptr},
        {"none", {}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = UIAlertController::make("Title", "Message", UIAlertControllerStyle::alert);
        for (const auto& [title, style] : c.actions) alert->addAction(UIAlertAction::make(title, style));
        if (c.firstDisabled) alert->actions().front()->isEnabled = false;
        // As the cases require: a cancel-style action wins, a lone enabled action is chosen, and a
        // lone disabled action, two actions without a cancel, or no actions give null.
        const auto action = alert->escapeAction();
        if (!c.chosen) {
            EXPECT_EQ(action, nullptr);
            continue;
        }
        ASSERT_TRUE(action);
        EXPECT_EQ(action->title(), c.chosen);
    }
}

// insertText drops control characters (newline, tab, DEL) and keeps whole UTF-8 sequences of two
// to four bytes. In "x\xff\xc3y", \xff is never valid and \xc3 starts a two-byte sequence that "y"
// does not continue, so both are dropped, leaving "xy"; "\xe2\x82" ends one byte short of its
// three-byte sequence, leaving "".
TEST(TextField, TypedTextKeepsPrintableCharactersOnly) {
    struct Case {
        const char* typed;
        const char* expected;
    };
    const Case cases[] = {
        {"Pad", "Pad"},
        {"a\nb\tc\x7f", "abc"},
        {"Grüße ♪", "Grüße ♪"},
        {"x\xff\xc3y", "xy"},        // invalid bytes and a cut sequence dropped
        {"\xe2\x82", ""},              // a sequence cut at the end
        {"\xf0\x9f\x8e\xb9!", "\xf0\x9f\x8e\xb9!"},
    };
    for (const auto& c : cases) {
        auto field = std::make_shared<UITextField>();
        field->insertText(c.typed);
        EXPECT_EQ(field->text.value_or(""), c.expected) << c.typed;
    }
}

// Each deleteBackward removes one whole UTF-8 character: first the three-byte ♪, then the two-byte
// é, then "a". The fourth call on the empty text changes nothing and sends no valueChanged, so
// there are four changes: one insert and three deletions.
TEST(TextField, DeleteBackwardRemovesOneWholeCharacter) {
    auto field = std::make_shared<UITextField>();
    int changes = 0;
    field->addTarget([&](UIControl&) { ++changes; }, UIControlEvents::valueChanged);
    field->insertText("aé♪");
    field->deleteBackward();
    EXPECT_EQ(field->text, "aé");
    field->deleteBackward();
    EXPECT_EQ(field->text, "a");
    field->deleteBackward();
    field->deleteBackward();
    EXPECT_EQ(field->text, "");
    EXPECT_EQ(changes, 4) << "one insert and three real deletions";
}

// A field that takes the keyboard with text in it selects that text, as desktop dialogs do:
// typing replaces it, Backspace clears it, Ctrl+A (selectAll) selects it again, and a click into
// the field being edited leaves the caret at the end.
TEST(TextField, AFilledInFieldSelectsItsTextWhenItTakesTheKeyboard) {
    // A captureless lambda converts to the function pointer edit, so each case can be stored in a
    // plain array.
    struct Case {
        const char* name;
        void (*edit)(UITextField&);
        const char* expected;
    };
    const Case cases[] = {
        {"typing replaces", [](UITextField& f) { f.insertText("My Jet"); }, "My Jet"},
        {"backspace clears", [](UITextField& f) { f.deleteBackward(); }, ""},
        {"then typing appends", [](UITextField& f) { f.insertText("My"); f.insertText(" Jet"); }, "My Jet"},
        {"select all again", [](UITextField& f) { f.insertText("x"); f.selectAll(); f.insertText("Pad"); }, "Pad"},
        {"a click keeps the text", [](UITextField& f) { f.touchUp({5, 5}); f.insertText("!"); }, "New Preset!"},
    };
    // Each case starts a new field with "New Preset": there is no selection before it takes the
    // keyboard, all text is selected once it does, and the selection is gone after it resigns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = std::make_shared<UITextField>(CGRect(0, 0, 200, 26));
        field->text = "New Preset";
        EXPECT_FALSE(field->isTextSelected());
        field->becomeFirstResponder();
        EXPECT_TRUE(field->isTextSelected());
        c.edit(*field);
        EXPECT_EQ(field->text.value_or(""), c.expected);
        field->resignFirstResponder();
        EXPECT_FALSE(field->isTextSelected());
    }
    // An empty field has nothing to select; Ctrl+A on it selects nothing.
    auto empty = std::make_shared<UITextField>(CGRect(0, 0, 200, 26));
    // With no text, neither taking the keyboard nor selectAll leaves a selection.
    empty->becomeFirstResponder();
    empty->selectAll();
    EXPECT_FALSE(empty->isTextSelected());
    empty->resignFirstResponder();
}

// The selection is drawn: a light blue highlight behind the text while it is selected, none
// once typing has replaced it.
TEST(TextField, TheSelectionIsDrawnBehindTheText) {
    // The field covers x 10..210 and y 7..33 of the window; highlighted scans x 14..206 and y
    // 11..29, four points inside that box, scaled to device pixels.
    auto window = UIWindow::make(CGRect(0, 0, 220, 40));
    auto field = std::make_shared<UITextField>(CGRect(10, 7, 200, 26));
    field->text = "New Preset";
    window->addSubview(field);
    // The window is laid out again before each render, so the drawing reflects the field's current
    // text and selection.
    auto highlighted = [&](double scale) {
        window->layoutPass(true);
        RenderOptions options;
        options.scale = scale;
        auto image = ViewRenderer::render(*window, options);
        int count = 0;
        // Inside the field's box, clear of its antialiased blue border.
        for (int y = int(11 * scale); y < int(29 * scale); ++y)
            for (int x = int(14 * scale); x < int(206 * scale); ++x) {
                // Counts light-blue pixels: blue above 240, red between 160 and 200, green between
                // 200 and 230.
                const auto p = image->pixel(x, y);
                if (p.b > 240 && p.r > 160 && p.r < 200 && p.g > 200 && p.g < 230) ++count;
            }
        // When QOV_PICTURES_DIR is set, each render is also saved, named by selection state and
        // scale.
        if (const char* dir = std::getenv("QOV_PICTURES_DIR"))
            image->writePNG(std::string(dir) + "/field-" + (field->isTextSelected() ? "selected" : "plain") + "@" +
                            std::to_string(int(scale)) + "x.png");
        return count;
    };
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // The text is reset on each pass because the previous pass replaced it with "My Jet";
        // taking the keyboard selects it again.
        field->text = "New Preset";
        field->becomeFirstResponder();
        // The pixel count grows with the square of the scale, so the threshold is 200 at 1x and
        // 800 at 2x.
        EXPECT_GT(highlighted(scale), int(200 * scale * scale)) << "the selected text lies on a highlight";
        field->insertText("My Jet");
        EXPECT_EQ(highlighted(scale), 0) << "typing replaced the selection";
        field->resignFirstResponder();
    }
}

// The presenter is the window's root, so a presented alert appears as a new top-level subview of
// the window, which the first test counts.
struct AlertInWindow : ::testing::Test {
    void SetUp() override {
        window = UIWindow::make(CGRect(0, 0, 400, 300));
        presenter = Presenter::make();
        window->setRootViewController(presenter);
    }
    void TearDown() override {
        if (presenter->presentedViewController()) presenter->dismiss(false);
    }
    // The window point at the centre of the card's button titled `title`.
    CGPoint buttonCentre(const std::string& title) {
        // Searches only two levels: each top-level subview of the window, then its direct
        // subviews. It returns the centre of the first UIButton whose title matches; if none
        // matches, it records a failure and returns a default point.
        for (const auto& layer : window->subviews())
            for (const auto& v : layer->subviews())
                if (auto b = std::dynamic_pointer_cast<UIButton>(v); b && b->title() == title)
                    return b->convert(CGPoint(b->bounds().midX(), b->bounds().midY()), window.get());
        ADD_FAILURE() << "no button " << title;
        return {};
    }
    // A tap is a touch that begins and ends at the same window point, delivered through the
    // window's normal touch handling.
    void tap(CGPoint p) {
        window->sendTouch(UITouchPhase::began, p);
        window->sendTouch(UITouchPhase::ended, p);
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<Presenter> presenter;
};

// Typing "Warm Pad", deleting one character and typing "d!" gives "Warm Pad!", so the handler
// reads the field's live text.
TEST_F(AlertInWindow, TheCardTakesTypedTextAndTapsAndLeavesTheWindowAfterwards) {
    auto alert = UIAlertController::make("File name", "Please enter the file name:", UIAlertControllerStyle::alert);
    alert->addTextField([](UITextField& f) { f.placeholder = "file name"; });
    std::string got;
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle,
                                         [&, a = std::weak_ptr(alert)](UIAlertAction&) { got = a.lock()->textFields()[0]->text.value_or(""); }));
    alert->addAction(UIAlertAction::make("Cancel", UIAlertAction::Style::cancel));
    const auto layersBefore = window->subviews().size();
    presenter->present(alert, true);
    ASSERT_EQ(window->subviews().size(), layersBefore + 1) << "the card lies over the content";
    window->layoutPass(true);

    // Presenting the alert makes its field the first responder at once, with no tap on the field.
    auto field = UITextField::firstResponder();
    ASSERT_EQ(field, alert->textFields()[0]) << "the field takes the keyboard at once";
    field->insertText("Warm Pad");
    field->deleteBackward();
    field->insertText("d!");

    // Tapping the OK button's centre runs OK's handler; afterwards the card's layer is removed and
    // no field holds the keyboard.
    tap(buttonCentre("OK"));
    EXPECT_EQ(got, "Warm Pad!");
    EXPECT_FALSE(alert->isOnScreen());
    EXPECT_EQ(window->subviews().size(), layersBefore);
    EXPECT_EQ(UITextField::firstResponder(), nullptr);
}

TEST_F(AlertInWindow, TheCardIsDrawnOverADimmedWindow) {
    presenter->view()->backgroundColor = UIColor::white();
    auto alert = UIAlertController::make("FILE EXISTS", "A file with such name already exists.", UIAlertControllerStyle::alert);
    alert->addTextField([](UITextField& f) { f.text = "Bright Flange"; });
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle));
    alert->addAction(UIAlertAction::make("Cancel", UIAlertAction::Style::cancel));
    presenter->present(alert, true);
    for (double scale : {1.0, 2.0}) {
        auto image = ViewRenderer::render(*window, {scale, 0xFFFFFF});
        ASSERT_TRUE(image);
        // On a white root view, a corner pixel with red below 200 shows that the backdrop is
        // dimmed.
        const auto corner = image->pixel(2, 2);
        EXPECT_LT(corner.r, 200) << "backdrop dimmed";
        // Window point (200, 110), scaled for each pass, lies near the centre of the 400 by 300
        // window, where the card is drawn.
        const auto card = image->pixel(int(200 * scale), int(110 * scale));
        EXPECT_GT(card.r, 230) << "card is light";
        if (const char* dir = std::getenv("QOV_PICTURES_DIR"))
            image->writePNG(std::string(dir) + "/alert@" + std::to_string(int(scale)) + "x.png");
    }
}

}  // namespace
