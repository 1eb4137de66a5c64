// An ordinary performance is always saveable, and saved as a player heard it: a chord still held
// when the take stops, notes ended by All Notes Off, All Sound Off, a mode message or a system
// reset, a key struck again before its note-off. python3-mido judges the files: the notes a
// player that merges the tracks sounds (mido_merged_notes.py: a note-off ends the oldest
// sounding note of its key), and the messages of the merged stream.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "midi/live/AUMIDIRecorder.h"
#include "midi/live/MIDIRecorder.h"
#include "midi/records/AUMIDIEventEx.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using testing_support::commandOutput;
using testing_support::fixturePath;
using testing_support::haveMido;
using testing_support::occurrences;

namespace {

std::shared_ptr<AUMIDIEventEx> record(const Bytes& bytes, AUEventSampleTime time) {
    return std::make_shared<AUMIDIEventEx>(AURenderEventType::MIDI, bytes, static_cast<std::uint32_t>(bytes.size()), time);
}

// "on_tick off_tick channel key" per note, as a merging player sounds them (480 ticks a beat,
// 24000 samples a beat).
std::string mergedNotes(const std::string& path) {
    return commandOutput("/usr/bin/python3 '" + fixturePath("smf") + "/mido_merged_notes.py' '" + path + "'")
        .value_or("(python3-mido failed)");
}

// The channel messages of the merged stream: "tick hex bytes" per message.
std::string mergedChannelMessages(const std::string& path) {
    return commandOutput("/usr/bin/python3 -c \"import mido,sys\n"
                         "t=0\n"
                         "for m in mido.merge_tracks(mido.MidiFile(sys.argv[1]).tracks):\n"
                         "  t+=m.time\n"
                         "  if not m.is_meta and m.type!='sysex': print(t, m.hex().lower())\" '" +
                         path + "'")
        .value_or("(python3-mido failed)");
}

// The lines that complain: a clean take prints none.
Lines complaints(const Lines& lines) {
    Lines out;
    for (const auto& line : lines) {
        if (line.find("Warnung") != std::string::npos || line.find("Fehler") != std::string::npos ||
            line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

struct Take {
    const char* name;
    std::vector<std::pair<Bytes, AUEventSampleTime>> played;
    std::optional<AUEventSampleTime> stopAt;  // stop(time); none: stop()
    std::string notes;                         // mido_merged_notes.py
    std::vector<std::string> messages;         // lines the merged stream holds
    std::vector<std::string> absent = {};      // lines it must not hold
};

}  // namespace

// Before, each of these takes was refused whole (kMusicSequenceErr_EventsLeftOut: "Note ohne
// Note Off"), and the guide's way round it saved the take without the notes concerned; a clean
// take printed two "MIDISequence::Warnung" lines about tempo events it never had.
TEST(RecorderTake, AnOrdinaryTakeIsSavedAsAPlayerHeardIt) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    const std::vector<Take> takes = {
        {"eight notes, then a chord held when the take stops (stop at beat 2)",
         [] {
             std::vector<std::pair<Bytes, AUEventSampleTime>> p;
             for (int i = 0; i < 8; ++i) {
                 p.push_back({{0x90, std::uint8_t(60 + i), 100}, i * 3000});
                 p.push_back({{0x80, std::uint8_t(60 + i), 64}, i * 3000 + 2000});
             }
             for (std::uint8_t key : {48, 52, 55}) p.push_back({{0x90, key, 90}, 24000});
             return p;
         }(),
         48000,
         "0 40 0 60\n60 100 0 61\n120 160 0 62\n180 220 0 63\n240 280 0 64\n300 340 0 65\n360 400 0 66\n"
         "420 460 0 67\n480 960 0 48\n480 960 0 52\n480 960 0 55\n",
         {"960 80 30 40", "960 80 34 40", "960 80 37 40"}},
        {"a note held at stop() ends at the last recorded event",
         {{{0x91, 60, 100}, 0}, {{0x91, 64, 100}, 0}, {{0x81, 60, 0}, 12000}, {{0xB1, 1, 20}, 36000}},
         std::nullopt,
         "0 240 1 60\n0 720 1 64\n",
         {"720 81 40 40"}},
        {"All Notes Off ends the notes of its channel only; the late note-off passes",
         {{{0x90, 60, 100}, 0}, {{0x91, 62, 100}, 0}, {{0xB0, 123, 0}, 12000}, {{0x80, 60, 0}, 18000},
          {{0x81, 62, 0}, 24000}},
         48000,
         "0 240 0 60\n0 480 1 62\n",
         {"240 80 3c 40", "240 b0 7b 00"}},
        {"All Sound Off",
         {{{0x92, 60, 100}, 0}, {{0xB2, 120, 0}, 12000}},
         48000,
         "0 240 2 60\n",
         {"240 b2 78 00"}},
        {"Omni Off", {{{0x93, 60, 100}, 0}, {{0xB3, 124, 0}, 12000}}, 48000, "0 240 3 60\n", {"240 b3 7c 00"}},
        {"Omni On", {{{0x93, 60, 100}, 0}, {{0xB3, 125, 0}, 12000}}, 48000, "0 240 3 60\n", {"240 b3 7d 00"}},
        {"Mono On", {{{0x93, 60, 100}, 0}, {{0xB3, 126, 1}, 12000}}, 48000, "0 240 3 60\n", {"240 b3 7e 01"}},
        {"Poly On", {{{0x93, 60, 100}, 0}, {{0xB3, 127, 0}, 12000}}, 48000, "0 240 3 60\n", {"240 b3 7f 00"}},
        {"Reset All Controllers ends no note",
         {{{0x94, 60, 100}, 0}, {{0xB4, 121, 0}, 12000}, {{0x84, 60, 30}, 24000}},
         48000,
         "0 480 4 60\n",
         {"240 b4 79 00", "480 84 3c 1e"}},
        {"a key struck again before its note-off keeps both notes",
         {{{0x96, 60, 100}, 0}, {{0x96, 60, 90}, 12000}, {{0x86, 60, 20}, 24000}},
         48000,
         "0 480 6 60\n240 960 6 60\n",
         {"0 96 3c 64", "240 96 3c 5a", "480 86 3c 14", "960 86 3c 40"}},
        {"a note released under the sustain pedal keeps its note-off and the pedal as played",
         {{{0xB7, 64, 127}, 0}, {{0x97, 60, 100}, 0}, {{0x87, 60, 10}, 12000}, {{0xB7, 64, 0}, 24000}},
         48000,
         "0 240 7 60\n",
         {"0 b7 40 7f", "240 87 3c 0a", "480 b7 40 00"}},
        // The take ends where the performer stopped: a pedal still down there rises with it,
        // so the notes it holds end with the take and nothing after the file plays sustained.
        {"the sustain pedal still down when the take stops rises at the stop",
         {{{0xB8, 64, 127}, 0}, {{0x98, 60, 100}, 0}, {{0x88, 60, 64}, 12000}},
         48000,
         "0 240 8 60\n",
         {"0 b8 40 7f", "240 88 3c 40", "960 b8 40 00"}},
        {"a sostenuto pedal still down at stop() rises at the last event",
         {{{0x99, 60, 100}, 0}, {{0xB9, 66, 127}, 6000}, {{0x89, 60, 64}, 12000}},
         std::nullopt,
         "0 240 9 60\n",
         {"120 b9 42 7f", "240 b9 42 00"}},
        {"a pedal half down still rises",
         {{{0x9A, 60, 100}, 0}, {{0xBA, 64, 30}, 6000}, {{0x8A, 60, 64}, 12000}},
         48000,
         "0 240 10 60\n",
         {"120 ba 40 1e", "960 ba 40 00"}},
        {"a pedal Reset All Controllers raised, or its own release, needs no rise at the stop",
         {{{0xBB, 64, 127}, 0}, {{0xBB, 66, 127}, 0}, {{0xBB, 121, 0}, 12000}, {{0xBC, 64, 127}, 0}, {{0xBC, 64, 0}, 6000}},
         48000,
         "",
         {"240 bb 79 00", "120 bc 40 00"},
         {"960 bb 40 00", "960 bb 42 00", "960 bc 40 00"}},
        {"a key struck twice and ended by All Notes Off: both note-offs that follow pass",
         {{{0x9D, 60, 100}, 0}, {{0x9D, 60, 90}, 6000}, {{0xBD, 123, 0}, 12000}, {{0x8D, 60, 0}, 13000},
          {{0x8D, 60, 0}, 14000}},
         48000,
         "0 240 13 60\n120 240 13 60\n",
         {"240 bd 7b 00"}},
    };
    testing_support::TempFolder dir;
    for (const auto& take : takes) {
        SCOPED_TRACE(take.name);
        const std::string path = dir.path() + "/take.mid";
        AUMIDIRecorder r;
        r.start(1000);
        for (const auto& [bytes, time] : take.played) r.record(*record(bytes, 1000 + time));
        if (take.stopAt) {
            r.stop(1000 + *take.stopAt);
        } else {
            r.stop();
        }
        testing_support::MidiTranscript transcript;
        r.save(URL::fileURL(path));
        const Lines lines = transcript.take();
        ASSERT_EQ(r.getRecorder()->getSaveStatus(), noErr) << testing::PrintToString(lines);
        EXPECT_EQ(complaints(lines), Lines{}) << testing::PrintToString(lines);
        EXPECT_EQ(mergedNotes(path), take.notes);
        const std::string messages = mergedChannelMessages(path);
        for (const auto& message : take.messages) EXPECT_EQ(occurrences(messages, message + "\n"), 1u) << message << "\n" << messages;
        for (const auto& message : take.absent) EXPECT_EQ(occurrences(messages, message + "\n"), 0u) << message << "\n" << messages;
    }
}

// A stop of a recorder that is no longer recording changes nothing: the notes held at the take's
// stop end there. Before, a second stop() or stop(time) forgot the first stop's time, and the
// held chord ended at the last event recorded, its own start: a chord of length 0, which no
// player sounds.
TEST(RecorderTake, ASecondStopKeepsTheTakesStop) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/take.mid";
    for (const std::optional<AUEventSampleTime> second : {std::optional<AUEventSampleTime>{}, std::optional<AUEventSampleTime>{96000}}) {
        SCOPED_TRACE(second ? "stop(time) again, later" : "stop() after stop(time)");
        AUMIDIRecorder r;
        r.start(1000);
        for (std::uint8_t key : {48, 52, 55}) r.record(*record({0x90, key, 90}, 1000));
        r.stop(1000 + 48000);
        if (second) {
            r.stop(1000 + *second);
        } else {
            r.stop();
        }
        testing_support::MidiTranscript transcript;
        r.save(URL::fileURL(path));
        transcript.take();
        ASSERT_EQ(r.getRecorder()->getSaveStatus(), noErr);
        EXPECT_EQ(mergedNotes(path), "0 960 0 48\n0 960 0 52\n0 960 0 55\n");
    }
}

// A system reset (FF) ends the notes of every channel. The file holds the reset in an escape
// (F7 01 FF), which python3-mido does not read: midicsv judges it. Before, the save refused.
TEST(RecorderTake, ASystemResetEndsTheNotesOfEveryChannel) {
    if (::access("/usr/bin/midicsv", X_OK) != 0) GTEST_SKIP() << "midicsv is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/take.mid";
    AUMIDIRecorder r;
    r.start(0);
    r.record(*record({0x95, 60, 100}, 0));
    r.record(*record({0x9A, 36, 100}, 0));
    r.record(*record({0xFF}, 12000));
    r.record(*record({0x85, 60, 0}, 13000));  // released after the reset: expected, no warning
    r.stop(48000);
    testing_support::MidiTranscript transcript;
    r.save(URL::fileURL(path));
    const Lines lines = transcript.take();
    ASSERT_EQ(r.getRecorder()->getSaveStatus(), noErr) << testing::PrintToString(lines);
    EXPECT_EQ(complaints(lines), Lines{}) << testing::PrintToString(lines);
    const auto csv = commandOutput("/usr/bin/midicsv '" + path + "'");
    ASSERT_TRUE(csv.has_value());
    EXPECT_EQ(occurrences(*csv, ", 0, Note_on_c, 5, 60, 100\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, ", 240, Note_off_c, 5, 60, 64\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, ", 0, Note_on_c, 10, 36, 100\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, ", 240, Note_off_c, 10, 36, 64\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, ", 240, System_exclusive_packet, 1, 255\n"), 1u) << *csv;
    EXPECT_EQ(occurrences(*csv, "Note_off_c"), 2u) << *csv;
}

// The sequence recorder itself: a note held when it pauses or stops ends at that moment, on
// the wall clock and on the sample clock; its key's note-off after the next start is expected
// and passes without a warning. Before, pause() and stop() left the notes out and the save
// refused.
TEST(RecorderTake, TheSequenceRecorderEndsHeldNotesWhenItPausesOrStops) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/take.mid";
    double now = 1'700'000'000.0;
    auto recorder = MIDISequence::make<MIDIRecorder>();
    recorder->setClock([&] { return now; });
    recorder->start();
    recorder->noteOn(0, 60, 100);                          // beat 0 on the wall clock
    recorder->noteOnAtSamplePosition(1, 62, 90, 12000);  // beat 0.5 on the sample clock
    recorder->controllerAtSamplePosition(1, 1, 10, 36000);
    now += 0.5;                                            // one beat
    testing_support::MidiTranscript transcript;
    recorder->pauseAtSamplePosition(48000);
    recorder->start();
    recorder->noteOff(0, 60, 0);                            // released after the pause
    recorder->noteOffAtSamplePosition(1, 62, 0, 60000);
    recorder->noteOnAtSamplePosition(2, 64, 80, 24000);
    recorder->stop();                                      // the sample clock's last event: 60000
    recorder->saveToFile(URL::fileURL(path));
    const Lines lines = transcript.take();
    ASSERT_EQ(recorder->getSaveStatus(), noErr) << testing::PrintToString(lines);
    EXPECT_EQ(complaints(lines), Lines{}) << testing::PrintToString(lines);
    EXPECT_EQ(mergedNotes(path), "0 480 0 60\n240 960 1 62\n480 1200 2 64\n");
}

