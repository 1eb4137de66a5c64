// Every save of the system writes a regular file, along a path no other user controls. Saves go
// through the file manager's atomic write (MIDI files through MusicSequenceFileCreate, settings
// through UserDefaults, presets and downloads above this layer): a named pipe, a socket, a
// device or a folder at the name stays as it is and the save is refused, its error (and the
// caller's line) saying what stands there; a path
// that passes another user's link or folder below a shared folder (at any depth) is refused and
// writes nothing where that user points. Checked on the raw file system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/avfoundation/WavFloatHeader.h"
#include "platform/avfoundation/WavRecording.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileManagerTesting.h"
#include "platform/foundation/OutputFile.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/AudioFixtures.h"
#include "support/FifoGuard.h"
#include "support/MusicSequenceHelpers.h"
#include "support/SharedFolderLayout.h"
#include "support/TempFolder.h"
#include "support/UnprivilegedChild.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

struct Node {
    const char* kind;  // as the refusal names it
    std::function<bool(const std::string&)> make;
    bool needsRoot;
};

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

const std::vector<Node>& nodes() {
    static const std::vector<Node> list = {
        {"a named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, false},
        {"a socket", makeSocket, false},
        // A device of its own, the same as /dev/full: a save that took it would take the machine's.
        {"a device", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; }, true},
        {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }, false},
    };
    return list;
}

struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// What stands at the name after the save: the same node, untouched.
void expectSameNode(const std::string& path, const struct stat& before) {
    const struct stat after = lstatOf(path);
    EXPECT_EQ(after.st_mode, before.st_mode) << path;
    EXPECT_EQ(after.st_ino, before.st_ino) << path;
    EXPECT_EQ(after.st_rdev, before.st_rdev) << path;
}

TEST(SaveTarget, ANodeThatIsNoRegularFileStaysAndTheSaveIsRefusedWithALine) {
    for (const auto& node : nodes()) {
        SCOPED_TRACE(node.kind);
        if (node.needsRoot && ::geteuid() != 0) continue;  // only the superuser makes devices
        TempFolder tmp;
        const std::string target = tmp / "song.mid";
        ASSERT_TRUE(node.make(target));
        const struct stat before = lstatOf(target);

        {  // The atomic write itself: its error says what stands there (the caller's line shows it).
            auto written = FileManager().writeAtomically(target, "new song");
            ASSERT_FALSE(written);
            const std::string expected = "The file \xE2\x80\x9C" + target + "\xE2\x80\x9D couldn\xE2\x80\x99t be saved because it is " +
                                         node.kind + ", not a regular file; it was left as it is. Give the name of a "
                                         "new file or of a regular file.";
            EXPECT_EQ(written.error().localizedDescription, expected);
            expectSameNode(target, before);
            // A new file's write leaves it too: the name is taken.
            auto made = FileManager().writeNewFileAtomically(target, "new song");
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().code, 516);
            expectSameNode(target, before);
        }
        {  // A MIDI file save (MIDISequence::saveToFile and every MIDI save of the library).
            seq_test::OwnedSequence s;
            seq_test::note(s.newTrack(), 0.0, 0, 60);
            EXPECT_EQ(MusicSequenceFileCreate(s, URL::fileURL(target), kMusicSequenceFile_MIDIType,
                                              kMusicSequenceFileFlags_EraseFile, 0),
                      kMusicSequenceErr_NotAFile);
            EXPECT_EQ(MusicSequenceFileErrorReason(kMusicSequenceErr_NotAFile), "Not a regular file");
            expectSameNode(target, before);
        }
        // Nothing else was left in the folder: no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

// The saves of the library through another user's link or folder below a shared folder: the
// atomic write, a MIDI file and the settings are refused and write nothing where the other
// user points; the same save along the user's own link goes through.
TEST(SaveTarget, APathThroughAnotherUsersLinkOrFolderBelowASharedFolderIsRefusedAtAnyDepth) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's links and folders need the superuser to lay out";
    for (const auto& way : testing_support::sharedFolderWays()) {
        SCOPED_TRACE(way.name);
        testing_support::SharedFolderLayout layout;
        if (layout.liesInASharedFolder()) GTEST_SKIP() << layout.root() << " lies in a shared folder already";
        const std::string path = layout / way.relative;

        testing_support::CapturedOutput out;
        auto written = FileManager().writeAtomically(path, "written");
        seq_test::OwnedSequence s;
        seq_test::note(s.newTrack(), 0.0, 0, 60);
        const OSStatus midi = MusicSequenceFileCreate(s, URL::fileURL(path), kMusicSequenceFile_MIDIType,
                                                      kMusicSequenceFileFlags_EraseFile, 0);
        bool settingsSaved = false;
        {
            testing_support::ScopedEnv config("XDG_CONFIG_HOME", fs::path(path).parent_path().string());
            auto suite = UserDefaults::suite("group.save-target");
            ASSERT_NE(suite, nullptr);
            settingsSaved = suite->setInteger(1, "saved");
        }
        if (way.refused) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().code, 513);
            EXPECT_NE(written.error().localizedDescription.find("which belongs to another user (uid 65534)"),
                      std::string::npos)
                << written.error().localizedDescription;
            EXPECT_EQ(out.errorLines().front(), written.error().localizedDescription);
            EXPECT_EQ(midi, kMusicSequenceErr_NoPermission);
            EXPECT_FALSE(settingsSaved);
            EXPECT_EQ(layout.privateFile(), "my own file");
            EXPECT_EQ(layout.privateNames(), std::vector<std::string>{"c.dat"});
            EXPECT_EQ(layout.theirFile(), "their file");
        } else {
            EXPECT_TRUE(written) << written.error().localizedDescription;
            EXPECT_EQ(midi, noErr);
            EXPECT_TRUE(settingsSaved);
            EXPECT_NE(layout.privateFile(), "my own file");
        }
    }
}

}  // namespace

