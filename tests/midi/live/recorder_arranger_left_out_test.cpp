// What the recorders and the phrase arranger are given reaches their file whole, or the save
// refuses by name and keeps the old file. A file holds system common and real-time messages in
// an escape (F7) and a SysEx message of any length up to its data limit; midicsv and the raw
// bytes judge those (python3-mido reads no escape), python3-mido the rest.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "midi/live/AUMIDIRecorder.h"
#include "midi/live/MIDIPhraseArranger.h"
#include "midi/live/MIDIRecorder.h"
#include "midi/records/AUMIDIEventEx.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using testing_support::haveMido;
using testing_support::occurrences;

namespace {

std::shared_ptr<AUMIDIEventEx> record(const Bytes& bytes, AUEventSampleTime time) {
    return std::make_shared<AUMIDIEventEx>(AURenderEventType::MIDI, bytes, static_cast<std::uint32_t>(bytes.size()), time);
}

std::size_t find(const Bytes& hay, const Bytes& needle) {
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

std::size_t count(const Bytes& hay, const Bytes& needle) {
    std::size_t n = 0;
    for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
    return n;
}

bool refusalNames(const Lines& lines, const std::string& named) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("nicht gespeichert") != std::string::npos && l.find(named) != std::string::npos;
    });
}

Bytes sysEx(std::size_t size) {
    Bytes bytes(size, 0x35);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

}  // namespace

// Before, the saved recording had no clock, song position, time code, start or stop it recorded
// (status 0, at most a line "240").
TEST(RecorderLeftOut, TheAudioUnitRecorderSavesTheSystemMessagesItRecorded) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/take.mid";
    AUMIDIRecorder r;
    r.start(0);
    r.record(*record({0xFA}, 0));
    for (int i = 0; i < 24; ++i) r.record(*record({0xF8}, i * 1000));  // one beat of clock at 24 a beat
    r.record(*record({0xF2, 0x10, 0x02}, 0));
    r.record(*record({0xF1, 0x21}, 12000));
    r.record(*record({0xF3, 0x05}, 12000));
    r.record(*record({0x90, 60, 100}, 0));
    r.record(*record({0x80, 60, 0}, 24000));
    r.record(*record({0xFC}, 24000));
    testing_support::MidiTranscript transcript;
    r.save(URL::fileURL(path));
    transcript.take();
    ASSERT_EQ(r.getRecorder()->getSaveStatus(), noErr);
    const Bytes file = seq_test::readFileBytes(path);
    EXPECT_EQ(count(file, {0xF7, 0x01, 0xF8}), 24u);
    EXPECT_EQ(count(file, {0xF7, 0x01, 0xFA}), 1u);
    EXPECT_EQ(count(file, {0xF7, 0x01, 0xFC}), 1u);
    EXPECT_EQ(count(file, {0xF7, 0x03, 0xF2, 0x10, 0x02}), 1u);
    EXPECT_EQ(count(file, {0xF7, 0x02, 0xF1, 0x21}), 1u);
    EXPECT_EQ(count(file, {0xF7, 0x02, 0xF3, 0x05}), 1u);
    if (!::access("/usr/bin/midicsv", X_OK) == 0) GTEST_SKIP() << "midicsv is not installed (scripts/deps installs it)";
    const auto csv = testing_support::commandOutput("/usr/bin/midicsv '" + path + "'");
    ASSERT_TRUE(csv.has_value());
    EXPECT_EQ(occurrences(*csv, "System_exclusive_packet, 1, 248\n"), 24u) << *csv;
    // Song position and start at tick 0, the clock of tick 20 (1000 samples) where it was.
    EXPECT_EQ(occurrences(*csv, ", 0, System_exclusive_packet, 3, 242, 16, 2\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, ", 20, System_exclusive_packet, 1, 248\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, ", 240, System_exclusive_packet, 2, 241, 33\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, ", 480, System_exclusive_packet, 1, 252\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, ", 0, Note_on_c, 0, 60, 100\n"), 1u) << *csv;
}

