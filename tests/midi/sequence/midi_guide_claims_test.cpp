// What the MIDI library's guide (midi/README.md) says about playing and about a round trip,
// held against what the library does: when a started file's first events come, that a file's
// system-exclusive messages are not sent, that a format-0 song comes back as format 1 with a
// track per channel, where an emptied channel track ends, the resets at a file's end and where
// the pattern grid puts an ordinary song. python3-mido reads the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "midi/live/AUMIDISequencer.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"
#include "support/SequencerHost.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

// The guide's text with every run of blanks and line breaks made one blank.
std::string guide() {
    const std::string text = TempFolder::readFile(std::string(std::getenv("QOV_RESOURCES")) + "/../midi/README.md");
    std::string flat;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && !flat.empty() && flat.back() == ' ') continue;
        flat.push_back(blank ? ' ' : c);
    }
    return flat;
}

// A format-0 file at 480 ticks a beat of one track of (delta, bytes) events.
std::string format0(const std::string& events) {
    const std::string body = events + std::string{0x00, static_cast<char>(0xFF), 0x2F, 0x00};
    std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, static_cast<char>(0xE0), 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<char>(body.size() >> shift));
    return file + body;
}

std::string mido(const std::string& script, const std::string& path) {
    return commandOutput("/usr/bin/python3 -c \"" + script + "\" '" + path + "'").value_or("(python3-mido failed)");
}

}  // namespace

// "start(0)": the file's time 0 falls on the first cycle after sample time 0; a cycle at 0
// sends only the queued messages.
TEST(MidiGuideClaims, AStartedFilesFirstEventsComeInTheFirstCycleAfterSampleTimeZero) {
    AUMIDISequencer sequencer;
    ASSERT_TRUE(sequencer.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
    sequencer.start(0);
    const auto first = walkChain(sequencer.process(0, 512));
    ASSERT_EQ(first.size(), 160u);  // the resets of the load's and the start's stops, and no file event
    for (const auto& e : first) EXPECT_TRUE((e.bytes[0] & 0xF0) == 0xB0 || (e.bytes[0] & 0xF0) == 0xC0);
    const auto second = walkChain(sequencer.process(512, 512));
    // The file's events at file time 0 (a controller change, a program change, the first note).
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().time, 512);
    EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](const SentEvent& e) {
        return e.time == 512 && e.bytes[0] == 0x90 && e.bytes[2] > 0;
    }));

    const std::string text = guide();
    EXPECT_THAT(text, testing::HasSubstr("sequencer.start(0); // file time 0 falls on the first cycle after sample time 0"));
    EXPECT_THAT(text, testing::HasSubstr("with cycles of 512 frames from sample time 0 the file's first events come at "
                                         "sample 512"));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("plays from the start at sample time 0")));
}

// A file's system-exclusive messages stay in the loaded events but are never sent.
TEST(MidiGuideClaims, AFilesSystemExclusiveMessagesAreNotSent) {
    TempFolder folder;
    // A short system-exclusive message (it fits a render event), then a note.
    folder.write("sysex.mid", format0(std::string{0x00, static_cast<char>(0xF0), 0x05, 0x7E, 0x00, 0x09, 0x01,
                                                  static_cast<char>(0xF7), 0x00, static_cast<char>(0x90), 60, 100,
                                                  0x60, static_cast<char>(0x80), 60, 0x00}));
    AUMIDISequencer sequencer;
    ASSERT_TRUE(sequencer.loadMIDIFile(URL::fileURL(folder / "sysex.mid"), true));
    EXPECT_EQ(sequencer.getSkippedEventCount(), 0u);
    bool loaded = false;
    for (const auto& e : sequencer.getEventList()) loaded = loaded || e->pEvent()->data[0] == 0xF0;
    EXPECT_TRUE(loaded);
    sequencer.start(512);
    const HostRun run = runHost(sequencer, 512, 512, 10);
    bool note = false;
    for (const auto& e : run.events) {
        EXPECT_NE(e.type, 9);
        EXPECT_NE(e.bytes[0], 0xF0);
        note = note || e.bytes == std::vector<std::uint8_t>{0x90, 60, 100};
    }
    EXPECT_TRUE(note);
    EXPECT_THAT(guide(), testing::HasSubstr("It does not send a file's system-exclusive messages, whatever their length"));
}

