// Atomic writes that replace a file: the file keeps its permissions and owner, its access
// control list and extended attributes, what becomes of its other hard links, and the
// temporary files of writes that were killed midway, which the next write of the same file
// removes unless a write in another process still holds them or they are another user's.
// Checked on the raw file system (stat, getxattr, the bytes), not through the file manager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileManagerTesting.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"
#include "support/UnprivilegedChild.h"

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

// ---- Whose leftovers a save removes ----

constexpr uid_t kDaemon = 1;

// The line a save or the clean-up writes for each leftover it removes.
std::string removedLine(const std::string& folder, const std::string& name, const std::string& target) {
    return "FileManager: NOTE: Removed \"" + folder + "/" + name + "\": the temporary file of a save of \"" + target +
           "\" that did not finish (the file is yours and no save is using it).";
}

struct SharedFolder {
    const char* name;
    mode_t mode;
    bool ordinaryUser;  // the save runs as "nobody", else as the superuser
    uid_t otherOwner;   // owner of the other user's leftover
};

void PrintTo(const SharedFolder& row, std::ostream* os) { *os << row.name; }

class FileManagerLeftoversOfOthers : public ::testing::TestWithParam<SharedFolder> {};

// In a folder others may write too, a save removes only its own user's leftovers of the very
// file it saves, one line for each, and leaves another user's leftover of that file alone,
// even where it could remove it (the superuser; a folder without the sticky bit).
TEST_P(FileManagerLeftoversOfOthers, ASaveRemovesOnlyItsOwnUsersLeftoversOfItsFileAndNamesEach) {
    const SharedFolder& row = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "files of several users need the superuser to lay out";
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    tmp.makeFolder("shared");
    const std::string folder = tmp / "shared";
    ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
    const uid_t saver = row.ordinaryUser ? testing_support::kNobody : 0;
    const std::string mine = ".song.mid.0123456789ab.tmp";
    const std::string theirs = ".song.mid.ba9876543210.tmp";
    const std::string mineOfAnotherFile = ".other.mid.0123456789ab.tmp";
    for (const auto& [name, owner] : std::vector<std::pair<std::string, uid_t>>{
             {mine, saver}, {theirs, row.otherOwner}, {mineOfAnotherFile, saver}}) {
        writeBytes(folder + "/" + name, "half a save");
        ASSERT_EQ(::chown((folder + "/" + name).c_str(), owner, owner), 0);
        makeOld(folder + "/" + name);
    }

    auto save = [&] {
        testing_support::CapturedOutput out;
        auto written = FileManager().writeAtomically(folder + "/song.mid", "new song");
        return (written ? std::string("saved") : written.error().localizedDescription) + "\n" + out.text();
    };
    const std::optional<std::string> result = row.ordinaryUser ? testing_support::runAsOrdinaryUser(save) : save();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "saved\n" + removedLine(folder, mine, "song.mid") + "\n");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{mineOfAnotherFile, theirs, "song.mid"}));
    EXPECT_EQ(readBytes(folder + "/" + theirs), "half a save");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FileManagerLeftoversOfOthers,
    ::testing::Values(SharedFolder{"SuperuserInAStickyFolder", 01777, false, testing_support::kNobody},
                      SharedFolder{"OrdinaryUserInAnOpenFolder", 0777, true, kDaemon}),
    [](const auto& info) { return std::string(info.param.name); });

