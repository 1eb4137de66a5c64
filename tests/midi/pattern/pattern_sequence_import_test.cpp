// Loading a pattern sequence: the walk over the tempo track and every track with its frame lines
// and numbered failure lines; the import cursor moved by sequence-number and
// channel-prefix events; where every kind of node goes (cell, tree track, tempo track, dropped);
// and whole round trips: save → load → save → load gives the same grid and the same bytes, and
// the files read in python3-mido with every pattern on its own track, stamps first.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "midi/model/ChannelEvents.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/TrackNode.h"
#include "midi/model/UserEvent.h"
#include "midi/records/MIDIRawDataExtension.h"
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
using Bytes = std::vector<std::uint8_t>;
using seq_test::OwnedSequence;
using testing_support::commandOutput;
using testing_support::haveMido;

namespace {

const std::string kStart = std::string(33, '-') + " Pattern Sequence " + std::string(36, '-') + "START";
const std::string kStop = std::string(33, '-') + " Pattern Sequence " + std::string(37, '-') + "STOP";

// The walk's output around `middle`.
Lines framed(const Lines& middle) {
    Lines out{"", "Diagnose:", kStart};
    out.insert(out.end(), middle.begin(), middle.end());
    out.insert(out.end(), {"", "Diagnose:", kStop, ""});
    return out;
}

std::string describe(const EventNode& e) {
    if (auto* m = dynamic_cast<const MetaEvent*>(&e)) return fmt::format("{:g} meta {:02X} [{}]", e.position, m->type, seq_test::hex(m->data));
    if (auto* s = dynamic_cast<const SystemExclusiveEvent*>(&e)) return fmt::format("{:g} sysex [{}]", e.position, seq_test::hex(s->data));
    if (auto* c = dynamic_cast<const MidiControllerEvent*>(&e)) return fmt::format("{:g} cc {} {} {}", e.position, c->channel, c->number, c->value);
    if (auto* p = dynamic_cast<const MidiPitchBendEvent*>(&e)) return fmt::format("{:g} bend {} {} {}", e.position, p->channel, p->bend->msb, p->bend->lsb);
    if (auto* p = dynamic_cast<const MidiProgramChangeEvent*>(&e)) return fmt::format("{:g} program {} {}", e.position, p->channel, p->value);
    if (auto* n = dynamic_cast<const MidiNoteEvent*>(&e)) return fmt::format("{:g} note {} {}", e.position, n->channel, n->number);
    if (auto* t = dynamic_cast<const TempoEvent*>(&e)) return fmt::format("{:g} tempo {}", e.position, t->value);
    return fmt::format("{:g} other", e.position);
}

// "section/column: event" for every event of every cell, in grid order; "sections n" first.
Lines gridText(const MIDIPatternSequence& grid, bool withStamps = true) {
    Lines out{fmt::format("sections {}", grid.getSections().size())};
    for (std::size_t s = 0; s < grid.getSections().size(); ++s) {
        const auto patterns = grid.getSections()[s]->getPatterns();
        for (std::size_t c = 0; c < patterns.size(); ++c) {
            for (const auto& e : patterns[c]->eventChildren()) {
                if (!withStamps && (std::dynamic_pointer_cast<MetaChannelPrefixEvent>(e) ||
                                    std::dynamic_pointer_cast<MetaSequenceNumberEvent>(e)))
                    continue;
                out.push_back(fmt::format("{}/{}: {}", s, c, describe(*e)));
            }
        }
    }
    return out;
}

Lines nodeText(const PatternNode& node) {
    Lines out;
    for (const auto& e : node.eventChildren()) out.push_back(describe(*e));
    return out;
}

// Adopts `sequence` and walks it into a reset grid.
void walk(MIDIPatternSequence& grid, MusicSequence sequence) {
    grid.setMusicSequence(sequence);
    grid.musicTrackToPatterns();
}

std::string fixtures() { return testing_support::fixturePath("midi"); }

class PatternSequenceImportTest : public ::testing::Test {
protected:
    void TearDown() override {
        music_sequence_testing::resetFailures();
        drainMainQueue();
    }
};

}  // namespace

// ---- The walk ---------------------------------------------------------------------------------

TEST_F(PatternSequenceImportTest, TempoTrackOnlyIsFramedAndResetsTheGridToOneEmptySection) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->createSection();
    OwnedSequence s;
    MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 90.0);
    seq_test::meta(s.tempo(), 0.0, META_TEXT, {'T'});
    DirectLines out;
    walk(*grid, s);
    EXPECT_EQ(out.take(), framed({}));
    // The tempo event goes to the tree's tempo track; the text meta to the first cell.
    EXPECT_EQ(gridText(*grid), (Lines{"sections 1", "0/0: 0 meta 01 [54]"}));
    const auto tempo = grid->getSequenceNode()->getTempoTrack()->eventChildren();
    ASSERT_EQ(tempo.size(), 1u);
    EXPECT_EQ(describe(*tempo[0]), "0 tempo 90");
}

TEST_F(PatternSequenceImportTest, TwoTracksFillTheCellTheFirstOneNames) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    OwnedSequence s;
    MusicTrack first = s.newTrack();
    MusicTrack second = s.newTrack();
    seq_test::meta(first, 0.0, META_SEQUENCENUMBER, {0x02, 0x00});
    seq_test::meta(first, 0.0, META_CHANNELPREFIX, {0x05});
    seq_test::channel(first, 1.0, 0xB0, 7, 1);
    seq_test::channel(first, 2.0, 0xB1, 7, 2);
    seq_test::channel(second, 0.5, 0xB2, 7, 3);
    walk(*grid, s);
    // The stamps place the events. They are the file's own (the grid's lead a track as a channel
    // prefix, then a sequence number): each stays in the cell it names, where it stood.
    EXPECT_EQ(gridText(*grid), (Lines{"sections 3", "2/0: 0 meta 00 [02 00]", "2/5: 0 meta 20 [05]", "2/5: 1 cc 0 7 1",
                                      "2/5: 2 cc 1 7 2", "2/5: 0.5 cc 2 7 3"}));
    EXPECT_EQ(grid->getCurrentPatternIndex(), 2);
    EXPECT_EQ(grid->getCurrentChannelIndex(), 5);
    EXPECT_EQ(grid->getCurrentPattern(), grid->getSections()[2]->getPatterns()[5]);
}

// Every track is read: the track limit ends no walk (a track left unread would be missing from
// the next save). Before, the walk stopped at track 10,000 with a warning.
TEST_F(PatternSequenceImportTest, WalkReadsTracksPastTheTrackLimit) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    OwnedSequence s;
    for (int i = 0; i < 10001; ++i) s.newTrack();
    seq_test::channel(s.track(9999), 0.0, 0xB0, 1, 1);
    seq_test::channel(s.track(10000), 0.0, 0xB0, 2, 2);
    DirectLines out;
    walk(*grid, s);
    EXPECT_EQ(out.take(), framed({}));
    EXPECT_EQ(gridText(*grid), (Lines{"sections 1", "0/0: 0 cc 0 1 1", "0/0: 0 cc 0 2 2"}));
}

TEST_F(PatternSequenceImportTest, UnreadableFileWalksSixteenEmptyTracks) {
    testing_support::TempFolder dir;
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->getPattern(2, 4)->addEvent(MidiControllerEvent::make(0.0, 0, 1, 1));
    DirectLines out;
    grid->loadFromFile(URL::fileURL(dir.path() + "/missing.mid"));
    EXPECT_EQ(out.take(), framed({}));
    EXPECT_EQ(grid->getNumberOfTracks(), 16);
    EXPECT_EQ(gridText(*grid), (Lines{"sections 1"}));
}

