// The music-sequence service: event order, the iterator protocol, track properties, range
// edits, the tempo-track rules, handle checking, failure injection and the dump.
#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "platform/audiotoolbox/MusicPlayer.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "support/MusicSequenceHelpers.h"

using seq_test::OwnedSequence;
using Lines = std::vector<std::string>;

namespace {

// Exercises the music-sequence service through its C-style calls, covering sequences and tracks,
// event iterators, track properties, range edits, handle checks, failure injection, the text dump,
// the player and block reads. Most tests build a sequence with OwnedSequence, which frees it at
// scope end, then read tracks back as text lines through seq_test::events and compare them with
// expected lines. The fixture's TearDown clears any failure armed by failCall or
// nullPayloadOnGetEventInfo, so an armed failure cannot reach calls of a later test;
// MusicPlayerTest adds an injected clock on top. The randomized test mirrors every edit in
// TrackModel, a plain vector, and after each step compares the iterator's event with the model,
// and periodically the whole track. The last two tests check MusicEventIteratorReadEvents against
// an event-by-event walk and under injected failures.
class MusicSequenceTest : public ::testing::Test {
protected:
    // Runs after every test, MusicPlayerTest's too, so a failure armed but never consumed cannot
    // hit the calls of the next test.
    void TearDown() override { music_sequence_testing::resetFailures(); }
};

// Even with no ordinary tracks, a new sequence already owns a tempo track, and only that track
// reports the time resolution, here 480.
TEST_F(MusicSequenceTest, NewSequenceHasAnEmptyTempoTrackAndNoTracks) {
    OwnedSequence s;
    EXPECT_EQ(s.count(), 0u);
    ASSERT_NE(s.tempo(), nullptr);
    EXPECT_TRUE(seq_test::events(s.tempo()).empty());
    SInt16 res = 0;
    // The size is in-out: it is set to the buffer's size before the call and receives the
    // property's size.
    UInt32 n = sizeof res;
    EXPECT_EQ(MusicTrackGetProperty(s.tempo(), kSequenceTrackProperty_TimeResolution, &res, &n), noErr);
    EXPECT_EQ(res, 480);
}

// Events are added out of time order to show the sort. At beat 1 a controller and notes 61 and 62
// keep the order they were added in, across kinds, and at beat 2 the note added first stays ahead
// of the meta event.
TEST_F(MusicSequenceTest, EventsAreSortedByTimeAndEqualTimesKeepInsertionOrder) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    ASSERT_EQ(seq_test::note(t, 2.0, 0, 60), noErr);
    ASSERT_EQ(seq_test::channel(t, 1.0, 0xB0, 7, 100), noErr);
    ASSERT_EQ(seq_test::note(t, 1.0, 0, 61), noErr);
    ASSERT_EQ(seq_test::channel(t, 0.0, 0xC0, 5), noErr);
    ASSERT_EQ(seq_test::note(t, 1.0, 0, 62), noErr);
    ASSERT_EQ(seq_test::meta(t, 2.0, 0x01, {'a'}), noErr);
    // Note lines read time, channel, key, velocity, release and duration, so the helper's defaults
    // show here as velocity 100, release 0 and duration 1.
    EXPECT_EQ(seq_test::events(t), (Lines{"0 chan C0 5 0", "1 chan B0 7 100", "1 note 0 61 100 0 1",
                                          "1 note 0 62 100 0 1", "2 note 0 60 100 0 1", "2 meta 01 [61]"}));
}

TEST_F(MusicSequenceTest, IteratorProtocolAtTheEnds) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    MusicEventIterator it;
    ASSERT_EQ(NewMusicEventIterator(t, &it), noErr);
    // Starts at 9, neither 0 nor 1, so a call that wrote nothing would show.
    Boolean flag = 9;
    EXPECT_EQ(MusicEventIteratorHasCurrentEvent(it, &flag), noErr);
    EXPECT_EQ(flag, 0);  // empty track: past the end at once
    // On an empty track there is no current event, so reading, stepping and deleting all report
    // end of track rather than touching anything.
    EXPECT_EQ(MusicEventIteratorGetEventInfo(it, nullptr, nullptr, nullptr, nullptr), kAudioToolboxErr_EndOfTrack);
    EXPECT_EQ(MusicEventIteratorNextEvent(it), kAudioToolboxErr_EndOfTrack);
    EXPECT_EQ(MusicEventIteratorDeleteEvent(it), kAudioToolboxErr_EndOfTrack);
    EXPECT_EQ(DisposeMusicEventIterator(it), noErr);

    // Second half: two events, at beats 0 and 1; a new iterator stands on the first.
    seq_test::note(t, 0.0, 0, 60);
    seq_test::note(t, 1.0, 0, 61);
    ASSERT_EQ(NewMusicEventIterator(t, &it), noErr);
    // Stepping back from the first event is refused, and the iterator stays there, as the
    // following HasNextEvent and NextEvent calls show.
    EXPECT_EQ(MusicEventIteratorPreviousEvent(it), kAudioToolboxErr_StartOfTrack);
    EXPECT_EQ(MusicEventIteratorHasNextEvent(it, &flag), noErr);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(MusicEventIteratorNextEvent(it), noErr);
    EXPECT_EQ(MusicEventIteratorHasNextEvent(it, &flag), noErr);
    EXPECT_EQ(flag, 0);  // on the last event
    // Only a step taken from past the end reports end of track (see the step below); leaving the
    // last event succeeds.
    EXPECT_EQ(MusicEventIteratorNextEvent(it), noErr);  // from the last event past the end: no error
    EXPECT_EQ(MusicEventIteratorHasCurrentEvent(it, &flag), noErr);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(MusicEventIteratorHasNextEvent(it, &flag), noErr);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(MusicEventIteratorNextEvent(it), kAudioToolboxErr_EndOfTrack);
    // From past the end, stepping back lands on the last event again, at beat 1.
    EXPECT_EQ(MusicEventIteratorPreviousEvent(it), noErr);
    MusicTimeStamp ts = -1;
    EXPECT_EQ(MusicEventIteratorGetEventInfo(it, &ts, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(ts, 1.0);
    DisposeMusicEventIterator(it);
    // Once disposed, the handle is stale, and a second dispose is refused with -50 instead of
    // acting on it.
    EXPECT_EQ(DisposeMusicEventIterator(it), -50);  // stale
}

// The loop advances only when it keeps an event, because a delete already leaves the iterator on
// the following event; advancing after a delete as well would skip that event. Trace: statuses C0,
// B0, C0, B0, C0 at beats 0 to 4, so the events at 0, 2 and 4 go and the B0 events at 1 and 3
// stay.
TEST_F(MusicSequenceTest, DeleteLandsOnTheFollowingEventSoAWalkCanRemoveEveryMatch) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    for (int i = 0; i < 5; ++i) seq_test::channel(t, i, i % 2 ? 0xB0 : 0xC0, static_cast<std::uint8_t>(i));
    MusicEventIterator it;
    NewMusicEventIterator(t, &it);
    Boolean has = 0;
    MusicEventIteratorHasCurrentEvent(it, &has);
    while (has) {
        const void* data;
        MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &data, nullptr);
        // Byte 0 of a channel record is the status, with the data bytes after it, as idOf reads
        // them.
        if (static_cast<const std::uint8_t*>(data)[0] == 0xC0) {
            ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
        } else {
            MusicEventIteratorNextEvent(it);
        }
        MusicEventIteratorHasCurrentEvent(it, &has);
    }
    DisposeMusicEventIterator(it);
    EXPECT_EQ(seq_test::events(t), (Lines{"1 chan B0 1 0", "3 chan B0 3 0"}));
}

