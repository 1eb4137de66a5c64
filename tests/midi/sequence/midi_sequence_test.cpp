// The MIDI sequence object: initial state, track making, clearing and deleting, track
// properties, status reports, the dump and MIDI files, each with the exact log lines it
// leaves on the main queue (failure paths driven by the music-sequence failure hooks).
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "midi/sequence/MIDISequence.h"
#include "midi/model/SequenceNode.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URL.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Lines = std::vector<std::string>;

namespace {

// The description line of a status, as the platform words it.
std::string described(OSStatus s) {
    // Builds the description line the status report prints for a status, with the number in
    // decimal: described(-50) ends in "error -50.)". The escaped bytes are part of the expected
    // text.
    return "The operation couldn\xE2\x80\x99t be completed. (NSOSStatusErrorDomain error " + std::to_string(s) + ".)";
}

// The three lines a status report leaves, in this order: "Fehler: " with the status, its
// description, then the sentence the report picks for that status. For example, report(-10854,
// "Keine Sequenz.") gives "Fehler: -10854", described(-10854) and "Keine Sequenz.".
Lines report(OSStatus s, const std::string& sentence) { return {"Fehler: " + std::to_string(s), described(s), sentence}; }

// Takes the first list by value so it can append to its own copy and return it. The tests use it
// to put a method's own lines ahead of the status report that follows them.
Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets a fresh capture of the output. Lines the object posts to the main queue reach the
// capture only once the queue is drained, which logged() does.
class MIDISequenceTest : public ::testing::Test {
protected:
    // Resets the failure hooks so that a refusal armed by one test cannot refuse calls in the
    // next. Then drains the main queue so work posted during this test runs before the capture
    // goes away.
    void TearDown() override {
        music_sequence_testing::resetFailures();
        testing_support::drainMainQueue();
    }
    // The lines logged since the last call.
    Lines logged() {
        // Draining comes first because log lines are posted to the main queue; reading the capture
        // without it would miss lines still waiting there.
        testing_support::drainMainQueue();
        Lines l = out_.lines();
        // Clearing makes each call return only the lines since the previous call. The tests call
        // logged() and drop the result to set a clean baseline before the step they check.
        out_.clear();
        return l;
    }
    // Collects output for the whole test; out_.text() also shows output written straight to it,
    // which the diagnostics test relies on.
    testing_support::CapturedOutput out_;
};

// A freshly made object has one track in both the platform sequence and the tree, length 0, tempo
// 120, room for 16 tracks, load flag 1, 16 zero patches, no channel assignments, no delegate and
// resolution 480. It has logged not a single line.
TEST_F(MIDISequenceTest, NewObjectHoldsOneTrackAndItsInitialFields) {
    auto s = MIDISequence::make();
    EXPECT_EQ(s->getNumberOfTracks(), 1);
    ASSERT_NE(s->getSequenceNode(), nullptr);
    EXPECT_EQ(s->getSequenceNode()->numberOfTracks, 1);
    EXPECT_EQ(s->getLength(), 0.0);
    EXPECT_EQ(s->getCurrentTempo(), 120.0);
    EXPECT_EQ(s->getMaxTracks(), 16);
    EXPECT_EQ(s->getLoadFlag(), 1u);
    EXPECT_EQ(s->getPatches(), std::vector<std::uint8_t>(16, 0));
    EXPECT_TRUE(s->getChannelAssignments().empty());
    EXPECT_EQ(s->getDelegate(), nullptr);
    EXPECT_EQ(s->midiResolution, 480);
    EXPECT_TRUE(logged().empty());
}

// A subclass's replacement of `create` runs during the base initialisation.
class SixteenTracks : public MIDISequence {
public:
    // Ignores the requested count and asks the base for 16 tracks. The next test gets 16 from
    // make<SixteenTracks>(), which shows that the initialisation calls create through the
    // override.
    void create(std::uint16_t) override { MIDISequence::create(16); }
};

TEST_F(MIDISequenceTest, InitialisationReachesTheSubclassCreate) {
    auto s = MIDISequence::make<SixteenTracks>();
    EXPECT_EQ(s->getNumberOfTracks(), 16);
    EXPECT_EQ(s->getSequenceNode()->numberOfTracks, 16);
}

TEST_F(MIDISequenceTest, CreateReplacesThePlatformSequenceAndTheTree) {
    auto s = MIDISequence::make();
    // The handle and the tree pointer are kept so they can be compared by identity: create must
    // make a new platform sequence and a new tree rather than refill the old ones.
    const MusicSequence before = s->getMusicSequence();
    const auto tree = s->getSequenceNode();
    s->create(16);
    EXPECT_NE(s->getMusicSequence(), before);
    EXPECT_NE(s->getSequenceNode(), tree);
    // The new count shows in both places, the platform sequence and the tree's numberOfTracks.
    EXPECT_EQ(s->getNumberOfTracks(), 16);
    EXPECT_EQ(s->getSequenceNode()->numberOfTracks, 16);
}

TEST_F(MIDISequenceTest, ClearEmptiesEveryTrackButKeepsTracksTempoTrackAndTree) {
    auto s = MIDISequence::make();
    s->create(3);
    const auto tree = s->getSequenceNode();
    seq_test::note(s->getTrack(0), 0.0, 0, 60);
    seq_test::channel(s->getTrack(2), 0.0, 0xC0, 5);  // length 0: cleared all the same
    // The tempo track gets an event of its own so the test can show that clear leaves it alone: it
    // still holds exactly one event afterwards.
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(s->getMusicSequence(), &tempo);
    MusicTrackNewExtendedTempoEvent(tempo, 0.0, 100.0);
    // A nonzero length is set first so the check below can show that clear puts it back to 0.
    s->setSequenceLength(8.0);
    // Clears every ordinary track. Neither the number of tracks nor the tree object changes.
    s->clear();
    EXPECT_EQ(s->getNumberOfTracks(), 3);
    // `<< i` names the track when a check fails.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(seq_test::events(s->getTrack(i)).empty()) << i;
    EXPECT_EQ(seq_test::events(tempo).size(), 1u);
    // clear keeps the same tree object, unlike create, which replaces it.
    EXPECT_EQ(s->getSequenceNode(), tree);
    EXPECT_EQ(s->getLength(), 0.0);
    EXPECT_TRUE(logged().empty());
}

TEST_F(MIDISequenceTest, ClearingOneTrack) {
    // One row per situation: how track 0 is filled, whether MusicTrackClear is refused, the exact
    // lines expected, and how many events are left afterwards.
    struct Case {
        const char* name;
        std::function<void(MusicTrack)> fill;
        bool clearFails;
        Lines log;
        std::size_t eventsLeft;
    };
    const std::vector<Case> cases = {
        {"empty with length 0", [](MusicTrack) {}, false, {}, 0},
        {"empty with a positive length",
         [](MusicTrack t) {
             // The track length property is passed as an 8-byte double. A stored length of 4 on a
             // track with no events makes clear warn that the track is empty.
             const double len = 4.0;
             MusicTrackSetProperty(t, kSequenceTrackProperty_TrackLength, &len, 8);
         },
         false, {"MIDISequence::Warnung: Die Spur ist leer."}, 0},
        {"events at and after the stored length",
         [](MusicTrack t) {
             // The events run to beat 2, while the stored length, set last, is 1. The row still
             // expects 0 events left and no line, so clear also removes events at and past the
             // stored length.
             seq_test::note(t, 0.0, 0, 60, 100, 2.0f);
             seq_test::channel(t, 2.0, 0xB0, 1, 2);  // exactly at the end
             seq_test::note(t, 2.0, 0, 61, 100, 0.0f);
             const double len = 1.0;
             MusicTrackSetProperty(t, kSequenceTrackProperty_TrackLength, &len, 8);
         },
         false, {}, 0},
        {"only a program change at beat 0", [](MusicTrack t) { seq_test::channel(t, 0.0, 0xC0, 1); }, false, {}, 0},
        {"the platform refuses", [](MusicTrack t) { seq_test::note(t, 0.0, 0, 60); }, true,
         {"MIDISequence::Warnung: Die Spur konnte nicht geleert werden oder hatte keine Events."}, 1},
    };
    for (const auto& c : cases) {
        auto s = MIDISequence::make();
        // Only track 0 exists on a fresh object, so every row fills and clears that one.
        MusicTrack t = s->getTrack(0);
        c.fill(t);
        // The hook is armed after the fill so that the fill's own platform calls succeed. Only the
        // clear is refused: the one note stays, and a warning is logged instead of a status
        // report.
        if (c.clearFails) music_sequence_testing::failCall("MusicTrackClear", -50);
        s->clear(t);
        // `<< c.name` names the row when a check fails.
        EXPECT_EQ(logged(), c.log) << c.name;
        EXPECT_EQ(seq_test::events(t).size(), c.eventsLeft) << c.name;
    }
}

TEST_F(MIDISequenceTest, FailuresLogTheirLinesAndLeaveNeutralResults) {
    struct Case {
        const char* name;
        std::function<void(MIDISequence&)> act;
        Lines log;
    };
    // Each row acts on a fresh one-track object. Rows that end in report(...) are the ones where
    // the method hands the status to the status report after its own lines.
    const std::vector<Case> cases = {
        {"track index equal to the count",
         [](MIDISequence& s) { EXPECT_EQ(s.getTrack(1), nullptr); },
         concat({"MIDISequence::Fehler: -10859. ", "Für den Index konnte keine Spur gefunden werden."},
                report(-10859, "Falscher Spur Index."))},
        {"negative track index",
         [](MIDISequence& s) { EXPECT_EQ(s.getTrack(-1), nullptr); },
         concat({"MIDISequence::Fehler: -10859. ", "Für den Index konnte keine Spur gefunden werden."},
                report(-10859, "Falscher Spur Index."))},
        {"track count refused",
         [](MIDISequence& s) {
             // With the count refused the method returns 0, while a null sequence gives -1 (see
             // the null-adoption row), so the two failures differ in their result.
             music_sequence_testing::failCall("MusicSequenceGetTrackCount", -10854);
             EXPECT_EQ(s.getNumberOfTracks(), 0);
         },
         concat({"MIDISequence::Fehler: -10854. ", "Die Anzahl der Spuren konnte nicht ermittelt werden."},
                report(-10854, "Keine Sequenz."))},
        {"track cannot be made",
         [](MIDISequence& s) {
             music_sequence_testing::failCall("MusicSequenceNewTrack", -10863);
             // A refused new track gives null and leaves the count at 1.
             EXPECT_EQ(s.createTrack(), nullptr);
             EXPECT_EQ(s.getNumberOfTracks(), 1);
         },
         concat({"MIDISequence::Fehler: Die Spur konnte nicht erzeugt werden. : -10863"},
                report(-10863, "Aktion im momentanen Kontext nicht möglich."))},
        {"track of another sequence cannot be deleted",
         [](MIDISequence& s) {
             // The track is owned by a second sequence. deleteTrack refuses it with -10858, which
             // the report words as "Spur wurde nicht gefunden.", and this object keeps its one
             // track.
             seq_test::OwnedSequence other;
             s.deleteTrack(other.newTrack());
             EXPECT_EQ(s.getNumberOfTracks(), 1);
         },
         concat({"MIDISequence::Fehler: Die Spur konnte nicht gelöscht werden. : -10858"},
                report(-10858, "Spur wurde nicht gefunden."))},
        {"index of a foreign track",
         [](MIDISequence& s) {
             seq_test::OwnedSequence other;
             // For a foreign track the index reads 0, the same as a real first track. Only the
             // single logged line, with no status report, marks the failure.
             EXPECT_EQ(s.getTrackIndex(other.newTrack()), 0u);
         },
         {"MIDISequence::Fehler: Der Spur Index konnte nicht ermittelt werden."}},
        {"tracks for a new sequence cannot be made",
         [](MIDISequence& s) {
             const auto tree = s.getSequenceNode();
             // With the hook armed this way, create(4) ends with two tracks and the tree pointer
             // stays the old one: a refused track stops create before the tree is replaced.
             music_sequence_testing::failCall("MusicSequenceNewTrack", -50, 1, 2);
             s.create(4);
             EXPECT_EQ(s.getNumberOfTracks(), 2);  // the tracks made stay
             EXPECT_EQ(s.getSequenceNode(), tree);  // the tree is not replaced
         },
         concat({"MIDISequence::Fehler: Die Spuren für die Aufnahme konnten nicht erzeugt werden. : -50"},
                report(-50, "Etwas ist fehlgeschlagen."))},
        {"no new sequence",
         [](MIDISequence& s) {
             const MusicSequence before = s.getMusicSequence();
             // With NewMusicSequence refused, create keeps the old handle and logs two lines
             // without a status report.
             music_sequence_testing::failCall("NewMusicSequence", -50);
             s.create(2);
             EXPECT_EQ(s.getMusicSequence(), before);
         },
         {"MIDISequence::Fehler: -50. ", "Es konnte keine Sequenz erzeugt werden."}},
        {"null sequence adopted",
         [](MIDISequence& s) {
             // Adopting null logs a warning. The two calls below then leave one "Die Sequenz ist
             // undefiniert." line each, and the count reads -1.
             s.setMusicSequence(nullptr);
             EXPECT_EQ(s.getNumberOfTracks(), -1);
             EXPECT_EQ(s.getTrack(0), nullptr);
         },
         {"MIDISequence::Warnung: Die Sequenz wurde auf NULL gesetzt.", "MIDISequence::Fehler: Die Sequenz ist undefiniert.",
          "MIDISequence::Fehler: Die Sequenz ist undefiniert."}},
        {"null track asked whether it is empty",
         [](MIDISequence& s) { EXPECT_TRUE(s.isEmpty(nullptr)); },
         {"MIDISequence::Fehler: Die Spur ist undefiniert."}},
        {"no iterator for the emptiness question",
         [](MIDISequence& s) {
             // When no iterator can be made the answer is false: emptiness that cannot be checked
             // is not reported as empty.
             music_sequence_testing::failCall("NewMusicEventIterator", -50);
             EXPECT_FALSE(s.isEmpty(s.getTrack(0)));  // unknown is never "empty"
         },
         {"MIDISequence::Fehler: -50. ", "Es konnte kein Iterator erzeugt werden."}},
    };
    for (const auto& c : cases) {
        auto s = MIDISequence::make();
        // Drops whatever make logged, so each row's expectation covers only its own act.
        logged();
        c.act(*s);
        EXPECT_EQ(logged(), c.log) << c.name;
    }
}

// With the first NewMusicSequence refused, make leaves neither a sequence nor a tree. The two
// calls after make add two "undefiniert" lines to the two lines of the refused creation.
TEST_F(MIDISequenceTest, FailedCreationAtStartLeavesNoSequence) {
    music_sequence_testing::failCall("NewMusicSequence", -50);
    auto s = MIDISequence::make();
    // -1 is the count reported when there is no sequence at all.
    EXPECT_EQ(s->getNumberOfTracks(), -1);
    EXPECT_EQ(s->getSequenceNode(), nullptr);
    s->clear();  // no tracks to visit
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: -50. ", "Es konnte keine Sequenz erzeugt werden.",
                               "MIDISequence::Fehler: Die Sequenz ist undefiniert.",
                               "MIDISequence::Fehler: Die Sequenz ist undefiniert."}));
}

