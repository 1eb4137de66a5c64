// The path the guide shows (load, import, edit, export, save), tried on songs a user has: the
// channels sparse (0, 3, 9, 15), an empty track, a track of system exclusive messages only and
// one of metas only; and a caller's own sequence handed to the song object. python3-mido
// judges the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "midi/model/ChannelEvents.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

namespace {

using testing_support::commandOutput;
using testing_support::fixturePath;

std::string python(const std::string& script, const std::string& args) {
    const auto out = commandOutput("/usr/bin/python3 '" + fixturePath("midi") + "/" + script + "' " + args);
    return out.value_or("(python3-mido failed: " + script + " " + args + ")");
}

std::string reading(const std::string& path) { return python("mido_drum_song.py", "read '" + path + "'"); }

struct LoadFlagCase {
    const char* name;
    MusicSequenceLoadFlags flag;
};

class SparseChannelRoundTrip : public ::testing::TestWithParam<LoadFlagCase> {};

TEST_P(SparseChannelRoundTrip, KeepsEveryEventThroughImportEditExportAndSave) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/sparse.mid";
    const std::string out = dir.path() + "/sparse-out.mid";
    ASSERT_EQ(python("mido_sparse_song.py", "'" + in + "'"), "");
    const std::string before = reading(in);
    ASSERT_NE(before.find("note 15 74 1920 2159 66"), std::string::npos) << before;

    auto song = MIDISequence::make();
    song->setLoadFlag(GetParam().flag);
    song->loadFromFile(URL::fileURL(in));
    ASSERT_EQ(song->getLoadStatus(), noErr);
    song->musicSequenceToSequenceNode();
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(out));
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(song->getSaveStatus(), noErr);
    EXPECT_EQ(reading(out), before);

    // A second round on the saved file changes nothing more.
    const std::string again = dir.path() + "/sparse-again.mid";
    auto second = MIDISequence::make();
    second->setLoadFlag(GetParam().flag);
    second->loadFromFile(URL::fileURL(out));
    second->musicSequenceToSequenceNode();
    second->sequenceNodeToMusicSequence();
    second->saveToFile(URL::fileURL(again));
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(second->getSaveStatus(), noErr);
    EXPECT_EQ(reading(again), before);
}

