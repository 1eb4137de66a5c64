// Where the event writers put what they are given. A loaded song lays out only the channels it
// uses, in channel order, so a track's index is not its channel: each event goes to the track
// that holds its channel, or one made for it, never to another channel's track, and a song that
// loses nothing prints no track lines. A writer without the song's tree leaves its event out, and
// the saves refuse. python3-mido judges the files.
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/model/ChannelEvents.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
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

namespace {

// The guide's song: a conductor track, a piano on channel 0, a bass on channel 1 and drums on
// channel 9, each named ("Piano", "Bass", "Drums"), written or read by python3-mido.
std::string drumSong(const std::string& mode, const std::string& path) {
    const auto out =
        commandOutput("/usr/bin/python3 '" + fixturePath("midi") + "/mido_drum_song.py' " + mode + " '" + path + "'");
    return out.value_or("(python3-mido failed on " + path + ")");
}

std::size_t linesWith(const Lines& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

std::uint64_t leftOut(MIDISequence& s) {
    std::uint64_t count = 0;
    MusicSequenceGetLeftOutEvents(s.getMusicSequence(), &count, nullptr);
    return count;
}

// Per chunk of a mido reading (mido_normalise.py): the channels of its notes and channel
// messages, and the names it holds.
struct Chunk {
    std::set<int> channels;
    std::vector<std::string> lines;
};

std::vector<Chunk> chunksOf(const std::string& reading) {
    std::vector<Chunk> chunks;
    std::istringstream in(reading);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::size_t chunk = 0;
        long tick = 0;
        std::string kind;
        if (!(words >> chunk >> tick >> kind)) continue;
        if (chunks.size() <= chunk) chunks.resize(chunk + 1);
        chunks[chunk].lines.push_back(line);
        if (kind == "on" || kind == "off") {
            int channel = 0;
            words >> channel;
            chunks[chunk].channels.insert(channel);
        } else if (kind == "chan") {
            std::string status;
            words >> status;
            chunks[chunk].channels.insert(std::stoi(status, nullptr, 16) & 0x0F);
        }
    }
    return chunks;
}

// The chunk that holds `what` (a line's tail), or -1.
int chunkWith(const std::vector<Chunk>& chunks, const std::string& what) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (const auto& l : chunks[i].lines) {
            if (l.find(what) != std::string::npos) return static_cast<int>(i);
        }
    }
    return -1;
}

std::shared_ptr<TrackNode> treeTrackOn(const SequenceNode& tree, std::uint8_t channel) {
    for (const auto& t : tree.children()) {
        if (t != nullptr && t->channel == channel) return t;
    }
    return nullptr;
}

std::size_t notesOn(const PatternNode& events, std::uint8_t channel) {
    std::size_t n = 0;
    for (const auto& e : events.eventChildren()) {
        if (auto note = std::dynamic_pointer_cast<MidiNoteEvent>(e); note != nullptr && note->channel == channel) ++n;
    }
    return n;
}

}  // namespace