// A render record holds at most 65535 bytes: a 70,000-byte SysEx reaches the recorder cut, with
// no closing F7. Before, it was saved so (status 0, no line at the save); now the save refuses,
// naming it, and keeps the old file. A 70,000-byte SysEx given to the sequence recorder itself is
// saved whole.
TEST(RecorderLeftOut, ALongSysExIsSavedWholeOrTheSaveRefuses) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/take.mid";
    const Bytes old = {'o', 'l', 'd'};
    {
        AUMIDIRecorder r;
        r.start(0);
        testing_support::MidiTranscript transcript;
        AUMIDIEventEx longOne(sysEx(70000));
        EXPECT_EQ(longOne.cutBytes, 70000u - 65535u);
        r.record(longOne);
        r.record(*record({0x90, 60, 100}, 0));
        r.record(*record({0x80, 60, 0}, 24000));
        seq_test::writeFileBytes(path, old);
        r.save(URL::fileURL(path));
        EXPECT_EQ(r.getRecorder()->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        const Lines lines = transcript.take();
        EXPECT_TRUE(refusalNames(lines, "Aufgezeichnetes Event (Position 0.0, Status 240, Kanal 0)"))
            << testing::PrintToString(lines);
        EXPECT_EQ(seq_test::readFileBytes(path), old);
    }
    {
        auto recorder = MIDISequence::make<MIDIRecorder>();
        recorder->start();
        testing_support::MidiTranscript transcript;
        const Bytes bytes = sysEx(70000);
        recorder->sysexAtSamplePosition(70000, bytes, 24000);
        recorder->stop();
        recorder->saveToFile(URL::fileURL(path));
        transcript.take();
        ASSERT_EQ(recorder->getSaveStatus(), noErr);
        const Bytes file = seq_test::readFileBytes(path);
        // F0, the length 69999 as a variable-length number (84 A2 6F), the bytes after F0.
        const std::size_t at = find(file, {0xF0, 0x84, 0xA2, 0x6F});
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(std::equal(bytes.begin() + 1, bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 4)));
        if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
        const auto theirs = testing_support::midoReading(path);
        ASSERT_TRUE(theirs.has_value());
        // The 69998 bytes between F0 and F7: the first after the bracket, the others after a blank.
        EXPECT_EQ(occurrences(*theirs, " 480 sysex [35 35"), 1u);
        EXPECT_EQ(occurrences(*theirs, " 35"), 69997u);
    }
}

// A note whose note-off comes at its note-on's own sample is saved, as a note-on and a note-off
// at one time (before: removed). A note still held when the take stops ends at the last event
// the recorder heard (before: the save refused it as a note without its note-off).
TEST(RecorderLeftOut, NotesOfNoLengthAndNotesHeldAtTheEndAreKept) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/take.mid";
    AUMIDIRecorder r;
    r.start(0);
    r.record(*record({0x99, 36, 120}, 12000));
    r.record(*record({0x89, 36, 0}, 12000));  // a pad that sends both at once
    r.record(*record({0x90, 64, 90}, 24000));  // held when the recording stops
    r.record(*record({0xB0, 1, 5}, 36000));
    testing_support::MidiTranscript transcript;
    r.save(URL::fileURL(path));
    transcript.take();
    ASSERT_EQ(r.getRecorder()->getSaveStatus(), noErr);
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const auto theirs = testing_support::midoReading(path);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(occurrences(*theirs, " 240 on 9 36 120\n"), 1u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " 240 off 9 36 0\n"), 1u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " 480 on 0 64 90\n"), 1u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " 720 off 0 64 64\n"), 1u) << *theirs;
}

namespace {

std::shared_ptr<PhraseEvent> phraseEvent(std::int64_t type, std::uint8_t channel, std::uint8_t number,
                                         std::uint8_t value, double position) {
    auto e = std::make_shared<PhraseEvent>();
    e->type = type;
    e->channel = channel;
    e->number = number;
    e->value = value;
    e->position = position;
    e->duration = 0.5;
    return e;
}

}  // namespace

