// The MIDI recorders: wall-clock and sample-position input into a sequence, the render-event
// record dispatch, tempo, and the audio-unit recorder's recording list and saved file (read
// back by python3-mido where it is installed).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/live/AUMIDIRecorder.h"
#include "midi/live/MIDIRecorder.h"
#include "midi/model/SequenceNode.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using testing::ElementsAre;
using namespace testing_support;

namespace {

struct Written {
    AUEventSampleTime time;  // at 48000 Hz: 24000 samples per beat
    std::vector<std::uint8_t> bytes;
    bool operator==(const Written&) const = default;
    friend void PrintTo(const Written& w, std::ostream* os) {
        *os << w.time << ":";
        for (auto b : w.bytes) *os << " " << std::hex << int(b) << std::dec;
    }
};

// What the recorder wrote into its sequence, as render events at 24000 samples per beat
// (meta events left out; note-offs come out with velocity 0, the saved file carries the
// release velocity).
std::vector<Written> written(MIDIRecorder& recorder) {
    std::vector<Written> out;
    for (const auto& e : recorder.nodesToAUMIDIEvent(48000.0)) {
        const AUMIDIEvent h = e->event();
        if (h.data[0] == 0xFD) continue;
        auto bytes = e->array();
        out.push_back({h.eventSampleTime, bytes});
    }
    return out;
}

std::shared_ptr<AUMIDIEventEx> record(std::vector<std::uint8_t> bytes, AUEventSampleTime time) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    return std::make_shared<AUMIDIEventEx>(AURenderEventType::MIDI, bytes, n, time);
}

struct Clocked {
    Clocked() {
        recorder->setClock([this] { return now; });
        transcript.take();
    }
    double now = 1'700'000'000.0;
    std::shared_ptr<MIDIRecorder> recorder = MIDISequence::make<MIDIRecorder>();
    MidiTranscript transcript;
};

}  // namespace

// ---- MIDIRecorder ----------------------------------------------------------------------------

TEST(MIDIRecorder, NewRecorderHasSixteenTracksAndConvertsAtTwentyFourThousandSamplesPerBeat) {
    Clocked c;
    EXPECT_EQ(c.recorder->getSequenceNode()->getTrackCount(), 16);
    EXPECT_EQ(c.recorder->getRecordingTempo(), 120.0);
    EXPECT_EQ(c.recorder->getTempoFactor(), 1.0);
    EXPECT_EQ(c.recorder->samplesToBeats(48000), 2.0);
    EXPECT_FALSE(c.recorder->getIsStarted());
}

TEST(MIDIRecorder, TempoAndFactorAreKeptInRangeAndTheFactorScalesSampleInput) {
    struct Case {
        double tempo, kept, factor, beatsOf24000;
    };
    for (const Case k : {Case{5, 12, 0.1, 0.1}, Case{2400, 1200, 10, 10}, Case{240, 240, 2, 2}, Case{60, 60, 0.5, 0.5}}) {
        SCOPED_TRACE(k.tempo);
        Clocked c;
        c.recorder->setTempo(k.tempo);
        EXPECT_EQ(c.recorder->getRecordingTempo(), k.kept);
        EXPECT_DOUBLE_EQ(c.recorder->getTempoFactor(), k.factor);
        // At tempo T one sample lasts T / 120 / 24000 beats.
        EXPECT_DOUBLE_EQ(c.recorder->samplesToBeats(24000), k.beatsOf24000);
        // The sequence plays at the tempo the recorder works with.
        EXPECT_DOUBLE_EQ(c.recorder->getTempo(), k.kept);
    }
    Clocked c;
    c.recorder->setTempofactor(0.05);
    EXPECT_EQ(c.recorder->getTempoFactor(), 0.1);
    c.recorder->setTempofactor(11);
    EXPECT_EQ(c.recorder->getTempoFactor(), 10.0);
}

TEST(MIDIRecorder, SampleNotesBecomeNoteEventsWithTheirLength) {
    Clocked c;
    c.recorder->start();
    c.recorder->noteOnAtSamplePosition(0, 60, 100, 0);
    c.recorder->noteOffAtSamplePosition(0, 60, 33, 24000);
    EXPECT_THAT(written(*c.recorder), ElementsAre(Written{0, {0x90, 60, 100}}, Written{24000, {0x80, 60, 0}}));
    EXPECT_TRUE(c.recorder->openNotes().empty());

    // The start offset is truncated to whole samples before the conversion.
    Clocked d;
    d.recorder->start();
    d.recorder->setStartPosition(100.7);
    d.recorder->noteOnAtSamplePosition(2, 64, 90, 24100);
    ASSERT_EQ(d.recorder->openNotes().size(), 1u);
    EXPECT_EQ(d.recorder->openNotes()[0]->position, 1.0);
    EXPECT_EQ(d.recorder->openNotes()[0]->samplePosition, 24100);
}

