// The pattern classes keep the rule every song object keeps: each event the caller gave reaches
// the file, or every save of the sequence refuses with kMusicSequenceErr_EventsLeftOut (and one
// line naming it) until the caller accepts the loss. Here: a grid's file of more tracks than the
// grid's track limit, a grid's file whose channel prefix names no column, writes the grid has
// no cell for (channel 16, a place outside the grid, a stamp, a message written on its own), a
// pattern whose tree holds more than one track node; and the lines a lossless load prints
// (none about track indexes), and the grid's place stamps kept out of its cells.
// python3-mido judges the files that are written, the raw bytes those that must not change.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/NumberText.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/LargeMidiFiles.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/RecordingSequenceDelegate.h"
#include "support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using testing_support::haveMido;
using testing_support::occurrences;

namespace {

// A format-1 file: a conductor chunk (a tempo, then `conductor`), then one chunk per entry of
// `chunks` (its events, each with its delta, and an end of track added).
Bytes fileOf(const std::vector<Bytes>& chunks, const Bytes& conductor = {}) {
    const std::size_t count = chunks.size() + 1;
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, static_cast<std::uint8_t>(count >> 8),
                  static_cast<std::uint8_t>(count), 0x01, 0xE0};
    Bytes first = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    first.insert(first.end(), conductor.begin(), conductor.end());
    first.insert(first.end(), {0x00, 0xFF, 0x2F, 0x00});
    large_midi::appendChunk(file, first);
    for (const Bytes& events : chunks) {
        Bytes body = events;
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        large_midi::appendChunk(file, body);
    }
    return file;
}

// A quarter note: note-on at the chunk's time, note-off a beat later.
Bytes note(std::uint8_t channel, std::uint8_t key) {
    return {0x00, static_cast<std::uint8_t>(0x90 | channel), key, 100, 0x83, 0x60, static_cast<std::uint8_t>(0x80 | channel),
            key, 64};
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::size_t find(const Bytes& hay, const Bytes& needle) {
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

bool refusedNaming(const Lines& lines, const std::string& name) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("Die MIDI Datei wurde nicht gespeichert") != std::string::npos && l.find(name) != std::string::npos;
    });
}

bool anyLineWith(const Lines& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Every holder of `sequence` refuses to save it with the left-out status and leaves `path` as
// it was: another song object adopting it, the live sequencer given it, the platform's writer.
void expectEveryHolderRefuses(MusicSequence sequence, const std::string& path) {
    const Bytes old = {'o', 'l', 'd'};
    seq_test::writeFileBytes(path, old);
    auto other = MIDISequence::make();
    other->setMusicSequence(sequence);
    other->saveToFile(URL::fileURL(path));
    EXPECT_EQ(other->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    other->setMusicSequence(nullptr);
    {
        AUMIDISequencer sequencer;
        sequencer.loadSequence(sequence);
        sequencer.saveMIDIFile(URL::fileURL(path));
        EXPECT_EQ(sequencer.getSequence()->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    }
    Bytes untouched = {1, 2, 3};
    EXPECT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &untouched),
              kMusicSequenceErr_EventsLeftOut);
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
    EXPECT_EQ(seq_test::readFileBytes(path), old);
}

}  // namespace

// ---- The grid past its track limit --------------------------------------------------------------

// Before, the load stopped at track 10,000 with one warning, and the save wrote 10,000 of the
// notes with status 0. Every track is read now, so the save holds every note. 65,535 tracks: a
// file of 65,535 chunks whose conductor chunk holds a note (read as a track of its own).
TEST(PatternLeftOut, AGridReadsAFileOfMoreTracksThanItsLimitWhole) {
    testing_support::TempFolder dir;
    for (const std::size_t tracks : {std::size_t{10001}, std::size_t{16000}, std::size_t{65535}}) {
        SCOPED_TRACE(tracks);
        // A note in the first track and one in the last; the ones between are empty.
        const bool inConductor = tracks == 65535;
        std::vector<Bytes> chunks(inConductor ? tracks - 1 : tracks);
        if (!inConductor) chunks.front() = note(0, 60);
        chunks.back() = note(1, 72);
        const std::string input = dir.path() + "/wide.mid";
        seq_test::writeFileBytes(input, fileOf(chunks, inConductor ? note(0, 60) : Bytes{}));
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        testing_support::MidiTranscript transcript;
        grid->loadFromFile(URL::fileURL(input));
        ASSERT_EQ(grid->getLoadStatus(), noErr);
        const Lines lines = transcript.take();
        EXPECT_FALSE(anyLineWith(lines, "größer als das Maximum"));
        EXPECT_FALSE(anyLineWith(lines, "Spur Index"));
        EXPECT_EQ(grid->getPattern(0, 0)->getNotes().size(), 2u);

        const std::string output = dir.path() + "/saved.mid";
        grid->saveToFile(URL::fileURL(output));
        transcript.take();
        ASSERT_EQ(grid->getSaveStatus(), noErr);
        const Bytes saved = seq_test::readFileBytes(output);
        EXPECT_NE(find(saved, {0x90, 60, 100}), std::string::npos);
        EXPECT_NE(find(saved, {0x91, 72, 100}), std::string::npos);
        if (!haveMido() || tracks != 10001) continue;
        const auto theirs = testing_support::midoReading(output);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " on "), 2u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " on 1 72 100\n"), 1u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// ---- A file's channel prefix past 15 ------------------------------------------------------------

