// Scripted input of the plug-in window, headless.
#include <gtest/gtest.h>

#include <filesystem>

#include "interface/PluginWindowScript.h"
#include "support/PluginViewFixture.h"
#include "support/TempFolder.h"
#include "platform/foundation/RunLoop.h"

using namespace testing_support;

namespace {

using PluginWindowScript = PluginViewFixture;

// The script mixes a comment line, a blank line and a trailing comment with three commands, and
// only the long press, the pinch and the png step are checked afterwards, so blank and "#" text
// must be skipped without counting as an error.
TEST_F(PluginWindowScript, GesturesAndPicturesFromAScript) {
    auto& h = open({800, 600});
    TempFolder folder;
    const std::string png = folder.path() + "/after.png";
    const auto result = runPluginWindowScript(h,
                                              "# comment line\n"
                                              "\n"
                                              "longpress 20 580\n"
                                              "pinch 0.5  # to 300 x 300\n"
                                              "png " + png + "\n",
                                              2.0);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.picturesWritten, 1);
    EXPECT_FALSE(h.controller().contrastButton->isHidden) << "the long press showed the buttons";
    // A 300 x 300 frame centred in the 800 x 600 window sits at x = (800 - 300) / 2 = 250 and y =
    // (600 - 300) / 2 = 150.
    EXPECT_EQ(h.controller().currentView()->frame(), CGRect(250, 150, 300, 300));
    EXPECT_TRUE(std::filesystem::exists(png));
    // The second script runs on the same host, so the window keeps the state the first script left
    // behind.
    auto again = runPluginWindowScript(h, "doubletap 700 20\nresize 600 800\n");
    ASSERT_TRUE(again.ok) << again.error;
    // After the resize to 600 x 800 the 600 x 600 frame fills the width and is centred in height:
    // y = (800 - 600) / 2 = 100.
    EXPECT_EQ(h.controller().currentView()->frame(), CGRect(0, 100, 600, 600));
}

TEST_F(PluginWindowScript, BadLinesAreReportedWithTheirNumber) {
    auto& h = open();
    const std::vector<std::pair<std::string, std::string>> cases{
        {"jump 1 2", "line 1: unknown command 'jump'"},
        {"\ndown 1", "line 2: expected X Y"},
        {"drag 1 2 3 4 0", "line 1: steps must be 1 to 10000"},
        {"pinch -1", "line 1: expected a positive SCALE"},
        {"wait nan", "line 1: expected SECONDS (0 to 3600)"},
        {"resize 0 10", "line 1: expected W H (1 to 8192)"},
        {"png", "line 1: expected PATH"},
        {"move 1 2 3", "line 1: expected X Y"},
    };
    // All cases share one host, so a refused script must leave the window in a state the next case
    // can still use.
    for (const auto& [script, error] : cases) {
        const auto result = runPluginWindowScript(h, script);
        EXPECT_FALSE(result.ok) << script;
        EXPECT_EQ(result.error, error) << script;
    }
}

TEST_F(PluginWindowScript, PanelDragInTheWindowIsNotAPan) {
    auto& h = open({800, 600});
    const CGRect before = h.controller().currentView()->frame();
    // row3 is the window point the fixture gives for panel point {240, 385}, and the drag runs 80
    // points straight up from it.
    const CGPoint row3 = h.panelPoint({240, 385});
    ASSERT_TRUE(runPluginWindowScript(h, "drag " + std::to_string(row3.x) + " " + std::to_string(row3.y) + " " +
                                             std::to_string(row3.x) + " " + std::to_string(row3.y - 80))
                    .ok);
    EXPECT_EQ(h.controller().currentView()->frame(), before) << "touchesLocked kept the pan off";
    // That upward drag of 80 points on row 3 must set parameter 3 to 0.2, within 1e-6.
    EXPECT_NEAR(h.controller().getParameter(3), 0.2f, 1e-6);
    // The same drag outside the panel's hot areas moves the plug-in view.
    ASSERT_TRUE(runPluginWindowScript(h, "drag 110 5 140 25").ok);
    // The drag from (110, 5) to (140, 25) is 30 points right and 20 down, so the frame must move
    // by exactly that offset.
    EXPECT_EQ(h.controller().currentView()->frame(), before.offsetBy(30, 20));
}

TEST_F(PluginWindowScript, ATouchRightAfterAPinchOrAResizeLandsOnTheNewLayout) {
    // Each change gets a fresh reference window and a fresh tested window, so no change carries
    // over into the next.
    for (const std::string change : {"pinch 0.5", "resize 600 800", "pinch 1.4"}) {
        SCOPED_TRACE(change);
        // Where row 3 is once the change is drawn, found on a second window of the same size.
        CGPoint row3;
        {
            // A separate reference window of the same size gets the change and a render, so the
            // point it yields for row 3 matches the new layout; the block ends and destroys it
            // before the tested window opens.
            auto reference = PluginWindowHost::open({800, 600});
            ASSERT_TRUE(reference.has_value());
            ASSERT_TRUE(runPluginWindowScript(**reference, change).ok);
            (void)(*reference)->render();
            row3 = (*reference)->panelPoint({240, 385});
        }
        auto& h = open({800, 600});
        const CGRect before = h.controller().currentView()->frame();
        const auto x = std::to_string(row3.x), y = std::to_string(row3.y), up = std::to_string(row3.y - 40);
        // The change and the drag share one script with no render between them, so the drag has to
        // hit the layout the change produced.
        ASSERT_TRUE(runPluginWindowScript(h, change + "\ndrag " + x + " " + y + " " + x + " " + up).ok);
        EXPECT_NE(h.controller().currentView()->frame(), before) << "the change moved the panel";
        // A value above 0.11 counts as row 3 having taken the 40-point drag that follows the
        // change.
        EXPECT_GT(h.controller().getParameter(3), 0.11f) << "the drag right after the change set row 3";
        // Resetting the host and then draining the main run loop lets pending work finish before
        // the next iteration's open().
        host.reset();
        RunLoop::main().runUntilIdle();
    }
}

}  // namespace