// Before, a note whose note-off came at its note-on's own sample (a pad that sends both at once)
// was removed with a warning and the recording saved without it.
TEST(MIDIRecorder, NoteOffMatchingRules) {
    Clocked c;
    c.recorder->start();
    // Zero length: written whole, a note-on and a note-off at one time; the next off finds nothing.
    c.recorder->noteOnAtSamplePosition(0, 60, 100, 500);
    c.recorder->noteOffAtSamplePosition(0, 60, 0, 500);
    c.recorder->noteOffAtSamplePosition(0, 60, 0, 600);
    EXPECT_THAT(c.transcript.take(),
                ElementsAre("Warnung: Eine OFF Note 60 auf Kanal 0 konnte nicht zugeordnet werden, an position 600."));
    EXPECT_THAT(written(*c.recorder), ElementsAre(Written{500, {0x90, 60, 100}}, Written{500, {0x80, 60, 0}}));
    c.transcript.take();
    // A note-off before its note-on: no file can hold that note; it is left out, named.
    c.recorder->noteOnAtSamplePosition(0, 61, 100, 900);
    c.recorder->noteOffAtSamplePosition(0, 61, 0, 800);
    EXPECT_THAT(c.transcript.take(), ElementsAre("Warnung: MIDI Note mit der Länge 0 oder negativ wurde entfernt."));
    std::uint64_t leftOut = 0;
    std::vector<std::string> names;
    MusicSequenceGetLeftOutEvents(c.recorder->getMusicSequence(), &leftOut, &names);
    EXPECT_EQ(leftOut, 1u);
    EXPECT_THAT(names, ElementsAre("Note mit negativer Länge (Position 0.0375, Status 144, Kanal 0)"));
    EXPECT_TRUE(c.recorder->openNotes().empty());
    // Two ons of one key: a sample off closes the older only; another channel never matches.
    c.recorder->noteOnAtSamplePosition(1, 62, 10, 0);
    c.recorder->noteOnAtSamplePosition(1, 62, 20, 1000);
    c.recorder->noteOffAtSamplePosition(2, 62, 0, 2000);
    EXPECT_EQ(c.recorder->openNotes().size(), 2u);
    c.recorder->noteOffAtSamplePosition(1, 62, 0, 2000);
    ASSERT_EQ(c.recorder->openNotes().size(), 1u);
    EXPECT_EQ(c.recorder->openNotes()[0]->velocity, 20);
    // A wall-clock off closes every open note of the key.
    c.recorder->noteOn(1, 62, 30);
    c.now += 1.0;
    c.recorder->noteOff(1, 62, 5);
    EXPECT_TRUE(c.recorder->openNotes().empty());
}

TEST(MIDIRecorder, WallClockRunsAtTwoBeatsPerSecondPlusTheStartOffset) {
    Clocked c;
    c.recorder->start();
    c.now += 0.75;
    c.recorder->noteOn(0, 60, 100);
    c.now += 0.5;
    c.recorder->noteOff(0, 60, 0);
    EXPECT_THAT(c.transcript.take(),
                ElementsAre("Info: Momentane Position ist: 1.5", "Info: Momentane Position ist: 2.5"));
    EXPECT_THAT(written(*c.recorder), ElementsAre(Written{36000, {0x90, 60, 100}}, Written{60000, {0x80, 60, 0}}));
    // setBeatPosition adds seconds before the beats factor; pause and start count from 0 again.
    c.recorder->pause();
    c.recorder->setBeatPosition(1.0);
    c.recorder->start();
    c.now += 0.25;
    c.recorder->noteOn(0, 61, 100);
    EXPECT_EQ(c.recorder->openNotes().at(0)->position, 2.5);
    // start() drops open notes: they never reach the sequence.
    c.recorder->start();
    EXPECT_TRUE(c.recorder->openNotes().empty());
}

TEST(MIDIRecorder, StoppedRecorderRefusesInputWithOneWarningEach) {
    Clocked c;
    c.recorder->noteOn(0, 60, 1);
    c.recorder->noteOffAtSamplePosition(0, 60, 1, 5);
    c.recorder->controllerAtSamplePosition(0, 7, 1, 5);
    c.recorder->controller(0, 7, 1);
    // Three equal lines in a row: printed once, with their count.
    EXPECT_THAT(c.transcript.take(), ElementsAre("Warnung: Der MIDI Recorder wurde angehalten, empfängt aber Ereignisse.",
                                                 "(the line above repeated 2 more times)"));
    EXPECT_TRUE(written(*c.recorder).empty());
}

