// The plug-in's module loaded into a process that plays the container program's role: the
// plug-in must install and read its presets in its own Documents folder from its own bundle's
// resources, and leave the program's bundle and Documents folder alone; the program's own
// copy of the same code keeps using the program's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/Folders.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/AudioComponentRegistryTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/Bundle.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIDocumentPickerTesting.h"
#include "platform/uikit/UIViewController.h"
#include "presets/FileDistributor.h"
#include "support/TempFolder.h"
#include "support/BuiltBundles.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

namespace {

const std::string kAppex = testing_support::builtExtensionBundle();
constexpr AudioComponentDescription kFlanger{0x61756D66u, 0x7176666Cu, 0x5A524B54u, 0, 0};

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// A stand-in for the program's bundle, with a preset of its own that must never reach the
// plug-in's folders; made the main bundle for the test's lifetime.
class ProgramBundle {
public:
    explicit ProgramBundle(const TempFolder& tmp) : path_(tmp / "QOV Dudurod") {
        tmp.write("QOV Dudurod/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleName</key><string>QOV Dudurod</string>
<key>CFBundleIdentifier</key><string>com.qov.dudurod</string>
</dict></plist>)");
        tmp.write("QOV Dudurod/Resources/Presets/Program Only.aupreset", "<plist/>");
        Bundle::setMainBundlePath(path_);
    }
    ~ProgramBundle() { Bundle::setMainBundlePath(""); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The built flanger is tried with the built trial program (a test program has none beside it,
// and a module that cannot be tried is not loaded), its verdict kept in the test's own folder.
class BuiltTrialProgram {
public:
    explicit BuiltTrialProgram(const TempFolder& tmp) : cache_("XDG_CACHE_HOME", tmp / "cache") {
        testing_support::useAudioComponentTrialProgram(std::string(QOV_PLUGIN_TRIAL_PROGRAM));
    }
    ~BuiltTrialProgram() { testing_support::useAudioComponentTrialProgram(std::nullopt); }

private:
    ScopedEnv cache_;
};

TEST(PluginInProgram, ThePluginUsesItsOwnBundleAndDocumentsTheProgramItsOwn) {
    TempFolder tmp;
    ScopedEnv noOverride("QOV_DOCUMENTS_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", tmp / "data");
    const ProgramBundle program(tmp);
    const std::string pluginDocuments = tmp / "data/QOV Dudurod Extension/Documents";
    const std::string programDocuments = tmp / "data/QOV Dudurod/Documents";

    const std::set<std::string> shipped = namesIn(kAppex + "/Resources/Presets");
    ASSERT_FALSE(shipped.empty()) << "the built extension ships factory presets";

    const BuiltTrialProgram trials(tmp);
    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    ASSERT_EQ(registry.registerBundles(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/PlugIns"), 1);
    auto unit = registry.instantiate(kFlanger);
    ASSERT_TRUE(unit) << unit.error().localizedDescription;
    testing_support::drainMainQueue();

    // Installed from the extension's own resources into the extension's own Documents.
    const std::string factory = pluginDocuments + "/Presets/Factory";
    EXPECT_EQ(namesIn(factory), shipped);
    for (const auto& name : shipped) {
        EXPECT_TRUE(TempFolder::readFile(factory + "/" + name) ==
                    TempFolder::readFile(kAppex + "/Resources/Presets/" + name))
            << name << " differs from the shipped copy";
    }
    // The unit reads its presets back from there.
    std::set<std::string> listed;
    for (const auto& preset : (*unit)->factoryPresets()) listed.insert(preset->name + ".aupreset");
    EXPECT_EQ(listed, shipped);
    EXPECT_FALSE(fs::exists(tmp / "data/QOV Dudurod")) << "the program's folders stay untouched";

    // The program's copy of the same code keeps to the program's bundle and Documents.
    EXPECT_EQ(deliverableBundle().bundlePath(), program.path());
    ASSERT_TRUE(deliverableDocumentsURL());
    EXPECT_EQ(deliverableDocumentsURL()->path(), programDocuments);
    FileDistributor().providePresets("Presets", false);
    EXPECT_EQ(namesIn(programDocuments + "/Presets/Factory"), std::set<std::string>{"Program Only.aupreset"});
    EXPECT_EQ(namesIn(factory), shipped) << "the plug-in's install is not disturbed";

    unit->reset();
    testing_support::drainMainQueue();
}

// The first button titled `title` in the view tree below `view`.
std::shared_ptr<UIButton> buttonTitled(const std::shared_ptr<UIView>& view, const std::string& title) {
    if (auto button = std::dynamic_pointer_cast<UIButton>(view); button && button->title() == title) return button;
    for (const auto& sub : view->subviews()) {
        if (auto found = buttonTitled(sub, title)) return found;
    }
    return nullptr;
}

TEST(PluginInProgram, ThePluginsPickerUsesThePluginsOwnInbox) {
    TempFolder tmp;
    ScopedEnv noOverride("QOV_DOCUMENTS_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", tmp / "data");
    const ProgramBundle program(tmp);
    // A preset of the flanger (only what it can load is imported): one of its factory presets.
    fs::create_directories(tmp / "mine");
    fs::copy_file(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/PlugIns/QOV Dudurod Extension.appex/Resources/Presets/"
                                                         "Classic Jet.aupreset",
                  tmp / "mine/Picked.aupreset");

    const BuiltTrialProgram trials(tmp);
    testing_support::CapturedOutput output;
    AudioComponentRegistry registry;
    ASSERT_EQ(registry.registerBundles(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/PlugIns"), 1);
    auto unit = registry.instantiate(kFlanger);
    ASSERT_TRUE(unit) << unit.error().localizedDescription;
    std::shared_ptr<AUViewController> controller;
    (*unit)->requestViewController([&](std::shared_ptr<AUViewController> c) { controller = std::move(c); });
    testing_support::drainMainQueue();
    ASSERT_TRUE(controller);
    controller->loadViewIfNeeded();
    testing_support::drainMainQueue();

    // The user opens the preset browser and asks to import a file.
    auto presets = buttonTitled(controller->view(), "Presets");
    ASSERT_TRUE(presets);
    presets->sendActions(UIControlEvents::touchUpInside);
    testing_support::drainMainQueue();
    auto browser = controller->presentedViewController();
    ASSERT_TRUE(browser);
    auto import = buttonTitled(browser->view(), "Import");
    ASSERT_TRUE(import);
    import->sendActions(UIControlEvents::touchUpInside);
    testing_support::drainMainQueue();
    testing_support::drainMainQueue();
    auto picker = testing_support::presentedPicker();
    ASSERT_TRUE(picker);

    // The picked file's private copy goes to the plug-in's inbox, the import into the
    // plug-in's presets; the program's folders are never made.
    EXPECT_EQ(picker->inbox().path(), tmp / "data/QOV Dudurod Extension/tmp/Inbox");
    Error error;
    ASSERT_TRUE(testing_support::pickerChoose(tmp / "mine/Picked.aupreset", &error)) << error.localizedDescription;
    testing_support::drainMainQueue();
    EXPECT_TRUE(fs::exists(tmp / "data/QOV Dudurod Extension/Documents/Presets/User/Picked.aupreset"));
    EXPECT_TRUE(fs::exists(tmp / "mine/Picked.aupreset")) << "the user's own file stays";
    EXPECT_FALSE(fs::exists(tmp / "data/QOV Dudurod")) << "the program's folders stay untouched";

    controller.reset();
    unit->reset();
    testing_support::drainMainQueue();
}

}  // namespace