namespace {

// In a shared folder a file of another user (or a hard link to one) is that user's: a save
// there would hand the saved content to them (the replaced file keeps its owner) or, without
// the superuser's rights, fail with a bare "Operation not permitted". It is refused with a line
// that says whose it is, and stays as it is; a file of this user's there is replaced.
TEST(SaveTarget, AnotherUsersFileInASharedFolderIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's files need the superuser to lay out";
    testing_support::SharedFolderLayout layout;
    if (layout.liesInASharedFolder()) GTEST_SKIP() << layout.root() << " lies in a shared folder already";
    struct Case {
        const char* name;
        std::string path;
        bool refused;
    };
    auto place = [&](const std::string& relative, uid_t owner) {
        std::ofstream(layout / relative) << "their file";
        EXPECT_EQ(::chown((layout / relative).c_str(), owner, owner), 0);
        return layout / relative;
    };
    const std::vector<Case> cases = {
        {"their file in the sticky shared folder", place("shared/their.dat", testing_support::SharedFolderLayout::kOther),
         true},
        {"their file in a folder open to all", place("open/their.dat", testing_support::SharedFolderLayout::kOther),
         true},
        {"my file in the shared folder", place("shared/mine.dat", ::geteuid()), false},
    };
    ASSERT_EQ(::link((layout / "shared/ndir/c.dat").c_str(), (layout / "shared/hard.dat").c_str()), 0);
    std::vector<Case> all = cases;
    all.push_back({"a hard link to their file in the shared folder", layout / "shared/hard.dat", true});
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        testing_support::CapturedOutput out;
        auto written = FileManager().writeAtomically(c.path, "written");
        seq_test::OwnedSequence s;
        seq_test::note(s.newTrack(), 0.0, 0, 60);
        const OSStatus midi = MusicSequenceFileCreate(s, URL::fileURL(c.path), kMusicSequenceFile_MIDIType,
                                                      kMusicSequenceFileFlags_EraseFile, 0);
        if (c.refused) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().code, 513);
            EXPECT_NE(written.error().localizedDescription.find("belongs to another user (uid 65534)"),
                      std::string::npos)
                << written.error().localizedDescription;
            ASSERT_FALSE(out.errorLines().empty());
            EXPECT_EQ(out.errorLines().front(), written.error().localizedDescription);
            EXPECT_EQ(midi, kMusicSequenceErr_NoPermission);
            EXPECT_EQ(TempFolder::readFile(c.path), "their file");
            struct stat st {};
            EXPECT_EQ(::lstat(c.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, testing_support::SharedFolderLayout::kOther);
        } else {
            EXPECT_TRUE(written) << written.error().localizedDescription;
            EXPECT_EQ(midi, noErr);
        }
    }
    EXPECT_EQ(layout.theirFile(), "their file");
}

}  // namespace

