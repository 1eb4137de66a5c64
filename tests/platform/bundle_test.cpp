/*
 * Checks Bundle against folders built in a TempFolder: a main bundle path set through
 * setMainBundlePath, Info.plist values read from XML or binary property lists by dotted key paths,
 * resource lookups under Resources, and the bundle that holds the running executable. Info values
 * come back empty when the declaration is missing, is a pipe, is cut short or is nested thousands
 * deep. The test expects name() to equal the folder's name without its extension whether or not a
 * declaration is present.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/foundation/Bundle.h"
#include "support/FifoGuard.h"
#include "support/TempFolder.h"

using testing_support::TempFolder;

namespace {

TEST(Bundle, FindsResourcesAndInfoValues) {
    TempFolder tmp;
    // The folder name has spaces and an extension, and name() must drop only the extension.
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

    // The main path is cleared right after main(), so the setting does not carry into later tests;
    // the Bundle already taken keeps its path.
    Bundle::setMainBundlePath(root);
    const Bundle bundle = Bundle::main();
    Bundle::setMainBundlePath("");

    EXPECT_EQ(bundle.bundlePath(), root);
    ASSERT_TRUE(bundle.resourceURL());
    EXPECT_EQ(bundle.resourceURL()->path(), root + "/Resources");
    EXPECT_EQ(bundle.name(), "QOV Dudurod Extension");
    EXPECT_EQ(bundle.bundleIdentifier(), "com.example.dudurod.extension");
    // This value comes from the NSExtension dictionary nested inside the top-level one.
    EXPECT_EQ(bundle.principalClassName(), "AudioUnitViewController");
    EXPECT_EQ(bundle.url("help", "html")->path(), root + "/Resources/help.html");
    // An empty extension finds a folder, and the URL returned is marked as a directory.
    EXPECT_TRUE(bundle.url("Presets", "")->hasDirectoryPath());
    // The third argument names the subfolder of Resources to search.
    EXPECT_EQ(bundle.url("x", "aupreset", "Presets")->path(), root + "/Resources/Presets/x.aupreset");
    EXPECT_FALSE(bundle.url("missing", "html"));
    // This lists files by extension in the given folder. The comparison depends on order, so a.png
    // must come before b.png.
    EXPECT_EQ(Bundle::paths("png", *bundle.resourcePath()),
              (std::vector<std::string>{root + "/Resources/a.png", root + "/Resources/b.png"}));

    // This folder has no Info.plist and no Resources, so lookups return nothing, yet the name
    // still comes from the folder.
    const Bundle bare(tmp / "Bare.bundle");
    EXPECT_FALSE(bare.resourceURL());
    EXPECT_FALSE(bare.bundleIdentifier());
    EXPECT_EQ(bare.name(), "Bare");
}

TEST(Bundle, InfoValuesComeOnlyFromARegularFileThatReadsCleanly) {
    TempFolder tmp;
    // Binary form (written by python3's plistlib: {"CFBundleIdentifier": "b.id",
    // "CFBundleName": 7, "NSExtension": {"NSExtensionPrincipalClass": "Cls"}}).
    const std::string binary = std::string(
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x02\x03\x04\x05\x06\x5f\x10\x12\x43\x46\x42\x75\x6e\x64"
        "\x6c\x65\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5c\x43\x46\x42\x75\x6e\x64\x6c\x65\x4e\x61\x6d"
        "\x65\x5b\x4e\x53\x45\x78\x74\x65\x6e\x73\x69\x6f\x6e\x54\x62\x2e\x69\x64\x10\x07\xd1\x07\x08\x5f"
        "\x10\x19\x4e\x53\x45\x78\x74\x65\x6e\x73\x69\x6f\x6e\x50\x72\x69\x6e\x63\x69\x70\x61\x6c\x43\x6c"
        "\x61\x73\x73\x53\x43\x6c\x73\x08\x0f\x24\x31\x3d\x42\x44\x47\x63\x00\x00\x00\x00\x00\x00\x01\x01"
        "\x00\x00\x00\x00\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x67",
        144);
    tmp.write("Binary.bundle/Info.plist", binary);
    const Bundle fromBinary(tmp / "Binary.bundle");
    EXPECT_EQ(fromBinary.bundleIdentifier(), "b.id");
    EXPECT_EQ(fromBinary.principalClassName(), "Cls");
    // CFBundleName holds a number here, and only string values are returned.
    EXPECT_FALSE(fromBinary.objectForInfoDictionaryKey("CFBundleName")) << "not a string";
    EXPECT_FALSE(fromBinary.objectForInfoDictionaryKey("NSExtension.Missing"));
    // A dotted path cannot step into a string value.
    EXPECT_FALSE(fromBinary.objectForInfoDictionaryKey("CFBundleIdentifier.Deeper"));
    EXPECT_EQ(fromBinary.name(), "Binary");

    // A named pipe where the declaration should be gives no values, at once.
    tmp.makeFolder("Pipe.bundle");
    testing_support::makeFifo(tmp / "Pipe.bundle/Info.plist");
    const Bundle piped(tmp / "Pipe.bundle");
    // The variable starts with a value, so if the lambda never ran the check below would fail.
    std::optional<std::string> identifier = "unset";
    ASSERT_TRUE(testing_support::returnsWithoutWaitingOn(tmp / "Pipe.bundle/Info.plist",
                                                         [&] { identifier = piped.bundleIdentifier(); }));
    EXPECT_FALSE(identifier);

    // Damaged or hostile declarations give no values.
    std::string deep;
    // The dictionary is opened 5000 times and never closed, so the declaration is both very deep
    // and unfinished.
    for (int i = 0; i < 5000; ++i) deep += "<dict><key>CFBundleIdentifier</key>";
    tmp.write("Deep.bundle/Info.plist", "<plist version=\"1.0\">" + deep);
    // Keeping only 60 of the 144 bytes leaves the binary form cut off partway.
    tmp.write("Cut.bundle/Info.plist", binary.substr(0, 60));
    for (const char* name : {"Deep.bundle", "Cut.bundle"}) EXPECT_FALSE(Bundle(tmp / name).bundleIdentifier()) << name;
}

}  // namespace

namespace {

TEST(Bundle, ContainingModuleIsTheFolderOfTheLoadedFile) {
    static int marker = 0;
    // Passing the address of a static in the test program makes the lookup resolve to the
    // executable's own file.
    auto bundle = Bundle::containingModule(&marker);
    ASSERT_TRUE(bundle);
    char exe[4096];
    // readlink does not append a terminating null, so only the returned length is used, and one
    // byte of the buffer stays spare.
    const auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::string exePath(exe, static_cast<std::size_t>(n));
    // The expected bundle path is the executable's path with its last component removed.
    EXPECT_EQ(bundle->bundlePath(), exePath.substr(0, exePath.rfind('/')));
}

}  // namespace
