// The window's last picture (--dump-frame) as the program writes it, by the rules of the
// recording's file: a name planted to redirect it (a final link, another user's file, another
// user's link in a shared folder on the way) is refused, the file it points at stays as it
// was, standard error says why and the program ends with status 1, as for a refused
// recording; one that cannot be written whole leaves the earlier picture as it was. Files are
// judged by their raw bytes and by the link itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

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

// The writers of pictures the user names: the program's --dump-frame, the tools' --out and the
// plug-in window's --dump (in a window, where a virtual display can be had). Each gets the
// picture's path where "{}" stands.
struct PictureWriter {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string linePrefix;  // what its line on standard error starts with, the path at "{}"
    bool window = false;     // needs a display
};

std::vector<std::string> withPath(std::vector<std::string> args, const std::string& path) {
    for (auto& a : args) {
        if (a == "{}") a = path;
    }
    return args;
}

std::string withPath(const std::string& text, const std::string& path) {
    const auto at = text.find("{}");
    return at == std::string::npos ? text : text.substr(0, at) + path + text.substr(at + 2);
}

const std::vector<PictureWriter>& pictureWriters() {
    static const std::vector<PictureWriter> writers = {
        {"qov-dudurod --dump-frame", kProgram, {"--headless", "--audio", "null", "--script", "quit", "--dump-frame", "{}"},
         "qov-dudurod: the window's picture could not be written to '{}': "},
        {"qov-render-panel --out", QOV_RENDER_PANEL, {"--size", "2048x2048", "--out", "{}"},
         "qov-render-panel: cannot write '{}': "},
        {"qov-plugin-window --out", QOV_PLUGIN_WINDOW, {"--headless", "--size", "2048x2048", "--out", "{}"},
         "qov-plugin-window: cannot write {}: "},
        // (a script whose one line is "png " and the picture's path)
        {"qov-plugin-window's script png", QOV_PLUGIN_WINDOW, {"--headless", "--size", "2048x2048", "--script", "/dev/null/png"},
         "qov-plugin-window: line 1: cannot write {}: "},
#ifdef QOV_XVFB_RUN
        {"qov-plugin-window --dump", QOV_XVFB_RUN,
         {"-a", "-s", "-screen 0 1024x768x24", QOV_PLUGIN_WINDOW, "--size", "800x600", "--script", "/dev/null/none",
          "--dump", "{}"},
         "qov-plugin-window: cannot write {}: ", true},
#endif
    };
    return writers;
}

// How a write fails: a file-size limit (ulimit -f, in KiB) or a full disk (an 8 KiB tmpfs in a
// mount namespace of its own, skipped where the system allows none).
enum class Limit { fileSize, fullDisk };

// A picture that cannot be written whole (the file-size limit, a full disk) leaves the picture
// that was there as it was, bytes and permissions, and nothing else in its folder; the writer
// says why on standard error, in its own line, and ends with status 1.
TEST(ProgramPicture, ThatCannotBeWrittenWholeLeavesTheEarlierPictureAndSaysWhy) {
    const std::string earlier = "an earlier picture";
    for (const Limit limit : {Limit::fileSize, Limit::fullDisk}) {
        for (const auto& writer : pictureWriters()) {
            if (writer.window && limit == Limit::fullDisk) continue;  // no display in the namespace
            const std::string reason = limit == Limit::fileSize ? "File too large" : "No space left on device";
            SCOPED_TRACE(std::string(writer.name) + ", " + reason);
            TempFolder temp;
            const std::string folder = temp / "pictures";
            const std::string path = folder + "/frame.png";
            const std::string copied = temp / "copied.png";  // the picture, copied out of the namespace
            std::filesystem::create_directories(folder);
            std::vector<std::string> tool = withPath(writer.args, path);
            for (auto& a : tool) {
                if (a == "/dev/null/none") a = temp / "empty.script";
                if (a == "/dev/null/png") a = temp / "png.script";
            }
            temp.write("empty.script", "");
            temp.write("png.script", "png " + path + "\n");
            tool.insert(tool.begin(), writer.program);

            std::string runner;
            std::vector<std::string> args;
            if (limit == Limit::fileSize) {
                temp.write("pictures/frame.png", earlier);
                ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
                // The log goes where no limit holds.
                runner = "/bin/bash";
                args = {"-c", "ulimit -f 1 && exec \"$@\" > /dev/null", "bash"};
            } else {
                ProgramRun probe("/usr/bin/unshare",
                                 {"-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=8k tmpfs \"$0\"", folder}, {},
                                 temp / "probe");
                if (probe.wait(30) != 0) {
                    std::cout << "no mount namespace for a small tmpfs here, skipped: " << probe.errors();
                    continue;
                }
                // The earlier picture is made on the small disk; afterwards the picture and the
                // folder's listing are copied out before the namespace goes.
                runner = "/usr/bin/unshare";
                args = {"-rm", "/bin/bash", "-c",
                        "mount -t tmpfs -o size=8k tmpfs \"$0\" || exit 99; printf '%s' \"$1\" > \"$0/frame.png\" && "
                        "chmod 640 \"$0/frame.png\" || exit 98; dir=$0; out=$2; shift 2; \"$@\" > /dev/null; "
                        "status=$?; cp -p \"$dir/frame.png\" \"$out\"; ls -A \"$dir\" > \"$out.names\"; exit $status",
                        folder, earlier, copied};
            }
            args.insert(args.end(), tool.begin(), tool.end());
            ProgramRun run(runner, args, {{"LSAN_OPTIONS", testing_support::lsanOptionsForExactErrors()}}, temp / "run");
            EXPECT_EQ(run.wait(120), 1) << run.output() << run.errors();
            EXPECT_NE(run.errors().find(withPath(writer.linePrefix, path) + "it could not be written: " + reason +
                                        ". The file that was there is kept as it was.\n"),
                      std::string::npos)
                << run.errors();
            const std::string picture = limit == Limit::fileSize ? path : copied;
            EXPECT_EQ(TempFolder::readFile(picture), earlier);
            struct stat st {};
            ASSERT_EQ(::stat(picture.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            std::string names;
            if (limit == Limit::fileSize) {
                for (const auto& item : std::filesystem::directory_iterator(folder)) names += item.path().filename().string() + "\n";
            } else {
                names = TempFolder::readFile(copied + ".names");
            }
            EXPECT_EQ(names, "frame.png\n") << "no half-written file is left";
        }
    }
}

}  // namespace