TEST_F(MusicSequenceTest, IteratorKeepsItsEventAcrossInsertsAndMovesOnWhenItIsCleared) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    seq_test::channel(t, 1.0, 0xC0, 1);
    seq_test::channel(t, 2.0, 0xC0, 2);
    MusicEventIterator it;
    NewMusicEventIterator(t, &it);
    // An insert before the iterator's event does not shift it: it still reads the event at beat 1.
    seq_test::channel(t, 0.0, 0xC0, 0);  // before the iterator's event
    const void* data = nullptr;
    MusicTimeStamp ts = 0;
    ASSERT_EQ(MusicEventIteratorGetEventInfo(it, &ts, nullptr, &data, nullptr), noErr);
    EXPECT_EQ(ts, 1.0);
    // Clearing the half-open range [0.5, 1.5) removes the iterator's event, and the iterator moves
    // to the next surviving event, the one at beat 2.
    ASSERT_EQ(MusicTrackClear(t, 0.5, 1.5), noErr);  // removes the event the iterator stands on
    ASSERT_EQ(MusicEventIteratorGetEventInfo(it, &ts, nullptr, &data, nullptr), noErr);
    EXPECT_EQ(ts, 2.0);
    // With every event cleared there is nothing left to move to, so the iterator ends past the
    // end.
    ASSERT_EQ(MusicTrackClear(t, 0.0, kMusicTimeStamp_EndOfTrack), noErr);
    EXPECT_EQ(MusicEventIteratorGetEventInfo(it, &ts, nullptr, &data, nullptr), kAudioToolboxErr_EndOfTrack);
    DisposeMusicEventIterator(it);
}

TEST_F(MusicSequenceTest, VariableRecordsKeepTheirWholePayloadAndArePaddedToTheDeclaredSize) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    std::vector<std::uint8_t> big(2000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(seq_test::meta(t, 0.0, 0x7F, big), noErr);
    ASSERT_EQ(seq_test::meta(t, 1.0, 0x01, {}), noErr);
    MusicEventIterator it;
    NewMusicEventIterator(t, &it);
    const void* data;
    UInt32 size;
    MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &data, &size);
    // The size is the 8-byte header plus the whole payload, so a 2000-byte payload is kept in full
    // and not cut to the declared record.
    EXPECT_EQ(size, 8u + 2000u);
    EXPECT_EQ(std::memcmp(static_cast<const std::uint8_t*>(data) + 8, big.data(), big.size()), 0);
    // The record pointer is 8-byte aligned, so a reader may cast it to a record struct.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 8, 0u);
    MusicEventIteratorNextEvent(it);
    MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &data, &size);
    // An empty payload gives just the header size, 8.
    EXPECT_EQ(size, 8u);
    MIDIMetaEvent declared;  // a reader may copy the declared record: 12 bytes, zero padded
    std::memcpy(&declared, data, sizeof declared);
    EXPECT_EQ(declared.data[0], 0);
    DisposeMusicEventIterator(it);
}

// One insertion attempt: onTempoTrack picks the sequence's tempo track instead of a new one, and
// expected is the status the insert must return.
struct InsertCase {
    const char* name;
    bool onTempoTrack;
    std::function<OSStatus(MusicTrack)> insert;
    OSStatus expected;
};

// Table-driven insert rules. Channels run from 0 to 15. Times must be finite, non-negative and not
// the end-of-track marker. Notes, channel messages and raw data are refused on the tempo track,
// while meta and tempo events go there. Tempo events are refused on ordinary tracks. Status bytes
// 7F, F0, F4, F7 and FD are refused, while FF and F2 are accepted. Data bytes must fit in 7 bits,
// but bytes a status does not send, such as the second byte of a program change or both bytes of a
// clock, are not checked.
TEST_F(MusicSequenceTest, InsertRulesPerTrackKindAndValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<InsertCase> cases = {
        {"note on a track", false, [](MusicTrack t) { return seq_test::note(t, 0, 15, 60); }, noErr},
        {"note channel 16", false, [](MusicTrack t) { return seq_test::note(t, 0, 16, 60); }, -50},
        {"note negative duration", false, [](MusicTrack t) { return seq_test::note(t, 0, 0, 60, 1, -1.0f); }, -50},
        {"note NaN duration", false, [=](MusicTrack t) { return seq_test::note(t, 0, 0, 60, 1, float(nan)); }, -50},
        {"note on the tempo track", true, [](MusicTrack t) { return seq_test::note(t, 0, 0, 60); },
         kAudioToolboxErr_InvalidEventType},
        {"negative time", false, [](MusicTrack t) { return seq_test::channel(t, -0.5, 0xB0); }, -50},
        {"NaN time", false, [=](MusicTrack t) { return seq_test::channel(t, nan, 0xB0); }, -50},
        {"infinite time", false, [=](MusicTrack t) { return seq_test::channel(t, inf, 0xB0); }, -50},
        {"end-of-track time", false, [](MusicTrack t) { return seq_test::channel(t, kMusicTimeStamp_EndOfTrack, 0xB0); },
         -50},
        {"channel status 7F", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0x7F); },
         kAudioToolboxErr_InvalidEventType},
        {"channel status F0", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xF0); },
         kAudioToolboxErr_InvalidEventType},
        {"channel status F4", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xF4); },
         kAudioToolboxErr_InvalidEventType},
        {"channel status F7", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xF7); },
         kAudioToolboxErr_InvalidEventType},
        {"channel status FD", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xFD); },
         kAudioToolboxErr_InvalidEventType},
        {"system reset", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xFF); }, noErr},
        {"song position", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xF2, 1, 2); }, noErr},
        {"channel on the tempo track", true, [](MusicTrack t) { return seq_test::channel(t, 0, 0xB0); },
         kAudioToolboxErr_InvalidEventType},
        {"empty raw data", false, [](MusicTrack t) { return seq_test::raw(t, 0, {}); }, -50},
        {"raw on the tempo track", true, [](MusicTrack t) { return seq_test::raw(t, 0, {0xF0, 0xF7}); },
         kAudioToolboxErr_InvalidEventType},
        {"meta on the tempo track", true, [](MusicTrack t) { return seq_test::meta(t, 0, 0x58, {4, 2, 24, 8}); },
         noErr},
        {"tempo on the tempo track", true, [](MusicTrack t) { return MusicTrackNewExtendedTempoEvent(t, 0, 90); },
         noErr},
        {"tempo on a track", false, [](MusicTrack t) { return MusicTrackNewExtendedTempoEvent(t, 0, 90); },
         kAudioToolboxErr_InvalidEventType},
        {"tempo 0 bpm", true, [](MusicTrack t) { return MusicTrackNewExtendedTempoEvent(t, 0, 0); }, -50},
        {"tempo NaN bpm", true, [=](MusicTrack t) { return MusicTrackNewExtendedTempoEvent(t, 0, nan); }, -50},
        {"null record", false, [](MusicTrack t) { return MusicTrackNewMIDINoteEvent(t, 0, nullptr); }, -50},
        // What a file would hold changed (a byte masked to 7 bits, a note-on of velocity 0 that is
        // a note-off) is refused; before, it was taken and saved changed with status 0.
        {"note of 7-bit limits", false, [](MusicTrack t) { return seq_test::note(t, 0, 0, 127, 127, 1.0f, 127); }, noErr},
        {"note of velocity 1", false, [](MusicTrack t) { return seq_test::note(t, 0, 0, 0, 1); }, noErr},
        {"note key 128", false, [](MusicTrack t) { return seq_test::note(t, 0, 0, 128); }, -50},
        {"note velocity 0", false, [](MusicTrack t) { return seq_test::note(t, 0, 0, 60, 0); }, -50},
        {"note velocity 200", false, [](MusicTrack t) { return seq_test::note(t, 0, 0, 60, 200); }, -50},
        {"note release velocity 128", false, [](MusicTrack t) { return seq_test::note(t, 0, 0, 60, 1, 1.0f, 128); },
         -50},
        {"controller number 128", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xB3, 128, 0); }, -50},
        {"controller value 255", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xB3, 7, 255); }, -50},
        {"note-off velocity 128", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0x83, 60, 128); }, -50},
        {"note-on message of velocity 0", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0x93, 60, 0); },
         noErr},
        {"program 128", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xC3, 128); }, -50},
        {"program with an unsent second byte", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xC3, 5, 200); },
         noErr},
        {"channel pressure 200", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xD3, 200); }, -50},
        {"pitch bend LSB 128", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xE3, 128, 64); }, -50},
        {"time code 200", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xF1, 200); }, -50},
        {"song position LSB 128", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xF2, 1, 128); }, -50},
        {"song select 130", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xF3, 130); }, -50},
        {"clock with unsent bytes", false, [](MusicTrack t) { return seq_test::channel(t, 0, 0xF8, 200, 200); }, noErr},
    };
    // Each case gets a fresh sequence, so an earlier insert cannot change what a later case sees.
    for (const auto& c : cases) {
        OwnedSequence s;
        MusicTrack t = c.onTempoTrack ? s.tempo() : s.newTrack();
        EXPECT_EQ(c.insert(t), c.expected) << c.name;
        // A refused insert must leave the track empty, with no partial event behind.
        if (c.expected != noErr) {
            EXPECT_TRUE(seq_test::events(t).empty()) << c.name;
        }
    }
}

