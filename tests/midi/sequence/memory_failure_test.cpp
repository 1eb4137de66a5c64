// Memory that runs out inside the song's import or export is reported, never thrown to the
// caller: the call ends with kAudio_MemFullError and a line, and nothing is left that a save
// could write short (the tree and the platform sequence are marked as lacking the song), until
// an import or export that succeeds. A sequence that runs out of memory at a chosen point
// stands in for a machine at its memory limit.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URL.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

namespace {

class RunsOutOfMemory : public MIDISequence {
public:
    bool importRunsOut = false;  // at the second track read
    bool exportRunsOut = false;  // at the second track node written
    void iterateEvents(MusicTrack track, std::int64_t index) override {
        if (importRunsOut && index >= 1) throw std::bad_alloc();
        MIDISequence::iterateEvents(track, index);
    }
    void trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, MusicTrack musicTrack) override {
        if (exportRunsOut && trackNode->channel >= 1) throw std::bad_alloc();
        MIDISequence::trackNodeToMusicTrack(trackNode, musicTrack);
    }
};

std::size_t treeEvents(MIDISequence& song) {
    std::size_t count = 0;
    for (const auto& track : song.getSequenceNode()->tracks()) count += track->events().size();
    return count;
}

bool saidOnce(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t count = 0;
    for (const auto& line : lines) count += line.find(text) != std::string::npos;
    return count == 1;
}

TEST(MidiSequenceOutOfMemory, AnImportOrExportCutShortIsReportedAndNeverSaved) {
    testing_support::TempFolder temp;
    testing_support::CapturedOutput out;
    const std::string file = temp / "song.mid";
    auto song = MIDISequence::make<RunsOutOfMemory>();
    song->create(2);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(seq_test::note(song->getTrack(0), i, 0, 60 + i), noErr);
        ASSERT_EQ(seq_test::note(song->getTrack(1), i, 1, 40 + i), noErr);
    }
    song->saveToFile(URL::fileURL(file));
    ASSERT_EQ(song->getSaveStatus(), noErr);
    const auto original = seq_test::readFileBytes(file);
    song->musicSequenceToSequenceNode();
    ASSERT_EQ(song->getConversionStatus(), noErr);
    const std::size_t wholeSong = treeEvents(*song);
    ASSERT_GT(wholeSong, 0u);

    struct Case {
        const char* name;
        bool importRunsOut, exportRunsOut;
        std::string line;
    };
    const Case cases[] = {
        {"the import", true, false, "Der Speicher reichte nicht, um die Sequenz in den Baum zu lesen."},
        {"the export", false, true, "Der Speicher reichte nicht, um den Baum in die Sequenz zu schreiben."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        song->importRunsOut = c.importRunsOut;
        song->exportRunsOut = c.exportRunsOut;
        song->musicSequenceToSequenceNode();
        if (c.importRunsOut) {
            EXPECT_EQ(song->getConversionStatus(), kAudio_MemFullError);
            EXPECT_EQ(treeEvents(*song), 0u) << "the part read is let go";
        }
        // An export of the tree an import left empty writes nothing of the song: the sequence is
        // marked as lacking it.
        song->sequenceNodeToMusicSequence();
        EXPECT_EQ(song->getConversionStatus(), c.exportRunsOut ? kAudio_MemFullError : noErr);
        testing_support::drainMainQueue();
        EXPECT_TRUE(saidOnce(out.lines(), "MIDISequence::Fehler: -108. ")) << testing::PrintToString(out.lines());
        EXPECT_TRUE(saidOnce(out.lines(), c.line)) << testing::PrintToString(out.lines());
        out.clear();
        // What holds part of the song is never saved: the file stays as it was.
        song->saveToFile(URL::fileURL(file));
        EXPECT_EQ(song->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        EXPECT_EQ(seq_test::readFileBytes(file), original);
        testing_support::drainMainQueue();
        out.clear();
        // With memory again, a load, an import and an export of the whole song save it.
        song->importRunsOut = song->exportRunsOut = false;
        song->loadFromFile(URL::fileURL(file));
        ASSERT_EQ(song->getLoadStatus(), noErr);
        song->musicSequenceToSequenceNode();
        EXPECT_EQ(song->getConversionStatus(), noErr);
        EXPECT_EQ(treeEvents(*song), wholeSong);
        song->sequenceNodeToMusicSequence();
        EXPECT_EQ(song->getConversionStatus(), noErr);
        song->saveToFile(URL::fileURL(temp / "again.mid"));
        EXPECT_EQ(song->getSaveStatus(), noErr);
        testing_support::drainMainQueue();
        out.clear();
    }
}

}  // namespace