namespace {

// A refusal names the folders as they are reached: ".." in the path (or in a link's target)
// steps back out of the folder it follows, as the system does, and is not shown.
TEST(SaveTarget, ARefusalNamesTheFoldersWithoutStepsBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's links and folders need the superuser to lay out";
    testing_support::SharedFolderLayout layout;
    if (layout.liesInASharedFolder()) GTEST_SKIP() << layout.root() << " lies in a shared folder already";
    fs::create_symlink("../shared/mine", layout / "private/up");
    for (const std::string relative : {"shared/mine/../ndir/sub/c.dat", "private/up/../ndir/c.dat"}) {
        SCOPED_TRACE(relative);
        testing_support::CapturedOutput out;
        auto written = FileManager().writeAtomically(layout / relative, "written");
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().localizedDescription.find("the folder '" + (layout / "shared/ndir") +
                                                            "', which belongs to another user (uid 65534) in the "
                                                            "shared folder '" + (layout / "shared") + "'"),
                  std::string::npos)
            << written.error().localizedDescription;
    }
}

}  // namespace

namespace {

// ---- A network share that shows every item as one user's ----
//
// On a share mounted so (NFS with all_squash, a CIFS mount with uid=), every item shows the same
// owner, uid 65534 here, and the mode 0777, the items this user makes there included. That
// owner tells nobody apart, so it counts as this user's own for the folders on the way and for
// the file a save replaces: every save into the share's folders goes through. A link there may
// have been put by anyone and is still not followed, with a line that says why and what to do.
// Where this user's own new items show this user's uid (a sticky /tmp), an item of uid 65534 is
// another user's and the rule refuses it as before. The share is laid out with items of uid
// 65534 (which needs the superuser); the file system's showing of new items is the test hook's.

// The share: "share" (the mount's root) and "share/Music/Takes" of uid 65534, mode 0777; an
// earlier file of theirs in "share/Music", and "share/elsewhere", their link to a folder only
// this user may write ("private", which holds a file of this user's).
struct SquashedShare {
    static constexpr uid_t kSquashed = 65534;
    TempFolder root{std::filesystem::current_path().string()};
    SquashedShare() {
        root.makeFolder("private");
        ::chmod((root / "private").c_str(), 0700);
        root.write("private/c.dat", "my own file");
        root.makeFolder("share/Music/Takes");
        for (const char* folder : {"share", "share/Music", "share/Music/Takes"}) {
            ::chmod((root / folder).c_str(), 0777);
            EXPECT_EQ(::chown((root / folder).c_str(), kSquashed, kSquashed), 0);
        }
        root.write("share/Music/old.dat", "an earlier file");
        ::chmod((root / "share/Music/old.dat").c_str(), 0666);
        EXPECT_EQ(::chown((root / "share/Music/old.dat").c_str(), kSquashed, kSquashed), 0);
        std::filesystem::create_symlink("../private", root / "share/elsewhere");
        EXPECT_EQ(::lchown((root / "share/elsewhere").c_str(), kSquashed, kSquashed), 0);
    }
    std::string operator/(const std::string& relative) const { return root / relative; }
};

// One writer: saves `path`; empty on success, else its error's text.
struct SquashWriter {
    const char* name;
    std::function<std::string(const std::string& path)> save;
};

std::string textOf(const std::expected<void, Error>& done) { return done ? "" : done.error().localizedDescription; }

const std::vector<SquashWriter>& squashWriters() {
    static const std::vector<SquashWriter> writers = {
        {"atomic replace (presets, settings, downloads)",
         [](const std::string& p) { return textOf(FileManager().writeAtomically(p, "saved")); }},
        {"new file (a preset saved under a new name)",
         [](const std::string& p) {
             if (::access(p.c_str(), F_OK) == 0) return std::string();  // (only for new files)
             return textOf(FileManager().writeNewFileAtomically(p, "saved"));
         }},
        {"MIDI file",
         [](const std::string& p) {
             seq_test::OwnedSequence s;
             seq_test::note(s.newTrack(), 0.0, 0, 60);
             const OSStatus status = MusicSequenceFileCreate(s, URL::fileURL(p), kMusicSequenceFile_MIDIType,
                                                             kMusicSequenceFileFlags_EraseFile, 0);
             return status == noErr ? std::string() : MusicSequenceFileErrorReason(status);
         }},
        {"recording",
         [](const std::string& p) {
             auto made = WavRecording::create(p, 48000, 2);
             return made ? std::string() : made.error().localizedDescription;
         }},
        {"picture",
         [](const std::string& p) {
             auto view = std::make_shared<UIView>(CGRect{0, 0, 8, 8});
             std::string why;
             return ViewRenderer::render(*view)->writePNG(p, &why) ? std::string() : why;
         }},
        {"settings",
         [](const std::string& p) {
             testing_support::ScopedEnv config("XDG_CONFIG_HOME", fs::path(p).parent_path().string());
             auto suite = UserDefaults::suite("group.squashed-share");
             return suite && suite->setInteger(1, "saved") ? std::string() : std::string("not saved");
         }},
        {"folder chosen for an export",
         [](const std::string& p) {
             auto opened = openOutputFolder(fs::path(p).parent_path().string(), "The chosen folder", "test");
             if (!opened) return opened.error().localizedDescription;
             ::close(*opened);
             return std::string();
         }},
    };
    return writers;
}

TEST(SaveTarget, OnAShareThatShowsEveryItemAsOneUsersOnlyItsLinksAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "items of another uid need the superuser to lay out";
    struct Shape {
        const char* name;
        const char* relative;
        bool squashed;        // this user's new items there show uid 65534 too
        const char* refusal;  // a part of the refusal's text; "" when the save goes through
    };
    const std::vector<Shape> shapes = {
        {"a new file in a folder of the share", "share/Music/new.dat", true, ""},
        {"a new file two folders down", "share/Music/Takes/new.dat", true, ""},
        {"the earlier file, replaced", "share/Music/old.dat", true, ""},
        {"through a link in the share", "share/elsewhere/new.dat", true,
         "lies behind the symbolic link '{root}/share/elsewhere' in the shared folder '{root}/share', on a file system "
         "that shows every item as uid 65534's, yours included (a network share that maps every user to one): whose "
         "link it is cannot be told, so it is not followed; give the path the link leads to instead."},
        {"a folder of another user, where this user's items show this user's uid", "share/Music/new.dat", false,
         "which belongs to another user (uid 65534)"},
    };
    for (const auto& shape : shapes) {
        for (const auto& writer : squashWriters()) {
            SCOPED_TRACE(std::string(shape.name) + ", " + writer.name);
            SquashedShare share;
            for (fs::path p = fs::path(share.root.path()).parent_path(); p != p.parent_path(); p = p.parent_path()) {
                struct stat st {};
                if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0) GTEST_SKIP() << p << " is a shared folder";
            }
            if (shape.squashed) file_manager_testing::showMadeItemsAsOwnedBy(SquashedShare::kSquashed);
            testing_support::CapturedOutput out;
            const std::string path = share / shape.relative;
            const std::string error = writer.save(path);
            file_manager_testing::resetFailures();
            std::string refusal = shape.refusal;
            for (auto at = refusal.find("{root}"); at != std::string::npos; at = refusal.find("{root}"))
                refusal.replace(at, 6, share.root.path());
            const std::string name = writer.name;
            if (refusal.empty()) {
                EXPECT_EQ(error, "");
            } else if (name == "settings") {
                EXPECT_EQ(error, "not saved");  // the reason goes to standard error
                const std::string settings =
                    fs::path(path).parent_path().string() + "/qov-defaults/group.squashed-share.plist";
                EXPECT_NE(out.errorText().find("The settings in '" + settings + "' could not be saved: their folder "),
                          std::string::npos)
                    << out.errorText();
                EXPECT_NE(out.errorText().find(refusal), std::string::npos) << out.errorText();
            } else if (name == "MIDI file") {
                EXPECT_NE(error, "");  // the reason goes to standard error
                EXPECT_NE(out.errorText().find(refusal), std::string::npos) << out.errorText();
            } else {
                EXPECT_NE(error.find(refusal), std::string::npos) << error;
            }
            EXPECT_EQ(TempFolder::readFile(share / "private/c.dat"), "my own file");
            EXPECT_EQ(std::distance(fs::directory_iterator(share / "private"), fs::directory_iterator()), 1)
                << "nothing was made behind the link";
        }
    }
}

}  // namespace

