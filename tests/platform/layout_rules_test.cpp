// Rules the screens rely on at every size: views follow their superview's size by their
// autoresizing masks, an alert draws bold the action Return chooses, and a file chooser that
// cannot start says so in the window.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIDocumentPickerViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/LayoutChecks.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

// The parent loses 80 points of width and 40 of height. A flexible width takes all 80 (100 - 80 =
// 20), and a flexible left margin moves x from 20 to -60. The fixed parts do not change: the
// bottom margin (100 - 40 = 60) and the right margin (400 - 120 = 280).
TEST(Autoresizing, ChildrenFollowTheirSuperviewsNewSizeByTheirMasks) {
    using A = UIViewAutoresizing;
    struct Case {
        const char* what;
        A mask;
        CGRect after;  // the child (20, 10, 100, 30) once its 400 x 100 parent is 320 x 60
    };
    const Case cases[] = {
        {"no mask keeps its frame", A::none, CGRect(20, 10, 100, 30)},
        {"a flexible width takes the whole change", A::flexibleWidth, CGRect(20, 10, 20, 30)},
        {"a flexible left margin keeps the right edge's distance", A::flexibleLeftMargin, CGRect(-60, 10, 100, 30)},
        // The 40 points lost are shared 10 : 30 by the top margin and the height.
        {"flexible height and top margin share in proportion", A::flexibleHeight | A::flexibleTopMargin,
         CGRect(20, 0, 100, 0)},
        // The 80 points lost are shared 20 : 280 by the margins.
        {"both margins share in proportion", A::flexibleLeftMargin | A::flexibleRightMargin,
         CGRect(20 - 80.0 * 20 / 300, 10, 100, 30)},
    };
    // A fresh parent and child for each case, so no mask or frame carries over from the case
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parent = std::make_shared<UIView>(CGRect(0, 0, 400, 100));
        auto child = std::make_shared<UIView>(CGRect(20, 10, 100, 30));
        child->autoresizingMask = c.mask;
        // The child is added before the parent's frame changes, so that change resizes the child
        // by its mask.
        parent->addSubview(child);
        parent->setFrame(CGRect(0, 0, 320, 60));
        const CGRect f = child->frame();
        // The proportional case yields a fraction (20 - 16/3), so the frames are compared within
        // 1e-9 and not for equality.
        EXPECT_NEAR(f.minX(), c.after.minX(), 1e-9);
        EXPECT_NEAR(f.minY(), c.after.minY(), 1e-9);
        EXPECT_NEAR(f.width(), c.after.width(), 1e-9);
        EXPECT_NEAR(f.height(), c.after.height(), 1e-9);
    }
    // A copy (a table's clone of a prototype row) keeps the mask.
    UIView original(CGRect(0, 0, 10, 10));
    original.autoresizingMask = A::flexibleWidth;
    // Copy-constructing the view must carry autoresizingMask along with the frame.
    EXPECT_EQ(UIView(original).autoresizingMask, A::flexibleWidth);
}

// Collects only the direct subviews that are UIButtons, in subview order; labels and other views
// are skipped, and deeper descendants are not searched.
std::vector<std::shared_ptr<UIButton>> buttonsOf(const std::shared_ptr<UIView>& view) {
    std::vector<std::shared_ptr<UIButton>> out;
    for (const auto& child : view->subviews())
        if (auto b = std::dynamic_pointer_cast<UIButton>(child)) out.push_back(b);
    return out;
}