// Property ids 0 to 5 are taken by number, with the sizes the service reports for them.
TEST_F(MusicSequenceTest, TrackPropertiesDefaultsSizesAndRules) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    // Both fields start at -1 so the defaults must really be written.
    MusicTrackLoopInfo loop{-1, -1};
    UInt32 n = sizeof loop;
    ASSERT_EQ(MusicTrackGetProperty(t, kSequenceTrackProperty_LoopInfo, &loop, &n), noErr);
    EXPECT_EQ(loop.loopDuration, 0.0);
    EXPECT_EQ(loop.numberOfLoops, 1);
    struct Case {
        UInt32 id;
        UInt32 size;
    };
    for (const Case c : {Case{0, 16}, Case{1, 8}, Case{2, 1}, Case{3, 1}, Case{4, 4}, Case{5, 8}}) {
        UInt32 size = 0;
        // A null buffer asks only for the size.
        EXPECT_EQ(MusicTrackGetProperty(t, c.id, nullptr, &size), noErr) << c.id;
        EXPECT_EQ(size, c.size) << c.id;
        std::uint8_t buffer[32];
        std::memset(buffer, 0xAA, sizeof buffer);
        size = c.size - 1;  // too small: refused, real size written back, nothing written
        EXPECT_EQ(MusicTrackGetProperty(t, c.id, buffer, &size), -50) << c.id;
        EXPECT_EQ(size, c.size) << c.id;
        EXPECT_EQ(buffer[0], 0xAA) << c.id;
        // A buffer one byte longer than the property is refused too, so the size of a set must not
        // exceed the property's size.
        EXPECT_EQ(MusicTrackSetProperty(t, c.id, buffer, c.size + 1), -50) << c.id;
    }
    // Time resolution is read only on the tempo track, and it cannot be set even there.
    UInt32 size = 2;
    SInt16 res = 0;
    EXPECT_EQ(MusicTrackGetProperty(t, kSequenceTrackProperty_TimeResolution, &res, &size), -50);
    EXPECT_EQ(MusicTrackSetProperty(s.tempo(), kSequenceTrackProperty_TimeResolution, &res, 2), -50);
    // Id 7 is past the known properties and is refused.
    EXPECT_EQ(MusicTrackGetProperty(t, 7, &res, &size), -50);

    const Boolean on = 1;
    // Mute and solo are separate flags: setting solo leaves mute at its default of 0.
    ASSERT_EQ(MusicTrackSetProperty(t, kSequenceTrackProperty_SoloStatus, &on, 1), noErr);
    Boolean mute = 9, solo = 9;
    // One byte, the size of a Boolean; both following reads reuse it.
    n = 1;
    MusicTrackGetProperty(t, kSequenceTrackProperty_MuteStatus, &mute, &n);
    MusicTrackGetProperty(t, kSequenceTrackProperty_SoloStatus, &solo, &n);
    EXPECT_EQ(mute, 0);
    EXPECT_EQ(solo, 1);

    // A track length must be finite and non-negative.
    for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(MusicTrackSetProperty(t, kSequenceTrackProperty_TrackLength, &bad, 8), -50);
    }
}

TEST_F(MusicSequenceTest, LengthIsRaisedByInsertsStoredAsSetAndNeverLoweredByClearing) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    EXPECT_EQ(seq_test::length(t), 0.0);
    // A note at beat 2 with duration 1.5 ends at 3.5, so the length is raised to 3.5.
    seq_test::note(t, 2.0, 0, 60, 100, 1.5f);
    EXPECT_EQ(seq_test::length(t), 3.5);
    // An event at 3 lies inside the current length and changes nothing, while the one at 5 raises
    // the length to 5.
    seq_test::channel(t, 3.0, 0xB0);
    EXPECT_EQ(seq_test::length(t), 3.5);
    seq_test::channel(t, 5.0, 0xB0);
    EXPECT_EQ(seq_test::length(t), 5.0);
    const double shorter = 1.0;
    MusicTrackSetProperty(t, kSequenceTrackProperty_TrackLength, &shorter, 8);
    EXPECT_EQ(seq_test::length(t), 1.0);  // stored as given, even below the content
    const double longer = 16.0;
    MusicTrackSetProperty(t, kSequenceTrackProperty_TrackLength, &longer, 8);
    // The clear empties the track but keeps the stored length of 16.
    MusicTrackClear(t, 0.0, kMusicTimeStamp_EndOfTrack);
    EXPECT_TRUE(seq_test::events(t).empty());
    EXPECT_EQ(seq_test::length(t), 16.0);
}

// One edit run on fresh tracks: the status it must return and the full source and destination
// lines afterwards.
struct EditCase {
    const char* name;
    std::function<OSStatus(MusicTrack src, MusicTrack dst)> edit;
    OSStatus expected;
    Lines source;
    Lines destination;
};