namespace {

// ---- A file a recording is being written into ----
//
// A recording holds its file for as long as it writes it. Every save to that name, whichever
// path it takes, leaves the file to the recording and says so, with what to do; the take goes
// on into the file the name shows.
TEST(SaveTarget, EverySaveLeavesAFileARecordingIsBeingWrittenIntoToIt) {
    const std::string busy = "is being written by another program right now (or by ";
    const std::string whatToDo = "Wait until that one has ended, or give ";
    for (const auto& writer : squashWriters()) {
        const std::string name = writer.name;
        // (A save under a new name never meets an existing file; a chosen folder is no file.)
        if (name.starts_with("new file") || name.starts_with("folder chosen")) continue;
        SCOPED_TRACE(name);
        TempFolder tmp;
        const std::string path = tmp / "take.dat";
        // The settings writer saves into the settings folder below the path's folder.
        std::string recorded = path;
        if (name == "settings") {
            tmp.makeFolder("qov-defaults");
            recorded = tmp / "qov-defaults/group.squashed-share.plist";
        }
        auto recording = WavRecording::create(recorded, 48000, 2);
        ASSERT_TRUE(recording) << recording.error().localizedDescription;
        testing_support::CapturedOutput out;
        const std::string error = writer.save(path);
        EXPECT_NE(error, "") << "the save went through";
        // MIDI files and settings keep no text of their own: the line on standard error says it.
        const std::string said = name == "settings" || name == "MIDI file" ? out.errorText() : error;
        EXPECT_NE(said.find(busy), std::string::npos) << said;
        EXPECT_NE(said.find(whatToDo), std::string::npos) << said;
        const float frames[4] = {0.5f, -0.5f, 0.25f, -0.25f};
        ASSERT_TRUE((*recording)->append(frames, 2));
        recording->reset();
        const std::string bytes = TempFolder::readFile(recorded);
        ASSERT_EQ(bytes.substr(0, 4), "RIFF") << "the file the name shows is the recording's";
        EXPECT_EQ(bytes.size(), kWavFloatHeaderBytes + sizeof frames) << "the take is in the file the name shows";
    }
}

}  // namespace

