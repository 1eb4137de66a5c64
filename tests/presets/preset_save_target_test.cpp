// A preset save writes a regular file along a path no other user controls: a named pipe or a
// device at the preset's name stays, and so does a file behind another user's link or folder
// below a shared folder; the save answers false and its line says why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "presets/QOVPreset.h"
#include "support/SharedFolderLayout.h"
#include "support/TempFolder.h"

namespace {

// A preset with a name, as the audio unit saves one.
bool savePreset(const std::string& path, std::vector<std::string>* lines) {
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    QOVPreset preset;
    preset.setDescription(AudioComponentDescription{}, 1, "Saved");
    const bool saved = preset.save(path);
    testing_support::drainMainQueue();
    if (lines) *lines = out.lines();
    return saved;
}

TEST(PresetSaveTarget, ANamedPipeOrADeviceAtThePresetsNameStays) {
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device" : "named pipe");
        if (device && ::geteuid() != 0) continue;  // only the superuser makes devices
        testing_support::TempFolder dir;
        const std::string path = dir / "Warm.aupreset";
        ASSERT_EQ(device ? ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) : ::mkfifo(path.c_str(), 0644), 0);
        std::vector<std::string> lines;
        EXPECT_FALSE(savePreset(path, &lines));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(device ? "it is a device, not a regular file" : "it is a named pipe, not a regular file"),
                  std::string::npos)
            << lines[0];
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
    }
}

TEST(PresetSaveTarget, AFileBehindAnotherUsersLinkOrFolderBelowASharedFolderIsNotWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's links and folders need the superuser to lay out";
    for (const auto& way : testing_support::sharedFolderWays()) {
        SCOPED_TRACE(way.name);
        testing_support::SharedFolderLayout layout;
        if (layout.liesInASharedFolder()) GTEST_SKIP() << layout.root() << " lies in a shared folder already";
        std::vector<std::string> lines;
        const bool saved = savePreset(layout / way.relative, &lines);
        if (way.refused) {
            EXPECT_FALSE(saved);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("which belongs to another user (uid 65534)"), std::string::npos) << lines[0];
            EXPECT_EQ(layout.privateFile(), "my own file");
            EXPECT_EQ(layout.theirFile(), "their file");
        } else {
            EXPECT_TRUE(saved);
            EXPECT_NE(layout.privateFile().find("<plist"), std::string::npos);
        }
    }
}

}  // namespace
