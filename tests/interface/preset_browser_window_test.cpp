// The preset browser inside the plug-in window, driven like a user: the Presets button opens
// it over the panel, a tap on a preset closes it and the panel shows the preset's values; the
// browser draws like the rest of the interface, at 1x and 2x.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "interface/PluginWindowScript.h"
#include "presets/FileViewControllerPresets.h"
#include "support/DrawingCanvas.h"
#include "support/PluginViewFixture.h"
#include "support/TempFolder.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/uikit/UIAlertControllerTesting.h"
#include "platform/uikit/UIDocumentPickerTesting.h"
#include "platform/uikit/UILabel.h"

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
    ASSERT_TRUE(runPluginWindowScript(h, "tap 472 499\n").ok);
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

// Names too long for their row, or holding a line break, stay on one line with an ellipsis;
// the label keeps the whole name. Rows line up on every folder level. The pictures go to
// test-output/ for a look.
TEST_F(PresetBrowserWindow, LongNamesAndLineBreaksStayOnOneLineWithAnEllipsis) {
    std::string longName;
    while (longName.size() < 190) longName += "Slow jet sweep with deep feedback ";
    longName = longName.substr(0, 190) + ".aupreset";
    const std::string broken = "Two\nLines.aupreset";
    const std::string factory = temp / "Documents/Presets/Factory";
    std::ofstream(factory + "/" + longName) << "<plist/>";
    std::ofstream(factory + "/" + broken) << "<plist/>";
    fs::create_directories(factory + "/Folder with a very long name that does not fit into its row at all/Inner");
    std::ofstream(factory + "/Folder with a very long name that does not fit into its row at all/Inner/" + longName)
        << "<plist/>";
    auto& h = open();
    h.controller().performSegue("showPresets", {});
    h.runUntilIdle();
    auto shown = browser();
    ASSERT_TRUE(shown);
    auto& table = *shown->FileTableViewPresets;
    table.tapRow({0, 1});  // the folder
    h.runUntilIdle();
    table.tapRow({0, 2});  // its subfolder
    h.runUntilIdle();
    ASSERT_EQ(table.numberOfRows(0), 6);

    const std::vector<std::pair<std::string, bool>> names{
        {"Classic Jet.aupreset", false},
        {"Folder with a very long name that does not fit into its row at all", true},
        {"Inner", false},
        {longName, true},
        {longName, true},
        {broken, false},
    };
    for (long row = 0; row < 6; ++row) {
        const auto& [name, cut] = names[std::size_t(row)];
        SCOPED_TRACE(name);
        auto cell = table.cellForRow({0, row});
        ASSERT_TRUE(cell);
        auto label = std::dynamic_pointer_cast<UILabel>(cell->contentView()->subviews().at(2));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), name) << "the label holds the whole name";
        const auto facts = label->laidOutText();
        EXPECT_EQ(facts.lineCount, 1);
        EXPECT_EQ(facts.isTruncated, cut);
        EXPECT_LE(facts.bounds.width(), label->bounds().width() + 0.5);
        // Name and size start together right of the icon and end before the export button.
        auto icon = cell->contentView()->subviews().at(1);
        auto size = cell->contentView()->subviews().at(3);
        EXPECT_EQ(size->frame().minX(), label->frame().minX());
        EXPECT_GT(label->frame().minX(), icon->frame().maxX());
        EXPECT_LE(label->frame().maxX(), 424);
        EXPECT_LE(size->frame().maxX(), 424);
    }

    const std::string outDir = std::string(QOV_CONTAINER_BUNDLE_DIR) + "/../test-output";
    fs::create_directories(outDir);
    for (const CGFloat scale : {1.0, 2.0}) {
        auto picture = h.render(scale);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(picture->writePNG(outDir + "/preset-browser-long-names-" + std::to_string(int(scale)) + "x.png"));
    }
}

