// What a developer reads while a song goes from a file through the tree back to a file: a
// round trip that loses and moves nothing prints no warning, each warning still comes where
// its cause is real, and the names of a track stay with the track of their channel
// (python3-mido judges the saved files).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;
using testing_support::commandOutput;
using testing_support::fixturePath;

std::string conductorSong(const std::string& mode, const std::string& path) {
    const auto out = commandOutput("/usr/bin/python3 '" + fixturePath("midi") + "/mido_conductor_song.py' " + mode +
                                   " '" + path + "'");
    return out.value_or("(python3-mido failed on " + path + ")");
}

// The lines of a clean run that tell of something wrong or say nothing.
Lines complaints(const Lines& lines) {
    Lines out;
    for (const auto& line : lines) {
        if (line.find("Warnung") != std::string::npos || line.find("Fehler") != std::string::npos ||
            line == "MIDISequence::Info: .") {
            out.push_back(line);
        }
    }
    return out;
}

// Loads `in` with `flag`, imports, exports and saves to `out`; the lines it printed.
Lines roundTrip(const std::string& in, const std::string& out, MusicSequenceLoadFlags flag) {
    testing_support::MidiTranscript transcript;
    auto song = MIDISequence::make();
    song->setLoadFlag(flag);
    song->loadFromFile(URL::fileURL(in));
    EXPECT_EQ(song->getLoadStatus(), noErr);
    song->musicSequenceToSequenceNode();
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(out));
    EXPECT_EQ(song->getSaveStatus(), noErr);
    return transcript.take();
}

class CleanRoundTrip : public ::testing::TestWithParam<MusicSequenceLoadFlags> {};

// A conductor track (name, tempo, time signature, marker), a piano on channel 0 (track and
// instrument name), a bass on channel 1, drums on channel 9, each named.
TEST_P(CleanRoundTrip, PrintsNoWarningAndKeepsEachNameOnTheTrackOfItsChannel) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/song.mid";
    ASSERT_EQ(conductorSong("write", in), "");

    // A track per channel up to channel 9, the conductor's time signature and marker on the
    // first; the tempo chunk keeps the tempo and the conductor's name.
    const std::string expected =
        "0: channels=[] names=['Conductor'] metas=['set_tempo']\n"
        "1: channels=[0] names=['Piano', 'Grand'] metas=['time_signature', 'marker']\n"
        "2: channels=[1] names=['Bass'] metas=[]\n"
        "3: channels=[] names=[] metas=[]\n"
        "4: channels=[] names=[] metas=[]\n"
        "5: channels=[] names=[] metas=[]\n"
        "6: channels=[] names=[] metas=[]\n"
        "7: channels=[] names=[] metas=[]\n"
        "8: channels=[] names=[] metas=[]\n"
        "9: channels=[] names=[] metas=[]\n"
        "10: channels=[9] names=['Drums'] metas=[]\n"
        "notes 0:2 1:1 9:2\n";
    const std::string out = dir.path() + "/out.mid";
    const Lines lines = roundTrip(in, out, GetParam());
    EXPECT_EQ(complaints(lines), Lines{}) << testing::PrintToString(lines);
    EXPECT_EQ(conductorSong("layout", out), expected);

    // The saved file goes round again unchanged, as quietly.
    const std::string again = dir.path() + "/again.mid";
    EXPECT_EQ(complaints(roundTrip(out, again, GetParam())), Lines{});
    EXPECT_EQ(conductorSong("layout", again), expected);
}

INSTANTIATE_TEST_SUITE_P(BothLoadFlags, CleanRoundTrip,
                         ::testing::Values(kMusicSequenceLoadSMF_ChannelsToTracks, kMusicSequenceLoadSMF_PreserveTracks),
                         [](const auto& info) {
                             return std::string(info.param == kMusicSequenceLoadSMF_ChannelsToTracks ? "ChannelsToTracks"
                                                                                                   : "PreserveTracks");
                         });

// A song of one platform track holding `fill`'s events, imported into its tree.
std::shared_ptr<MIDISequence> importedSong(const std::function<void(MIDISequence&)>& fill) {
    auto song = MIDISequence::make();
    fill(*song);
    song->musicSequenceToSequenceNode();
    return song;
}

std::shared_ptr<MetaTrackNameEvent> trackName(const std::string& text) {
    auto name = std::make_shared<MetaTrackNameEvent>();
    name->type = 0x03;
    name->data.assign(text.begin(), text.end());
    name->length = static_cast<std::uint32_t>(text.size());
    return name;
}

