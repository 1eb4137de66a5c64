// Standard MIDI Files through the music-sequence service: round trips under both load flags,
// the writer's exact bytes (committed golden files, also as midicsv dumps), outside readers and
// writers (python3-mido), malformed input, and the file checks of loading and saving.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/audiotoolbox/MidiFile.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/LargeMidiFiles.h"
#include "support/MusicSequenceHelpers.h"
#include "support/SmfSamples.h"
#include "support/TempFolder.h"

using seq_test::OwnedSequence;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using testing_support::commandOutput;
using testing_support::haveMido;

namespace {

std::string fixtures() { return testing_support::fixturePath("smf"); }

std::string fileName(const std::string& sample) {
    std::string s = sample;
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

Bytes save(MusicSequence s, SInt16 resolution = 0) {
    Bytes out;
    EXPECT_EQ(MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile,
                                          resolution, &out),
              noErr);
    return out;
}

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Our reading of a sequence in the form mido_normalise.py prints: chunk 0 = the tempo track,
// chunk i + 1 = track i, absolute ticks, lines sorted within a chunk.
std::string normalised(const OwnedSequence& s, int ppq) {
    std::ostringstream out;
    out << "type 1 tracks " << s.count() + 1 << " ppq " << ppq << "\n";
    auto tick = [&](double beats) { return std::llround(beats * ppq); };
    for (UInt32 chunk = 0; chunk <= s.count(); ++chunk) {
        MusicTrack track = chunk == 0 ? s.tempo() : s.track(chunk - 1);
        std::vector<std::pair<long long, std::string>> lines;
        auto add = [&](long long t, const std::string& text) {
            lines.emplace_back(t, fmt::format("{} {} {}", chunk, t, text));
        };
        MusicEventIterator it;
        NewMusicEventIterator(track, &it);
        Boolean has = 0;
        MusicEventIteratorHasCurrentEvent(it, &has);
        while (has) {
            MusicTimeStamp t;
            MusicEventType type;
            const void* data;
            UInt32 size;
            MusicEventIteratorGetEventInfo(it, &t, &type, &data, &size);
            const auto* d = static_cast<const std::uint8_t*>(data);
            if (type == kMusicEventType_MIDINoteMessage) {
                MIDINoteMessage m;
                std::memcpy(&m, d, sizeof m);
                add(tick(t), fmt::format("on {} {} {}", m.channel, m.note, m.velocity));
                add(tick(t + m.duration), fmt::format("off {} {} {}", m.channel, m.note, m.releaseVelocity));
            } else if (type == kMusicEventType_MIDIChannelMessage) {
                const std::uint8_t hi = d[0] & 0xF0;
                add(tick(t), hi == 0xC0 || hi == 0xD0 ? fmt::format("chan {:02X} {:02X}", d[0], d[1])
                                                      : fmt::format("chan {:02X} {:02X} {:02X}", d[0], d[1], d[2]));
            } else if (type == kMusicEventType_ExtendedTempo) {
                double bpm;
                std::memcpy(&bpm, d, 8);
                add(tick(t), fmt::format("tempo {}", std::llround(60e6 / bpm)));
            } else if (type == kMusicEventType_Meta) {
                std::uint32_t n;
                std::memcpy(&n, d + 4, 4);
                add(tick(t), fmt::format("meta {:02X} [{}]", d[0], seq_test::hex(d + 8, n)));
            } else if (type == kMusicEventType_MIDIRawData) {
                std::uint32_t n;
                std::memcpy(&n, d, 4);
                const std::uint8_t* b = d + 4;
                if (n && b[0] == 0xF0) ++b, --n;
                if (n && b[n - 1] == 0xF7) --n;
                add(tick(t), fmt::format("sysex [{}]", seq_test::hex(b, n)));
            }
            MusicEventIteratorNextEvent(it);
            MusicEventIteratorHasCurrentEvent(it, &has);
        }
        DisposeMusicEventIterator(it);
        std::sort(lines.begin(), lines.end());
        for (auto& l : lines) out << l.second << "\n";
    }
    return out.str();
}

// ---- Round trips ----------------------------------------------------------------------------

TEST(MidiFileTest, EverySampleRoundTripsUnchangedUnderPreserveTracksAndSavesToIdenticalBytes) {
    for (const auto& sample : seq_test::smfSamples()) {
        OwnedSequence original;
        sample.build(original);
        const Bytes first = save(original);
        OwnedSequence loaded;
        ASSERT_EQ(MusicSequenceFileLoadData(loaded, first, kMusicSequenceFile_MIDIType,
                                            kMusicSequenceLoadSMF_PreserveTracks),
                  noErr)
            << sample.name;
        EXPECT_EQ(CAShowText(loaded.seq), CAShowText(original.seq)) << sample.name;
        EXPECT_EQ(save(loaded), first) << sample.name;
    }
}

TEST(MidiFileTest, ChannelsToTracksIsStableUnderARoundTrip) {
    for (const auto& sample : seq_test::smfSamples()) {
        OwnedSequence original;
        sample.build(original);
        OwnedSequence split;
        ASSERT_EQ(MusicSequenceFileLoadData(split, save(original), 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
        const Bytes first = save(split);
        OwnedSequence again;
        ASSERT_EQ(MusicSequenceFileLoadData(again, first, 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
        EXPECT_EQ(CAShowText(again.seq), CAShowText(split.seq)) << sample.name;
        EXPECT_EQ(save(again), first) << sample.name;
    }
}

TEST(MidiFileTest, ChannelsToTracksPutsEachChannelOnItsOwnTrackThenTheRest) {
    OwnedSequence s;
    MusicTrack a = s.newTrack();
    MusicTrack b = s.newTrack();
    seq_test::meta(a, 0.0, 0x03, {'A'});
    seq_test::note(a, 0.0, 9, 36, 100, 0.5f);
    seq_test::channel(a, 1.0, 0xB2, 7, 90);
    seq_test::note(b, 0.0, 2, 60, 100, 1.0f);
    seq_test::raw(b, 0.5, {0xF0, 0x01, 0xF7});
    seq_test::channel(b, 0.5, 0xF8);
    seq_test::note(b, 2.0, 9, 38, 90, 0.5f);
    MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 150.0);
    seq_test::meta(b, 3.0, 0x51, {0x07, 0xA1, 0x20});  // a tempo meta anywhere becomes a tempo event

    OwnedSequence split;
    ASSERT_EQ(MusicSequenceFileLoadData(split, save(s), 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
    ASSERT_EQ(split.count(), 3u);
    EXPECT_EQ(seq_test::events(split.tempo()), (Lines{"0 tempo 150.0000", "3 tempo 120.0000"}));
    EXPECT_EQ(seq_test::events(split.track(0)), (Lines{"0 note 2 60 100 0 1", "1 chan B2 7 90"}));
    EXPECT_EQ(seq_test::events(split.track(1)), (Lines{"0 note 9 36 100 0 0.5", "2 note 9 38 90 0 0.5"}));
    EXPECT_EQ(seq_test::events(split.track(2)), (Lines{"0 meta 03 [41]", "0.5 raw [F0 01 F7]", "0.5 chan F8 0 0"}));

    OwnedSequence kept;
    ASSERT_EQ(MusicSequenceFileLoadData(kept, save(s), 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    ASSERT_EQ(kept.count(), 2u);
    EXPECT_EQ(seq_test::events(kept.track(1)),
              (Lines{"0 note 2 60 100 0 1", "0.5 raw [F0 01 F7]", "0.5 chan F8 0 0", "2 note 9 38 90 0 0.5"}));
}

// A chunk's track, instrument, program and device names name the part it plays: split by
// channel, they go with the chunk's channel when all its notes and channel messages use one,
// in the file's order among its events there (the piano's names come after its first note in
// the file); otherwise (several channels, none) they stay with the rest.
TEST(MidiFileTest, ChannelsToTracksKeepsAOneChannelChunksNamesWithItsChannel) {
    OwnedSequence s;
    seq_test::meta(s.tempo(), 0.0, 0x03, {'C'});  // the conductor's name
    MusicTrack piano = s.newTrack();
    seq_test::note(piano, 0.0, 2, 60, 100, 1.0f);
    seq_test::channel(piano, 1.0, 0xB2, 7, 90);
    seq_test::meta(piano, 0.0, 0x03, {'P'});
    seq_test::meta(piano, 0.0, 0x04, {'G'});
    MusicTrack bass = s.newTrack();
    seq_test::meta(bass, 0.0, 0x01, {'T'});
    seq_test::meta(bass, 0.0, 0x08, {'X'});
    seq_test::meta(bass, 0.0, 0x09, {'D'});
    seq_test::note(bass, 0.5, 3, 40, 90, 0.5f);
    MusicTrack mixed = s.newTrack();
    seq_test::meta(mixed, 0.0, 0x03, {'M'});
    seq_test::note(mixed, 0.0, 4, 50, 80, 0.5f);
    seq_test::note(mixed, 0.0, 5, 51, 80, 0.5f);
    MusicTrack words = s.newTrack();
    seq_test::meta(words, 0.0, 0x03, {'E'});

    OwnedSequence split;
    ASSERT_EQ(MusicSequenceFileLoadData(split, save(s), 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
    ASSERT_EQ(split.count(), 5u);
    EXPECT_EQ(seq_test::events(split.tempo()), (Lines{"0 meta 03 [43]"}));
    EXPECT_EQ(seq_test::events(split.track(0)),
              (Lines{"0 note 2 60 100 0 1", "0 meta 03 [50]", "0 meta 04 [47]", "1 chan B2 7 90"}));
    EXPECT_EQ(seq_test::events(split.track(1)), (Lines{"0 meta 08 [58]", "0 meta 09 [44]", "0.5 note 3 40 90 0 0.5"}));
    EXPECT_EQ(seq_test::events(split.track(2)), (Lines{"0 note 4 50 80 0 0.5"}));
    EXPECT_EQ(seq_test::events(split.track(3)), (Lines{"0 note 5 51 80 0 0.5"}));
    EXPECT_EQ(seq_test::events(split.track(4)), (Lines{"0 meta 01 [54]", "0 meta 03 [4D]", "0 meta 03 [45]"}));

    // Kept as the file has them, every chunk keeps its own names.
    OwnedSequence kept;
    ASSERT_EQ(MusicSequenceFileLoadData(kept, save(s), 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    ASSERT_EQ(kept.count(), 4u);
    EXPECT_EQ(seq_test::events(kept.track(3)), (Lines{"0 meta 03 [45]"}));
}

TEST(MidiFileTest, TempoSurvivesWithinTheMicrosecondGrid) {
    OwnedSequence s;
    MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 90.5);
    OwnedSequence loaded;
    ASSERT_EQ(MusicSequenceFileLoadData(loaded, save(s), 0, 0), noErr);
    MusicEventIterator it;
    NewMusicEventIterator(loaded.tempo(), &it);
    const void* d;
    ASSERT_EQ(MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &d, nullptr), noErr);
    double bpm;
    std::memcpy(&bpm, d, 8);
    EXPECT_NEAR(bpm, 90.5, 90.5 * 1e-6);
    DisposeMusicEventIterator(it);
}

TEST(MidiFileTest, ResolutionComesFromTheCallOrTheLoadedFile) {
    OwnedSequence s;
    seq_test::note(s.newTrack(), 1.0, 0, 60);
    const Bytes at96 = save(s, 96);
    EXPECT_EQ(at96[12], 0);
    EXPECT_EQ(at96[13], 96);
    OwnedSequence loaded;
    ASSERT_EQ(MusicSequenceFileLoadData(loaded, at96, 0, 0), noErr);
    const Bytes again = save(loaded);  // resolution 0: the file's division
    EXPECT_EQ(again, at96);
    Bytes out;
    EXPECT_EQ(MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, 0, -1, &out), -50);
    EXPECT_EQ(MusicSequenceFileCreateData(s, 0x61626364, 0, 0, &out), -50);
}

// A gap wider than a 4-byte delta (2^28 - 1 ticks) is bridged by note-offs of a key without a
// sounding note, which readers pass over: such a sequence saved and reopened holds the same
// events at the same ticks (it used to be refused with -50, so a file the reader took could not
// be saved at all).
TEST(MidiFileTest, AGapWiderThanADeltaIsBridgedAndReadsBackUnchanged) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    seq_test::channel(t, 0.0, 0xC0, 1);
    // A note sounding across the gap on channel 0, key 0: the bridge must not end it.
    seq_test::note(t, 0.0, 0, 0, 100, 1'200'000.0f);
    seq_test::channel(t, 600000.0, 0xC0, 2);  // 288,000,000 ticks at 480: past a 4-byte delta
    const Bytes out = save(s);
    OwnedSequence back;
    ASSERT_EQ(MusicSequenceFileLoadData(back, out, 0, 0), noErr);
    EXPECT_EQ(seq_test::events(back.track(0)), seq_test::events(t));
    if (!haveMido()) return;
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/gap.mid";
    seq_test::writeFileBytes(path, out);
    const auto theirs = testing_support::midoReading(path);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(*theirs,
              "type 1 tracks 2 ppq 480\n"
              "1 0 chan C0 01\n"
              "1 0 on 0 0 100\n"
              "1 268435455 meta 7F []\n"
              "1 288000000 chan C0 02\n"
              "1 556435455 meta 7F []\n"
              "1 576000000 off 0 0 0\n");
}

// The notes of a sequence as mido_merged_notes.py prints a player's: "on off channel key" in
// ticks at 480 a beat, sorted.
std::string notesOf(const OwnedSequence& s) {
    std::vector<std::tuple<long long, long long, int, int>> notes;
    auto tick = [](double beats) { return std::llround(beats * 480); };
    for (UInt32 i = 0; i < s.count(); ++i) {
        MusicEventIterator it;
        NewMusicEventIterator(s.track(i), &it);
        Boolean has = 0;
        MusicEventIteratorHasCurrentEvent(it, &has);
        while (has) {
            MusicTimeStamp t;
            MusicEventType type;
            const void* data;
            UInt32 size;
            MusicEventIteratorGetEventInfo(it, &t, &type, &data, &size);
            if (type == kMusicEventType_MIDINoteMessage) {
                MIDINoteMessage m;
                std::memcpy(&m, data, sizeof m);
                notes.emplace_back(tick(t), tick(t + m.duration), m.channel, m.note);
            }
            MusicEventIteratorNextEvent(it);
            MusicEventIteratorHasCurrentEvent(it, &has);
        }
        DisposeMusicEventIterator(it);
    }
    std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<2>(a), std::get<3>(a), std::get<1>(a)) <
               std::tie(std::get<0>(b), std::get<2>(b), std::get<3>(b), std::get<1>(b));
    });
    std::string out;
    for (const auto& [on, off, channel, key] : notes) out += fmt::format("{} {} {} {}\n", on, off, channel, key);
    return out;
}

// Whatever the other tracks hold while one track's gap is bridged, a player that merges the
// tracks sounds every note from its start to its end, the tempo chunk holds no channel message,
// and our reader reads every event back at its tick.
// The writer sizes each chunk's part of the file by its tracks' event counts. Chunks whose
// bytes pass that (long texts and SysEx, wide gaps), wherever they stand among small and empty
// chunks, are each written whole behind their own header, and read back (by us and by mido) as
// the song holds them.
TEST(MidiFileTest, ChunksLargerThanTheirEventCountsSuggestAreWrittenWhole) {
    struct Layout {
        const char* name;
        std::vector<int> large;  // -1: the tempo track
        int tracks;
        std::vector<int> empty;
    };
    const std::vector<Layout> layouts = {
        {"the tempo chunk", {-1}, 3, {}},
        {"a middle chunk", {1}, 3, {}},
        {"the last chunk behind an empty one", {2}, 3, {1}},
        {"every chunk", {-1, 0, 1, 2}, 3, {}},
        {"the first of two around an empty one", {0, 2}, 3, {1}},
    };
    const auto fill = [](MusicTrack t, int which, bool large) {
        const auto ch = static_cast<std::uint8_t>(std::max(which, 0));
        if (which >= 0) {
            for (int i = 0; i < 8; ++i) seq_test::note(t, i * 0.5, ch, static_cast<std::uint8_t>(60 + i), 90, 0.25f, 40);
        } else {
            MusicTrackNewExtendedTempoEvent(t, 0.0, 100.0);
        }
        if (!large) return;
        // Each far more than a few bytes: texts and SysEx of hundreds to thousands of bytes,
        // notes a 4-byte delta apart.
        for (int i = 0; i < 6; ++i) {
            const double at = 10.0 + i * 300000.0;
            std::vector<std::uint8_t> text(700u * static_cast<unsigned>(i + 1), static_cast<std::uint8_t>('a' + i));
            seq_test::meta(t, at, 0x01, text);
            if (which >= 0) {
                std::vector<std::uint8_t> sysEx(1 + 400u * static_cast<unsigned>(i + 1), static_cast<std::uint8_t>(i));
                sysEx.front() = 0xF0;
                sysEx.back() = 0xF7;
                seq_test::raw(t, at, sysEx);
                seq_test::note(t, at + 0.5, ch, static_cast<std::uint8_t>(30 + i), 70, 2.0f, 64);
            } else {
                MusicTrackNewExtendedTempoEvent(t, at, 90.0 + i);
            }
        }
    };
    testing_support::TempFolder dir;
    for (const Layout& layout : layouts) {
        for (const MusicSequenceFileFlags flags :
             {MusicSequenceFileFlags{kMusicSequenceFileFlags_EraseFile},
              MusicSequenceFileFlags{kMusicSequenceFileFlags_EraseFile | kMusicSequenceFileFlags_KeepTrackChunks}}) {
            SCOPED_TRACE(std::string(layout.name) + (flags & kMusicSequenceFileFlags_KeepTrackChunks ? ", chunks kept" : ""));
            const auto has = [](const std::vector<int>& v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); };
            OwnedSequence s;
            fill(s.tempo(), -1, has(layout.large, -1));
            for (int i = 0; i < layout.tracks; ++i) {
                MusicTrack t = s.newTrack();
                if (!has(layout.empty, i)) fill(t, i, has(layout.large, i));
            }
            Bytes out;
            ASSERT_EQ(MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, flags, 0, &out), noErr);
            // The chunks, each behind its header, fill the file to its last byte and end with
            // their end of track.
            ASSERT_GE(out.size(), 14u);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{'M', 'T', 'h', 'd'}));
            EXPECT_EQ(out[11], layout.tracks + 1);
            std::size_t pos = 14;
            int chunks = 0;
            while (pos + 8 <= out.size()) {
                EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(pos), out.begin() + static_cast<std::ptrdiff_t>(pos) + 4),
                          (Bytes{'M', 'T', 'r', 'k'}));
                const std::size_t length = std::size_t{out[pos + 4]} << 24 | std::size_t{out[pos + 5]} << 16 |
                                           std::size_t{out[pos + 6]} << 8 | out[pos + 7];
                pos += 8 + length;
                ASSERT_LE(pos, out.size());
                EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(pos) - 3, out.begin() + static_cast<std::ptrdiff_t>(pos)),
                          (Bytes{0xFF, 0x2F, 0x00}));
                ++chunks;
            }
            EXPECT_EQ(pos, out.size());
            EXPECT_EQ(chunks, layout.tracks + 1);
            OwnedSequence back;
            ASSERT_EQ(MusicSequenceFileLoadData(back, out, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks),
                      noErr);
            EXPECT_EQ(normalised(back, 480), normalised(s, 480));
            if (!haveMido()) continue;
            const std::string path = dir.path() + "/large.mid";
            seq_test::writeFileBytes(path, out);
            const auto theirs = testing_support::midoReading(path);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(*theirs, normalised(s, 480));
        }
    }
}

