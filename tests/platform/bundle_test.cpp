#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/foundation/Bundle.h"
#include "support/TempFolder.h"

using testing_support::TempFolder;

namespace {

TEST(Bundle, FindsResourcesAndInfoValues) {
    TempFolder tmp;
    const std::string root = tmp / "QOV Dudurod Extension.appex";
    tmp.write("QOV Dudurod Extension.appex/Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.dudurod.extension</string>
<key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key><string>AudioUnitViewController</string></dict>
</dict></plist>)");
    tmp.write("QOV Dudurod Extension.appex/Resources/help.html", "<html/>");
    tmp.write("QOV Dudurod Extension.appex/Resources/a.png", "");
    tmp.write("QOV Dudurod Extension.appex/Resources/b.png", "");
    tmp.write("QOV Dudurod Extension.appex/Resources/Presets/x.aupreset", "");

    Bundle::setMainBundlePath(root);
    const Bundle bundle = Bundle::main();
    Bundle::setMainBundlePath("");

    EXPECT_EQ(bundle.bundlePath(), root);
    ASSERT_TRUE(bundle.resourceURL());
    EXPECT_EQ(bundle.resourceURL()->path(), root + "/Resources");
    EXPECT_EQ(bundle.name(), "QOV Dudurod Extension");
    EXPECT_EQ(bundle.bundleIdentifier(), "com.example.dudurod.extension");
    EXPECT_EQ(bundle.principalClassName(), "AudioUnitViewController");
    EXPECT_EQ(bundle.url("help", "html")->path(), root + "/Resources/help.html");
    EXPECT_TRUE(bundle.url("Presets", "")->hasDirectoryPath());
    EXPECT_EQ(bundle.url("x", "aupreset", "Presets")->path(), root + "/Resources/Presets/x.aupreset");
    EXPECT_FALSE(bundle.url("missing", "html"));
    EXPECT_EQ(Bundle::paths("png", *bundle.resourcePath()),
              (std::vector<std::string>{root + "/Resources/a.png", root + "/Resources/b.png"}));

    const Bundle bare(tmp / "Bare.bundle");
    EXPECT_FALSE(bare.resourceURL());
    EXPECT_FALSE(bare.bundleIdentifier());
    EXPECT_EQ(bare.name(), "Bare");
}

}  // namespace

namespace {

TEST(Bundle, ContainingModuleIsTheFolderOfTheLoadedFile) {
    static int marker = 0;
    auto bundle = Bundle::containingModule(&marker);
    ASSERT_TRUE(bundle);
    char exe[4096];
    const auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::string exePath(exe, static_cast<std::size_t>(n));
    EXPECT_EQ(bundle->bundlePath(), exePath.substr(0, exePath.rfind('/')));
}

}  // namespace
