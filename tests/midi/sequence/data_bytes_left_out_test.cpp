// A MIDI data byte holds 0 to 127, and a note-on of velocity 0 is a note-off to every reader. An
// event the caller gave with a byte past that, or a note of velocity 0, cannot reach a file as
// given: every writer and every export (tree, pattern, grid) leaves it out by name, and the saves
// refuse until it is mended or removed. Before, the file held it masked (key 131 as key 3, 200
// as 72) or the note was gone, with status 0 and no line. python3-mido judges the files written.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/model/ChannelEvents.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/LargeMidiFiles.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using testing_support::haveMido;
using testing_support::occurrences;

namespace {

bool hasLineWith(const Lines& lines, const std::string& a, const std::string& b = {}) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
    });
}

std::uint64_t leftOut(MIDISequence& s) {
    std::uint64_t count = 0;
    MusicSequenceGetLeftOutEvents(s.getMusicSequence(), &count, nullptr);
    return count;
}

// Removes the events at `position` from a track node or a cell (and from a track node's patterns).
void removeAt(PatternNode& events, double position) {
    for (const auto& e : events.eventChildren()) {
        if (e != nullptr && e->position == position) events.removeEvent(e);
    }
}

// One event a writer is given with a byte its message cannot hold: the writer, what the refusal
// line says and how the left-out record names it.
struct ByteCase {
    const char* name;
    std::function<void(MIDISequence&)> write;
    std::string line;
    std::string named;
};

const std::vector<ByteCase>& writerCases() {
    static const std::vector<ByteCase> rows = {
        {"note of velocity 0", [](MIDISequence& s) { s.createNoteEvent(1.0, 2, 60, 0, 0, 1.0f); },
         "hat die Anschlagstärke 0, die jede MIDI Datei als Note Off liest", "Note (Position 1.0, Status 144, Kanal 2)"},
        {"note of velocity 128", [](MIDISequence& s) { s.createNoteEvent(1.0, 2, 60, 128, 0, 1.0f); },
         "hat die Anschlagstärke 128;", "Note (Position 1.0, Status 144, Kanal 2)"},
        {"note of velocity 255", [](MIDISequence& s) { s.createNoteEvent(1.0, 2, 60, 255, 0, 1.0f); },
         "hat die Anschlagstärke 255;", "Note (Position 1.0, Status 144, Kanal 2)"},
        {"note of key 131", [](MIDISequence& s) { s.createNoteEvent(1.0, 2, 131, 100, 0, 1.0f); },
         "hat die Notennummer 131;", "Note (Position 1.0, Status 144, Kanal 2)"},
        {"note of release velocity 200", [](MIDISequence& s) { s.createNoteEvent(1.0, 2, 60, 100, 200, 1.0f); },
         "hat die Loslassgeschwindigkeit 200;", "Note (Position 1.0, Status 144, Kanal 2)"},
        {"poly pressure of key 200", [](MIDISequence& s) { s.createPolyphonicPressureEvent(1.0, 2, 200, 10); },
         "hat die Notennummer 200;", "POLY PRESSURE (Position 1.0, Status 160, Kanal 2)"},
        {"poly pressure of value 128", [](MIDISequence& s) { s.createPolyphonicPressureEvent(1.0, 2, 60, 128); },
         "hat den Druckwert 128;", "POLY PRESSURE (Position 1.0, Status 160, Kanal 2)"},
        {"controller number 130", [](MIDISequence& s) { s.createControllerEvent(1.0, 2, 130, 1); },
         "hat die Controller Nummer 130;", "CONTROLLER (Position 1.0, Status 176, Kanal 2)"},
        {"controller value 255", [](MIDISequence& s) { s.createControllerEvent(1.0, 2, 7, 255); },
         "hat den Controller Wert 255;", "CONTROLLER (Position 1.0, Status 176, Kanal 2)"},
        {"program 200", [](MIDISequence& s) { s.createProgramChangeEvent(1.0, 2, 200); },
         "hat die Programmnummer 200;", "PROGRAM CHANGE (Position 1.0, Status 192, Kanal 2)"},
        {"channel pressure 128", [](MIDISequence& s) { s.createAfterTouchEvent(1.0, 2, 128); },
         "hat den Druckwert 128;", "CHANNEL PRESSURE (Position 1.0, Status 208, Kanal 2)"},
        {"pitch bend MSB 128", [](MIDISequence& s) { s.createPitchWheelEvent(1.0, 2, 128, 0); }, "hat das MSB 128;",
         "PITCHBEND (Position 1.0, Status 224, Kanal 2)"},
        {"pitch bend LSB 200", [](MIDISequence& s) { s.createPitchWheelEvent(1.0, 2, 64, 200); }, "hat das LSB 200;",
         "PITCHBEND (Position 1.0, Status 224, Kanal 2)"},
        {"time code 200", [](MIDISequence& s) { s.createSystemTimeCodeEvent(1.0, 200); }, "hat den Wert 200;",
         "TIME CODE Event erzeugt werden (Position 1.0, Status 241, Kanal 0)"},
        {"song position MSB 130", [](MIDISequence& s) { s.createSystemSongPositionPointerEvent(1.0, 130, 0); },
         "hat das MSB 130;", "SONG POSITION POINTER Event erzeugt werden (Position 1.0, Status 242, Kanal 0)"},
        {"song position LSB 140", [](MIDISequence& s) { s.createSystemSongPositionPointerEvent(1.0, 1, 140); },
         "hat das LSB 140;", "SONG POSITION POINTER Event erzeugt werden (Position 1.0, Status 242, Kanal 0)"},
        {"song select 133", [](MIDISequence& s) { s.createSystemSongSelectEvent(1.0, 133); }, "hat den Wert 133;",
         "SONG SELECT Event erzeugt werden (Position 1.0, Status 243, Kanal 0)"},
    };
    return rows;
}