// Before, after a load a note on channel 2 went into the track at index 2, the drums' ("Drums",
// channel 9), and a note on channel 9 or 15 was not written at all ("Für den Index konnte keine
// Spur gefunden werden", five lines each, the event left out); the tree put them on its last
// track, the drums', with a "Spur Index" warning.
TEST(WriterPlacement, WritersOnALoadedSongPutEachEventOnTheTrackOfItsChannel) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/song.mid";
    ASSERT_EQ(drumSong("write", in), "");
    const std::string out = dir.path() + "/out.mid";
    for (const bool sixteen : {false, true}) {
        for (const bool imported : {false, true}) {
            SCOPED_TRACE(std::string(sixteen ? "MIDISequence16" : "MIDISequence") + (imported ? ", tree read" : ""));
            std::shared_ptr<MIDISequence> s =
                sixteen ? std::static_pointer_cast<MIDISequence>(MIDISequence::make<MIDISequence16>()) : MIDISequence::make();
            s->loadFromFile(URL::fileURL(in));
            ASSERT_EQ(s->getLoadStatus(), noErr);
            if (imported) s->musicSequenceToSequenceNode();
            testing_support::MidiTranscript transcript;
            s->createNoteEvent(4.0, 2, 50, 90, 64, 1.0f);
            s->createNoteEvent(4.0, 9, 42, 100, 64, 0.5f);
            s->createNoteEvent(4.0, 15, 80, 70, 64, 1.0f);
            s->createControllerEvent(4.5, 2, 10, 30);
            s->createProgramChangeEvent(4.5, 15, 5);
            const Lines lines = transcript.take();
            EXPECT_EQ(linesWith(lines, "Spur Index"), 0u);
            EXPECT_EQ(linesWith(lines, "Für den Index"), 0u);
            EXPECT_EQ(linesWith(lines, "Fehler"), 0u);
            EXPECT_EQ(leftOut(*s), 0u);
            if (imported) {
                const auto tree = s->getSequenceNode();
                for (const std::uint8_t channel : {2, 9, 15}) {
                    const auto track = treeTrackOn(*tree, channel);
                    ASSERT_NE(track, nullptr) << int(channel);
                    EXPECT_EQ(notesOn(*track, channel), channel == 9 ? 3u : 1u) << int(channel);
                }
                EXPECT_EQ(notesOn(*treeTrackOn(*tree, 9), 2), 0u);
                EXPECT_EQ(notesOn(*treeTrackOn(*tree, 9), 15), 0u);
            }
            // Saved as written, and after an export of the tree.
            for (const bool exported : {false, true}) {
                if (exported && !imported) continue;
                SCOPED_TRACE(exported ? "exported" : "saved as written");
                if (exported) s->sequenceNodeToMusicSequence();
                s->saveToFile(URL::fileURL(out));
                transcript.take();
                ASSERT_EQ(s->getSaveStatus(), noErr);
                const std::string song = drumSong("read", out);
                for (const std::string note : {"note 2 50 1920 2400 90", "note 9 42 1920 2160 100", "note 15 80 1920 2400 70",
                                               "note 9 38 480 599 110", "note 0 60 0 479 90"}) {
                    EXPECT_NE(song.find(note), std::string::npos) << note << "\n" << song;
                }
                const auto reading = testing_support::midoReading(out);
                ASSERT_TRUE(reading.has_value());
                const auto chunks = chunksOf(*reading);
                for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_LE(chunks[i].channels.size(), 1u) << *reading;
                // The drums' name stands on the track of channel 9, with the new drum note.
                const int drums = chunkWith(chunks, "meta 03 [44 72 75 6D 73]");
                ASSERT_GE(drums, 0) << *reading;
                EXPECT_EQ(chunks[static_cast<std::size_t>(drums)].channels, std::set<int>{9}) << *reading;
                EXPECT_EQ(chunkWith(chunks, " on 9 42 100"), drums) << *reading;
            }
        }
    }
}

