// Where a recording file opens when its folder part passes through symbolic links and other
// users' folders: links are followed as the system follows them, but once the path has passed
// a folder every user may write (/tmp and its like, with the sticky bit or without it), no
// later part of it, link or folder, may belong to another user (the superuser excepted): such a
// part may point anywhere, even into a folder only this user may write. Checked on the raw
// file system.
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

// Whether a folder every user may write lies on `path` (or is it).
bool passesASharedFolder(const std::string& path) {
    for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0) return true;
        if (p == p.parent_path()) break;
    }
    return false;
}

struct LinkedFolder {
    const char* name;
    mode_t sharedMode;    // the folder "shared" that holds the way on
    uid_t sharedOwner;
    const char* between;  // a folder inside "shared" that holds the link ("" for none)
    mode_t betweenMode;
    uid_t betweenOwner;
    uid_t linkOwner;
    bool throughOwnLink;  // the path reaches the link through a link of this user's
    const char* refused;  // "" when the link is followed, else the refusal after the file's name
};

void PrintTo(const LinkedFolder& row, std::ostream* os) { *os << row.name; }

class WavRecordingFolder : public ::testing::TestWithParam<LinkedFolder> {};

// "shared[/between]/sub" is a link to a folder only this user may write ("private"), which
// holds a file of this user's; the recording names "shared[/between]/sub/take.wav" (or reaches
// "sub" through a link of this user's). The layout lies in a folder outside /tmp, so the
// folder "shared" is the only one of its kind on the way. The recording opens the file behind
// the link, or is refused with its reason and leaves the file as it was.
TEST_P(WavRecordingFolder, FollowsALinkInTheFolderPartUnlessAnotherUserControlsAPartBelowASharedFolder) {
    const LinkedFolder& row = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need the superuser to lay out";
    TempFolder tmp(std::filesystem::current_path().string());
    if (passesASharedFolder(tmp.path())) GTEST_SKIP() << tmp.path() << " lies in a shared folder already";
    tmp.makeFolder("private");
    ASSERT_EQ(::chmod((tmp / "private").c_str(), 0700), 0);
    writeBytes(tmp / "private/take.wav", "my own file");
    tmp.makeFolder("shared");
    ASSERT_EQ(::chown((tmp / "shared").c_str(), row.sharedOwner, row.sharedOwner), 0);
    ASSERT_EQ(::chmod((tmp / "shared").c_str(), row.sharedMode), 0);
    std::string holder = tmp / "shared";
    std::string target = "../private";
    if (*row.between != '\0') {
        holder += "/" + std::string(row.between);
        target = "../../private";
        tmp.makeFolder("shared/" + std::string(row.between));
        ASSERT_EQ(::chown(holder.c_str(), row.betweenOwner, row.betweenOwner), 0);
        ASSERT_EQ(::chmod(holder.c_str(), row.betweenMode), 0);
    }
    std::filesystem::create_symlink(target, holder + "/sub");
    ASSERT_EQ(::lchown((holder + "/sub").c_str(), row.linkOwner, row.linkOwner), 0);
    std::string path = holder + "/sub/take.wav";
    if (row.throughOwnLink) {
        std::filesystem::create_symlink(holder + "/sub", tmp / "mine");
        path = tmp / "mine/take.wav";
    }

    auto made = WavRecording::create(path, 48000, 2);
    if (*row.refused == '\0') {
        ASSERT_TRUE(made.has_value()) << made.error().localizedDescription;
        made->reset();
        EXPECT_EQ(readBytes(tmp / "private/take.wav").size(), kWavFloatHeaderBytes) << "an empty recording";
        return;
    }
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, EACCES);
    std::string expected = "The recording file '" + path + "' " + row.refused;
    for (std::size_t at; (at = expected.find("{tmp}")) != std::string::npos;) expected.replace(at, 5, tmp.path());
    EXPECT_EQ(made.error().localizedDescription, expected);
    EXPECT_EQ(readBytes(tmp / "private/take.wav"), "my own file");
}

constexpr const char* kLinkInShared =
    "lies behind the symbolic link '{tmp}/shared/sub', which belongs to another user (uid 65534) in the shared folder "
    "'{tmp}/shared', so it is not followed; give a path that does not pass through another user's link.";

constexpr const char* kOtherUsersFolderInShared =
    "lies in or below the folder '{tmp}/shared/ndir', which belongs to another user (uid 65534) in the shared folder "
    "'{tmp}/shared' and may lead anywhere, so it is not used; give a path that does not pass through another user's "
    "folder.";

INSTANTIATE_TEST_SUITE_P(
    Links, WavRecordingFolder,
    ::testing::Values(
        LinkedFolder{"AnotherUsersLinkInAStickyFolderForAll", 01777, 0, "", 0, 0, kOtherUser, false, kLinkInShared},
        LinkedFolder{"AnotherUsersLinkReachedThroughAnOwnLink", 01777, 0, "", 0, 0, kOtherUser, true, kLinkInShared},
        LinkedFolder{"OwnLinkInAStickyFolderForAll", 01777, 0, "", 0, 0, 0, false, ""},
        // The folder's owner may point its own link anywhere as well.
        LinkedFolder{"LinkOfTheStickyFoldersOwner", 01777, kOtherUser, "", 0, 0, kOtherUser, false,
                     "lies behind the symbolic link '{tmp}/shared/sub', which belongs to another user (uid 65534) in the "
                     "shared folder '{tmp}/shared', so it is not followed; give a path that does not pass through "
                     "another user's link."},
        // Another user's own folder in the shared folder, holding that user's link: refused at
        // the folder, whether others may write it or not.
        LinkedFolder{"AnotherUsersFolderInAStickyFolderHoldingTheirLink", 01777, 0, "ndir", 0755, kOtherUser,
                     kOtherUser, false, kOtherUsersFolderInShared},
        LinkedFolder{"AnotherUsersStickyFolderInAStickyFolderHoldingTheirLink", 01777, 0, "ndir", 01777, kOtherUser,
                     kOtherUser, false, kOtherUsersFolderInShared},
        // A level deeper: the user's own folder in the shared folder holds the other user's link.
        LinkedFolder{"AnotherUsersLinkInAnOwnFolderInAStickyFolder", 01777, 0, "mine", 0755, 0, kOtherUser, false,
                     "lies behind the symbolic link '{tmp}/shared/mine/sub', which belongs to another user (uid 65534) "
                     "below the shared folder '{tmp}/shared', so it is not followed; give a path that does not pass "
                     "through another user's link."},
        LinkedFolder{"OwnLinkInAnOwnFolderInAStickyFolder", 01777, 0, "mine", 0755, 0, 0, false, ""},
        // A folder every user may write without the sticky bit is no less shared: any user may
        // put a link there (and rename or replace every item in it).
        LinkedFolder{"AnotherUsersLinkInAFolderForAllWithoutStickyBit", 0777, 0, "", 0, 0, kOtherUser, false,
                     kLinkInShared},
        // No folder every user may write on the way: links are followed.
        LinkedFolder{"AnotherUsersLinkInAStickyFolderOnlyItsGroupWrites", 01775, 0, "", 0, 0, kOtherUser, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