TEST(MidiFileTest, GapFillersChangeNoNoteOfAMergedPlaybackAndReadBackAsNothing) {
    constexpr double kFar = 600000.0;        // 288,000,000 ticks at 480: past a 4-byte delta
    constexpr float kAcross = 1'200'000.0f;  // a note that sounds across the gap
    struct Case {
        const char* name;
        std::function<void(OwnedSequence&)> build;
    };
    const Case cases[] = {
        {"a note of channel 0, key 0 sounds on another track",
         [&](OwnedSequence& s) {
             seq_test::note(s.newTrack(), 0.0, 0, 0, 100, kAcross);
             MusicTrack gap = s.newTrack();
             seq_test::channel(gap, 0.0, 0xC1, 1);
             seq_test::channel(gap, kFar, 0xC1, 2);
         }},
        {"all 128 keys of channel 0 sound on one track and channel 1, key 0 on the other, both with gaps",
         [&](OwnedSequence& s) {
             MusicTrack all = s.newTrack();
             for (std::uint8_t key = 0; key < 128; ++key) seq_test::note(all, 0.0, 0, key, 100, kAcross);
             seq_test::channel(all, kFar, 0xB0, 7, 100);
             MusicTrack other = s.newTrack();
             seq_test::note(other, 0.0, 1, 0, 100, kAcross);
             seq_test::channel(other, kFar, 0xB1, 7, 100);
         }},
        {"the tempo track has a gap and its length reaches past another while a note sounds",
         [&](OwnedSequence& s) {
             MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 120.0);
             seq_test::meta(s.tempo(), kFar, 0x58, {4, 2, 24, 8});
             const double length = 3 * kFar;
             MusicTrackSetProperty(s.tempo(), kSequenceTrackProperty_TrackLength, &length, sizeof length);
             seq_test::note(s.newTrack(), 0.0, 0, 0, 100, kAcross);
         }},
    };
    testing_support::TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedSequence s;
        c.build(s);
        const Bytes out = save(s, 480);
        OwnedSequence back;
        ASSERT_EQ(MusicSequenceFileLoadData(back, out, 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
        ASSERT_EQ(back.count(), s.count());
        EXPECT_EQ(seq_test::events(back.tempo()), seq_test::events(s.tempo()));
        for (UInt32 i = 0; i < s.count(); ++i) EXPECT_EQ(seq_test::events(back.track(i)), seq_test::events(s.track(i)));
        if (!haveMido()) continue;
        const std::string path = dir.path() + "/gaps.mid";
        seq_test::writeFileBytes(path, out);
        const auto played = commandOutput("/usr/bin/python3 '" + fixtures() + "/mido_merged_notes.py' '" + path + "'");
        ASSERT_TRUE(played.has_value());
        EXPECT_EQ(*played, notesOf(s));
        const auto theirs = testing_support::midoReading(path);
        ASSERT_TRUE(theirs.has_value());
        std::istringstream lines(*theirs);
        for (std::string line; std::getline(lines, line);) {
            const bool channelMessage = line.find(" on ") != std::string::npos ||
                                        line.find(" off ") != std::string::npos ||
                                        line.find(" chan ") != std::string::npos;
            EXPECT_FALSE(line.rfind("0 ", 0) == 0 && channelMessage) << "in the tempo chunk: " << line;
        }
    }
}