// A developer's program that edits velocities and adds a channel-15 part loses nothing, so it
// prints no warning and no error. Before: 6 "Spur Index" warnings and 36 lines of "Fehler:
// -10859 … Falscher Spur Index".
TEST(WriterPlacement, AnEditThatLosesNothingPrintsNoTrackLines) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/song.mid";
    const std::string out = dir.path() + "/out.mid";
    ASSERT_EQ(drumSong("write", in), "");
    auto song = MIDISequence::make();
    testing_support::MidiTranscript transcript;
    song->loadFromFile(URL::fileURL(in));
    song->musicSequenceToSequenceNode();
    for (const auto& track : song->getSequenceNode()->tracks()) {
        for (const auto& note : track->getNotes()) {
            if (note->channel != 9) note->velocity = 99;
        }
    }
    for (int i = 0; i < 6; ++i) song->createNoteEvent(i * 0.5, 15, static_cast<std::uint8_t>(72 + i), 64, 0, 0.5f);
    song->sequenceNodeToMusicSequence();
    song->saveToFile(URL::fileURL(out));
    ASSERT_EQ(song->getSaveStatus(), noErr);
    const Lines lines = transcript.take();
    EXPECT_EQ(linesWith(lines, "Spur Index"), 0u);
    EXPECT_EQ(linesWith(lines, "-10859"), 0u);
    EXPECT_EQ(linesWith(lines, "Warnung"), 0u);
    EXPECT_EQ(linesWith(lines, "Fehler"), 0u);
    const std::string reading = drumSong("read", out);
    for (int i = 0; i < 6; ++i) {
        const std::string note = "note 15 " + std::to_string(72 + i) + " " + std::to_string(i * 240) + " " +
                                 std::to_string(i * 240 + 240) + " 64";
        EXPECT_NE(reading.find(note), std::string::npos) << note << "\n" << reading;
    }
    EXPECT_NE(reading.find("note 0 60 0 479 99"), std::string::npos) << reading;
    EXPECT_NE(reading.find("note 9 38 480 599 110"), std::string::npos) << reading;
}

// The one-node exports pick the track of the node's channel too: on a loaded song of channels
// 0, 1 and 9 the drums' track node is written whole (before, index 9 had no track, and every
// event of the node was left out, with five lines of "Falscher Spur Index").
TEST(WriterPlacement, ATrackNodeOfAChannelTheLoadedSongHasNoIndexForIsWritten) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string in = dir.path() + "/song.mid";
    const std::string out = dir.path() + "/out.mid";
    ASSERT_EQ(drumSong("write", in), "");
    auto song = MIDISequence::make();
    song->loadFromFile(URL::fileURL(in));
    song->musicSequenceToSequenceNode();
    const auto drums = treeTrackOn(*song->getSequenceNode(), 9);
    ASSERT_NE(drums, nullptr);
    testing_support::MidiTranscript transcript;
    song->trackNodeToMusicSequence(drums);
    EXPECT_EQ(leftOut(*song), 0u);
    song->saveToFile(URL::fileURL(out));
    const Lines lines = transcript.take();
    ASSERT_EQ(song->getSaveStatus(), noErr);
    EXPECT_EQ(linesWith(lines, "Falscher Spur Index"), 0u);
    const std::string reading = drumSong("read", out);
    EXPECT_NE(reading.find("note 9 36 0 119 120"), std::string::npos) << reading;
    EXPECT_NE(reading.find("note 9 38 480 599 110"), std::string::npos) << reading;
}

namespace {

using Write = std::function<void(MIDISequence&)>;

const std::vector<std::pair<const char*, Write>>& kindsOfWrite() {
    static const std::vector<std::pair<const char*, Write>> rows = {
        {"note", [](MIDISequence& s) { s.createNoteEvent(1.0, 0, 60, 100, 0, 1.0f); }},
        {"controller", [](MIDISequence& s) { s.createControllerEvent(1.0, 3, 7, 100); }},
        {"pitch wheel", [](MIDISequence& s) { s.createPitchWheelEvent(1.0, 1, 64, 0); }},
        {"system exclusive", [](MIDISequence& s) { s.createSysExEvent(1.0, 3, {0xF0, 0x01, 0xF7}); }},
        {"song position", [](MIDISequence& s) { s.createSystemSongPositionPointerEvent(1.0, 1, 2); }},
        {"timing clock", [](MIDISequence& s) { s.createSystemTimingClockEvent(1.0); }},
        {"text", [](MIDISequence& s) { s.createMetaTextEvent(1.0, "Text"); }},
        {"key signature", [](MIDISequence& s) { s.createMetaKeySignatureEvent(1.0, 2, 0); }},
        {"generic meta", [](MIDISequence& s) { s.createMetaEvent(1.0, 5, {0xFF, 0x06, 0x02, 0x41, 0x42}, 0x06); }},
    };
    return rows;
}

}  // namespace

