// Where a recording file opens when its folder part passes through symbolic links: links are
// followed as the system follows them, except another user's link in a folder that every user
// may write and that has the sticky bit (/tmp and its like), which may point anywhere, even
// into a folder only this user may write. Checked on the raw file system.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/avfoundation/WavFloatHeader.h"
#include "platform/avfoundation/WavRecording.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

namespace {

using testing_support::readBytes;
using testing_support::TempFolder;
using testing_support::writeBytes;

constexpr uid_t kOtherUser = 65534;

struct LinkedFolder {
    const char* name;
    mode_t sharedMode;    // the folder that holds the link
    uid_t sharedOwner;
    uid_t linkOwner;
    bool throughOwnLink;  // the path reaches the link through a link of this user's
    bool followed;
};

void PrintTo(const LinkedFolder& row, std::ostream* os) { *os << row.name; }

class WavRecordingFolder : public ::testing::TestWithParam<LinkedFolder> {};

// "shared/sub" is a link to "../private", a folder only this user may write, which holds a
// file of this user's; the recording names "shared/sub/take.wav" (or reaches "shared/sub"
// through a link of this user's). The recording opens the file behind the link, or is refused
// with its reason and leaves the file as it was.
TEST_P(WavRecordingFolder, FollowsALinkInTheFolderPartUnlessAnotherUserPutItInASharedFolder) {
    const LinkedFolder& row = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need the superuser to lay out";
    TempFolder tmp;
    tmp.makeFolder("private");
    ASSERT_EQ(::chmod((tmp / "private").c_str(), 0700), 0);
    writeBytes(tmp / "private/take.wav", "my own file");
    tmp.makeFolder("shared");
    ASSERT_EQ(::chown((tmp / "shared").c_str(), row.sharedOwner, row.sharedOwner), 0);
    ASSERT_EQ(::chmod((tmp / "shared").c_str(), row.sharedMode), 0);
    std::filesystem::create_symlink("../private", tmp / "shared/sub");
    ASSERT_EQ(::lchown((tmp / "shared/sub").c_str(), row.linkOwner, row.linkOwner), 0);
    std::string path = tmp / "shared/sub/take.wav";
    if (row.throughOwnLink) {
        std::filesystem::create_symlink("shared/sub", tmp / "mine");
        path = tmp / "mine/take.wav";
    }

    auto made = WavRecording::create(path, 48000, 2);
    if (row.followed) {
        ASSERT_TRUE(made.has_value()) << made.error().localizedDescription;
        made->reset();
        EXPECT_EQ(readBytes(tmp / "private/take.wav").size(), kWavFloatHeaderBytes) << "an empty recording";
        return;
    }
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, EACCES);
    EXPECT_EQ(made.error().localizedDescription,
              "The recording file '" + path + "' lies behind the symbolic link '" + (tmp / "shared/sub") +
                  "', which belongs to another user (uid 65534) in the shared folder '" + (tmp / "shared") +
                  "', so it is not followed; give a path that does not pass through another user's link.");
    EXPECT_EQ(readBytes(tmp / "private/take.wav"), "my own file");
}

INSTANTIATE_TEST_SUITE_P(
    Links, WavRecordingFolder,
    ::testing::Values(
        LinkedFolder{"AnotherUsersLinkInAStickyFolderForAll", 01777, 0, kOtherUser, false, false},
        LinkedFolder{"AnotherUsersLinkReachedThroughAnOwnLink", 01777, 0, kOtherUser, true, false},
        LinkedFolder{"OwnLinkInAStickyFolderForAll", 01777, 0, 0, false, true},
        LinkedFolder{"LinkOfTheStickyFoldersOwner", 01777, kOtherUser, kOtherUser, false, true},
        LinkedFolder{"AnotherUsersLinkInAFolderForAllWithoutStickyBit", 0777, 0, kOtherUser, false, true},
        LinkedFolder{"AnotherUsersLinkInAStickyFolderOnlyItsGroupWrites", 01775, 0, kOtherUser, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
