// The preset browser inside the plug-in window, driven like a user: the Presets button opens
// it over the panel, a tap on a preset closes it and the panel shows the preset's values; the
// browser draws like the rest of the interface, at 1x and 2x.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "interface/PluginWindowScript.h"
#include "presets/FileViewControllerPresets.h"
#include "support/DrawingCanvas.h"
#include "support/PluginViewFixture.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

class PresetBrowserWindow : public PluginViewFixture {
protected:
    TempFolder temp;
    ScopedEnv documents{"QOV_DOCUMENTS_DIR", temp / "Documents"};

    void SetUp() override {
        PluginViewFixture::SetUp();
        // The factory set holds one preset: Classic Jet (Delay 0.040404, Depth 0.494949).
        const char* fixtures = std::getenv("QOV_FIXTURES");
        ASSERT_TRUE(fixtures);
        fs::copy(std::string(fixtures) + "/interface/browser-documents", temp / "Documents", fs::copy_options::recursive);
    }
    std::shared_ptr<FileViewControllerPresets> browser() {
        return std::dynamic_pointer_cast<FileViewControllerPresets>(host->controller().presentedViewController());
    }
};

TEST_F(PresetBrowserWindow, PresetsButtonOpensTheBrowserAndAChosenPresetChangesThePanel) {
    auto& h = open();
    auto& c = h.controller();
    ASSERT_TRUE(runPluginWindowScript(h, "longpress 256 256\n").ok);
    ASSERT_FALSE(c.presetsButton->isHidden) << "the long press shows the Presets button";
    ASSERT_TRUE(runPluginWindowScript(h, "tap 464 23\n").ok);
    auto shown = browser();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->delegate.get(), static_cast<FileViewControllerPresetsDelegate*>(&c));
    EXPECT_EQ(shown->view()->superview().get(), &h.window()) << "the browser covers the window";
    EXPECT_EQ(shown->view()->frame(), h.window().bounds());
    ASSERT_EQ(shown->FileTableViewPresets->numberOfRows(0), 1);

    const float delayBefore = c.mainView->baseClass().values[3];
    ASSERT_TRUE(runPluginWindowScript(h, "tap 200 72\n").ok);
    EXPECT_FALSE(c.presentedViewController()) << "the browser closed";
    EXPECT_EQ(shown->view()->superview(), nullptr);
    EXPECT_NEAR(h.audioUnit()->parameterTree()->parameterWithAddress(3)->value(), 0.040404, 1e-6);
    EXPECT_NEAR(c.mainView->baseClass().values[3], 0.040404, 1e-6);
    EXPECT_NEAR(c.mainView->baseClass().values[4], 0.494949, 1e-6);
    EXPECT_NE(c.mainView->baseClass().values[3], delayBefore);
    EXPECT_EQ(c.infoMessage->text(), std::optional<std::string>("A preset was loaded."));
}

TEST_F(PresetBrowserWindow, TheBrowserDrawsOverThePanelAtOneAndTwoTimes) {
    auto& h = open();
    h.controller().performSegue("showPresets", {});
    h.runUntilIdle();
    ASSERT_TRUE(browser());
    for (const CGFloat scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto picture = h.render(scale);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width(), int(512 * scale));
        auto at = [&](double x, double y) { return picture->pixel(int(x * scale), int(y * scale)); };
        // Plate of the button bar, the line under it, the table's fill.
        EXPECT_TRUE(near(at(300, 20), 0x262626));
        EXPECT_TRUE(near(at(300, 45.5), 0x6E6E6E, 12));
        EXPECT_TRUE(near(at(300, 90), 0x1C1C1C));
        // The pink underline of the set on show, under "Factory".
        EXPECT_TRUE(near(at(124, 37), 0xC6358D, 8));
        // The preset icon's pink wave and the Export title at the row's end.
        int pink = 0;
        for (int y = int(46 * scale); y < int(98 * scale); ++y)
            for (int x = int(420 * scale); x < int(500 * scale); ++x) pink += near(picture->pixel(x, y), 0xC6358D, 40);
        EXPECT_GT(pink, 20 * scale * scale) << "Export title";
        // The name is drawn in light text from 68 points on.
        int light = 0;
        for (int y = int(53 * scale); y < int(74 * scale); ++y)
            for (int x = int(68 * scale); x < int(200 * scale); ++x) light += near(picture->pixel(x, y), 0xD9D9D9, 30);
        EXPECT_GT(light, 30 * scale * scale) << "preset name";
    }
}

}  // namespace