// The song objects whose writers are checked, and where each keeps a written node (to remove it).
struct WriterHolder {
    const char* name;
    std::function<std::shared_ptr<MIDISequence>()> make;
    // Removes the events at `position` from wherever the object keeps them.
    std::function<void(MIDISequence&, double)> remove;
    // Writes what the object keeps into its platform sequence as the whole song.
    std::function<void(MIDISequence&)> exportSong;
};

const std::vector<WriterHolder>& writerHolders() {
    static const std::vector<WriterHolder> rows = {
        {"MIDISequence16", [] { return std::static_pointer_cast<MIDISequence>(MIDISequence::make<MIDISequence16>()); },
         [](MIDISequence& s, double at) {
             for (const auto& t : s.getSequenceNode()->children()) removeAt(*t, at);
         },
         [](MIDISequence& s) { s.sequenceNodeToMusicSequence(); }},
        {"MIDIPattern", [] { return std::static_pointer_cast<MIDISequence>(MIDISequence::make<MIDIPattern>()); },
         [](MIDISequence& s, double at) { removeAt(*s.getSequenceNode()->child(0), at); }, [](MIDISequence&) {}},
        {"MIDIPatternSequence",
         [] { return std::static_pointer_cast<MIDISequence>(MIDISequence::make<MIDIPatternSequence>()); },
         [](MIDISequence& s, double at) {
             auto& grid = static_cast<MIDIPatternSequence&>(s);
             for (std::uint8_t column = 0; column < 16; ++column) {
                 if (auto cell = grid.getPattern(0, column)) removeAt(*cell, at);
             }
         },
         [](MIDISequence&) {}},
    };
    return rows;
}

}  // namespace

