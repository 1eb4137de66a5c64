// The single-track pattern: its two-step initialisation, one track for every index and channel,
// the track properties written from a pattern node, track nodes written whole, saving and
// loading (edits after a load reach the file), the exact failure lines; range editing: the
// checks' clamping, swapping and rejecting, and every range call verified on the events of the
// tracks it touches; and every kind of edit after a load, alone and mixed, found in the saved
// file by python3-mido.
#include <algorithm>
#include <bit>
#include <compare>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "midi/model/ChannelEvents.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URL.h"
#include "support/DirectLines.h"
#include "support/FixtureTools.h"
#include "support/MusicSequenceHelpers.h"
#include "support/RecordingSequenceDelegate.h"
#include "support/TempFolder.h"

using Lines = std::vector<std::string>;
using testing_support::DirectLines;
using testing_support::drainMainQueue;

namespace {

// A pattern node of bars × beats with controller `number` at every whole beat (value = beat).
std::shared_ptr<PatternNode> beatsNode(std::uint8_t bars, std::uint8_t beats, std::uint8_t number) {
    auto node = std::make_shared<PatternNode>();
    node->bars = bars;
    node->beats = beats;
    for (int b = 0; b < bars * beats; ++b)
        node->addEvent(MidiControllerEvent::make(b, 0, number, static_cast<std::uint8_t>(b)));
    return node;
}

std::shared_ptr<MIDIPattern> patternOf(const std::shared_ptr<PatternNode>& node) {
    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->patternNodeToMusicTrack(node, nullptr);
    return pattern;
}

// "time:number:value" of every controller in a track, sorted.
Lines timeline(MusicTrack track) {
    Lines out;
    for (const auto& line : seq_test::events(track)) {
        unsigned n = 0, v = 0, status = 0;
        double t = 0;
        if (std::sscanf(line.c_str(), "%lf chan %X %u %u", &t, &status, &n, &v) == 4)
            out.push_back(fmt::format("{:g}:{}:{}", t, n, v));
        else
            out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Lines expected(std::initializer_list<const char*> items) {
    Lines out(items.begin(), items.end());
    std::sort(out.begin(), out.end());
    return out;
}

MusicTrackLoopInfo loopInfo(MusicTrack track) {
    MusicTrackLoopInfo info{};
    UInt32 n = sizeof info;
    MusicTrackGetProperty(track, kSequenceTrackProperty_LoopInfo, &info, &n);
    return info;
}

template <class T>
T property(MusicTrack track, UInt32 id) {
    T value{};
    UInt32 n = sizeof value;
    MusicTrackGetProperty(track, id, &value, &n);
    return value;
}

class MIDIPatternTest : public ::testing::Test {
protected:
    void TearDown() override { music_sequence_testing::resetFailures(); }
};

}  // namespace

// ---- Initialisation and tracks ------------------------------------------------------------------

TEST_F(MIDIPatternTest, InitialisationMakesTwoSequencesAndKeepsTheSecondWithOneTrack) {
    const auto before = music_sequence_testing::sequencesCreated();
    auto pattern = MIDISequence::make<MIDIPattern>();
    EXPECT_EQ(music_sequence_testing::sequencesCreated() - before, 2u);
    EXPECT_EQ(pattern->getMaxTracks(), 1);
    EXPECT_EQ(pattern->getLoadFlag(), 0u);
    EXPECT_EQ(pattern->getNumberOfTracks(), 1);
    MusicTrack first = nullptr;
    ASSERT_EQ(MusicSequenceGetIndTrack(pattern->getMusicSequence(), 0, &first), noErr);
    EXPECT_EQ(pattern->getMusicTrack(), first);
    // Every index answers the one track.
    EXPECT_EQ(pattern->getTrack(0), first);
    EXPECT_EQ(pattern->getTrack(5), first);
    // A one-track tree, so saving and loading have somewhere to read from and write to.
    ASSERT_NE(pattern->getSequenceNode(), nullptr);
    EXPECT_EQ(pattern->getSequenceNode()->getTrackCount(), 1);

    pattern->create(16);
    EXPECT_EQ(pattern->getNumberOfTracks(), 1);
    ASSERT_EQ(MusicSequenceGetIndTrack(pattern->getMusicSequence(), 0, &first), noErr);
    EXPECT_EQ(pattern->getMusicTrack(), first);
}

TEST_F(MIDIPatternTest, CreateFailuresPrintTheirLinesAndKeepTheFields) {
    auto pattern = MIDISequence::make<MIDIPattern>();
    const MusicSequence sequence = pattern->getMusicSequence();
    const MusicTrack track = pattern->getMusicTrack();
    DirectLines out;

    music_sequence_testing::failCall("NewMusicSequence", -50);
    pattern->create(1);
    EXPECT_EQ(out.take(), (Lines{"51 Fehler: -50. ", "Es konnte keine Sequenz erzeugt werden."}));
    EXPECT_EQ(pattern->getMusicSequence(), sequence);
    EXPECT_EQ(pattern->getMusicTrack(), track);

    music_sequence_testing::failCall("MusicSequenceNewTrack", -50);
    pattern->create(1);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Die interne Spur konnte nicht erzeugt werden. : -50"}));
    EXPECT_NE(pattern->getMusicSequence(), sequence);
    EXPECT_EQ(pattern->getMusicTrack(), track);

    pattern->create(1);
    music_sequence_testing::failCall("MusicTrackGetProperty", -50);
    EXPECT_EQ(pattern->getLength(), 0.0);
    EXPECT_EQ(out.take(), (Lines{"83 Fehler: -50. ", "Die Länge der Spur konnte nicht ermittelt werden."}));
}

// ---- Writing pattern and track nodes -------------------------------------------------------------

TEST_F(MIDIPatternTest, PatternNodeWritesLengthLoopMuteSoloAndOffset) {
    // Every row starts from a track that is muted, loops {3.0, 2} and has offset 5.0, so a
    // property that is not written shows its earlier value.
    struct Row {
        const char* name;
        std::uint8_t bars, beats;
        bool loop, mute, solo;
        double offset;
        double length;
        MusicTrackLoopInfo loopInfo;
        bool muted, soloed;
        double offsetTime;
    };
    const Row rows[] = {
        {"2x4 looped: loops every 8 beats", 2, 4, true, false, false, 0.0, 8.0, {8.0, 0}, true, false, 0.0},
        {"0 bars: length 0, loop 0", 0, 4, true, false, false, 0.0, 0.0, {0.0, 0}, true, false, 0.0},
        {"flags off write nothing", 1, 4, false, false, false, 0.0, 4.0, {3.0, 2}, true, false, 0.0},
        {"solo leaves mute alone", 1, 3, false, false, true, 0.0, 3.0, {3.0, 2}, true, true, 0.0},
        {"negative offset is not written", 1, 4, false, true, false, -1.0, 4.0, {3.0, 2}, true, false, 5.0},
        {"offset 2.0", 1, 4, false, true, false, 2.0, 4.0, {3.0, 2}, true, false, 2.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pattern = MIDISequence::make<MIDIPattern>();
        MusicTrack track = pattern->getMusicTrack();
        pattern->setMuteStatus(track, true);
        pattern->setLoopInfo(track, 0.0, 3.0, 2);
        pattern->setOfssetTime(track, 5.0);

        auto node = std::make_shared<PatternNode>();
        node->bars = row.bars;
        node->beats = row.beats;
        node->loop = row.loop;
        node->mute = row.mute;
        node->solo = row.solo;
        node->offset = row.offset;
        node->addEvent(MidiControllerEvent::make(0.5, 0, 7, 100));
        pattern->patternNodeToMusicTrack(node, nullptr);

        EXPECT_EQ(pattern->getLength(), row.length);
        EXPECT_EQ(loopInfo(track).loopDuration, row.loopInfo.loopDuration);
        EXPECT_EQ(loopInfo(track).numberOfLoops, row.loopInfo.numberOfLoops);
        EXPECT_EQ(property<Boolean>(track, kSequenceTrackProperty_MuteStatus) & 1, row.muted ? 1 : 0);
        EXPECT_EQ(property<Boolean>(track, kSequenceTrackProperty_SoloStatus) & 1, row.soloed ? 1 : 0);
        EXPECT_EQ(property<double>(track, kSequenceTrackProperty_OffsetTime), row.offsetTime);
        // The offset never moves the events.
        EXPECT_EQ(timeline(track), (Lines{"0.5:7:100"}));
    }
}

TEST_F(MIDIPatternTest, EveryChannelLandsInTheOneTrack) {
    auto pattern = MIDISequence::make<MIDIPattern>();
    auto node = std::make_shared<PatternNode>();
    auto note = std::make_shared<MidiNoteEvent>();
    note->channel = 9;
    note->number = 36;
    note->velocity = 90;
    note->duration = 0.5f;
    node->addEvent(note);
    node->addEvent(MidiControllerEvent::make(1.0, 15, 10, 64));
    pattern->patternNodeToMusicTrack(node, nullptr);
    EXPECT_EQ(seq_test::events(pattern->getMusicTrack()), (Lines{"0 note 9 36 90 0 0.5", "1 chan BF 10 64"}));
}

TEST_F(MIDIPatternTest, TrackNodeIsWrittenWholeIntoTheOwnTrackAfterOneClear) {
    auto pattern = MIDISequence::make<MIDIPattern>();
    // Left over from earlier work: must go.
    seq_test::channel(pattern->getMusicTrack(), 3.0, 0xB0, 1, 1);
    auto other = seq_test::OwnedSequence();
    MusicTrack foreign = other.newTrack();

    auto trackNode = std::make_shared<TrackNode>();
    trackNode->addEvent(MidiControllerEvent::make(0.0, 0, 20, 1));
    auto first = beatsNode(1, 2, 21);
    auto second = beatsNode(1, 3, 22);
    second->mute = true;
    trackNode->addPattern(first);
    trackNode->addPattern(second);
    pattern->trackNodeToMusicTrack(trackNode, foreign);

    EXPECT_EQ(timeline(pattern->getMusicTrack()),
              expected({"0:20:1", "0:21:0", "1:21:1", "0:22:0", "1:22:1", "2:22:2"}));
    // Properties come from the patterns in turn: the last one's stay.
    EXPECT_EQ(pattern->getLength(), 3.0);
    EXPECT_EQ(property<Boolean>(pattern->getMusicTrack(), kSequenceTrackProperty_MuteStatus) & 1, 1);
    EXPECT_TRUE(seq_test::events(foreign).empty());
}

TEST_F(MIDIPatternTest, AbsentSourcesPrintTheirLineAndLeaveTheTrack) {
    auto pattern = MIDISequence::make<MIDIPattern>();
    seq_test::channel(pattern->getMusicTrack(), 1.0, 0xB0, 1, 1);
    DirectLines out;
    pattern->patternNodeToMusicTrack(nullptr, nullptr);
    pattern->trackNodeToMusicTrack(nullptr, nullptr);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Das Quell Pattern ist undefiniert.", "Fehler: Die Quell Spur ist undefiniert."}));
    EXPECT_EQ(timeline(pattern->getMusicTrack()), (Lines{"1:1:1"}));

    pattern->setMusicTrack(nullptr);
    pattern->patternNodeToMusicTrack(std::make_shared<PatternNode>(), nullptr);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Die Ziel Spur ist undefiniert."}));
}

TEST_F(MIDIPatternTest, OnlyThePatternConversionEmptiesTheSongLength) {
    auto pattern = MIDISequence::make<MIDIPattern>();
    auto trackNode = std::make_shared<TrackNode>();
    trackNode->addEvent(MidiControllerEvent::make(1.0, 0, 7, 1));
    pattern->setSequenceLength(50.0);
    pattern->trackNodeToMusicSequence(trackNode);
    EXPECT_EQ(pattern->getSequenceLength(), 50.0);

    auto node = std::make_shared<PatternNode>();
    node->addEvent(MidiControllerEvent::make(1.0, 0, 7, 1));
    pattern->patternNodeToMusicSequence(node);
    EXPECT_EQ(pattern->getSequenceLength(), 1.0);
    EXPECT_EQ(timeline(pattern->getMusicTrack()), (Lines{"1:7:1"}));
}

// ---- Files ---------------------------------------------------------------------------------------

TEST_F(MIDIPatternTest, SaveLoadAndEditsAfterALoadReachTheFile) {
    testing_support::TempFolder dir;
    const URL file = URL::fileURL(dir.path() + "/pattern.mid");

    auto writer = MIDISequence::make<MIDIPattern>();
    writer->getSequenceNode()->child(0)->addEvent(MidiControllerEvent::make(1.0, 0, 7, 11));
    writer->saveToFile(file);

    auto reader = MIDISequence::make<MIDIPattern>();
    reader->loadFromFile(file);
    drainMainQueue();
    // The pattern now works on the loaded sequence.
    MusicTrack loaded = nullptr;
    ASSERT_EQ(MusicSequenceGetIndTrack(reader->getMusicSequence(), 0, &loaded), noErr);
    EXPECT_EQ(reader->getMusicTrack(), loaded);
    EXPECT_EQ(timeline(reader->getMusicTrack()), (Lines{"1:7:11"}));
    EXPECT_EQ(reader->getSequenceNode()->child(0)->getEventCount(), 1);

    // An edit made after the load is saved.
    reader->getSequenceNode()->child(0)->addEvent(MidiControllerEvent::make(2.0, 0, 7, 22));
    reader->saveToFile(file);
    auto again = MIDISequence::make<MIDIPattern>();
    again->loadFromFile(file);
    drainMainQueue();
    EXPECT_EQ(timeline(again->getMusicTrack()), (Lines{"1:7:11", "2:7:22"}));
}

// A pattern loaded from a file of several tracks is one track holding all of them: saving it
// without an edit writes every note once (python3-mido reads the same notes as in the
// original), and loading that file again gives the same notes once each.
TEST_F(MIDIPatternTest, AMultiTrackFileLoadsIntoTheOneTrackAndSavesEveryNoteOnce) {
    testing_support::TempFolder dir;
    const std::string fixture = testing_support::fixturePath("pattern/three_tracks.mid");
    const std::string saved = dir.path() + "/saved.mid";

    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->loadFromFile(URL::fileURL(fixture));
    drainMainQueue();
    EXPECT_EQ(pattern->getNumberOfTracks(), 1);
    MusicTrack only = nullptr;
    ASSERT_EQ(MusicSequenceGetIndTrack(pattern->getMusicSequence(), 0, &only), noErr);
    EXPECT_EQ(pattern->getMusicTrack(), only);
    // The track the range edits work on holds what the tree holds: five notes and the program.
    const Lines notes = {"0 note 0 36 100 0 1",   "0 note 9 36 120 0 0.25", "2 note 0 43 90 0 0.5",
                         "2 note 9 38 110 0 0.25", "3 note 9 42 80 0 0.125"};
    Lines track;
    for (const auto& line : seq_test::events(only))
        if (line.find(" note ") != std::string::npos) track.push_back(line);
    std::sort(track.begin(), track.end());
    EXPECT_EQ(track, notes);
    EXPECT_EQ(pattern->getSequenceNode()->child(0)->getNotes().size(), 5u);

    pattern->saveToFile(URL::fileURL(saved));
    auto again = MIDISequence::make<MIDIPattern>();
    again->loadFromFile(URL::fileURL(saved));
    drainMainQueue();
    EXPECT_EQ(again->getSequenceNode()->child(0)->getNotes().size(), 5u);

    if (!testing_support::haveMido()) {
        GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    }
    const std::string script =
        "/usr/bin/python3 '" + testing_support::fixturePath("pattern/mido_events.py") + "' --notes ";
    const auto theirs = testing_support::commandOutput(script + "'" + fixture + "'");
    const auto ours = testing_support::commandOutput(script + "'" + saved + "'");
    ASSERT_TRUE(theirs.has_value());
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*theirs,
              "0 0 36 100 480\n0 9 36 120 120\n960 0 43 90 240\n960 9 38 110 120\n1440 9 42 80 60\n");
    EXPECT_EQ(*ours, *theirs);
}

// A file of a conductor chunk and `tracks` chunks, chunk i + 1 holding one controller change at
// beat 0 that names it (controller i / 128, value i % 128) and its end of track at 10 × i ticks.
std::vector<std::uint8_t> namedTracksFile(int tracks) {
    const int chunks = tracks + 1;
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, std::uint8_t(chunks >> 8), std::uint8_t(chunks),
                                      0x01, 0xE0};
    auto chunk = [&](std::vector<std::uint8_t> body) {
        const auto n = static_cast<std::uint32_t>(body.size());
        file.insert(file.end(), {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                 std::uint8_t(n)});
        file.insert(file.end(), body.begin(), body.end());
    };
    chunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
    for (int i = 0; i < tracks; ++i) {
        const int end = 10 * i;  // below 2^21: three bytes of delta
        chunk({0x00, 0xB0, std::uint8_t(i / 128), std::uint8_t(i % 128), std::uint8_t(0x80 | end >> 14),
               std::uint8_t(0x80 | ((end >> 7) & 0x7F)), std::uint8_t(end & 0x7F), 0xFF, 0x2F, 0x00});
    }
    return file;
}

// The tracks of a loaded file all end up in the pattern's one track, each event once: at one
// time in the file's order (the first track's events first, then the second's, and so on), as
// a player that merges the tracks hears them; the track as long as the longest. The tracks are merged in pairs, so the
// work grows as their number times its logarithm (one by one into one growing track, it grew
// with the square of their number: 65,535 tracks took minutes).
TEST_F(MIDIPatternTest, TheTracksOfALoadedFileMergeInPairsInTheirOrder) {
    testing_support::TempFolder dir;
    for (const int tracks : {1, 2, 3, 16, 17, 100, 4096}) {
        SCOPED_TRACE(tracks);
        const std::string path = dir.path() + "/tracks.mid";
        seq_test::writeFileBytes(path, namedTracksFile(tracks));
        auto pattern = MIDISequence::make<MIDIPattern>();
        const std::uint64_t before = music_sequence_testing::eventsReordered();
        pattern->loadFromFile(URL::fileURL(path));
        const std::uint64_t work = music_sequence_testing::eventsReordered() - before;
        drainMainQueue();
        ASSERT_EQ(pattern->getNumberOfTracks(), 1);
        Lines order;
        for (int i = 0; i < tracks; ++i) order.push_back(fmt::format("0 chan B0 {} {}", i / 128, i % 128));
        EXPECT_EQ(seq_test::events(pattern->getMusicTrack()), order);
        EXPECT_EQ(seq_test::length(pattern->getMusicTrack()), 10.0 * (tracks - 1) / 480.0);
        EXPECT_EQ(pattern->getSequenceNode()->child(0)->eventChildren().size(), static_cast<std::size_t>(tracks));
        const auto log2 = static_cast<std::uint64_t>(std::bit_width(static_cast<unsigned>(tracks)));
        EXPECT_LE(work, static_cast<std::uint64_t>(tracks) * (log2 + 2));
    }
}

TEST_F(MIDIPatternTest, UnreadableFileLeavesAFreshOneTrackSequence) {
    testing_support::TempFolder dir;
    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->loadFromFile(URL::fileURL(dir.path() + "/missing.mid"));
    drainMainQueue();
    EXPECT_EQ(pattern->getNumberOfTracks(), 1);
    MusicTrack first = nullptr;
    ASSERT_EQ(MusicSequenceGetIndTrack(pattern->getMusicSequence(), 0, &first), noErr);
    EXPECT_EQ(pattern->getMusicTrack(), first);
    EXPECT_EQ(pattern->getSequenceNode()->getTrackCount(), 1);
}

// ---- Range editing -------------------------------------------------------------------------------

TEST_F(MIDIPatternTest, ChecksClampSwapAndRejectRanges) {
    auto pattern = patternOf(beatsNode(2, 4, 1));  // 8 beats
    struct Row {
        double from, to;
        bool ok;
        double checkedFrom, checkedTo;
        Lines lines;
    };
    const Row rows[] = {
        {2.0, 1.0, true, 1.0, 2.0, {"Warnung: Die Anfangsposition ist größer als die Endposition."}},
        {-1.0, 10.0, true, 0.0, 8.0,
         {"Warnung: Die Anfangsposition ist kleiner als 0.0.", "Warnung: Die Endposition ist größer als die Länge 8.0."}},
        {3.0, 3.0, false, 3.0, 3.0, {"Fehler: Die Anfangsposition ist gleich der Endposition."}},
        {9.0, 12.0, false, 8.0, 8.0,
         {"Warnung: Die Anfangsposition ist größer als die Länge 8.0.", "Warnung: Die Endposition ist größer als die Länge 8.0.",
          "Fehler: Die Anfangsposition ist gleich der Endposition."}},
        {5.0, -3.0, true, 0.0, 5.0,
         {"Warnung: Die Endposition ist kleiner als 0.0.", "Warnung: Die Anfangsposition ist größer als die Endposition."}},
        {0.5, 7.5, true, 0.5, 7.5, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(fmt::format("{} .. {}", row.from, row.to));
        DirectLines out;
        double from = row.from, to = row.to;
        EXPECT_EQ(pattern->check(from, to), row.ok);
        EXPECT_EQ(from, row.checkedFrom);
        EXPECT_EQ(to, row.checkedTo);
        EXPECT_EQ(out.take(), row.lines);
    }

    struct Target {
        double to, checked;
        Lines lines;
    };
    const Target targets[] = {
        {12.0, 8.0, {"Warnung: Die Zielposition ist kleiner die Länge 8.0."}},
        {-2.0, 0.0, {"Warnung: Die Zielposition ist 0.0."}},
        {8.0, 8.0, {}},
    };
    for (const auto& row : targets) {
        DirectLines out;
        double to = row.to;
        EXPECT_TRUE(pattern->check(to));
        EXPECT_EQ(to, row.checked);
        EXPECT_EQ(out.take(), row.lines);
    }
}

TEST_F(MIDIPatternTest, RangeCallsChangeTheEventsOfTheTracksTheyTouch) {
    // `self` is 8 beats with controller 1 at each beat; `other` has controller 2 at each beat
    // and the length the row gives (0 for none).
    using Op = void (*)(MIDIPattern& self, const std::shared_ptr<MIDIPattern>& other);
    struct Row {
        const char* name;
        int otherBeats;
        Op op;
        Lines self, other;
    };
    const Row rows[] = {
        {"clear swaps reversed ends", 0, [](MIDIPattern& p, auto&) { p.clearRange(2.0, 1.0); },
         expected({"0:1:0", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}), {}},
        {"clear clamps to the length", 0, [](MIDIPattern& p, auto&) { p.clearRange(-1.0, 10.0); }, {}, {}},
        {"clear of equal ends changes nothing", 0, [](MIDIPattern& p, auto&) { p.clearRange(3.0, 3.0); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}), {}},
        {"cut past the end changes nothing", 0, [](MIDIPattern& p, auto&) { p.cut(9.0, 12.0); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}), {}},
        {"cut closes the gap", 0, [](MIDIPattern& p, auto&) { p.cut(2.0, 4.0); },
         expected({"0:1:0", "1:1:1", "2:1:4", "3:1:5", "4:1:6", "5:1:7"}), {}},
        {"move later lands at the target", 0, [](MIDIPattern& p, auto&) { p.move(1.0, 3.0, 5.0); },
         expected({"0:1:0", "5:1:1", "6:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}), {}},
        {"move earlier lands at the target", 0, [](MIDIPattern& p, auto&) { p.move(4.0, 6.0, 1.0); },
         expected({"0:1:0", "1:1:1", "1:1:4", "2:1:2", "2:1:5", "3:1:3", "6:1:6", "7:1:7"}), {}},
        {"copyFrom past the end inserts at the length", 4,
         [](MIDIPattern& p, auto& o) { p.copyFrom(o, 0.0, 2.0, 20.0); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7", "8:2:0", "9:2:1"}),
         expected({"0:2:0", "1:2:1", "2:2:2", "3:2:3"})},
        {"copyTo inserts and moves the other's later events", 4,
         [](MIDIPattern& p, auto& o) { p.copyTo(o, 6.0, 8.0, 1.0); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}),
         expected({"0:2:0", "1:1:6", "2:1:7", "3:2:1", "4:2:2", "5:2:3"})},
        {"mergeTo a shorter pattern merges as much as it is long", 4,
         [](MIDIPattern& p, auto& o) { p.mergeTo(o); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}),
         expected({"0:2:0", "1:2:1", "2:2:2", "3:2:3", "0:1:0", "1:1:1", "2:1:2", "3:1:3"})},
        {"mergeTo a longer pattern merges all of this one", 16,
         [](MIDIPattern& p, auto& o) { p.mergeTo(o); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}),
         expected({"0:2:0", "1:2:1", "2:2:2", "3:2:3", "4:2:4", "5:2:5", "6:2:6", "7:2:7", "8:2:8", "9:2:9",
                   "10:2:10", "11:2:11", "12:2:12", "13:2:13", "14:2:14", "15:2:15", "0:1:0", "1:1:1", "2:1:2",
                   "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"})},
        {"mergeFrom takes the whole other pattern", 16,
         [](MIDIPattern& p, auto& o) { p.mergeFrom(o); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7", "0:2:0", "1:2:1",
                   "2:2:2", "3:2:3", "4:2:4", "5:2:5", "6:2:6", "7:2:7", "8:2:8", "9:2:9", "10:2:10", "11:2:11",
                   "12:2:12", "13:2:13", "14:2:14", "15:2:15"}),
         expected({"0:2:0", "1:2:1", "2:2:2", "3:2:3", "4:2:4", "5:2:5", "6:2:6", "7:2:7", "8:2:8", "9:2:9",
                   "10:2:10", "11:2:11", "12:2:12", "13:2:13", "14:2:14", "15:2:15"})},
        {"mergeFrom with a range lands at the target", 4,
         [](MIDIPattern& p, auto& o) { p.mergeFrom(o, 1.0, 3.0, 6.5); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7", "6.5:2:1", "7.5:2:2"}),
         expected({"0:2:0", "1:2:1", "2:2:2", "3:2:3"})},
        {"mergeTo with a range into an empty pattern pulls the target to 0", 0,
         [](MIDIPattern& p, auto& o) { p.mergeTo(o, 2.0, 4.0, 3.0); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}),
         expected({"0:1:2", "1:1:3"})},
        {"a source of length 0 gives nothing", 0,
         [](MIDIPattern& p, auto& o) { p.copyFrom(o, 0.0, 4.0, 0.0); },
         expected({"0:1:0", "1:1:1", "2:1:2", "3:1:3", "4:1:4", "5:1:5", "6:1:6", "7:1:7"}), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto self = patternOf(beatsNode(2, 4, 1));
        auto other = patternOf(row.otherBeats ? beatsNode(1, static_cast<std::uint8_t>(row.otherBeats), 2)
                                              : beatsNode(0, 4, 2));
        row.op(*self, other);
        EXPECT_EQ(timeline(self->getMusicTrack()), row.self);
        EXPECT_EQ(timeline(other->getMusicTrack()), row.other);
    }
}

TEST_F(MIDIPatternTest, RangeCallsReportAbsentPartnersAndPlatformRefusals) {
    auto self = patternOf(beatsNode(2, 4, 1));
    const Lines untouched = timeline(self->getMusicTrack());
    {
        DirectLines out;
        self->mergeFrom(nullptr);
        self->mergeTo(nullptr);
        self->mergeFrom(nullptr, 0.0, 1.0, 0.0);
        self->mergeTo(nullptr, 0.0, 1.0, 0.0);
        self->copyFrom(nullptr, 0.0, 1.0, 0.0);
        self->copyTo(nullptr, 0.0, 1.0, 0.0);
        EXPECT_EQ(out.take(), Lines(6, "Fehler: Die Quell Spur ist undefiniert."));
        EXPECT_EQ(timeline(self->getMusicTrack()), untouched);
    }
    auto other = patternOf(beatsNode(1, 4, 2));
    // `skip`: calls of that name made before the range call (clearRange first empties the
    // track to write the tree into it).
    struct Row {
        const char* call;
        void (*op)(MIDIPattern&, const std::shared_ptr<MIDIPattern>&);
        const char* line;
        int skip = 0;
    };
    const Row rows[] = {
        {"MusicTrackClear", [](MIDIPattern& p, auto&) { p.clearRange(0.0, 1.0); }, "Fehler: Die Spur konnte nicht geleert werden.", 1},
        {"MusicTrackCut", [](MIDIPattern& p, auto&) { p.cut(0.0, 1.0); }, "Fehler: Die Events konnten nicht ausgeschnitten werden."},
        {"MusicTrackMoveEvents", [](MIDIPattern& p, auto&) { p.move(0.0, 1.0, 2.0); },
         "Fehler: Die Events konnten nicht verschoben werden."},
        {"MusicTrackMerge", [](MIDIPattern& p, auto& o) { p.mergeTo(o); },
         "Fehler: Die Spuren konnten nicht zusammengeführt werden."},
        {"MusicTrackCopyInsert", [](MIDIPattern& p, auto& o) { p.copyFrom(o, 0.0, 1.0, 0.0); },
         "Fehler: Die Events konnten nicht in diese Spur eingefügt werden."},
        {"MusicTrackCopyInsert", [](MIDIPattern& p, auto& o) { p.copyTo(o, 0.0, 1.0, 0.0); },
         "Fehler: Die Events konnten nicht in die andere Spur eingefügt werden."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        DirectLines out;
        music_sequence_testing::failCall(row.call, -50, 1, row.skip);
        row.op(*self, other);
        EXPECT_EQ(out.take(), (Lines{row.line}));
        music_sequence_testing::resetFailures();
    }
}

// ---- Edits after a load, as python3-mido reads the saved file -----------------------------------

namespace {

// One note as mido_events.py --notes prints it: start tick, channel, note, velocity, ticks held.
struct HeldNote {
    int tick, channel, note, velocity, held;
    auto operator<=>(const HeldNote&) const = default;
};

constexpr int kTicks = 480;  // the fixtures' (and our writer's) ticks per beat

// Note b of eight_beats.mid (60 + b, velocity 80 + b, half a beat), starting at `beat`.
HeldNote eight(int b, double beat) { return {static_cast<int>(beat * kTicks), 0, 60 + b, 80 + b, kTicks / 2}; }
// Note b of four_beats.mid (36 + b on channel 9, velocity 100, an eighth), starting at `beat`.
HeldNote four(int b, double beat) { return {static_cast<int>(beat * kTicks), 9, 36 + b, 100, kTicks / 4}; }
// The note the tree and writer rows add: 72 on channel 0, velocity 99, a quarter beat.
HeldNote added(double beat) { return {static_cast<int>(beat * kTicks), 0, 72, 99, kTicks / 4}; }

std::string noteLines(std::vector<HeldNote> notes) {
    std::sort(notes.begin(), notes.end());
    std::string out;
    for (const auto& n : notes) out += fmt::format("{} {} {} {} {}\n", n.tick, n.channel, n.note, n.velocity, n.held);
    return out;
}

std::shared_ptr<MidiNoteEvent> addedNode(double beat) { return MidiNoteEvent::make(beat, 0.25f, 0, 72, 99, 0); }

std::shared_ptr<MIDIPattern> loadedPattern(const char* fixture) {
    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->loadFromFile(URL::fileURL(testing_support::fixturePath(std::string("pattern/") + fixture)));
    drainMainQueue();
    return pattern;
}

std::optional<std::string> midoOutput(const char* mode, const std::string& file) {
    return testing_support::commandOutput("/usr/bin/python3 '" + testing_support::fixturePath("pattern/mido_events.py") +
                                          "' " + mode + " '" + file + "'");
}

}  // namespace

// A pattern's tree is what its save writes, and its range edits work on its track: every edit
// made after a load, by range (of this pattern or into it from another), through the tree, an
// event writer or a node written into the track, in any order, is in the saved file, as an
// outside reader sees it. `self` is eight_beats.mid (8 beats), `other` four_beats.mid (4 beats).
TEST_F(MIDIPatternTest, EveryEditOfALoadedPatternIsInTheSavedFile) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    using Op = void (*)(MIDIPattern& self, const std::shared_ptr<MIDIPattern>& other);
    struct Row {
        const char* name;
        Op op;
        bool savesOther;  // the edit changes `other`: that one is saved
        std::vector<HeldNote> notes;
    };
    const auto all = [](std::vector<HeldNote> extra) {
        for (int b = 0; b < 8; ++b) extra.push_back(eight(b, b));
        return extra;
    };
    const std::vector<HeldNote> afterCut = {eight(0, 0), eight(1, 1), eight(4, 2), eight(5, 3), eight(6, 4), eight(7, 5)};
    const auto plus = [](std::vector<HeldNote> notes, std::initializer_list<HeldNote> extra) {
        notes.insert(notes.end(), extra);
        return notes;
    };
    const Row rows[] = {
        {"clearRange", [](MIDIPattern& p, auto&) { p.clearRange(2.0, 4.0); }, false,
         {eight(0, 0), eight(1, 1), eight(4, 4), eight(5, 5), eight(6, 6), eight(7, 7)}},
        {"cut", [](MIDIPattern& p, auto&) { p.cut(2.0, 4.0); }, false, afterCut},
        {"move", [](MIDIPattern& p, auto&) { p.move(0.0, 2.0, 5.0); }, false,
         {eight(0, 5), eight(1, 6), eight(2, 2), eight(3, 3), eight(4, 4), eight(5, 5), eight(6, 6), eight(7, 7)}},
        {"mergeFrom the whole other", [](MIDIPattern& p, auto& o) { p.mergeFrom(o); }, false,
         all({four(0, 0), four(1, 1), four(2, 2), four(3, 3)})},
        {"mergeFrom a range", [](MIDIPattern& p, auto& o) { p.mergeFrom(o, 1.0, 3.0, 6.0); }, false,
         all({four(1, 6), four(2, 7)})},
        {"copyFrom", [](MIDIPattern& p, auto& o) { p.copyFrom(o, 0.0, 2.0, 4.0); }, false,
         {eight(0, 0), eight(1, 1), eight(2, 2), eight(3, 3), four(0, 4), four(1, 5), eight(4, 6), eight(5, 7),
          eight(6, 8), eight(7, 9)}},
        {"mergeTo the whole other", [](MIDIPattern& p, auto& o) { p.mergeTo(o); }, true,
         {four(0, 0), four(1, 1), four(2, 2), four(3, 3), eight(0, 0), eight(1, 1), eight(2, 2), eight(3, 3)}},
        {"mergeTo a range", [](MIDIPattern& p, auto& o) { p.mergeTo(o, 6.0, 8.0, 1.0); }, true,
         {four(0, 0), four(1, 1), four(2, 2), four(3, 3), eight(6, 1), eight(7, 2)}},
        {"copyTo", [](MIDIPattern& p, auto& o) { p.copyTo(o, 0.0, 1.0, 2.0); }, true,
         {four(0, 0), four(1, 1), eight(0, 2), four(2, 3), four(3, 4)}},
        // The one row that the save always kept: the range edits must not lose it.
        {"a tree edit", [](MIDIPattern& p, auto&) { p.getSequenceNode()->child(0)->addEvent(addedNode(4.25)); }, false,
         all({added(4.25)})},
        {"a tree edit, then a cut",
         [](MIDIPattern& p, auto&) {
             p.getSequenceNode()->child(0)->addEvent(addedNode(4.25));
             p.cut(2.0, 4.0);
         },
         false, plus(afterCut, {added(2.25)})},
        {"a cut, then a tree edit",
         [](MIDIPattern& p, auto&) {
             p.cut(2.0, 4.0);
             p.getSequenceNode()->child(0)->addEvent(addedNode(5.25));
         },
         false, plus(afterCut, {added(5.25)})},
        {"a tree edit of the other pattern, then mergeFrom",
         [](MIDIPattern& p, auto& o) {
             o->getSequenceNode()->child(0)->addEvent(addedNode(0.5));
             p.mergeFrom(o);
         },
         false, all({four(0, 0), four(1, 1), four(2, 2), four(3, 3), added(0.5)})},
        {"an event writer, then a cut",
         [](MIDIPattern& p, auto&) {
             p.createNoteEvent(4.25, 0, 72, 99, 0, 0.25f);
             p.cut(2.0, 4.0);
         },
         false, plus(afterCut, {added(2.25)})},
        {"a pattern node written into the track",
         [](MIDIPattern& p, auto&) {
             auto node = std::make_shared<PatternNode>();
             node->addEvent(addedNode(1.0));
             p.patternNodeToMusicSequence(node);
         },
         false, {added(1.0)}},
        {"a cut without a tree", [](MIDIPattern& p, auto&) {
             p.setSequenceNodeField(nullptr);
             p.cut(2.0, 4.0);
         },
         false, afterCut},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::TempFolder dir;
        const std::string saved = dir.path() + "/saved.mid";
        auto self = loadedPattern("eight_beats.mid");
        auto other = loadedPattern("four_beats.mid");
        ASSERT_EQ(self->getLength(), 8.0);
        ASSERT_EQ(other->getLength(), 4.0);
        row.op(*self, other);
        (row.savesOther ? other : self)->saveToFile(URL::fileURL(saved));
        drainMainQueue();
        const auto notes = midoOutput("--notes", saved);
        ASSERT_TRUE(notes.has_value());
        EXPECT_EQ(*notes, noteLines(row.notes));
    }
}

// A range edit keeps every kind of event the file holds, the controller, pitch bend, long
// marker and long system-exclusive message among them, each moved as the edit moves it: after
// cutting beats 2–4, the saved chunk holds the original's events minus those in the range, the
// later ones two beats earlier, byte for byte.
TEST_F(MIDIPatternTest, ARangeEditKeepsEveryKindOfEventInTheSavedFile) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string fixture = testing_support::fixturePath("pattern/eight_beats.mid");
    const std::string saved = dir.path() + "/saved.mid";
    auto pattern = loadedPattern("eight_beats.mid");
    pattern->cut(2.0, 4.0);
    pattern->saveToFile(URL::fileURL(saved));
    drainMainQueue();

