// Atomic writes that replace a file: the file keeps its permissions and owner, what becomes of
// its other hard links, and the temporary files of writes that were killed midway, which the
// next write of the same file removes unless a write in another process still holds them.
// Checked on the raw file system (stat, the bytes), not through the file manager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

namespace {

using testing_support::readBytes;
using testing_support::TempFolder;
using testing_support::writeBytes;

constexpr uid_t kOtherUser = 65534;

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// Sets a file's times an hour back: older than any write under way.
void makeOld(const std::string& path) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          (std::chrono::system_clock::now() - std::chrono::hours(1)).time_since_epoch())
                          .count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    auto names = FileManager().contentsOfDirectory(folder);
    return names ? *names : std::vector<std::string>{};
}

struct KeptMode {
    const char* name;
    mode_t mode;
    bool otherOwner;  // the file belongs to another user and group (needs the superuser)
};

void PrintTo(const KeptMode& row, std::ostream* os) { *os << row.name; }

class FileManagerReplaceKeeps : public ::testing::TestWithParam<KeptMode> {};

// A replaced file keeps its permission bits (set-id bits too) and, where the process may give
// them, its owner and group; the content is the new one.
TEST_P(FileManagerReplaceKeeps, ThePermissionsAndOwnerOfTheFileItReplaces) {
    const KeptMode& row = GetParam();
    if (row.otherOwner && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
    TempFolder tmp;
    const std::string path = tmp / "song.mid";
    writeBytes(path, "old");
    if (row.otherOwner) {
        ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);

    ASSERT_TRUE(FileManager().writeAtomically(path, "new content"));
    EXPECT_EQ(readBytes(path), "new content");
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_mode & 07777, row.mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, row.otherOwner ? kOtherUser : ::geteuid());
    EXPECT_EQ(st.st_gid, row.otherOwner ? kOtherUser : ::getegid());
}

INSTANTIATE_TEST_SUITE_P(Modes, FileManagerReplaceKeeps,
                         ::testing::Values(KeptMode{"Private", 0600, false}, KeptMode{"GroupReadable", 0640, false},
                                           KeptMode{"Executable", 0755, false}, KeptMode{"ReadOnly", 0400, false},
                                           KeptMode{"SetGroupId", 02750, false},
                                           KeptMode{"AnotherUsersPrivateFile", 0600, true},
                                           KeptMode{"AnotherUsersSharedFile", 0664, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Given permissions win over the old file's; a new file gets 0644 under the creation mask; a
// link at the name is replaced by a file of its own, its target left as it was.
TEST(FileManagerReplace, GivenPermissionsWinNewFilesGetTheDefaultAndALinkIsReplacedNotFollowed) {
    TempFolder tmp;
    const std::string given = tmp / "given";
    writeBytes(given, "old");
    ASSERT_EQ(::chmod(given.c_str(), 0644), 0);
    ASSERT_TRUE(FileManager().writeAtomically(given, "new", 0600));
    EXPECT_EQ(statOf(given).st_mode & 07777, 0600u);

    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string fresh = tmp / "fresh";
    ASSERT_TRUE(FileManager().writeAtomically(fresh, "new"));
    EXPECT_EQ(statOf(fresh).st_mode & 07777, 0644u & ~mask);

    const std::string target = tmp / "target";
    const std::string link = tmp / "link";
    writeBytes(target, "target");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(FileManager().writeAtomically(link, "new"));
    EXPECT_TRUE(S_ISREG(statOf(link).st_mode));
    EXPECT_EQ(statOf(link).st_mode & 07777, 0644u & ~mask) << "a link's target lends it nothing";
    EXPECT_EQ(readBytes(target), "target");
}

// A replace puts a new file under the name: another hard link of the old file keeps the old
// content (as the header says), and the name's file has one link.
TEST(FileManagerReplace, OtherHardLinksKeepTheOldContent) {
    TempFolder tmp;
    const std::string path = tmp / "preset.aupreset";
    const std::string other = tmp / "backup.aupreset";
    writeBytes(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    ASSERT_TRUE(FileManager().writeAtomically(path, "new"));
    EXPECT_EQ(readBytes(path), "new");
    EXPECT_EQ(readBytes(other), "old");
    EXPECT_EQ(statOf(path).st_nlink, 1u);
    EXPECT_EQ(statOf(other).st_nlink, 1u);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
}

// A process that holds a temporary file's lock as a write does, until it is told to end (or
// killed). Only async-signal-safe calls run in the child.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(fd, "half a save", 11) == 11;
            const char answer = locked ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        if (pid_ > 0 && ::read(ready[0], &answer, 1) != 1) answer = 'n';
        ::close(ready[0]);
        locked_ = answer == 'y';
    }
    ~LockHolder() { kill(); }
    bool locked() const { return locked_; }
    // Ends the process as kill -9 would end a save.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// Temporary files of this target that earlier saves left (their process gone) are removed by
// the next save, whether it replaces the file or makes a new one; those of other targets, a
// young one and one that a save in another live process holds are left alone; the held one
// goes once that process was killed. The preset folders' clean-up follows the same rule.
TEST(FileManagerReplace, TheNextSaveRemovesItsTargetsLeftoversButNoneALiveSaveHolds) {
    TempFolder tmp;
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing" : "new file");
        const std::string folder = tmp / (replacing ? "replacing" : "new");
        tmp.makeFolder(replacing ? "replacing" : "new");
        const std::string song = folder + "/song.mid";
        if (replacing) writeBytes(song, "old song");
        const std::vector<std::string> stale = {".song.mid.0123456789ab.tmp", ".song.mid.ba9876543210.tmp"};
        for (const auto& name : stale) {
            writeBytes(folder + "/" + name, std::string(4096, 'x'));
            makeOld(folder + "/" + name);
        }
        const std::string young = ".song.mid.00000000abcd.tmp";
        writeBytes(folder + "/" + young, "a save that began just now");
        const std::string otherTarget = ".other.mid.0123456789ab.tmp";
        writeBytes(folder + "/" + otherTarget, "another file's leftover");
        makeOld(folder + "/" + otherTarget);
        const std::string held = ".song.mid.feedfacecafe.tmp";
        LockHolder holder(folder + "/" + held);
        ASSERT_TRUE(holder.locked());
        makeOld(folder + "/" + held);

        FileManager fm;
        auto written = replacing ? fm.writeAtomically(song, "new song") : fm.writeNewFileAtomically(song, "new song");
        ASSERT_TRUE(written) << written.error().localizedDescription;
        EXPECT_EQ(readBytes(song), "new song");
        EXPECT_EQ(namesIn(folder), (std::vector<std::string>{otherTarget, young, held, "song.mid"}));
        EXPECT_EQ(fm.removeStaleTemporaryWrites(folder, std::chrono::seconds(0)),
                  (std::vector<std::string>{otherTarget, young}))
            << "the folders' clean-up never takes a held file either";

        holder.kill();
        ASSERT_TRUE(fm.writeAtomically(song, "newer song"));
        EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"song.mid"}));
    }
}

}  // namespace