// The made track gets index 1, after the first. Deleting it brings the count back to 1, while the
// tree object and its count of 1 stay as they were, all without a log line.
TEST_F(MIDISequenceTest, CreateTrackThenDeleteTrackLeavesCountAndTree) {
    auto s = MIDISequence::make();
    const auto tree = s->getSequenceNode();
    MusicTrack t = s->createTrack();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(s->getNumberOfTracks(), 2);
    EXPECT_EQ(s->getTrackIndex(t), 1u);
    s->deleteTrack(t);
    EXPECT_EQ(s->getNumberOfTracks(), 1);
    EXPECT_EQ(s->getSequenceNode(), tree);
    EXPECT_EQ(tree->numberOfTracks, 1);
    EXPECT_TRUE(logged().empty());
}

TEST_F(MIDISequenceTest, AnAdoptedSequenceIsNeverClearedOrDisposed) {
    // The test's OwnedSequence owns the sequence, so it outlives the object made in the inner
    // block.
    seq_test::OwnedSequence song;
    MusicTrack t = song.newTrack();
    seq_test::note(t, 0.0, 0, 60);
    {
        auto s = MIDISequence::make();
        const auto tree = s->getSequenceNode();
        s->setMusicSequence(song);
        // setMusicSequence keeps the very handle it was given.
        EXPECT_EQ(s->getMusicSequence(), song.seq);
        EXPECT_EQ(s->getSequenceNode(), tree);  // until the import runs
    }
    // Once the object is gone, the adopted sequence still has its track and the track its note.
    // Destroying the object therefore neither cleared nor disposed a sequence it did not make.
    EXPECT_EQ(seq_test::events(t), (Lines{"0 note 0 60 100 0 1"}));
    EXPECT_EQ(song.count(), 1u);
    EXPECT_TRUE(logged().empty());
}