// On a network share that shows every item as one user's, the ones this user makes included
// (NFS with all_squash, a CIFS mount with uid=), a leftover of the file saved shows that owner
// as the user's own leftovers do there: the save removes it, as it does elsewhere, instead of
// leaving one behind for every save that was killed. (The share's showing of new items is the
// test hook's; laying out items of uid 65534 needs the superuser.)
TEST(FileManagerLeftovers, OnAShareThatShowsEveryItemAsOneUsersASaveRemovesTheLeftoversOfItsFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "items of another uid need the superuser to lay out";
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    tmp.makeFolder("share");
    const std::string folder = tmp / "share";
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
    const std::string leftover = ".song.mid.0123456789ab.tmp";
    writeBytes(folder + "/" + leftover, "half a save");
    ASSERT_EQ(::chown((folder + "/" + leftover).c_str(), testing_support::kNobody, testing_support::kNobody), 0);
    makeOld(folder + "/" + leftover);

    file_manager_testing::showMadeItemsAsOwnedBy(testing_support::kNobody);
    testing_support::CapturedOutput out;
    auto written = FileManager().writeAtomically(folder + "/song.mid", "new song");
    file_manager_testing::resetFailures();
    ASSERT_TRUE(written) << written.error().localizedDescription;
    EXPECT_EQ(out.text(), removedLine(folder, leftover, "song.mid") + "\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"song.mid"});
}

// ---- A save held up at any step ----

std::atomic<file_manager_testing::WriteStep> pauseAt{file_manager_testing::WriteStep::created};

// Stops the process (as SIGSTOP from outside would) the first time its write reaches the chosen
// step (a write that starts its temporary file again passes the step once more).
void stopAtChosenStep(file_manager_testing::WriteStep step) {
    static bool stopped = false;
    if (step == pauseAt.load() && !stopped) {
        stopped = true;
        ::raise(SIGSTOP);
    }
}

// The kind of file system the held save writes on.
enum class FileSystem {
    local,            // anonymous files (O_TMPFILE), no-replace renames, hard links
    noAnonymousFiles,  // a local file system without anonymous files
    fuse,             // as FUSE file systems that number their files by path (bindfs, sshfs): no
                      // anonymous files, no no-replace renames, and a hard link is a file of its own
};

struct HeldSave {
    const char* name;
    file_manager_testing::WriteStep step;
    FileSystem fileSystem;
};

// Makes this process's writes behave as on `fileSystem`.
void writeAsOn(FileSystem fileSystem) {
    if (fileSystem == FileSystem::local) return;
    file_manager_testing::failAnonymousTemporary(EOPNOTSUPP);
    if (fileSystem == FileSystem::fuse) {
        file_manager_testing::failNoReplaceRename(EINVAL);
        file_manager_testing::linkGivesNewFile(true);
    }
}

void PrintTo(const HeldSave& row, std::ostream* os) { *os << row.name; }

class FileManagerHeldSave : public ::testing::TestWithParam<HeldSave> {};

// A save in another process, stopped at a step of its write for as long as it takes: other
// saves of the same file and the folder's clean-up run meanwhile and find whatever it has put
// in the folder an hour old. Nothing of it is taken: once let go, it finishes, and its content
// is the file's.
TEST_P(FileManagerHeldSave, KeepsItsFileWhileOtherSavesOfTheSameFileCleanUp) {
    const HeldSave& row = GetParam();
    TempFolder tmp;
    const std::string song = tmp / "song.mid";
    writeBytes(song, "old song");
    pauseAt = row.step;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Whatever the outcome, the held save does not outlive the test.
    struct Reaper {
        pid_t pid;
        bool done = false;
        ~Reaper() {
            if (pid <= 0 || done) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    if (pid == 0) {
        ::alarm(60);
        writeAsOn(row.fileSystem);
        file_manager_testing::onWriteStep(stopAtChosenStep);
        const bool saved = FileManager().writeAtomically(song, "the held save's song").has_value();
        ::_exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the save did not reach its step: status " << status;

    for (const auto& name : namesIn(tmp.path())) makeOld(tmp / name);
    FileManager fm;
    ASSERT_TRUE(fm.writeAtomically(song, "another save's song"));
    (void)fm.removeStaleTemporaryWrites(tmp.path(), std::chrono::seconds(0));

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    reaper.done = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the held save failed: status " << status;
    EXPECT_EQ(readBytes(song), "the held save's song");
    EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"song.mid"}));
}

using Step = file_manager_testing::WriteStep;
INSTANTIATE_TEST_SUITE_P(Steps, FileManagerHeldSave,
                         ::testing::Values(HeldSave{"Created", Step::created, FileSystem::local},
                                           HeldSave{"Locked", Step::locked, FileSystem::local},
                                           HeldSave{"Written", Step::written, FileSystem::local},
                                           HeldSave{"Named", Step::named, FileSystem::local},
                                           HeldSave{"CreatedWithoutAnonymousFiles", Step::created, FileSystem::noAnonymousFiles},
                                           HeldSave{"LockedWithoutAnonymousFiles", Step::locked, FileSystem::noAnonymousFiles},
                                           HeldSave{"NamedWithoutAnonymousFiles", Step::named, FileSystem::noAnonymousFiles},
                                           HeldSave{"WrittenWithoutAnonymousFiles", Step::written, FileSystem::noAnonymousFiles},
                                           HeldSave{"CreatedOnFuse", Step::created, FileSystem::fuse},
                                           HeldSave{"LockedOnFuse", Step::locked, FileSystem::fuse},
                                           HeldSave{"NamedOnFuse", Step::named, FileSystem::fuse},
                                           HeldSave{"WrittenOnFuse", Step::written, FileSystem::fuse}),
                         [](const auto& info) { return std::string(info.param.name); });

// A save killed before its temporary file had its public name (on a file system without
// anonymous files: made under its private ".new" name, locked or not yet) leaves that file
// behind. The next save of the same file removes it, naming it, as it removes a ".tmp"
// leftover; so does the folders' clean-up. Another target's private file stays.
TEST(FileManagerReplace, APrivateFileOfAKilledSaveIsRemovedByTheNextSave) {
    for (const Step step : {Step::created, Step::locked}) {
        for (const bool byFolderCleanUp : {false, true}) {
            SCOPED_TRACE(std::string(step == Step::created ? "killed before its lock" : "killed once locked") +
                         (byFolderCleanUp ? ", the folders' clean-up" : ", the next save"));
            TempFolder tmp;
            const std::string song = tmp / "song.mid";
            writeBytes(song, "old song");
            const std::string otherTarget = ".other.mid.0123456789ab.new";
            writeBytes(tmp / otherTarget, "");
            pauseAt = step;
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::alarm(60);
                writeAsOn(FileSystem::noAnonymousFiles);
                file_manager_testing::onWriteStep(stopAtChosenStep);
                (void)FileManager().writeAtomically(song, "a save that is killed");
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << "the save did not reach its step: status " << status;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            std::string leftover;
            for (const auto& name : namesIn(tmp.path())) {
                if (name != "song.mid" && name != otherTarget) leftover = name;
            }
            ASSERT_TRUE(FileManager::isPrivateTemporaryWriteName(leftover)) << leftover;
            for (const auto& name : namesIn(tmp.path())) makeOld(tmp / name);

            testing_support::CapturedOutput out;
            FileManager fm;
            if (byFolderCleanUp) {
                EXPECT_EQ(fm.removeStaleTemporaryWrites(tmp.path(), std::chrono::seconds(60), "mid"),
                          (std::vector<std::string>{otherTarget, leftover}));
                auto lines = out.lines();  // in the folder's order
                std::sort(lines.begin(), lines.end());
                EXPECT_EQ(lines, (std::vector<std::string>{removedLine(tmp.path(), otherTarget, "other.mid"),
                                                           removedLine(tmp.path(), leftover, "song.mid")}));
            } else {
                ASSERT_TRUE(fm.writeAtomically(song, "new song"));
                EXPECT_EQ(out.lines(), std::vector<std::string>{removedLine(tmp.path(), leftover, "song.mid")});
                EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{otherTarget, "song.mid"}));
                EXPECT_EQ(readBytes(song), "new song");
            }
        }
    }
}

