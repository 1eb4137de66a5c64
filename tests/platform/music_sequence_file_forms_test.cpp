// Every kind of event a platform track takes (MusicTrackNew*Event) either reaches the
// Standard MIDI File (python3-mido reads it back) or keeps the sequence from being written,
// named: a file without it would lose it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Lines = std::vector<std::string>;
using testing_support::haveMido;
using testing_support::occurrences;

namespace {

struct Kind {
    const char* name;
    bool tempoTrack;  // inserted into the tempo track (the only one that takes tempo events)
    std::function<OSStatus(MusicTrack, MusicTimeStamp)> insert;
    std::string written;  // what mido_normalise.py reads of it; empty: a file has no form for it
    std::string named;    // how a refusal names it
};

std::vector<Kind> kinds() {
    return {
        {"MusicTrackNewMIDINoteEvent", false, [](MusicTrack t, MusicTimeStamp at) { return seq_test::note(t, at, 2, 60, 90, 1.0f, 30); },
         "1 960 on 2 60 90\n", ""},
        {"MusicTrackNewMIDIChannelEvent", false,
         [](MusicTrack t, MusicTimeStamp at) { return seq_test::channel(t, at, 0xB2, 7, 99); }, "1 960 chan B2 07 63\n", ""},
        {"MusicTrackNewMIDIRawDataEvent", false,
         [](MusicTrack t, MusicTimeStamp at) { return seq_test::raw(t, at, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}); },
         "1 960 sysex [7E 7F 09 01]\n", ""},
        {"MusicTrackNewMetaEvent", false, [](MusicTrack t, MusicTimeStamp at) { return seq_test::meta(t, at, 0x06, {'A'}); },
         "1 960 meta 06 [41]\n", ""},
        {"MusicTrackNewExtendedTempoEvent", true,
         [](MusicTrack t, MusicTimeStamp at) { return MusicTrackNewExtendedTempoEvent(t, at, 100.0); }, "0 960 tempo 600000\n",
         ""},
        {"MusicTrackNewUserEvent", false,
         [](MusicTrack t, MusicTimeStamp at) {
             const std::uint8_t record[8] = {3, 0, 0, 0, 1, 2, 3, 0};
             return MusicTrackNewUserEvent(t, at, reinterpret_cast<const MusicEventUserData*>(record));
         },
         "", "User Event (Spur 0, Position 2.0)"},
        {"MusicTrackNewExtendedNoteEvent", false,
         [](MusicTrack t, MusicTimeStamp at) {
             ExtendedNoteOnEvent e{};
             e.groupID = 2;
             e.duration = 1.0f;
             e.extendedParams.argCount = 2;
             e.extendedParams.mPitch = 60.5f;
             e.extendedParams.mVelocity = 90.0f;
             return MusicTrackNewExtendedNoteEvent(t, at, &e);
         },
         "", "Extended Note (Spur 0, Position 2.0)"},
        {"MusicTrackNewParameterEvent", false,
         [](MusicTrack t, MusicTimeStamp at) {
             const ParameterEvent p{3, 0, 0, 0.5f};
             return MusicTrackNewParameterEvent(t, at, &p);
         },
         "", "Parameter Event (Spur 0, Position 2.0)"},
        {"MusicTrackNewAUPresetEvent", false,
         [](MusicTrack t, MusicTimeStamp at) {
             const AUPresetEvent p{0, 0, nullptr};
             return MusicTrackNewAUPresetEvent(t, at, &p);
         },
         "", "AU Preset Event (Spur 0, Position 2.0)"},
    };
}

}  // namespace