TEST_F(MIDISequenceTest, TheSequencesTheObjectMadeGoWithIt) {
    // liveObjects counts platform objects that are alive. The sequences made by make, by
    // create(16) and by the failed load must all be gone once the object is.
    const std::size_t before = music_sequence_testing::liveObjects();
    {
        auto s = MIDISequence::make();
        s->create(16);
        testing_support::TempFolder dir;
        // Loading a missing file still leaves a new sequence (a failed load leaves sixteen empty
        // tracks, see the failed-load test), so inside the block the count is above the starting
        // one.
        s->loadFromFile(URL::fileURL(dir.path() + "/missing.mid"));
        EXPECT_GT(music_sequence_testing::liveObjects(), before);
    }
    EXPECT_EQ(music_sequence_testing::liveObjects(), before);
}

// ---- Track properties -------------------------------------------------------------------------

TEST_F(MIDISequenceTest, TrackPropertySettersAndGetters) {
    auto s = MIDISequence::make();
    MusicTrack t = s->getTrack(0);
    // Without a length argument the track length reads back as 4. A negative length reads back as
    // 0.
    s->setTrackLength(t);
    EXPECT_EQ(s->getTrackLength(t), 4.0);
    s->setTrackLength(t, -2.0);
    EXPECT_EQ(s->getTrackLength(t), 0.0);
    // Loop info reads back as duration 4 and 3 loops. With the count left out it reads 0 loops.
    s->setLoopInfo(t, 8.0, 4.0, 3);
    EXPECT_EQ(s->getTrackLoopInfo(t).loopDuration, 4.0);
    EXPECT_EQ(s->getTrackLoopInfo(t).numberOfLoops, 3);
    s->setLoopInfo(t, 0.0, 8.0);
    EXPECT_EQ(s->getTrackLoopInfo(t).loopDuration, 8.0);
    EXPECT_EQ(s->getTrackLoopInfo(t).numberOfLoops, 0);
    s->setOfssetTime(t, 1.5);
    EXPECT_EQ(s->getTrackOffsetTime(t), 1.5);
    // Mute and solo are separate flags: clearing mute leaves solo set.
    s->setMuteStatus(t, true);
    s->setSoloStatus(t, true);
    EXPECT_TRUE(s->getTrackMuteStaus(t));
    EXPECT_TRUE(s->getTrackSoloStatus(t));
    s->setMuteStatus(t, false);
    EXPECT_FALSE(s->getTrackMuteStaus(t));
    EXPECT_TRUE(s->getTrackSoloStatus(t));
    // A fresh track reports no automated parameters.
    EXPECT_FALSE(s->getTrackAutomatedParameters(t));
    // Both setters take a list of tracks; the same track twice is accepted without a line.
    s->setAutomatedParameters({t, t});
    s->setTimeResolution({t});
    // The time resolution is read from the tempo track, where it equals midiResolution's 480.
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(s->getMusicSequence(), &tempo);
    EXPECT_EQ(s->getTrackTimeResolution(tempo), 480);
    EXPECT_TRUE(logged().empty());
}