// Ranges are half-open [start, end). Clear removes events without shifting. Cut also pulls later
// events back by the range's length, so 3 becomes 1. Move shifts only the events in range and is
// refused whole if any would go below 0. Merge copies the range to an offset and puts copies after
// existing events of the same time (11 then 1 at beat 2). Copy-insert first pushes destination
// events at or after the target by the range's length (11 from 2 to 4) and then copies.
TEST_F(MusicSequenceTest, RangeEdits) {
    // Source: programs 0..3 at beats 0..3; destination: programs 10, 11 at beats 0 and 2.
    const std::vector<EditCase> cases = {
        {"clear middle", [](MusicTrack s, MusicTrack) { return MusicTrackClear(s, 1.0, 3.0); }, noErr,
         {"0 chan C0 0 0", "3 chan C0 3 0"}, {"0 chan C0 10 0", "2 chan C0 11 0"}},
        {"clear reversed range", [](MusicTrack s, MusicTrack) { return MusicTrackClear(s, 3.0, 1.0); }, -50,
         {"0 chan C0 0 0", "1 chan C0 1 0", "2 chan C0 2 0", "3 chan C0 3 0"}, {"0 chan C0 10 0", "2 chan C0 11 0"}},
        {"cut middle", [](MusicTrack s, MusicTrack) { return MusicTrackCut(s, 1.0, 3.0); }, noErr,
         {"0 chan C0 0 0", "1 chan C0 3 0"}, {"0 chan C0 10 0", "2 chan C0 11 0"}},
        {"move later", [](MusicTrack s, MusicTrack) { return MusicTrackMoveEvents(s, 0.0, 2.0, 2.5); }, noErr,
         {"2 chan C0 2 0", "2.5 chan C0 0 0", "3 chan C0 3 0", "3.5 chan C0 1 0"},
         {"0 chan C0 10 0", "2 chan C0 11 0"}},
        {"move below zero", [](MusicTrack s, MusicTrack) { return MusicTrackMoveEvents(s, 1.0, 4.0, -1.5); }, -50,
         {"0 chan C0 0 0", "1 chan C0 1 0", "2 chan C0 2 0", "3 chan C0 3 0"}, {"0 chan C0 10 0", "2 chan C0 11 0"}},
        {"merge", [](MusicTrack s, MusicTrack d) { return MusicTrackMerge(s, 1.0, 3.0, d, 2.0); }, noErr,
         {"0 chan C0 0 0", "1 chan C0 1 0", "2 chan C0 2 0", "3 chan C0 3 0"},
         {"0 chan C0 10 0", "2 chan C0 11 0", "2 chan C0 1 0", "3 chan C0 2 0"}},
        {"merge into itself", [](MusicTrack s, MusicTrack) { return MusicTrackMerge(s, 0.0, 2.0, s, 0.5); }, noErr,
         {"0 chan C0 0 0", "0.5 chan C0 0 0", "1 chan C0 1 0", "1.5 chan C0 1 0", "2 chan C0 2 0", "3 chan C0 3 0"},
         {"0 chan C0 10 0", "2 chan C0 11 0"}},
        {"copy insert", [](MusicTrack s, MusicTrack d) { return MusicTrackCopyInsert(s, 1.0, 3.0, d, 1.0); }, noErr,
         {"0 chan C0 0 0", "1 chan C0 1 0", "2 chan C0 2 0", "3 chan C0 3 0"},
         {"0 chan C0 10 0", "1 chan C0 1 0", "2 chan C0 2 0", "4 chan C0 11 0"}},
    };
    for (const auto& c : cases) {
        OwnedSequence s;
        MusicTrack src = s.newTrack();
        MusicTrack dst = s.newTrack();
        for (int i = 0; i < 4; ++i) seq_test::channel(src, i, 0xC0, static_cast<std::uint8_t>(i));
        seq_test::channel(dst, 0, 0xC0, 10);
        seq_test::channel(dst, 2, 0xC0, 11);
        // The status and both tracks are checked, so a refused edit must leave both tracks as they
        // were.
        EXPECT_EQ(c.edit(src, dst), c.expected) << c.name;
        EXPECT_EQ(seq_test::events(src), c.source) << c.name;
        EXPECT_EQ(seq_test::events(dst), c.destination) << c.name;
    }
}

TEST_F(MusicSequenceTest, StaleForeignAndNullHandlesGiveStatusCodes) {
    OwnedSequence a, b;
    MusicTrack ta = a.newTrack();
    MusicTrack tb = b.newTrack();
    MusicTrack t1 = a.newTrack();
    UInt32 index = 99;
    // A track of another sequence is not found, and neither is the tempo track, which has no index
    // among the tracks.
    EXPECT_EQ(MusicSequenceGetTrackIndex(a, tb, &index), kAudioToolboxErr_TrackNotFound);
    EXPECT_EQ(MusicSequenceGetTrackIndex(a, a.tempo(), &index), kAudioToolboxErr_TrackNotFound);
    EXPECT_EQ(MusicSequenceDisposeTrack(a, tb), kAudioToolboxErr_TrackNotFound);
    // The tempo track is found but cannot be disposed, and the refusal has its own code.
    EXPECT_EQ(MusicSequenceDisposeTrack(a, a.tempo()), kAudioToolboxErr_IllegalTrackDestination);
    // A sentinel handle, so the test can see that a failed call left the output alone.
    MusicTrack out = reinterpret_cast<MusicTrack>(0x1);
    // With two tracks only indexes 0 and 1 exist.
    EXPECT_EQ(MusicSequenceGetIndTrack(a, 2, &out), kAudioToolboxErr_TrackIndexError);
    EXPECT_EQ(out, reinterpret_cast<MusicTrack>(0x1));  // untouched on error

    MusicEventIterator it;
    ASSERT_EQ(NewMusicEventIterator(ta, &it), noErr);
    ASSERT_EQ(MusicSequenceDisposeTrack(a, ta), noErr);
    // Only t1 is left of a's ordinary tracks.
    EXPECT_EQ(a.count(), 1u);
    ASSERT_EQ(MusicSequenceGetTrackIndex(a, t1, &index), noErr);
    EXPECT_EQ(index, 0u);  // later tracks shift down
    EXPECT_EQ(seq_test::note(ta, 0, 0, 60), -50);  // the disposed track is dead...
    Boolean flag;
    EXPECT_EQ(MusicEventIteratorHasCurrentEvent(it, &flag), -50);  // ...and so are its iterators
    EXPECT_EQ(MusicSequenceDisposeTrack(a, ta), kAudioToolboxErr_TrackNotFound);

    // Every kind of handle: null, made-up, and of the wrong kind.
    for (void* bad : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0xDEADBEEF), static_cast<void*>(t1)}) {
        // A null handle, a made-up address and a track passed as a sequence or an iterator are
        // each refused with -50.
        UInt32 count;
        EXPECT_EQ(MusicSequenceGetTrackCount(static_cast<MusicSequence>(bad), &count), -50);
        EXPECT_EQ(DisposeMusicEventIterator(static_cast<MusicEventIterator>(bad)), -50);
    }
    // The reverse mix-up, a sequence passed as a track, is refused the same way.
    EXPECT_EQ(seq_test::note(reinterpret_cast<MusicTrack>(a.seq), 0, 0, 60), -50);

    // A sequence disposed by hand: its track dies with it, and the dump refuses the stale handle.
    MusicSequence gone;
    NewMusicSequence(&gone);
    MusicTrack goneTrack;
    MusicSequenceNewTrack(gone, &goneTrack);
    ASSERT_EQ(DisposeMusicSequence(gone), noErr);
    EXPECT_EQ(DisposeMusicSequence(gone), -50);
    EXPECT_EQ(seq_test::note(goneTrack, 0, 0, 60), -50);
    EXPECT_EQ(CAShow(gone), -50);
}