// The events after a channel prefix of 16 have no cell. Before, each printed two lines and the
// save wrote the file without them, status 0; now one line counts them and every save refuses,
// naming them, until the caller accepts the loss.
TEST(PatternLeftOut, EventsAfterAChannelPrefixPast15AreLeftOutOfTheGrid) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/prefix.mid";
    seq_test::writeFileBytes(input, fileOf({note(0, 60), join({{0x00, 0xFF, 0x20, 0x01, 0x10}, note(2, 64), {0x00, 0xB2, 7, 90}})}));
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    testing_support::MidiTranscript transcript;
    grid->loadFromFile(URL::fileURL(input));
    ASSERT_EQ(grid->getLoadStatus(), noErr);
    Lines lines = transcript.take();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("keinen Platz im Raster") != std::string::npos; }),
              1);
    // The note and the controller after the prefix, and the prefix itself.
    EXPECT_TRUE(anyLineWith(lines, "Warnung: 3 Event(s) der Sequenz haben keinen Platz im Raster"));

    const std::string output = dir.path() + "/saved.mid";
    for (int save = 0; save < 2; ++save) {
        seq_test::writeFileBytes(output, {'o', 'l', 'd'});
        grid->saveToFile(URL::fileURL(output));
        EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << save;
        EXPECT_TRUE(refusedNaming(transcript.take(), "Note (Position 0.0, Status 144, Kanal 2)")) << save;
        EXPECT_EQ(seq_test::readFileBytes(output), (Bytes{'o', 'l', 'd'}));
    }
    expectEveryHolderRefuses(grid->getMusicSequence(), output);
    transcript.take();
    // Read again from its sequence, the grid still lacks them.
    grid->musicTrackToPatterns();
    grid->saveToFile(URL::fileURL(output));
    EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);

    // Accepted, the save writes what the grid holds.
    grid->getSequenceNode()->lackedEvents = 0;
    grid->saveToFile(URL::fileURL(output));
    transcript.take();
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const auto theirs = testing_support::midoReading(output);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(occurrences(*theirs, " on 0 60 100\n"), 1u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " on 2 64 "), 0u) << *theirs;
}

// ---- A read the platform failed in ----------------------------------------------------------------

// Before, a read of the sequence whose event iterator failed skipped the events with a numbered
// line, and the grid's next save wrote the file without them, status 0 (so did a song's save
// after an export). What a read could not read is left out of the song now: the grid's saves,
// and a song's after an export, refuse by name until the caller accepts the loss. A song saved
// without an export writes its sequence, which still holds the event, whole.
TEST(PatternLeftOut, WhatAReadCouldNotReadIsLeftOut) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/two.mid";
    seq_test::writeFileBytes(input, fileOf({note(0, 60), note(1, 62)}));
    const std::string output = dir.path() + "/saved.mid";
    testing_support::MidiTranscript transcript;

    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->loadFromFile(URL::fileURL(input));
    music_sequence_testing::failCall("NewMusicEventIterator", -50, 1, 1);  // track 0, after the tempo track
    grid->musicTrackToPatterns();
    music_sequence_testing::resetFailures();
    for (int save = 0; save < 2; ++save) {
        grid->saveToFile(URL::fileURL(output));
        EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << save;
        EXPECT_TRUE(refusedNaming(transcript.take(), "(Spur 0 (nicht lesbar))")) << save;
    }
    expectEveryHolderRefuses(grid->getMusicSequence(), output);
    grid->getSequenceNode()->lackedEvents = 0;
    grid->saveToFile(URL::fileURL(output));
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    Bytes saved = seq_test::readFileBytes(output);
    EXPECT_EQ(find(saved, {0x90, 60, 100}), std::string::npos);
    EXPECT_NE(find(saved, {0x91, 62, 100}), std::string::npos);

    auto song = MIDISequence::make<MIDISequence16>();
    song->loadFromFile(URL::fileURL(input));
    music_sequence_testing::failCall("MusicEventIteratorGetEventInfo", -50, 1, 1);  // track 0's note
    song->musicSequenceToSequenceNode();
    music_sequence_testing::resetFailures();
    song->saveToFile(URL::fileURL(output));
    ASSERT_EQ(song->getSaveStatus(), noErr);
    EXPECT_NE(find(seq_test::readFileBytes(output), {0x90, 60, 100}), std::string::npos);
    transcript.take();
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(output));
    EXPECT_EQ(song->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    EXPECT_TRUE(refusedNaming(transcript.take(), "(Event (Spur 0, nach Position 0.0, nicht lesbar))"));
    song->getSequenceNode()->lackedEvents = 0;
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(output));
    transcript.take();
    ASSERT_EQ(song->getSaveStatus(), noErr);
    saved = seq_test::readFileBytes(output);
    EXPECT_EQ(find(saved, {0x90, 60, 100}), std::string::npos);
    EXPECT_NE(find(saved, {0x91, 62, 100}), std::string::npos);
}