TEST_F(MIDISequenceTest, RefusedPropertiesLogOneLineEachAndNoStatusReport) {
    // call names the platform function to refuse with -50, or is nullptr where the platform
    // refuses the value by itself (an ordinary track's resolution, an infinite offset, a NaN
    // length). Each getter answers with a neutral value (0, false, or -1 for the offset) and logs
    // no status report.
    struct Case {
        const char* name;
        const char* call;
        std::function<void(MIDISequence&, MusicTrack)> act;
        Lines log;
    };
    const std::vector<Case> cases = {
        {"length", "MusicTrackGetProperty", [](MIDISequence& s, MusicTrack t) { EXPECT_EQ(s.getTrackLength(t), 0.0); },
         {"MIDISequence::Fehler: -50. ", "Die Länge der Spur konnte nicht ermittelt werden."}},
        {"offset", "MusicTrackGetProperty",
         [](MIDISequence& s, MusicTrack t) { EXPECT_EQ(s.getTrackOffsetTime(t), -1.0); },
         {"MIDISequence::Fehler: -50. ", "Der Zeitverstaz der Spur konnte nicht ermittelt werden."}},
        {"loop", "MusicTrackGetProperty",
         [](MIDISequence& s, MusicTrack t) {
             const auto l = s.getTrackLoopInfo(t);
             EXPECT_EQ(l.loopDuration, 0.0);
             EXPECT_EQ(l.numberOfLoops, 0);
         },
         {"MIDISequence::Fehler: -50. ", "Loop Info für die Spur konnte nicht ermittelt werden."}},
        {"mute", "MusicTrackGetProperty", [](MIDISequence& s, MusicTrack t) { EXPECT_FALSE(s.getTrackMuteStaus(t)); },
         {"MIDISequence::Fehler: -50. ", "Die Stumm Schaltung der Spur konnte nicht ermittelt werden."}},
        {"solo", "MusicTrackGetProperty", [](MIDISequence& s, MusicTrack t) { EXPECT_FALSE(s.getTrackSoloStatus(t)); },
         {"MIDISequence::Fehler: -50. ", "Die Solo Schaltung der Spur konnte nicht ermittelt werden."}},
        {"automation", "MusicTrackGetProperty",
         [](MIDISequence& s, MusicTrack t) { EXPECT_FALSE(s.getTrackAutomatedParameters(t)); },
         {"MIDISequence::Fehler: -50. ", "Die Automations Info der Spur konnte nicht ermittelt werden."}},
        {"resolution of an ordinary track", nullptr,
         [](MIDISequence& s, MusicTrack t) { EXPECT_EQ(s.getTrackTimeResolution(t), 0); },
         {"MIDISequence::Fehler: -50. ", "Die Zeitauflösung der Spur konnte nicht ermittelt werden."}},
        {"set length", "MusicTrackSetProperty", [](MIDISequence& s, MusicTrack t) { s.setTrackLength(t, 2.0); },
         {"MIDISequence::Fehler: -50. ", "Die Länge der Spur konnte nicht gesetzt werden."}},
        {"set loop", "MusicTrackSetProperty", [](MIDISequence& s, MusicTrack t) { s.setLoopInfo(t, 0, 4); },
         {"MIDISequence::Fehler: Die Loop Information konnte nicht zur Spur hinzugefügt werden: -50"}},
        {"set offset of infinity", nullptr,
         [](MIDISequence& s, MusicTrack t) { s.setOfssetTime(t, std::numeric_limits<double>::infinity()); },
         {"MIDISequence::Fehler: -50. ", "Der Zeitverstaz der Spur konnte nicht gestzt werden."}},
        {"set mute", "MusicTrackSetProperty", [](MIDISequence& s, MusicTrack t) { s.setMuteStatus(t, true); },
         {"MIDISequence::Fehler: -50. ", "Die Stumm Schaltung der Spur konnte nicht gestzt werden."}},
        {"set solo", "MusicTrackSetProperty", [](MIDISequence& s, MusicTrack t) { s.setSoloStatus(t, true); },
         {"MIDISequence::Fehler: -50. ", "Die Solo Schaltung der Spur konnte nicht gesetzt werden."}},
        {"set a NaN length", nullptr,
         [](MIDISequence& s, MusicTrack t) { s.setTrackLength(t, std::numeric_limits<double>::quiet_NaN()); },
         {"MIDISequence::Fehler: -50. ", "Die Länge der Spur konnte nicht gesetzt werden."}},
    };
    // resetFailures runs each round because TearDown runs only after the whole loop; without it,
    // one row's hook would refuse the next row's calls.
    for (const auto& c : cases) {
        auto s = MIDISequence::make();
        MusicTrack t = s->getTrack(0);
        logged();
        // Rows without a call name arm no hook.
        if (c.call) music_sequence_testing::failCall(c.call, -50);
        c.act(*s, t);
        EXPECT_EQ(logged(), c.log) << c.name;
        music_sequence_testing::resetFailures();
    }
}