// Before, a writer without the song's tree printed its line and wrote nothing, and the save then
// wrote the song without the event (an empty file) with status 0.
TEST(WriterPlacement, AWriteWithoutTheTreeIsLeftOutAndTheSavesRefuse) {
    testing_support::TempFolder dir;
    const std::string out = dir.path() + "/out.mid";
    const Bytes old = {'o', 'l', 'd'};
    for (const std::string kind : {"MIDISequence", "MIDISequence16", "MIDIPattern"}) {
        for (const auto& [name, write] : kindsOfWrite()) {
            SCOPED_TRACE(kind + ", " + name);
            std::shared_ptr<MIDISequence> s;
            if (kind == "MIDISequence") s = MIDISequence::make();
            else if (kind == "MIDISequence16") s = MIDISequence::make<MIDISequence16>();
            else s = MIDISequence::make<MIDIPattern>();
            s->setSequenceNodeField(nullptr);
            testing_support::MidiTranscript transcript;
            write(*s);
            EXPECT_EQ(linesWith(transcript.take(), "Die Quell Sequenz ist undefiniert."), 1u);
            EXPECT_EQ(leftOut(*s), 1u);
            for (int save = 0; save < 2; ++save) {
                seq_test::writeFileBytes(out, old);
                s->saveToFile(URL::fileURL(out));
                EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << "save " << save;
                EXPECT_EQ(linesWith(transcript.take(), "nicht gespeichert"), 1u) << "save " << save;
                EXPECT_EQ(seq_test::readFileBytes(out), old) << "save " << save;
            }
            // A tree again, exported as the whole song: the tree takes over the record of the
            // event, so the saves refuse until the caller accepts the loss.
            s->setSequenceNodeField(SequenceNode::make(16));
            EXPECT_EQ(s->getSequenceNode()->lackedEvents, 1u);
            s->sequenceNodeToMusicSequence();
            s->saveToFile(URL::fileURL(out));
            EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
            s->getSequenceNode()->lackedEvents = 0;
            s->sequenceNodeToMusicSequence();
            s->saveToFile(URL::fileURL(out));
            transcript.take();
            EXPECT_EQ(s->getSaveStatus(), noErr);
        }
    }
}

// Before, the caller's own tree put back and exported made the saves write the song without
// the event written while it was away, status 0: the write's record was on the platform
// sequence only, which the export rewrites from the tree. The tree takes the record over now,
// so every save refuses, exported or not, until the caller accepts the loss; a new song (a
// load, create) ends it as it ends every loss of the old song. python3-mido reads the file.
TEST(WriterPlacement, AWriteWithoutTheTreeStaysLeftOutWhenTheTreeComesBack) {
    testing_support::TempFolder dir;
    const std::string out = dir.path() + "/out.mid";
    for (const std::string kind : {"MIDISequence", "MIDISequence16", "MIDIPattern"}) {
        SCOPED_TRACE(kind);
        std::shared_ptr<MIDISequence> s;
        if (kind == "MIDISequence") s = MIDISequence::make();
        else if (kind == "MIDISequence16") s = MIDISequence::make<MIDISequence16>();
        else s = MIDISequence::make<MIDIPattern>();
        testing_support::MidiTranscript transcript;
        s->createNoteEvent(0.0, 0, 60, 100, 0, 1.0f);
        const auto kept = s->getSequenceNode();
        s->setSequenceNodeField(nullptr);
        s->createNoteEvent(1.0, 0, 62, 100, 0, 1.0f);
        s->setSequenceNodeField(kept);
        for (int save = 0; save < 2; ++save) {
            s->sequenceNodeToMusicSequence();
            s->saveToFile(URL::fileURL(out));
            EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << "save " << save;
            EXPECT_EQ(linesWith(transcript.take(), "(Note (Position 1.0, Status 144, Kanal 0))"), 1u) << "save " << save;
        }
        kept->lackedEvents = 0;
        s->sequenceNodeToMusicSequence();
        s->saveToFile(URL::fileURL(out));
        transcript.take();
        ASSERT_EQ(s->getSaveStatus(), noErr);
        if (haveMido()) {
            const auto notes = commandOutput("/usr/bin/python3 -c \"import mido,sys\n"
                                             "print(sorted(m.note for t in mido.MidiFile(sys.argv[1]).tracks for m in t "
                                             "if m.type=='note_on'))\" '" + out + "'");
            EXPECT_EQ(notes.value_or(""), "[60]\n");
        }

        // A new song, made or loaded, holds nothing of the old one, its loss neither.
        for (const std::string next : {"create", "load"}) {
            SCOPED_TRACE(next);
            s->setSequenceNodeField(nullptr);
            s->createNoteEvent(1.0, 0, 62, 100, 0, 1.0f);
            if (next == "create") s->create(16);
            else s->loadFromFile(URL::fileURL(out));
            s->setSequenceNodeField(SequenceNode::make(16));
            s->createNoteEvent(0.0, 0, 64, 100, 0, 1.0f);
            s->sequenceNodeToMusicSequence();
            s->saveToFile(URL::fileURL(out));
            transcript.take();
            EXPECT_EQ(s->getSaveStatus(), noErr);
        }
    }
}