namespace {

// ---- A folder the user may not write to, a read-only disk ----
//
// A save the system refuses for the folder (EACCES) or the disk (EROFS) says in its line what
// went wrong and what to do. Each case runs in a child: as an ordinary user, or with a
// read-only file system of its own mounted over the folder. (A MIDI file's writer gives only a
// status; the MIDI library's line says what to do.)

// Runs `body` in a child process with a read-only file system of its own over `folder` (in a
// mount namespace of the child's own); its text, "SKIP" where no such mount can be made.
std::optional<std::string> onAReadOnlyDisk(const std::string& folder, const std::function<std::string()>& body) {
    return testing_support::runInChild([&] {
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "mode=0755") == 0) {
            return body();
        }
        return std::string("SKIP");
    });
}

TEST(SaveTarget, ASaveRefusedForTheFolderOrTheDiskSaysWhatToDo) {
    struct Cause {
        const char* name;
        const char* words;  // the system's words for it
        const char* todo;   // what the line asks for
        const char* once;   // the cause, said once (the advice does not say it again)
        std::function<std::optional<std::string>(const std::string& folder, const std::function<std::string()>& body)> run;
    };
    const std::vector<Cause> causes = {
        {"a folder the user may not write to", "Permission denied", "hoose a folder you can write to", "ermission",
         [](const std::string&, const std::function<std::string()>& body) {
             return testing_support::runAsOrdinaryUser(body);
         }},
        {"a read-only disk", "Read-only file system", "hoose a folder on a disk you can write to", "ead-only",
         onAReadOnlyDisk},
    };
    for (const auto& cause : causes) {
        for (const auto& writer : squashWriters()) {
            const std::string name = writer.name;
            // (A chosen folder is only opened, and nothing is written into it by that.)
            if (name == "MIDI file" || name.starts_with("folder chosen")) continue;
            SCOPED_TRACE(std::string(cause.name) + ", " + name);
            TempFolder tmp;
            ::chmod(tmp.path().c_str(), 0755);
            tmp.makeFolder("closed");
            const std::string folder = tmp / "closed";
            ::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555);  // the superuser's: nobody else's to write
            const std::string path = folder + "/saved.dat";
            const auto text = cause.run(folder, [&] {
                testing_support::CapturedOutput out;
                const std::string error = writer.save(path);
                return error + "\x1f" + out.errorText();
            });
            ::chmod(folder.c_str(), 0755);
            ASSERT_TRUE(text) << "the child failed";
            if (*text == "SKIP") GTEST_SKIP() << "no read-only file system can be mounted here";
            const auto cut = text->find('\x1f');
            ASSERT_NE(cut, std::string::npos);
            // Settings keep no text of their own: the line on standard error says it.
            const std::string said = name == "settings" ? text->substr(cut + 1) : text->substr(0, cut);
            EXPECT_NE(said.find(cause.words), std::string::npos) << said;
            EXPECT_NE(said.find(cause.todo), std::string::npos) << said;
            const auto first = said.find(cause.once);
            EXPECT_EQ(said.find(cause.once, first + 1), std::string::npos) << "said twice: " << said;
            EXPECT_FALSE(fs::exists(path));
        }
    }
}

}  // namespace
