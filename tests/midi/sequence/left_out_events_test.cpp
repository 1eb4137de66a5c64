// A song whose events do not all reach its platform sequence is never saved as if they had: the
// platform sequence itself carries the fact that it lacks them, so every save of it refuses,
// through whichever object holds it (the song object that wrote it, the live sequencer given
// it, another song object adopting it, the platform's own file writer), with the line that
// names them and one status, until the song is whole again (mended and exported) or a new song
// is loaded. python3-mido judges the files that are written, the raw bytes those that must not
// change.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/live/AUMIDISequencer.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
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

// The song object under test and the events it saves from (the tree's first track, or the grid
// cell that took the file's notes).
struct Holder {
    std::shared_ptr<MIDISequence> song;
    std::shared_ptr<PatternNode> events;
    // Writes the song into its platform sequence as its save does first (the pattern and the
    // grid export in their saves).
    std::function<void()> exportSong;
};

Holder load(const std::string& kind, const std::string& path) {
    Holder h;
    if (kind == "sequence") {
        h.song = MIDISequence::make<MIDISequence16>();
        h.song->loadFromFile(URL::fileURL(path));
        h.song->musicSequenceToSequenceNode();
        h.events = h.song->getSequenceNode()->child(0);
        h.exportSong = [s = h.song] { s->sequenceNodeToMusicSequence(); };
    } else if (kind == "pattern") {
        h.song = MIDISequence::make<MIDIPattern>();
        h.song->loadFromFile(URL::fileURL(path));
        h.events = h.song->getSequenceNode()->child(0);
        h.exportSong = [] {};
    } else {
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        grid->loadFromFile(URL::fileURL(path));
        h.events = grid->getPattern(0, 0);
        h.song = grid;
        h.exportSong = [] {};
    }
    return h;
}

std::shared_ptr<MidiNoteEvent> firstNote(const PatternNode& events) {
    for (const auto& e : events.eventChildren()) {
        if (auto note = std::dynamic_pointer_cast<MidiNoteEvent>(e)) return note;
    }
    return nullptr;
}

// How an event of the song fails to reach its platform sequence: the change, what the save's
// line names, and the mend that makes the song whole again.
struct Reason {
    const char* name;
    std::function<std::function<void()>(PatternNode&)> leaveOut;  // returns the mend
    std::string named;
};

const std::vector<Reason>& reasons() {
    static const std::vector<Reason> rows = {
        {"a note moved to channel 16",
         [](PatternNode& events) -> std::function<void()> {
             auto note = firstNote(events);
             note->channel = 16;
             return [note] { note->channel = 0; };
         },
         "Note (Position 0.0, Status 144, Kanal 16)"},
        {"a note moved before the song's start",
         [](PatternNode& events) -> std::function<void()> {
             auto note = firstNote(events);
             note->position = -1.0;
             return [note] { note->position = 0.0; };
         },
         "Note (Position -1.0, Status 144, Kanal 0)"},
        {"a system-exclusive message of 33 MiB",
         [](PatternNode& events) -> std::function<void()> {
             auto sysEx = std::make_shared<SystemExclusiveEvent>();
             sysEx->position = 2.0;
             sysEx->data.assign(33u * 1024 * 1024, 0x11);
             sysEx->data.front() = 0xF0;
             sysEx->data.back() = 0xF7;
             sysEx->length = static_cast<decltype(sysEx->length)>(sysEx->data.size());
             events.addEvent(sysEx);
             return [&events, sysEx] { events.removeEvent(sysEx); };
         },
         "SYSEX (Position 2.0, Status 240, Kanal 0)"},
        {"a tempo event filed among the notes",
         [](PatternNode& events) -> std::function<void()> {
             auto tempo = std::make_shared<TempoEvent>();
             tempo->position = 3.0;
             tempo->value = 90.0;
             tempo->channel = 0;
             events.addEvent(tempo);
             return [&events, tempo] { events.removeEvent(tempo); };
         },
         "Event (Position 3.0, Status 0, Kanal 0)"},
    };
    return rows;
}