TEST_F(MusicSequenceTest, DisposingASequenceFreesEverythingItHolds) {
    // liveObjects counts what the service has allocated, so the difference isolates this test's
    // objects.
    const std::size_t before = music_sequence_testing::liveObjects();
    {
        OwnedSequence s;
        MusicTrack t = s.newTrack();
        s.newTrack();
        MusicEventIterator it;
        NewMusicEventIterator(t, &it);
        EXPECT_EQ(music_sequence_testing::liveObjects(), before + 5);  // sequence, tempo, 2 tracks, iterator
    }
    // Leaving the scope disposes the sequence, and the count returns to its start, including the
    // iterator that was never disposed on its own.
    EXPECT_EQ(music_sequence_testing::liveObjects(), before);
}

TEST_F(MusicSequenceTest, InjectedFailuresHitTheNamedCallOnly) {
    OwnedSequence s;
    // Read from the trace below, the third argument is how many calls fail and the fourth how many
    // matching calls pass first: call 1 passes, calls 2 and 3 fail, call 4 succeeds.
    music_sequence_testing::failCall("MusicSequenceNewTrack", kAudioToolboxErr_InvalidPlayerState, 2, 1);
    MusicTrack t, other;
    EXPECT_EQ(MusicSequenceNewTrack(s, &t), noErr);  // skipped once
    EXPECT_EQ(MusicSequenceNewTrack(s, &other), kAudioToolboxErr_InvalidPlayerState);
    EXPECT_EQ(seq_test::note(t, 0, 0, 60), noErr);  // another call is unaffected
    EXPECT_EQ(MusicSequenceNewTrack(s, &other), kAudioToolboxErr_InvalidPlayerState);
    EXPECT_EQ(MusicSequenceNewTrack(s, &other), noErr);
    // Failed calls add no track, so only the two successful ones count.
    EXPECT_EQ(s.count(), 2u);

    // Armed with no argument, it nulls the payload of one GetEventInfo only: the first read gets
    // null, the second a real pointer.
    music_sequence_testing::nullPayloadOnGetEventInfo();
    MusicEventIterator it;
    NewMusicEventIterator(t, &it);
    // Starts non-null so the null really has to be written.
    const void* data = reinterpret_cast<const void*>(0x1);
    EXPECT_EQ(MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &data, nullptr), noErr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &data, nullptr), noErr);
    EXPECT_NE(data, nullptr);
    DisposeMusicEventIterator(it);

    // An event of a type the service has no name for; the dump shows it as type42 with its size,
    // sorted after the note at beat 0.
    const std::uint8_t odd[16] = {1, 2, 3};
    EXPECT_EQ(music_sequence_testing::insertEventOfType(t, 0.5, 42, odd, sizeof odd), noErr);
    EXPECT_EQ(seq_test::events(t), (Lines{"0 note 0 60 100 0 1", "0.5 type42 size 16"}));
}

// ---- Long tracks against a plain model ------------------------------------------------------

// A track as a plain vector: events in order, each with the id its record carries and a serial
// that tells copies apart; an iterator as the serial of its event (0 past the end).
class TrackModel {
public:
    // One event: time, the id its record carries, and a serial unique to this model instance so
    // that copies with the same id are still told apart.
    struct Item {
        double time;
        std::uint32_t id;
        std::uint64_t serial;
    };

    // Inserts before the first item with a strictly later time, so an event goes after existing
    // events of equal time, as the service orders ties. Serials are pre-incremented, so the first
    // is 1 and 0 stays free to mean past the end.
    void insert(double time, std::uint32_t id) {
        auto at = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.time > time; });
        items_.insert(at, {time, id, ++serials_});
    }
    // Removes the events `remove` picks; an iterator on one moves to the first that stays after it.
    template <class Pick>
    void removeIf(Pick remove) {
        // Rebuilds the vector without the picked items and tracks where the iterator must go.
        std::vector<Item> kept;
        // Stays 0, past the end, when no kept item follows the removed iterator event.
        std::uint64_t moveTo = 0;
        bool moving = false;
        for (const Item& i : items_) {
            if (remove(i)) {
                // Example: serials 1, 2, 3 with the iterator on 2; removing 2 moves it to 3, while
                // removing both 2 and 3 leaves it at 0.
                if (i.serial == iterator_) moving = true;
                continue;
            }
            if (moving && moveTo == 0) moveTo = i.serial;
            kept.push_back(i);
        }
        // The iterator changes only when its own event was removed.
        if (moving) iterator_ = moveTo;
        items_ = std::move(kept);
    }
    void sort() {
        // A stable sort, so events of equal time keep their relative order; the walks check that
        // the service agrees.
        std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.time < b.time; });
    }
    // Both accessors return references, so the test edits times and moves the iterator in place.
    std::vector<Item>& items() { return items_; }
    std::uint64_t& iterator() { return iterator_; }
    // A linear search by serial; gives null when the iterator is 0 or its event is gone.
    const Item* current() const {
        auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.serial == iterator_; });
        return it == items_.end() ? nullptr : &*it;
    }

private:
    std::vector<Item> items_;
    std::uint64_t serials_ = 0;
    std::uint64_t iterator_ = 0;
};

// Events of three record kinds that carry an id: a controller change (stored in the slot), a
// text meta event (a heap record) and a short raw message (in the slot).
OSStatus insertWithId(MusicTrack t, double time, std::uint32_t id) {
    // The id picks the kind by id % 3. Channel and raw records split the id into two 7-bit bytes,
    // 14 bits in all, which is enough because ids stop at 300 + 6000 = 6300, below 16384. Meta
    // stores all four bytes, low first.
    switch (id % 3) {
        case 0:
            return seq_test::channel(t, time, 0xB0, static_cast<std::uint8_t>(id & 0x7F),
                                     static_cast<std::uint8_t>((id >> 7) & 0x7F));
        case 1:
            return seq_test::meta(t, time, 0x01,
                                  {std::uint8_t(id), std::uint8_t(id >> 8), std::uint8_t(id >> 16), std::uint8_t(id >> 24)});
        default:
            return seq_test::raw(t, time, {0xF1, static_cast<std::uint8_t>(id & 0x7F), static_cast<std::uint8_t>((id >> 7) & 0x7F)});
    }
}

// The inverse of insertWithId: reads the id back from the bytes each record kind keeps it in.
std::uint32_t idOf(MusicEventType type, const void* data) {
    const auto* d = static_cast<const std::uint8_t*>(data);
    // Bytes 1 and 2 of a channel record are its two data bytes.
    if (type == kMusicEventType_MIDIChannelMessage) return d[1] | std::uint32_t{d[2]} << 7;
    // A meta payload starts at byte 8, after the header, as the padding test shows.
    if (type == kMusicEventType_Meta) return d[8] | std::uint32_t{d[9]} << 8 | std::uint32_t{d[10]} << 16 | std::uint32_t{d[11]} << 24;
    // Any other type is taken as the raw record written by insertWithId.
    return d[5] | std::uint32_t{d[6]} << 7;
}