// The record of what the song lacks follows the object from tree to tree until the caller
// accepts the loss or a new song is made or loaded. Before, a tree set after the tree that had
// taken the record over lacked it, and its export and save wrote the song without the event,
// status 0.
TEST(WriterPlacement, WhatTheSongLacksFollowsTheObjectToEveryTreeSetAfter) {
    testing_support::TempFolder dir;
    const std::string out = dir.path() + "/out.mid";
    const std::string song = dir.path() + "/song.mid";
    {
        auto s = MIDISequence::make();
        s->createNoteEvent(0.0, 0, 48, 100, 0, 1.0f);
        s->saveToFile(URL::fileURL(song));
        testing_support::drainMainQueue();
    }
    // Each case ends with the tree whose export and save are judged; `lacks`: they must refuse.
    struct Case {
        const char* name;
        std::function<void(MIDISequence&)> steps;
        bool lacks;
    };
    const auto writeWithoutTree = [](MIDISequence& s) {
        s.setSequenceNodeField(nullptr);
        s.createNoteEvent(1.0, 0, 62, 100, 0, 1.0f);
    };
    const std::vector<Case> cases = {
        {"a write without a tree, then tree B, then tree C",
         [&](MIDISequence& s) {
             writeWithoutTree(s);
             s.setSequenceNodeField(SequenceNode::make(16));
             s.setSequenceNodeField(SequenceNode::make(16));
         },
         true},
        {"tree B, taken away, then tree C",
         [&](MIDISequence& s) {
             writeWithoutTree(s);
             s.setSequenceNodeField(SequenceNode::make(16));
             s.setSequenceNodeField(nullptr);
             s.setSequenceNodeField(SequenceNode::make(16));
         },
         true},
        {"tree B, tree C, then B again (counted once)",
         [&](MIDISequence& s) {
             writeWithoutTree(s);
             const auto b = SequenceNode::make(16);
             s.setSequenceNodeField(b);
             s.setSequenceNodeField(SequenceNode::make(16));
             s.setSequenceNodeField(b);
             EXPECT_EQ(b->lackedEvents, 1u);
         },
         true},
        {"a generic meta write the tree counts as lacked, then another tree",
         [&](MIDISequence& s) {
             s.createMetaEvent(0.0, 2, {0xFF, 0x01}, 0x01);  // shorter than its header
             s.setSequenceNodeField(SequenceNode::make(16));
         },
         true},
        {"the loss accepted on tree B, then tree C",
         [&](MIDISequence& s) {
             writeWithoutTree(s);
             s.setSequenceNodeField(SequenceNode::make(16));
             s.getSequenceNode()->lackedEvents = 0;
             s.setSequenceNodeField(SequenceNode::make(16));
         },
         false},
        {"a new song made after tree B, then tree C",
         [&](MIDISequence& s) {
             writeWithoutTree(s);
             s.setSequenceNodeField(SequenceNode::make(16));
             s.create(16);
             s.setSequenceNodeField(SequenceNode::make(16));
         },
         false},
        {"a song loaded after tree B, then tree C",
         [&](MIDISequence& s) {
             writeWithoutTree(s);
             s.setSequenceNodeField(SequenceNode::make(16));
             s.loadFromFile(URL::fileURL(song));
             s.setSequenceNodeField(SequenceNode::make(16));
         },
         false},
    };
    for (const std::string kind : {"MIDISequence", "MIDISequence16", "MIDIPattern"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(kind + ", " + c.name);
            std::shared_ptr<MIDISequence> s;
            if (kind == "MIDISequence") s = MIDISequence::make();
            else if (kind == "MIDISequence16") s = MIDISequence::make<MIDISequence16>();
            else s = MIDISequence::make<MIDIPattern>();
            testing_support::MidiTranscript transcript;
            c.steps(*s);
            s->createNoteEvent(0.0, 0, 60, 100, 0, 1.0f);
            s->sequenceNodeToMusicSequence();
            s->saveToFile(URL::fileURL(out));
            const Lines lines = transcript.take();
            EXPECT_EQ(s->getSaveStatus(), c.lacks ? kMusicSequenceErr_EventsLeftOut : noErr) << testing::PrintToString(lines);
            EXPECT_EQ(linesWith(lines, "nicht gespeichert"), c.lacks ? 1u : 0u);
            EXPECT_EQ(s->getSequenceNode()->lackedEvents, c.lacks ? 1u : 0u);
        }
    }
}