// Every record reaches the sequence whole or is left out by name. Before, system common and
// real-time messages (clock, song position, …), records starting with F7, with a data byte or
// too short for their message went nowhere, with at most the line "240".
TEST(MIDIRecorder, RecordsAreDispatchedByStatus) {
    Clocked c;
    c.recorder->start();
    c.recorder->noteOnAtSamplePosition(0, 0x3C, 100, 0);
    c.recorder->addAUMIDIEvents({
        record({0x90, 0x3C, 0x00}, 12000),  // a velocity-0 note-on closes the note, release 64
        record({0xB3, 7, 99}, 24000),
        record({0xE3, 0x10, 0x40}, 24000),
        record({0xC3, 5}, 24000),
        record({0x7F, 1, 2}, 0),         // below 0x80: no message, left out
        record({0xF7}, 0),               // a lone end of exclusive: its byte, as an escape
        record({0xB0}, 0),               // a channel status of length 1: left out
        record({0xF8}, 0),               // timing clock
        record({0xF8, 0x00}, 6000),      // timing clock (a padding byte after it)
        record({0xF2, 0x01, 0x02}, 6000),  // song position
        record({0xF2, 0x01}, 6000),      // song position without its second byte: left out
        record({0xF9}, 6000),            // an undefined status: left out
        record({0xF0, 0x7E, 0x01, 0x02, 0xF7}, 48000),
    });
    EXPECT_THAT(c.transcript.take(),
                ElementsAre("Warnung: Das aufgezeichnete Event mit dem Status 127 an Position 0 beginnt mit keinem "
                            "Status Byte; es wird nicht geschrieben.",
                            "Warnung: Das aufgezeichnete Event mit dem Status 176 an Position 0 ist kürzer als seine "
                            "Nachricht; es wird nicht geschrieben.",
                            "Warnung: Das aufgezeichnete Event mit dem Status 242 an Position 6000 ist kürzer als seine "
                            "Nachricht; es wird nicht geschrieben.",
                            "Warnung: Das aufgezeichnete Event mit dem Status 249 an Position 6000 hat einen Status, den "
                            "MIDI nicht festlegt; es wird nicht geschrieben."));
    MusicTrack first = nullptr;
    MusicTrack third = nullptr;
    ASSERT_EQ(MusicSequenceGetIndTrack(c.recorder->getMusicSequence(), 0, &first), noErr);
    ASSERT_EQ(MusicSequenceGetIndTrack(c.recorder->getMusicSequence(), 3, &third), noErr);
    EXPECT_THAT(seq_test::events(first),
                ElementsAre("0 note 0 60 100 64 0.5", "0 raw [F7]", "0 chan F8 0 0", "0.25 chan F8 0 0",
                            "0.25 chan F2 1 2", "2 raw [F0 7E 01 02 F7]"));
    EXPECT_THAT(seq_test::events(third), ElementsAre("1 chan B3 7 99", "1 chan E3 16 64", "1 chan C3 5 0"));
    std::uint64_t leftOut = 0;
    MusicSequenceGetLeftOutEvents(c.recorder->getMusicSequence(), &leftOut, nullptr);
    EXPECT_EQ(leftOut, 4u);
}

// ---- AUMIDIRecorder --------------------------------------------------------------------------

TEST(AUMIDIRecorder, RecordsOffsetsFromTheStartAndKeepsEveryEvent) {
    AUMIDIRecorder r;
    MidiTranscript transcript;
    r.record(*record({0x90, 60, 100}, 10));  // not recording: nothing, no line
    EXPECT_EQ(r.getCount(), 0);
    r.start(1000);
    r.record(*record({0x90, 60, 100}, 1500));
    EXPECT_EQ(r.getPosition(), 500);
    r.record(*record({0x80, 60, 0}, 900));
    EXPECT_EQ(r.getPosition(), -100);
    // A key-0 end that ends no recorded key-0 note is a ghost; a played key-0 note and its end
    // are kept, and so is a velocity-0 note-on of another key.
    r.record(*record({0x80, 0x00, 0x40}, 2000));
    r.record(*record({0x90, 0x00, 0x00}, 2000));
    r.record(*record({0x90, 0x00, 0x64}, 2000));
    r.record(*record({0x80, 0x00, 0x40}, 2000));
    r.record(*record({0x90, 0x3C, 0x00}, 2000));
    EXPECT_EQ(r.getCount(), 5);
    for (int i = 0; i < 600; ++i) r.record(*record({0xB0, 1, std::uint8_t(i % 128)}, 3000 + i));
    EXPECT_EQ(r.getCount(), 605);
    r.stop();
    EXPECT_EQ(r.getCount(), 605);
    EXPECT_EQ(r.getStartTime(), 0);
    r.record(*record({0x90, 61, 1}, 5000));
    EXPECT_EQ(r.getCount(), 605);
    r.start(0);
    EXPECT_EQ(r.getCount(), 0);
    const auto lines = transcript.take();
    ASSERT_EQ(lines.size(), 605u);
    EXPECT_EQ(lines[0].rfind("AUMIDIRecorder::record() : Recorded MIDI event: ", 0), 0u);
}