TEST_F(PatternSequenceImportTest, PlatformFailuresPrintTheirNumberedLines) {
    struct Row {
        const char* call;
        int skip;
        Lines middle;
        Lines grid;
    };
    const Row rows[] = {
        {"MusicSequenceGetTempoTrack", 0,
         {"188 Fehler: -50. ", "Die Tempo Spur konnte nicht ermittelt werden."},
         {"sections 1", "0/0: 0 cc 0 1 0", "0/0: 0 cc 0 1 1", "0/0: 0 cc 0 1 2"}},
        {"MusicSequenceGetTrackCount", 0,
         {"206 Fehler: -50. ", "Die Anzahl der Spuren konnte nicht ermittelt werden."},
         {"sections 1", "0/0: 0 meta 01 [54]"}},
        {"MusicSequenceGetIndTrack", 1,
         {"225 Fehler: -50. ", "Für den Index konnte keine Spur ermittelt werden."},
         {"sections 1", "0/0: 0 meta 01 [54]", "0/0: 0 cc 0 1 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        OwnedSequence s;
        seq_test::meta(s.tempo(), 0.0, META_TEXT, {'T'});
        for (std::uint8_t i = 0; i < 3; ++i) seq_test::channel(s.newTrack(), 0.0, 0xB0, 1, i);
        DirectLines out;
        music_sequence_testing::failCall(row.call, -50, 1, row.skip);
        walk(*grid, s);
        music_sequence_testing::resetFailures();
        EXPECT_EQ(out.take(), framed(row.middle));
        EXPECT_EQ(gridText(*grid), row.grid);
    }

    auto grid = MIDISequence::make<MIDIPatternSequence>();
    DirectLines out;
    walk(*grid, nullptr);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Die Sequenz ist undefiniert."}));
}

// ---- The cursor ---------------------------------------------------------------------------------

// A file's own stamps (here after a controller, not as the pair that leads a track) move the
// cursor and stay in the cell they name, at their place (before, they were dropped).
TEST_F(PatternSequenceImportTest, StampsMoveTheCursorAndTheFilesOwnStayInTheCellsTheyName) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    OwnedSequence s;
    // Meta events of the tempo track come first, into 0/0.
    seq_test::meta(s.tempo(), 0.0, META_MARKER, {'M'});
    MusicTrack first = s.newTrack();
    seq_test::channel(first, 0.0, 0xB0, 1, 1);
    seq_test::meta(first, 0.0, META_CHANNELPREFIX, {0x03});
    seq_test::meta(first, 0.0, META_SEQUENCENUMBER, {0x02, 0x00});
    seq_test::channel(first, 0.0, 0xE0, 0x10, 0x40);
    seq_test::channel(first, 9.5, 0xB0, 2, 2);
    // No stamps: goes on where the previous track left off.
    seq_test::channel(s.newTrack(), 1.0, 0xB0, 3, 3);
    walk(*grid, s);
    EXPECT_EQ(gridText(*grid), (Lines{"sections 3", "0/0: 0 meta 06 [4D]", "0/0: 0 cc 0 1 1", "0/3: 0 meta 20 [03]",
                                      "2/3: 0 meta 00 [02 00]", "2/3: 0 bend 0 16 64", "2/3: 9.5 cc 0 2 2",
                                      "2/3: 1 cc 0 3 3"}));
}

TEST_F(PatternSequenceImportTest, SequenceNumbersAreReadLowByteFirstAndCapped) {
    struct Row {
        std::vector<std::uint8_t> bytes;
        std::uint16_t section;
        Lines lines;
        Lines cell;  // the file's own sequence number stays in the cell it names; past the grid it is left out
    };
    const Row rows[] = {
        {{0x05, 0x00}, 5, {}, {"0 meta 00 [05 00]", "1 cc 0 1 1"}},
        {{0x00, 0x05}, 1280, {}, {"0 meta 00 [00 05]", "1 cc 0 1 1"}},
        {{0xFF, 0xFF}, 4095,
         {"Warnung: Die Sektionsnummer 65535 ist größer als das Maximum; die Events werden in Sektion 4095 abgelegt.",
          "Warnung: Die Sequenznummer 65535 hat keinen Platz im Raster und fehlt darin; jede Sicherung wird verweigert, "
          "bis das Lied sie nicht mehr braucht (getSequenceNode()->lackedEvents = 0 nimmt den Verlust an)."},
         {"1 cc 0 1 1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.section);
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        OwnedSequence s;
        MusicTrack t = s.newTrack();
        seq_test::meta(t, 0.0, META_SEQUENCENUMBER, row.bytes);
        seq_test::channel(t, 1.0, 0xB0, 1, 1);
        DirectLines out;
        walk(*grid, s);
        // The grid grows to the file's sections without a line: nothing is lost by it.
        EXPECT_EQ(out.take(), framed(row.lines));
        EXPECT_EQ(grid->getCurrentPatternIndex(), row.section);
        ASSERT_EQ(grid->getSections().size(), row.section + 1u);
        EXPECT_EQ(nodeText(*grid->getSections()[row.section]->getPatterns()[0]), row.cell);
        // Sections the file only passes over come without content of their own.
        EXPECT_TRUE(grid->getSections()[row.section - 1]->getPatterns()[0]->isEmpty());
    }
}

TEST_F(PatternSequenceImportTest, NodesGoToTheirPlacesAndAreReportedOnceInOrder) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    auto delegate = std::make_shared<testing_support::RecordingSequenceDelegate>();
    grid->setDelegate(delegate);
    grid->modifyPatches()[3] = 9;
    const auto assignmentsBefore = grid->getChannelAssignments().size();

    OwnedSequence s;
    MusicTrack t0 = s.newTrack();
    s.newTrack();
    MusicTrack t2 = s.newTrack();
    seq_test::channel(t0, 0.0, 0xC3, 5);
    seq_test::meta(t0, 0.5, 0x0A, {0x01});
    seq_test::note(t2, 1.0, 4, 64);
    const std::uint8_t user[] = {2, 0, 0, 0, 0xAA, 0xBB, 0, 0};
    MusicTrackNewUserEvent(t2, 2.0, reinterpret_cast<const MusicEventUserData*>(user));

    DirectLines out;
    walk(*grid, s);
    // The tree has one track: track 2's note and user event land on it, without a line (the
    // cell keeps its own copy, which is what the grid saves: nothing is moved or lost). The
    // meta of no known kind is kept whole: no line either.
    EXPECT_EQ(out.take(), framed({}));
    // The unknown meta keeps its real type. Notes and user events are in the cell too, so the
    // pattern keeps them.
    EXPECT_EQ(gridText(*grid), (Lines{"sections 1", "0/0: 0 program 3 5", "0/0: 0.5 meta 0A [01]",
                                      "0/0: 1 note 4 64", "0/0: 2 other"}));
    EXPECT_EQ(grid->getPatchForChannel(3), 9);
    EXPECT_EQ(grid->getChannelAssignments().size(), assignmentsBefore);

    // Notes and user events: also the tree track of their source track, as nodes of their own
    // (the tree's nodes name their track, the cell's their pattern); the tree holds the reported
    // nodes, a note made again, alike, from its bytes when the tree is first read.
    const auto tree = grid->getSequenceNode();
    const auto cell = grid->getPattern(0, 0);
    ASSERT_EQ(tree->child(0)->getEventCount(), 2);
    EXPECT_EQ(describe(*tree->child(0)->eventChildren()[0]), "1 note 4 64");
    EXPECT_EQ(describe(*tree->child(0)->eventChildren()[1]), "2 other");
    ASSERT_EQ(cell->getEventCount(), 4);
    ASSERT_EQ(delegate->reports.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        const auto inTree = tree->child(0)->eventChildren()[static_cast<std::size_t>(i)];
        const auto inCell = cell->eventChildren()[static_cast<std::size_t>(i) + 2];
        EXPECT_NE(inTree, inCell);
        EXPECT_EQ(inTree->track.lock(), tree->child(0));
        EXPECT_EQ(inCell->pattern.lock(), cell);
        EXPECT_EQ(describe(*inTree), describe(*delegate->reports[static_cast<std::size_t>(i) + 2].second));
    }
    EXPECT_EQ(tree->child(0)->eventChildren()[1], delegate->reports[3].second);  // the user event itself

    Lines reported;
    for (const auto& [operation, node] : delegate->reports) reported.push_back(describe(*node));
    EXPECT_EQ(reported, (Lines{"0 program 3 5", "0.5 meta 0A [01]", "1 note 4 64", "2 other"}));
    EXPECT_EQ(delegate->reports[1].first, FoundOperation::foundMetaUnknownEvent);

    // Read as the tempo track (index -1), a note goes to the tree's tempo track and to the cell
    // under the cursor.
    OwnedSequence other;
    MusicTrack t = other.newTrack();
    seq_test::note(t, 3.0, 1, 62);
    grid->iterateEvents(t, -1);
    ASSERT_EQ(tree->getTempoTrack()->getEventCount(), 1);
    EXPECT_EQ(describe(*tree->getTempoTrack()->eventChildren()[0]), "3 note 1 62");
    EXPECT_EQ(nodeText(*cell).back(), "3 note 1 62");
    EXPECT_EQ(delegate->reports.size(), 5u);
}

// With a delegate or without, the load hands its events to the cells and the tree to be made
// when first read, so a delegate costs the load no memory of its own: what it prints, the grid,
// the tree and the next save are the same either way, and the delegate hears of every node at
// once, in the order of the walk (tempo track, then each track's events), as it did when the
// load made every node at once.
TEST_F(PatternSequenceImportTest, ALoadWithADelegateIsMadeWhenFirstReadAndReportsEveryNodeInOrder) {
    OwnedSequence s;
    MusicTrackNewExtendedTempoEvent(s.tempo(), 1.5, 90.0);
    MusicTrack t0 = s.newTrack();
    MusicTrack t1 = s.newTrack();
    seq_test::meta(t0, 0.0, 0x20, {0x02});
    seq_test::meta(t0, 0.0, 0x00, {0x01, 0x00});
    seq_test::note(t0, 0.0, 2, 60, 100, 1.5f, 30);
    seq_test::channel(t0, 0.25, 0xB2, 7, 99);
    seq_test::channel(t0, 0.5, 0xE2, 0x10, 0x40);
    seq_test::channel(t0, 0.5, 0xC2, 12);
    seq_test::meta(t0, 0.75, 0x60, {0x01, 0x02});
    const std::uint8_t user[] = {2, 0, 0, 0, 0xAA, 0xBB, 0, 0};
    MusicTrackNewUserEvent(t0, 1.0, reinterpret_cast<const MusicEventUserData*>(user));
    seq_test::raw(t0, 1.25, {0xF0, 0x7E, 0x01, 0xF7});
    seq_test::note(t0, 2.0, 2, 62);
    // No stamps of its own at first: its events land in the cell the first track named.
    seq_test::channel(t1, 0.0, 0xB5, 1, 2);
    seq_test::note(t1, 0.5, 5, 70);
    seq_test::meta(t1, 1.0, 0x20, {0x03});
    seq_test::note(t1, 1.0, 3, 72);

    struct Loaded {
        std::shared_ptr<MIDIPatternSequence> grid = MIDISequence::make<MIDIPatternSequence>();
        std::shared_ptr<testing_support::RecordingSequenceDelegate> delegate;
        Lines lines;
    };
    auto load = [&](bool withDelegate) {
        Loaded l;
        if (withDelegate) {
            l.delegate = std::make_shared<testing_support::RecordingSequenceDelegate>();
            l.grid->setDelegate(l.delegate);
        }
        DirectLines out;
        walk(*l.grid, s);
        l.lines = out.take();
        return l;
    };
    const Loaded atOnce = load(true);
    const Loaded later = load(false);
    EXPECT_EQ(later.lines, atOnce.lines);
    EXPECT_NE(later.grid->getPattern(1, 2)->pendingEvents(), nullptr);
    EXPECT_NE(atOnce.grid->getPattern(1, 2)->pendingEvents(), nullptr);
    Lines reported;
    for (const auto& [operation, node] : atOnce.delegate->reports)
        reported.push_back(fmt::format("{} {}", foundOperationName(operation), describe(*node)));
    EXPECT_EQ(reported,
              (Lines{"foundTempoEvent 1.5 tempo 90", "foundMetaChannelPrefixEvent 0 meta 20 [02]",
                     "foundMetaSequenceNumberEvent 0 meta 00 [01 00]", "foundNoteEvent 0 note 2 60",
                     "foundControllerEvent 0.25 cc 2 7 99", "foundPitchBendEvent 0.5 bend 2 16 64",
                     "foundProgramChangeEvent 0.5 program 2 12", "foundMetaUnknownEvent 0.75 meta 60 [01 02]",
                     "foundUserEvent 1 other", "foundSysExEvent 1.25 sysex [F0 7E 01 F7]", "foundNoteEvent 2 note 2 62",
                     "foundControllerEvent 0 cc 5 1 2", "foundNoteEvent 0.5 note 5 70",
                     "foundMetaChannelPrefixEvent 1 meta 20 [03]", "foundNoteEvent 1 note 3 72"}));

    EXPECT_EQ(gridText(*later.grid), gridText(*atOnce.grid));
    EXPECT_EQ(nodeText(*later.grid->getPattern(1, 2)),
              (Lines{"0 note 2 60", "0.25 cc 2 7 99", "0.5 bend 2 16 64", "0.5 program 2 12",
                     "0.75 meta 60 [01 02]", "1 other", "1.25 sysex [F0 7E 01 F7]", "2 note 2 62", "0 cc 5 1 2",
                     "0.5 note 5 70"}));
    const auto treeText = [](MIDIPatternSequence& grid) {
        const auto tree = grid.getSequenceNode();
        std::vector<Lines> out{nodeText(*tree->getTempoTrack())};
        for (std::uint16_t t = 0; t < tree->getTrackCount(); ++t) out.push_back(nodeText(*tree->child(t)));
        return out;
    };
    EXPECT_EQ(treeText(*later.grid), treeText(*atOnce.grid));
    EXPECT_EQ(treeText(*later.grid),
              (std::vector<Lines>{{"1.5 tempo 90"}, {"0 note 2 60", "1 other", "2 note 2 62", "0.5 note 5 70", "1 note 3 72"}}));

    // Every node names its container.
    const auto tree = later.grid->getSequenceNode();
    for (const auto& e : tree->getTempoTrack()->eventChildren()) EXPECT_EQ(e->track.lock(), tree->getTempoTrack());
    for (const auto& e : tree->child(0)->eventChildren()) EXPECT_EQ(e->track.lock(), tree->child(0));
    for (const auto& section : later.grid->getSections()) {
        for (const auto& cell : section->getPatterns()) {
            for (const auto& e : cell->eventChildren()) EXPECT_EQ(e->pattern.lock(), cell);
        }
    }

    // A user event has no place in a file: while a grid holds one its saves refuse (naming it),
    // and without it both grids write the same bytes.
    testing_support::TempFolder dir;
    for (const auto& grid : {atOnce.grid, later.grid}) {
        grid->saveToFile(URL::fileURL(dir.path() + "/refused.mid"));
        EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        const auto cell = grid->getPattern(1, 2);
        for (const auto& e : cell->eventChildren()) {
            if (std::dynamic_pointer_cast<UserEvent>(e) != nullptr) cell->removeEvent(e);
        }
    }
    drainMainQueue();
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/refused.mid"));
    atOnce.grid->saveToFile(URL::fileURL(dir.path() + "/at_once.mid"));
    later.grid->saveToFile(URL::fileURL(dir.path() + "/later.mid"));
    const Bytes bytes = seq_test::readFileBytes(dir.path() + "/at_once.mid");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(seq_test::readFileBytes(dir.path() + "/later.mid"), bytes);
}

namespace {

// Every field of a note or channel-message node as its kind holds it.
std::string fields(const EventNode& e) {
    std::string kind;
    if (auto* n = dynamic_cast<const MidiNoteEvent*>(&e)) {
        kind = fmt::format("note {} {} {} {}", n->number, n->velocity, n->releaseVelocity, n->duration);
    } else if (auto* p = dynamic_cast<const MidiPolyPressureEvent*>(&e)) {
        kind = fmt::format("poly {} {}", p->number, p->value);
    } else if (auto* c = dynamic_cast<const MidiControllerEvent*>(&e)) {
        kind = fmt::format("cc {} {}", c->number, c->value);
    } else if (auto* g = dynamic_cast<const MidiProgramChangeEvent*>(&e)) {
        kind = fmt::format("program {}", g->value);
    } else if (auto* a = dynamic_cast<const MidiChannelPressureEvent*>(&e)) {
        kind = fmt::format("pressure {}", a->value);
    } else if (auto* b = dynamic_cast<const MidiPitchBendEvent*>(&e)) {
        kind = fmt::format("bend {} {}", b->bend->msb, b->bend->lsb);
    } else if (auto* t = dynamic_cast<const SystemTimeCodeEvent*>(&e)) {
        kind = fmt::format("timecode {}", t->value);
    } else if (auto* s = dynamic_cast<const SystemSongPositionPointerEvent*>(&e)) {
        kind = fmt::format("song position {} {}", s->msb, s->lsb);
    } else if (auto* q = dynamic_cast<const SystemSongSelectEvent*>(&e)) {
        kind = fmt::format("song select {}", q->value);
    }
    return fmt::format("{:g} {:02X}/{} {}", e.position, e.statusMask, e.channel, kind);
}

}  // namespace

// The grid keeps a loaded note or channel message as its bytes until the cell is first read; the
// node it makes then has every field the node made from the file's event at once had.
TEST_F(PatternSequenceImportTest, CellNodesMadeWhenFirstReadEqualTheNodesReportedAtTheLoad) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    seq_test::meta(t, 0.0, 0x20, {0x02});
    seq_test::meta(t, 0.0, 0x00, {0x01, 0x00});
    seq_test::note(t, 0.0, 2, 60, 100, 1.5f, 30);
    seq_test::note(t, 0.125, 9, 0, 1, 0.25f, 127);
    seq_test::note(t, 0.25, 15, 127, 127, 1e-3f, 64);
    const std::vector<std::vector<std::uint8_t>> messages = {
        {0xA2, 60, 5}, {0xB2, 7, 99}, {0xC2, 12},   {0xD2, 77},  {0xE2, 0x10, 0x40}, {0xEF, 0x7F, 0x7F},
        {0xF1, 0x35},  {0xF2, 0x11, 0x22}, {0xF3, 9}, {0xF6},     {0xF8},            {0xFA},
        {0xFB},        {0xFC},        {0xFE},       {0xFF},
    };
    double at = 0.5;
    for (const auto& m : messages) {
        seq_test::channel(t, at, m[0], m.size() > 1 ? m[1] : 0, m.size() > 2 ? m[2] : 0);
        at += 0.125;
    }

    auto grid = MIDISequence::make<MIDIPatternSequence>();
    auto delegate = std::make_shared<testing_support::RecordingSequenceDelegate>();
    grid->setDelegate(delegate);
    {
        DirectLines out;
        walk(*grid, s);
    }
    const auto isMeta = [](const EventNode& e) { return dynamic_cast<const MetaEvent*>(&e) != nullptr; };
    Lines reported;
    for (const auto& [operation, node] : delegate->reports) {
        if (!isMeta(*node)) reported.push_back(fields(*node));
    }
    ASSERT_EQ(reported.size(), 3 + messages.size()) << fmt::format("{}", fmt::join(reported, "\n"));
    Lines made;
    for (const auto& section : grid->getSections()) {
        for (const auto& cell : section->getPatterns()) {
            for (const auto& e : cell->eventChildren()) {
                if (!isMeta(*e)) made.push_back(fields(*e));
            }
        }
    }
    EXPECT_EQ(made, reported);
}

// A channel prefix over 15 names no column: the events after it have no cell, nor has the
// prefix itself. They are counted, in one line after the walk (before, two lines per event), and
// noted as what the song lacks.
TEST_F(PatternSequenceImportTest, NodesWithoutACellAreCountedInOneLine) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    auto delegate = std::make_shared<testing_support::RecordingSequenceDelegate>();
    grid->setDelegate(delegate);
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    seq_test::meta(t, 0.0, META_CHANNELPREFIX, {16});
    seq_test::channel(t, 1.0, 0xB0, 1, 1);
    seq_test::note(t, 2.0, 0, 60);
    DirectLines out;
    walk(*grid, s);
    EXPECT_EQ(out.take(),
              framed({"Warnung: 3 Event(s) der Sequenz haben keinen Platz im Raster (ein Kanal Prefix über 15 wählte "
                      "ihre Spalte) und fehlen darin; jede Sicherung wird verweigert, bis das Lied sie nicht mehr "
                      "braucht (getSequenceNode()->lackedEvents = 0 nimmt den Verlust an)."}));
    EXPECT_EQ(gridText(*grid), (Lines{"sections 1"}));
    EXPECT_EQ(grid->getSequenceNode()->lackedEvents, 3u);
    EXPECT_EQ(grid->getSequenceNode()->lackedEventNames,
              (Lines{"META (Position 0.0, Status 0, Kanal 0)", "CONTROLLER (Position 1.0, Status 176, Kanal 0)",
                     "Note (Position 2.0, Status 144, Kanal 0)"}));
    // The note has no cell either; it is in the tree track of its track, and reported there, as
    // is the stamp that moved the cursor.
    EXPECT_EQ(nodeText(*grid->getSequenceNode()->child(0)), (Lines{"2 note 0 60"}));
    ASSERT_EQ(delegate->reports.size(), 2u);
    EXPECT_EQ(describe(*delegate->reports[0].second), "0 meta 20 [10]");
    EXPECT_EQ(describe(*delegate->reports[1].second), "2 note 0 60");
}