    // "<track> <tick> <kind> <bytes>" lines of the pattern's chunk (track 1), sorted.
    const auto chunk = [](const std::string& listing, bool cut) {
        Lines out;
        std::size_t start = 0;
        while (start < listing.size()) {
            const std::size_t end = listing.find('\n', start);
            const std::string line = listing.substr(start, end - start);
            start = end == std::string::npos ? listing.size() : end + 1;
            int track = 0, tick = 0, used = 0;
            if (std::sscanf(line.c_str(), "%d %d %n", &track, &tick, &used) < 2 || track != 1) continue;
            if (cut && tick >= 2 * kTicks && tick < 4 * kTicks) continue;
            if (cut && tick >= 4 * kTicks) tick -= 2 * kTicks;
            // Long payloads are shown by their size and a checksum of their text, so that a
            // failure prints readable lines.
            std::string rest = line.substr(static_cast<std::size_t>(used));
            if (rest.size() > 64) {
                std::uint32_t sum = 2166136261u;
                for (const unsigned char c : rest) sum = (sum ^ c) * 16777619u;
                rest = fmt::format("{} … ({} characters, {:08x})", rest.substr(0, 24), rest.size(), sum);
            }
            out.push_back(fmt::format("{} {}", tick, rest));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto theirs = midoOutput("", fixture);
    const auto ours = midoOutput("", saved);
    ASSERT_TRUE(theirs.has_value());
    ASSERT_TRUE(ours.has_value());
    const Lines expectedChunk = chunk(*theirs, true);
    // Six notes on and off; the name, program, marker, controller, bend and system-exclusive.
    ASSERT_EQ(expectedChunk.size(), 18u);
    EXPECT_EQ(chunk(*ours, false), expectedChunk);
}

// A song loaded into a pattern and saved keeps every event once, the conductor chunk's meta
// events (time and key signatures, texts, markers, SMPTE offset) among them, however often the
// file is loaded and saved again: python3-mido reads the same events (the chunk they are in
// aside: a pattern is one track) in the original and in every generation.
TEST_F(MIDIPatternTest, ALoadedSongSavesEveryEventOnceHoweverOftenItIsLoadedAndSaved) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    // "tick kind bytes" of every event of a file, sorted.
    const auto events = [](const std::string& file) {
        Lines out;
        const auto listing = midoOutput("", file);
        if (!listing) return Lines{"<mido failed>"};
        std::size_t start = 0;
        while (start < listing->size()) {
            const std::size_t end = listing->find('\n', start);
            const std::string line = listing->substr(start, end - start);
            start = end == std::string::npos ? listing->size() : end + 1;
            out.push_back(line.substr(line.find(' ') + 1));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    testing_support::TempFolder dir;
    std::string from = testing_support::fixturePath("pattern/conductor_metas.mid");
    const Lines original = events(from);
    ASSERT_EQ(original.size(), 26u);
    for (int generation = 1; generation <= 3; ++generation) {
        SCOPED_TRACE(generation);
        auto pattern = MIDISequence::make<MIDIPattern>();
        pattern->loadFromFile(URL::fileURL(from));
        const std::string saved = dir.path() + fmt::format("/generation{}.mid", generation);
        pattern->saveToFile(URL::fileURL(saved));
        drainMainQueue();
        EXPECT_EQ(events(saved), original);
        from = saved;
    }
}

// A sequence a caller hands over stays the caller's: the pattern takes its content as a load
// takes a file's (every track into the pattern's one track, read into the tree), so a save
// writes the caller's conductor events and notes, and an edit made after the handover, while
// the caller's sequence is left exactly as it was, its tempo track's three events included.
TEST_F(MIDIPatternTest, AnAdoptedSequenceIsSavedWholeAndLeftAsTheCallerGaveIt) {
    testing_support::TempFolder dir;
    const std::string saved = dir.path() + "/adopted.mid";
    seq_test::OwnedSequence given;
    MusicTrack melody = given.newTrack();
    seq_test::note(melody, 0.0, 0, 60, 100, 1.0f);
    seq_test::note(melody, 1.0, 0, 62, 90, 0.5f);
    MusicTrack drums = given.newTrack();
    seq_test::note(drums, 2.0, 9, 36, 120, 0.25f);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(given.tempo(), 0.0, 100.0), noErr);
    seq_test::meta(given.tempo(), 0.0, 0x58, {3, 2, 24, 8});
    seq_test::meta(given.tempo(), 0.0, 0x59, {1, 0});
    const std::string before = CAShowText(given.seq);

    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->setMusicSequence(given);
    pattern->createNoteEvent(3.0, 0, 64, 80, 0, 0.5f);
    pattern->saveToFile(URL::fileURL(saved));
    pattern->saveToFile(URL::fileURL(saved));  // a second save writes the same events once
    drainMainQueue();
    EXPECT_EQ(CAShowText(given.seq), before);
    EXPECT_EQ(seq_test::events(given.tempo()).size(), 3u);

    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const auto notes = midoOutput("--notes", saved);
    ASSERT_TRUE(notes.has_value());
    EXPECT_EQ(*notes, noteLines({{0, 0, 60, 100, 480}, {480, 0, 62, 90, 240}, {960, 9, 36, 120, 120}, {1440, 0, 64, 80, 240}}));
    const auto listing = midoOutput("", saved);
    ASSERT_TRUE(listing.has_value());
    Lines conductor;
    for (const char* kind : {" meta 51 ", " meta 58 ", " meta 59 "}) {
        for (std::size_t at = listing->find(kind); at != std::string::npos; at = listing->find(kind, at + 1)) {
            const std::size_t start = listing->rfind('\n', at) == std::string::npos ? 0 : listing->rfind('\n', at) + 1;
            const std::string line = listing->substr(start, listing->find('\n', at) - start);
            conductor.push_back(line.substr(line.find(' ') + 1));
        }
    }
    EXPECT_EQ(conductor, (Lines{"0 meta 51 09 27 C0", "0 meta 58 03 02 18 08", "0 meta 59 01 00"})) << *listing;
}

// A load replaces: the same file loaded again and again gives the same tree and playback
// events. A delegate that throws in the middle of a load leaves the pattern as it was before
// that load (sequence, track and tree), with a line: the next save writes the earlier song,
// whole, and nothing of the one whose load broke off.
TEST_F(MIDIPatternTest, ALoadReplacesAndABrokenLoadLeavesThePreviousSong) {
    testing_support::TempFolder dir;
    auto pattern = loadedPattern("eight_beats.mid");
    const std::size_t events = pattern->getSequenceNode()->child(0)->eventChildren().size();
    const std::size_t played = pattern->nodesToAUMIDIEvent(44100).size();
    for (int again = 0; again < 2; ++again) {
        pattern->loadFromFile(URL::fileURL(testing_support::fixturePath("pattern/eight_beats.mid")));
        EXPECT_EQ(pattern->getSequenceNode()->child(0)->eventChildren().size(), events);
        EXPECT_EQ(pattern->nodesToAUMIDIEvent(44100).size(), played);
    }
    drainMainQueue();
    const MusicSequence sequence = pattern->getMusicSequence();
    const MusicTrack track = pattern->getMusicTrack();
    const auto tree = pattern->getSequenceNode();

    auto delegate = std::make_shared<testing_support::ThrowingSequenceDelegate>(2);
    pattern->setDelegate(delegate);
    {
        DirectLines out;
        EXPECT_THROW(pattern->loadFromFile(URL::fileURL(testing_support::fixturePath("pattern/four_beats.mid"))),
                     std::runtime_error);
        const Lines lines = out.take();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Fehler: Das Lesen der Datei wurde abgebrochen; das Pattern behält seinen bisherigen Inhalt."),
                  lines.end());
    }
    EXPECT_EQ(pattern->getMusicSequence(), sequence);
    EXPECT_EQ(pattern->getMusicTrack(), track);
    EXPECT_EQ(pattern->getSequenceNode(), tree);
    EXPECT_EQ(tree->child(0)->eventChildren().size(), events);
    pattern->setDelegate(nullptr);
    const std::string saved = dir.path() + "/saved.mid";
    pattern->saveToFile(URL::fileURL(saved));
    drainMainQueue();

    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const auto notes = midoOutput("--notes", saved);
    ASSERT_TRUE(notes.has_value());
    std::vector<HeldNote> expectedNotes;
    for (int b = 0; b < 8; ++b) expectedNotes.push_back(eight(b, b));
    EXPECT_EQ(*notes, noteLines(expectedNotes));
}