// A file of 65,535 chunks whose conductor chunk holds a note: the note's track and the tempo
// track share the first chunk again when it is saved, so the file loads, saves and reopens.
TEST(MidiFileTest, AFileOf65535ChunksWithANoteInItsFirstChunkLoadsAndSavesBack) {
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0xFF, 0xFF, 0x01, 0xE0};
    const Bytes first = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x64,
                         0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(first.size())});
    file.insert(file.end(), first.begin(), first.end());
    for (int i = 1; i < 0xFFFF; ++i) file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00});
    OwnedSequence s;
    ASSERT_EQ(MusicSequenceFileLoadData(s, file, 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    UInt32 count = 0;
    MusicSequenceGetTrackCount(s, &count);
    ASSERT_EQ(count, 0xFFFFu);
    const Bytes out = save(s);
    // The header counts 65,535 chunks; the first holds the tempo and the note.
    ASSERT_GE(out.size(), 14u);
    EXPECT_EQ(out[10], 0xFF);
    EXPECT_EQ(out[11], 0xFF);
    const Bytes chunk0(out.begin() + 22, out.begin() + 22 + first.size());
    EXPECT_EQ(chunk0, first);
    OwnedSequence back;
    ASSERT_EQ(MusicSequenceFileLoadData(back, out, 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    MusicSequenceGetTrackCount(back, &count);
    EXPECT_EQ(count, 0xFFFFu);
    EXPECT_EQ(seq_test::events(back.tempo()), seq_test::events(s.tempo()));
    EXPECT_EQ(seq_test::events(back.track(0)), seq_test::events(s.track(0)));
    EXPECT_EQ(save(back), out);
    // A meta event on that first track shares the conductor chunk too: it reads back on the
    // tempo track, and the note on its track.
    seq_test::meta(back.track(0), 0.5, 0x03, {'X'});
    const Bytes withMeta = save(back);
    OwnedSequence again;
    ASSERT_EQ(MusicSequenceFileLoadData(again, withMeta, 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    MusicSequenceGetTrackCount(again, &count);
    EXPECT_EQ(count, 0xFFFFu);
    EXPECT_EQ(seq_test::events(again.track(0)), seq_test::events(s.track(0)));
    const Lines tempo = seq_test::events(again.tempo());
    EXPECT_EQ(std::count(tempo.begin(), tempo.end(), "0.5 meta 03 [58]"), 1);
}

// ---- Exact bytes ----------------------------------------------------------------------------

TEST(MidiFileTest, WriterBytesMatchTheCommittedGoldenFiles) {
    const bool update = std::getenv("QOV_WRITE_GOLDEN") != nullptr;
    for (const auto& sample : seq_test::smfSamples()) {
        OwnedSequence s;
        sample.build(s);
        const std::string path = fixtures() + "/golden/" + fileName(sample.name) + ".mid";
        if (update) seq_test::writeFileBytes(path, save(s));
        EXPECT_EQ(save(s), seq_test::readFileBytes(path)) << sample.name;
    }
}

TEST(MidiFileTest, NotesWriteOffsBeforeOnsAtOneTickAndZeroLengthOffsRightAfterTheirOn) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    seq_test::note(t, 0.0, 0, 60, 100, 1.0f, 5);
    seq_test::note(t, 1.0, 0, 62, 101, 0.0f, 6);
    seq_test::note(t, 1.0, 0, 64, 102, 1.0f, 7);
    const Bytes file = save(s, 1);
    const Bytes track1(file.begin() + 14 + 8 + 4 + 8, file.end());  // after the tempo chunk (delta + EOT)
    EXPECT_EQ(track1, (Bytes{0x00, 0x90, 60, 100,  // on 60 at 0
                             0x01, 0x80, 60, 5,    // at 1: the off of the note begun earlier first
                             0x00, 0x90, 62, 101, 0x00, 0x80, 62, 6,  // zero length: off right after on
                             0x00, 0x90, 64, 102,  //
                             0x01, 0x80, 64, 7,    //
                             0x00, 0xFF, 0x2F, 0x00}));
}

TEST(MidiFileTest, MidicsvReadsOurFilesAsTheCommittedDumps) {
    if (!executable("/usr/bin/midicsv")) GTEST_SKIP() << "midicsv is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const bool update = std::getenv("QOV_WRITE_GOLDEN") != nullptr;
    for (const auto& sample : seq_test::smfSamples()) {
        OwnedSequence s;
        sample.build(s);
        const std::string mid = dir.path() + "/" + fileName(sample.name) + ".mid";
        seq_test::writeFileBytes(mid, save(s));
        auto csv = commandOutput("/usr/bin/midicsv '" + mid + "'");
        ASSERT_TRUE(csv.has_value()) << sample.name;
        const std::string golden = fixtures() + "/golden/" + fileName(sample.name) + ".csv";
        if (update) seq_test::writeFileBytes(golden, Bytes(csv->begin(), csv->end()));
        const Bytes expected = seq_test::readFileBytes(golden);
        EXPECT_EQ(*csv, std::string(expected.begin(), expected.end())) << sample.name;
    }
}

// ---- Outside readers and writers -------------------------------------------------------------

TEST(MidiFileTest, MidoReadsEveryFileWeWriteAsWeDo) {
    if (!haveMido()) {
        GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    }
    testing_support::TempFolder dir;
    for (const auto& sample : seq_test::smfSamples()) {
        if (!sample.outsideReadable) continue;
        OwnedSequence s;
        sample.build(s);
        const std::string mid = dir.path() + "/" + fileName(sample.name) + ".mid";
        seq_test::writeFileBytes(mid, save(s));
        auto theirs = testing_support::midoReading(mid);
        ASSERT_TRUE(theirs.has_value()) << sample.name;
        EXPECT_EQ(*theirs, normalised(s, 480)) << sample.name;
    }
}

TEST(MidiFileTest, MidoFilesLoadToTheExpectedEvents) {
    struct Case {
        const char* file;
        MusicSequenceLoadFlags flags;
        std::vector<Lines> tracks;  // tempo track first
    };
    const std::vector<Case> cases = {
        {"mido_format1.mid", kMusicSequenceLoadSMF_PreserveTracks,
         {{"0 meta 03 [43 6F 6E 64 75 63 74 6F 72]", "0 tempo 120.0000", "0 meta 58 [03 02 18 08]", "2 tempo 150.0000"},
          {"0 meta 03 [50 69 61 6E 6F]", "0 chan C0 5 0", "0 note 0 60 90 0 1", "1 chan B0 7 100",
           "1 note 0 64 80 40 1", "2.5 chan E0 104 71"},
          {"0 raw [F0 7E 7F 09 01 F7]", "0 note 9 36 127 0 0.25", "0 note 9 42 100 0 0.25", "0.5 chan D9 33 0"}}},
        {"mido_format1.mid", kMusicSequenceLoadSMF_ChannelsToTracks,
         {{"0 meta 03 [43 6F 6E 64 75 63 74 6F 72]", "0 tempo 120.0000", "0 meta 58 [03 02 18 08]", "2 tempo 150.0000"},
          {"0 meta 03 [50 69 61 6E 6F]", "0 chan C0 5 0", "0 note 0 60 90 0 1", "1 chan B0 7 100",
           "1 note 0 64 80 40 1", "2.5 chan E0 104 71"},
          {"0 note 9 36 127 0 0.25", "0 note 9 42 100 0 0.25", "0.5 chan D9 33 0"},
          {"0 raw [F0 7E 7F 09 01 F7]"}}},
        {"mido_format0.mid", kMusicSequenceLoadSMF_PreserveTracks,
         {{"0 tempo 100.0000", "0 meta 58 [06 03 18 08]", "0 meta 59 [02 00]"},
          {"0 meta 05 [6C 61]", "0 chan B2 10 64", "0 chan B2 91 20", "0 note 2 50 70 0 1", "0.5 note 0 70 71 10 1.5",
           "2 raw [F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
           "20 21 22 23 24 25 26 27 28 F7]",
           "4 meta 06 [65 6E 64]"}}},
        {"mido_format0.mid", kMusicSequenceLoadSMF_ChannelsToTracks,
         {{"0 tempo 100.0000", "0 meta 58 [06 03 18 08]", "0 meta 59 [02 00]"},
          {"0.5 note 0 70 71 10 1.5"},
          {"0 chan B2 10 64", "0 chan B2 91 20", "0 note 2 50 70 0 1"},
          {"0 meta 05 [6C 61]",
           "2 raw [F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
           "20 21 22 23 24 25 26 27 28 F7]",
           "4 meta 06 [65 6E 64]"}}},
    };
    for (const auto& c : cases) {
        OwnedSequence s;
        ASSERT_EQ(MusicSequenceFileLoad(s, URL::fileURL(fixtures() + "/" + c.file), kMusicSequenceFile_MIDIType,
                                        c.flags),
                  noErr)
            << c.file;
        ASSERT_EQ(s.count() + 1, c.tracks.size()) << c.file << " flags " << c.flags;
        EXPECT_EQ(seq_test::events(s.tempo()), c.tracks[0]) << c.file << " flags " << c.flags;
        for (UInt32 i = 0; i < s.count(); ++i) {
            EXPECT_EQ(seq_test::events(s.track(i)), c.tracks[i + 1]) << c.file << " flags " << c.flags << " track " << i;
        }
    }
}

// ---- Malformed input ------------------------------------------------------------------------

Bytes header(std::uint16_t format, std::uint16_t ntrks, std::uint16_t division) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, std::uint8_t(format >> 8), std::uint8_t(format),
            std::uint8_t(ntrks >> 8), std::uint8_t(ntrks), std::uint8_t(division >> 8), std::uint8_t(division)};
}

Bytes withTrack(Bytes file, const Bytes& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    const Bytes head{'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                     std::uint8_t(n)};
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(MidiFileTest, MalformedFilesAreRefusedAndLeaveTheSequenceAsItWas) {
    const Bytes eot{0x00, 0xFF, 0x2F, 0x00};
    Bytes lengthPastEnd = withTrack(header(1, 1, 480), eot);
    lengthPastEnd[21] = 0x40;
    Bytes headerTooShort = header(1, 1, 480);
    headerTooShort[7] = 5;
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"truncated header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}},
        {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xE0}},
        {"header length 5", withTrack(headerTooShort, eot)},
        {"format 3", withTrack(header(3, 1, 480), eot)},
        {"format 2 with a truncated chunk", withTrack(header(2, 1, 480), Bytes{0x00, 0x90, 0x3C})},
        {"format 2 without tracks", header(2, 0, 480)},
        {"no tracks", header(1, 0, 480)},
        {"SMPTE division of 23 frames", withTrack(header(1, 1, 0xE928), eot)},
        {"SMPTE division of 0 ticks a frame", withTrack(header(1, 1, 0xE700), eot)},
        {"SMPTE division with a truncated chunk", withTrack(header(1, 1, 0xE728), Bytes{0x00, 0x90, 0x3C})},
        {"division 0", withTrack(header(1, 1, 0), eot)},
        {"format 0 with two tracks", withTrack(withTrack(header(0, 2, 480), eot), eot)},
        {"fewer chunks than tracks", withTrack(header(1, 2, 480), eot)},
        {"chunk length past the end", lengthPastEnd},
        {"truncated chunk", withTrack(header(1, 1, 480), Bytes{0x00, 0x90, 0x3C})},
        {"five-byte delta", withTrack(header(1, 1, 480), Bytes{0x81, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x01})},
        {"delta cut off", withTrack(header(1, 1, 480), Bytes{0x81, 0x80})},
        {"data without status", withTrack(header(1, 1, 480), Bytes{0x00, 0x40, 0x40})},
        {"system message outside an escape", withTrack(header(1, 1, 480), Bytes{0x00, 0xF8})},
        {"status byte as data", withTrack(header(1, 1, 480), Bytes{0x00, 0x90, 0x3C, 0x90})},
        {"meta length past the chunk", withTrack(header(1, 1, 480), Bytes{0x00, 0xFF, 0x01, 0x10, 'a'})},
        {"SysEx length past the chunk", withTrack(header(1, 1, 480), Bytes{0x00, 0xF0, 0x05, 0x01, 0xF7})},
        {"tempo of 0 microseconds", withTrack(header(1, 1, 480), Bytes{0x00, 0xFF, 0x51, 0x03, 0, 0, 0})},
        {"tempo of two bytes", withTrack(header(1, 1, 480), Bytes{0x00, 0xFF, 0x51, 0x02, 7, 0xA1})},
        {"time past the end of any track",
         withTrack(header(1, 1, 1), Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 1,
                                          0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 1})},
    };
    for (const auto& c : cases) {
        for (MusicSequenceLoadFlags flags : {0u, 1u}) {
            OwnedSequence s;
            seq_test::note(s.newTrack(), 1.0, 0, 60);
            MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 100.0);
            const std::string before = CAShowText(s.seq);
            EXPECT_EQ(MusicSequenceFileLoadData(s, c.file, 0, flags), kMusicSequenceErr_InvalidFile) << c.name;
            EXPECT_EQ(CAShowText(s.seq), before) << c.name;
        }
    }
}