// ---- Writes the grid has no cell for ------------------------------------------------------------

// Before, the grid refused such a write with a line, and its next save wrote the file as before
// with status 0 (the export forgot what the writer had noted on the sequence). Each is a
// left-out event for every holder of the grid's sequence now.
TEST(PatternLeftOut, AWriteTheGridHasNoCellForIsLeftOutForEveryHolder) {
    struct Row {
        const char* name;
        std::function<void(MIDIPatternSequence&)> write;
        std::string named;
    };
    const Row rows[] = {
        {"a note on channel 16", [](MIDIPatternSequence& g) { g.createNoteEvent(1.0, 16, 60, 100, 0, 0.5f); },
         "Note (Position 1.0, Status 144, Kanal 16)"},
        {"a controller on channel 20", [](MIDIPatternSequence& g) { g.createControllerEvent(2.0, 20, 7, 99); },
         "(Position 2.0, Status 176, Kanal 20)"},
        {"a note before the grid", [](MIDIPatternSequence& g) { g.createNoteEvent(-1.0, 0, 61, 100, 0, 0.5f); },
         "Note (Position -1.0, Status 144, Kanal 0)"},
        {"a note past section 4095", [](MIDIPatternSequence& g) { g.createNoteEvent(16384.0, 0, 62, 100, 0, 0.5f); },
         "Note (Position 16384.0, Status 144, Kanal 0)"},
        {"a channel prefix", [](MIDIPatternSequence& g) { g.createMetaChannelPrefixEvent(0.5, 7); },
         "META (Position 0.5, Status 0, Kanal 0)"},
        {"a note message written on its own",
         [](MIDIPatternSequence& g) { g.createNoteMessage(MidiNoteEvent::make(3.0, 1.0f, 0, 63, 100, 0)); },
         "Note (Position 3.0, Status 144, Kanal 0)"},
    };
    testing_support::TempFolder dir;
    const std::string output = dir.path() + "/saved.mid";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        grid->createNoteEvent(0.0, 3, 50, 90, 0, 0.5f);
        testing_support::MidiTranscript transcript;
        row.write(*grid);
        for (int save = 0; save < 2; ++save) {
            seq_test::writeFileBytes(output, {'o', 'l', 'd'});
            grid->saveToFile(URL::fileURL(output));
            EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << save;
            EXPECT_TRUE(refusedNaming(transcript.take(), row.named)) << save;
            EXPECT_EQ(seq_test::readFileBytes(output), (Bytes{'o', 'l', 'd'})) << save;
        }
        expectEveryHolderRefuses(grid->getMusicSequence(), output);
        // A read of the grid's own sequence keeps the fact; accepted, the save writes the grid.
        grid->musicTrackToPatterns();
        grid->saveToFile(URL::fileURL(output));
        EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        grid->getSequenceNode()->lackedEvents = 0;
        grid->saveToFile(URL::fileURL(output));
        transcript.take();
        ASSERT_EQ(grid->getSaveStatus(), noErr);
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(output);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " on "), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " on 3 50 90\n"), 1u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// A loss the caller accepted is over: the unchanged grid saves, twice, and a later loss refuses
// again, named by itself. Before, the record kept the accepted event's name, so the refusal of
// the new loss named the old one.
TEST(PatternLeftOut, AfterAnAcceptedLossANewLossIsNamedByItself) {
    testing_support::TempFolder dir;
    const std::string output = dir.path() + "/saved.mid";
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->createNoteEvent(0.0, 3, 50, 90, 0, 0.5f);
    testing_support::MidiTranscript transcript;
    grid->createNoteEvent(1.0, 16, 60, 100, 0, 0.5f);
    grid->saveToFile(URL::fileURL(output));
    ASSERT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    grid->getSequenceNode()->lackedEvents = 0;
    for (int save = 0; save < 2; ++save) {
        grid->saveToFile(URL::fileURL(output));
        EXPECT_EQ(grid->getSaveStatus(), noErr) << save;
    }
    transcript.take();
    grid->createControllerEvent(2.0, 17, 7, 99);
    grid->saveToFile(URL::fileURL(output));
    EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    const Lines lines = transcript.take();
    EXPECT_TRUE(refusedNaming(lines, "1 Event(s) des Songs fehlen in der Sequenz (CONTROLLER (Position 2.0, Status 176, Kanal 17))"))
        << testing::PrintToString(lines);
    EXPECT_FALSE(anyLineWith(lines, "Kanal 16"));
}

