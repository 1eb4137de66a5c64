// What the MIDI library's guide (midi/README.md) says about playing and about a round trip,
// held against what the library does: when a started file's first events come, that a file's
// system-exclusive messages are not sent, that a format-0 song comes back as format 1 with a
// track per channel, and where an emptied channel track ends. python3-mido reads the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "midi/live/AUMIDISequencer.h"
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

// A channel's track the export leaves empty ends where the loaded track at its place ended: in
// the guide's drum song (channels 0, 1 and 9) the track of channel 2 ends with the drums.
TEST(MidiGuideClaims, AnEmptiedChannelTrackEndsWhereTheLoadedTrackAtItsPlaceEnded) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    TempFolder folder;
    const std::string in = folder / "song.mid";
    ASSERT_EQ(commandOutput("/usr/bin/python3 '" + fixturePath("midi") + "/mido_drum_song.py' write '" + in + "'"),
              std::optional<std::string>(""));
    auto song = MIDISequence::make();
    song->loadFromFile(URL::fileURL(in));
    ASSERT_EQ(song->getLoadStatus(), noErr);
    song->musicSequenceToSequenceNode();
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(folder / "back.mid"));
    ASSERT_EQ(song->getSaveStatus(), noErr);
    const std::string ends = mido(
        "import mido,sys; m=mido.MidiFile(sys.argv[1]); print([sum(x.time for x in t) for t in m.tracks])",
        folder / "back.mid");
    const std::string drums = mido(
        "import mido,sys; m=mido.MidiFile(sys.argv[1]); print(sum(x.time for x in m.tracks[3]))", in);
    EXPECT_EQ(ends, "[0, 2879, 1919, " + drums.substr(0, drums.size() - 1) + ", 0, 0, 0, 0, 0, 0, 599]\n");
    EXPECT_THAT(guide(), testing::HasSubstr("the track of channel 2 (where the load had put channel 9's) ends where the "
                                            "drums ended"));
}
