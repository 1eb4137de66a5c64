// The pattern classes tried as a new user would: a caller's sequence handed to the grid, reloads
// into the same grid, a delegate that throws in a load; python3-mido judges the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/model/ChannelEvents.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/model/SequenceNode.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MusicSequenceHelpers.h"
#include "support/RecordingSequenceDelegate.h"
#include "support/TempFolder.h"

namespace {

using testing_support::commandOutput;
using testing_support::fixturePath;

// Runs a fixture script from the "midi" fixture folder with python3. If the command yields
// nothing, it returns a text naming the script and its arguments instead, so any comparison with
// "" or with another reading fails and shows which call broke.
std::string python(const std::string& script, const std::string& args) {
    const auto out = commandOutput("/usr/bin/python3 '" + fixturePath("midi") + "/" + script + "' " + args);
    return out.value_or("(python3-mido failed: " + script + " " + args + ")");
}

// Has mido_drum_song.py read the file at `path`; the tests compare the text it prints.
std::string reading(const std::string& path) { return python("mido_drum_song.py", "read '" + path + "'"); }

// Splits `text` at each '\n' and keeps the lines that start with `prefix` (rfind at 0 tests the
// start only). A last line without '\n' is kept too. For example, "note 0 60\nmeta 06\nnote 9 38"
// with "note" gives two lines.
std::vector<std::string> lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// Records each note through the base delegate, then throws on the third. `notes` is never reset,
// so only the first load that reaches three notes throws; later loads with the same delegate run
// through.
class ThrowingDelegate : public testing_support::RecordingSequenceDelegate {
public:
    void foundNoteEvent(const std::shared_ptr<MidiNoteEvent>& event) override {
        RecordingSequenceDelegate::foundNoteEvent(event);
        if (++notes == 3) throw std::runtime_error("delegate gave up");
    }
    int notes = 0;
};

// Hands a caller's sequence to a grid. Writes are refused until musicTrackToPatterns() reads it,
// and every event of it must then reach the file. At 480 ticks a beat, the note at beat 5.0 starts
// at 2400 and ends a beat later at 2880, and the meta at beat 2.0 stands at tick 960.
TEST(PatternGridAdoption, ReadAdoptedSequenceSavesEveryEventOfIt) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    seq_test::OwnedSequence caller;
    MusicTrack t0 = caller.newTrack();
    seq_test::note(t0, 0.0, 0, 60);
    seq_test::note(t0, 1.0, 9, 38);
    seq_test::note(t0, 5.0, 3, 50);
    seq_test::meta(t0, 2.0, 0x06, {'C', 'h'});

    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->setMusicSequence(caller);
    grid->createNoteEvent(0.0, 1, 70, 100, 0, 1.0f);  // refused: the adoption is unread
    const std::string refused = dir.path() + "/refused.mid";
    grid->saveToFile(URL::fileURL(refused));
    // The write made before the read leaves this save with an error status.
    EXPECT_NE(grid->getSaveStatus(), noErr);
    // Reads the adopted sequence into the grid's cells. After this, the refused write is the only
    // loss.
    grid->musicTrackToPatterns();
    const std::string out = dir.path() + "/grid.mid";
    // The refused write is left out of the song until the caller accepts the loss.
    grid->saveToFile(URL::fileURL(out));
    EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    // Setting the tree's count of lacked events to zero is how the caller accepts the loss.
    grid->getSequenceNode()->lackedEvents = 0;
    grid->saveToFile(URL::fileURL(out));
    // Drains the main run loop, so any work queued there is done before the status and the file
    // are checked.
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    const std::string saved = reading(out);
    EXPECT_EQ(lines(saved, "note"), (std::vector<std::string>{"note 0 60 0 480 100", "note 3 50 2400 2880 100",
                                                             "note 9 38 480 960 100"}))
        << saved;
    EXPECT_NE(saved.find("meta 06 960 43 68"), std::string::npos) << saved;
}