// The grid's song is its cells; its tree only keeps the record of what the song lacks. Before,
// a tree taken away or replaced took that record with it, and the next save wrote the grid
// without the left-out note, status 0. The record stays with the grid now, in whatever tree it
// has next, until the caller accepts the loss; a load still ends it (a new song). A new platform
// sequence (create) keeps the cells, and so the record, whether or not the tree was there.
TEST(PatternLeftOut, AGridKeepsItsLossWhenItsTreeIsTakenAwayOrReplaced) {
    testing_support::TempFolder dir;
    const std::string output = dir.path() + "/saved.mid";
    for (const std::string how : {"taken away", "replaced", "taken away, then replaced", "taken away, then written",
                                  "taken away, then a new platform sequence", "a new platform sequence"}) {
        SCOPED_TRACE(how);
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        grid->createNoteEvent(0.0, 3, 50, 90, 0, 0.5f);
        testing_support::MidiTranscript transcript;
        grid->createNoteEvent(1.0, 16, 60, 100, 0, 0.5f);
        const auto old = grid->getSequenceNode();
        const bool created = how.ends_with("a new platform sequence");
        if (how != "replaced" && how != "a new platform sequence") grid->setSequenceNodeField(nullptr);
        if (how == "replaced" || how == "taken away, then replaced") grid->setSequenceNodeField(SequenceNode::make());
        // The cells stay as they are: the grid's song still lacks the note.
        if (created) grid->create();
        if (how == "taken away, then written") grid->createNoteEvent(2.0, 17, 61, 100, 0, 0.5f);
        const std::uint64_t lost = how == "taken away, then written" ? 2 : 1;
        for (int save = 0; save < 2; ++save) {
            grid->saveToFile(URL::fileURL(output));
            EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << save;
            EXPECT_TRUE(refusedNaming(transcript.take(), "(Note (Position 1.0, Status 144, Kanal 16)")) << save;
        }
        ASSERT_NE(grid->getSequenceNode(), nullptr);
        EXPECT_EQ(grid->getSequenceNode()->lackedEvents, lost);
        grid->getSequenceNode()->lackedEvents = 0;
        grid->saveToFile(URL::fileURL(output));
        transcript.take();
        ASSERT_EQ(grid->getSaveStatus(), noErr);
        EXPECT_NE(find(seq_test::readFileBytes(output), {0x93, 50, 90}), std::string::npos);
        // Given back, the old tree brings no second count of the loss the caller accepted.
        if (how == "taken away") {
            grid->setSequenceNodeField(old);
            grid->saveToFile(URL::fileURL(output));
            transcript.take();
            EXPECT_EQ(grid->getSaveStatus(), noErr);
        }
    }
}

// A grid's stamps are its own: a cell that holds one (put there by hand) is not written, and the
// save says so until it is taken out.
TEST(PatternLeftOut, AStampPutIntoACellIsLeftOut) {
    testing_support::TempFolder dir;
    const std::string output = dir.path() + "/saved.mid";
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    const auto cell = grid->getPattern(0, 2);
    cell->addEvent(MidiControllerEvent::make(0.5, 2, 7, 99));
    const auto stamp = MetaSequenceNumberEvent::make(0.0, 9);
    cell->addEvent(stamp);
    testing_support::MidiTranscript transcript;
    grid->saveToFile(URL::fileURL(output));
    EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    EXPECT_TRUE(refusedNaming(transcript.take(), "META (Position 0.0, Status 0, Kanal 0)"));
    cell->removeEvent(stamp);
    grid->saveToFile(URL::fileURL(output));
    transcript.take();
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    const Bytes saved = seq_test::readFileBytes(output);
    EXPECT_EQ(find(saved, {0xFF, 0x00, 0x02, 0x09, 0x00}), std::string::npos);
}

