// The plug-in's screens at every window size from 320 x 240 up, at 1x and 2x: the panel (its
// texts never below the legible size, none over another), the controls a long press shows, the
// preset browser with its Factory and User sets, and the preset name prompt. Every control lies
// inside the window, none overlaps another, and a tap at its centre reaches it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "interface/PluginWindowScript.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "presets/FileViewControllerPresets.h"
#include "support/LayoutChecks.h"
#include "support/PluginViewFixture.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

// Each test runs once per window size from windowSizes() at scales 1 and 2, as built by cases()
// and named by caseName. The fixture copies the browser-documents fixture tree into a temporary
// folder that QOV_DOCUMENTS_DIR points at, and adds one extra user preset. Each test opens a host
// at the case's size and drives it to one screen. It then keeps a rendered picture under a name
// built from the screen, size and scale, and checks the screen's controls with
// expectControlsReachable. checkBrowser is the shared check for whichever preset set is on show,
// so the browser test calls it once per set.
struct Case {
    WindowSize size;
    CGFloat scale;
};

// Each size appears twice, at 1x and then at 2x, so every entry from windowSizes() gives two
// cases.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto& s : windowSizes())
        for (const CGFloat scale : {1.0, 2.0}) all.push_back({s, scale});
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // The scale is cut to an int for the name, so 1.0 and 2.0 give "_at_1x" and "_at_2x", which
    // keeps the two cases for one size apart.
    return sizeName(info.param.size) + "_at_" + std::to_string(int(info.param.scale)) + "x";
}

// All buttons below `view`, in view order.
void buttonsIn(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UIButton>>& out) {
    // The walk is depth first: a button is pushed before anything below it, so nested buttons
    // follow their parent in out.
    for (const auto& child : view->subviews()) {
        if (auto b = std::dynamic_pointer_cast<UIButton>(child)) out.push_back(b);
        buttonsIn(child, out);
    }
}

class PluginScreensAtEverySize : public PluginViewFixture, public ::testing::WithParamInterface<Case> {
protected:
    TempFolder temp;
    // Members are set up in declaration order, so temp exists before the variable is pointed at
    // its Documents folder.
    ScopedEnv documents{"QOV_DOCUMENTS_DIR", temp / "Documents"};

    void SetUp() override {
        PluginViewFixture::SetUp();
        const char* fixtures = std::getenv("QOV_FIXTURES");
        // Without QOV_FIXTURES there is nothing to copy, so SetUp stops the test here.
        ASSERT_TRUE(fixtures);
        fs::copy(std::string(fixtures) + "/interface/browser-documents", temp / "Documents", fs::copy_options::recursive);
        // A user preset with a long name, so the User set has a row to export.
        fs::copy_file(temp / "Documents/Presets/Factory/Classic Jet.aupreset",
                      temp / "Documents/Presets/User/My Long Evening Jet Flange Setting.aupreset");
    }
    // For the screen "panel" at scale 2 this gives "plugin-panel-" followed by the size name and
    // "@2x".
    std::string name(const std::string& screen) const {
        return "plugin-" + screen + "-" + sizeName(GetParam().size) + "@" + std::to_string(int(GetParam().scale)) + "x";
    }
    CGRect windowArea() const { return CGRect(0, 0, GetParam().size.width, GetParam().size.height); }
    // This is null when nothing is presented or the presented controller is not the preset
    // browser, and callers catch that with ASSERT_TRUE.
    std::shared_ptr<FileViewControllerPresets> browser() {
        return std::dynamic_pointer_cast<FileViewControllerPresets>(host->controller().presentedViewController());
    }

    // The set on show: its bar and its first row's name and Export button.
    void checkBrowser(const std::string& screen) {
        auto b = browser();
        ASSERT_TRUE(b);
        // Pending work is run first so that the render and the hit tests see the laid-out table.
        host->runUntilIdle();
        keepPicture(host->render(GetParam().scale).get(), name(screen));
        expectControlsReachable(host->window(), windowArea(),
                                {{"Close", b->closeButton},
                                 {"Factory", b->buttonFactory},
                                 {"User", b->buttonUser},
                                 {"Save", b->buttonSave},
                                 {"Import", b->buttonImport}});
        auto& table = *b->FileTableViewPresets;
        // The first preset row on show.
        std::shared_ptr<UITableViewCell> cell;
        // Only visible rows are searched, and rows with another reuse identifier are skipped.
        for (const auto& row : table.indexPathsForVisibleRows()) {
            auto c = table.cellForRow(row);
            if (c && c->reuseIdentifier == std::optional<std::string>(::FileTableViewPresets::kSoundItem)) {
                cell = c;
                break;
            }
        }
        ASSERT_TRUE(cell) << "a preset row is on show";
        const auto& parts = cell->contentView()->subviews();
        // Export is found by position: it must be the fifth subview of the content view, and the
        // checks below treat the third and fourth subviews as labels.
        ASSERT_GE(parts.size(), 5u);
        auto exportButton = std::dynamic_pointer_cast<UIButton>(parts[4]);
        ASSERT_TRUE(exportButton);
        EXPECT_FALSE(exportButton->isHidden);
        // Export must lie inside the table's area on screen, not just inside the window.
        expectControlsReachable(host->window(), windowRect(table), {{"Export", exportButton}});
        // Its title is whole: the button is wider than the title.
        EXPECT_GE(exportButton->bounds().width(),
                  boundingRect("Export", {0, 0}, {exportButton->titleFont}).width());
        for (std::size_t i : {2u, 3u})
            EXPECT_FALSE(overlaps(windowRect(*parts[i]), windowRect(*exportButton))) << "label " << i;
    }
};