// ---- Status, diagnostics, files ---------------------------------------------------------------

TEST_F(MIDISequenceTest, StatusReportNamesTheSequencingErrors) {
    // The known sequencing statuses each have their own sentence. Any other status, including 0
    // and the invalid-file status, falls back to "Etwas ist fehlgeschlagen.".
    const std::vector<std::pair<OSStatus, const char*>> cases = {
        {-10846, "Ungültiger Sequenztyp."},   {-10859, "Falscher Spur Index."},
        {-10858, "Spur wurde nicht gefunden."}, {-10857, "Ende der Spur."},
        {-10856, "Anfang der Spur."},          {-10855, "Ungültiges Spurenziel."},
        {-10854, "Keine Sequenz."},            {-10853, "Ungültiger Event Typ."},
        {-10852, "Ungültiger Player Status."}, {-10863, "Aktion im momentanen Kontext nicht möglich."},
        {-50, "Etwas ist fehlgeschlagen."},    {0, "Etwas ist fehlgeschlagen."},
        {kMusicSequenceErr_InvalidFile, "Etwas ist fehlgeschlagen."},
    };
    auto s = MIDISequence::make();
    for (const auto& [status, sentence] : cases) {
        // checkStatus logs its three lines for each status; logged() returns them and empties the
        // capture for the next one.
        s->checkStatus(status);
        EXPECT_EQ(logged(), report(status, sentence)) << status;
    }
    // diagnose logs nothing, whatever text it is given.
    s->diagnose("anything at all");
    EXPECT_TRUE(logged().empty());
}

