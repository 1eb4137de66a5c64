// The MIDI library's save (MIDISequence::saveToFile, which every MIDI save of the library ends
// in: patterns, recorders, phrases, the sequencer) run as a user runs it, through the guide's
// example program: a named pipe, a socket or a device named as the file to write stays as it
// is, and so does a file behind another user's link or folder below a shared folder; the
// program says why and ends with status 1.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/SharedFolderLayout.h"
#include "support/TempFolder.h"

namespace {

// A small song the example reads.
std::string writeSong(const testing_support::TempFolder& dir) {
    const std::string song = dir.path() + "/song.mid";
    const char bytes[] = "MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\x0C\0\x90\x3C\x64\x60\x80\x3C\0\0\xFF\x2F\0";
    std::ofstream(song, std::ios::binary).write(bytes, sizeof bytes - 1);
    return song;
}

bool makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST(MidiSaveTarget, ANamedPipeASocketOrADeviceStaysAndTheSaveSaysWhy) {
    struct Node {
        const char* name;
        std::function<bool(const std::string&)> make;
        bool needsRoot;
    };
    const std::vector<Node> nodes = {
        {"named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, false},
        {"socket", makeSocket, false},
        // A device of its own, the same as /dev/full.
        {"device", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; }, true},
    };
    for (const auto& node : nodes) {
        SCOPED_TRACE(node.name);
        if (node.needsRoot && ::geteuid() != 0) continue;  // only the superuser makes devices
        testing_support::TempFolder dir;
        const std::string song = writeSong(dir);
        const std::string out = dir.path() + "/out.mid";
        ASSERT_TRUE(node.make(out));
        struct stat before {};
        ASSERT_EQ(::lstat(out.c_str(), &before), 0);

        testing_support::ProgramRun run(QOV_MIDI_EXAMPLE_TRANSPOSE, {song, out}, {}, dir.path() + "/run");
        EXPECT_EQ(run.wait(60.0), 1) << run.output() << run.errors();
        EXPECT_NE(run.errors().find("Die MIDI Datei konnte nicht gespeichert werden. : -1302 (\xE2\x80\x9C" + out +
                                    "\xE2\x80\x9D: Not a regular file)"),
                  std::string::npos)
            << run.errors();
        EXPECT_NE(run.errors().find(": cannot write " + out), std::string::npos) << run.errors();
        struct stat after {};
        ASSERT_EQ(::lstat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
}

TEST(MidiSaveTarget, AFileBehindAnotherUsersLinkOrFolderBelowASharedFolderIsNotWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's links and folders need the superuser to lay out";
    for (const auto& way : testing_support::sharedFolderWays()) {
        SCOPED_TRACE(way.name);
        testing_support::SharedFolderLayout layout;
        if (layout.liesInASharedFolder()) GTEST_SKIP() << layout.root() << " lies in a shared folder already";
        testing_support::TempFolder dir;
        const std::string song = writeSong(dir);
        const std::string out = layout / way.relative;

        testing_support::ProgramRun run(QOV_MIDI_EXAMPLE_TRANSPOSE, {song, out}, {}, dir.path() + "/run");
        const int status = run.wait(60.0);
        if (way.refused) {
            EXPECT_EQ(status, 1) << run.output() << run.errors();
            EXPECT_NE(run.errors().find("which belongs to another user (uid 65534)"), std::string::npos) << run.errors();
            EXPECT_EQ(layout.privateFile(), "my own file");
            EXPECT_EQ(layout.theirFile(), "their file");
        } else {
            EXPECT_EQ(status, 0) << run.output() << run.errors();
            EXPECT_EQ(layout.privateFile().substr(0, 4), "MThd");
        }
    }
}

}  // namespace