TEST(DataBytesLeftOut, EveryWriterLeavesOutAnEventItsFileCannotHoldAsGiven) {
    testing_support::TempFolder dir;
    const std::string output = dir.path() + "/saved.mid";
    const Bytes old = {'o', 'l', 'd'};
    for (const WriterHolder& holder : writerHolders()) {
        for (const ByteCase& c : writerCases()) {
            SCOPED_TRACE(std::string(holder.name) + ", " + c.name);
            auto s = holder.make();
            testing_support::MidiTranscript transcript;
            c.write(*s);
            s->createNoteEvent(2.0, 2, 64, 100, 0, 1.0f);
            const Lines lines = transcript.take();
            EXPECT_TRUE(hasLineWith(lines, c.line, "Das Event wird nicht geschrieben.")) << testing::PrintToString(lines);
            EXPECT_EQ(leftOut(*s), 1u);
            // Every save refuses and keeps the old file, naming the event.
            for (int save = 0; save < 2; ++save) {
                seq_test::writeFileBytes(output, old);
                s->saveToFile(URL::fileURL(output));
                EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << "save " << save;
                EXPECT_TRUE(hasLineWith(transcript.take(), "nicht gespeichert", c.named)) << "save " << save;
                EXPECT_EQ(seq_test::readFileBytes(output), old) << "save " << save;
            }
            // Removed and exported, the song saves without it, nothing masked in its place.
            holder.remove(*s, 1.0);
            holder.exportSong(*s);
            s->saveToFile(URL::fileURL(output));
            transcript.take();
            ASSERT_EQ(s->getSaveStatus(), noErr);
            if (!haveMido()) continue;
            const auto theirs = testing_support::midoReading(output);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(occurrences(*theirs, " on "), 1u) << *theirs;
            EXPECT_EQ(occurrences(*theirs, " 960 on 2 64 100\n"), 1u) << *theirs;
            EXPECT_EQ(occurrences(*theirs, " chan "), 0u) << *theirs;
        }
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

namespace {

// A format-1 file: a conductor chunk, then per entry of `keys` a track of five quarter notes on
// channel i from that key upwards.
Bytes songFile(const std::vector<std::uint8_t>& keys) {
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<std::uint8_t>(keys.size() + 1), 0x01, 0xE0};
    large_midi::appendChunk(file, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
    for (std::size_t t = 0; t < keys.size(); ++t) {
        const auto channel = static_cast<std::uint8_t>(t);
        Bytes body;
        for (int i = 0; i < 5; ++i) {
            const auto key = static_cast<std::uint8_t>(keys[t] + i);
            body.insert(body.end(), {0x00, static_cast<std::uint8_t>(0x90 | channel), key, 100, 0x83, 0x60,
                                     static_cast<std::uint8_t>(0x80 | channel), key, 64});
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        large_midi::appendChunk(file, body);
    }
    return file;
}

std::shared_ptr<MidiNoteEvent> firstNote(const PatternNode& events) {
    for (const auto& e : events.eventChildren()) {
        if (auto note = std::dynamic_pointer_cast<MidiNoteEvent>(e)) return note;
    }
    return nullptr;
}

// A change of the song's events that puts a byte its message cannot hold into a node, how the
// save names it, and the mend.
struct NodeCase {
    const char* name;
    std::function<std::function<void()>(PatternNode&)> spoil;  // returns the mend
    std::string named;
};

// Sets a field of the first note and returns the mend that restores it.
template <class Field>
NodeCase noteField(const char* name, Field MidiNoteEvent::*field, Field value, const char* named) {
    return {name,
            [field, value](PatternNode& events) -> std::function<void()> {
                auto note = firstNote(events);
                const Field was = (*note).*field;
                (*note).*field = value;
                return [note, field, was] { (*note).*field = was; };
            },
            named};
}

// Adds `node` and returns the mend that removes it.
NodeCase added(const char* name, std::function<std::shared_ptr<EventNode>()> make, const char* named) {
    return {name,
            [make](PatternNode& events) -> std::function<void()> {
                auto node = make();
                events.addEvent(node);
                return [&events, node] { events.removeEvent(node); };
            },
            named};
}

const std::vector<NodeCase>& nodeCases() {
    static const std::vector<NodeCase> rows = {
        noteField<std::uint8_t>("velocity set to 0", &MidiNoteEvent::velocity, 0, "Note (Position 0.0, Status 144, Kanal 0)"),
        noteField<std::uint8_t>("velocity set to 200", &MidiNoteEvent::velocity, 200,
                                "Note (Position 0.0, Status 144, Kanal 0)"),
        noteField<std::uint8_t>("key set to 131", &MidiNoteEvent::number, 131, "Note (Position 0.0, Status 144, Kanal 0)"),
        noteField<std::uint8_t>("release velocity set to 128", &MidiNoteEvent::releaseVelocity, 128,
                                "Note (Position 0.0, Status 144, Kanal 0)"),
        added("a controller of value 200", [] { return MidiControllerEvent::make(2.0, 0, 7, 200); },
              "CONTROLLER (Position 2.0, Status 176, Kanal 0)"),
        added("a controller of number 255", [] { return MidiControllerEvent::make(2.0, 0, 255, 1); },
              "CONTROLLER (Position 2.0, Status 176, Kanal 0)"),
        added("a program change to 128", [] { return MidiProgramChangeEvent::make(2.0, 0, 128); },
              "PROGRAM CHANGE (Position 2.0, Status 192, Kanal 0)"),
        added("poly pressure of value 255", [] { return MidiPolyPressureEvent::make(2.0, 0, 60, 255); },
              "POLY PRESSURE (Position 2.0, Status 160, Kanal 0)"),
        added("channel pressure of 130", [] { return MidiChannelPressureEvent::make(2.0, 0, 130); },
              "CHANNEL PRESSURE (Position 2.0, Status 208, Kanal 0)"),
        added("a pitch bend of MSB 200",
              [] {
                  auto bend = std::make_shared<MidiPitchBendEvent>();
                  bend->position = 2.0;
                  bend->bend->msb = 200;
                  return bend;
              },
              "PITCHBEND (Position 2.0, Status 224, Kanal 0)"),
        added("a song position of LSB 200", [] { return SystemSongPositionPointerEvent::make(2.0, 1, 200); },
              "SONG POSITION POINTER Event erzeugt werden (Position 2.0, Status 242, Kanal 0)"),
        added("a song select of 133", [] { return SystemSongSelectEvent::make(2.0, 133); },
              "SONG SELECT Event erzeugt werden (Position 2.0, Status 243, Kanal 0)"),
        added("a time code of 255", [] { return SystemTimeCodeEvent::make(2.0, 255); },
              "TIME CODE Event erzeugt werden (Position 2.0, Status 241, Kanal 0)"),
    };
    return rows;
}

}  // namespace

TEST(DataBytesLeftOut, EveryExportLeavesOutANodeItsFileCannotHoldAsGiven) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/song.mid";
    seq_test::writeFileBytes(input, songFile({60, 40, 70}));
    const std::string output = dir.path() + "/saved.mid";
    const Bytes old = {'o', 'l', 'd'};
    for (const std::string kind : {"sequence", "pattern", "pattern sequence"}) {
        for (const NodeCase& c : nodeCases()) {
            SCOPED_TRACE(kind + ", " + c.name);
            std::shared_ptr<MIDISequence> song;
            std::shared_ptr<PatternNode> events;
            if (kind == "sequence") {
                song = MIDISequence::make<MIDISequence16>();
                song->loadFromFile(URL::fileURL(input));
                song->musicSequenceToSequenceNode();
                events = song->getSequenceNode()->child(0);
            } else if (kind == "pattern") {
                song = MIDISequence::make<MIDIPattern>();
                song->loadFromFile(URL::fileURL(input));
                events = song->getSequenceNode()->child(0);
            } else {
                auto grid = MIDISequence::make<MIDIPatternSequence>();
                grid->loadFromFile(URL::fileURL(input));
                events = grid->getPattern(0, 0);
                song = grid;
            }
            ASSERT_EQ(song->getLoadStatus(), noErr);
            ASSERT_NE(events, nullptr);
            const auto mend = c.spoil(*events);
            testing_support::MidiTranscript transcript;
            if (kind == "sequence") song->sequenceNodeToMusicSequence();
            for (int save = 0; save < 2; ++save) {
                seq_test::writeFileBytes(output, old);
                song->saveToFile(URL::fileURL(output));
                EXPECT_EQ(song->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << "save " << save;
                EXPECT_TRUE(hasLineWith(transcript.take(), "nicht gespeichert", c.named)) << "save " << save;
                EXPECT_EQ(seq_test::readFileBytes(output), old) << "save " << save;
            }
            mend();
            if (kind == "sequence") song->sequenceNodeToMusicSequence();
            song->saveToFile(URL::fileURL(output));
            transcript.take();
            ASSERT_EQ(song->getSaveStatus(), noErr);
            if (!haveMido()) continue;
            const auto theirs = testing_support::midoReading(output);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(occurrences(*theirs, " on "), 15u) << *theirs;
            EXPECT_EQ(occurrences(*theirs, " on 0 60 100\n"), 1u) << *theirs;
            EXPECT_EQ(occurrences(*theirs, " off 0 60 64\n"), 1u) << *theirs;
        }
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// A one-node export (trackNodeToMusicSequence, patternNodeToMusicSequence) empties the whole
// platform sequence and writes the node into it: what earlier writes or exports left out is no
// longer the sequence's to lack, and what this export leaves out is recorded anew. Before, a
// note the first export refused stayed recorded after the caller mended it and exported the node
// again, and every save of the now whole sequence refused.
TEST(DataBytesLeftOut, AOneNodeExportRecordsWhatItLeavesOutAndForgetsTheRest) {
    testing_support::TempFolder dir;
    const std::string out = dir.path() + "/out.mid";
    const std::vector<std::pair<const char*, std::function<void(MIDISequence&, const std::shared_ptr<TrackNode>&)>>>
        exports = {
            {"track node", [](MIDISequence& s, const std::shared_ptr<TrackNode>& t) { s.trackNodeToMusicSequence(t); }},
            {"pattern node", [](MIDISequence& s, const std::shared_ptr<TrackNode>& t) { s.patternNodeToMusicSequence(t); }},
        };
    for (const auto& [name, exportNode] : exports) {
        SCOPED_TRACE(name);
        auto s = MIDISequence::make<MIDISequence16>();
        s->createNoteEvent(1.0, 2, 60, 100, 0, 1.0f);
        s->createControllerEvent(2.0, 20, 7, 1);  // refused by its writer: no channel 20
        ASSERT_EQ(leftOut(*s), 1u);
        const auto track = s->getSequenceNode()->getTrack(2);
        const auto note = track->getNotes().front();
        note->velocity = 200;
        testing_support::MidiTranscript transcript;
        exportNode(*s, track);
        EXPECT_EQ(leftOut(*s), 1u);  // the note, as this export left it out
        s->saveToFile(URL::fileURL(out));
        EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        EXPECT_TRUE(hasLineWith(transcript.take(), "nicht gespeichert", "Note (Position 1.0, Status 144, Kanal 2)"));
        note->velocity = 100;
        exportNode(*s, track);
        EXPECT_EQ(leftOut(*s), 0u);
        for (int save = 0; save < 2; ++save) {
            s->saveToFile(URL::fileURL(out));
            EXPECT_EQ(s->getSaveStatus(), noErr) << "save " << save;
        }
        transcript.take();
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(out);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " 480 on 2 60 100\n"), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " on "), 1u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}