// A recording that cannot be saved whole says how to save the rest: the recorder's own remedy,
// which its caller can take (before: the song's "remove them from the tree and export again",
// which a recording's save never does).
TEST(RecorderTake, ARefusedTakeNamesTheRecordersRemedy) {
    testing_support::TempFolder dir;
    AUMIDIRecorder r;
    r.start(0);
    r.record(*record({0x90, 60, 100}, 0));
    r.record(*record({0x80, 60, 0}, 24000));
    r.record(*record({0xB0, 7}, 12000));  // a controller without its value: left out
    testing_support::MidiTranscript transcript;
    r.save(URL::fileURL(dir.path() + "/take.mid"));
    const Lines lines = transcript.take();
    ASSERT_EQ(r.getRecorder()->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    const auto refusal = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.find("nicht gespeichert") != std::string::npos; });
    ASSERT_NE(refusal, lines.end()) << testing::PrintToString(lines);
    EXPECT_NE(refusal->find("MusicSequenceClearLeftOutEvents"), std::string::npos) << *refusal;
    EXPECT_EQ(refusal->find("Baum"), std::string::npos) << *refusal;
    // The remedy named works.
    MusicSequenceClearLeftOutEvents(r.getRecorder()->getMusicSequence());
    r.getRecorder()->saveToFile(URL::fileURL(dir.path() + "/take.mid"));
    transcript.take();
    EXPECT_EQ(r.getRecorder()->getSaveStatus(), noErr);
}