// Before, an event on a channel above 15 (or of a kind outside 1–6) was skipped and the file saved
// without it with status 0; a velocity or value over 127 was written masked, a velocity of 0 as a
// note-off.
TEST(ArrangerLeftOut, EveryEventOfTheMixReachesTheFileOrTheSaveRefuses) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/piece.mid";
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        const char* name;
        std::shared_ptr<PhraseEvent> event;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"a note on channel 16", phraseEvent(PhraseEvent::noteStart, 16, 60, 100, 1.0),
         "Note (Position 1.0, Status 144, Kanal 16)"},
        {"a controller on channel 255", phraseEvent(PhraseEvent::controller, 255, 7, 100, 1.0),
         "CONTROLLER (Position 1.0, Status 176, Kanal 255)"},
        {"a note of velocity 0", phraseEvent(PhraseEvent::noteStart, 9, 38, 0, 1.0),
         "Note (Position 1.0, Status 144, Kanal 9)"},
        {"a note of velocity 200", phraseEvent(PhraseEvent::noteStart, 9, 38, 200, 1.0),
         "Note (Position 1.0, Status 144, Kanal 9)"},
        {"a controller of value 200", phraseEvent(PhraseEvent::controller, 9, 7, 200, 1.0),
         "CONTROLLER (Position 1.0, Status 176, Kanal 9)"},
        {"a program change to 130", phraseEvent(PhraseEvent::programChange, 9, 130, 0, 1.0),
         "PROGRAM CHANGE (Position 1.0, Status 192, Kanal 9)"},
        {"a pitch bend of value 128", phraseEvent(PhraseEvent::pitchBend, 9, 64, 128, 1.0),
         "PITCHBEND (Position 1.0, Status 224, Kanal 9)"},
        {"an event of kind 7", phraseEvent(7, 9, 1, 1, 1.0), "PhraseEvent der Art 7 (Position 1.0, Kanal 9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MIDIPhraseArranger a;
        a.drumTrack->events = {phraseEvent(PhraseEvent::noteStart, 9, 36, 120, 0.0), c.event};
        testing_support::MidiTranscript transcript;
        seq_test::writeFileBytes(path, old);
        a.save(URL::fileURL(path));
        EXPECT_EQ(a.getSequence()->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        EXPECT_TRUE(refusalNames(transcript.take(), c.named));
        EXPECT_EQ(seq_test::readFileBytes(path), old);
        // Without it the piece saves.
        a.drumTrack->events = {phraseEvent(PhraseEvent::noteStart, 9, 36, 120, 0.0)};
        a.save(URL::fileURL(path));
        transcript.take();
        ASSERT_EQ(a.getSequence()->getSaveStatus(), noErr);
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(path);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " 0 on 9 36 120\n"), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " on "), 1u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// A channel record shorter than its message has no byte for what it lacks. Before, the recorder
// read a zero there: a two-byte note-on became a note-off that cut a sounding note short, a
// two-byte controller or pitch bend was saved with a value nobody sent, and the save reported
// success. Such a record is left out by name; a two-byte program change or channel pressure is
// whole and saved.
TEST(RecorderLeftOut, AChannelRecordShorterThanItsMessageIsLeftOut) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/take.mid";
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        Bytes bytes;
        std::string named;
    };
    const std::vector<Case> cases = {
        {{0x93, 62}, "Status 144, Kanal 3"}, {{0x83, 62}, "Status 128, Kanal 3"},
        {{0xA3, 62}, "Status 160, Kanal 3"}, {{0xB3, 7}, "Status 176, Kanal 3"},
        {{0xE3, 64}, "Status 224, Kanal 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        AUMIDIRecorder r;
        r.start(0);
        r.record(*record({0x93, 62, 100}, 0));
        r.record(*record(c.bytes, 12000));
        r.record(*record({0xC3, 5}, 12000));  // whole in two bytes
        r.record(*record({0xD3, 9}, 12000));  // whole in two bytes
        r.record(*record({0x83, 62, 64}, 24000));
        testing_support::MidiTranscript transcript;
        seq_test::writeFileBytes(path, old);
        r.save(URL::fileURL(path));
        EXPECT_EQ(r.getRecorder()->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        const Lines lines = transcript.take();
        EXPECT_TRUE(refusalNames(lines, "Aufgezeichnetes Event (Position 0.5, " + c.named + ")"))
            << testing::PrintToString(lines);
        EXPECT_EQ(seq_test::readFileBytes(path), old);
        // The caller who accepts the loss saves the rest: the note whole, nothing invented.
        MusicSequenceClearLeftOutEvents(r.getRecorder()->getMusicSequence());
        r.getRecorder()->saveToFile(URL::fileURL(path));
        transcript.take();
        ASSERT_EQ(r.getRecorder()->getSaveStatus(), noErr);
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(path);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " 0 on 3 62 100\n"), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " 480 off 3 62 "), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " off "), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " 240 chan C3 05\n"), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " 240 chan D3 09\n"), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " chan "), 2u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// Key 0 (C-1) is where many sample libraries put their keyswitches. Before, every note message of
// key 0 was dropped as a "ghost note" and the recording saved without the played note, status 0.
// A played key-0 note is saved whole; a key-0 note-off (or note-on of velocity 0) that ends no
// recorded key-0 note is still the ghost some hosts send, dropped without a word.
TEST(RecorderLeftOut, APlayedKeyZeroNoteIsSavedAndAGhostIsNot) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/take.mid";
    AUMIDIRecorder r;
    r.start(0);
    r.record(*record({0x92, 0x00, 0x00}, 0));      // a ghost: ends nothing
    r.record(*record({0x82, 0x00, 0x40}, 0));      // a ghost: ends nothing
    r.record(*record({0x92, 0x00, 0x64}, 0));      // the keyswitch, played
    r.record(*record({0x92, 0x3C, 0x50}, 0));
    r.record(*record({0x82, 0x00, 0x40}, 12000));  // its end
    r.record(*record({0x82, 0x3C, 0x40}, 24000));
    r.record(*record({0x92, 0x00, 0x00}, 24000));  // a ghost again: the keyswitch has ended
    EXPECT_EQ(r.getCount(), 4);
    testing_support::MidiTranscript transcript;
    r.save(URL::fileURL(path));
    const Lines lines = transcript.take();
    ASSERT_EQ(r.getRecorder()->getSaveStatus(), noErr) << testing::PrintToString(lines);
    const auto theirs = testing_support::midoReading(path);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(occurrences(*theirs, " 0 on 2 0 100\n"), 1u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " 240 off 2 0 "), 1u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " 0 on 2 60 80\n"), 1u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " 480 off 2 60 "), 1u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " on "), 2u) << *theirs;
    EXPECT_EQ(occurrences(*theirs, " off "), 2u) << *theirs;
}