TEST(RoundTripLines, EachWarningComesExactlyWhereItsCauseIsReal) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string line;  // a whole line, or the start of one
        bool expected;
    };
    const auto noteOnChannel3 = [](MIDISequence& s) { seq_test::note(s.getTrack(0), 0.0, 3, 60); };
    testing_support::TempFolder dir;
    // A format-0 file: its track's name and channel prefix, a note on channel 0 and one on
    // channel 1. Read with a track per channel, the two metas stand on a track after the two
    // channels' tracks.
    const std::string formatZero = dir.path() + "/format0.mid";
    seq_test::writeFileBytes(formatZero, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                          'M', 'T', 'r', 'k', 0, 0, 0, 33,
                                          0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g', 0x00, 0xFF, 0x20, 0x01, 0x00,
                                          0x00, 0x90, 60, 100, 0x00, 0x91, 40, 100,
                                          0x60, 0x80, 60, 0, 0x00, 0x81, 40, 0, 0x00, 0xFF, 0x2F, 0x00});
    const std::vector<Case> cases = {
        {"a note of channel 3 in a new song", [&] { importedSong(noteOnChannel3); },
         "Warnung: Der Spur Index wurde auf das Maximum", false},
        // The note goes on the one tree track but keeps its channel, by which the export
        // writes it: nothing is lost, so no line (a one-track pattern's load is such a song).
        {"a note of channel 3 in a song limited to one track",
         [&] {
             importedSong([&](MIDISequence& s) {
                 s.setMaxTracks(1);
                 noteOnChannel3(s);
             });
         },
         "Warnung: Der Spur Index wurde auf das Maximum", false},
        {"the round trip of a named format-0 song of two channels",
         [&] {
             auto s = MIDISequence::make();
             s->loadFromFile(URL::fileURL(formatZero));
             s->musicSequenceToSequenceNode();
             s->sequenceNodeToMusicSequence();
             s->saveToFile(URL::fileURL(dir.path() + "/format0-out.mid"));
         },
         "Warnung: Der Spur Index wurde auf das Maximum", false},
        {"a new tempo over a time signature on the tempo track",
         [] {
             auto s = MIDISequence::make();
             seq_test::meta(s->getTempoTrack(), 0.0, 0x58, {3, 2, 24, 8});
             s->setTempo(90.0);
         },
         "MIDISequence::Warnung: Anderes MIDI Event auf der Tempospur", false},
        {"a new tempo over a controller on the tempo track",
         [] {
             auto s = MIDISequence::make();
             const std::uint8_t controller[4] = {0xB0, 7, 100, 0};
             music_sequence_testing::insertEventOfType(s->getTempoTrack(), 0.0, kMusicEventType_MIDIChannelMessage,
                                                       controller, sizeof controller);
             s->setTempo(90.0);
         },
         "MIDISequence::Warnung: Anderes MIDI Event auf der Tempospur vom Type 7 gefunden.", true},
        {"a new tempo asked for", [] { MIDISequence::make()->setTempo(90.0); },
         "MIDISequence::Warnung: Alle Tempo Events werden aus der Spur gelöscht.", true},
        {"the export of a song with a tempo and no tempo events",
         [] {
             auto s = importedSong([](MIDISequence& s) { MusicTrackNewExtendedTempoEvent(s.getTempoTrack(), 0.0, 100.0); });
             s->sequenceNodeToMusicSequence();
             auto bare = importedSong([](MIDISequence&) {});
             bare->sequenceNodeToMusicSequence();
         },
         "MIDISequence::Warnung", false},
        {"the export of a conductor's name", [] {
             auto s = importedSong([](MIDISequence& s) { seq_test::meta(s.getTempoTrack(), 0.0, 0x03, {'C'}); });
             s->sequenceNodeToMusicSequence();
         },
         "MIDISequence::Warnung: Ein Element konnte der Sequenz nicht zugeordnet werden.", false},
        {"the export of a note put on the tree's tempo track", [] {
             auto s = MIDISequence::make();
             auto note = std::make_shared<MidiNoteEvent>();
             note->number = 60;
             s->getSequenceNode()->getTempoTrack()->addEvent(note);
             s->sequenceNodeToMusicSequence();
         },
         "MIDISequence::Warnung: Ein Element konnte der Sequenz nicht zugeordnet werden.", true},
        {"the export of a controller and a program change", [] {
             auto s = importedSong([](MIDISequence& s) {
                 seq_test::channel(s.getTrack(0), 0.0, 0xB0, 7, 100);
                 seq_test::channel(s.getTrack(0), 0.0, 0xC0, 5);
             });
             s->sequenceNodeToMusicSequence();
         },
         "MIDISequence::Info: .", false},
    };
    for (const auto& c : cases) {
        testing_support::MidiTranscript transcript;
        c.run();
        const Lines lines = transcript.take();
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return c.line.back() == '.' || c.line.back() == ' ' ? line == c.line : line.rfind(c.line, 0) == 0;
        });
        EXPECT_EQ(found, c.expected) << c.name << "\n" << testing::PrintToString(lines);
    }
}