TEST_F(PatternSequenceImportTest, TrackReaderFailuresPrintTheirNumberedLines) {
    struct Row {
        const char* name;
        void (*arrange)();
        Lines lines;
        Lines grid;
        // What the read could not read: the grid's song lacks it, so its saves refuse.
        Lines unread;
    };
    const Row rows[] = {
        {"no iterator", [] { music_sequence_testing::failCall("NewMusicEventIterator", -50); },
         {"266 Fehler: -50. ", "Es konnte kein Iterator erzeugt werden."}, {"sections 1"}, {"Spur 0 (nicht lesbar)"}},
        {"no current-event answer", [] { music_sequence_testing::failCall("MusicEventIteratorHasCurrentEvent", -50); },
         {"275 Fehler: -50. ", "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden."},
         {"sections 1"}, {"Spur 0 (nicht lesbar)"}},
        {"no event info: that event is skipped",
         [] { music_sequence_testing::failCall("MusicEventIteratorGetEventInfo", -50); },
         {"296 Fehler: -50. ", "Zum Event konnten keine Informationen abgerufen werden."},
         {"sections 1", "0/0: 1 sysex [F0 01 F7]"}, {"Event (Spur 0, nach Position 0.0, nicht lesbar)"}},
        {"no next-event answer: the track ends",
         [] { music_sequence_testing::failCall("MusicEventIteratorHasNextEvent", -50); },
         {"1150 Warnung: -50. ", "Das Folge Event konnte nicht ermittelt werden."},
         {"sections 1", "0/0: 0 meta 01 [54]"}, {"Spur 0 nach Position 0.0 (nicht gelesen)"}},
        {"no move: the track ends", [] { music_sequence_testing::failCall("MusicEventIteratorNextEvent", -50); },
         {"1157 Warnung: -50. ", "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?)."},
         {"sections 1", "0/0: 0 meta 01 [54]"}, {"Spur 0 nach Position 0.0 (nicht gelesen)"}},
        {"meta without payload", [] { music_sequence_testing::nullPayloadOnGetEventInfo(); },
         {"Fehler: Es wurde ein NULL Pointer als Event übergeben!"}, {"sections 1", "0/0: 1 sysex [F0 01 F7]"},
         {"Event (Spur 0, Position 0.0, ohne Daten)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        grid->clearSection(0);
        OwnedSequence s;
        MusicTrack t = s.newTrack();
        seq_test::meta(t, 0.0, META_TEXT, {'T'});
        seq_test::raw(t, 1.0, {0xF0, 0x01, 0xF7});
        DirectLines out;
        row.arrange();
        grid->iterateEvents(t, 0);
        music_sequence_testing::resetFailures();
        EXPECT_EQ(out.take(), row.lines);
        EXPECT_EQ(gridText(*grid, false), row.grid);
        EXPECT_EQ(grid->getSequenceNode()->lackedEvents, row.unread.size());
        EXPECT_EQ(grid->getSequenceNode()->lackedEventNames, row.unread);
    }

    auto grid = MIDISequence::make<MIDIPatternSequence>();
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    seq_test::raw(t, 1.0, {0xF0, 0x01, 0xF7});
    DirectLines out;
    music_sequence_testing::nullPayloadOnGetEventInfo();
    grid->iterateEvents(t, 0);
    grid->iterateEvents(nullptr, 0);
    EXPECT_EQ(out.take(), (Lines{"MIDISequence::Error: Sysex event pointer is nil.", "Fehler: Die Spur ist undefiniert."}));
    EXPECT_EQ(grid->getSequenceNode()->lackedEventNames, Lines{"Event (Spur 0, Position 1.0, ohne Daten)"});
}

// ---- Round trips ----------------------------------------------------------------------------------

namespace {

// Section 0: "New Pattern" plus a controller in column 0, columns 5 and 15 with events and
// empty columns between; section 1 empty; section 2: column 3 with a pitch bend, a text and a
// system-exclusive message, an event at beat 0 among them.
std::shared_ptr<MIDIPatternSequence> arrangedGrid() {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->getPattern(0, 0)->addEvent(MidiControllerEvent::make(0.0, 0, 1, 10));
    grid->getPattern(0, 5)->addEvent(MidiControllerEvent::make(0.25, 5, 7, 55));
    grid->getPattern(0, 5)->addEvent(MidiControllerEvent::make(3.5, 5, 7, 56));
    grid->getPattern(0, 15)->addEvent(MidiControllerEvent::make(2.0, 15, 10, 64));
    grid->getPattern(2, 3);
    grid->clearSection(1);
    grid->clearSection(2);
    auto p = grid->getPattern(2, 3);
    auto bend = std::make_shared<MidiPitchBendEvent>();
    bend->position = 0.0;
    bend->channel = 3;
    bend->bend->msb = 0x00;
    bend->bend->lsb = 0x50;
    p->addEvent(bend);
    p->addEvent(MetaTextEvent::make(1.0, "Refrain"));
    auto sysex = std::make_shared<SystemExclusiveEvent>();
    sysex->position = 2.5;
    sysex->data = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    sysex->length = 6;
    p->addEvent(sysex);
    return grid;
}

}  // namespace

TEST_F(PatternSequenceImportTest, SaveLoadSaveLoadKeepsGridTracksAndBytes) {
    testing_support::TempFolder dir;
    auto path = [&](int n) { return dir.path() + fmt::format("/song{}.mid", n); };

    auto original = arrangedGrid();
    const Lines arranged = gridText(*original, false);
    original->saveToFile(URL::fileURL(path(1)));
    const auto savedTracks = original->getNumberOfTracks();
    EXPECT_EQ(savedTracks, 4);

    auto first = MIDISequence::make<MIDIPatternSequence>();
    first->loadFromFile(URL::fileURL(path(1)));
    const Lines loaded = gridText(*first);
    // Every pattern is back in its own column and section.
    EXPECT_EQ(gridText(*first, false), arranged);
    first->saveToFile(URL::fileURL(path(2)));
    EXPECT_EQ(first->getNumberOfTracks(), savedTracks);

    auto second = MIDISequence::make<MIDIPatternSequence>();
    second->loadFromFile(URL::fileURL(path(2)));
    EXPECT_EQ(gridText(*second), loaded);
    second->saveToFile(URL::fileURL(path(3)));
    EXPECT_EQ(second->getNumberOfTracks(), savedTracks);

    const Bytes bytes = seq_test::readFileBytes(path(1));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(seq_test::readFileBytes(path(2)), bytes);
    EXPECT_EQ(seq_test::readFileBytes(path(3)), bytes);

    // Loading into the same object again, after edits, changes nothing either.
    second->getPattern(0, 5)->addEvent(MidiControllerEvent::make(1.0, 5, 7, 57));
    second->loadFromFile(URL::fileURL(path(2)));
    EXPECT_EQ(gridText(*second), loaded);
    second->saveToFile(URL::fileURL(path(4)));
    EXPECT_EQ(seq_test::readFileBytes(path(4)), bytes);
}

TEST_F(PatternSequenceImportTest, LoadedPatternsOwnTheirTracks) {
    testing_support::TempFolder dir;
    const URL file = URL::fileURL(dir.path() + "/song.mid");
    arrangedGrid()->saveToFile(file);
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->loadFromFile(file);
    drainMainQueue();
    ASSERT_EQ(grid->getNumberOfTracks(), 4);
    ASSERT_NE(grid->getPattern(0, 5)->link, nullptr);
    // Clearing a loaded cell removes its track and its events.
    grid->clearPattern(0, 5);
    EXPECT_TRUE(grid->getPattern(0, 5)->isEmpty());
    EXPECT_EQ(grid->getNumberOfTracks(), 3);
}

TEST_F(PatternSequenceImportTest, MidoReadsEveryPatternOnItsTrackWithTheStampsFirst) {
    if (!haveMido()) {
        GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    }
    testing_support::TempFolder dir;
    const std::string mid = dir.path() + "/song.mid";
    auto grid = arrangedGrid();
    grid->saveToFile(URL::fileURL(mid));
    grid->saveToFile(URL::fileURL(mid));  // a second save writes the same stamps again, once
    const auto theirs =
        commandOutput("/usr/bin/python3 '" + fixtures() + "/mido_pattern_tracks.py' '" + mid + "'");
    ASSERT_TRUE(theirs.has_value());
    // mido reads the sequence number high byte first: section 2 (bytes 02 00) shows as 512.
    EXPECT_EQ(*theirs,
              "type 1 tracks 5 ppq 480\n"
              "1 0 channel_prefix 0\n"
              "1 0 sequence_number 0\n"
              "1 0 track_name New Pattern\n"
              "1 0 control_change B0 01 0A\n"
              "2 0 channel_prefix 5\n"
              "2 0 sequence_number 0\n"
              "2 120 control_change B5 07 37\n"
              "2 1680 control_change B5 07 38\n"
              "3 0 channel_prefix 15\n"
              "3 0 sequence_number 0\n"
              "3 960 control_change BF 0A 40\n"
              "4 0 channel_prefix 3\n"
              "4 0 sequence_number 512\n"
              "4 0 pitchwheel E3 00 50\n"
              "4 480 text Refrain\n"
              "4 1200 sysex 7E 7F 09 01\n");
}

namespace {

// "section/column: position note channel number velocity duration" for every note of the grid,
// each cell's notes ordered by position, then number.
Lines gridNotes(const MIDIPatternSequence& grid) {
    Lines out;
    for (std::size_t s = 0; s < grid.getSections().size(); ++s) {
        const auto patterns = grid.getSections()[s]->getPatterns();
        for (std::size_t c = 0; c < patterns.size(); ++c) {
            auto notes = patterns[c]->getNotes();
            std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
                return a->position != b->position ? a->position < b->position : a->number < b->number;
            });
            for (const auto& n : notes)
                out.push_back(fmt::format("{}/{}: {:g} note {} {} {} {:g}", s, c, n->position, n->channel, n->number,
                                          n->velocity, n->duration));
        }
    }
    return out;
}

// Notes in columns 0, 5 and 15 of section 0 (empty columns between) and in columns 0 and 5 of
// section 1: a chord, notes added out of time order, a note on a channel other than its
// column's, the lowest and highest numbers and velocities 1 and 127.
std::shared_ptr<MIDIPatternSequence> gridWithNotes() {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->createSection();
    const auto add = [&](std::uint16_t s, std::uint8_t c, double at, float length, std::uint8_t channel,
                         std::uint8_t number, std::uint8_t velocity) {
        grid->getPattern(s, c)->addEvent(MidiNoteEvent::make(at, length, channel, number, velocity, 0));
    };
    add(0, 0, 0.0, 1.0f, 0, 60, 100);
    add(0, 0, 0.0, 1.0f, 0, 64, 90);
    add(0, 0, 0.0, 0.5f, 0, 67, 80);
    add(0, 0, 2.5, 0.25f, 0, 72, 127);
    add(0, 5, 3.0, 0.75f, 5, 38, 1);
    add(0, 5, 0.5, 1.5f, 5, 36, 110);
    add(0, 15, 1.0, 2.0f, 9, 0, 64);
    add(0, 15, 1.25, 0.125f, 15, 127, 70);
    add(1, 0, 0.0, 4.0f, 0, 48, 96);
    add(1, 5, 1.75, 0.5f, 5, 43, 55);
    grid->getPattern(1, 5)->addEvent(MidiControllerEvent::make(1.75, 5, 7, 99));
    return grid;
}

}  // namespace