// "time:id" of every event, in order.
std::vector<std::string> walk(MusicTrack t) {
    // Steps through the whole track with a fresh iterator, so the test's own iterator does not
    // move.
    std::vector<std::string> out;
    MusicEventIterator it;
    NewMusicEventIterator(t, &it);
    Boolean has = 0;
    for (MusicEventIteratorHasCurrentEvent(it, &has); has; MusicEventIteratorHasCurrentEvent(it, &has)) {
        MusicTimeStamp time;
        MusicEventType type;
        const void* data;
        MusicEventIteratorGetEventInfo(it, &time, &type, &data, nullptr);
        // {:g} prints 2.5 as "2.5" and 3 as "3", matching the model's lines exactly.
        out.push_back(fmt::format("{:g}:{}", time, idOf(type, data)));
        MusicEventIteratorNextEvent(it);
    }
    DisposeMusicEventIterator(it);
    return out;
}

// Same "time:id" format as the track walk, so the two vectors compare directly.
std::vector<std::string> walk(TrackModel& m) {
    std::vector<std::string> out;
    for (const auto& i : m.items()) out.push_back(fmt::format("{:g}:{}", i.time, i.id));
    return out;
}

TEST_F(MusicSequenceTest, LongTracksUnderRandomEditsMatchAPlainModel) {
    // Thousands of events, so the track's storage grows through all its block sizes and reuses
    // freed slots; ties are frequent (times on a quarter-beat grid).
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    MusicTrack source = s.newTrack();
    TrackModel model;
    TrackModel sourceModel;
    // A fixed seed makes every run replay the same steps, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    // 2000 quarter-beat slots: times 0 to 499.75.
    auto time = [&] { return static_cast<double>(rng() % 2000) * 0.25; };
    std::uint32_t nextId = 0;
    // 300 events in a second track, the source for copy-insert and merge, mirrored in sourceModel.
    for (int i = 0; i < 300; ++i) {
        const double at = time();
        ASSERT_EQ(insertWithId(source, at, nextId), noErr);
        sourceModel.insert(at, nextId++);
    }
    MusicEventIterator it;
    ASSERT_EQ(NewMusicEventIterator(t, &it), noErr);  // past the end of the empty track

    for (int step = 0; step < 6000; ++step) {
        // Of 100 values: 70 insert, 8 seek and delete, 4 clear, 3 cut, 5 move, 4 move the
        // iterator's event, 3 copy-insert and 3 merge.
        const unsigned op = rng() % 100;
        if (op < 70) {
            const double at = time();
            ASSERT_EQ(insertWithId(t, at, nextId), noErr);
            model.insert(at, nextId++);
        } else if (op < 78) {
            // Stand the iterator on the first event at or after a time, and delete it.
            const double at = time();
            // Seek and the model agree on the first event at or after the time, or past the end
            // when there is none.
            ASSERT_EQ(MusicEventIteratorSeek(it, at), noErr);
            auto first = std::find_if(model.items().begin(), model.items().end(), [&](auto& i) { return i.time >= at; });
            model.iterator() = first == model.items().end() ? 0 : first->serial;
            if (first != model.items().end()) {
                // The model removes the same serial, so the iterator follows the service's rule
                // and lands on the next kept event.
                ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
                const std::uint64_t gone = first->serial;
                model.removeIf([&](auto& i) { return i.serial == gone; });
            }
        } else if (op < 82) {
            // A range of up to 39 beats; the model removes the same half-open range.
            const double a = time(), b = a + static_cast<double>(rng() % 40);
            ASSERT_EQ(MusicTrackClear(t, a, b), noErr);
            model.removeIf([&](auto& i) { return i.time >= a && i.time < b; });
        } else if (op < 85) {
            const double a = time(), b = a + static_cast<double>(rng() % 20);
            // Cut shifts later events back by the range's length: with a = 10 and b = 14, an event
            // at 20 ends at 16.
            ASSERT_EQ(MusicTrackCut(t, a, b), noErr);
            model.removeIf([&](auto& i) { return i.time >= a && i.time < b; });
            for (auto& i : model.items()) {
                if (i.time >= b) i.time -= b - a;
            }
        } else if (op < 90) {
            // The shift runs from -20 to 59. The move is allowed only if no event in range would
            // fall below 0.
            const double a = time(), b = a + static_cast<double>(rng() % 60), by = static_cast<double>(rng() % 80) - 20.0;
            const bool fits = std::none_of(model.items().begin(), model.items().end(),
                                           [&](auto& i) { return i.time >= a && i.time < b && i.time + by < 0; });
            // A refused move must leave the track unchanged, so the model is not touched.
            ASSERT_EQ(MusicTrackMoveEvents(t, a, b, by), fits ? noErr : -50);
            if (fits) {
                for (auto& i : model.items()) {
                    if (i.time >= a && i.time < b) i.time += by;
                }
                // Shifted events can pass unshifted ones, so the model is re-sorted.
                model.sort();
            }
        } else if (op < 94) {
            // Move the iterator's own event: it stays on it.
            if (model.current() == nullptr) continue;
            // Any grid time, before or after the event's current place.
            const double to = time();
            ASSERT_EQ(MusicEventIteratorSetEventTime(it, to), noErr);
            for (auto& i : model.items()) {
                if (i.serial == model.iterator()) i.time = to;
            }
            // The moved event may now be out of place, so the model is re-sorted.
            model.sort();
        } else {
            // The range is on whole beats within the source's first 400, and the target is on the
            // quarter grid.
            const double a = static_cast<double>(rng() % 400), b = a + static_cast<double>(rng() % 40), at = time();
            const bool insert = op < 97;
            ASSERT_EQ(insert ? MusicTrackCopyInsert(source, a, b, t, at) : MusicTrackMerge(source, a, b, t, at), noErr);
            // Copy-insert first opens a gap of b - a at the target; merge does not shift.
            if (insert) {
                for (auto& i : model.items()) {
                    if (i.time >= at) i.time += b - a;
                }
            }
            for (const auto& i : sourceModel.items()) {
                // Copies get new serials but keep the source's ids, and the walk compares only
                // time and id.
                if (i.time >= a && i.time < b) model.insert(at + (i.time - a), i.id);
            }
        }
        // The iterator stands where the model says.
        const TrackModel::Item* expected = model.current();
        MusicTimeStamp at = -1;
        const void* data = nullptr;
        MusicEventType type = 0;
        const OSStatus status = MusicEventIteratorGetEventInfo(it, &at, &type, &data, nullptr);
        if (expected == nullptr) {
            ASSERT_EQ(status, kAudioToolboxErr_EndOfTrack) << "step " << step;
        } else {
            ASSERT_EQ(status, noErr) << "step " << step;
            ASSERT_EQ(fmt::format("{:g}:{}", at, idOf(type, data)), fmt::format("{:g}:{}", expected->time, expected->id))
                << "step " << step;
        }
        // The full walk costs more, so it runs every 250 steps, from step 0 on.
        if (step % 250 == 0) {
            ASSERT_EQ(walk(t), walk(model)) << "step " << step;
        }
    }
    EXPECT_GT(model.items().size(), 2100u);  // past the growing blocks of the storage
    EXPECT_EQ(walk(t), walk(model));
    // Copying from the source must leave the source unchanged.
    EXPECT_EQ(walk(source), walk(sourceModel));
    DisposeMusicEventIterator(it);
}

