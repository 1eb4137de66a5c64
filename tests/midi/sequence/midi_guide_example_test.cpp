// The MIDI library guide's example program (midi/examples/transpose_song.cpp), run as a user
// runs it: it loads a four-track song with drums on channel 9, raises every note but the drums'
// an octave and saves it. python3-mido judges the file it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
    EXPECT_NE(run.output().find("Die MIDI Datei konnte nicht geladen werden."), std::string::npos)
        << run.output() << run.errors();
}

// The program's own failure line points back at the library's lines ("the library's line above
// says why"): on a terminal, where both streams meet, it comes after them.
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
        const auto both = testing_support::commandOutput(std::string("'") + QOV_MIDI_EXAMPLE_TRANSPOSE + "' '" + c.in +
                                                         "' '" + c.out + "' 2>&1; true");
        ASSERT_TRUE(both.has_value()) << c.name;
        const auto library = both->find(c.libraryLine);
        const auto own = both->find(c.ownLine);
        ASSERT_NE(library, std::string::npos) << c.name << "\n" << *both;
        ASSERT_NE(own, std::string::npos) << c.name << "\n" << *both;
        EXPECT_LT(library, own) << c.name << "\n" << *both;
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

}  // namespace