INSTANTIATE_TEST_SUITE_P(BothLoadFlags, SparseChannelRoundTrip,
                         ::testing::Values(LoadFlagCase{"ChannelsToTracks", kMusicSequenceLoadSMF_ChannelsToTracks},
                                           LoadFlagCase{"PreserveTracks", kMusicSequenceLoadSMF_PreserveTracks}),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller's sequence: notes on channels 0 and 9 on track 0, a time signature on the tempo track.
void fillCallersSequence(const seq_test::OwnedSequence& caller) {
    MusicTrack t0 = caller.newTrack();
    seq_test::note(t0, 0.0, 0, 60);
    seq_test::note(t0, 1.0, 9, 38);
    seq_test::meta(caller.tempo(), 0.0, 0x58, {3, 2, 24, 8});
    MusicTrackNewExtendedTempoEvent(caller.tempo(), 0.0, 100.0);
}

std::vector<std::string> allEvents(const seq_test::OwnedSequence& caller) {
    std::vector<std::string> out = seq_test::events(caller.tempo());
    for (UInt32 i = 0; i < caller.count(); ++i) {
        for (auto& line : seq_test::events(caller.track(i))) out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AdoptedSequenceRoundTrip, ImportThenExportKeepsEveryEventOfTheCallersSequence) {
    seq_test::OwnedSequence caller;
    fillCallersSequence(caller);
    const auto before = allEvents(caller);
    ASSERT_EQ(before.size(), 4u);

    auto song = MIDISequence::make();
    song->setMusicSequence(caller);
    song->musicSequenceToSequenceNode();
    song->sequenceNodeToMusicSequence();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(allEvents(caller), before);
    EXPECT_EQ(caller.count(), 1u);
    EXPECT_EQ(seq_test::events(caller.track(0)).size(), 2u);
    // The export went into the song's own sequence, which the save writes.
    EXPECT_NE(song->getMusicSequence(), caller.seq);
    testing_support::TempFolder dir;
    song->saveToFile(URL::fileURL(dir.path() + "/adopted.mid"));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(song->getSaveStatus(), noErr);
    if (testing_support::haveMido()) {
        const std::string saved = reading(dir.path() + "/adopted.mid");
        EXPECT_NE(saved.find("note 0 60 0 480 100"), std::string::npos) << saved;
        EXPECT_NE(saved.find("note 9 38 480 960 100"), std::string::npos) << saved;
        EXPECT_NE(saved.find("meta 58 0 03 02 18 08"), std::string::npos) << saved;
    }
}

TEST(AdoptedSequenceRoundTrip, PatternSavesTheCallersSequenceWholeAndLeavesItAsItWas) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    seq_test::OwnedSequence caller;
    fillCallersSequence(caller);
    const auto before = allEvents(caller);

    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->setMusicSequence(caller);
    const std::string out = dir.path() + "/pattern.mid";
    pattern->saveToFile(URL::fileURL(out));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(pattern->getSaveStatus(), noErr);
    EXPECT_EQ(allEvents(caller), before);
    const std::string saved = reading(out);
    EXPECT_NE(saved.find("note 0 60 0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("note 9 38 480"), std::string::npos) << saved;
    EXPECT_NE(saved.find("meta 58 0 03 02 18 08"), std::string::npos) << saved;
}

// Channel prefix (0x20) and sequence number (0x00) metas are refused by the grid from every
// writer, the generic one too: they would move later events to another cell on reload. A
// refused write is left out of the song until the caller accepts its loss.
TEST(PatternGridStampMetas, GenericMetaWriterRefusesTheStampTypes) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    for (std::uint8_t type : {std::uint8_t{0x20}, std::uint8_t{0x00}}) {
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        grid->createNoteEvent(0.0, 2, 60, 100, 0, 1.0f);
        const std::vector<std::uint8_t> payload = type == 0x20 ? std::vector<std::uint8_t>{0xFF, 0x20, 0x01, 0x05}
                                                               : std::vector<std::uint8_t>{0xFF, 0x00, 0x02, 0x00, 0x07};
        grid->createMetaEvent(0.5, static_cast<std::int64_t>(payload.size()), payload, type);
        grid->createMetaSequenceNumberEvent(0.5, 7);
        grid->createMetaChannelPrefixEvent(0.5, 5);
        grid->createNoteEvent(1.0, 2, 62, 100, 0, 1.0f);
        const std::string out = dir.path() + "/grid.mid";
        // The refused stamps are left out of the song: its saves refuse until the caller
        // accepts their loss.
        grid->saveToFile(URL::fileURL(out));
        EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        EXPECT_GE(grid->getSequenceNode()->lackedEvents, 2u);  // at least the typed writers' stamps
        grid->getSequenceNode()->lackedEvents = 0;
        grid->saveToFile(URL::fileURL(out));
        RunLoop::main().runUntilIdle();
        ASSERT_EQ(grid->getSaveStatus(), noErr);
        const std::string saved = reading(out);
        // The grid's own stamps are there (one prefix naming channel 2 for its track) and no other.
        EXPECT_EQ(saved.find("meta 20 0 05"), std::string::npos) << int(type) << "\n" << saved;
        EXPECT_EQ(saved.find(" 00 07"), std::string::npos) << int(type) << "\n" << saved;
        EXPECT_NE(saved.find("note 2 60"), std::string::npos) << saved;
        EXPECT_NE(saved.find("note 2 62"), std::string::npos) << saved;
    }
}

}  // namespace

namespace {

// An adopted sequence is the caller's and is never emptied: the export of a tree that never
// imported it used to delete every event of the caller's sequence, its tempo and time signature
// too, and an export after an import appended tracks to it and moved its events between them.
TEST(AdoptedSequenceRoundTrip, ExportWithoutImportLeavesTheCallersEvents) {
    seq_test::OwnedSequence caller;
    fillCallersSequence(caller);
    const auto before = allEvents(caller);
    const UInt32 tracks = caller.count();
    auto song = MIDISequence::make();
    song->setMusicSequence(caller);
    song->sequenceNodeToMusicSequence();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(allEvents(caller), before);
    EXPECT_EQ(caller.count(), tracks);
}

}  // namespace

namespace {

// A file of 65,535 chunks whose first chunk holds a note of `channel` (and, with `marker`, a
// marker) and whose sixth holds a text with `text`, loaded with its tracks kept, saved directly
// or through the tree: the saved file's bytes, or the save status when the save failed.
// (python3-mido reads such a file as one without tracks, so the raw bytes judge.)
std::string manyChunkRoundTrip(const testing_support::TempFolder& dir, bool marker, bool tree,
                               std::uint8_t channel = 0, bool text = false) {
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0xFF, 0xFF, 0x01, 0xE0};
    std::vector<std::uint8_t> first = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    if (marker) first.insert(first.end(), {0x00, 0xFF, 0x06, 0x02, 'A', 'B'});
    first.insert(first.end(), {0x00, static_cast<std::uint8_t>(0x90 | channel), 0x3C, 0x64, 0x83, 0x60,
                               static_cast<std::uint8_t>(0x80 | channel), 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(first.size())});
    file.insert(file.end(), first.begin(), first.end());
    for (int i = 1; i < 0xFFFF; ++i) {
        if (text && i == 5) {
            file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 10, 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0xFF, 0x2F, 0x00});
        } else {
            file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00});
        }
    }
    const std::string in = dir.path() + "/many.mid";
    seq_test::writeFileBytes(in, file);
    auto song = MIDISequence::make();
    song->setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
    song->loadFromFile(URL::fileURL(in));
    if (song->getLoadStatus() != noErr) return "load status " + std::to_string(song->getLoadStatus());
    if (tree) {
        song->musicSequenceToSequenceNode();
        song->sequenceNodeToMusicSequence();
    }
    const std::string out = dir.path() + "/saved.mid";
    song->saveToFile(URL::fileURL(out));
    RunLoop::main().runUntilIdle();
    if (song->getSaveStatus() != noErr) return "save status " + std::to_string(song->getSaveStatus());
    const auto bytes = seq_test::readFileBytes(out);
    return std::string(bytes.begin(), bytes.end());
}

