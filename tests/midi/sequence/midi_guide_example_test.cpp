// The MIDI library guide's example program (midi/examples/transpose_song.cpp), run as a user
// runs it: it loads a four-track song with drums on channel 9, raises every note but the drums'
// an octave and saves it. python3-mido judges the file it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/FixtureTools.h"
#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::commandOutput;
using testing_support::fixturePath;

std::string drumSong(const std::string& mode, const std::string& path) {
    const auto out =
        commandOutput("/usr/bin/python3 '" + fixturePath("midi") + "/mido_drum_song.py' " + mode + " '" + path + "'");
    return out.value_or("(python3-mido failed on " + path + ")");
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The reading of the song as the example must write it: every note off the drum channel an
// octave higher (the reading's lines sorted again), everything else as it was.
std::vector<std::string> transposed(const std::string& reading) {
    std::vector<std::string> out;
    for (const auto& line : linesOf(reading)) {
        std::istringstream in(line);
        std::string kind;
        int channel = 0, key = 0;
        long start = 0, end = 0;
        int velocity = 0;
        if ((in >> kind) && kind == "note" && (in >> channel >> key >> start >> end >> velocity) && channel != 9) {
            out.push_back("note " + std::to_string(channel) + " " + std::to_string(key + 12) + " " +
                          std::to_string(start) + " " + std::to_string(end) + " " + std::to_string(velocity));
        } else {
            out.push_back(line);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MidiGuideExample, KeepsEveryEventOfAMultiTrackSongWithADrumChannel) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/song.mid";
    const std::string out = dir.path() + "/song-up.mid";
    ASSERT_EQ(drumSong("write", in), "");
    const std::string before = drumSong("read", in);
    ASSERT_NE(before.find("note 9 38 480 599 110"), std::string::npos) << before;

    testing_support::ProgramRun run(QOV_MIDI_EXAMPLE_TRANSPOSE, {in, out}, {}, dir.path() + "/run");
    ASSERT_EQ(run.wait(60.0), 0) << run.output() << run.errors();

    // Every note of every track (the drums unchanged, the rest an octave up), every program
    // change, controller, name, tempo and time signature, each once.
    EXPECT_EQ(linesOf(drumSong("read", out)), transposed(before)) << "written:\n" << run.output();
}

TEST(MidiGuideExample, PrintsTheLibrarysLinesBeforeItExits) {
    testing_support::TempFolder dir;
    testing_support::ProgramRun run(QOV_MIDI_EXAMPLE_TRANSPOSE, {dir.path() + "/missing.mid", dir.path() + "/out.mid"},
                                    {}, dir.path() + "/run");
    EXPECT_EQ(run.wait(60.0), 1);
    // The library's own lines about the refused file reach the terminal: the program ran the
    // main queue before it returned.
    EXPECT_NE(run.errors().find("Die MIDI Datei konnte nicht geladen werden."), std::string::npos)
        << run.output() << run.errors();
}

// The program's own failure line points back at the library's lines ("the library's line above
// says why"): it comes after them, in the same place (standard error), and the reason is said
// once. Before, the library's lines went to standard output and the save's four of them gave
// the status twice, the platform's English description and "Etwas ist fehlgeschlagen.".
TEST(MidiGuideExample, ItsOwnFailureLineFollowsTheLibrarysLines) {
    testing_support::TempFolder dir;
    const std::string song = dir.path() + "/song.mid";
    {
        const char bytes[] = "MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\x0C\0\x90\x3C\x64\x60\x80\x3C\0\0\xFF\x2F\0";
        std::ofstream(song, std::ios::binary).write(bytes, sizeof bytes - 1);
    }
    struct Case {
        const char* name;
        std::string in, out;
        std::string libraryLine, ownLine;
    };
    const std::vector<Case> cases = {
        {"a load that fails", dir.path() + "/missing.mid", dir.path() + "/out.mid",
         "Die MIDI Datei konnte nicht geladen werden.", ": cannot read "},
        {"a save that fails", song, dir.path() + "/no-folder/out.mid", "Die MIDI Datei konnte nicht gespeichert werden.",
         ": cannot write "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ProgramRun run(QOV_MIDI_EXAMPLE_TRANSPOSE, {c.in, c.out}, {}, dir.path() + "/run");
        EXPECT_EQ(run.wait(60.0), 1);
        const std::string errors = run.errors();
        const auto library = errors.find(c.libraryLine);
        const auto own = errors.find(c.ownLine);
        ASSERT_NE(library, std::string::npos) << errors;
        ASSERT_NE(own, std::string::npos) << errors;
        EXPECT_LT(library, own) << errors;
        EXPECT_EQ(run.output(), "");
        // The reason once, in the library's line; no status report after it.
        EXPECT_EQ(testing_support::occurrences(errors, "No such file or directory"), 1u) << errors;
        EXPECT_EQ(errors.find("Etwas ist fehlgeschlagen."), std::string::npos) << errors;
        EXPECT_EQ(errors.find("NSOSStatusErrorDomain"), std::string::npos) << errors;
    }
}

// Asked for help, the program prints its usage on standard output and succeeds; called wrongly
// it says what it expected and prints the usage as an error.
TEST(MidiGuideExample, HelpGoesToStandardOutputAndAWrongCallToStandardError) {
    testing_support::TempFolder dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usageOnOutput;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{}, 2, false},
        {{"only-one.mid"}, 2, false},
    };
    for (const auto& c : cases) {
        const std::string called = c.args.empty() ? "(no arguments)" : c.args[0];
        testing_support::ProgramRun run(QOV_MIDI_EXAMPLE_TRANSPOSE, c.args, {}, dir.path() + "/run");
        EXPECT_EQ(run.wait(60.0), c.status) << called;
        const std::string usageStream = c.usageOnOutput ? run.output() : run.errors();
        const std::string otherStream = c.usageOnOutput ? run.errors() : run.output();
        EXPECT_NE(usageStream.find("usage: "), std::string::npos) << called << "\n" << usageStream;
        EXPECT_NE(usageStream.find("IN.mid OUT.mid"), std::string::npos) << called;
        EXPECT_EQ(otherStream, "") << called;
        if (!c.usageOnOutput) EXPECT_NE(run.errors().find("expected the song to read and the file to write"), std::string::npos);
    }
}

// A song of 1.3 MB: four tracks of 42,000 notes each.
void writeLargeSong(const std::string& path) {
    std::string bytes = std::string("MThd\0\0\0\6\0\1\0\4\1\xE0", 14);
    for (int channel = 0; channel < 4; ++channel) {
        std::string track;
        for (int i = 0; i < 42000; ++i) {
            const char note = char(40 + i % 40);
            track += {char(5), char(0x90 | channel), note, char(90), char(5), char(0x80 | channel), note, char(0)};
        }
        track += std::string("\0\xFF\x2F\0", 4);
        const auto n = static_cast<std::uint32_t>(track.size());
        bytes += "MTrk";
        bytes += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        bytes += track;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Under a memory limit (ulimit -v) the program runs out of memory somewhere: before main, in
// the load, the import, the edit, the export or the save. Wherever it does, it ends with a line
// of its own (after the library's line) and status 1, and a file already at OUT.mid is kept;
// never with an exception nobody catches. Under a file-size limit (ulimit -f) the save fails
// with the reason, the program says so, and the old file is kept: no signal ends it. The
// limits start where the system's loader can just map the program and its libraries (found
// first, as it moves with the libraries' sizes) and go up in steps until the song fits, so each
// of those places is met. (The sanitizers' builds reserve far more address space than such
// limits allow.)
TEST(MidiGuideExample, UnderAMemoryOrFileSizeLimitEndsWithItsLineAndKeepsTheOldFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' builds cannot run under an address-space limit";
#else
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
    testing_support::TempFolder dir;
    const std::string song = dir.path() + "/song.mid";
    writeLargeSong(song);
    struct Case {
        std::string name;
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Case> cases;
    // The lowest limit (in steps of 1000 KiB) at which the loader maps the program: run without
    // arguments, it then answers with its usage (status 2) instead of the loader's status 127.
    const auto loads = [&](long kib) {
        testing_support::ProgramRun probe("/usr/bin/prlimit", {"--as=" + std::to_string(kib * 1024), QOV_MIDI_EXAMPLE_TRANSPOSE},
                                          {}, dir.path() + "/probe");
        return probe.started() && probe.wait(60.0) != 127;
    };
    long low = 1000, high = 400000;
    ASSERT_TRUE(loads(high)) << "the program does not start even under a limit of 400,000 KiB";
    while (high - low > 1000) {
        const long middle = (low + high) / 2;
        (loads(middle) ? high : low) = middle;
    }
    for (long step = 0; step <= 64000; step += 4000) {
        const long kib = high + step;
        const std::string out = dir.path() + "/out-" + std::to_string(kib) + ".mid";
        cases.push_back({"ulimit -v " + std::to_string(kib), "/usr/bin/prlimit",
                         {"--as=" + std::to_string(kib * 1024), QOV_MIDI_EXAMPLE_TRANSPOSE, song, out}});
    }
    cases.push_back({"ulimit -f 500", "/bin/sh",
                     {"-c", "ulimit -f 500 && exec \"$0\" \"$1\" \"$2\"", QOV_MIDI_EXAMPLE_TRANSPOSE, song,
                      dir.path() + "/out-f.mid"}});
    int ranOut = 0, finished = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = c.args.back();
        {
            std::ofstream(out) << "the last song";
        }
        testing_support::ProgramRun run(c.program, c.args, {}, dir.path() + "/run");
        ASSERT_TRUE(run.started());
        const int status = run.wait(120.0);
        const std::string errors = run.errors();
        EXPECT_TRUE(status == 0 || status == 1) << "status " << status << " (-1: a signal)\n" << errors;
        EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
        std::ifstream in(out, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (status == 0) {
            EXPECT_EQ(written.compare(0, 4, "MThd"), 0);
            ++finished;
            continue;
        }
        if (c.name != "ulimit -f 500") ++ranOut;
        std::string last;
        for (const auto& line : linesOf(errors))
            if (!line.empty()) last = line;
        EXPECT_NE(last.find("midi-transpose-song: "), std::string::npos) << errors;
        EXPECT_EQ(written, "the last song") << "the old file is kept";
        if (c.name == "ulimit -f 500") {
            EXPECT_EQ(status, 1);
            EXPECT_NE(errors.find("File too large"), std::string::npos) << errors;
        }
    }
    // The steps reach from running out at once to a limit the song fits under.
    EXPECT_GT(ranOut, 0);
    EXPECT_GT(finished, 0);
#endif
}

}  // namespace