// Before, the user, extended-note, parameter and AU preset events were missing from the file,
// the call returning noErr, and nothing about the sequence said so.
TEST(MusicSequenceFileForms, EveryEventKindATrackTakesIsWrittenOrTheFileIsRefusedByName) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        std::filesystem::remove(path);
        seq_test::OwnedSequence s;
        const MusicTrack track = s.newTrack();
        ASSERT_EQ(seq_test::note(track, 0.0, 0, 48), noErr);
        const MusicTrack target = kind.tempoTrack ? s.tempo() : track;
        ASSERT_EQ(kind.insert(target, 2.0), noErr);
        const OSStatus status =
            MusicSequenceFileCreate(s, URL::fileURL(path), kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0);
        std::vector<std::uint8_t> data;
        const OSStatus inMemory =
            MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0, &data);
        std::uint64_t count = 0;
        Lines names;
        ASSERT_EQ(MusicSequenceGetEventsWithoutFileForm(s, &count, &names), noErr);
        if (kind.written.empty()) {
            EXPECT_EQ(status, kMusicSequenceErr_EventsLeftOut);
            EXPECT_EQ(inMemory, kMusicSequenceErr_EventsLeftOut);
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(names, Lines{kind.named});
            // The events a sequence lacks are another matter: it lacks none.
            std::uint64_t lacked = 0;
            MusicSequenceGetLeftOutEvents(s, &lacked, nullptr);
            EXPECT_EQ(lacked, 0u);
            // Taken out of its track, the rest is written.
            MusicEventIterator it = nullptr;
            ASSERT_EQ(NewMusicEventIterator(target, &it), noErr);
            ASSERT_EQ(MusicEventIteratorSeek(it, 2.0), noErr);
            ASSERT_EQ(MusicEventIteratorDeleteEvent(it), noErr);
            DisposeMusicEventIterator(it);
            EXPECT_EQ(MusicSequenceFileCreate(s, URL::fileURL(path), kMusicSequenceFile_MIDIType,
                                              kMusicSequenceFileFlags_EraseFile, 0),
                      noErr);
            continue;
        }
        ASSERT_EQ(status, noErr);
        EXPECT_EQ(inMemory, noErr);
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(names.empty());
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(path);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, kind.written), 1u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, "1 0 on 0 48 100\n"), 1u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// Such an event is the sequence's own and goes where its track's events go: a range copy into
// another sequence makes that one refuse too, and how many there are is what the tracks hold.
TEST(MusicSequenceFileForms, EventsWithoutAFileFormTravelWithRangeCopies) {
    seq_test::OwnedSequence source;
    const MusicTrack from = source.newTrack();
    const std::uint8_t record[8] = {1, 0, 0, 0, 7, 0, 0, 0};
    ASSERT_EQ(MusicTrackNewUserEvent(from, 1.0, reinterpret_cast<const MusicEventUserData*>(record)), noErr);
    ASSERT_EQ(MusicTrackNewUserEvent(from, 3.0, reinterpret_cast<const MusicEventUserData*>(record)), noErr);
    seq_test::OwnedSequence copy;
    const MusicTrack to = copy.newTrack();
    ASSERT_EQ(seq_test::note(to, 0.0, 0, 60), noErr);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(MusicSequenceFileCreateData(copy, kMusicSequenceFile_MIDIType, 0, 0, &data), noErr);
    ASSERT_EQ(MusicTrackMerge(from, 0.0, 2.0, to, 4.0), noErr);
    EXPECT_EQ(MusicSequenceFileCreateData(copy, kMusicSequenceFile_MIDIType, 0, 0, &data), kMusicSequenceErr_EventsLeftOut);
    std::uint64_t count = 0;
    Lines names;
    ASSERT_EQ(MusicSequenceGetEventsWithoutFileForm(copy, &count, &names), noErr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(names, Lines{"User Event (Spur 0, Position 5.0)"});
    ASSERT_EQ(MusicSequenceGetEventsWithoutFileForm(source, &count, nullptr), noErr);
    EXPECT_EQ(count, 2u);
    // Cleared from the copy, it writes again.
    ASSERT_EQ(MusicTrackClear(to, 4.0, 6.0), noErr);
    EXPECT_EQ(MusicSequenceFileCreateData(copy, kMusicSequenceFile_MIDIType, 0, 0, &data), noErr);
}