// A write's node goes into its cell and into that cell's track, which starts with the cell's
// stamps: a read of the grid's sequence before the next export files it in the same cell.
// Before, the track had no stamps, so the read put the note in the cell the file's last stamps
// named (section 2, column 5 here), or dropped it after a channel prefix past 15.
TEST(PatternLeftOut, AWriteIsWhereAReadOfTheSequenceFindsIt) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/placed.mid";
    for (const std::uint8_t prefix : {std::uint8_t{5}, std::uint8_t{19}}) {
        SCOPED_TRACE(static_cast<int>(prefix));
        seq_test::writeFileBytes(input, fileOf({note(0, 60), {0x00, 0xFF, 0x00, 0x02, 0x02, 0x00, 0x00, 0xFF, 0x20, 0x01, prefix}}));
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        grid->loadFromFile(URL::fileURL(input));
        grid->createNoteEvent(0.5, 1, 70, 90, 0, 0.5f);
        grid->musicTrackToPatterns();
        // A prefix past 15 is the one event of the file no cell keeps.
        EXPECT_EQ(grid->getSequenceNode()->lackedEvents, prefix > 15 ? 1u : 0u);
        const auto cell = grid->getPattern(0, 1);
        ASSERT_EQ(cell->getNotes().size(), 1u);
        EXPECT_EQ(cell->getNotes()[0]->number, 70);
        grid->getSequenceNode()->lackedEvents = 0;
        const std::string output = dir.path() + "/saved.mid";
        grid->saveToFile(URL::fileURL(output));
        EXPECT_EQ(grid->getSaveStatus(), noErr);
    }
}

// ---- The pattern's tempo track -----------------------------------------------------------------

namespace {

// The tempo events python3-mido reads from `path`, as "beat microseconds-per-beat", and how many
// times the conductor's name "Cond" (FF 03) stands in the file.
struct TempoReading {
    Lines tempos;
    std::size_t names = 0;
};
TempoReading tempoReading(const std::string& path) {
    TempoReading out;
    const auto theirs = testing_support::midoReading(path);
    if (!theirs.has_value()) return out;
    std::istringstream lines(*theirs);
    std::string line;
    long ppq = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "type") {
            std::string w;
            while (words >> w) if (w == "ppq") words >> ppq;
            continue;
        }
        long tick = 0;
        std::string kind;
        words >> tick >> kind;
        if (kind == "tempo") {
            long us = 0;
            words >> us;
            out.tempos.push_back(numberText(static_cast<double>(tick) / static_cast<double>(ppq)) + " " + std::to_string(us));
        }
        if (line.find("meta 03 [43 6F 6E 64]") != std::string::npos) ++out.names;
    }
    return out;
}

}  // namespace

// Before, a pattern's save wrote its tree's track nodes only: a tempo event a caller added to the
// tree's tempo track was missing from the file, status 0. The tree's tempo track is written
// now, in place of the platform's, and the tempo writers keep it in step, so setTempo() still
// reaches the file; a tempo the file cannot hold is left out by name.
TEST(PatternLeftOut, APatternSavesItsTreesTempoTrack) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/tempo.mid";
    seq_test::writeFileBytes(input, fileOf({note(0, 60)}, {0x00, 0xFF, 0x03, 0x04, 'C', 'o', 'n', 'd'}));
    const std::string output = dir.path() + "/saved.mid";
    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->loadFromFile(URL::fileURL(input));
    ASSERT_EQ(pattern->getLoadStatus(), noErr);
    const auto tempoNode = pattern->getSequenceNode()->getTempoTrack();
    testing_support::MidiTranscript transcript;
    const auto saved = [&] {
        pattern->saveToFile(URL::fileURL(output));
        EXPECT_EQ(pattern->getSaveStatus(), noErr);
        return tempoReading(output);
    };

    auto slower = std::make_shared<TempoEvent>();
    slower->position = 4.0;
    slower->value = 90.0;
    tempoNode->addEvent(slower);
    TempoReading file = saved();
    EXPECT_EQ(file.tempos, (Lines{"0.0 500000", "4.0 666667"}));
    EXPECT_EQ(file.names, 1u);
    // Saved again, and loaded, edited and saved again: each event once.
    EXPECT_EQ(saved().tempos, (Lines{"0.0 500000", "4.0 666667"}));
    pattern->loadFromFile(URL::fileURL(output));
    file = saved();
    EXPECT_EQ(file.tempos, (Lines{"0.0 500000", "4.0 666667"}));
    EXPECT_EQ(file.names, 1u);

    // The tempo writers: one tempo in place of all, one more, none.
    pattern->setTempo(100.0);
    EXPECT_EQ(saved().tempos, Lines{"0.0 600000"});
    EXPECT_EQ(pattern->getTempo(), 100.0);
    pattern->setTempo(80.0, 2.0);
    EXPECT_EQ(saved().tempos, (Lines{"0.0 600000", "2.0 750000"}));
    pattern->removeTempoEvents(pattern->getTempoTrack());
    EXPECT_TRUE(saved().tempos.empty());

    // A tempo the file cannot hold: left out, named, until the caller takes it out.
    auto none = std::make_shared<TempoEvent>();
    none->position = 1.0;
    none->value = 0.0;
    tempoNode->addEvent(none);
    transcript.take();
    pattern->saveToFile(URL::fileURL(output));
    EXPECT_EQ(pattern->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    EXPECT_TRUE(refusedNaming(transcript.take(), "TEMPO (Position 1.0, Status 0, Kanal 255)"));
    tempoNode->removeEvent(none);
    EXPECT_EQ(saved().names, 1u);
    transcript.take();
}