TEST_F(PatternSequenceImportTest, NotesComeBackIntoTheirPatternsAndSurviveTheNextSave) {
    testing_support::TempFolder dir;
    auto path = [&](int n) { return dir.path() + fmt::format("/notes{}.mid", n); };

    auto original = gridWithNotes();
    const Lines notes = gridNotes(*original);
    const Lines arranged = gridText(*original, false);
    original->saveToFile(URL::fileURL(path(1)));
    ASSERT_EQ(original->getNumberOfTracks(), 5);

    auto loaded = MIDISequence::make<MIDIPatternSequence>();
    loaded->loadFromFile(URL::fileURL(path(1)));
    drainMainQueue();
    // Same notes (number, velocity, start, duration, channel) in the same cells, starts relative
    // to the pattern; the section count and every other event are back too.
    EXPECT_EQ(gridNotes(*loaded), notes);
    EXPECT_EQ(loaded->getSections().size(), original->getSections().size());
    Lines sortedArranged = arranged;
    Lines sortedLoaded = gridText(*loaded, false);
    std::sort(sortedArranged.begin(), sortedArranged.end());
    std::sort(sortedLoaded.begin(), sortedLoaded.end());
    EXPECT_EQ(sortedLoaded, sortedArranged);

    loaded->saveToFile(URL::fileURL(path(2)));
    const Bytes bytes = seq_test::readFileBytes(path(1));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(seq_test::readFileBytes(path(2)), bytes);

    // An edit after the load is saved with the loaded notes.
    loaded->getPattern(1, 5)->addEvent(MidiNoteEvent::make(3.0, 1.0f, 5, 45, 50, 0));
    loaded->saveToFile(URL::fileURL(path(3)));
    auto edited = MIDISequence::make<MIDIPatternSequence>();
    edited->loadFromFile(URL::fileURL(path(3)));
    drainMainQueue();
    Lines withEdit = notes;
    withEdit.push_back("1/5: 3 note 5 45 50 1");
    EXPECT_EQ(gridNotes(*edited), withEdit);
}

