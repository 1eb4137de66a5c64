#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "support/TempFolder.h"
#include "support/BuiltBundles.h"

namespace fs = std::filesystem;
using testing_support::TempFolder;

namespace {

const std::string kAppex = testing_support::builtExtensionBundle();
constexpr AudioComponentDescription kFlanger{0x61756D66u, 0x7176666Cu, 0x5A524B54u, 0, 0};

// A copy of the extension bundle under `folder`, its module optionally replaced.
std::string copyBundle(const std::string& folder, const std::string& module = "") {
    const std::string bundle = folder + "/QOV Dudurod Extension.appex";
    fs::create_directories(bundle);
    fs::copy_file(kAppex + "/Info.plist", bundle + "/Info.plist");
    fs::copy_file(module.empty() ? kAppex + "/QOV Dudurod Extension.so" : module, bundle + "/QOV Dudurod Extension.so");
    return bundle;
}

TEST(AudioComponentBundles, TheBuiltExtensionRegistersLazilyAndInstantiatesTheRealUnit) {
    AudioComponentRegistry registry;
    ASSERT_EQ(registry.registerBundles(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/PlugIns"), 1);
    auto found = registry.components(kFlanger);
    ASSERT_EQ(found.size(), 1u);
    auto info = registry.info(found[0]);
    EXPECT_EQ(info->name, "ZRKT: QOV Dudurod Extension");
    EXPECT_EQ(info->description.componentFlags, 2u);
    EXPECT_EQ(info->version, 1u);
    // The query of the component finder (flags 2, mask 0) answers it.
    EXPECT_EQ(registry.components({0x61756D66u, 0x7176666Cu, 0x5A524B54u, 2, 0}).size(), 1u);

    testing_support::CapturedOutput output;
    auto unit = registry.instantiate(kFlanger);
    ASSERT_TRUE(unit) << unit.error().localizedDescription;
    EXPECT_EQ((*unit)->MIDIOutputNames(), std::vector<std::string>{"QOV Dudurod MIDI Out"});
    unit->reset();
    testing_support::drainMainQueue();
}

TEST(AudioComponentBundles, RefusesWhatCannotBeTrustedOrUsedWithAClearLine) {
    const std::string modules = QOV_TEST_MODULES_DIR;
    struct Case {
        const char* name;
        std::function<void(const std::string& plugins)> layout;
        int registered;      // components registered
        const char* reason;  // in the refusal line
    };
    const Case cases[] = {
        {"world-writable folder", [](const std::string& p) { copyBundle(p); ::chmod(p.c_str(), 0777); }, 0,
         "others may write to it"},
        {"group-writable bundle", [](const std::string& p) { ::chmod(copyBundle(p).c_str(), 0775); }, 0,
         "others may write to it"},
        {"world-writable module",
         [](const std::string& p) { ::chmod((copyBundle(p) + "/QOV Dudurod Extension.so").c_str(), 0757); }, 0,
         "others may write to it"},
        {"corrupt declaration",
         [](const std::string& p) {
             const std::string b = copyBundle(p);
             fs::resize_file(b + "/Info.plist", 300);
         },
         0, "it is not a property list"},
        {"declaration linked from elsewhere",
         [](const std::string& p) {
             const std::string b = copyBundle(p);
             fs::remove(b + "/Info.plist");
             fs::copy_file(kAppex + "/Info.plist", p + "/../elsewhere.plist");
             fs::create_symlink(p + "/../elsewhere.plist", b + "/Info.plist");
         },
         0, "it is a link leading out of its folder"},
        {"module without entry point", [&](const std::string& p) { copyBundle(p, modules + "/qov_test_module_no_entry.so"); }, 1,
         "it has no entry point QOVAudioComponentBundleEntry"},
        // Files that are no whole module for this machine never reach the system loader: a
        // module cut short by an interrupted copy would make it die of SIGBUS.
        {"module cut short at 4 KiB",
         [](const std::string& p) { fs::resize_file(copyBundle(p) + "/QOV Dudurod Extension.so", 4096); }, 1,
         "it is cut short: it holds 4096 bytes"},
        {"module cut short inside its header",
         [](const std::string& p) { fs::resize_file(copyBundle(p) + "/QOV Dudurod Extension.so", 40); }, 1,
         "it is not a plug-in module (it has no module header)"},
        {"empty module",
         [](const std::string& p) { fs::resize_file(copyBundle(p) + "/QOV Dudurod Extension.so", 0); }, 1,
         "it is empty, not a plug-in module"},
        {"text file as module",
         [](const std::string& p) {
             std::ofstream(copyBundle(p) + "/QOV Dudurod Extension.so", std::ios::trunc) << "#!/bin/sh\necho hello\n";
         },
         1, "it is not a plug-in module (it has no module header)"},
        {"module of another interface version", [&](const std::string& p) { copyBundle(p, modules + "/qov_test_module_wrong_abi.so"); }, 1,
         "its interface version 99 is not 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string plugins = tmp / "plugins";
        fs::create_directories(plugins);
        c.layout(plugins);
        testing_support::CapturedOutput output;
        AudioComponentRegistry registry;
        EXPECT_EQ(registry.registerBundles(plugins), c.registered);
        if (c.registered) {
            // Declarations are read without loading anything; the module fails at instantiation.
            EXPECT_TRUE(output.errorLines().empty());
            auto unit = registry.instantiate(kFlanger);
            ASSERT_FALSE(unit);
            EXPECT_NE(unit.error().localizedDescription.find(c.reason), std::string::npos) << unit.error().localizedDescription;
            EXPECT_FALSE(registry.instantiate(kFlanger)) << "and keeps failing";
        }
        const auto lines = output.errorLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("AudioComponentRegistry: refused '")) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        ::chmod(plugins.c_str(), 0755);
    }
}

TEST(AudioComponentBundles, PlugInFoldersAreTheProgramsThenTheUsersThenTheSystems) {
    const char* oldHome = std::getenv("XDG_DATA_HOME");
    const char* oldDirs = std::getenv("XDG_DATA_DIRS");
    const std::string keepHome = oldHome ? oldHome : "", keepDirs = oldDirs ? oldDirs : "";
    ::setenv("XDG_DATA_HOME", "/home/u/.data", 1);
    ::setenv("XDG_DATA_DIRS", "/opt/share:relative/ignored:/usr/share", 1);
    auto folders = AudioComponentRegistry::plugInFolders();
    oldHome ? ::setenv("XDG_DATA_HOME", keepHome.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    oldDirs ? ::setenv("XDG_DATA_DIRS", keepDirs.c_str(), 1) : ::unsetenv("XDG_DATA_DIRS");
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_TRUE(folders[0].ends_with("/PlugIns")) << folders[0];
    EXPECT_EQ(folders[1], "/home/u/.data/audio-units");
    EXPECT_EQ(folders[2], "/opt/share/audio-units");
    EXPECT_EQ(folders[3], "/usr/share/audio-units");
}

}  // namespace