// ---- The grid's stamps stay out of its cells ----------------------------------------------------

// Before, every save put a channel prefix and a sequence number in front of each cell's events,
// so eventChildAtIndex(0) and removeEventAtIndex(0) met a stamp. The track still leads with
// them (python3-mido reads them first), and save → load → save gives the same bytes.
TEST(PatternLeftOut, AGridSaveLeavesItsCellsAsTheCallerFilledThem) {
    testing_support::TempFolder dir;
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->createControllerEvent(4.5, 5, 7, 99);  // section 1, column 5
    grid->createNoteEvent(5.0, 5, 64, 80, 0, 0.5f);
    const std::string first = dir.path() + "/first.mid";
    grid->saveToFile(URL::fileURL(first));
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    for (int round = 0; round < 2; ++round) {
        const auto cell = grid->getPattern(1, 5);
        ASSERT_EQ(cell->getEventCount(), 2);
        EXPECT_NE(std::dynamic_pointer_cast<MidiControllerEvent>(cell->eventChildAtIndex(0)), nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<MidiNoteEvent>(cell->eventChildAtIndex(1)), nullptr);
        for (const auto& section : grid->getSections()) {
            for (const auto& p : section->getPatterns()) {
                EXPECT_TRUE(p->getElementsOfClass<MetaChannelPrefixEvent>().empty());
                EXPECT_TRUE(p->getElementsOfClass<MetaSequenceNumberEvent>().empty());
            }
        }
        grid->loadFromFile(URL::fileURL(first));  // the second round looks at a loaded grid
    }
    const std::string second = dir.path() + "/second.mid";
    grid->saveToFile(URL::fileURL(second));
    EXPECT_EQ(seq_test::readFileBytes(second), seq_test::readFileBytes(first));
    // An index-based edit meets the caller's event: the controller goes, the note stays.
    grid->getPattern(1, 5)->removeEventAtIndex(0);
    grid->saveToFile(URL::fileURL(second));
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const auto theirs = testing_support::midoReading(first);
    ASSERT_TRUE(theirs.has_value());
    // Chunk 3 (tempo, "New Pattern" of section 0, then cell 1/5): its stamps, then its events.
    EXPECT_NE(theirs->find("3 0 meta 00 [01 00]\n"), std::string::npos) << *theirs;
    EXPECT_NE(theirs->find("3 0 meta 20 [05]\n"), std::string::npos) << *theirs;
    EXPECT_NE(theirs->find("3 2160 chan B5 07 63\n"), std::string::npos) << *theirs;
    const auto after = testing_support::midoReading(second);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(occurrences(*after, "chan B5"), 0u) << *after;
    EXPECT_EQ(occurrences(*after, " on 5 64 80\n"), 1u) << *after;
}

// ---- A pattern is one track ---------------------------------------------------------------------