TEST_F(PatternSequenceImportTest, MidoReadsTheLoadedNotesOnTheirPatternTracks) {
    if (!haveMido()) {
        GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    }
    testing_support::TempFolder dir;
    const std::string first = dir.path() + "/first.mid";
    const std::string second = dir.path() + "/second.mid";
    gridWithNotes()->saveToFile(URL::fileURL(first));
    auto loaded = MIDISequence::make<MIDIPatternSequence>();
    loaded->loadFromFile(URL::fileURL(first));
    drainMainQueue();
    loaded->saveToFile(URL::fileURL(second));
    const auto theirs =
        commandOutput("/usr/bin/python3 '" + fixtures() + "/mido_pattern_tracks.py' '" + second + "'");
    ASSERT_TRUE(theirs.has_value());
    // Written after a load: every note on the track of its pattern, at its beat within the
    // pattern (480 ticks a beat), with its number, velocity, length and channel; section 1
    // shows as 256 (mido reads the sequence number high byte first).
    EXPECT_EQ(*theirs,
              "type 1 tracks 6 ppq 480\n"
              "1 0 channel_prefix 0\n"
              "1 0 sequence_number 0\n"
              "1 0 track_name New Pattern\n"
              "1 0 note_on 90 3C 64\n"
              "1 0 note_on 90 40 5A\n"
              "1 0 note_on 90 43 50\n"
              "1 240 note_off 80 43 00\n"
              "1 480 note_off 80 3C 00\n"
              "1 480 note_off 80 40 00\n"
              "1 1200 note_on 90 48 7F\n"
              "1 1320 note_off 80 48 00\n"
              "2 0 channel_prefix 5\n"
              "2 0 sequence_number 0\n"
              "2 240 note_on 95 24 6E\n"
              "2 960 note_off 85 24 00\n"
              "2 1440 note_on 95 26 01\n"
              "2 1800 note_off 85 26 00\n"
              "3 0 channel_prefix 15\n"
              "3 0 sequence_number 0\n"
              "3 480 note_on 99 00 40\n"
              "3 600 note_on 9F 7F 46\n"
              "3 660 note_off 8F 7F 00\n"
              "3 1440 note_off 89 00 00\n"
              "4 0 channel_prefix 0\n"
              "4 0 sequence_number 256\n"
              "4 0 track_name New Pattern\n"
              "4 0 note_on 90 30 60\n"
              "4 1920 note_off 80 30 00\n"
              "5 0 channel_prefix 5\n"
              "5 0 sequence_number 256\n"
              "5 840 note_on 95 2B 37\n"
              "5 840 control_change B5 07 63\n"
              "5 1080 note_off 85 2B 00\n");
}