// Meta events of kinds the library has no class for (FF 0A, 0F, 4B, 60) keep their type and
// payload through every load and save: no line about them (before, "Warnung: Unbekanntes Meta
// Event erhalten." for each, where nothing was lost), and midicsv reads each back once, at its
// tick (python3-mido gives such a meta no time of its own).
TEST(RoundTripLines, MetasOfNoKnownKindAreSavedWholeWithoutALine) {
    if (::access("/usr/bin/midicsv", X_OK) != 0) GTEST_SKIP() << "midicsv is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/unknown.mid";
    {
        seq_test::OwnedSequence s;
        const MusicTrack t = s.newTrack();
        seq_test::note(t, 0.0, 0, 60);
        seq_test::meta(t, 0.5, 0x0A, {'t', 'e', 'n'});
        seq_test::meta(t, 1.0, 0x0F, {'f'});
        seq_test::meta(t, 1.5, 0x4B, {1, 2, 3});
        seq_test::meta(t, 2.0, 0x60, {0x7F, 0x00});
        ASSERT_EQ(MusicSequenceFileCreate(s, URL::fileURL(in), kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
    }
    const std::string out = dir.path() + "/out.mid";
    const std::vector<std::pair<std::string, std::function<void()>>> paths = {
        {"load and save", [&] {
             auto s = MIDISequence::make();
             s->loadFromFile(URL::fileURL(in));
             s->saveToFile(URL::fileURL(out));
         }},
        {"the tree's round trip", [&] { roundTrip(in, out, kMusicSequenceLoadSMF_ChannelsToTracks); }},
        {"the tree's round trip keeping tracks", [&] { roundTrip(in, out, kMusicSequenceLoadSMF_PreserveTracks); }},
        {"a pattern", [&] {
             auto p = MIDISequence::make<MIDIPattern>();
             p->loadFromFile(URL::fileURL(in));
             p->saveToFile(URL::fileURL(out));
         }},
        {"the pattern grid", [&] {
             auto g = MIDISequence::make<MIDIPatternSequence>();
             g->loadFromFile(URL::fileURL(in));
             g->saveToFile(URL::fileURL(out));
         }},
        {"the live sequencer", [&] {
             AUMIDISequencer q;
             q.loadMIDIFile(URL::fileURL(in), true);
             q.saveMIDIFile(URL::fileURL(out));
         }},
    };
    for (const auto& [name, run] : paths) {
        SCOPED_TRACE(name);
        std::filesystem::remove(out);
        testing_support::MidiTranscript transcript;
        run();
        const Lines lines = transcript.take();
        for (const auto& line : lines) EXPECT_EQ(line.find("Unbekanntes Meta Event"), std::string::npos) << line;
        const auto theirs = commandOutput("/usr/bin/midicsv '" + out + "'");
        ASSERT_TRUE(theirs.has_value());
        for (const char* meta : {", 240, Unknown_meta_event, 10, 3, 116, 101, 110\n", ", 480, Unknown_meta_event, 15, 1, 102\n",
                                 ", 720, Unknown_meta_event, 75, 3, 1, 2, 3\n", ", 960, Unknown_meta_event, 96, 2, 127, 0\n"}) {
            EXPECT_EQ(testing_support::occurrences(*theirs, meta), 1u) << meta << *theirs;
        }
    }
}

// The tree's conductor names are what the export writes onto the tempo track: a renamed
// conductor is saved with its new name, once.
TEST(RoundTripLines, TheExportWritesTheTreesConductorNamesOntoTheTempoTrack) {
    auto s = importedSong([](MIDISequence& s) {
        seq_test::meta(s.getTempoTrack(), 0.0, 0x03, {'C'});
        MusicTrackNewExtendedTempoEvent(s.getTempoTrack(), 0.0, 100.0);
    });
    const auto tempoNode = s->getSequenceNode()->getTempoTrack();
    ASSERT_EQ(tempoNode->eventList().size(), 2u);
    const auto name = std::dynamic_pointer_cast<MetaTrackNameEvent>(tempoNode->eventList()[0]);
    ASSERT_NE(name, nullptr);
    name->data = {'D', 'u', 'o'};
    name->length = 3;
    tempoNode->addEvent(trackName("Two"));
    s->sequenceNodeToMusicSequence();
    Lines written = seq_test::events(s->getTempoTrack());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (Lines{"0 meta 03 [44 75 6F]", "0 meta 03 [54 77 6F]", "0 tempo 100.0000"}));
    testing_support::drainMainQueue();
}

}  // namespace
