// The window's last picture (--dump-frame) as the program writes it, by the rules of the
// recording's file: a name planted to redirect it (a final link, another user's file, another
// user's link in a shared folder on the way) is refused, the file it points at stays as it
// was, standard error says why and the program ends with status 1, as for a refused
// recording. Files are judged by their raw bytes and by the link itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/FifoGuard.h"
#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::TempFolder;

const std::string kProgram = QOV_PROGRAM;
constexpr uid_t kOtherUser = 65534;

// A case laid out in a temp folder: the path given to --dump-frame, the file a wrong write
// would change (and what it holds), and why the program refuses.
struct Planted {
    std::string path;
    std::string victim;
    std::string victimBytes;
    std::string reason;
};

struct RefusedPicture {
    const char* name;
    bool needsRoot;  // another user's file or link can only be laid out by the superuser
    Planted (*lay)(const TempFolder&);
};

void PrintTo(const RefusedPicture& row, std::ostream* os) { *os << row.name; }

const std::string kNotRegular = ", not a regular file; give the name of a new file or of an existing regular file.";

// A link named like the picture, aimed at a file the user did not name: never followed.
Planted finalLink(const TempFolder& temp) {
    temp.write("secret", "my own file");
    std::filesystem::create_symlink(temp / "secret", temp / "frame.png");
    return {temp / "frame.png", temp / "secret", "my own file", "it is a symbolic link" + kNotRegular};
}

// Another user's file under the picture's name, in a shared folder: never written.
Planted anotherUsersFile(const TempFolder& temp) {
    temp.makeFolder("shared");
    EXPECT_EQ(::chmod((temp / "shared").c_str(), 01777), 0);
    temp.write("shared/frame.png", "their own file");
    EXPECT_EQ(::chown((temp / "shared/frame.png").c_str(), kOtherUser, kOtherUser), 0);
    return {temp / "shared/frame.png", temp / "shared/frame.png", "their own file",
            "it belongs to another user (uid 65534); give the name of a new file or of an existing regular file of "
            "your own."};
}

// "shared/sub", another user's link in a folder every user may write (sticky), points into a
// folder only this user may write: the folder part of the path does not follow it.
Planted anotherUsersLinkOnTheWay(const TempFolder& temp) {
    temp.makeFolder("private");
    EXPECT_EQ(::chmod((temp / "private").c_str(), 0700), 0);
    temp.write("private/frame.png", "only root writes here");
    temp.makeFolder("shared");
    EXPECT_EQ(::chmod((temp / "shared").c_str(), 01777), 0);
    std::filesystem::create_symlink(temp / "private", temp / "shared/sub");
    EXPECT_EQ(::lchown((temp / "shared/sub").c_str(), kOtherUser, kOtherUser), 0);
    return {temp / "shared/sub/frame.png", temp / "private/frame.png", "only root writes here",
            "it lies behind the symbolic link '" + (temp / "shared/sub") +
                "', which belongs to another user (uid 65534) in the shared folder '" + (temp / "shared") +
                "', so it is not followed; give a path that does not pass through another user's link."};
}

// A named pipe without a reader: refused without being opened, so nothing waits for one.
Planted namedPipe(const TempFolder& temp) {
    testing_support::makeFifo(temp / "frame.png");
    return {temp / "frame.png", {}, {}, "it is a named pipe" + kNotRegular};
}

class ProgramPictureRefused : public ::testing::TestWithParam<RefusedPicture> {};

TEST_P(ProgramPictureRefused, LeavesTheTargetAsItWasSaysWhyAndEndsWithStatusOne) {
    if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "another user's items need the superuser to lay out";
    TempFolder temp;
    const Planted planted = GetParam().lay(temp);
    struct stat before {};
    ASSERT_EQ(::lstat(planted.path.c_str(), &before), 0);
    ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", "quit", "--dump-frame", planted.path},
                   {{"LSAN_OPTIONS", testing_support::lsanOptionsForExactErrors()}}, temp / "run");
    EXPECT_EQ(run.wait(30), 1) << run.output() << run.errors();
    EXPECT_EQ(run.errors(),
              "qov-dudurod: the window's picture could not be written to '" + planted.path + "': " + planted.reason + "\n");
    if (!planted.victim.empty()) EXPECT_EQ(TempFolder::readFile(planted.victim), planted.victimBytes);
    struct stat after {};
    ASSERT_EQ(::lstat(planted.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the planted item is still there, as it was";
    EXPECT_EQ(after.st_ino, before.st_ino);
}

INSTANTIATE_TEST_SUITE_P(Targets, ProgramPictureRefused,
                         ::testing::Values(RefusedPicture{"FinalLink", false, finalLink},
                                           RefusedPicture{"AnotherUsersFile", true, anotherUsersFile},
                                           RefusedPicture{"AnotherUsersLinkInASharedFolder", true, anotherUsersLinkOnTheWay},
                                           RefusedPicture{"NamedPipe", false, namedPipe}),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture that does not fit under a file-size limit is not left half written: the file is
// empty, standard error says why and the program ends with status 1.
TEST(ProgramPicture, ThatDoesNotFitIsLeftEmptyAndEndsWithStatusOne) {
    TempFolder temp;
    const std::string path = temp / "frame.png";
    temp.write("frame.png", "an earlier picture");
    // bash counts the limit in blocks of 1024 bytes; the window's picture takes far more. The
    // log goes where no limit holds.
    ProgramRun run("/bin/bash",
                   {"-c", "ulimit -f 1 && exec \"$0\" --headless --audio null --script quit --dump-frame \"$1\" > /dev/null",
                    kProgram, path},
                   {{"LSAN_OPTIONS", testing_support::lsanOptionsForExactErrors()}}, temp / "run");
    EXPECT_EQ(run.wait(30), 1) << run.output() << run.errors();
    EXPECT_EQ(run.errors(), "qov-dudurod: the window's picture could not be written to '" + path +
                                "': it could not be written: File too large.\n");
    EXPECT_EQ(TempFolder::readFile(path), "");
}

}  // namespace
