// The pattern grid and its export: a new grid, sections created, deleted and cleared (with the
// delegate's reports and the platform tracks they delete), cells read, replaced and cleared,
// and the export: one track per non-empty pattern, stamped with its column and section in
// front of its events (on the track only: a cell holds just what was put into it), no stale
// tracks.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "midi/model/ChannelEvents.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/DirectLines.h"
#include "support/MusicSequenceHelpers.h"

using Lines = std::vector<std::string>;
using testing_support::DirectLines;
using testing_support::drainMainQueue;

namespace {

class RecordingGridDelegate : public PatternSequenceDelegate {
public:
    Lines calls;
    void createdSection(std::uint16_t count) override { calls.push_back(fmt::format("created {}", count)); }
    void deletedSection(std::uint16_t index) override { calls.push_back(fmt::format("deleted {}", index)); }
};

// One text per event of a pattern: kind, position and payload.
Lines describe(const PatternNode& pattern) {
    Lines out;
    for (const auto& e : pattern.eventChildren()) {
        if (auto m = std::dynamic_pointer_cast<MetaEvent>(e)) {
            out.push_back(fmt::format("{:g} meta {:02X} [{}]", m->position, m->type, seq_test::hex(m->data)));
        } else if (auto c = std::dynamic_pointer_cast<MidiControllerEvent>(e)) {
            out.push_back(fmt::format("{:g} cc {} {} {}", c->position, c->channel, c->number, c->value));
        } else {
            out.push_back(fmt::format("{:g} other", e->position));
        }
    }
    return out;
}

const char* const kNewPattern = "0 meta 03 [4E 65 77 20 50 61 74 74 65 72 6E]";

std::int64_t trackCount(MIDIPatternSequence& grid) { return grid.getNumberOfTracks(); }

// True while `track` is a live track of the grid's platform sequence.
bool alive(MIDIPatternSequence& grid, MusicTrack track) {
    UInt32 index = 0;
    return track != nullptr && MusicSequenceGetTrackIndex(grid.getMusicSequence(), track, &index) == noErr;
}

}  // namespace

// ---- Grid ---------------------------------------------------------------------------------------

TEST(MIDIPatternSequenceTest, NewGridHasOneExportedSection) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    EXPECT_EQ(grid->getMaxTracks(), 10000);
    EXPECT_EQ(grid->getLoadFlag(), 0u);
    ASSERT_EQ(grid->getSections().size(), 1u);
    const auto patterns = grid->getSections()[0]->getPatterns();
    ASSERT_EQ(patterns.size(), 16u);
    // Column 0 was exported by the initialisation: on a track of its own, stamped in front
    // there; the cell holds its one event.
    EXPECT_EQ(describe(*patterns[0]), (Lines{kNewPattern}));
    EXPECT_EQ(patterns[0]->channel, 0);
    EXPECT_EQ(patterns[0]->offset, 0.0);
    ASSERT_NE(patterns[0]->link, nullptr);
    for (std::size_t c = 1; c < 16; ++c) {
        EXPECT_TRUE(patterns[c]->isEmpty()) << c;
        EXPECT_EQ(patterns[c]->link, nullptr) << c;
    }
    // No track of the base initialisation is left: only the pattern's.
    EXPECT_EQ(trackCount(*grid), 1);
    EXPECT_EQ(seq_test::events(patterns[0]->link),
              (Lines{"0 meta 20 [00]", "0 meta 00 [00 00]", "0 meta 03 [4E 65 77 20 50 61 74 74 65 72 6E]"}));
}

TEST(MIDIPatternSequenceTest, SectionsAreCreatedAndDeletedWithDelegateReports) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    auto delegate = std::make_shared<RecordingGridDelegate>();
    grid->setPatternDelegate(delegate);
    grid->createSection();
    grid->createSection();
    EXPECT_EQ(delegate->calls, (Lines{"created 2", "created 3"}));

    const auto second = grid->getSections()[1];
    const auto third = grid->getSections()[2];
    DirectLines out;
    grid->deleteSection(3);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Die Anzahl der Sektionen ist kleiner als der Index."}));
    EXPECT_EQ(grid->getSections().size(), 3u);

    const MusicTrack firstTrack = grid->getSections()[0]->getPatterns()[0]->link;
    grid->deleteSection(0);
    ASSERT_EQ(grid->getSections().size(), 2u);
    EXPECT_EQ(grid->getSections()[0], second);
    EXPECT_EQ(grid->getSections()[1], third);
    EXPECT_FALSE(alive(*grid, firstTrack));
    EXPECT_EQ(delegate->calls, (Lines{"created 2", "created 3", "deleted 0"}));
}