// A pattern keeps one track whatever the channel of its events: its writers file every event
// there and print no track line for a channel it has no track of its own for. Before, each write
// on a channel above 0 printed "Der Spur Index wurde auf das Maximum (1) gesetzt." though nothing
// was lost. What the writer refuses (a channel past 15) is still refused, with its line.
TEST(WriterPlacement, APatternsWritersPrintNoTrackLinesForItsOneTrack) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string out = dir.path() + "/pattern.mid";
    auto pattern = MIDISequence::make<MIDIPattern>();
    testing_support::MidiTranscript transcript;
    pattern->createNoteEvent(0.0, 5, 60, 100, 0, 1.0f);
    pattern->createControllerEvent(0.5, 9, 7, 90);
    pattern->createNoteEvent(1.0, 15, 62, 80, 0, 1.0f);
    EXPECT_EQ(transcript.take(), Lines{});
    ASSERT_EQ(pattern->getSequenceNode()->getTrackCount(), 1u);
    EXPECT_EQ(pattern->getSequenceNode()->child(0)->eventChildren().size(), 3u);
    pattern->saveToFile(URL::fileURL(out));
    EXPECT_EQ(linesWith(transcript.take(), "Spur Index"), 0u);
    ASSERT_EQ(pattern->getSaveStatus(), noErr);
    const auto reading = testing_support::midoReading(out);
    ASSERT_TRUE(reading.has_value());
    for (const std::string line : {" 0 on 5 60 100\n", " 240 chan B9 07 5A\n", " 480 on 15 62 80\n"}) {
        EXPECT_NE(reading->find(line), std::string::npos) << line << *reading;
    }
    // A channel past 15: the writer's refusal line, no track line.
    pattern->createNoteEvent(2.0, 16, 64, 80, 0, 1.0f);
    const Lines refused = transcript.take();
    EXPECT_EQ(linesWith(refused, "Spur Index"), 0u);
    EXPECT_EQ(linesWith(refused, "Der MIDI Kanal 16 liegt außerhalb von 0 bis 15."), 1u);
    EXPECT_EQ(leftOut(*pattern), 1u);
}