namespace {

// "section/column position type [bytes]" of every meta and system-exclusive event in the
// grid's cells (the grid's own stamps left out), every payload byte in it.
Lines gridPayloads(const MIDIPatternSequence& grid) {
    Lines out;
    for (std::size_t s = 0; s < grid.getSections().size(); ++s) {
        const auto patterns = grid.getSections()[s]->getPatterns();
        for (std::size_t c = 0; c < patterns.size(); ++c) {
            for (const auto& e : patterns[c]->eventChildren()) {
                if (std::dynamic_pointer_cast<MetaChannelPrefixEvent>(e) ||
                    std::dynamic_pointer_cast<MetaSequenceNumberEvent>(e))
                    continue;
                if (auto m = std::dynamic_pointer_cast<MetaEvent>(e))
                    out.push_back(fmt::format("{}/{} {:g} meta {:02X} length {} [{}]", s, c, m->position, m->type,
                                              m->length, seq_test::hex(m->data)));
                else if (auto x = std::dynamic_pointer_cast<SystemExclusiveEvent>(e))
                    out.push_back(fmt::format("{}/{} {:g} sysex length {} [{}]", s, c, x->position, x->length,
                                              seq_test::hex(x->data)));
            }
        }
    }
    return out;
}

std::string patternFixture(const std::string& name) { return testing_support::fixturePath("pattern/" + name); }

}  // namespace

// A loaded file's meta events of every type, with payloads of any length, and its long system
// exclusive messages are saved again byte for byte: load → save → load gives the same events,
// and python3-mido reads the saved file as it reads the original.
TEST_F(PatternSequenceImportTest, MetaEventsOfAnyTypeAndLengthSurviveLoadAndSave) {
    testing_support::TempFolder dir;
    const std::string fixture = patternFixture("meta_payloads.mid");
    const std::string first = dir.path() + "/first.mid";
    const std::string second = dir.path() + "/second.mid";

    auto loaded = MIDISequence::make<MIDIPatternSequence>();
    loaded->loadFromFile(URL::fileURL(fixture));
    drainMainQueue();
    const Lines payloads = gridPayloads(*loaded);
    // What the fixture holds (its maker writes these payloads).
    ASSERT_EQ(payloads.size(), 9u);
    EXPECT_TRUE(payloads[2].starts_with("0/0 0 meta 4C length 0 []"));
    EXPECT_TRUE(payloads[3].starts_with("0/0 0.25 meta 06 length 1100 ["));
    EXPECT_TRUE(payloads[4].starts_with("0/0 0.25 meta 60 length 1500 ["));
    EXPECT_TRUE(payloads[5].starts_with("0/0 1.25 sysex length 2002 [F0 00 07 0E"));
    EXPECT_TRUE(payloads[6].starts_with("1/3 1 meta 7F length 3000 ["));
    EXPECT_EQ(payloads[7], "1/3 1 meta 0A length 4 [00 FF 00 7F]");

    loaded->saveToFile(URL::fileURL(first));
    auto again = MIDISequence::make<MIDIPatternSequence>();
    again->loadFromFile(URL::fileURL(first));
    drainMainQueue();
    EXPECT_EQ(gridPayloads(*again), payloads);
    again->saveToFile(URL::fileURL(second));
    EXPECT_EQ(seq_test::readFileBytes(second), seq_test::readFileBytes(first));

    if (!haveMido()) {
        GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    }
    const std::string script = "/usr/bin/python3 '" + patternFixture("mido_events.py") + "' ";
    const auto theirs = commandOutput(script + "'" + fixture + "'");
    const auto ours = commandOutput(script + "'" + first + "'");
    ASSERT_TRUE(theirs.has_value());
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, *theirs);
}

// The grid's import copies payloads through the same fill operations as the plain import: a
// grid that replaces them sees its cells (and the tree, for user events) take what they make.
TEST_F(PatternSequenceImportTest, PayloadsAreCopiedThroughTheGridsFillOperations) {
    class MarkingGrid : public MIDIPatternSequence {
    public:
        void fillSysExData(const MIDIRawDataEx& source, SystemExclusiveEvent& dest) override {
            dest.data.push_back(0xE2);
            MIDIPatternSequence::fillSysExData(source, dest);
        }
        void fillMetaData(const MIDIMetaEventEx& source, MetaEvent& dest) override {
            dest.data.push_back(0xE1);
            MIDIPatternSequence::fillMetaData(source, dest);
        }
    };
    auto grid = MIDISequence::make<MarkingGrid>();
    OwnedSequence s;
    MusicTrack track = s.newTrack();
    seq_test::raw(track, 1.0, {0xF0, 0x7E, 0xF7});
    seq_test::meta(track, 2.0, META_MARKER, {'M'});
    DirectLines out;
    walk(*grid, s);
    EXPECT_EQ(gridText(*grid), (Lines{"sections 1", "0/0: 1 sysex [E2 F0 7E F7]", "0/0: 2 meta 06 [E1 4D]"}));
}

// A file from another program keeps its name, signatures and marker in the tempo chunk. The
// load puts them in the grid, so a save must not keep the loaded originals in the tempo track
// beside the copies the grid writes: saved again and again, the file stays the same and holds
// each of them once.
TEST_F(PatternSequenceImportTest, TempoTrackMetasOfALoadedFileAreSavedOnceHoweverOftenTheGridIsSaved) {
    testing_support::TempFolder dir;
    auto path = [&](int n) { return dir.path() + fmt::format("/song{}.mid", n); };
    const Bytes tempoChunk = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo 500000
                              0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',      // track name
                              0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x24, 0x08,  // time signature 6/8
                              0x00, 0xFF, 0x06, 0x01, 'B',                     // marker
                              0x00, 0xFF, 0x2F, 0x00};
    const Bytes noteChunk = {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    for (const Bytes* chunk : {&tempoChunk, &noteChunk}) {
        file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(chunk->size())});
        file.insert(file.end(), chunk->begin(), chunk->end());
    }
    {
        std::ofstream out(path(0), std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        DirectLines lines;
        grid->loadFromFile(URL::fileURL(path(round - 1)));
        grid->saveToFile(URL::fileURL(path(round)));
        drainMainQueue();
        if (round > 1) {
            EXPECT_EQ(seq_test::readFileBytes(path(round)), seq_test::readFileBytes(path(round - 1)));
        }
    }

    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const auto theirs = testing_support::midoReading(path(3));
    ASSERT_TRUE(theirs.has_value());
    auto count = [&](const std::string& what) { return testing_support::occurrences(*theirs, what); };
    EXPECT_EQ(count(" tempo 500000\n"), 1u) << *theirs;
    EXPECT_EQ(count(" meta 03 [53 6F 6E 67]\n"), 1u) << *theirs;
    EXPECT_EQ(count(" meta 58 [06 03 24 08]\n"), 1u) << *theirs;
    EXPECT_EQ(count(" meta 06 [42]\n"), 1u) << *theirs;
    EXPECT_EQ(count(" on 0 60 100\n"), 1u) << *theirs;
}

// ---- Writes and adopted sequences -------------------------------------------------------------

namespace {

const std::string kUnreadNotSaved =
    "Fehler: Die übernommene Sequenz wurde noch nicht in das Raster gelesen (musicTrackToPatterns); ein Export würde "
    "ihre Spuren ersetzen. Die Datei wurde nicht gespeichert, die Sequenz bleibt unverändert.";
const std::string kUnreadNotExported =
    "Fehler: Die übernommene Sequenz wurde noch nicht in das Raster gelesen (musicTrackToPatterns); ein Export würde "
    "ihre Spuren ersetzen und wird nicht ausgeführt.";

}  // namespace