// Before, a second track node in a pattern's tree (and a writer's note on channel 5, which went
// into it) was not saved: 1 of 3 notes, status 0. The pattern keeps one track: every track node
// of its tree goes into it, and a writer's node goes into the first track node.
TEST(PatternLeftOut, APatternSavesEveryTrackNodeOfItsTreeIntoItsOneTrack) {
    struct Row {
        const char* name;
        std::function<void(MIDIPattern&)> fill;
        std::vector<std::string> notes;  // what python3-mido reads, " on <channel> <key> <velocity>\n"
    };
    const Row rows[] = {
        {"a track node added, a writer's note on channel 5",
         [](MIDIPattern& p) {
             const auto tree = p.getSequenceNode();
             tree->addTrack();
             tree->child(1)->addEvent(MidiNoteEvent::make(1.0, 0.5f, 3, 62, 90, 0));
             p.createNoteEvent(0.0, 0, 60, 100, 0, 0.5f);
             p.createNoteEvent(2.0, 5, 64, 80, 0, 0.5f);
             EXPECT_EQ(tree->child(0)->getNotes().size(), 2u);  // both written notes
         },
         {" on 0 60 100\n", " on 3 62 90\n", " on 5 64 80\n"}},
        {"a tree of sixteen track nodes handed in",
         [](MIDIPattern& p) {
             p.setSequenceNodeField(SequenceNode::make(16));
             const auto tree = p.getSequenceNode();
             tree->child(3)->addEvent(MidiNoteEvent::make(0.0, 0.5f, 3, 40, 70, 0));
             tree->child(15)->addEvent(MidiNoteEvent::make(0.5, 0.5f, 15, 41, 71, 0));
             tree->child(0)->addEvent(MidiControllerEvent::make(0.0, 0, 7, 100));
         },
         {" on 3 40 70\n", " on 15 41 71\n"}},
        {"a pattern node in the second track node",
         [](MIDIPattern& p) {
             const auto tree = p.getSequenceNode();
             tree->addTrack();
             auto pattern = std::make_shared<PatternNode>();
             pattern->addEvent(MidiNoteEvent::make(3.0, 0.5f, 9, 36, 110, 0));
             tree->child(1)->addPattern(pattern);
             tree->child(0)->addEvent(MidiNoteEvent::make(0.0, 0.5f, 0, 48, 60, 0));
         },
         {" on 0 48 60\n", " on 9 36 110\n"}},
    };
    testing_support::TempFolder dir;
    const std::string output = dir.path() + "/pattern.mid";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto pattern = MIDISequence::make<MIDIPattern>();
        testing_support::MidiTranscript transcript;
        row.fill(*pattern);
        pattern->saveToFile(URL::fileURL(output));
        const Lines lines = transcript.take();
        ASSERT_EQ(pattern->getSaveStatus(), noErr);
        EXPECT_FALSE(anyLineWith(lines, "Spur Index")) << lines.size();
        // A range edit reads the track back into the tree: the first track node then holds all.
        pattern->move(0.0, 0.25, 0.0);
        std::size_t notes = 0;
        for (const auto& track : pattern->getSequenceNode()->children()) notes += track->getNotes().size();
        EXPECT_EQ(pattern->getSequenceNode()->child(0)->getNotes().size(), row.notes.size());
        EXPECT_EQ(notes, row.notes.size());
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(output);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " on "), row.notes.size()) << *theirs;
        for (const auto& n : row.notes) EXPECT_EQ(occurrences(*theirs, n), 1u) << n << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// ---- Lines only for real losses -----------------------------------------------------------------

