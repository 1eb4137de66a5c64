// A song loaded from a file and saved again, by every path the library offers, plays like the
// file in a player that merges the tracks: python3-mido's merged timeline (every message, by
// tick, a tick's messages in chunk order) of the saved file is the original's, for songs whose
// order within a tick matters (a GM reset ahead of the programs, one channel's programs and
// bends on three tracks, metas between channel messages, re-struck keys and the pedal, note-offs
// in another chunk, release velocities), in formats 0 and 1, under both load flags. The live
// sequencer sends a tick's channel messages in the same order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <tuple>

#include "midi/live/AUMIDISequencer.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
#include "midi/sequence/PlaybackList.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MergedOrderSongs.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/ProgramRunner.h"
#include "support/SequencerHost.h"
#include "support/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;

// Loads `in` and saves it as `out` one way; false when a step failed.
struct Path {
    const char* name;
    std::function<bool(const std::string& in, const std::string& out)> run;
};

template <class T>
std::shared_ptr<T> loaded(const std::string& in, MusicSequenceLoadFlags flag) {
    auto s = MIDISequence::make<T>();
    s->setLoadFlag(flag);
    s->loadFromFile(URL::fileURL(in));
    return s->getLoadStatus() == noErr ? s : nullptr;
}

bool platformPath(const std::string& in, const std::string& out, MusicSequenceLoadFlags flag) {
    seq_test::OwnedSequence s;
    return MusicSequenceFileLoad(s, URL::fileURL(in), kMusicSequenceFile_MIDIType, flag) == noErr &&
           MusicSequenceFileCreate(s, URL::fileURL(out), kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile,
                                   0) == noErr;
}

template <class T>
bool plainPath(const std::string& in, const std::string& out, MusicSequenceLoadFlags flag) {
    auto s = loaded<T>(in, flag);
    if (!s) return false;
    s->saveToFile(URL::fileURL(out));
    return s->getSaveStatus() == noErr;
}

template <class T>
bool treePath(const std::string& in, const std::string& out, MusicSequenceLoadFlags flag) {
    auto s = loaded<T>(in, flag);
    if (!s) return false;
    s->musicSequenceToSequenceNode();
    s->sequenceNodeToMusicSequence();
    s->saveToFile(URL::fileURL(out));
    return s->getSaveStatus() == noErr;
}

std::vector<Path> paths() {
    constexpr auto kSplit = kMusicSequenceLoadSMF_ChannelsToTracks;
    constexpr auto kKeep = kMusicSequenceLoadSMF_PreserveTracks;
    return {
        {"platform load and MusicSequenceFileCreate, a track per channel",
         [](const auto& in, const auto& out) { return platformPath(in, out, kSplit); }},
        {"platform load and MusicSequenceFileCreate, tracks kept",
         [](const auto& in, const auto& out) { return platformPath(in, out, kKeep); }},
        {"MIDISequence load and save", [](const auto& in, const auto& out) { return plainPath<MIDISequence>(in, out, kSplit); }},
        {"MIDISequence load and save, tracks kept",
         [](const auto& in, const auto& out) { return plainPath<MIDISequence>(in, out, kKeep); }},
        {"MIDISequence tree round trip", [](const auto& in, const auto& out) { return treePath<MIDISequence>(in, out, kSplit); }},
        {"MIDISequence tree round trip, tracks kept",
         [](const auto& in, const auto& out) { return treePath<MIDISequence>(in, out, kKeep); }},
        {"MIDISequence16 tree round trip",
         [](const auto& in, const auto& out) { return treePath<MIDISequence16>(in, out, kSplit); }},
        {"AUMIDISequencer saveMIDIFile",
         [](const auto& in, const auto& out) {
             AUMIDISequencer sequencer;
             if (!sequencer.loadMIDIFile(URL::fileURL(in), true)) return false;
             sequencer.saveMIDIFile(URL::fileURL(out));
             return sequencer.getSequence()->getSaveStatus() == noErr;
         }},
        {"MIDIPattern load and save", [](const auto& in, const auto& out) { return plainPath<MIDIPattern>(in, out, kKeep); }},
        {"MIDIPatternSequence load and save",
         [](const auto& in, const auto& out) { return plainPath<MIDIPatternSequence>(in, out, kKeep); }},
        {"midi-transpose-song",
         [](const auto& in, const auto& out) {
             testing_support::ProgramRun run(QOV_MIDI_EXAMPLE_TRANSPOSE, {in, out}, {}, out + ".run");
             return run.wait() == 0;
         }},
    };
}

