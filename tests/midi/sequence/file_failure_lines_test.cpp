// The lines of a save or load that failed name the file and say why: the system's reason (a
// full disk, a missing folder, a folder in the file's place) or the reader's limit the file
// passes, besides the status the Part's lines carry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "midi/sequence/MIDISequence.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/foundation/URL.h"
#include "support/LargeMidiFiles.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;
using large_midi::Bytes;

std::string quoted(const std::string& path) { return "\xE2\x80\x9C" + path + "\xE2\x80\x9D"; }

// A song of one note, saved to `path`; the first line it printed and its save status.
std::pair<std::string, OSStatus> save(const std::string& path) {
    testing_support::MidiTranscript transcript;
    auto song = MIDISequence::make();
    seq_test::note(song->getTrack(0), 0.0, 0, 60);
    song->saveToFile(URL::fileURL(path));
    const Lines lines = transcript.take();
    return {lines.empty() ? std::string() : lines.front(), song->getSaveStatus()};
}

// A small tmpfs mounted on `folder` while it lives (as root, where mounts are allowed).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
        std::filesystem::create_directory(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Writes a file until the file system holds no more.
    void fill() const {
        std::ofstream filler(folder_ + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST(FileFailureLines, AFailedSaveNamesTheFileAndTheSystemsReason) {
    testing_support::TempFolder dir;
    const std::string intoMissing = dir.path() + "/missing/song.mid";
    const std::string ontoFolder = dir.path() + "/folder.mid";
    std::filesystem::create_directory(ontoFolder);
    const std::string head = "MIDISequence::Fehler: Die MIDI Datei konnte nicht gespeichert werden. : ";
    struct Case {
        const char* name;
        std::string path;
        OSStatus status;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a folder that does not exist", intoMissing, kMusicSequenceErr_FileNotFound, "No such file or directory"},
        {"a folder where the file should be", ontoFolder, kMusicSequenceErr_NotAFile, "Not a regular file"},
    };
    for (const auto& c : cases) {
        const auto [line, status] = save(c.path);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(line, head + std::to_string(c.status) + " (" + quoted(c.path) + ": " + c.reason + ")") << c.name;
    }
}

// A folder that may not be written, or a read-only disk: the line says what to do as well. The
// platform call is made to fail with the status it gives for each.
TEST(FileFailureLines, ASaveTheFolderOrTheDiskRefusesSaysWhatToDo) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    struct Case {
        OSStatus status;
        std::string reason;
        std::string remedy;
    };
    const std::vector<Case> cases = {
        {kMusicSequenceErr_NoPermission, "Permission denied",
         "W\xC3\xA4hlen Sie einen Ordner, in den Sie schreiben d\xC3\xBCrfen."},
        {kMusicSequenceErr_VolumeReadOnly, "Read-only file system",
         "Das Laufwerk ist schreibgesch\xC3\xBCtzt: W\xC3\xA4hlen Sie einen Ordner auf einem Laufwerk, auf das Sie "
         "schreiben d\xC3\xBCrfen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        music_sequence_testing::failCall("MusicSequenceFileCreate", c.status);
        const auto [line, status] = save(path);
        music_sequence_testing::resetFailures();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(line, "MIDISequence::Fehler: Die MIDI Datei konnte nicht gespeichert werden. : " +
                            std::to_string(c.status) + " (" + quoted(path) + ": " + c.reason + ") " + c.remedy);
    }
}

// A disk with no space left: a small tmpfs, filled up. Where no file system can be mounted
// the platform call is made to fail with the status it gives for it.
TEST(FileFailureLines, ASaveOntoAFullDiskSaysSoAndKeepsTheOldFile) {
    testing_support::TempFolder dir;
    SmallFileSystem disk(dir.path() + "/disk");
    const std::string path = dir.path() + "/disk/song.mid";
    if (disk.mounted()) {
        std::ofstream(path) << "old";
        disk.fill();
    } else {
        music_sequence_testing::failCall("MusicSequenceFileCreate", kMusicSequenceErr_DiskFull);
    }
    const auto [line, status] = save(path);
    music_sequence_testing::resetFailures();
    EXPECT_EQ(status, kMusicSequenceErr_DiskFull);
    EXPECT_EQ(line, "MIDISequence::Fehler: Die MIDI Datei konnte nicht gespeichert werden. : -34 (" + quoted(path) +
                        ": No space left on device)");
    if (disk.mounted()) {
        std::ifstream in(path);
        std::string old;
        in >> old;
        EXPECT_EQ(old, "old");
    }
}

// One chunk of `events` controller changes in running status.
Bytes denseFile(std::size_t events) {
    Bytes body = {0x00, 0xB0, 0x07, 0x00};
    body.reserve(3 * events + 8);
    for (std::size_t i = 1; i < events; ++i) body.insert(body.end(), {0x00, 0x07, static_cast<std::uint8_t>(i & 0x7F)});
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    large_midi::appendChunk(file, body);
    return file;
}

// One chunk with a sequencer-specific meta event of `size` data bytes.
Bytes metaFile(std::uint32_t size) {
    Bytes body = {0x00, 0xFF, 0x7F};
    large_midi::putVlq(body, size);
    body.resize(body.size() + size, 0x11);
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    large_midi::appendChunk(file, body);
    return file;
}

TEST(FileFailureLines, AFailedLoadNamesTheFileAndWhyItCouldNotBeRead) {
    testing_support::TempFolder dir;
    const std::string text = dir.path() + "/notes.txt";
    std::ofstream(text) << "these are not MIDI data";
    const std::string manyEvents = dir.path() + "/many-events.mid";
    seq_test::writeFileBytes(manyEvents, denseFile(kMusicSequenceMaxFileEvents + 1));
    const std::string muchData = dir.path() + "/much-data.mid";
    seq_test::writeFileBytes(muchData, metaFile(static_cast<std::uint32_t>(kMusicSequenceMaxFileDataBytes) + 1));
    const std::string huge = dir.path() + "/huge.mid";  // sparse: takes no room on the disk
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMusicSequenceMaxFileBytes) + 1), 0);
        ::close(fd);
    }
    // Valid files the library does not read: before, "keine gültige Standard MIDI Datei".
    const Bytes track = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
    const std::string formatTwo = dir.path() + "/format2.mid";
    Bytes two = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 2, 0x01, 0xE0};
    for (int i = 0; i < 2; ++i) two.insert(two.end(), track.begin(), track.end());
    seq_test::writeFileBytes(formatTwo, two);
    const std::string smpte = dir.path() + "/smpte.mid";
    Bytes frames = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0xE7, 0x28};
    frames.insert(frames.end(), track.begin(), track.end());
    seq_test::writeFileBytes(smpte, frames);
    struct Case {
        const char* name;
        std::string path;
        OSStatus status;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"not a MIDI file", text, kMusicSequenceErr_InvalidFile, "keine gültige Standard MIDI Datei"},
        {"format 2", formatTwo, kMusicSequenceErr_FileFormat2,
         "eine gültige Standard MIDI Datei im Format 2 (unabhängige Stücke), das die Bibliothek nicht liest (sie "
         "liest die Formate 0 und 1)"},
        {"SMPTE frames", smpte, kMusicSequenceErr_SMPTEDivision,
         "eine gültige Standard MIDI Datei mit SMPTE Zeitbasis (Frames je Sekunde), die die Bibliothek nicht liest "
         "(sie liest Dateien mit Ticks je Viertelnote)"},
        {"missing", dir.path() + "/none.mid", kMusicSequenceErr_FileNotFound, "No such file or directory"},
        {"a folder", dir.path(), kMusicSequenceErr_NotAFile, "Not a regular file"},
        // A path through a file names nothing: no folder, no device stands there.
        {"a path through a file", text + "/song.mid", kMusicSequenceErr_FileNotFound, "No such file or directory"},
        {"one event past the cap", manyEvents, kMusicSequenceErr_TooManyEvents, "mehr als 4194304 Events"},
        {"one data byte past the cap", muchData, kMusicSequenceErr_TooMuchData,
         "mehr als 32 MiB Daten in Meta und SysEx Events"},
        {"one byte past the file size cap", huge, kMusicSequenceErr_FileTooLong, "mehr als 96 MiB"},
    };
    for (const auto& c : cases) {
        testing_support::MidiTranscript transcript;
        auto song = MIDISequence::make();
        song->loadFromFile(URL::fileURL(c.path));
        const Lines lines = transcript.take();
        EXPECT_EQ(song->getLoadStatus(), c.status) << c.name;
        ASSERT_EQ(lines.size(), 2u) << c.name;  // the status and the reason, once
        EXPECT_EQ(lines[0], "MIDISequence::Fehler: " + std::to_string(c.status) + ". ") << c.name;
        EXPECT_EQ(lines[1], "Die MIDI Datei konnte nicht geladen werden. " + quoted(c.path) + ": " + c.reason + ".")
            << c.name;
        EXPECT_EQ(song->getNumberOfTracks(), 16) << c.name;
    }
}

}  // namespace