// A format-0 song of channels 0 and 3 comes back as format 1: the tempo track, then a track
// per channel up to 3.
TEST(MidiGuideClaims, AFormatZeroSongComesBackAsFormatOneWithATrackPerChannel) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    TempFolder folder;
    folder.write("zero.mid", format0(std::string{0x00, static_cast<char>(0x90), 60, 100, 0x00, static_cast<char>(0x93),
                                                 64, 100, 0x60, static_cast<char>(0x80), 60, 0x00, 0x00,
                                                 static_cast<char>(0x83), 64, 0x00}));
    auto song = MIDISequence::make();
    song->loadFromFile(URL::fileURL(folder / "zero.mid"));
    ASSERT_EQ(song->getLoadStatus(), noErr);
    song->musicSequenceToSequenceNode();
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(folder / "back.mid"));
    ASSERT_EQ(song->getSaveStatus(), noErr);
    const std::string read = mido(
        "import mido,sys; m=mido.MidiFile(sys.argv[1]); print(m.type, len(m.tracks), "
        "[sorted(set(x.channel for x in t if hasattr(x,'channel'))) for t in m.tracks])",
        folder / "back.mid");
    EXPECT_EQ(read, "1 5 [[], [0], [], [], [3]]\n");
    EXPECT_THAT(guide(), testing::HasSubstr("A format-0 song (one track holding every channel) comes back as format 1: "
                                            "the tempo track, then one track per channel"));
}

// Where the tracks of a song that went through the tree end (python3-mido reads the files): each
// track ends at its last event and a track the export leaves empty at 0, whatever the load had
// at its place (in the guide's drum song the track of channel 2, where the load had put the
// drums); the song keeps its end, on the tempo track where no track reaches it any more: the
// silence after the last note of a track read as it stands in the file, or notes an edit took
// from the end. An edit that empties a channel's track ends that track at 0.
TEST(MidiGuideClaims, EachTrackEndsAtItsLastEventAndTheSongKeepsItsEnd) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    struct Case {
        const char* name;
        MusicSequenceLoadFlags flag;
        bool drumSilence;  // the drums' track ends at tick 3840, long after their last hit (599)
        std::function<void(SequenceNode&)> edit;
        const char* ends;  // the end of each track of the saved file, in ticks
        bool throughTheTree = true;
    };
    const auto removeFrom = [](SequenceNode& tree, std::uint16_t track, double from) {
        const auto node = tree.tracks()[track];
        for (const auto& e : node->events()) {
            if (e->position >= from) node->removeEvent(e);
        }
    };
    const std::vector<Case> cases = {
        {"round trip", kMusicSequenceLoadSMF_ChannelsToTracks, false, nullptr,
         "[0, 2879, 1919, 0, 0, 0, 0, 0, 0, 0, 599]"},
        {"the bass taken out", kMusicSequenceLoadSMF_ChannelsToTracks, false,
         [&](SequenceNode& tree) { removeFrom(tree, 1, 0.0); }, "[0, 2879, 0, 0, 0, 0, 0, 0, 0, 0, 599]"},
        {"the piano's last notes taken out", kMusicSequenceLoadSMF_ChannelsToTracks, false,
         [&](SequenceNode& tree) { removeFrom(tree, 0, 3.0); }, "[2879, 1439, 1919, 0, 0, 0, 0, 0, 0, 0, 599]"},
        {"silence after the drums, tracks as in the file", 0, true, nullptr,
         "[3840, 2879, 1919, 0, 0, 0, 0, 0, 0, 0, 599]"},
        {"silence after the drums, a track per channel", kMusicSequenceLoadSMF_ChannelsToTracks, true, nullptr,
         "[3840, 2879, 1919, 0, 0, 0, 0, 0, 0, 0, 599]"},
        // Loaded and saved without the tree: the tracks as the load made them.
        {"silence after the drums, saved as loaded", kMusicSequenceLoadSMF_ChannelsToTracks, true, nullptr,
         "[3840, 2879, 1919, 599]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string in = folder / "song.mid";
        ASSERT_EQ(commandOutput("/usr/bin/python3 '" + fixturePath("midi") + "/mido_drum_song.py' write '" + in + "'"),
                  std::optional<std::string>(""));
        if (c.drumSilence) {
            mido("import mido,sys; m=mido.MidiFile(sys.argv[1]); t=m.tracks[3]; "
                 "t[-1].time = 3840 - sum(x.time for x in t[:-1]); m.save(sys.argv[1])",
                 in);
        }
        auto song = MIDISequence::make();
        song->setLoadFlag(c.flag);
        song->loadFromFile(URL::fileURL(in));
        ASSERT_EQ(song->getLoadStatus(), noErr);
        if (c.throughTheTree) {
            song->musicSequenceToSequenceNode();
            if (c.edit) c.edit(*song->getSequenceNode());
            song->sequenceNodeToMusicSequence();
        }
        song->saveToFile(URL::fileURL(folder / "back.mid"));
        ASSERT_EQ(song->getSaveStatus(), noErr);
        EXPECT_EQ(mido("import mido,sys; m=mido.MidiFile(sys.argv[1]); print([sum(x.time for x in t) for t in m.tracks])",
                       folder / "back.mid"),
                  std::string(c.ends) + "\n");
    }
    EXPECT_THAT(guide(), testing::HasSubstr("A track the export leaves empty ends at 0"));
    EXPECT_THAT(guide(), testing::HasSubstr("the tempo track ends there, so the song lasts as long as it did"));
}