// The grid writes its place stamps (channel prefix, sequence number) into every track: they are
// no part of the song.
Lines withoutGridStamps(const Lines& lines) {
    Lines out;
    for (const auto& line : lines) {
        const auto bytes = line.substr(line.find(' ') + 1);
        if (bytes.rfind("FF 20 01", 0) == 0 || bytes.rfind("FF 00 02", 0) == 0) continue;
        out.push_back(line);
    }
    return out;
}

// The notes of every channel but the drums' an octave up, as midi-transpose-song writes them.
Lines transposed(const Lines& lines) {
    Lines out;
    for (auto line : lines) {
        const auto at = line.find(' ');
        const int status = std::stoi(line.substr(at + 1, 2), nullptr, 16);
        if ((status & 0xE0) == 0x80 && (status & 0x0F) != 9) {
            const int key = std::stoi(line.substr(at + 4, 2), nullptr, 16) + 12;
            line.replace(at + 4, 2, fmt::format("{:02X}", key));
        }
        out.push_back(line);
    }
    return out;
}

TEST(SameTickOrder, EverySavePathWritesEachTickAsTheFileOrdersIt) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    const auto songs = merged_order::orderSongs();
    const auto allPaths = paths();
    std::vector<std::string> files;
    struct Run {
        std::string song, path, in, out;
    };
    std::vector<Run> runs;
    for (std::size_t s = 0; s < songs.size(); ++s) {
        const std::string in = dir / ("song" + std::to_string(s) + ".mid");
        seq_test::writeFileBytes(in, songs[s].bytes);
        files.push_back(in);
        for (std::size_t p = 0; p < allPaths.size(); ++p) {
            const std::string out = dir / ("song" + std::to_string(s) + "-path" + std::to_string(p) + ".mid");
            const bool saved = allPaths[p].run(in, out);
            RunLoop::main().runUntilIdle();
            EXPECT_TRUE(saved) << songs[s].name << " / " << allPaths[p].name;
            if (!saved) continue;
            files.push_back(out);
            runs.push_back({songs[s].name, allPaths[p].name, in, out});
        }
    }
    const auto timelines = merged_order::midoTimelines(files);
    ASSERT_EQ(timelines.size(), files.size()) << "python3-mido could not read every file";
    for (const auto& run : runs) {
        SCOPED_TRACE(run.song + " / " + run.path);
        Lines expected = timelines.at(run.in);
        Lines got = timelines.at(run.out);
        if (run.path == std::string("MIDIPatternSequence load and save")) got = withoutGridStamps(got);
        if (run.path == std::string("midi-transpose-song")) expected = transposed(expected);
        EXPECT_EQ(got, expected);
    }
}

// The live sequencer sends each tick's channel messages (notes with their release velocities,
// programs, controllers, bends) in the file's merged order.
TEST(SameTickOrder, TheLiveSequencerSendsEachTickAsTheFileOrdersIt) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    const auto songs = merged_order::orderSongs();
    std::vector<std::string> files;
    for (std::size_t s = 0; s < songs.size(); ++s) {
        files.push_back(dir / ("song" + std::to_string(s) + ".mid"));
        seq_test::writeFileBytes(files.back(), songs[s].bytes);
    }
    const auto timelines = merged_order::midoTimelines(files, true);
    ASSERT_EQ(timelines.size(), files.size());
    for (std::size_t s = 0; s < songs.size(); ++s) {
        SCOPED_TRACE(songs[s].name);
        AUMIDISequencer sequencer;
        auto delegate = std::make_shared<testing_support::RecordingSequencerDelegate>();
        sequencer.setDelegate(delegate);
        ASSERT_TRUE(sequencer.loadMIDIFile(URL::fileURL(files[s]), true));
        sequencer.start(0);
        // The first cycle sends the start's resets; the file follows from the next cycle to the
        // one that sends its last event.
        Lines sent;
        for (std::int64_t cycle = 0; cycle < 4000 && delegate->ends == 0; ++cycle) {
            const auto chain = testing_support::walkChain(sequencer.process(cycle * 512, 512), cycle);
            if (cycle == 0) continue;
            for (const auto& e : chain) {
                std::string bytes;
                for (auto b : e.bytes) bytes += fmt::format("{}{:02X}", bytes.empty() ? "" : " ", b);
                sent.push_back(bytes);
            }
        }
        Lines expected;
        for (const auto& line : timelines.at(files[s])) expected.push_back(line.substr(line.find(' ') + 1));
        EXPECT_EQ(sent, expected);
    }
}

}  // namespace