bool hasLineWith(const Lines& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("Die MIDI Datei wurde nicht gespeichert") != std::string::npos && l.find(part) != std::string::npos;
    });
}

}  // namespace

// Before, only the first save after an export refused, an event the writers left out for its
// channel was not counted at all, and a file written from the platform sequence through any
// other object lost the event with noErr (a 33 MiB SysEx node: a 354-byte file).
TEST(EventsLeftOut, EverySaveOfTheSequenceRefusesUntilTheSongIsWholeAgain) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/song.mid";
    seq_test::writeFileBytes(input, songFile({60, 40, 70}));
    const std::string output = dir.path() + "/saved.mid";
    const Bytes old = {'o', 'l', 'd'};
    for (const std::string kind : {"sequence", "pattern", "pattern sequence"}) {
        for (const Reason& reason : reasons()) {
            SCOPED_TRACE(kind + ", " + reason.name);
            Holder h = load(kind, input);
            ASSERT_EQ(h.song->getLoadStatus(), noErr);
            ASSERT_NE(h.events, nullptr);
            const auto mend = reason.leaveOut(*h.events);
            h.exportSong();
            testing_support::MidiTranscript transcript;

            // The song's own saves, one after the other.
            for (int save = 0; save < 2; ++save) {
                seq_test::writeFileBytes(output, old);
                h.song->saveToFile(URL::fileURL(output));
                EXPECT_EQ(h.song->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << "save " << save;
                EXPECT_TRUE(hasLineWith(transcript.take(), reason.named)) << "save " << save;
                EXPECT_EQ(seq_test::readFileBytes(output), old) << "save " << save;
            }
            MusicSequence platform = h.song->getMusicSequence();
            // The live sequencer given the platform sequence.
            {
                AUMIDISequencer sequencer;
                sequencer.loadSequence(platform);
                sequencer.saveMIDIFile(URL::fileURL(output));
                EXPECT_EQ(sequencer.getSequence()->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
                EXPECT_TRUE(hasLineWith(transcript.take(), reason.named));
                EXPECT_EQ(seq_test::readFileBytes(output), old);
            }
            // Another song object adopting it: a sequence, or a grid that has not read it yet.
            for (const bool grid : {false, true}) {
                auto other = grid ? std::static_pointer_cast<MIDISequence>(MIDISequence::make<MIDIPatternSequence>())
                                  : MIDISequence::make();
                other->setMusicSequence(platform);
                other->saveToFile(URL::fileURL(output));
                EXPECT_EQ(other->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << (grid ? "grid" : "sequence");
                EXPECT_TRUE(hasLineWith(transcript.take(), reason.named)) << (grid ? "grid" : "sequence");
                EXPECT_EQ(seq_test::readFileBytes(output), old) << (grid ? "grid" : "sequence");
                other->setMusicSequence(nullptr);
            }
            // A pattern takes a copy of what a caller hands over, as its file would hold it: there
            // is no such file, so it keeps the song it had.
            {
                auto pattern = MIDISequence::make<MIDIPattern>();
                MusicSequence own = pattern->getMusicSequence();
                pattern->setMusicSequence(platform);
                EXPECT_EQ(pattern->getMusicSequence(), own);
                const Lines lines = transcript.take();
                EXPECT_NE(std::find(lines.begin(), lines.end(),
                                    "Fehler: Die übergebene Sequenz konnte nicht übernommen werden: " +
                                        std::to_string(kMusicSequenceErr_EventsLeftOut) +
                                        ". Das Pattern behält seinen bisherigen Inhalt."),
                          lines.end());
            }
            // The platform's own writer.
            Bytes untouched = {1, 2, 3};
            EXPECT_EQ(MusicSequenceFileCreateData(platform, kMusicSequenceFile_MIDIType, 0, 0, &untouched),
                      kMusicSequenceErr_EventsLeftOut);
            EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
            transcript.take();

            // Mended and exported, the song saves whole.
            mend();
            h.exportSong();
            h.song->saveToFile(URL::fileURL(output));
            transcript.take();
            ASSERT_EQ(h.song->getSaveStatus(), noErr);
            if (!haveMido()) continue;
            const auto theirs = testing_support::midoReading(output);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(occurrences(*theirs, " on "), 15u) << *theirs;
            EXPECT_EQ(occurrences(*theirs, " on 0 60 100\n"), 1u) << *theirs;
        }
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// What an export left out belongs to the sequence it was written into: a song loaded into the
// same object afterwards saves (before, its save refused and named the earlier song's note).
TEST(EventsLeftOut, ASongLoadedAfterwardsSavesWhole) {
    testing_support::TempFolder dir;
    const std::string first = dir.path() + "/first.mid";
    const std::string second = dir.path() + "/second.mid";
    seq_test::writeFileBytes(first, songFile({60}));
    seq_test::writeFileBytes(second, songFile({30, 50}));
    for (const bool sixteen : {false, true}) {
        for (const bool roundTrip : {false, true}) {
            SCOPED_TRACE(std::string(sixteen ? "MIDISequence16" : "MIDISequence") +
                         (roundTrip ? ", through the tree" : ", saved as loaded"));
            std::shared_ptr<MIDISequence> s =
                sixteen ? std::static_pointer_cast<MIDISequence>(MIDISequence::make<MIDISequence16>()) : MIDISequence::make();
            testing_support::MidiTranscript transcript;
            s->loadFromFile(URL::fileURL(first));
            s->musicSequenceToSequenceNode();
            firstNote(*s->getSequenceNode()->child(0))->position = -1.0;
            s->sequenceNodeToMusicSequence();

            s->loadFromFile(URL::fileURL(second));
            ASSERT_EQ(s->getLoadStatus(), noErr);
            if (roundTrip) {
                s->musicSequenceToSequenceNode();
                s->sequenceNodeToMusicSequence();
            }
            const std::string output = dir.path() + "/saved.mid";
            s->saveToFile(URL::fileURL(output));
            EXPECT_EQ(s->getSaveStatus(), noErr);
            const Lines lines = transcript.take();
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.find("nicht gespeichert") != std::string::npos; }),
                      0);
            if (!haveMido()) continue;
            const auto theirs = testing_support::midoReading(output);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(occurrences(*theirs, " on "), 10u) << *theirs;
            EXPECT_EQ(occurrences(*theirs, " on 0 30 100\n"), 1u) << *theirs;
            EXPECT_EQ(occurrences(*theirs, " on 0 60 "), 0u) << *theirs;
        }
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

namespace {

std::size_t notesOf(const PatternNode& events, std::uint8_t channel) {
    std::size_t n = 0;
    for (const auto& e : events.eventChildren()) {
        if (const auto note = std::dynamic_pointer_cast<MidiNoteEvent>(e); note != nullptr && note->channel == channel) ++n;
    }
    return n;
}

}  // namespace

// A pattern works on its track and reads the track back into its tree: an edit or a node whose
// event the track cannot take (a note on channel 16) would leave the tree without that event,
// and the next save would write the rest as the whole song. The edit is refused, the node not
// taken, and the saves refuse, naming the event, until it is mended. Before, a cut, a move or a
// merge dropped the note from the song, and the second save wrote the file without it.
TEST(EventsLeftOut, APatternNeverTakesAChangeItsTrackCannotHoldWhole) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/song.mid";
    seq_test::writeFileBytes(input, songFile({60, 40, 70}));
    const std::string output = dir.path() + "/saved.mid";
    struct Edit {
        const char* name;
        // Edits `p` (whose tree holds the channel-16 note); `other` is a second loaded pattern.
        std::function<void(const std::shared_ptr<MIDIPattern>& p, const std::shared_ptr<MIDIPattern>& other)> edit;
        bool noteInThisPattern;  // else the note is in a node the edit hands over
    };
    const Edit edits[] = {
        {"cut", [](const auto& p, const auto&) { p->cut(3.0, 4.0); }, true},
        {"clearRange", [](const auto& p, const auto&) { p->clearRange(3.0, 4.0); }, true},
        {"move", [](const auto& p, const auto&) { p->move(3.0, 4.0, 1.0); }, true},
        {"copy into another pattern", [](const auto& p, const auto& other) { p->copyTo(other, 0.0, 4.0, 0.0); }, true},
        {"a pattern node written in place of the song",
         [](const auto& p, const auto&) {
             auto node = std::make_shared<PatternNode>();
             node->addEvent(MidiNoteEvent::make(0.0, 1.0f, 16, 50, 100, 0));
             node->addEvent(MidiNoteEvent::make(1.0, 1.0f, 0, 51, 100, 0));
             p->patternNodeToMusicTrack(node, p->getMusicTrack());
         },
         false},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        auto p = MIDISequence::make<MIDIPattern>();
        auto other = MIDISequence::make<MIDIPattern>();
        p->loadFromFile(URL::fileURL(input));
        other->loadFromFile(URL::fileURL(input));
        const auto tree = p->getSequenceNode()->child(0);
        std::shared_ptr<MidiNoteEvent> bad;
        if (e.noteInThisPattern) {
            bad = firstNote(*tree);
            bad->channel = 16;
        }
        testing_support::MidiTranscript transcript;
        e.edit(p, other);
        // Nothing of the song went: the note on channel 16 stays in the tree (or the node was not
        // taken), and the other pattern gained nothing.
        EXPECT_EQ(notesOf(*tree, 16), e.noteInThisPattern ? 1u : 0u);
        EXPECT_EQ(notesOf(*tree, 0) + notesOf(*tree, 1) + notesOf(*tree, 2), e.noteInThisPattern ? 14u : 15u);
        EXPECT_EQ(notesOf(*other->getSequenceNode()->child(0), 0), 5u);
        for (int save = 0; save < 2 && e.noteInThisPattern; ++save) {
            p->saveToFile(URL::fileURL(output));
            EXPECT_EQ(p->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << "save " << save;
            EXPECT_TRUE(hasLineWith(transcript.take(), "Kanal 16")) << "save " << save;
        }
        if (bad != nullptr) bad->channel = 0;
        p->saveToFile(URL::fileURL(output));
        transcript.take();
        ASSERT_EQ(p->getSaveStatus(), noErr);
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(output);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " on "), 15u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// A tree read from a platform sequence that lacks events lacks them too, and so does every
// export of that tree, into whichever sequence, however often: its saves refuse and name them
// (before, the export forgot the sequence's record and the save wrote 14 of 15 notes with
// noErr). The song that still holds the event saves again once mended, a re-read of the mended
// sequence saves, and a new tree in the same object keeps the record until the loss is accepted.
TEST(EventsLeftOut, ATreeReadFromASequenceThatLacksEventsExportsNoWholeSong) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/song.mid";
    seq_test::writeFileBytes(input, songFile({60, 40, 70}));
    const std::string output = dir.path() + "/saved.mid";
    const Bytes old = {'o', 'l', 'd'};
    const std::string named = "Note (Position 0.0, Status 144, Kanal 16)";

    // A reader of the platform sequence: it reads the sequence into its own tree (or grid),
    // exports that and saves; `reread` reads the sequence again into the same object first.
    struct Reader {
        const char* name;
        std::function<void(MusicSequence, const std::string&)> readExportSave;
        std::function<OSStatus()> status;
    };
    auto other = MIDISequence::make();
    auto other16 = MIDISequence::make<MIDISequence16>();
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    AUMIDISequencer sequencer;
    const std::vector<Reader> readers = {
        {"another sequence object",
         [&](MusicSequence s, const std::string& path) {
             other->setMusicSequence(s);
             other->musicSequenceToSequenceNode();
             for (int i = 0; i < 2; ++i) other->sequenceNodeToMusicSequence();
             other->saveToFile(URL::fileURL(path));
         },
         [&] { return other->getSaveStatus(); }},
        {"another sequence object, its tree read twice",
         [&](MusicSequence s, const std::string& path) {
             other16->setMusicSequence(s);
             other16->musicSequenceToSequenceNode();
             other16->sequenceNodeToMusicSequence();
             other16->musicSequenceToSequenceNode();
             other16->sequenceNodeToMusicSequence();
             other16->saveToFile(URL::fileURL(path));
         },
         [&] { return other16->getSaveStatus(); }},
        {"the live sequencer",
         [&](MusicSequence s, const std::string& path) {
             sequencer.loadSequence(s);
             sequencer.getSequence()->sequenceNodeToMusicSequence();
             sequencer.saveMIDIFile(URL::fileURL(path));
         },
         [&] { return sequencer.getSequence()->getSaveStatus(); }},
        {"a grid",
         [&](MusicSequence s, const std::string& path) {
             grid->setMusicSequence(s);
             grid->musicTrackToPatterns();
             grid->saveToFile(URL::fileURL(path));
             grid->saveToFile(URL::fileURL(path));
         },
         [&] { return grid->getSaveStatus(); }},
    };

    auto song = MIDISequence::make<MIDISequence16>();
    song->loadFromFile(URL::fileURL(input));
    ASSERT_EQ(song->getLoadStatus(), noErr);
    song->musicSequenceToSequenceNode();
    const auto note = firstNote(*song->getSequenceNode()->child(0));
    note->channel = 16;
    song->sequenceNodeToMusicSequence();
    testing_support::MidiTranscript transcript;
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        seq_test::writeFileBytes(output, old);
        reader.readExportSave(song->getMusicSequence(), output);
        EXPECT_EQ(reader.status(), kMusicSequenceErr_EventsLeftOut);
        EXPECT_TRUE(hasLineWith(transcript.take(), named));
        EXPECT_EQ(seq_test::readFileBytes(output), old);
    }
    // The song that holds the note is not bound by the copies' record.
    song->saveToFile(URL::fileURL(output));
    EXPECT_EQ(song->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    note->channel = 0;
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(output));
    EXPECT_EQ(song->getSaveStatus(), noErr);
    // Read again from the mended sequence, each reader saves the whole song.
    for (const Reader& reader : readers) {
        SCOPED_TRACE(std::string(reader.name) + ", read again after the mend");
        reader.readExportSave(song->getMusicSequence(), output);
        EXPECT_EQ(reader.status(), noErr);
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(output);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " on "), 15u) << *theirs;
    }
    transcript.take();
    // The record follows the object: a new tree in the object that read the incomplete song
    // takes it over (before, its export and save wrote the song without the note, status 0),
    // until the caller accepts the loss.
    song->sequenceNodeToMusicSequence();
    note->channel = 16;
    song->sequenceNodeToMusicSequence();
    other->setMusicSequence(song->getMusicSequence());
    other->musicSequenceToSequenceNode();
    other->setSequenceNodeField(SequenceNode::make(1));
    other->createNoteEvent(0.0, 0, 50, 100, 0, 1.0f);
    other->sequenceNodeToMusicSequence();
    other->saveToFile(URL::fileURL(output));
    EXPECT_EQ(other->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    EXPECT_TRUE(hasLineWith(transcript.take(), named));
    other->getSequenceNode()->lackedEvents = 0;
    other->sequenceNodeToMusicSequence();
    other->saveToFile(URL::fileURL(output));
    EXPECT_EQ(other->getSaveStatus(), noErr);
    transcript.take();
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}