TEST_F(MIDISequenceTest, DiagnosticsDumpsAtOnceAndComplainsWithoutASequence) {
    auto s = MIDISequence::make();
    s->diagnostics();
    // The dump is written straight into the capture, so it is there before logged() drains the
    // queue.
    EXPECT_EQ(out_.text(), CAShowText(s->getMusicSequence()));  // written directly, before any queue drain
    logged();
    s->setMusicSequence(nullptr);
    // With a null sequence, diagnostics adds one error line after the warning from
    // setMusicSequence.
    s->diagnostics();
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Warnung: Die Sequenz wurde auf NULL gesetzt.",
                               "MIDISequence::Fehler: Die Sequenz ist undefiniert."}));
}

TEST_F(MIDISequenceTest, SavingWritesThePlatformSequenceOverAnExistingFile) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    // An old file is placed at the path so the test shows that saving overwrites it rather than
    // refusing.
    std::ofstream(path) << "old";
    auto s = MIDISequence::make();
    s->create(2);
    seq_test::note(s->getTrack(1), 0.0, 3, 64);
    s->saveToFile(URL::fileURL(path));
    EXPECT_TRUE(logged().empty());
    seq_test::OwnedSequence back;
    // Reading the file back into a second sequence and comparing the two dumps checks that the
    // saved file holds the same sequence.
    ASSERT_EQ(MusicSequenceFileLoad(back, URL::fileURL(path), kMusicSequenceFile_MIDIType, 0), noErr);
    EXPECT_EQ(CAShowText(back.seq), CAShowText(s->getMusicSequence()));

    // A path inside a folder that does not exist gives one line with status -43, the path and the
    // system's reason, and no status report after it.
    s->saveToFile(URL::fileURL(dir.path() + "/missing/song.mid"));
    // One line with the status and the reason: before, the status report followed it with the
    // status again, the platform's English description and "Etwas ist fehlgeschlagen.".
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: Die MIDI Datei konnte nicht gespeichert werden. : -43 (\xE2\x80\x9C" +
                               dir.path() + "/missing/song.mid\xE2\x80\x9D: No such file or directory)"}));
    s->setMusicSequence(nullptr);
    logged();
    // With no sequence the save logs one line naming the uninitialised MusicSequence.
    s->saveToFile(URL::fileURL(path));
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: MusicSequence konnte nicht initialisiert werden."}));
}