// The texts, markers and SysEx of a music track gather on a track of their own with the default
// load flag; after a round trip through the tree that track comes back empty and ends at tick 0,
// as every track the export leaves empty (the guide said "at the time of the last of them").
TEST(MidiGuideClaims, TheTrackOfAMusicTracksTextsComesBackEmptyAtTickZero) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    TempFolder folder;
    folder.write("texts.mid", format0(std::string{0x00, static_cast<char>(0x90), 60, 100, 0x60, static_cast<char>(0x80),
                                                  60, 0x00, static_cast<char>(0x83), 0x00, static_cast<char>(0xFF), 0x06, 0x01,
                                                  'B'}));
    auto song = MIDISequence::make();
    song->loadFromFile(URL::fileURL(folder / "texts.mid"));
    ASSERT_EQ(song->getLoadStatus(), noErr);
    song->musicSequenceToSequenceNode();
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(folder / "back.mid"));
    ASSERT_EQ(song->getSaveStatus(), noErr);
    const std::string ends = mido(
        "import mido,sys; m=mido.MidiFile(sys.argv[1]); print([(len(t), sum(x.time for x in t)) for t in m.tracks])",
        folder / "back.mid");
    // The tempo track (empty: the song's end is reached by a track), the track of channel 0 with
    // the note and the marker, then the gathering track: its end of track alone, at 0.
    EXPECT_EQ(ends, "[(1, 0), (4, 480), (1, 0)]\n");
    const std::string text = guide();
    EXPECT_THAT(text, testing::HasSubstr("that track comes back empty at the end of the file: it ends at tick 0"));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("its end at the time of the last of them")));
}

// A file that does not loop stops at its end, and the next cycle sends the channel-wide resets:
// programs go back to 0 and controllers are reset on all 16 channels.
TEST(MidiGuideClaims, AFileThatDoesNotLoopResetsEveryChannelAtItsEnd) {
    AUMIDISequencer sequencer;
    ASSERT_TRUE(sequencer.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
    sequencer.isLooping = false;
    sequencer.process(0, 512);
    sequencer.start(0);
    const HostRun run = runHost(sequencer, 512, 512, 400);
    EXPECT_FALSE(sequencer.isPlaying());
    // The resets after the file's last note-off: each kind once per channel.
    std::int64_t lastNote = 0;
    for (const auto& e : run.events) {
        if ((e.bytes[0] & 0xE0) == 0x80) lastNote = std::max<std::int64_t>(lastNote, e.time);
    }
    std::set<std::string> resets;
    for (const auto& e : run.events) {
        if (e.time <= lastNote) continue;
        const unsigned kind = e.bytes[0] & 0xF0;
        if (kind == 0xC0 && e.bytes[1] == 0) resets.insert(fmt::format("program 0 on {}", e.bytes[0] & 0x0F));
        if (kind == 0xB0 && e.bytes[1] == 121) resets.insert(fmt::format("controllers on {}", e.bytes[0] & 0x0F));
    }
    EXPECT_EQ(resets.size(), 32u);
    EXPECT_THAT(guide(), testing::HasSubstr("so programs go back to 0 and controllers are reset on all 16 channels"));
}

// A song without place stamps goes whole into the grid's cell 0/0, every track and channel,
// and the grid saves that cell as one track behind the tempo track.
TEST(MidiGuideClaims, AnOrdinarySongGoesWholeIntoTheGridsFirstCell) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    TempFolder folder;
    const std::string in = folder / "song.mid";
    ASSERT_EQ(commandOutput("/usr/bin/python3 '" + fixturePath("midi") + "/mido_drum_song.py' write '" + in + "'"),
              std::optional<std::string>(""));
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->loadFromFile(URL::fileURL(in));
    ASSERT_EQ(grid->getLoadStatus(), noErr);
    std::set<unsigned> channels;
    for (const auto& note : grid->getPattern(0, 0)->getNotes()) channels.insert(note->channel);
    EXPECT_EQ(channels, (std::set<unsigned>{0, 1, 9}));
    for (std::uint8_t column = 1; column < 16; ++column) EXPECT_TRUE(grid->getPattern(0, column)->isEmpty()) << int(column);
    grid->saveToFile(URL::fileURL(folder / "grid.mid"));
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    EXPECT_EQ(mido("import mido,sys; print(len(mido.MidiFile(sys.argv[1]).tracks))", folder / "grid.mid"), "2\n");
    EXPECT_THAT(guide(), testing::HasSubstr("an ordinary song, which has none, goes whole into cell 0/0"));
}