namespace {

// What a load says of the note-offs that end nothing and the notes that never end: one line,
// through every object that loads a file; nothing for a file without them.
TEST(SameTickOrder, NoteOffsThatEndNothingAndNotesThatNeverEndAreNamedInOneLine) {
    using merged_order::Chunk;
    testing_support::TempFolder dir;
    struct Case {
        const char* name;
        merged_order::Bytes file;
        std::string line;  // after the file's name
    };
    Chunk strays, unended, both, clean;
    strays.at(0, merged_order::off(0, 60, 1)).at(0, merged_order::on(0, 62, 90)).at(480, merged_order::off(0, 62, 2));
    strays.at(960, merged_order::off(0, 64, 3));
    unended.at(0, merged_order::on(0, 60, 100));
    both.at(0, merged_order::off(0, 61, 1)).at(0, merged_order::on(0, 60, 100)).at(0, merged_order::on(0, 64, 100));
    clean.at(0, merged_order::on(0, 60, 100)).at(480, merged_order::off(0, 60, 0));
    const Case cases[] = {
        {"two note-offs that end nothing", merged_order::smf(0, {strays}),
         " ist geladen, aber 2 Note Offs beenden keine klingende Note und fehlen im Song."},
        {"a note that never ends", merged_order::smf(0, {unended}),
         " ist geladen, aber 1 Note endet mit keinem Note Off und klingt bis zum Ende des Songs."},
        {"both", merged_order::smf(0, {both}),
         " ist geladen, aber 1 Note Off beendet keine klingende Note und fehlt im Song; 2 Noten enden mit keinem "
         "Note Off und klingen bis zum Ende des Songs."},
        {"neither", merged_order::smf(0, {clean}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "song.mid";
        seq_test::writeFileBytes(path, c.file);
        const std::string expected =
            c.line.empty() ? "" : "MIDISequence::Warnung: Die MIDI Datei \xE2\x80\x9C" + path + "\xE2\x80\x9D" + c.line;
        const auto lineOf = [&](const std::function<void()>& load) {
            testing_support::MidiTranscript transcript;
            load();
            for (const auto& line : transcript.take()) {
                if (line.find("ist geladen") != std::string::npos) return line;
            }
            return std::string();
        };
        EXPECT_EQ(lineOf([&] { loaded<MIDISequence>(path, kMusicSequenceLoadSMF_ChannelsToTracks); }), expected);
        EXPECT_EQ(lineOf([&] { loaded<MIDIPattern>(path, kMusicSequenceLoadSMF_PreserveTracks); }), expected);
        EXPECT_EQ(lineOf([&] {
                      AUMIDISequencer sequencer;
                      sequencer.loadMIDIFile(URL::fileURL(path), true);
                  }),
                  expected);
    }
}

}  // namespace

namespace {

// The MIDI bytes of render events, in their order.
template <class Events, class BytesOf>
Lines midiLines(const Events& events, BytesOf bytesOf) {
    Lines out;
    for (const auto& e : events) {
        const auto [data, length, midi] = bytesOf(e);
        if (!midi) continue;
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) bytes += fmt::format("{}{:02X}", bytes.empty() ? "" : " ", data[i]);
        out.push_back(bytes);
    }
    return out;
}

// Saves `m` and plays it by every path: python3-mido's merged timeline of the saved file, the
// tree's conversion, its record list, the platform sequence's conversion and the live
// sequencer each give `expected` (the MIDI bytes in their order).
void expectPlaysAsSaved(MIDISequence& m, const testing_support::TempFolder& dir, const Lines& expected) {
    const std::string out = dir / "edited.mid";
    m.saveToFile(URL::fileURL(out));
    ASSERT_EQ(m.getSaveStatus(), noErr);
    Lines saved;
    const auto timelines = merged_order::midoTimelines({out}, true);
    ASSERT_EQ(timelines.count(out), 1u);
    for (const auto& line : timelines.at(out)) saved.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(saved, expected) << "the saved file";
    EXPECT_EQ(midiLines(m.nodesToAUMIDIEvent(48000),
                        [](const auto& e) {
                            return std::tuple{e->data(), static_cast<std::size_t>(e->length()),
                                              e->event().eventType == AURenderEventType::MIDI};
                        }),
              expected)
        << "the tree's conversion";
    EXPECT_EQ(midiLines(m.nodesToAUMIDIEventRecords(48000),
                        [](const AUMIDIEvent& r) {
                            return std::tuple{r.data, static_cast<std::size_t>(r.length),
                                              r.eventType == AURenderEventType::MIDI};
                        }),
              expected)
        << "the tree's record list";
    const PlaybackList list = m.importForPlayback(48000);
    Lines imported;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].type != AURenderEventType::MIDI) continue;
        std::string bytes;
        for (std::size_t b = 0; b < list[i].length; ++b)
            bytes += fmt::format("{}{:02X}", bytes.empty() ? "" : " ", list[i].data[b]);
        imported.push_back(bytes);
    }
    EXPECT_EQ(imported, expected) << "the platform sequence's conversion";
    AUMIDISequencer sequencer;
    auto delegate = std::make_shared<testing_support::RecordingSequencerDelegate>();
    sequencer.setDelegate(delegate);
    sequencer.loadSequence(m.getMusicSequence());
    sequencer.start(0);
    Lines sent;
    for (std::int64_t cycle = 0; cycle < 400 && delegate->ends == 0; ++cycle) {
        const auto chain = testing_support::walkChain(sequencer.process(cycle * 512, 512), cycle);
        if (cycle == 0) continue;
        for (const auto& e : chain) {
            std::string bytes;
            for (auto b : e.bytes) bytes += fmt::format("{}{:02X}", bytes.empty() ? "" : " ", b);
            sent.push_back(bytes);
        }
    }
    EXPECT_EQ(sent, expected) << "the live sequencer";
}