// The delete confirmation, drawn over the browser, keeps its question and its warning as they
// were and names the item on a line of its own between them.
TEST_F(PresetBrowserWindow, TheDeleteConfirmationNamesTheItemBetweenQuestionAndWarning) {
    auto& h = open();
    h.controller().performSegue("showPresets", {});
    h.runUntilIdle();
    auto shown = browser();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->FileTableViewPresets->swipeToDelete({0, 0}));
    h.runUntilIdle();
    auto alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->view()->superview().get(), &h.window());
    const auto lines = alert->messageLines();
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    for (const auto& line : lines) joined += line + "|";
    EXPECT_NE(joined.find("|\xE2\x80\x9C" "Classic Jet.aupreset\xE2\x80\x9D in Factory Files|"), std::string::npos) << joined;
    EXPECT_EQ(lines.back(), "This cannot be undone!");
    EXPECT_EQ(lines.front().rfind("Do You really want to delete", 0), 0u) << joined;
    if (const char* dir = std::getenv("QOV_PICTURES_DIR"))
        for (double scale : {1.0, 2.0})
            h.render(scale)->writePNG(std::string(dir) + "/delete-confirmation@" + std::to_string(int(scale)) + "x.png");
    ASSERT_TRUE(tapAlertAction("Cancel"));
}

// Escape, as the desktop window hands it on, closes whatever the interface has presented in
// front, one thing at a time, as its own close or cancel control would (so nothing is saved,
// deleted or imported by it); only with nothing presented is it left to the window, which then
// closes. Every screen and alert of the interface is tried.
TEST_F(PresetBrowserWindow, EscapeClosesEachScreenAndAlertOfTheInterfaceBeforeTheWindow) {
    auto& h = open();
    auto& c = h.controller();
    const std::string classicJet = temp / "Documents/Presets/Factory/Classic Jet.aupreset";
    auto openBrowser = [&] {
        c.performSegue("showPresets", {});
        h.runUntilIdle();
        return browser();
    };
    auto escape = [&] {
        const bool kept = h.window().performEscape();
        h.runUntilIdle();
        return kept;
    };
    struct Case {
        const char* what;
        std::function<void()> show;
        std::function<void()> check;  // after the Escape
    };
    std::shared_ptr<FileViewControllerPresets> shown;
    const Case cases[] = {
        {"the preset browser", [&] { shown = openBrowser(); },
         [&] { EXPECT_EQ(shown->view()->superview(), nullptr) << "the browser closed"; }},
        {"the delete confirmation over the browser",
         [&] {
             shown = openBrowser();
             ASSERT_TRUE(shown->FileTableViewPresets->swipeToDelete({0, 0}));
             ASSERT_TRUE(presentedAlert());
         },
         [&] {
             EXPECT_TRUE(fs::exists(classicJet)) << "Escape is Cancel: nothing is deleted";
             EXPECT_EQ(shown->FileTableViewPresets->pendingFile, "");
             EXPECT_EQ(c.presentedViewController(), shown) << "the browser stays under the alert";
             EXPECT_TRUE(escape());
             EXPECT_EQ(c.presentedViewController(), nullptr);
         }},
        {"the name prompt",
         [&] {
             c.onPresetFileSave();
             ASSERT_TRUE(presentedAlert());
         },
         [&] {
             EXPECT_FALSE(fs::exists(temp / "Documents/Presets/User/New Preset.aupreset"))
                 << "Escape is Cancel: nothing is saved";
         }},
        {"a message alert", [&] { c.alert("FILE EXISTS", "A file with such name already exists."); }, [] {}},
        {"the import picker", [&] { c.onPresetFileImport(); }, [] {}},
        {"the export picker", [&] { c.onPresetFileExport(classicJet); }, [] {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        k.show();
        h.runUntilIdle();
        ASSERT_TRUE(c.presentedViewController() || presentedAlert() || presentedPicker());
        EXPECT_TRUE(escape()) << "the window stays open";
        k.check();
        EXPECT_EQ(presentedAlert(), nullptr);
        EXPECT_EQ(presentedPicker(), nullptr);
        EXPECT_EQ(c.presentedViewController(), nullptr);
        EXPECT_FALSE(h.window().performEscape()) << "with nothing presented, Escape is the window's";
    }
}

}  // namespace