// ---- What protects a file, kept by a replace ----

constexpr const char* kAccessList = "system.posix_acl_access";
constexpr const char* kDefaultList = "system.posix_acl_default";

// An access control list as the system stores it: version 2, then (tag, permissions, id)
// entries in the system's order.
std::string aclBytes(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
    std::string bytes;
    auto put = [&bytes](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(char((value >> (8 * i)) & 0xff));
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return bytes;
}

constexpr std::uint16_t kOwnerEntry = 0x01, kUserEntry = 0x02, kGroupEntry = 0x04, kMaskEntry = 0x10,
                        kOtherEntry = 0x20;
constexpr std::uint32_t kNoId = 0xffffffff;

// 0600 plus read and write for the user "nobody" (mask rw): ls shows 0660.
const std::string kSharedWithNobody = aclBytes({{kOwnerEntry, 6, kNoId},
                                                {kUserEntry, 6, 65534},
                                                {kGroupEntry, 0, kNoId},
                                                {kMaskEntry, 6, kNoId},
                                                {kOtherEntry, 0, kNoId}});

// The user's attributes and the access control list of a file (others the system may add,
// such as security labels, left out).
std::map<std::string, std::string> attributesOf(const std::string& path) {
    std::map<std::string, std::string> found;
    char names[4096];
    const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
    EXPECT_GE(size, 0) << std::strerror(errno);
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
        const std::string_view name = names + at;
        if (!name.starts_with("user.") && name != kAccessList) continue;
        char value[4096];
        const ssize_t length = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
        if (length >= 0) found[names + at] = std::string(value, std::size_t(length));
    }
    return found;
}