TEST(MIDIPatternSequenceTest, ClearingSectionsDeletesTheirTracks) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->createSection();
    grid->createSection();
    grid->getPattern(1, 4)->addEvent(MidiControllerEvent::make(0.0, 0, 1, 1));
    grid->updateSequence();
    ASSERT_EQ(trackCount(*grid), 4);  // three "New Pattern" cells and (1, 4)

    grid->clearSection(1);
    const auto section = grid->getSections()[1];
    for (const auto& p : section->getPatterns()) {
        EXPECT_TRUE(p->isEmpty());
        EXPECT_EQ(p->link, nullptr);
    }
    EXPECT_EQ(trackCount(*grid), 2);

    auto delegate = std::make_shared<RecordingGridDelegate>();
    grid->setPatternDelegate(delegate);
    grid->clearAllSections();
    EXPECT_EQ(delegate->calls, (Lines{"deleted 2", "deleted 1", "deleted 0", "created 1"}));
    ASSERT_EQ(grid->getSections().size(), 1u);
    EXPECT_EQ(describe(*grid->getSections()[0]->getPatterns()[0]), (Lines{kNewPattern}));
    EXPECT_EQ(trackCount(*grid), 0);

    DirectLines out;
    grid->clearSection(1);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Die Anzahl der Sektionen ist kleiner als der Index."}));
}

TEST(MIDIPatternSequenceTest, GetPatternGrowsTheGridExactlyToTheSection) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    auto delegate = std::make_shared<RecordingGridDelegate>();
    grid->setPatternDelegate(delegate);
    DirectLines out;
    auto pattern = grid->getPattern(3, 0);
    EXPECT_EQ(out.take(), (Lines{"Warnung: Der Index ist größer als die Anzahl der verfügbaren Sektionen."}));
    EXPECT_EQ(delegate->calls, (Lines{"created 2", "created 3", "created 4"}));
    ASSERT_EQ(grid->getSections().size(), 4u);
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern, grid->getSections()[3]->getPatterns()[0]);
    EXPECT_EQ(describe(*pattern), (Lines{kNewPattern}));

    EXPECT_EQ(grid->getPattern(0, 16), nullptr);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle."}));
    EXPECT_EQ(grid->getPattern(5, 16), nullptr);
    EXPECT_EQ(out.take(), (Lines{"Warnung: Der Index ist größer als die Anzahl der verfügbaren Sektionen.",
                                 "Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle."}));
    EXPECT_EQ(grid->getSections().size(), 6u);
}

// Growing the grid on demand stops where a loaded file's sections stop: a section index past
// that limit is refused before anything grows (no 65535 sections made for one call).
TEST(MIDIPatternSequenceTest, GetPatternGrowsNoFurtherThanTheImportLimit) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    auto delegate = std::make_shared<RecordingGridDelegate>();
    grid->setPatternDelegate(delegate);
    DirectLines out;
    struct Case {
        std::uint16_t section;
        std::uint8_t channel;
    };
    for (const Case c : {Case{65535, 0}, Case{4096, 3}, Case{4096, 16}}) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(grid->getPattern(c.section, c.channel), nullptr);
        EXPECT_EQ(out.take(), (Lines{fmt::format("Fehler: Der Sektionsindex {} liegt über dem Maximum von 4096 Sektionen.",
                                                 c.section)}));
        EXPECT_EQ(grid->getSections().size(), 1u);
        EXPECT_TRUE(delegate->calls.empty());
    }
    // The last section below the limit still grows the grid to it.
    ASSERT_NE(grid->getPattern(4095, 15), nullptr);
    EXPECT_EQ(grid->getSections().size(), 4096u);
    EXPECT_EQ(delegate->calls.size(), 4095u);
    EXPECT_EQ(delegate->calls.back(), "created 4096");
}

