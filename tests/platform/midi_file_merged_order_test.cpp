// Standard MIDI Files read and written in the order a player that merges the chunks hears them:
// notes paired across chunks as python3-mido's merged playback pairs them, note-offs that end
// nothing and notes that never end counted, each event's place kept and given back, and the
// writer's chunk layout (an event leaves its track's chunk only where the order needs it, never
// into the tempo chunk; a file of kept tracks comes back chunk for chunk).
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MergedOrderSongs.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using merged_order::Chunk;
using merged_order::controller;
using merged_order::off;
using merged_order::on;
using merged_order::program;
using merged_order::smf;
using seq_test::OwnedSequence;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The notes of a sequence as mido_merged_notes.py prints a player's: "on off channel key" in
// ticks at 480 a beat, sorted.
std::string notesOf(const OwnedSequence& s) {
    std::vector<std::tuple<long long, long long, int, int>> notes;
    auto tick = [](double beats) { return std::llround(beats * 480); };
    for (UInt32 i = 0; i < s.count(); ++i) {
        for (const auto& line : seq_test::events(s.track(i))) {
            double at = 0;
            float duration = 0;
            int channel = 0, key = 0, velocity = 0, release = 0;
            if (std::sscanf(line.c_str(), "%lf note %d %d %d %d %f", &at, &channel, &key, &velocity, &release,
                            &duration) == 6)
                notes.emplace_back(tick(at), tick(at + duration), channel, key);
        }
    }
    std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<2>(a), std::get<3>(a), std::get<1>(a)) <
               std::tie(std::get<0>(b), std::get<2>(b), std::get<3>(b), std::get<1>(b));
    });
    std::string out;
    for (const auto& [start, end, channel, key] : notes) out += fmt::format("{} {} {} {}\n", start, end, channel, key);
    return out;
}

// What a python3-mido script of the fixtures prints for `path` (a timeline without its
// heading line).
std::string merged(const std::string& script, const std::string& path) {
    std::string out = testing_support::commandOutput("/usr/bin/python3 '" + testing_support::fixturePath("smf") + "/" +
                                                     script + "' '" + path + "'")
                          .value_or("(python3-mido failed)");
    if (out.rfind("== ", 0) == 0) out.erase(0, out.find('\n') + 1);
    return out;
}

MusicSequenceLoadReport reportOf(const OwnedSequence& s) {
    MusicSequenceLoadReport report{99, 99};
    EXPECT_EQ(MusicSequenceGetLoadReport(s, &report), noErr);
    return report;
}

Bytes save(MusicSequence s, MusicSequenceFileFlags flags = kMusicSequenceFileFlags_EraseFile) {
    Bytes out;
    EXPECT_EQ(MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, flags, 0, &out), noErr);
    return out;
}

}  // namespace