// Whether the folder takes user attributes and access control lists; the reason when not.
std::optional<std::string> attributesUnsupportedIn(const std::string& folder) {
    const std::string probe = folder + "/probe";
    writeBytes(probe, "");
    std::optional<std::string> why;
    if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) {
        why = std::string("no user attributes here: ") + std::strerror(errno);
    } else if (::setxattr(probe.c_str(), kAccessList, kSharedWithNobody.data(), kSharedWithNobody.size(), 0) != 0) {
        why = std::string("no access control lists here: ") + std::strerror(errno);
    }
    ::unlink(probe.c_str());
    return why;
}

struct Protection {
    const char* name;
    bool fileList;                  // the old file has the list shared with nobody (and user attributes)
    bool folderDefault;             // the folder gives new files the list shared with nobody
    std::optional<mode_t> given;    // permissions the save gives
    mode_t expectedMode;
    bool expectedList;              // the new file has the old file's list
};

void PrintTo(const Protection& row, std::ostream* os) { *os << row.name; }

class FileManagerReplaceProtection : public ::testing::TestWithParam<Protection> {};

// A replaced file keeps its access control list and the user's extended attributes with its
// mode; it takes no list from its folder that the old file did not have; given permissions are
// the whole access rule (no list), the user's attributes are kept all the same.
TEST_P(FileManagerReplaceProtection, TheNewFileIsProtectedAsTheOldOne) {
    const Protection& row = GetParam();
    TempFolder tmp;
    if (auto why = attributesUnsupportedIn(tmp.path())) GTEST_SKIP() << *why;
    const std::string path = tmp / "song.mid";
    writeBytes(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), row.fileList ? 0600 : 0640), 0);
    ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "studio", 6, 0), 0);
    ASSERT_EQ(::setxattr(path.c_str(), "user.take", "", 0, 0), 0);
    if (row.fileList) {
        ASSERT_EQ(::setxattr(path.c_str(), kAccessList, kSharedWithNobody.data(), kSharedWithNobody.size(), 0), 0);
    }
    if (row.folderDefault) {
        ASSERT_EQ(::setxattr(tmp.path().c_str(), kDefaultList, kSharedWithNobody.data(), kSharedWithNobody.size(), 0), 0);
    }
    const struct stat before = statOf(path);

    ASSERT_TRUE(FileManager().writeAtomically(path, "new", row.given));
    EXPECT_EQ(readBytes(path), "new");
    EXPECT_EQ(statOf(path).st_mode & 07777, row.expectedMode) << std::oct << (statOf(path).st_mode & 07777);
    if (!row.given) {
        EXPECT_EQ(statOf(path).st_mode & 07777, before.st_mode & 07777);
    }
    std::map<std::string, std::string> expected = {{"user.origin", "studio"}, {"user.take", ""}};
    if (row.expectedList) expected[kAccessList] = kSharedWithNobody;
    EXPECT_EQ(attributesOf(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileManagerReplaceProtection,
    ::testing::Values(Protection{"AccessListAndAttributes", true, false, std::nullopt, 0660, true},
                      Protection{"NoListWhereTheFolderGivesOne", false, true, std::nullopt, 0640, false},
                      Protection{"GivenPermissionsWithoutTheList", true, false, 0600, 0600, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file its owner made read-only keeps its attributes as well: an ordinary user's own file of
// mode 0444 (or a save that gives 0444) is replaced with its user attributes and the mode.
TEST(FileManagerReplace, AReadOnlyFileOfItsOwnKeepsItsAttributes) {
    TempFolder tmp;
    if (auto why = attributesUnsupportedIn(tmp.path())) GTEST_SKIP() << *why;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    tmp.makeFolder("mine");
    const std::string folder = tmp / "mine";
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    for (const std::optional<std::uint16_t> given : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{0444}}) {
        const std::string path = folder + "/song.mid";
        const auto result = testing_support::runAsOrdinaryUser([&] {
            writeBytes(path, "old");
            if (::setxattr(path.c_str(), "user.origin", "studio", 6, 0) != 0 || ::chmod(path.c_str(), 0444) != 0) {
                return std::string("set-up failed: ") + std::strerror(errno);
            }
            auto written = FileManager().writeAtomically(path, "new", given);
            return written ? std::string("saved") : written.error().localizedDescription;
        });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "saved") << (given ? "given 0444" : "kept mode");
        EXPECT_EQ(readBytes(path), "new");
        EXPECT_EQ(statOf(path).st_mode & 07777, 0444u);
        EXPECT_EQ(attributesOf(path), (std::map<std::string, std::string>{{"user.origin", "studio"}}));
        EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"song.mid"}));
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

// A user who may replace another user's file (one in the user's own folder; in a folder open
// to all another user's file is refused before anything else) but may not read the attributes
// it carries is refused: one line says so, the file stays as it was, owner, attributes and
// all, and no temporary file is left.
TEST(FileManagerReplace, AFileWhoseAttributesCannotBeKeptIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of several users need the superuser to lay out";
    TempFolder tmp;
    if (auto why = attributesUnsupportedIn(tmp.path())) GTEST_SKIP() << *why;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    tmp.makeFolder("mine");
    const std::string folder = tmp / "mine";
    ASSERT_EQ(::chown(folder.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string path = folder + "/song.mid";
    writeBytes(path, "daemon's song");
    ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "studio", 6, 0), 0);
    ASSERT_EQ(::chown(path.c_str(), kDaemon, kDaemon), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

    const auto result = testing_support::runAsOrdinaryUser([&] {
        testing_support::CapturedOutput out;
        auto written = FileManager().writeAtomically(path, "nobody's song");
        return (written ? std::string("saved") : std::to_string(written.error().code) + " " +
                                                     written.error().localizedDescription) +
               "\n" + out.errorText();
    });
    ASSERT_TRUE(result.has_value());
    const std::string refusal =
        "The file \xE2\x80\x9Csong.mid\xE2\x80\x9D couldn\xE2\x80\x99t be saved: its access control list or extended "
        "attributes could not be kept (Permission denied), so the file was left as it was. Save it under another "
        "name, or let the file\xE2\x80\x99s owner save it.";
    EXPECT_EQ(*result, "513 " + refusal + "\n" + refusal + "\n");
    EXPECT_EQ(readBytes(path), "daemon's song");
    EXPECT_EQ(statOf(path).st_uid, kDaemon);
    EXPECT_EQ(attributesOf(path), (std::map<std::string, std::string>{{"user.origin", "studio"}}));
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"song.mid"}));
}

}  // namespace