// A section's pattern list is 16 patterns, none null: other lists are refused where they come
// in; a list shortened in place is met with a line by every cell operation and the export,
// never read past its end.
TEST(MIDIPatternSequenceTest, SectionsKeepSixteenPatterns) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    const auto section = grid->getSections()[0];
    const auto before = section->getPatterns();
    auto sixteen = [] {
        std::vector<std::shared_ptr<PatternNode>> list;
        for (int i = 0; i < 16; ++i) list.push_back(std::make_shared<PatternNode>());
        return list;
    };
    DirectLines out;
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<PatternNode>> list;
        const char* line;
    };
    auto withNull = sixteen();
    withNull[9] = nullptr;
    const Case cases[] = {
        {"empty", {}, "Fehler: Eine Sektion braucht 16 Patterns, die Liste hat 0; sie wird nicht übernommen."},
        {"fifteen", [&] { auto l = sixteen(); l.pop_back(); return l; }(),
         "Fehler: Eine Sektion braucht 16 Patterns, die Liste hat 15; sie wird nicht übernommen."},
        {"seventeen", [&] { auto l = sixteen(); l.push_back(std::make_shared<PatternNode>()); return l; }(),
         "Fehler: Eine Sektion braucht 16 Patterns, die Liste hat 17; sie wird nicht übernommen."},
        {"a null entry", withNull,
         "Fehler: Die Pattern Liste enthält einen leeren Eintrag (Index 9) und wird nicht übernommen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        section->setPatterns(c.list);
        EXPECT_EQ(section->getPatterns(), before);
        EXPECT_EQ(out.take(), (Lines{c.line}));
    }
    const auto replacement = sixteen();
    section->setPatterns(replacement);
    EXPECT_EQ(section->getPatterns(), replacement);
    EXPECT_EQ(out.take(), Lines{});

    // Shortened in place: cells past the end are refused, the rest still work.
    section->modifyPatterns().resize(4);
    const std::string shortLine = "Fehler: Die Sektion 0 hat nur 4 Patterns; Kanal 9 fehlt.";
    EXPECT_EQ(grid->getPattern(0, 9), nullptr);
    grid->setPattern(std::make_shared<PatternNode>(), 0, 9);
    grid->clearPattern(0, 9);
    EXPECT_EQ(out.take(), (Lines{shortLine, shortLine, shortLine}));
    EXPECT_EQ(grid->getPattern(0, 3), replacement[3]);
    replacement[3]->addEvent(MidiControllerEvent::make(0.0, 3, 1, 1));
    grid->updateSequence();
    grid->updateTrack(9);
    EXPECT_EQ(out.take(), (Lines{shortLine}));
    EXPECT_EQ(trackCount(*grid), 1);
    EXPECT_EQ(section->getPatterns().size(), 4u);
}

TEST(MIDIPatternSequenceTest, SetAndClearPatternHandleTracksAndBadCells) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    const auto exported = grid->getPattern(0, 0);  // has a track from the initialisation
    const MusicTrack track = exported->link;
    DirectLines out;

    grid->setPattern(nullptr, 0, 0);
    grid->setPattern(std::make_shared<PatternNode>(), 1, 0);
    grid->setPattern(std::make_shared<PatternNode>(), 0, 16);
    grid->clearPattern(1, 0);
    grid->clearPattern(0, 16);
    EXPECT_EQ(out.take(), (Lines{"Warnung: Das Pattern ist undefiniert.",
                                 "Fehler: Der Index ist größer als die Anzahl der verfügbaren Sektionen.",
                                 "Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle.",
                                 "Fehler: Der Index ist größer als die Anzahl der verfügbaren Sektionen.",
                                 "Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle."}));
    EXPECT_EQ(grid->getPattern(0, 0), exported);

    auto replacement = std::make_shared<PatternNode>();
    grid->setPattern(replacement, 0, 0);
    EXPECT_EQ(grid->getPattern(0, 0), replacement);
    EXPECT_TRUE(exported->isEmpty());
    EXPECT_EQ(exported->link, nullptr);
    EXPECT_FALSE(alive(*grid, track));

    // The cell's own pattern, with a track: the track goes, the same pattern stays, emptied.
    replacement->addEvent(MidiControllerEvent::make(0.0, 0, 1, 1));
    grid->updateSequence();
    ASSERT_NE(replacement->link, nullptr);
    grid->setPattern(replacement, 0, 0);
    EXPECT_EQ(grid->getPattern(0, 0), replacement);
    EXPECT_TRUE(replacement->isEmpty());
    EXPECT_EQ(trackCount(*grid), 0);

    // A pattern without a track is left as it is; one with a track is emptied.
    auto loose = grid->getPattern(0, 7);
    loose->addEvent(MidiControllerEvent::make(0.0, 0, 1, 1));
    grid->clearPattern(0, 7);
    EXPECT_EQ(loose->getEventCount(), 1);
    grid->updateSequence();
    grid->clearPattern(0, 7);
    EXPECT_TRUE(loose->isEmpty());
    EXPECT_EQ(loose->link, nullptr);
    EXPECT_EQ(trackCount(*grid), 0);
}