// The bold button is the first default-style action wherever it stands: Cancel ahead of it does
// not take it, a destructive action never gets it, and an alert with only Cancel has no return
// action at all.
TEST(AlertButtons, TheActionReturnChoosesIsTheOneDrawnBold) {
    using S = UIAlertAction::Style;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, S>> actions;
        int bold;  // index of the bold button, -1: none
    };
    const Case cases[] = {
        {"OK and Cancel: OK", {{"OK", S::defaultStyle}, {"Cancel", S::cancel}}, 0},
        {"Cancel first: still OK", {{"Cancel", S::cancel}, {"OK", S::defaultStyle}}, 1},
        {"only Cancel: nothing", {{"Cancel", S::cancel}}, -1},
        {"a destructive and a default: the default", {{"Delete", S::destructive}, {"Keep", S::defaultStyle}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto alert = UIAlertController::make("Title", "Message", UIAlertControllerStyle::alert);
        for (const auto& [title, style] : c.actions) alert->addAction(UIAlertAction::make(title, style));
        const auto buttons = buttonsOf(alert->view());
        // ASSERT, not EXPECT, so a missing button stops the case before buttons[i] indexes past
        // the end.
        ASSERT_EQ(buttons.size(), c.actions.size());
        for (std::size_t i = 0; i < buttons.size(); ++i)
            EXPECT_EQ(buttons[i]->titleFont.isBold(), int(i) == c.bold) << buttons[i]->title().value_or("");
        if (c.bold >= 0) EXPECT_EQ(alert->returnAction(), alert->actions()[std::size_t(c.bold)]);
        else EXPECT_EQ(alert->returnAction(), nullptr);
    }
}

// A message too long for a short window (a recording's long path, say) is shortened in its
// middle, so the card and its buttons stay inside the window and a tap reaches each; a window
// tall enough shows it whole.
TEST(AlertCard, ALongMessageIsShortenedSoTheButtonsStayInsideTheWindow) {
    // Eight long path parts make a message far wider than any of the windows below.
    std::string message = "Writing the recording '/home/someone/Music";
    for (int i = 0; i < 8; ++i) message += "/Recordings_of_the_evening_session_" + std::to_string(i);
    message += "/take.wav' failed: File too large. The loop was stopped.";
    // asItFits (480 x 320) accepts either outcome; only the prefix and suffix, or the message in
    // full, are checked.
    enum class Shown { whole, shortened, asItFits };
    struct Case {
        CGFloat width, height;
        Shown shown;
    };
    for (const auto& c : {Case{320, 240, Shown::shortened}, Case{333, 257, Shown::shortened},
                          Case{480, 320, Shown::asItFits}, Case{900, 700, Shown::whole}}) {
        SCOPED_TRACE(std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)));
        // One to three actions; the second one made, when there is one, is the cancel action, so
        // the card's button row changes with each count.
        for (const std::size_t actions : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(actions) + " actions");
            auto window = UIWindow::make(CGRect(0, 0, c.width, c.height));
            auto root = std::make_shared<UIViewController>();
            window->setRootViewController(root);
            auto alert = UIAlertController::make("The recording stopped", message, UIAlertControllerStyle::alert);
            const char* titles[] = {"OK", "Cancel", "Retry"};
            for (std::size_t i = 0; i < actions; ++i)
                alert->addAction(UIAlertAction::make(titles[i], i == 1 ? UIAlertAction::Style::cancel
                                                                       : UIAlertAction::Style::defaultStyle));
            // Presented without animation, then laid out, so the frames are final before
            // reachability is checked.
            root->present(alert, false);
            window->layoutPass();
            const auto buttons = buttonsOf(alert->view());
            ASSERT_EQ(buttons.size(), actions);
            std::vector<std::pair<std::string, std::shared_ptr<UIView>>> controls;
            for (const auto& b : buttons) controls.emplace_back(b->title().value_or(""), b);
            testing_support::expectControlsReachable(*window, CGRect(0, 0, c.width, c.height), controls);
            std::string shown;
            for (const auto& line : alert->messageLines()) shown += line;
            // U+2026 is the ellipsis; the UTF-8 literal finds it in the joined message lines.
            const bool shortened = shown.find("\u2026") != std::string::npos;
            if (c.shown != Shown::asItFits) EXPECT_EQ(shortened, c.shown == Shown::shortened) << shown;
            if (shortened) {
                // The message is shortened in its middle, so both its head and its tail must
                // survive.
                EXPECT_TRUE(shown.starts_with("Writing the recording '/home/someone/")) << shown;
                EXPECT_TRUE(shown.ends_with("The loop was stopped.")) << "its end stays: " << shown;
            } else {
                EXPECT_EQ(shown, message);
            }
            EXPECT_TRUE(ViewRenderer::render(*window, RenderOptions{}));
            // Choosing an action, as a tap would, before the next window is made.
            alert->chooseAction(alert->actions().front());
        }
    }
}

// Counts the delegate's cancel calls; the picker test expects exactly one per picker.
class CancelRecorder : public UIDocumentPickerDelegate {
public:
    int cancels = 0;
    void documentPickerWasCancelled(UIDocumentPickerViewController&) override { ++cancels; }
};

TEST(DocumentPickerWithoutChooser, SaysInTheWindowThatNoFileChooserCouldStart) {
    TempFolder temp;
    // The empty folder becomes the whole PATH, so no chooser program can be found, and the preset
    // file gives the export case something to export.
    temp.makeFolder("empty-path");
    {
        std::ofstream(temp / "preset.aupreset") << "x";
    }
    CapturedOutput output;
    ScopedEnv display("DISPLAY", ":987");
    ScopedEnv path("PATH", temp / "empty-path");
    for (const bool exporting : {true, false}) {
        SCOPED_TRACE(exporting ? "export" : "import");
        auto window = UIWindow::make(CGRect(0, 0, 320, 240));
        auto root = std::make_shared<UIViewController>();
        window->setRootViewController(root);
        // The interactive chooser is turned on only for this picker and turned off again before
        // the first ASSERT, so a failure cannot leave it on for later tests.
        UIDocumentPickerViewController::setInteractiveChooserEnabled(true);
        auto picker = exporting ? UIDocumentPickerViewController::make(std::vector<URL>{URL::fileURL(temp / "preset.aupreset")}, true)
                                : UIDocumentPickerViewController::make(std::vector<UTType>{UTType::data()}, true);
        auto recorder = std::make_shared<CancelRecorder>();
        picker->delegate = recorder;
        root->present(picker, true);
        std::shared_ptr<UIAlertController> alert;
        // The alert arrives asynchronously: the main run loop is run until idle up to 500 times,
        // sleeping 10 ms between tries, so about five seconds at most.
        for (int i = 0; i < 500 && !alert; ++i) {
            RunLoop::main().runUntilIdle();
            alert = UIAlertController::visibleAlert();
            if (!alert) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        UIDocumentPickerViewController::setInteractiveChooserEnabled(false);
        ASSERT_TRUE(alert) << "the window says why nothing opened";
        EXPECT_EQ(alert->title, std::optional<std::string>("No file chooser"));
        ASSERT_TRUE(alert->message);
        // The message names the direction (Export or Import) and zenity.
        EXPECT_NE(alert->message->find(exporting ? "Export" : "Import"), std::string::npos);
        EXPECT_NE(alert->message->find("zenity"), std::string::npos);
        // The alert's view sits directly in the window.
        EXPECT_EQ(alert->view()->superview(), window) << "over the window's content";
        // The picker is taken off screen and reported as cancelled once to its delegate.
        EXPECT_FALSE(picker->isOnScreen());
        EXPECT_EQ(recorder->cancels, 1);
        alert->chooseAction(alert->actions().front());
    }
    // Work still queued on the main queue runs before the temporary folder and the environment
    // settings go out of scope.
    drainMainQueue();
}

}  // namespace