// A song edited after its load plays as its save writes it: a note written at the tick where a
// loaded note of its key ends, or copied there with the places it had, is struck after that
// note's off, by the live sequencer and by every playback conversion (the tree's, its record
// list, the platform sequence's), as python3-mido hears the saved file. Struck first, the note
// would sound for no time (the off that follows releases the key).
TEST(SameTickOrder, AnEditedSongPlaysAsItsSaveWritesIt) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    using merged_order::Chunk;
    testing_support::TempFolder dir;
    Chunk beat;
    beat.at(0, merged_order::on(0, 60, 100)).at(480, merged_order::off(0, 60, 64));
    const std::string in = dir / "beat.mid";
    seq_test::writeFileBytes(in, merged_order::smf(0, {beat}));
    struct Case {
        const char* name;
        std::function<void(MIDISequence&)> edit;
        Lines expected;
    };
    const Case cases[] = {
        {"a note written into the platform track on the second beat",
         [](MIDISequence& m) {
             ASSERT_EQ(seq_test::note(m.getTrack(0), 1.0, 0, 60, 90, 1.0f, 3), noErr);
             m.musicSequenceToSequenceNode();
         },
         {"90 3C 64", "80 3C 40", "90 3C 5A", "80 3C 03"}},
        {"the first beat copied in before the rest",
         [](MIDISequence& m) {
             ASSERT_EQ(MusicTrackCopyInsert(m.getTrack(0), 0.0, 1.0, m.getTrack(0), 1.0), noErr);
             m.musicSequenceToSequenceNode();
         },
         {"90 3C 64", "80 3C 40", "90 3C 64", "80 3C 40"}},
        {"a note node added to the tree on the second beat",
         [](MIDISequence& m) {
             m.getSequenceNode()->getTrack(0)->addEvent(MidiNoteEvent::make(1.0, 1.0f, 0, 60, 90, 3));
             m.sequenceNodeToMusicSequence();
         },
         {"90 3C 64", "80 3C 40", "90 3C 5A", "80 3C 03"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = loaded<MIDISequence>(in, kMusicSequenceLoadSMF_ChannelsToTracks);
        ASSERT_TRUE(m);
        m->musicSequenceToSequenceNode();
        c.edit(*m);
        expectPlaysAsSaved(*m, dir, c.expected);
    }
}

}  // namespace