// Loads the same file twice into one grid. The second load must give the same number of playback
// events (at 44100 Hz) and the same file as the first, with 8 notes and nothing doubled.
TEST(PatternGridReload, SecondLoadReplacesTheGridAndItsPlayback) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/song.mid";
    // The script prints nothing when it has written the file, so any text here fails the assert.
    ASSERT_EQ(python("mido_sparse_song.py", "'" + in + "'"), "");
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->loadFromFile(URL::fileURL(in));
    const auto first = grid->nodesToAUMIDIEvent(44100.0).size();
    const std::string out1 = dir.path() + "/one.mid";
    grid->saveToFile(URL::fileURL(out1));
    grid->loadFromFile(URL::fileURL(in));
    EXPECT_EQ(grid->nodesToAUMIDIEvent(44100.0).size(), first);
    const std::string out2 = dir.path() + "/two.mid";
    grid->saveToFile(URL::fileURL(out2));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(reading(out2), reading(out1));
    EXPECT_EQ(lines(reading(out2), "note").size(), 8u);
}

// The first load runs without a delegate. The second one throws at its third note, and the save
// after it must hold the whole song (8 notes) or nothing, never a part of it.
TEST(PatternGridReload, DelegateThrowingMidLoadLeavesNoHalfGridToSave) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/song.mid";
    ASSERT_EQ(python("mido_sparse_song.py", "'" + in + "'"), "");
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->loadFromFile(URL::fileURL(in));
    auto delegate = std::make_shared<ThrowingDelegate>();
    grid->setDelegate(delegate);
    EXPECT_THROW(grid->loadFromFile(URL::fileURL(in)), std::runtime_error);
    // Drops the throwing delegate so the save below runs without it.
    grid->setDelegate(nullptr);
    const std::string out = dir.path() + "/after.mid";
    grid->saveToFile(URL::fileURL(out));
    RunLoop::main().runUntilIdle();
    const std::string saved = reading(out);
    const auto notes = lines(saved, "note").size();
    EXPECT_TRUE(notes == 0 || notes == 8) << saved;
}

// A pattern that has loaded a.mid (8 notes) then loads b.mid with a throwing delegate. If the load
// throws, the next save must equal the one made before it.
TEST(PatternAdoption, DelegateThrowingMidLoadKeepsThePreviousSong) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    const std::string a = dir.path() + "/a.mid";
    const std::string b = dir.path() + "/b.mid";
    ASSERT_EQ(python("mido_sparse_song.py", "'" + a + "'"), "");
    ASSERT_EQ(python("mido_drum_song.py", "write '" + b + "'"), "");
    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->loadFromFile(URL::fileURL(a));
    const std::string before = dir.path() + "/before.mid";
    pattern->saveToFile(URL::fileURL(before));
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(pattern->getSaveStatus(), noErr);
    auto delegate = std::make_shared<ThrowingDelegate>();
    pattern->setDelegate(delegate);
    bool threw = false;
    // The throw is caught here rather than expected, because it may come from the load or from the
    // run loop.
    try {
        pattern->loadFromFile(URL::fileURL(b));
        RunLoop::main().runUntilIdle();
    } catch (const std::runtime_error&) {
        threw = true;
    }
    pattern->setDelegate(nullptr);
    RunLoop::main().runUntilIdle();
    const std::string after = dir.path() + "/after.mid";
    pattern->saveToFile(URL::fileURL(after));
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(pattern->getSaveStatus(), noErr);
    const auto notesBefore = lines(reading(before), "note");
    const auto notesAfter = lines(reading(after), "note");
    // Without a throw the load of b.mid finished, and its 10 notes must be saved.
    if (threw) {
        EXPECT_EQ(notesAfter, notesBefore);
    } else {
        EXPECT_EQ(notesAfter.size(), 10u) << reading(after);
    }
    EXPECT_EQ(notesBefore.size(), 8u) << reading(before);
}

}  // namespace