// ---- Export -------------------------------------------------------------------------------------

TEST(MIDIPatternSequenceTest, SectionExportStampsTheColumnAndSectionInFront) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->getPattern(3, 0);
    grid->clearSection(3);  // columns 0 to 4 empty
    auto pattern = grid->getPattern(3, 5);
    // Channel 2: the event still belongs on this pattern's track, not on track 2.
    pattern->addEvent(MidiControllerEvent::make(1.5, 2, 7, 99));
    grid->updateSection(3);

    EXPECT_EQ(pattern->channel, 5);
    EXPECT_EQ(pattern->offset, 12.0);
    // The stamps lead the track; the cell keeps only its event, so index-based edits of it
    // meet the caller's events.
    EXPECT_EQ(describe(*pattern), (Lines{"1.5 cc 2 7 99"}));
    ASSERT_NE(pattern->link, nullptr);
    EXPECT_EQ(seq_test::events(pattern->link), (Lines{"0 meta 20 [05]", "0 meta 00 [03 00]", "1.5 chan B2 7 99"}));

    // A second export writes the stamps once more, on a new track; the cell is as it was.
    const MusicTrack first = pattern->link;
    const auto tracks = trackCount(*grid);
    grid->updateSection(3);
    EXPECT_EQ(describe(*pattern), (Lines{"1.5 cc 2 7 99"}));
    EXPECT_EQ(seq_test::events(pattern->link), (Lines{"0 meta 20 [05]", "0 meta 00 [03 00]", "1.5 chan B2 7 99"}));
    EXPECT_FALSE(alive(*grid, first));
    EXPECT_TRUE(alive(*grid, pattern->link));
    EXPECT_EQ(trackCount(*grid), tracks);

    // Events at beat 0 come after the stamps on the pattern's track.
    auto early = grid->getPattern(3, 9);
    early->addEvent(MidiControllerEvent::make(0.0, 0, 1, 1));
    grid->updateSection(3);
    EXPECT_EQ(seq_test::events(early->link), (Lines{"0 meta 20 [09]", "0 meta 00 [03 00]", "0 chan B0 1 1"}));

    DirectLines out;
    grid->updateSection(4);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Mit der Anzahl der Sektionen stimmt etwas nicht."}));
}

TEST(MIDIPatternSequenceTest, ColumnExportWritesEverySectionEmptyOrNot) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->createSection();
    grid->createSection();
    grid->getPattern(1, 15)->addEvent(MidiControllerEvent::make(0.5, 0, 1, 1));
    DirectLines out;
    grid->updateTrack(16);
    EXPECT_EQ(out.take(), (Lines{"Fehler: Mit dem Pattern Index (Kanal) stimmt etwas nicht."}));

    grid->updateTrack(15);
    for (std::uint16_t s = 0; s < 3; ++s) {
        const auto p = grid->getPattern(s, 15);
        EXPECT_EQ(p->channel, 15);
        EXPECT_EQ(p->offset, 4.0 * s);
        ASSERT_NE(p->link, nullptr);
        const Lines track = seq_test::events(p->link);
        ASSERT_GE(track.size(), 2u);
        EXPECT_EQ(track[0], "0 meta 20 [0F]");
        EXPECT_EQ(track[1], fmt::format("0 meta 00 [{:02X} 00]", s));
        EXPECT_EQ(p->getElementsOfClass<MetaChannelPrefixEvent>().size(), 0u);
    }
    EXPECT_EQ(describe(*grid->getPattern(1, 15)), (Lines{"0.5 cc 0 1 1"}));
}