TEST_F(MusicSequenceTest, ARecordKeepsItsAddressWhileItsTrackGrowsIsSortedAndLosesOtherEvents) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    ASSERT_EQ(seq_test::meta(t, 1000.0, 0x01, {'k', 'e', 'e', 'p'}), noErr);
    ASSERT_EQ(seq_test::channel(t, 1100.0, 0xC0, 9), noErr);
    // Returns the payload pointer of the first event at or after the time, using a throwaway
    // iterator.
    auto record = [&](double at) {
        MusicEventIterator it;
        NewMusicEventIterator(t, &it);
        MusicEventIteratorSeek(it, at);
        const void* data = nullptr;
        MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &data, nullptr);
        DisposeMusicEventIterator(it);
        return data;
    };
    const void* meta = record(1000.0);
    const void* program = record(1100.0);
    std::mt19937 rng(3);
    // 5000 controllers at 0 to 399.9, all ahead of both kept records, so the track's storage grows
    // beneath them.
    for (int i = 0; i < 5000; ++i) seq_test::channel(t, static_cast<double>(rng() % 4000) * 0.1, 0xB0, 1, 2);
    // Moves them to 200 to 599.9, still before 1000.
    ASSERT_EQ(MusicTrackMoveEvents(t, 0.0, 450.0, 200.0), noErr);  // a sort of the whole chain
    // Clears those below 499 and keeps the rest, so other events are lost while the kept records
    // stay.
    ASSERT_EQ(MusicTrackClear(t, 0.0, 499.0), noErr);
    for (int i = 0; i < 3000; ++i) seq_test::channel(t, static_cast<double>(rng() % 4000) * 0.1, 0xB0, 3, 4);
    // Equal pointers: neither record was relocated by the growth, the sort or the clear.
    EXPECT_EQ(record(1000.0), meta);
    EXPECT_EQ(record(1100.0), program);
    EXPECT_EQ(std::memcmp(static_cast<const std::uint8_t*>(meta) + 8, "keep", 4), 0);
    // Byte 1 of the program record still holds program 9.
    EXPECT_EQ(static_cast<const std::uint8_t*>(program)[1], 9);
}

// The dump has a fixed layout: three decimals for times, upper-case hex, and track properties on
// each header line.
TEST_F(MusicSequenceTest, DumpIsDeterministicText) {
    OwnedSequence s;
    MusicTrack t = s.newTrack();
    MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 90.0);
    seq_test::note(t, 0.5, 1, 60, 100, 0.25f, 64);
    seq_test::channel(t, 1.0, 0xB1, 7, 127);
    seq_test::raw(t, 2.0, {0xF0, 0x7E, 0xF7});
    seq_test::meta(t, 3.0, 0x03, {'P', 'n'});
    const Boolean on = 1;
    MusicTrackSetProperty(t, kSequenceTrackProperty_MuteStatus, &on, 1);
    // Track 0's length is 3.000: the note ends at 0.75, and the meta at 3 raises the length to 3.
    // The tempo track shows length 0.000 with one event at 0.
    EXPECT_EQ(CAShowText(s.seq),
              "MusicSequence: tracks=1 resolution=480\n"
              "  tempo track: events=1 length=0.000 loop={0.000, 1} offset=0.000 mute=0 solo=0\n"
              "    0.000: tempo bpm=90.000\n"
              "  track 0: events=4 length=3.000 loop={0.000, 1} offset=0.000 mute=1 solo=0\n"
              "    0.500: note ch=1 key=60 vel=100 rel=64 dur=0.250\n"
              "    1.000: channel status=B1 data1=7 data2=127\n"
              "    2.000: raw length=3 [F0 7E F7]\n"
              "    3.000: meta type=03 length=2 [50 6E]\n");
    EXPECT_EQ(CAShow(nullptr), -50);
}

// ---- Player -----------------------------------------------------------------------------------

class MusicPlayerTest : public MusicSequenceTest {
protected:
    void SetUp() override {
        // The lambda reads now_ through this, so a test moves player time by adding to now_.
        music_sequence_testing::setPlayerClock([this] { return now_; });
    }
    void TearDown() override {
        // The clock is removed before the fixture goes, so no later test reads a clock bound to a
        // destroyed fixture.
        music_sequence_testing::setPlayerClock({});
        MusicSequenceTest::TearDown();
    }
    // A non-zero start, so beats must be measured from the moment Start is called.
    double now_ = 100.0;
};

TEST_F(MusicPlayerTest, PlaysAlongTheTempoTrackOnTheInjectedClock) {
    OwnedSequence s;
    MusicTrackNewExtendedTempoEvent(s.tempo(), 4.0, 60.0);  // 120 BPM until beat 4, then 60
    MusicPlayer p;
    ASSERT_EQ(NewMusicPlayer(&p), noErr);
    // With no sequence set, preroll and start are both refused.
    EXPECT_EQ(MusicPlayerPreroll(p), kAudioToolboxErr_NoSequence);
    EXPECT_EQ(MusicPlayerStart(p), kAudioToolboxErr_NoSequence);
    ASSERT_EQ(MusicPlayerSetSequence(p, s), noErr);
    EXPECT_EQ(MusicPlayerPreroll(p), noErr);
    ASSERT_EQ(MusicPlayerStart(p), noErr);
    Boolean playing = 0;
    MusicPlayerIsPlaying(p, &playing);
    EXPECT_EQ(playing, 1);
    // One second at 120 BPM is 2 beats.
    now_ += 1.0;
    MusicTimeStamp beat = -1;
    MusicPlayerGetTime(p, &beat);
    EXPECT_DOUBLE_EQ(beat, 2.0);
    now_ += 3.0;  // 1 s more to beat 4 at 120 BPM, then 2 s at 60 BPM
    MusicPlayerGetTime(p, &beat);
    EXPECT_DOUBLE_EQ(beat, 6.0);
    // Disposal is refused while the sequence is attached to the running player.
    EXPECT_EQ(DisposeMusicSequence(s), kAudioToolboxErr_CannotDoInCurrentContext);
    ASSERT_EQ(MusicPlayerStop(p), noErr);
    now_ += 10.0;
    MusicPlayerGetTime(p, &beat);
    // After Stop, time no longer follows the clock.
    EXPECT_DOUBLE_EQ(beat, 6.0);  // stopped: time stands
    ASSERT_EQ(DisposeMusicPlayer(p), noErr);
    // The disposed player handle is stale and is refused.
    EXPECT_EQ(MusicPlayerStart(p), -50);
    // The handle is taken out of s so the test disposes it by hand and can check the status.
    MusicSequence gone = s.seq;
    s.seq = nullptr;
    EXPECT_EQ(DisposeMusicSequence(gone), noErr);  // the player let go of it
}

}  // namespace