TEST_F(MIDISequenceTest, LoadingReplacesOnlyThePlatformSequence) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    // The source has a note on channel 0 in track 0 and one on channel 5 in track 2; track 1 stays
    // empty.
    auto source = MIDISequence::make();
    source->create(3);
    seq_test::note(source->getTrack(0), 0.0, 0, 60);
    seq_test::note(source->getTrack(2), 1.0, 5, 62);
    source->saveToFile(URL::fileURL(path));

    auto s = MIDISequence::make();
    // A length is set so the check below can show that loading does not touch it.
    s->setSequenceLength(7.0);
    const auto tree = s->getSequenceNode();
    s->loadFromFile(URL::fileURL(path));
    EXPECT_TRUE(logged().empty());
    // With the default load flag the file's tracks are regrouped by channel: the two channels used
    // give two tracks, and the channel 5 note lands on track 1.
    EXPECT_EQ(s->getNumberOfTracks(), 2);  // channels to tracks: channel 0, then channel 5
    EXPECT_EQ(seq_test::events(s->getTrack(1)), (Lines{"1 note 5 62 100 0 1"}));
    // Loading leaves the length and the tree as they were; only the platform sequence changes.
    EXPECT_EQ(s->getLength(), 7.0);  // until the import runs
    EXPECT_EQ(s->getSequenceNode(), tree);

    // With the preserve-tracks flag, the file's three tracks come back as three.
    s->setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
    s->loadFromFile(URL::fileURL(path));
    EXPECT_EQ(s->getNumberOfTracks(), 3);
}