TEST(MIDIPatternSequenceTest, SequenceExportLeavesOneTrackPerNonEmptyPattern) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->getPattern(2, 0);
    grid->getPattern(1, 3)->addEvent(MidiControllerEvent::make(0.0, 0, 1, 1));
    grid->updateSequence();
    grid->updateSequence();
    EXPECT_EQ(trackCount(*grid), 4);  // (0,0), (1,0), (2,0) and (1,3)
    for (const auto& section : grid->getSections()) {
        for (const auto& p : section->getPatterns()) {
            if (!p->isEmpty()) {
                EXPECT_EQ(p->getElementsOfClass<MetaChannelPrefixEvent>().size(), 0u);
                EXPECT_EQ(p->getElementsOfClass<MetaSequenceNumberEvent>().size(), 0u);
                EXPECT_TRUE(alive(*grid, p->link));
                const Lines track = seq_test::events(p->link);
                EXPECT_EQ(std::count_if(track.begin(), track.end(),
                                        [](const std::string& e) { return e.rfind("0 meta 20 ", 0) == 0; }),
                          1);
                EXPECT_EQ(std::count_if(track.begin(), track.end(),
                                        [](const std::string& e) { return e.rfind("0 meta 00 ", 0) == 0; }),
                          1);
            }
        }
    }
    // A pattern emptied since loses its track on the next export.
    auto p = grid->getPattern(1, 3);
    p->clearEvents();
    grid->updateSequence();
    EXPECT_EQ(p->link, nullptr);
    EXPECT_EQ(trackCount(*grid), 3);
}

TEST(MIDIPatternSequenceTest, AdoptingAnotherSequenceLeavesTheOldOnesTracksAlone) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    auto pattern = grid->getPattern(0, 2);
    pattern->addEvent(MidiControllerEvent::make(0.5, 0, 1, 1));
    grid->updateSequence();
    const MusicSequence own = grid->getMusicSequence();
    const MusicTrack track = pattern->link;
    ASSERT_TRUE(alive(*grid, track));
    grid->setMusicSequence(own);  // the same sequence: the patterns keep their tracks
    EXPECT_EQ(pattern->link, track);

    MusicSequence other = nullptr;
    ASSERT_EQ(NewMusicSequence(&other), noErr);
    grid->setMusicSequence(other);
    for (const auto& section : grid->getSections()) {
        for (const auto& p : section->getPatterns()) EXPECT_EQ(p->link, nullptr);
    }
    // The adopted sequence (empty) replaces the grid's song at the next write, which goes into
    // it, as does the next export; the old sequence keeps its tracks.
    UInt32 ownTracks = 0;
    ASSERT_EQ(MusicSequenceGetTrackCount(own, &ownTracks), noErr);
    grid->createControllerEvent(0.5, 2, 1, 1);
    drainMainQueue();
    const auto written = grid->getPattern(0, 2);
    ASSERT_NE(written.get(), pattern.get());  // the read replaced the grid's cells
    DirectLines out;
    grid->updateSequence();
    EXPECT_TRUE(out.take().empty());
    EXPECT_TRUE(alive(*grid, written->link));
    UInt32 otherTracks = 0;
    ASSERT_EQ(MusicSequenceGetTrackCount(other, &otherTracks), noErr);
    EXPECT_EQ(otherTracks, 1u);
    UInt32 index = 0;
    EXPECT_EQ(MusicSequenceGetTrackIndex(own, track, &index), noErr);
    UInt32 after = 0;
    ASSERT_EQ(MusicSequenceGetTrackCount(own, &after), noErr);
    EXPECT_EQ(after, ownTracks);

    grid->setMusicSequence(own);  // the grid disposes of its own sequence, the test of the other
    DisposeMusicSequence(other);
}

TEST(MIDIPatternSequenceTest, FarSectionsGetTheirStartBeatAndTheGridStopsAtItsLimit) {
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    // One section object standing in many rows keeps this cheap; only indexes matter here.
    auto& rows = grid->modifySections();
    const auto shared = rows[0];
    rows.resize(16385, shared);
    grid->updateSection(16384);
    const auto pattern = grid->getPattern(16384, 0);
    EXPECT_EQ(pattern->offset, 65536.0);
    ASSERT_NE(pattern->link, nullptr);
    EXPECT_EQ(seq_test::events(pattern->link)[1], "0 meta 00 [00 40]");

    rows.resize(MIDIPatternSequence::maxSections, shared);
    auto delegate = std::make_shared<RecordingGridDelegate>();
    grid->setPatternDelegate(delegate);
    DirectLines out;
    grid->createSection();
    EXPECT_EQ(out.take(), (Lines{"Fehler: Die maximale Anzahl der Sektionen (65535) ist erreicht."}));
    EXPECT_EQ(grid->getSections().size(), MIDIPatternSequence::maxSections);
    EXPECT_TRUE(delegate->calls.empty());
}