// Before, a whole file of format 2 or timed in SMPTE frames was refused as malformed. It is a
// valid file this reader does not read, and its status says which (the system reason names it);
// the sequence stays as it was.
TEST(MidiFileTest, AValidFileOfFormat2OrInSMPTEFramesIsRefusedAsSuch) {
    const Bytes notes{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    struct Case {
        const char* name;
        Bytes file;
        OSStatus status;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"format 2 of two patterns", withTrack(withTrack(header(2, 2, 480), notes), notes), kMusicSequenceErr_FileFormat2,
         "format 2"},
        {"format 1 in 25 frames of 40 ticks", withTrack(header(1, 1, 0xE728), notes), kMusicSequenceErr_SMPTEDivision,
         "SMPTE frames"},
        {"format 0 in 30 frames of 80 ticks", withTrack(header(0, 1, 0xE250), notes), kMusicSequenceErr_SMPTEDivision,
         "SMPTE frames"},
        {"format 2 in 24 frames", withTrack(header(2, 1, 0xE804), notes), kMusicSequenceErr_FileFormat2, "format 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedSequence s;
        seq_test::note(s.newTrack(), 1.0, 0, 60);
        const std::string before = CAShowText(s.seq);
        EXPECT_EQ(MusicSequenceFileLoadData(s, c.file, 0, 1), c.status);
        EXPECT_EQ(CAShowText(s.seq), before);
        const std::string reason = MusicSequenceFileErrorReason(c.status);
        EXPECT_NE(reason.find("a valid Standard MIDI File"), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST(MidiFileTest, AFileWithMoreEventsThanTheReaderHoldsIsRefused) {
    // Three events across two chunks; note-offs do not count.
    Bytes file = withTrack(header(1, 2, 480), {0x00, 0xC0, 0x01, 0x00, 0x90, 0x3C, 0x40});
    file = withTrack(file, {0x00, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x01, 0x01, 'a'});
    music_sequence_store::SequenceContent content;
    EXPECT_EQ(midi_file::read(file.data(), file.size(), 0, content, {.events = 2}), kMusicSequenceErr_TooManyEvents);
    EXPECT_EQ(midi_file::read(file.data(), file.size(), 0, content, {.events = 3}), noErr);
    EXPECT_EQ(midi_file::kMaxEvents, 4u * 1024 * 1024);
}

TEST(MidiFileTest, AFileOfExactlyTheEventCapLoadsWhateverEndsItAndOneEventMoreIsRefused) {
    // One note, then controller changes in running status up to the cap, then `tail`. Ends of
    // track and note-offs (matched or not) are no events; anything else past the cap is. The
    // table runs with a small cap, and its main cases with the reader's own (4,194,304).
    auto file = [](std::size_t events, const Bytes& tail) {
        Bytes body = {0x00, 0x90, 0x3C, 0x40, 0x00, 0xB0, 0x07, 0x64};
        body.reserve(3 * events + tail.size());
        for (std::size_t i = 2; i < events; ++i) body.insert(body.end(), {0x00, 0x07, static_cast<std::uint8_t>(i & 0x7F)});
        body.insert(body.end(), tail.begin(), tail.end());
        return withTrack(header(0, 1, 480), body);
    };
    struct Case {
        const char* name;
        std::size_t beyondCap;  // events past the cap before the tail
        Bytes tail;
        OSStatus expected;
        const char* firstEvent;  // the note, when loaded
        bool atFullCap;
    };
    const std::vector<Case> cases = {
        {"cap events then the end of track", 0, {0x00, 0xFF, 0x2F, 0x00}, noErr, "0 note 0 60 64 0 0", true},
        {"cap events then a note-off", 0, {0x78, 0x80, 0x3C, 0x21}, noErr, "0 note 0 60 64 33 0.25", true},
        {"cap events then a velocity-0 note-on", 0, {0x78, 0x90, 0x3C, 0x00}, noErr, "0 note 0 60 64 0 0.25", false},
        {"cap events then an off without an on", 0, {0x78, 0x80, 0x3D, 0x00}, noErr, "0 note 0 60 64 0 0.25", false},
        {"cap events, an off, the end of track", 0, {0x78, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}, noErr,
         "0 note 0 60 64 0 0.25", false},
        {"cap events and one more", 1, {}, kMusicSequenceErr_TooManyEvents, "", true},
        {"cap events, an off, then one more", 0, {0x78, 0x80, 0x3C, 0x00, 0x00, 0xB0, 0x07, 0x01},
         kMusicSequenceErr_TooManyEvents, "", false},
    };
    for (const std::size_t cap : {std::size_t{4}, midi_file::kMaxEvents}) {
        for (const auto& c : cases) {
            if (cap == midi_file::kMaxEvents && !c.atFullCap) continue;
            const Bytes bytes = file(cap + c.beyondCap, c.tail);
            music_sequence_store::SequenceContent content;
            const OSStatus status = cap == midi_file::kMaxEvents
                                        ? midi_file::read(bytes.data(), bytes.size(), 0, content)  // the service's cap
                                        : midi_file::read(bytes.data(), bytes.size(), 0, content, {.events = cap});
            ASSERT_EQ(status, c.expected) << c.name << " at " << cap;
            if (status != noErr) continue;
            ASSERT_EQ(content.tracks.size(), 1u) << c.name;
            const auto& events = content.tracks[0].events;
            EXPECT_EQ(events.size(), cap) << c.name << " at " << cap;
            const auto& first = *events.begin();
            EXPECT_EQ(seq_test::describe(first.time(), first.type(), first.data(), first.size()), c.firstEvent)
                << c.name << " at " << cap;
        }
    }
}

TEST(MidiFileTest, AnEmptyEscapeIsReadAsEmptyRawDataAndWrittenBackAsF7Zero) {
    const Bytes conductor{0x00, 0xFF, 0x03, 0x01, 'C', 0x00, 0xFF, 0x2F, 0x00};
    const Bytes music{0x00, 0xC0, 0x05,              // program 5 at 0
                      0x60, 0xF7, 0x00,              // the empty escape at beat 1
                      0x00, 0xF0, 0x02, 0x01, 0xF7,  // SysEx at beat 1
                      0x60, 0x90, 0x3C, 0x40,        // note at beat 2
                      0x60, 0x80, 0x3C, 0x00,        //
                      0x00, 0xFF, 0x2F, 0x00};
    const Bytes file = withTrack(withTrack(header(1, 2, 96), conductor), music);

    // Read: raw data of length 0 where the escape stood, under both load flags.
    OwnedSequence kept;
    ASSERT_EQ(MusicSequenceFileLoadData(kept, file, 0, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    ASSERT_EQ(kept.count(), 1u);
    EXPECT_EQ(seq_test::events(kept.track(0)),
              (Lines{"0 chan C0 5 0", "1 raw []", "1 raw [F0 01 F7]", "2 note 0 60 64 0 1"}));
    OwnedSequence split;
    ASSERT_EQ(MusicSequenceFileLoadData(split, file, 0, kMusicSequenceLoadSMF_ChannelsToTracks), noErr);
    ASSERT_EQ(split.count(), 2u);
    EXPECT_EQ(seq_test::events(split.track(0)), (Lines{"0 chan C0 5 0", "2 note 0 60 64 0 1"}));
    EXPECT_EQ(seq_test::events(split.track(1)), (Lines{"1 raw []", "1 raw [F0 01 F7]"}));

    // Write: our own file comes back byte for byte, and an empty raw event made without a
    // file is written as F7 00 as well.
    EXPECT_EQ(save(kept), file);
    OwnedSequence made;
    MusicTrack t = made.newTrack();
    const std::uint8_t empty[4] = {0, 0, 0, 0};
    ASSERT_EQ(music_sequence_testing::insertEventOfType(t, 1.0, kMusicEventType_MIDIRawData, empty, 4), noErr);
    const Bytes bytes = save(made, 96);
    EXPECT_EQ(Bytes(bytes.end() - 7, bytes.end()), (Bytes{0x60, 0xF7, 0x00, 0x00, 0xFF, 0x2F, 0x00}));

    // Outside readers see the escape in what we write.
    testing_support::TempFolder dir;
    const std::string keptPath = dir.path() + "/kept.mid";
    const std::string splitPath = dir.path() + "/split.mid";
    seq_test::writeFileBytes(keptPath, save(kept));
    seq_test::writeFileBytes(splitPath, save(split));
    if (haveMido()) {
        for (const auto& [path, seq] : {std::pair{keptPath, &kept}, std::pair{splitPath, &split}}) {
            auto theirs = testing_support::midoReading(path);
            ASSERT_TRUE(theirs.has_value()) << path;
            EXPECT_EQ(*theirs, normalised(*seq, 96)) << path;
            EXPECT_NE(theirs->find(" 96 sysex []\n"), std::string::npos) << path;
        }
    }
    if (executable("/usr/bin/midicsv")) {
        auto csv = commandOutput("/usr/bin/midicsv '" + keptPath + "'");
        ASSERT_TRUE(csv.has_value());
        EXPECT_NE(csv->find("2, 96, System_exclusive_packet, 0\n"), std::string::npos) << *csv;
        csv = commandOutput("/usr/bin/midicsv '" + splitPath + "'");
        ASSERT_TRUE(csv.has_value());
        EXPECT_NE(csv->find("3, 96, System_exclusive_packet, 0\n"), std::string::npos) << *csv;
    }
    if (!haveMido() && !executable("/usr/bin/midicsv")) {
        GTEST_SKIP() << "neither python3-mido nor midicsv is installed (scripts/deps installs them)";
    }
}

TEST(MidiFileTest, ToleratedOddities) {
    // Unknown chunks are skipped, extra header bytes too, bytes after the end of track are
    // ignored, running status carries across a meta event, an off without an on is dropped
    // and a note left open lasts to the end of its chunk.
    Bytes file = header(1, 1, 4);
    file[7] = 8;
    file.insert(file.end(), {0xAB, 0xCD});
    file.insert(file.end(), {'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2});
    file = withTrack(file, Bytes{0x00, 0x80, 0x30, 0x00,        // off without on
                                 0x00, 0x90, 0x3C, 0x40,        // on 60
                                 0x00, 0xFF, 0x01, 0x01, 'a',   // meta
                                 0x02, 0x3E, 0x41,              // running status: on 62
                                 0x02, 0x3C, 0x00,              // running status: vel-0 off of 60
                                 0x04, 0xFF, 0x2F, 0x00,        // end at tick 8
                                 0x00, 0xF8});                  // ignored
    OwnedSequence s;
    ASSERT_EQ(MusicSequenceFileLoadData(s, file, 0, 0), noErr);
    ASSERT_EQ(s.count(), 1u);
    EXPECT_EQ(seq_test::events(s.tempo()), (Lines{"0 meta 01 [61]"}));
    EXPECT_EQ(seq_test::events(s.track(0)), (Lines{"0 note 0 60 64 0 1", "0.5 note 0 62 65 0 1.5"}));
    EXPECT_EQ(seq_test::length(s.track(0)), 2.0);
}

// ---- Files ----------------------------------------------------------------------------------

TEST(MidiFileTest, LoadingChecksTheFileBeforeReadingIt) {
    testing_support::TempFolder dir;
    // A valid file padded with zeros (bytes after the chunks are not read) to one byte past the
    // reader's limit.
    const std::string big = dir.path() + "/big.mid";
    seq_test::writeFileBytes(big, withTrack(header(1, 1, 480), {0x00, 0xFF, 0x2F, 0x00}));
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMusicSequenceMaxFileBytes + 1)), 0);
    const std::string fifo = dir.path() + "/pipe.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.path() + "/folder.mid";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string good = fixtures() + "/mido_format1.mid";
    struct Case {
        const char* name;
        std::string path;
        MusicSequenceFileTypeID hint;
        OSStatus expected;
    };
    const std::vector<Case> cases = {
        {"96 MiB and one byte", big, kMusicSequenceFile_MIDIType, kMusicSequenceErr_FileTooLong},
        {"named pipe", fifo, kMusicSequenceFile_MIDIType, kMusicSequenceErr_NotAFile},
        {"folder", folder, kMusicSequenceFile_MIDIType, kMusicSequenceErr_NotAFile},
        {"missing", dir.path() + "/none.mid", kMusicSequenceFile_MIDIType, kMusicSequenceErr_FileNotFound},
        {"path through a file", good + "/song.mid", kMusicSequenceFile_MIDIType, kMusicSequenceErr_FileNotFound},
        {"other file type", good, 0x57415645, -50},
        {"any type", good, kMusicSequenceFile_AnyType, noErr},
    };
    for (const auto& c : cases) {
        OwnedSequence s;
        seq_test::note(s.newTrack(), 1.0, 0, 60);
        const std::string before = CAShowText(s.seq);
        EXPECT_EQ(MusicSequenceFileLoad(s, URL::fileURL(c.path), c.hint, 0), c.expected) << c.name;
        if (c.expected != noErr) {
            EXPECT_EQ(CAShowText(s.seq), before) << c.name;
        }
    }
}

TEST(MidiFileTest, SavingIsAtomicAndNeverWritesThroughALink) {
    testing_support::TempFolder dir;
    OwnedSequence s;
    seq_test::note(s.newTrack(), 0.0, 0, 60);
    const Bytes bytes = save(s);
    const std::string target = dir.path() + "/song.mid";
    seq_test::writeFileBytes(target, {1, 2, 3});
    EXPECT_EQ(MusicSequenceFileCreate(s, URL::fileURL(target), kMusicSequenceFile_MIDIType, 0, 0),
              kMusicSequenceErr_FileExists);
    EXPECT_EQ(seq_test::readFileBytes(target), (Bytes{1, 2, 3}));
    ASSERT_EQ(MusicSequenceFileCreate(s, URL::fileURL(target), kMusicSequenceFile_MIDIType,
                                      kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_EQ(seq_test::readFileBytes(target), bytes);

    const std::string victim = dir.path() + "/victim.txt";
    seq_test::writeFileBytes(victim, {'k', 'e', 'e', 'p'});
    const std::string link = dir.path() + "/link.mid";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(MusicSequenceFileCreate(s, URL::fileURL(link), kMusicSequenceFile_MIDIType,
                                      kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_EQ(seq_test::readFileBytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(seq_test::readFileBytes(link), bytes);

    EXPECT_EQ(MusicSequenceFileCreate(s, URL::fileURL(dir.path() + "/missing/x.mid"), kMusicSequenceFile_MIDIType,
                                      kMusicSequenceFileFlags_EraseFile, 0),
              kMusicSequenceErr_FileNotFound);
    EXPECT_EQ(MusicSequenceFileCreate(s, URL::fileURL(dir.path()), kMusicSequenceFile_MIDIType,
                                      kMusicSequenceFileFlags_EraseFile, 0),
              kMusicSequenceErr_NotAFile);
    // Nothing but the files made here is left in the folder: no temporary file stays behind.
    std::size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().filename() != "" ? 1 : 0;
    EXPECT_EQ(entries, 3u);
}

// ---- The limits every file keeps -------------------------------------------------------------

// A file the reader takes loads again after a save that changed nothing, even when the writer
// spells it out larger (here: notes in running status and without note-offs, 3 bytes in the
// file and 8 in the save; the save is over the 32 MiB the reader once took).
TEST(MidiFileTest, AFileTheReaderTakesLoadsAgainAfterASaveThatWritesItLarger) {
    OwnedSequence loaded;
    {
        const Bytes file = large_midi::fileThatGrowsWhenSaved();
        ASSERT_LE(file.size(), 32u * 1024 * 1024);
        ASSERT_EQ(MusicSequenceFileLoadData(loaded, file, 0, 0), noErr);
    }
    const auto content = large_midi::digest(loaded.seq);
    // Through a file, as a save in place and the next load do it.
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/saved.mid";
    ASSERT_EQ(MusicSequenceFileCreate(loaded, URL::fileURL(path), kMusicSequenceFile_MIDIType,
                                      kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_GT(std::filesystem::file_size(path), 33u * 1000 * 1000);
    OwnedSequence again;
    ASSERT_EQ(MusicSequenceFileLoad(again, URL::fileURL(path), kMusicSequenceFile_MIDIType, 0), noErr);
    EXPECT_EQ(large_midi::digest(again.seq), content);
}

// The writer counts what the reader counts: for every sample, the file's own event count, data
// bytes and size are exactly the limits it passes, in both directions, and one less of any of
// them is refused by both (the writer writing nothing).
TEST(MidiFileTest, TheWriterRefusesExactlyWhatTheReaderWouldRefuse) {
    for (const auto& sample : seq_test::smfSamples()) {
        SCOPED_TRACE(sample.name);
        OwnedSequence s;
        sample.build(s);
        const Bytes bytes = save(s);
        music_sequence_store::SequenceContent content;
        ASSERT_EQ(midi_file::read(bytes.data(), bytes.size(), 0, content), noErr);
        // Every event the file holds counts, but the channel prefixes and sequence numbers that
        // place events (PlaceStampsCountTowardNeitherCapUpToTheirAllowance).
        std::size_t events = 0;
        const auto countEvents = [&events](const music_sequence_store::EventList& list) {
            for (std::uint32_t i = list.first(); i != music_sequence_store::kNone; i = list.next(i)) {
                const auto& e = list.at(i);
                std::uint32_t length = 0;
                if (e.type() == kMusicEventType_Meta) std::memcpy(&length, e.data() + 4, 4);
                if (e.type() != kMusicEventType_Meta || !midi_file::isPlaceStamp(e.data()[0], length)) ++events;
            }
        };
        countEvents(content.tempo.events);
        for (const auto& t : content.tracks) countEvents(t.events);
        // The fewest data bytes the reader takes the file with.
        std::size_t data = 0;
        music_sequence_store::SequenceContent scratch;
        while (midi_file::read(bytes.data(), bytes.size(), 0, scratch, {.dataBytes = data}) != noErr) ++data;
        const midi_file::Limits exact{.events = events, .dataBytes = data, .fileBytes = bytes.size()};

        std::vector<music_sequence_store::TrackRef> tracks;
        for (const auto& t : content.tracks) tracks.push_back({&t.events, t.length});
        const music_sequence_store::TrackRef tempo{&content.tempo.events, content.tempo.length};
        Bytes out;
        ASSERT_EQ(midi_file::write(tempo, tracks, 480, out, exact), noErr);
        EXPECT_EQ(out, bytes);
        EXPECT_EQ(midi_file::read(out.data(), out.size(), 0, scratch, exact), noErr);

        struct Tighter {
            const char* name;
            midi_file::Limits limits;
            OSStatus refusal;  // the reader's: the limit the file passes
        };
        std::vector<Tighter> tighter = {{"one event less", exact, kMusicSequenceErr_TooManyEvents},
                                        {"one byte less", exact, kMusicSequenceErr_FileTooLong}};
        tighter[0].limits.events -= 1;
        tighter[1].limits.fileBytes -= 1;
        if (data > 0) {
            tighter.push_back({"one data byte less", exact, kMusicSequenceErr_TooMuchData});
            tighter.back().limits.dataBytes -= 1;
        }
        for (const auto& t : tighter) {
            Bytes untouched{1, 2, 3};
            EXPECT_EQ(midi_file::write(tempo, tracks, 480, untouched, t.limits), kMusicSequenceErr_FileTooLarge) << t.name;
            EXPECT_EQ(untouched, (Bytes{1, 2, 3})) << t.name;
            EXPECT_EQ(midi_file::read(bytes.data(), bytes.size(), 0, scratch, t.limits), t.refusal) << t.name;
        }
    }
}

// The channel prefixes and sequence numbers that place a chunk's events (a pattern grid leads
// each of its tracks with one of each) count toward neither cap, the first 131,070 of a file;
// the writer counts as the reader does, so a song at the exact limits is written with its
// places. Before, a grid holding exactly as many events or data bytes as a file may hold could
// not be saved.
TEST(MidiFileTest, PlaceStampsCountTowardNeitherCapUpToTheirAllowance) {
    struct Case {
        const char* name;
        int stampPairsFirst;  // extra pairs of stamps at the start of the first track
        std::size_t counted;  // stamps past the allowance (counted: the last is a prefix)
    };
    const Case cases[] = {{"three stamped tracks", 0, 0},
                          {"one stamp past the allowance", static_cast<int>(midi_file::kMaxPlaceStamps / 2) - 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedSequence s;
        for (std::uint8_t t = 0; t < 3; ++t) {
            MusicTrack track = s.newTrack();
            for (int i = 0; t == 0 && i < c.stampPairsFirst; ++i) {
                seq_test::meta(track, 0.0, 0x20, {0});
                seq_test::meta(track, 0.0, 0x00, {0, 0});
            }
            seq_test::meta(track, 0.0, 0x20, {t});
            seq_test::meta(track, 0.0, 0x00, {0, t});
            seq_test::channel(track, 0.0, static_cast<std::uint8_t>(0xC0 | t), 1);
            seq_test::channel(track, 1.0, static_cast<std::uint8_t>(0xC0 | t), 2);
            seq_test::meta(track, 1.0, 0x01, {'a', 'b', 'c', 'd'});
        }
        if (c.counted != 0) seq_test::meta(s.newTrack(), 0.0, 0x20, {9});
        const Bytes bytes = save(s);
        // Six program changes and three texts of 4 bytes, and the stamps past the allowance.
        const midi_file::Limits exact{.events = 9 + c.counted, .dataBytes = 12 + c.counted, .fileBytes = bytes.size()};
        music_sequence_store::SequenceContent content;
        ASSERT_EQ(midi_file::read(bytes.data(), bytes.size(), 0, content, exact), noErr);
        std::vector<music_sequence_store::TrackRef> tracks;
        for (const auto& t : content.tracks) tracks.push_back({&t.events, t.length});
        const music_sequence_store::TrackRef tempo{&content.tempo.events, content.tempo.length};
        Bytes out;
        ASSERT_EQ(midi_file::write(tempo, tracks, 480, out, exact), noErr);
        EXPECT_EQ(out, bytes);
        for (const bool fewerEvents : {true, false}) {
            midi_file::Limits tighter = exact;
            (fewerEvents ? tighter.events : tighter.dataBytes) -= 1;
            Bytes untouched{1, 2, 3};
            EXPECT_EQ(midi_file::write(tempo, tracks, 480, untouched, tighter), kMusicSequenceErr_FileTooLarge);
            EXPECT_EQ(midi_file::read(bytes.data(), bytes.size(), 0, content, tighter),
                      fewerEvents ? kMusicSequenceErr_TooManyEvents : kMusicSequenceErr_TooMuchData);
        }
    }
}

// What the reader would refuse is not written, and a save in place leaves the old file as it
// was: data past the cap (three meta events of 11.5 MiB), a tempo meta event that is no tempo,
// an event whose time would round to the end of any track.
TEST(MidiFileTest, ASaveTheReaderWouldRefuseFailsAndLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::function<void(OwnedSequence&)> build;
        SInt16 resolution;
        OSStatus expected;
    };
    const std::vector<Case> cases = {
        {"33 MiB of meta data",
         [](OwnedSequence& s) {
             MusicTrack t = s.newTrack();
             for (int i = 0; i < 3; ++i) seq_test::meta(t, i, 0x7F, Bytes(23u * 512 * 1024, std::uint8_t(i)));
         },
         0, kMusicSequenceErr_FileTooLarge},
        {"a tempo meta event of 0 microseconds",
         [](OwnedSequence& s) { seq_test::meta(s.newTrack(), 1.0, 0x51, {0, 0, 0}); }, 0,
         kAudioToolboxErr_InvalidEventType},
        {"a tempo meta event of two bytes",
         [](OwnedSequence& s) { seq_test::meta(s.tempo(), 1.0, 0x51, {0x07, 0xA1}); }, 0,
         kAudioToolboxErr_InvalidEventType},
        {"an event that rounds to the end of any track",
         [](OwnedSequence& s) {
             MusicTrack t = s.newTrack();
             for (double beat = 0.0; beat < 1.0e9; beat += 2.5e8) seq_test::channel(t, beat, 0xC0, 1);
             seq_test::channel(t, 1.0e9 - 0.25, 0xC0, 2);  // one tick a beat: tick 1e9
         },
         1, -50},
    };
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedSequence s;
        c.build(s);
        seq_test::writeFileBytes(path, {'o', 'l', 'd'});
        EXPECT_EQ(MusicSequenceFileCreate(s, URL::fileURL(path), kMusicSequenceFile_MIDIType,
                                          kMusicSequenceFileFlags_EraseFile, c.resolution),
                  c.expected);
        EXPECT_EQ(seq_test::readFileBytes(path), (Bytes{'o', 'l', 'd'}));
        Bytes out{1, 2, 3};
        EXPECT_EQ(MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, 0, c.resolution, &out), c.expected);
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
    }
    // A tempo meta event of three bytes is a tempo: it is written, and read as one.
    OwnedSequence s;
    seq_test::meta(s.newTrack(), 1.0, 0x51, {0x07, 0xA1, 0x20});
    OwnedSequence back;
    ASSERT_EQ(MusicSequenceFileLoadData(back, save(s), 0, 0), noErr);
    EXPECT_EQ(seq_test::events(back.tempo()), (Lines{"1 tempo 120.0000"}));
}

}  // namespace