// A sequence a caller hands over is the caller's: until the grid has read it, a save (or an
// export) would replace its tracks with the grid's, so it refuses with one line and changes
// nothing, neither the sequence, the grid nor the file. Once the grid has read it, the save
// writes what the caller gave. An empty sequence handed over holds nothing an export could
// delete: the save reads it, so the grid's own song is replaced by it (nothing is exported).
TEST_F(PatternSequenceImportTest, AnAdoptedSequenceIsNotReplacedBeforeTheGridHasReadIt) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->getPattern(0, 2)->addEvent(MidiControllerEvent::make(0.5, 2, 1, 1));
    const Lines gridBefore = gridText(*grid);

    OwnedSequence given;
    MusicTrack track = given.newTrack();
    seq_test::note(track, 0.0, 0, 60, 100, 0.5f);
    seq_test::channel(track, 1.0, 0xB0, 7, 100);
    seq_test::meta(given.tempo(), 0.0, 0x58, {4, 2, 24, 8});
    const std::string before = CAShowText(given.seq);

    grid->setMusicSequence(given);
    seq_test::writeFileBytes(path, {'o', 'l', 'd'});
    {
        DirectLines out;
        grid->saveToFile(URL::fileURL(path));
        EXPECT_EQ(out.take(), (Lines{kUnreadNotSaved}));
        EXPECT_NE(grid->getSaveStatus(), noErr) << "the caller reads that nothing was saved";
        grid->updateSequence();
        EXPECT_EQ(out.take(), (Lines{kUnreadNotExported}));
    }
    EXPECT_EQ(seq_test::readFileBytes(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(CAShowText(given.seq), before);
    EXPECT_EQ(gridText(*grid), gridBefore);

    // Read into the grid, the caller's events are saved.
    grid->musicTrackToPatterns();
    grid->saveToFile(URL::fileURL(path));
    EXPECT_EQ(grid->getSaveStatus(), noErr);
    auto loaded = MIDISequence::make<MIDIPatternSequence>();
    loaded->loadFromFile(URL::fileURL(path));
    EXPECT_EQ(gridText(*loaded, false),
              (Lines{"sections 1", "0/0: 0 meta 58 [04 02 18 08]", "0/0: 0 note 0 60", "0/0: 1 cc 0 7 100"}));
    grid->setMusicSequence(nullptr);
    drainMainQueue();

    // An empty sequence handed over holds nothing an export could replace.
    OwnedSequence empty;
    auto other = MIDISequence::make<MIDIPatternSequence>();
    other->setMusicSequence(empty);
    other->saveToFile(URL::fileURL(path));
    EXPECT_EQ(empty.count(), 0u);  // read, not replaced by the grid's "New Pattern"
    other->setMusicSequence(nullptr);
    drainMainQueue();
}

// The event writers the grid inherits put their node into the cell of its position (section:
// every four beats) and channel (column; 0 for kinds without one), so the next save writes it
// and a load finds it there; the delegate hears of each. Writes with no place in the grid are
// refused with a line: a position outside it, the grid's own stamps, and a message writer
// called on its own (it writes a node the caller holds, not one of a pattern). Each is left out
// of the song: the saves refuse, naming them, until the caller accepts the loss.
TEST_F(PatternSequenceImportTest, EventWritersPutTheirNodesIntoTheGridSoASaveKeepsThem) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    auto delegate = std::make_shared<testing_support::RecordingSequenceDelegate>();
    grid->setDelegate(delegate);
    DirectLines out;
    grid->createNoteEvent(9.5, 3, 60, 100, 0, 0.5f);
    grid->createControllerEvent(1.0, 5, 7, 99);
    grid->createMetaTextEvent(4.25, "verse");
    grid->createSysExEvent(2.0, 4, {0xF0, 0x7E, 0x01, 0xF7});
    grid->createMetaEvent(0.5, 5, {0xFF, 0x06, 0x02, 0x41, 0x42}, 0x06);
    drainMainQueue();
    // The grid grows to the section of the note at beat 9.5 without a line: nothing is lost.
    EXPECT_EQ(out.take(), (Lines{"META: length: 5, data : [255, 6, 2, 65, 66]"}));
    Lines reported;
    for (const auto& [operation, node] : delegate->reports) reported.push_back(describe(*node));
    // The generic writer's node holds the whole message, its three header bytes in front.
    EXPECT_EQ(reported, (Lines{"9.5 note 3 60", "1 cc 5 7 99", "4.25 meta 01 [76 65 72 73 65]",
                               "2 sysex [F0 7E 01 F7]", "0.5 meta 06 [FF 06 02 41 42]"}));

    const Lines refused = {
        "Fehler: Die Position -1.0 liegt außerhalb des Rasters (Sektionen 0 bis 4095, je 4 Schläge); das Event wird "
        "nicht geschrieben.",
        "Fehler: Die Position 16384.0 liegt außerhalb des Rasters (Sektionen 0 bis 4095, je 4 Schläge); das Event wird "
        "nicht geschrieben.",
        "Fehler: Ein Kanal Prefix oder eine Sequenznummer, die ein anderes Pattern benennen als das, in das sie fallen "
        "(Spalte und Sektion setzt das Raster beim Export selbst); das Event wird nicht geschrieben.",
        "Fehler: Ein Kanal Prefix oder eine Sequenznummer, die ein anderes Pattern benennen als das, in das sie fallen "
        "(Spalte und Sektion setzt das Raster beim Export selbst); das Event wird nicht geschrieben.",
        "Fehler: Die Pattern Sequenz speichert nur ihr Raster; ein Event außerhalb eines Patterns wird nicht geschrieben "
        "(ein create...Event Schreiber oder getPattern(...)->addEvent legt es in ein Pattern).",
    };
    grid->createNoteEvent(-1.0, 0, 61, 100, 0, 0.5f);
    grid->createNoteEvent(16384.0, 0, 62, 100, 0, 0.5f);
    grid->createMetaChannelPrefixEvent(0.0, 7);
    grid->createMetaSequenceNumberEvent(0.0, 7);
    grid->createNoteMessage(MidiNoteEvent::make(0.0, 1.0f, 0, 63, 100, 0));
    EXPECT_EQ(out.take(), refused);
    drainMainQueue();
    // The message writer adds its own line about the track it did not get.
    EXPECT_EQ(out.take(), (Lines{"MIDISequence::Fehler: Die Spur ist undefiniert."}));
    EXPECT_EQ(delegate->reports.size(), 5u);

    EXPECT_EQ(grid->getSequenceNode()->lackedEvents, 5u);
    grid->saveToFile(URL::fileURL(path));
    EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    EXPECT_FALSE(std::filesystem::exists(path));
    grid->getSequenceNode()->lackedEvents = 0;  // the caller accepts the loss
    grid->saveToFile(URL::fileURL(path));
    EXPECT_EQ(grid->getSaveStatus(), noErr);
    drainMainQueue();
    out.take();
    auto loaded = MIDISequence::make<MIDIPatternSequence>();
    loaded->loadFromFile(URL::fileURL(path));
    EXPECT_EQ(gridText(*loaded, false),
              (Lines{"sections 3", "0/0: 0 meta 03 [4E 65 77 20 50 61 74 74 65 72 6E]", "0/0: 0.5 meta 06 [41 42]",
                     "0/0: 2 sysex [F0 7E 01 F7]", "0/5: 1 cc 5 7 99",
                     "1/0: 0 meta 03 [4E 65 77 20 50 61 74 74 65 72 6E]", "1/0: 4.25 meta 01 [76 65 72 73 65]",
                     "2/0: 0 meta 03 [4E 65 77 20 50 61 74 74 65 72 6E]", "2/3: 9.5 note 3 60"}));
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const auto theirs = commandOutput("/usr/bin/python3 '" + fixtures() + "/mido_pattern_tracks.py' '" + path + "'");
    ASSERT_TRUE(theirs.has_value());
    // Section 2, column 3: the note at beat 9.5 (tick 4560), half a beat long.
    EXPECT_NE(theirs->find("4560 note_on 93 3C 64\n"), std::string::npos) << *theirs;
    EXPECT_NE(theirs->find("4800 note_off 83 3C 00\n"), std::string::npos) << *theirs;
    EXPECT_NE(theirs->find("2040 text verse\n"), std::string::npos) << *theirs;
    EXPECT_NE(theirs->find("960 sysex 7E 01\n"), std::string::npos) << *theirs;
    EXPECT_EQ(theirs->find(" 3F "), std::string::npos) << *theirs;  // no refused note reached the file
}

namespace {

const std::string kUnreadNotWritten =
    "Fehler: Die übernommene Sequenz wurde noch nicht in das Raster gelesen (musicTrackToPatterns); das Event wird "
    "nicht geschrieben.";
const std::string kGridReplaced =
    "Warnung: Das Raster wird durch die Sequenz ersetzt; seine bisherigen Events werden verworfen.";

// The notes of a saved file as python3-mido reads them ("tick channel note velocity held").
std::string midoNotes(const std::string& path) {
    const auto out = commandOutput("/usr/bin/python3 '" + testing_support::fixturePath("pattern/mido_events.py") +
                                   "' --notes '" + path + "'");
    return out.value_or("<mido failed>");
}

}  // namespace

// No write is accepted that a later call drops: while an adopted sequence holding events is
// unread, every event writer and partial export refuses with a line and the caller's sequence
// gains no event (the read the save asks for would replace the grid); the refused writes are
// left out of the song, so its saves refuse until the caller accepts the loss. Once the grid
// has read it, the writers' events are saved beside the caller's. Reading replaces what the grid held, and says so. An empty
// sequence handed over holds nothing to read: writes into it are kept.
TEST_F(PatternSequenceImportTest, NoWriteIsAcceptedThatTheReadOfAnAdoptedSequenceWouldDrop) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    OwnedSequence given;
    seq_test::note(given.newTrack(), 0.0, 0, 60, 100, 0.5f);
    const std::string before = CAShowText(given.seq);

    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->createNoteEvent(1.0, 1, 50, 70, 0, 0.5f);  // in the grid before the handover
    grid->setMusicSequence(given);
    {
        DirectLines out;
        grid->createNoteEvent(1.0, 0, 64, 90, 0, 0.5f);
        grid->createControllerEvent(1.0, 2, 7, 90);
        grid->createMetaTextEvent(2.0, "verse");
        grid->createMetaEvent(0.5, 5, {0xFF, 0x06, 0x02, 0x41, 0x42}, 0x06);
        grid->createSysExEvent(2.0, 4, {0xF0, 0x7E, 0x01, 0xF7});
        EXPECT_EQ(out.take(), Lines(5, kUnreadNotWritten));
        // A partial export would mix the grid's tracks into the caller's, for the read to drop.
        grid->updateSection(0);
        grid->updateTrack(1);
        EXPECT_EQ(out.take(), Lines(2, kUnreadNotExported));
        drainMainQueue();
        out.take();
        EXPECT_EQ(CAShowText(given.seq), before);
        std::uint64_t lacked = 0;
        ASSERT_EQ(MusicSequenceGetLeftOutEvents(given.seq, &lacked, nullptr), noErr);
        EXPECT_EQ(lacked, 5u);

        grid->musicTrackToPatterns();
        const Lines read = out.take();
        EXPECT_NE(std::find(read.begin(), read.end(), kGridReplaced), read.end());
        grid->createNoteEvent(1.0, 0, 64, 90, 0, 0.5f);
        EXPECT_EQ(out.take(), Lines{});
    }
    EXPECT_EQ(grid->getSequenceNode()->lackedEvents, 5u);
    grid->saveToFile(URL::fileURL(path));
    EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    grid->getSequenceNode()->lackedEvents = 0;  // the caller accepts the loss
    grid->saveToFile(URL::fileURL(path));
    EXPECT_EQ(grid->getSaveStatus(), noErr);
    grid->setMusicSequence(nullptr);
    drainMainQueue();

    OwnedSequence empty;
    auto other = MIDISequence::make<MIDIPatternSequence>();
    other->setMusicSequence(empty);
    const std::string emptyPath = dir.path() + "/empty.mid";
    {
        DirectLines out;
        other->createNoteEvent(2.0, 3, 67, 80, 0, 0.25f);
        other->saveToFile(URL::fileURL(emptyPath));
        drainMainQueue();
        const Lines lines = out.take();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), kUnreadNotWritten), lines.end());
        EXPECT_EQ(std::find(lines.begin(), lines.end(), kUnreadNotSaved), lines.end());
    }
    other->setMusicSequence(nullptr);
    drainMainQueue();

    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    EXPECT_EQ(midoNotes(path), "0 0 60 100 240\n480 0 64 90 240\n");
    EXPECT_EQ(midoNotes(emptyPath), "960 3 67 80 120\n");
}