// Before, a lossless load of a multi-channel file into a pattern printed "Warnung: Der Spur
// Index wurde auf das Maximum (1) gesetzt." once per event (12 lines for four tracks of three
// notes), and so did every adoption, range edit and writer's note on another channel, and a
// grid's load of notes from its second track on. Nothing is lost there: no such line.
TEST(PatternLeftOut, ALosslessPatternOrGridLoadPrintsNoTrackIndexLines) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/four.mid";
    std::vector<Bytes> chunks;
    for (const std::uint8_t channel : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{9}}) {
        chunks.push_back(join({note(channel, static_cast<std::uint8_t>(40 + channel)),
                               note(channel, static_cast<std::uint8_t>(50 + channel)),
                               note(channel, static_cast<std::uint8_t>(60 + channel))}));
    }
    seq_test::writeFileBytes(input, fileOf(chunks));
    const std::string output = dir.path() + "/saved.mid";
    const std::string marker = "Spur Index";

    struct Row {
        const char* name;
        std::function<std::shared_ptr<MIDISequence>()> run;
    };
    const Row rows[] = {
        {"pattern load",
         [&] {
             auto p = MIDISequence::make<MIDIPattern>();
             p->loadFromFile(URL::fileURL(input));
             return std::static_pointer_cast<MIDISequence>(p);
         }},
        {"pattern adoption, range edit, writer's note on channel 5",
         [&] {
             seq_test::OwnedSequence given;
             EXPECT_EQ(MusicSequenceFileLoad(given, URL::fileURL(input), kMusicSequenceFile_MIDIType,
                                             kMusicSequenceLoadSMF_ChannelsToTracks),
                       noErr);
             auto p = MIDISequence::make<MIDIPattern>();
             p->setMusicSequence(given);
             p->cut(2.5, 3.0);
             p->move(0.0, 0.5, 0.0);
             p->createNoteEvent(20.0, 5, 70, 90, 0, 0.5f);
             return std::static_pointer_cast<MIDISequence>(p);
         }},
        {"grid load",
         [&] {
             auto g = MIDISequence::make<MIDIPatternSequence>();
             g->loadFromFile(URL::fileURL(input));
             return std::static_pointer_cast<MIDISequence>(g);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::MidiTranscript transcript;
        const auto song = row.run();
        EXPECT_FALSE(anyLineWith(transcript.take(), marker));
        // Nor any other warning: before, every pattern save of a loaded file of several tracks
        // said "MIDISequence::Warnung: Die Spur ist leer." (its one track, emptied once for each
        // track index), though nothing was lost.
        for (int save = 0; save < 2; ++save) {
            song->saveToFile(URL::fileURL(output));
            const Lines lines = transcript.take();
            EXPECT_FALSE(anyLineWith(lines, marker)) << save;
            EXPECT_FALSE(anyLineWith(lines, "Warnung")) << save << testing::PrintToString(lines);
        }
        ASSERT_EQ(song->getSaveStatus(), noErr);
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(output);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_GE(occurrences(*theirs, " on "), 12u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " on 9 69 100\n"), 1u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// Before, a grid's load of a file it had saved printed "Warnung: Der Index ist größer als die
// Anzahl der verfügbaren Sektionen." once for every section the file holds past the first (49
// lines for 50 sections), and a writer did at every new section, though nothing was lost. The
// grid grows to them without a line; a caller's getPattern() past the end still says so.
TEST(PatternLeftOut, AGridGrowsToTheSectionsALoadOrAWriteNeedsWithoutALine) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/sections.mid";
    const std::string marker = "Der Index ist größer als die Anzahl der verfügbaren Sektionen";
    testing_support::MidiTranscript transcript;
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    for (int section = 0; section < 50; ++section) grid->createNoteEvent(4.0 * section + 0.5, 1, 60, 100, 0, 0.25f);
    grid->saveToFile(URL::fileURL(path));
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    EXPECT_FALSE(anyLineWith(transcript.take(), marker));
    auto loaded = MIDISequence::make<MIDIPatternSequence>();
    loaded->loadFromFile(URL::fileURL(path));
    ASSERT_EQ(loaded->getSections().size(), 50u);
    EXPECT_EQ(loaded->getPattern(49, 1)->getNotes().size(), 1u);
    EXPECT_FALSE(anyLineWith(transcript.take(), marker));
    loaded->getPattern(52, 0);
    EXPECT_TRUE(anyLineWith(transcript.take(), marker));
}

// A load that breaks off (a delegate throws) leaves the pattern with the song it had, and so
// with what that song lacks: a write left out while the tree was taken away still refuses the
// save. Before, the broken read had replaced the tree's record by the file's, and the rollback
// kept it, so the save wrote the song without the note, status 0. The same for a sequence of
// the pattern's own set again.
TEST(PatternLeftOut, ABrokenLoadKeepsWhatThePatternsSongLacks) {
    testing_support::TempFolder dir;
    const std::string output = dir.path() + "/saved.mid";
    const std::string input = testing_support::fixturePath("pattern/four_beats.mid");
    for (const std::string how : {"load", "own sequence set again"}) {
        SCOPED_TRACE(how);
        auto pattern = MIDISequence::make<MIDIPattern>();
        MusicSequence earlier = nullptr;
        if (how != "load") {
            pattern->loadFromFile(URL::fileURL(input));
            earlier = pattern->getMusicSequence();
            pattern->create();
        }
        pattern->createNoteEvent(0.0, 0, 50, 90, 0, 0.5f);
        const auto tree = pattern->getSequenceNode();
        pattern->setSequenceNodeField(nullptr);
        pattern->createNoteEvent(1.0, 0, 60, 100, 0, 0.5f);
        pattern->setSequenceNodeField(tree);
        ASSERT_EQ(tree->lackedEvents, 1u);
        const auto delegate = std::make_shared<testing_support::ThrowingSequenceDelegate>(2);
        pattern->setDelegate(delegate);
        testing_support::MidiTranscript transcript;
        if (how == "load") {
            EXPECT_THROW(pattern->loadFromFile(URL::fileURL(input)), std::runtime_error);
        } else {
            EXPECT_THROW(pattern->setMusicSequence(earlier), std::runtime_error);
        }
        pattern->setDelegate(nullptr);
        ASSERT_EQ(pattern->getSequenceNode(), tree);
        seq_test::writeFileBytes(output, {'o', 'l', 'd'});
        pattern->saveToFile(URL::fileURL(output));
        EXPECT_EQ(pattern->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        EXPECT_TRUE(refusedNaming(transcript.take(), "Note (Position 1.0, Status 144, Kanal 0)"));
        EXPECT_EQ(seq_test::readFileBytes(output), (Bytes{'o', 'l', 'd'}));
    }
}