// A note-off ends the oldest sounding note of its channel and key, whichever chunk holds either,
// as a player that merges the chunks pairs them; a note keeps the release velocity of its off.
TEST(MidiFileMergedOrder, NotesPairAcrossChunksAsAMergingPlayerPairsThem) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    struct Case {
        const char* name;
        Bytes file;
    };
    std::vector<Case> cases;
    {
        Chunk a, b;
        a.at(0, on(0, 60, 100));
        b.at(480, off(0, 60, 50));
        cases.push_back({"the off in the next chunk", smf(1, {a, b})});
    }
    {
        Chunk a, b;
        a.at(960, off(0, 60, 1));
        b.at(0, on(0, 60, 100));
        cases.push_back({"the off in an earlier chunk, at a later tick", smf(1, {a, b})});
    }
    {
        Chunk a, b;
        a.at(0, on(0, 60, 100)).at(960, off(0, 60, 2));
        b.at(240, on(0, 60, 90)).at(480, off(0, 60, 3));
        cases.push_back({"one key sounding in two chunks at once", smf(1, {a, b})});
    }
    {
        Chunk a, b, c;
        a.at(0, on(1, 40, 100)).at(0, on(1, 41, 100));
        b.at(120, on(1, 40, 100)).at(960, on(2, 40, 80));
        c.at(480, off(1, 40, 10)).at(480, off(1, 41, 11)).at(720, off(1, 40, 12)).at(1200, off(2, 40, 13));
        cases.push_back({"two chunks of notes, their offs in a third", smf(1, {a, b, c})});
    }
    {
        Chunk all;
        all.at(0, on(0, 60, 100)).at(480, on(0, 60, 90)).at(480, off(0, 60, 64)).at(960, off(0, 60, 30));
        cases.push_back({"a key struck again before its off, format 0", smf(0, {all})});
    }
    testing_support::TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "notes.mid";
        seq_test::writeFileBytes(path, c.file);
        const std::string played = merged("mido_merged_notes.py", path);
        for (MusicSequenceLoadFlags flags : {kMusicSequenceLoadSMF_PreserveTracks, kMusicSequenceLoadSMF_ChannelsToTracks}) {
            SCOPED_TRACE(flags);
            OwnedSequence s;
            ASSERT_EQ(MusicSequenceFileLoadData(s, c.file, 0, flags), noErr);
            EXPECT_EQ(notesOf(s), played);
            const MusicSequenceLoadReport report = reportOf(s);
            EXPECT_EQ(report.strayNoteOffs, 0u);
            EXPECT_EQ(report.unendedNotes, 0u);
            // What a save writes, a merged player hears as it heard the file.
            const std::string out = dir / "notes-out.mid";
            seq_test::writeFileBytes(out, save(s));
            EXPECT_EQ(merged("mido_merged_timeline.py", out), merged("mido_merged_timeline.py", path));
        }
    }
    // The release velocity is the note's own off's.
    OwnedSequence s;
    ASSERT_EQ(MusicSequenceFileLoadData(s, cases[0].file, 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    EXPECT_EQ(seq_test::events(s.track(0)), (std::vector<std::string>{"0 note 0 60 100 50 1"}));
}

// A note-off that ends no sounding note is left out, and a note no note-off ends lasts to the
// end of the song (the latest end of track, where a player stops); the load counts both.
TEST(MidiFileMergedOrder, StrayNoteOffsAreLeftOutAndUnendedNotesEndWithTheSong) {
    Chunk a, b;
    a.at(0, off(0, 50, 64)).at(0, on(0, 60, 100)).at(240, off(0, 50, 1)).at(480, controller(0, 7, 90));
    b.at(0, on(1, 40, 80)).at(480, off(1, 40, 0)).at(1920, controller(1, 7, 90));
    const Bytes file = smf(1, {a, b});
    for (MusicSequenceLoadFlags flags : {kMusicSequenceLoadSMF_PreserveTracks, kMusicSequenceLoadSMF_ChannelsToTracks}) {
        SCOPED_TRACE(flags);
        OwnedSequence s;
        ASSERT_EQ(MusicSequenceFileLoadData(s, file, 0, flags), noErr);
        const MusicSequenceLoadReport report = reportOf(s);
        EXPECT_EQ(report.strayNoteOffs, 2u);
        EXPECT_EQ(report.unendedNotes, 1u);
        EXPECT_EQ(notesOf(s), "0 1920 0 60\n0 480 1 40\n");
        // Saved and read again: nothing more to count.
        OwnedSequence back;
        ASSERT_EQ(MusicSequenceFileLoadData(back, save(s), 0, flags), noErr);
        const MusicSequenceLoadReport again = reportOf(back);
        EXPECT_EQ(again.strayNoteOffs, 0u);
        EXPECT_EQ(again.unendedNotes, 0u);
        EXPECT_EQ(notesOf(back), notesOf(s));
    }
    OwnedSequence made;
    const MusicSequenceLoadReport none = reportOf(made);
    EXPECT_EQ(none.strayNoteOffs, 0u);
    EXPECT_EQ(none.unendedNotes, 0u);
}

// With a track per channel, the save moves only what the order needs: General MIDI's reset,
// read onto the track of system-exclusive messages, goes back into the chunk of the first
// program it must precede; the tempo chunk takes no channel message. A file read with its
// tracks kept comes back chunk for chunk (a note-off in its note's chunk).
TEST(MidiFileMergedOrder, TheWriterMovesOnlyWhatTheOrderNeeds) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    const auto songs = merged_order::orderSongs();
    for (const auto& song : songs) {
        SCOPED_TRACE(song.name);
        const std::string in = dir / "in.mid";
        seq_test::writeFileBytes(in, song.bytes);
        // Kept tracks: the same chunks (a format-1 file's; a format-0 file's one chunk is its only track).
        OwnedSequence kept;
        ASSERT_EQ(MusicSequenceFileLoadData(kept, song.bytes, 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
        const std::string keptOut = dir / "kept.mid";
        seq_test::writeFileBytes(keptOut, save(kept));
        const auto original = testing_support::midoReading(in);
        const auto written = testing_support::midoReading(keptOut);
        ASSERT_TRUE(original && written);
        // (A note's off goes into its note's chunk: a file that has it in another comes back
        // with it there, as a merged player hears it all the same.)
        if (song.bytes[9] == 1 && song.name != "note-offs in another chunk") EXPECT_EQ(*written, *original);
        // A track per channel: no channel message in the tempo chunk.
        OwnedSequence split;
        ASSERT_EQ(MusicSequenceFileLoadData(split, song.bytes, 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
        const std::string splitOut = dir / "split.mid";
        seq_test::writeFileBytes(splitOut, save(split));
        const auto reading = testing_support::midoReading(splitOut);
        ASSERT_TRUE(reading);
        std::istringstream lines(*reading);
        for (std::string line; std::getline(lines, line);) {
            const bool channel = line.find(" on ") != std::string::npos || line.find(" off ") != std::string::npos ||
                                 line.find(" chan ") != std::string::npos || line.find(" sysex ") != std::string::npos;
            EXPECT_FALSE(line.rfind("0 ", 0) == 0 && channel) << "in the tempo chunk: " << line;
        }
    }
    // The GM song of format 1, a track per channel: the tracks are the tempo track, channels 0, 1
    // and 9, then the system-exclusive track; only the reset moves, into channel 0's chunk (2).
    OwnedSequence split;
    ASSERT_EQ(MusicSequenceFileLoadData(split, songs[0].bytes, 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
    ASSERT_EQ(split.count(), 4u);
    const std::string out = dir / "gm.mid";
    seq_test::writeFileBytes(out, save(split));
    EXPECT_EQ(testing_support::midoReading(out).value_or(""),
              "type 1 tracks 5 ppq 480\n"
              "0 0 meta 03 [53 6F 6E 67]\n"
              "0 0 meta 58 [04 02 18 08]\n"
              "0 0 tempo 500000\n"
              "1 0 chan C0 05\n"
              "1 0 on 0 60 100\n"
              "1 0 sysex [7E 7F 09 01]\n"
              "1 480 off 0 60 64\n"
              "2 0 chan C1 21\n"
              "2 0 on 1 40 90\n"
              "2 480 off 1 40 40\n"
              "2 480 on 1 43 90\n"
              "2 960 off 1 43 1\n"
              "3 0 on 9 36 100\n"
              "3 240 off 9 36 127\n");
}

// Two tracks whose places go against their order (the later track holds the earlier events of
// a tick): the save keeps the places' order, moving an event; with the flag that keeps every
// track's events in its chunk, each chunk keeps its own and the tracks' order stands.
TEST(MidiFileMergedOrder, PlacesOrderATickAndTheKeepChunksFlagKeepsEachTrack) {
    Chunk a, b;
    a.at(0, program(0, 1)).at(0, controller(0, 7, 1));
    b.at(0, program(1, 2)).at(0, controller(1, 7, 2));
    OwnedSequence loaded;
    ASSERT_EQ(MusicSequenceFileLoadData(loaded, smf(1, {a, b}), 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    ASSERT_EQ(loaded.count(), 2u);
    // The same events, the first chunk's track now second: copied into a new track, the original gone.
    MusicTrack moved = loaded.newTrack();
    ASSERT_EQ(MusicTrackMerge(loaded.track(0), 0.0, kMusicTimeStamp_EndOfTrack, moved, 0.0), noErr);
    ASSERT_EQ(MusicSequenceDisposeTrack(loaded, loaded.track(0)), noErr);
    ASSERT_EQ(seq_test::events(loaded.track(1)), (std::vector<std::string>{"0 chan C0 1 0", "0 chan B0 7 1"}));
    const auto chunksOf = [](const Bytes& file) {
        std::vector<Bytes> chunks;
        for (std::size_t at = 14; at + 8 <= file.size();) {
            const std::size_t n = (std::size_t{file[at + 4]} << 24) | (file[at + 5] << 16) | (file[at + 6] << 8) | file[at + 7];
            chunks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                file.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
            at += 8 + n;
        }
        return chunks;
    };
    const Bytes end = {0x00, 0xFF, 0x2F, 0x00};
    // In the places' order: channel 0's two messages go first, into the first chunk.
    EXPECT_EQ(chunksOf(save(loaded)),
              (std::vector<Bytes>{end, {0x00, 0xC0, 0x01, 0x00, 0xB0, 0x07, 0x01, 0x00, 0xC1, 0x02, 0x00, 0xB1, 0x07, 0x02,
                                        0x00, 0xFF, 0x2F, 0x00},
                                  end}));
    // Every track in its chunk.
    EXPECT_EQ(chunksOf(save(loaded, kMusicSequenceFileFlags_EraseFile | kMusicSequenceFileFlags_KeepTrackChunks)),
              (std::vector<Bytes>{end, {0x00, 0xC1, 0x02, 0x00, 0xB1, 0x07, 0x02, 0x00, 0xFF, 0x2F, 0x00},
                                  {0x00, 0xC0, 0x01, 0x00, 0xB0, 0x07, 0x01, 0x00, 0xFF, 0x2F, 0x00}}));
}

// The places of a read event, and of one a caller writes, through the service's calls.
TEST(MidiFileMergedOrder, PlacesAreReadWrittenAndCopied) {
    Chunk a, b;
    a.at(0, on(0, 60, 100)).at(480, off(0, 60, 7));
    b.at(0, program(1, 5)).at(480, controller(1, 7, 1));
    OwnedSequence s;
    ASSERT_EQ(MusicSequenceFileLoadData(s, smf(1, {a, b}), 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    const auto placesOf = [](MusicTrack track) {
        std::vector<std::string> out;
        MusicEventIterator it = nullptr;
        NewMusicEventIterator(track, &it);
        Boolean has = 0;
        while (MusicEventIteratorHasCurrentEvent(it, &has) == noErr && has) {
            MusicEventPlace place{};
            EXPECT_EQ(MusicEventIteratorGetEventPlace(it, &place), noErr);
            out.push_back(fmt::format("{} {}", place.place, place.endPlace));
            MusicEventIteratorNextEvent(it);
        }
        MusicEventPlace none{};
        EXPECT_EQ(MusicEventIteratorGetEventPlace(it, &none), kAudioToolboxErr_EndOfTrack);
        DisposeMusicEventIterator(it);
        return out;
    };
    // Merged order: the note (1) and the program (2) at tick 0, the note's off (3) and the
    // controller (4) at tick 480.
    EXPECT_EQ(placesOf(s.track(0)), (std::vector<std::string>{"1 3"}));
    EXPECT_EQ(placesOf(s.track(1)), (std::vector<std::string>{"2 0", "4 0"}));
    // A copy keeps them.
    MusicTrack copy = s.newTrack();
    ASSERT_EQ(MusicTrackMerge(s.track(0), 0.0, 10.0, copy, 0.0), noErr);
    EXPECT_EQ(placesOf(copy), (std::vector<std::string>{"1 3"}));
    // An event a caller writes has none, unless the places for the thread's next write are set.
    ASSERT_EQ(seq_test::note(copy, 2.0, 0, 62, 90, 1.0f, 3), noErr);
    EXPECT_EQ(placesOf(copy), (std::vector<std::string>{"1 3", "0 0"}));
    const MusicEventPlace given{9, 11};
    ASSERT_EQ(MusicSequenceSetNextEventPlace(&given), noErr);
    ASSERT_EQ(seq_test::note(copy, 2.0, 0, 64, 90, 1.0f, 3), noErr);
    EXPECT_EQ(placesOf(copy), (std::vector<std::string>{"1 3", "0 0", "9 11"}));
    // Used up by that write, refused or not; a channel message has no end; a place holds 24 bits.
    ASSERT_EQ(MusicSequenceSetNextEventPlace(&given), noErr);
    EXPECT_EQ(seq_test::channel(copy, 3.0, 0xB0, 0x80, 2), -50);
    ASSERT_EQ(seq_test::channel(copy, 3.0, 0xB0, 1, 2), noErr);
    EXPECT_EQ(placesOf(copy).back(), "0 0");
    ASSERT_EQ(MusicSequenceSetNextEventPlace(&given), noErr);
    ASSERT_EQ(seq_test::channel(copy, 3.0, 0xB0, 1, 3), noErr);
    EXPECT_EQ(placesOf(copy).back(), "9 0");
    const MusicEventPlace tooLarge{kMusicEventPlace_Max + 1, 0};
    EXPECT_EQ(MusicSequenceSetNextEventPlace(&tooLarge), -50);
    // Read with its place in one call.
    MusicEventIterator it = nullptr;
    ASSERT_EQ(NewMusicEventIterator(s.track(1), &it), noErr);
    MusicEventPlace place{};
    MusicTimeStamp time = -1;
    ASSERT_EQ(MusicEventIteratorGetEventInfoAndPlace(it, &time, nullptr, nullptr, nullptr, &place), noErr);
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(place.place, 2u);
    DisposeMusicEventIterator(it);
    std::uint16_t channels = 0;
    EXPECT_EQ(MusicTrackGetVoiceChannels(s.track(1), &channels), noErr);
    EXPECT_EQ(channels, 1u << 1);
    EXPECT_EQ(MusicTrackGetVoiceChannels(copy, &channels), noErr);
    EXPECT_EQ(channels, 1u << 0);
    EXPECT_EQ(MusicTrackGetVoiceChannels(s.newTrack(), &channels), noErr);
    EXPECT_EQ(channels, 0u);
}

// A note copied or moved (with the places it had) onto the tick where an earlier note of its
// channel and key ends is struck after that note's off, as the file would have it written
// without places: its place was not read at that tick, and struck first the note would sound
// for no time in a player (the off that follows releases the key). python3-mido's merged timeline
// of the saved file is the judge.
TEST(MidiFileMergedOrder, ANoteCopiedOrMovedOntoTheEndOfANoteOfItsKeyIsStruckAfterThatNotesOff) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    // A whole note in the first bar; a quarter note of the same key on the third beat of the
    // second bar.
    Chunk bars;
    bars.at(0, on(0, 60, 100)).at(1920, off(0, 60, 64)).at(2880, on(0, 60, 90)).at(3360, off(0, 60, 30));
    const Bytes file = smf(0, {bars});
    struct Case {
        const char* name;
        MusicSequenceLoadFlags flag;
        std::function<void(OwnedSequence&)> edit;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> duplicated = {"0 90 3C 64",    "1920 80 3C 40", "1920 90 3C 64",
                                                 "3840 80 3C 40", "4800 90 3C 5A", "5280 80 3C 1E"};
    const Case cases[] = {
        {"the first bar copied in before the second, a track per channel", kMusicSequenceLoadSMF_ChannelsToTracks,
         [](OwnedSequence& s) { ASSERT_EQ(MusicTrackCopyInsert(s.track(0), 0.0, 4.0, s.track(0), 4.0), noErr); },
         duplicated},
        {"the first bar copied in before the second, tracks kept", kMusicSequenceLoadSMF_PreserveTracks,
         [](OwnedSequence& s) { ASSERT_EQ(MusicTrackCopyInsert(s.track(0), 0.0, 4.0, s.track(0), 4.0), noErr); },
         duplicated},
        {"the first bar merged onto the second", kMusicSequenceLoadSMF_ChannelsToTracks,
         [](OwnedSequence& s) { ASSERT_EQ(MusicTrackMerge(s.track(0), 0.0, 4.0, s.track(0), 4.0), noErr); },
         {"0 90 3C 64", "1920 80 3C 40", "1920 90 3C 64", "2880 90 3C 5A", "3360 80 3C 1E", "3840 80 3C 40"}},
        {"the second bar's note moved back onto the end of the first", kMusicSequenceLoadSMF_ChannelsToTracks,
         [](OwnedSequence& s) { ASSERT_EQ(MusicTrackMoveEvents(s.track(0), 6.0, 8.0, -2.0), noErr); },
         {"0 90 3C 64", "1920 80 3C 40", "1920 90 3C 5A", "2400 80 3C 1E"}},
        {"the first bar's note moved onto the end of the second bar's", kMusicSequenceLoadSMF_ChannelsToTracks,
         [](OwnedSequence& s) { ASSERT_EQ(MusicTrackMoveEvents(s.track(0), 0.0, 4.0, 7.0), noErr); },
         {"2880 90 3C 5A", "3360 80 3C 1E", "3360 90 3C 64", "5280 80 3C 40"}},
        {"a bar of another song (its places from 1 up) copied in before the second",
         kMusicSequenceLoadSMF_ChannelsToTracks,
         [&](OwnedSequence& s) {
             OwnedSequence other;
             ASSERT_EQ(MusicSequenceFileLoadData(other, file, 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
             ASSERT_EQ(MusicTrackCopyInsert(other.track(0), 0.0, 4.0, s.track(0), 4.0), noErr);
         },
         duplicated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedSequence s;
        ASSERT_EQ(MusicSequenceFileLoadData(s, file, 0, c.flag), noErr);
        c.edit(s);
        const std::string out = dir / "edited.mid";
        seq_test::writeFileBytes(out, save(s));
        EXPECT_EQ(merged_order::midoTimelines({out}, true)[out], c.expected);
    }
}

// Where a note meets the end of an earlier note of its channel and key after an edit: every
// note of the key that ends there goes first, a note of another channel or key keeps its place,
// a zero-length note too, a bar copied twice, a note of another song whose places happen to lie
// inside the note it meets, and notes written without places on two tracks of one channel. A
// file that itself strikes the key again before the off (read from the file) keeps that order.
// python3-mido's merged timeline of the saved file is the judge.
TEST(MidiFileMergedOrder, EveryNoteThatMeetsTheEndOfANoteOfItsKeyIsStruckAfterItsOff) {
    if (!testing_support::haveMido()) GTEST_SKIP() << "python3-mido is not installed";
    testing_support::TempFolder dir;
    Chunk whole;
    whole.at(0, on(0, 60, 100)).at(1920, off(0, 60, 64));
    Chunk twice;
    twice.at(0, on(0, 60, 100)).at(0, on(0, 60, 90)).at(1920, off(0, 60, 64)).at(1920, off(0, 60, 30));
    Chunk channels;
    channels.at(0, on(1, 60, 100)).at(0, on(0, 60, 90)).at(480, off(0, 60, 64)).at(1920, off(1, 60, 30));
    Chunk zero;
    zero.at(0, on(0, 60, 100)).at(0, off(0, 60, 1)).at(480, on(0, 60, 90)).at(1920, off(0, 60, 64));
    // A whole note under a run of other keys, so that its off's place lies far from its start's.
    Chunk under;
    under.at(0, on(0, 60, 100));
    for (int k = 0; k < 6; ++k) under.at(240 * k, on(0, 62 + k, 80)).at(240 * k + 120, off(0, 62 + k, 0));
    under.at(1920, off(0, 60, 64));
    Chunk other;
    other.at(0, on(0, 67, 1)).at(0, on(0, 69, 1)).at(0, on(0, 60, 90)).at(480, off(0, 67, 0)).at(480, off(0, 69, 0));
    other.at(480, off(0, 60, 30));
    Chunk restruck;
    restruck.at(0, on(0, 60, 100)).at(1920, on(0, 60, 90)).at(1920, off(0, 60, 64)).at(2400, off(0, 60, 30));
    const Bytes otherSong = smf(0, {other});
    // The same across two chunks, a note-off that ends nothing between.
    Chunk struckHere, endedThere;
    struckHere.at(0, on(0, 60, 100)).at(480, on(0, 60, 90));
    endedThere.at(480, off(0, 61, 1)).at(480, off(0, 60, 64)).at(960, off(0, 60, 30));
    struct Case {
        const char* name;
        Bytes file;
        MusicSequenceLoadFlags flag;
        MusicSequenceFileFlags saveFlags;
        std::function<void(OwnedSequence&)> edit;
        std::vector<std::string> expected;
    };
    constexpr auto kSplit = kMusicSequenceLoadSMF_ChannelsToTracks;
    constexpr auto kErase = kMusicSequenceFileFlags_EraseFile;
    auto copyBar = [](OwnedSequence& s) { ASSERT_EQ(MusicTrackCopyInsert(s.track(0), 0.0, 4.0, s.track(0), 4.0), noErr); };
    const Case cases[] = {
        {"a bar copied in after itself twice", smf(0, {whole}), kSplit, kErase,
         [&](OwnedSequence& s) { copyBar(s); copyBar(s); },
         {"0 90 3C 64", "1920 80 3C 40", "1920 90 3C 64", "3840 80 3C 40", "3840 90 3C 64", "5760 80 3C 40"}},
        {"two notes of one key copied onto their own ends", smf(0, {twice}), kSplit, kErase, copyBar,
         {"0 90 3C 64", "0 90 3C 5A", "1920 80 3C 40", "1920 80 3C 1E", "1920 90 3C 64", "1920 90 3C 5A",
          "3840 80 3C 40", "3840 80 3C 1E"}},
        {"a note copied onto the end of a note of its key on another channel keeps its place",
         smf(0, {channels}), kSplit, kErase,
         [](OwnedSequence& s) { ASSERT_EQ(MusicTrackCopyInsert(s.track(0), 0.0, 1.0, s.track(0), 4.0), noErr); },
         {"0 91 3C 64", "0 90 3C 5A", "480 80 3C 40", "1920 90 3C 5A", "1920 81 3C 1E", "2400 80 3C 40"}},
        {"a zero-length note copied onto the end of a note of its key", smf(0, {zero}), kSplit, kErase,
         [](OwnedSequence& s) { ASSERT_EQ(MusicTrackCopyInsert(s.track(0), 0.0, 0.5, s.track(0), 4.0), noErr); },
         {"0 90 3C 64", "0 80 3C 01", "480 90 3C 5A", "1920 80 3C 40", "1920 90 3C 64", "1920 80 3C 01"}},
        {"a bar of another song whose places lie inside the note it meets", smf(0, {under}), kSplit, kErase,
         [&](OwnedSequence& s) {
             OwnedSequence from;
             ASSERT_EQ(MusicSequenceFileLoadData(from, otherSong, 0, kSplit), noErr);
             ASSERT_EQ(MusicTrackCopyInsert(from.track(0), 0.0, 1.0, s.track(0), 4.0), noErr);
         },
         {"0 90 3C 64", "0 90 3E 50", "120 80 3E 00", "240 90 3F 50", "360 80 3F 00", "480 90 40 50",
          "600 80 40 00", "720 90 41 50", "840 80 41 00", "960 90 42 50", "1080 80 42 00", "1200 90 43 50",
          "1320 80 43 00", "1920 90 43 01", "1920 90 45 01", "1920 80 3C 40", "1920 90 3C 5A", "2400 80 43 00",
          "2400 80 45 00", "2400 80 3C 1E"}},
        {"notes written on two tracks of one channel, the later note on the first track", {}, kSplit, kErase,
         [](OwnedSequence& s) {
             const MusicTrack first = s.newTrack(), second = s.newTrack();
             ASSERT_EQ(seq_test::note(first, 4.0, 0, 60, 90, 1.0f, 3), noErr);
             ASSERT_EQ(seq_test::note(second, 0.0, 0, 60, 100, 4.0f, 64), noErr);
         },
         {"0 90 3C 64", "1920 80 3C 40", "1920 90 3C 5A", "2400 80 3C 03"}},
        {"a file that strikes the key again before the off, saved", smf(0, {restruck}), kSplit, kErase, nullptr,
         {"0 90 3C 64", "1920 90 3C 5A", "1920 80 3C 40", "2400 80 3C 1E"}},
        {"a file that strikes the key again in one chunk before the off in the next", smf(1, {struckHere, endedThere}),
         kSplit, kErase, nullptr, {"0 90 3C 64", "480 90 3C 5A", "480 80 3C 40", "960 80 3C 1E"}},
        {"a file that strikes the key again before the off, its chunks kept", smf(0, {restruck}),
         kMusicSequenceLoadSMF_PreserveTracks, kErase | kMusicSequenceFileFlags_KeepTrackChunks, nullptr,
         {"0 90 3C 64", "1920 90 3C 5A", "1920 80 3C 40", "2400 80 3C 1E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedSequence s;
        if (!c.file.empty()) ASSERT_EQ(MusicSequenceFileLoadData(s, c.file, 0, c.flag), noErr);
        if (c.edit) c.edit(s);
        const std::string out = dir / "edited.mid";
        seq_test::writeFileBytes(out, save(s, c.saveFlags));
        EXPECT_EQ(merged_order::midoTimelines({out}, true)[out], c.expected);
    }
}