namespace {

// Every kind of edit that puts a note where an earlier note of its channel and key ends plays
// as its save writes it, by every playback path: a note of another song whose places happen to
// lie inside the note it meets, a bar copied twice, a zero-length note, two notes of one key,
// a note beside a note of its key on another channel (which it leaves alone); a file that
// itself strikes the key again before the off plays in its own order.
TEST(SameTickOrder, EveryNoteMeetingTheEndOfANoteOfItsKeyPlaysAsItsSaveWritesIt) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    using merged_order::Chunk;
    using merged_order::off;
    using merged_order::on;
    testing_support::TempFolder dir;
    Chunk beat, under, twice, zero, channels, restruck, other;
    beat.at(0, on(0, 60, 100)).at(480, off(0, 60, 64));
    under.at(0, on(0, 60, 100));
    for (int k = 0; k < 3; ++k) under.at(120 * k, on(0, 62 + k, 80)).at(120 * k + 60, off(0, 62 + k, 0));
    under.at(480, off(0, 60, 64));
    twice.at(0, on(0, 60, 100)).at(0, on(0, 60, 90)).at(480, off(0, 60, 64)).at(480, off(0, 60, 30));
    zero.at(0, on(0, 60, 100)).at(0, off(0, 60, 1)).at(240, on(0, 60, 90)).at(480, off(0, 60, 64));
    channels.at(0, on(1, 60, 100)).at(0, on(0, 60, 90)).at(240, off(0, 60, 64)).at(480, off(1, 60, 30));
    restruck.at(0, on(0, 60, 100)).at(480, on(0, 60, 90)).at(480, off(0, 60, 64)).at(960, off(0, 60, 30));
    other.at(0, on(0, 67, 1)).at(0, on(0, 69, 1)).at(0, on(0, 60, 90)).at(240, off(0, 67, 0)).at(240, off(0, 69, 0));
    other.at(240, off(0, 60, 30));
    const merged_order::Bytes otherSong = merged_order::smf(0, {other});
    const auto copy = [](double from, double to, double at) {
        return [=](MIDISequence& m) {
            ASSERT_EQ(MusicTrackCopyInsert(m.getTrack(0), from, to, m.getTrack(0), at), noErr);
            m.musicSequenceToSequenceNode();
        };
    };
    struct Case {
        const char* name;
        Chunk file;
        std::function<void(MIDISequence&)> edit;
        Lines expected;
    };
    const Case cases[] = {
        {"a bar of another song whose places lie inside the note it meets", under,
         [&](MIDISequence& m) {
             seq_test::OwnedSequence from;
             ASSERT_EQ(MusicSequenceFileLoadData(from, otherSong, 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
             ASSERT_EQ(MusicTrackCopyInsert(from.track(0), 0.0, 1.0, m.getTrack(0), 1.0), noErr);
             m.musicSequenceToSequenceNode();
         },
         {"90 3C 64", "90 3E 50", "80 3E 00", "90 3F 50", "80 3F 00", "90 40 50", "80 40 00", "90 43 01", "90 45 01",
          "80 3C 40", "90 3C 5A", "80 43 00", "80 45 00", "80 3C 1E"}},
        {"a bar copied in after itself twice", beat,
         [&](MIDISequence& m) {
             copy(0.0, 1.0, 1.0)(m);
             copy(0.0, 1.0, 1.0)(m);
         },
         {"90 3C 64", "80 3C 40", "90 3C 64", "80 3C 40", "90 3C 64", "80 3C 40"}},
        {"two notes of one key copied onto their own ends", twice, copy(0.0, 1.0, 1.0),
         {"90 3C 64", "90 3C 5A", "80 3C 40", "80 3C 1E", "90 3C 64", "90 3C 5A", "80 3C 40", "80 3C 1E"}},
        {"a zero-length note copied onto the end of a note of its key", zero, copy(0.0, 0.25, 1.0),
         {"90 3C 64", "80 3C 01", "90 3C 5A", "80 3C 40", "90 3C 64", "80 3C 01"}},
        {"a note copied onto the end of a note of its key on another channel keeps its place", channels,
         copy(0.0, 0.5, 1.0), {"91 3C 64", "90 3C 5A", "80 3C 40", "90 3C 5A", "81 3C 1E", "80 3C 40"}},
        {"a file that strikes the key again before the off", restruck, [](MIDISequence&) {},
         {"90 3C 64", "90 3C 5A", "80 3C 40", "80 3C 1E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "song.mid";
        seq_test::writeFileBytes(in, merged_order::smf(0, {c.file}));
        auto m = loaded<MIDISequence>(in, kMusicSequenceLoadSMF_ChannelsToTracks);
        ASSERT_TRUE(m);
        m->musicSequenceToSequenceNode();
        c.edit(*m);
        expectPlaysAsSaved(*m, dir, c.expected);
    }
}

}  // namespace