namespace {

// One line per event with its places, as a block read hands it out.
std::string describeWithPlace(const MusicEventInfo& e) {
    // Appends the start and end places, as in "@5-16777215" for the place {5, 0xFFFFFF}.
    return seq_test::describe(e.time, e.type, e.data, e.size) + " @" + std::to_string(e.place.place) + "-" +
           std::to_string(e.place.endPlace);
}

// The events from the iterator's current one on, read in blocks of `capacity`.
std::vector<std::string> readInBlocks(MusicEventIterator it, UInt32 capacity) {
    // Reads until a call returns zero events; each event becomes one line.
    std::vector<std::string> out;
    std::vector<MusicEventInfo> block(capacity);
    for (;;) {
        // Starts at 99 so a call must really write the count.
        UInt32 count = 99;
        EXPECT_EQ(MusicEventIteratorReadEvents(it, block.data(), capacity, &count), noErr);
        // A block never holds more than it was given room for.
        EXPECT_LE(count, capacity);
        if (count == 0) break;
        for (UInt32 i = 0; i < count; ++i) out.push_back(describeWithPlace(block[i]));
    }
    return out;
}

// A track of every common kind, some with places in a file's order, some without.
MusicTrack fillMixedTrack(OwnedSequence& s) {
    // Events at 0, 0, 0.5, 1, 1, 2 and 3, so a seek to 1.0 skips 3, a seek to 2.5 skips 6 and a
    // seek to 9 skips all 7.
    MusicTrack t = s.newTrack();
    const MusicEventPlace notePlace{5, 0xFFFFFF};
    // Sets the place for the next inserted event; the test reads it back on the note and on the
    // meta.
    MusicSequenceSetNextEventPlace(&notePlace);
    seq_test::note(t, 0.0, 2, 60);
    seq_test::channel(t, 0.0, 0xB2, 7, 90);
    const MusicEventPlace metaPlace{3, 0};
    MusicSequenceSetNextEventPlace(&metaPlace);
    seq_test::meta(t, 0.5, 0x01, {'h', 'i'});
    seq_test::raw(t, 1.0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    seq_test::note(t, 1.0, 2, 62);
    seq_test::channel(t, 2.0, 0xE2, 0, 64);
    seq_test::note(t, 3.0, 2, 64);
    return t;
}

}  // namespace

// A block read gives every event of the track, with its data and places, as an event-by-event
// walk does, whatever the block size and wherever the iterator stands, and leaves the iterator
// past the end.
TEST_F(MusicSequenceTest, BlockReadsGiveWhatAnEventByEventWalkGives) {
    OwnedSequence s;
    MusicTrack t = fillMixedTrack(s);
    std::vector<std::string> expected;
    {
        MusicEventIterator it = nullptr;
        ASSERT_EQ(NewMusicEventIterator(t, &it), noErr);
        Boolean has = 0;
        MusicEventIteratorHasCurrentEvent(it, &has);
        while (has) {
            MusicEventInfo e{};
            // Reads each event with its place, the same fields the block read fills.
            ASSERT_EQ(MusicEventIteratorGetEventInfoAndPlace(it, &e.time, &e.type, &e.data, &e.size, &e.place), noErr);
            expected.push_back(describeWithPlace(e));
            MusicEventIteratorNextEvent(it);
            MusicEventIteratorHasCurrentEvent(it, &has);
        }
        DisposeMusicEventIterator(it);
    }
    // The two spot checks pin the places given in fillMixedTrack.
    ASSERT_EQ(expected.size(), 7u);
    EXPECT_EQ(expected[0], "0 note 2 60 100 0 1 @5-16777215");
    EXPECT_EQ(expected[2], "0.5 meta 01 [68 69] @3-0");

    struct Case {
        UInt32 capacity;
        MusicTimeStamp from;  // the iterator seeks here first
        std::size_t skipped;  // the events before it
    };
    // Capacities below, equal to and above the track's 7 events, read from the start and from
    // three seek points.
    const Case cases[] = {{1, 0.0, 0}, {2, 0.0, 0}, {3, 0.0, 0}, {7, 0.0, 0}, {64, 0.0, 0},
                          {2, 1.0, 3}, {64, 2.5, 6}, {4, 9.0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << " from " << c.from);
        MusicEventIterator it = nullptr;
        ASSERT_EQ(NewMusicEventIterator(t, &it), noErr);
        ASSERT_EQ(MusicEventIteratorSeek(it, c.from), noErr);
        // The expected output is the walk's lines from the first event at or after the seek time.
        const std::vector<std::string> want(expected.begin() + static_cast<std::ptrdiff_t>(c.skipped), expected.end());
        EXPECT_EQ(readInBlocks(it, c.capacity), want);
        // Set to 1 so the call has to clear it.
        Boolean has = 1;
        EXPECT_EQ(MusicEventIteratorHasCurrentEvent(it, &has), noErr);
        EXPECT_FALSE(has);
        DisposeMusicEventIterator(it);
    }
}

// While a test makes calls of the service fail, a block read reads nothing and leaves the
// iterator where it stood, so that the reader meets the failures event by event; bad
// arguments are refused.
TEST_F(MusicSequenceTest, BlockReadsStepAsideForInjectedFailuresAndRefuseBadArguments) {
    OwnedSequence s;
    MusicTrack t = fillMixedTrack(s);
    // Each entry arms one kind of failure: a step, a step after three calls have passed, an
    // unrelated call, and a missing payload.
    const std::pair<const char*, std::function<void()>> failing[] = {
        {"a failing next step", [] { music_sequence_testing::failCall("MusicEventIteratorNextEvent", -10857); }},
        {"a failure after skipped calls",
         [] { music_sequence_testing::failCall("MusicEventIteratorHasNextEvent", -10863, 1, 3); }},
        {"a failure of another call", [] { music_sequence_testing::failCall("MusicTrackNewMIDINoteEvent", -50); }},
        {"a missing payload", [] { music_sequence_testing::nullPayloadOnGetEventInfo(1); }},
    };
    for (const auto& [name, arm] : failing) {
        SCOPED_TRACE(name);
        MusicEventIterator it = nullptr;
        ASSERT_EQ(NewMusicEventIterator(t, &it), noErr);
        // The iterator moves to the second event first, so the test can show that the refused read
        // did not move it.
        ASSERT_EQ(MusicEventIteratorNextEvent(it), noErr);
        arm();
        MusicEventInfo block[8];
        UInt32 count = 99;
        // The read is refused with the read-one-by-one status and a count of 0, so the caller
        // falls back to single steps.
        EXPECT_EQ(MusicEventIteratorReadEvents(it, block, 8, &count), kMusicEventIteratorErr_ReadOneByOne);
        EXPECT_EQ(count, 0u);
        // With failures cleared, the same iterator must read normally from where it stood.
        music_sequence_testing::resetFailures();
        MusicEventPlace place{};
        MusicTimeStamp time = -1;
        EXPECT_EQ(MusicEventIteratorGetEventInfoAndPlace(it, &time, nullptr, nullptr, nullptr, &place), noErr);
        EXPECT_EQ(time, 0.0);  // still the second event, the controller
        // The six events from the second one on.
        EXPECT_EQ(readInBlocks(it, 8).size(), 6u);
        DisposeMusicEventIterator(it);
    }

    MusicEventIterator it = nullptr;
    ASSERT_EQ(NewMusicEventIterator(t, &it), noErr);
    MusicEventInfo block[2];
    UInt32 count = 0;
    // A null count or a null block with room asked for is refused.
    EXPECT_EQ(MusicEventIteratorReadEvents(it, block, 2, nullptr), -50);
    EXPECT_EQ(MusicEventIteratorReadEvents(it, nullptr, 2, &count), -50);
    EXPECT_EQ(MusicEventIteratorReadEvents(it, nullptr, 0, &count), noErr);  // nothing asked, nothing read
    EXPECT_EQ(count, 0u);
    // A normal read after those refusals still gets all 7 events, so they did not move the
    // iterator.
    EXPECT_EQ(readInBlocks(it, 2).size(), 7u);
    DisposeMusicEventIterator(it);
    EXPECT_EQ(MusicEventIteratorReadEvents(it, block, 2, &count), -50);  // a stale iterator
}