namespace {

// Every event of a tree, the tempo track's first.
std::size_t treeEvents(const SequenceNode& tree) {
    std::size_t n = tree.getTempoTrack()->eventChildren().size();
    for (std::uint16_t t = 0; t < tree.getTrackCount(); ++t) n += tree.child(t)->eventChildren().size();
    return n;
}

}  // namespace

// A load replaces what the grid held: loading the same file again and again leaves the tree,
// the grid and the playback events as one load does (no note plays twice). A delegate that
// throws in the middle of a load leaves an empty grid and tree, with a line, never a half-read
// grid: the next save writes no note of the file it broke off.
TEST_F(PatternSequenceImportTest, ALoadReplacesTheGridAndTheTreeAndABrokenLoadLeavesThemEmpty) {
    testing_support::TempFolder dir;
    const std::string song = dir.path() + "/song.mid";
    {
        auto writer = MIDISequence::make<MIDIPatternSequence>();
        for (int i = 0; i < 6; ++i) writer->createNoteEvent(i * 1.5, static_cast<std::uint8_t>(i % 3), 60 + i, 100, 0, 0.5f);
        writer->saveToFile(URL::fileURL(song));
        drainMainQueue();
    }
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->loadFromFile(URL::fileURL(song));
    const std::size_t events = treeEvents(*grid->getSequenceNode());
    const std::size_t played = grid->nodesToAUMIDIEvent(44100).size();
    const Lines cells = gridText(*grid);
    EXPECT_EQ(events, 6u);
    for (int again = 0; again < 2; ++again) {
        grid->loadFromFile(URL::fileURL(song));
        EXPECT_EQ(treeEvents(*grid->getSequenceNode()), events);
        EXPECT_EQ(grid->nodesToAUMIDIEvent(44100).size(), played);
        EXPECT_EQ(gridText(*grid), cells);
    }
    drainMainQueue();

    auto delegate = std::make_shared<testing_support::ThrowingSequenceDelegate>(3);
    grid->setDelegate(delegate);
    {
        DirectLines out;
        EXPECT_THROW(grid->loadFromFile(URL::fileURL(song)), std::runtime_error);
        const Lines lines = out.take();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Fehler: Das Lesen der Sequenz wurde abgebrochen; das Raster und der Baum sind leer."),
                  lines.end());
    }
    EXPECT_EQ(gridText(*grid), (Lines{"sections 1"}));
    EXPECT_EQ(treeEvents(*grid->getSequenceNode()), 0u);
    const std::string saved = dir.path() + "/saved.mid";
    grid->setDelegate(nullptr);
    grid->saveToFile(URL::fileURL(saved));
    drainMainQueue();
    auto reread = MIDISequence::make<MIDIPatternSequence>();
    reread->loadFromFile(URL::fileURL(saved));
    drainMainQueue();
    EXPECT_EQ(gridText(*reread), (Lines{"sections 1"}));
}

// A load that breaks off leaves the grid empty for what follows too. Before, a grid that had
// adopted a caller's sequence before the load still took itself for unread, and the next write
// read the broken-off file again, whole: the save held its 18 notes beside the new one.
TEST_F(PatternSequenceImportTest, ABrokenLoadLeavesTheGridEmptyForTheNextWriteAndSave) {
    testing_support::TempFolder dir;
    const std::string song = dir.path() + "/song.mid";
    {
        auto writer = MIDISequence::make<MIDIPatternSequence>();
        for (int i = 0; i < 18; ++i) writer->createNoteEvent(i * 0.5, 0, static_cast<std::uint8_t>(40 + i), 100, 0, 0.25f);
        writer->saveToFile(URL::fileURL(song));
        drainMainQueue();
    }
    struct Before {
        const char* name;
        std::function<void(MIDIPatternSequence&, OwnedSequence&)> adopt;
    };
    const Before befores[] = {
        {"nothing adopted", [](MIDIPatternSequence&, OwnedSequence&) {}},
        {"an empty sequence adopted", [](MIDIPatternSequence& grid, OwnedSequence& caller) { grid.setMusicSequence(caller); }},
        {"a sequence with a note adopted",
         [](MIDIPatternSequence& grid, OwnedSequence& caller) {
             seq_test::note(caller.newTrack(), 0.0, 2, 90);
             grid.setMusicSequence(caller);
         }},
    };
    for (const auto& before : befores) {
        SCOPED_TRACE(before.name);
        OwnedSequence caller;
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        before.adopt(*grid, caller);
        const auto delegate = std::make_shared<testing_support::ThrowingSequenceDelegate>(3);
        grid->setDelegate(delegate);
        {
            DirectLines out;
            EXPECT_THROW(grid->loadFromFile(URL::fileURL(song)), std::runtime_error);
            const Lines lines = out.take();
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "Fehler: Das Lesen der Sequenz wurde abgebrochen; das Raster und der Baum sind leer."),
                      lines.end());
        }
        grid->setDelegate(nullptr);
        grid->createNoteEvent(1.0, 1, 70, 100, 0, 0.5f);
        EXPECT_EQ(gridText(*grid, false), (Lines{"sections 1", "0/1: 1 note 1 70"}));
        const std::string saved = dir.path() + "/saved.mid";
        grid->saveToFile(URL::fileURL(saved));
        drainMainQueue();
        EXPECT_EQ(grid->getSaveStatus(), noErr);
        if (haveMido()) {
            EXPECT_EQ(midoNotes(saved), "480 1 70 100 240\n");
        }
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// The grid never loses its song on a read or an adoption the caller asks for. Read again after a
// save (whose tracks the cells own), it walks those tracks instead of deleting them first, so
// the next save holds the same notes. A caller's empty sequence adopted after a load replaces
// the loaded song, as any adoption does: the save holds nothing of the old file, then just what
// is written after. python3-mido judges each saved file.
TEST_F(PatternSequenceImportTest, ARereadKeepsTheSavedSongAndAnAdoptedEmptySequenceReplacesIt) {
    testing_support::TempFolder dir;
    const std::string song = dir.path() + "/song.mid";
    {
        auto writer = MIDISequence::make<MIDIPatternSequence>();
        for (int i = 0; i < 6; ++i) writer->createNoteEvent(i * 1.5, static_cast<std::uint8_t>(i % 3), 60 + i, 100, 0, 0.5f);
        writer->saveToFile(URL::fileURL(song));
        drainMainQueue();
    }
    const std::string first = dir.path() + "/first.mid";
    const std::string second = dir.path() + "/second.mid";
    const std::string adopted = dir.path() + "/adopted.mid";
    const std::string written = dir.path() + "/written.mid";
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->loadFromFile(URL::fileURL(song));
    grid->saveToFile(URL::fileURL(first));
    grid->musicTrackToPatterns();
    grid->saveToFile(URL::fileURL(second));
    drainMainQueue();
    EXPECT_EQ(treeEvents(*grid->getSequenceNode()), 6u);

    grid->loadFromFile(URL::fileURL(song));
    OwnedSequence empty;
    grid->setMusicSequence(empty);
    grid->saveToFile(URL::fileURL(adopted));
    grid->createNoteEvent(2.0, 3, 67, 80, 0, 0.25f);
    grid->saveToFile(URL::fileURL(written));
    grid->setMusicSequence(nullptr);
    drainMainQueue();

    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const std::string notes =
        "0 0 60 100 240\n720 1 61 100 240\n1440 2 62 100 240\n2160 0 63 100 240\n2880 1 64 100 240\n3600 2 65 100 240\n";
    EXPECT_EQ(midoNotes(first), notes);
    EXPECT_EQ(midoNotes(second), notes);
    EXPECT_EQ(midoNotes(adopted), "");
    EXPECT_EQ(midoNotes(written), "960 3 67 80 120\n");
}