TEST(AUMIDIRecorder, EmptyRecordingWritesNoFile) {
    TempFolder folder;
    AUMIDIRecorder r;
    MidiTranscript transcript;
    r.save(URL::fileURL(folder.path() + "/none.mid"));
    EXPECT_THAT(transcript.take(), ElementsAre("AUMIDIRecorder::save() : ERROR: The recorder list is empty."));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/none.mid"));
}

TEST(AUMIDIRecorder, SavedRecordingIsOneBeatNoteAtTempo120) {
    TempFolder folder;
    const std::string path = folder.path() + "/take.mid";
    AUMIDIRecorder r;
    r.start(48000);
    // Out of time order, with a note still held when the take stops and a meta event of type 6
    // (marker).
    r.record(*record({0x92, 67, 90}, 48000 + 36000));
    r.record(*record({0x82, 67, 33}, 48000 + 24000));
    // A velocity-0 note-on ends a note with release velocity 64.
    r.record(*record({0x93, 60, 0}, 48000 + 12000));
    r.record(*record({0x93, 60, 80}, 48000 + 6000));
    r.record(*record({0x92, 67, 90}, 48000));
    auto marker = record({0xFD, 0x06, 0x00, 'e', 'n', 'd'}, 48000 + 12000);
    marker->meta = 0x06;
    r.record(*marker);
    r.stop(48000 + 48000);
    MidiTranscript transcript;
    r.save(URL::fileURL(path));
    // The note still held when the take stopped ends at the stop, with release velocity 64
    // (before, the save refused it as a note without its note-off).
    ASSERT_EQ(r.getRecorder()->getSaveStatus(), noErr) << testing::PrintToString(transcript.take());
    ASSERT_TRUE(std::filesystem::exists(path));
    // The list is left sorted.
    std::vector<AUEventSampleTime> times;
    for (const auto& e : r.getEvents()) times.push_back(e->pEvent()->eventSampleTime);
    EXPECT_THAT(times, ElementsAre(0, 6000, 12000, 12000, 24000, 36000));
    EXPECT_THAT(written(*r.getRecorder()),
                ElementsAre(Written{0, {0x92, 67, 90}}, Written{6000, {0x93, 60, 80}}, Written{12000, {0x83, 60, 0}},
                            Written{24000, {0x82, 67, 0}}, Written{36000, {0x92, 67, 90}}, Written{48000, {0x82, 67, 0}}));

    if (!haveMido()) {
        std::fprintf(stderr, "python3-mido is not installed (scripts/deps installs it): outside check left out\n");
        return;
    }
    const auto theirs = testing_support::midoReading(path);
    ASSERT_TRUE(theirs.has_value());
    // The marker keeps its type and text; the note is one beat (480 ticks) at tick 0, tempo 120.
    EXPECT_THAT(*theirs, testing::HasSubstr("0 0 tempo 500000\n"));
    EXPECT_THAT(*theirs, testing::HasSubstr(" 0 on 2 67 90\n"));
    EXPECT_THAT(*theirs, testing::HasSubstr(" 480 off 2 67 33\n"));
    EXPECT_THAT(*theirs, testing::HasSubstr(" 120 on 3 60 80\n"));
    EXPECT_THAT(*theirs, testing::HasSubstr(" 240 off 3 60 64\n"));
    EXPECT_THAT(*theirs, testing::HasSubstr(" 240 meta 06 [65 6E 64]\n"));
    EXPECT_THAT(*theirs, testing::HasSubstr(" 720 on 2 67 90\n"));
    EXPECT_THAT(*theirs, testing::HasSubstr(" 960 off 2 67 64\n"));
}