TEST_P(PluginScreensAtEverySize, PanelTextsAreLegibleAndApart) {
    const auto [size, scale] = GetParam();
    auto& h = open({size.width, size.height});
    // drawn is created before the render, so the texts drawn during that render are collected into
    // it.
    DrawnTexts drawn;
    auto picture = h.render(scale);
    keepPicture(picture.get(), name("panel"));
    ASSERT_FALSE(drawn.texts.empty());
    std::vector<DrawnTexts::Text> inside;
    for (const auto& t : drawn.texts) {
        // The 8-point floor allows 1e-6 for rounding, so 7.9999995 passes. The floor applies to
        // every drawn text, even text whose ink lies outside the window.
        EXPECT_GE(t.pointSize, 8.0 - 1e-6) << "'" << t.text << "' appears at " << t.pointSize << " points";
        // Only texts whose ink lies inside the window join the overlap check below.
        if (contains(windowArea(), t.ink)) inside.push_back(t);
    }
    // The panel's own texts: none drawn over another.
    for (std::size_t i = 0; i < inside.size(); ++i)
        for (std::size_t j = i + 1; j < inside.size(); ++j)
            EXPECT_FALSE(overlaps(inside[i].ink, inside[j].ink, 0.5))
                << "'" << inside[i].text << "' and '" << inside[j].text << "' overlap";
}

TEST_P(PluginScreensAtEverySize, TheLongPressControlsAreReachable) {
    const auto [size, scale] = GetParam();
    auto& h = open({size.width, size.height});
    auto& c = h.controller();
    // The press goes to the window centre with integer division, so a window 321 wide is pressed
    // at x 160.
    const std::string press = "longpress " + std::to_string(size.width / 2) + " " + std::to_string(size.height / 2) + "\n";
    ASSERT_TRUE(runPluginWindowScript(h, press).ok);
    // The Presets button being shown is taken as the sign that the press revealed the controls.
    ASSERT_FALSE(c.presetsButton->isHidden);
    keepPicture(h.render(scale).get(), name("controls"));
    expectControlsReachable(h.window(), windowArea(),
                            {{"Contrast", c.contrastButton}, {"Freeze", c.freezeButton}, {"Presets", c.presetsButton}});
    // The panel's frame stays clear of the row.
    const auto& model = c.mainView->baseClass();
    // The frame's bottom is converted from panel to window coordinates, and only its y is
    // compared.
    const CGPoint frameBottom = h.panelPoint({256, model.frameBottom()});
    // Half a point of slack lets the frame end on the buttons' top edge after rounding.
    EXPECT_LE(frameBottom.y, windowRect(*c.presetsButton).minY() + 0.5);
}

TEST_P(PluginScreensAtEverySize, TheBrowserOffersEveryFunctionInBothSets) {
    const auto [size, scale] = GetParam();
    auto& h = open({size.width, size.height});
    h.controller().performSegue("showPresets", {});
    h.runUntilIdle();
    checkBrowser("browser-factory");
    auto b = browser();
    // Tapping User switches the same browser to user mode, where the copied long-named preset
    // gives at least one row.
    b->buttonUser->sendActions(UIControlEvents::touchUpInside);
    ASSERT_EQ(b->FileTableViewPresets->mode, "user");
    checkBrowser("browser-user");
}

TEST_P(PluginScreensAtEverySize, ThePresetNamePromptFitsAndDrawsItsReturnActionBold) {
    const auto [size, scale] = GetParam();
    auto& h = open({size.width, size.height});
    h.controller().performSegue("showPresets", {});
    h.runUntilIdle();
    browser()->buttonSave->sendActions(UIControlEvents::touchUpInside);
    // The main run loop is drained as well as the host, so that the prompt presented by Save is on
    // show before visibleAlert is read.
    RunLoop::main().runUntilIdle();
    h.runUntilIdle();
    auto alert = UIAlertController::visibleAlert();
    ASSERT_TRUE(alert);
    keepPicture(h.render(scale).get(), name("save-prompt"));
    std::vector<std::shared_ptr<UIButton>> buttons;
    buttonsIn(alert->view(), buttons);
    // Exactly two buttons are expected, taken in view order as OK and then Cancel.
    ASSERT_EQ(buttons.size(), 2u);
    ASSERT_EQ(alert->textFields().size(), 1u);
    expectControlsReachable(h.window(), windowArea(),
                            {{"name field", alert->textFields().front()}, {"OK", buttons[0]}, {"Cancel", buttons[1]}});
    EXPECT_EQ(buttons[0]->title(), std::optional<std::string>("OK"));
    EXPECT_TRUE(buttons[0]->titleFont.isBold()) << "Return chooses OK, so OK is drawn bold";
    EXPECT_FALSE(buttons[1]->titleFont.isBold());
    // The first action must be the one that Return triggers, which ties the bold OK title to the
    // key's behaviour.
    EXPECT_EQ(alert->returnAction(), alert->actions()[0]);
    // The test ends by choosing the second action, the one matching the Cancel button.
    alert->chooseAction(alert->actions()[1]);
}

// ValuesIn takes the whole list from cases(), so each size and scale pair becomes its own test
// named by caseName.
INSTANTIATE_TEST_SUITE_P(Sizes, PluginScreensAtEverySize, ::testing::ValuesIn(cases()), caseName);

}  // namespace