TEST_F(MIDISequenceTest, AFailedLoadLeavesSixteenEmptyTracks) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/notes.txt";
    std::ofstream(path) << "these are not MIDI data";
    struct Case {
        const char* name;
        std::string path;
        OSStatus status;
        const char* reason;
    };
    // Each bad path logs two lines: one with the status, then one with the path and the reason.
    for (const auto& c : {Case{"not a MIDI file", path, kMusicSequenceErr_InvalidFile, "keine gültige Standard MIDI Datei"},
                          Case{"missing", dir.path() + "/none.mid", kMusicSequenceErr_FileNotFound,
                               "No such file or directory"},
                          Case{"a folder", dir.path(), kMusicSequenceErr_NotAFile, "Not a regular file"}}) {
        auto s = MIDISequence::make();
        logged();
        s->loadFromFile(URL::fileURL(c.path));
        // The status and the reason once (before, the status report repeated the status and added
        // the platform's English description and "Etwas ist fehlgeschlagen.").
        EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: " + std::to_string(c.status) + ". ",
                                   "Die MIDI Datei konnte nicht geladen werden. \xE2\x80\x9C" + c.path +
                                       "\xE2\x80\x9D: " + c.reason + "."}))
            << c.name;
        // After any of these failures the object holds sixteen empty tracks, both in the platform
        // sequence and in the tree.
        EXPECT_EQ(s->getNumberOfTracks(), 16) << c.name;
        EXPECT_EQ(s->getSequenceNode()->numberOfTracks, 16) << c.name;
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(s->isEmpty(s->getTrack(i))) << c.name;
    }
    auto s = MIDISequence::make();
    const MusicSequence before = s->getMusicSequence();
    // If not even a new sequence can be made, the load keeps the old handle and logs only the two
    // creation lines.
    music_sequence_testing::failCall("NewMusicSequence", -50);
    logged();
    s->loadFromFile(URL::fileURL(path));
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: -50. ", "Es konnte keine Sequenz erzeugt werden."}));
    EXPECT_EQ(s->getMusicSequence(), before);
}

}  // namespace