const std::string kNoteOn("\x00\x90\x3C\x64", 4);
const std::string kMarker("\xFF\x06\x02" "AB", 5);

TEST(ManyChunkFile, NoteInTheFirstOf65535ChunksSavesBackDirectlyAndThroughTheTree) {
    testing_support::TempFolder dir;
    for (const bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "through the tree" : "direct");
        const std::string saved = manyChunkRoundTrip(dir, false, tree);
        ASSERT_GT(saved.size(), 14u) << saved;
        EXPECT_EQ(saved.substr(10, 2), std::string("\xFF\xFF", 2));
        EXPECT_NE(saved.find(kNoteOn), std::string::npos);
    }
    // A marker beside the note saves back directly (it lands on the tempo track).
    const std::string direct = manyChunkRoundTrip(dir, true, false);
    EXPECT_NE(direct.find(kMarker), std::string::npos) << direct.substr(0, 40);
    EXPECT_NE(direct.find(kNoteOn), std::string::npos);
}

// The import files the conductor chunk's marker in the first tree track and the export writes
// it to platform track 0 beside the note; a file of 65,535 chunks has no chunk of its own for
// that track, so the writer puts the marker in the chunk it shares with the tempo track (a read
// files it on the tempo track). Before, every save after the export failed with -50.
TEST(ManyChunkFile, MarkerBesideTheNoteInTheFirstOf65535ChunksSavesBackThroughTheTree) {
    testing_support::TempFolder dir;
    const std::string saved = manyChunkRoundTrip(dir, true, true);
    EXPECT_NE(saved.find(kNoteOn), std::string::npos) << saved.substr(0, 40);
    EXPECT_NE(saved.find(kMarker), std::string::npos) << saved.substr(0, 40);
}

// Wherever the export puts the events of a file of 65,535 chunks, the file saves back whole: a
// meta event of any track goes to the first track, which shares the conductor chunk, and a
// first track left with meta events alone (its note went to the track of the note's channel)
// reads back as none, its metas on the tempo track. Before, both saves failed with -50 while
// the same file saved directly.
TEST(ManyChunkFile, EveryEventOfA65535ChunkFileSavesBackThroughTheTree) {
    testing_support::TempFolder dir;
    const std::string text("\xFF\x01\x02hi", 5);
    for (const std::uint8_t channel : {0, 3}) {
        SCOPED_TRACE("the first chunk's note on channel " + std::to_string(channel) + ", a text on track 5");
        const std::string saved = manyChunkRoundTrip(dir, false, true, channel, true);
        ASSERT_GT(saved.size(), 14u) << saved;
        EXPECT_EQ(saved.substr(10, 2), std::string("\xFF\xFF", 2));
        EXPECT_NE(saved.find(std::string{'\x00', static_cast<char>(0x90 | channel), '\x3C', '\x64'}), std::string::npos);
        EXPECT_NE(saved.find(text), std::string::npos);
        seq_test::OwnedSequence back;
        EXPECT_EQ(MusicSequenceFileLoadData(back, std::vector<std::uint8_t>(saved.begin(), saved.end()), 0,
                                            kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
    }
}

}  // namespace
