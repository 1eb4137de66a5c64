// The fact that a sequence lacks events of its song travels with the song's events: a copy of
// its tracks into another sequence through the platform's range copies (MusicTrackMerge,
// MusicTrackCopyInsert) makes that sequence lack them too, so no file written from the copy
// loses them without a refusal. python3-mido judges the file written once the copy is whole.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/model/ChannelEvents.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;
using testing_support::haveMido;
using testing_support::occurrences;

namespace {

std::uint64_t lacked(MusicSequence sequence, std::vector<std::string>* names = nullptr) {
    std::uint64_t count = 0;
    EXPECT_EQ(MusicSequenceGetLeftOutEvents(sequence, &count, names), noErr);
    return count;
}

// Copies every track of `from` (the tempo track too) into new tracks of `to`, by `copy`.
template <class Copy>
void copyTracks(MusicSequence from, seq_test::OwnedSequence& to, Copy copy) {
    MusicTrack fromTempo = nullptr;
    MusicTrack toTempo = nullptr;
    ASSERT_EQ(MusicSequenceGetTempoTrack(from, &fromTempo), noErr);
    ASSERT_EQ(MusicSequenceGetTempoTrack(to, &toTempo), noErr);
    ASSERT_EQ(copy(fromTempo, 0.0, kMusicTimeStamp_EndOfTrack, toTempo, 0.0), noErr);
    UInt32 count = 0;
    ASSERT_EQ(MusicSequenceGetTrackCount(from, &count), noErr);
    for (UInt32 i = 0; i < count; ++i) {
        MusicTrack source = nullptr;
        ASSERT_EQ(MusicSequenceGetIndTrack(from, i, &source), noErr);
        ASSERT_EQ(copy(source, 0.0, kMusicTimeStamp_EndOfTrack, to.newTrack(), 0.0), noErr);
    }
}

}  // namespace

// Before, a copy of a song that lacked an event (a note its writer refused for channel 16) was
// written by every save of the copy, noErr, without it.
TEST(LeftOutTrackCopy, ACopyOfASequenceThatLacksEventsLacksThemToo) {
    struct Row {
        const char* name;
        OSStatus (*copy)(MusicTrack, MusicTimeStamp, MusicTimeStamp, MusicTrack, MusicTimeStamp);
    };
    const Row rows[] = {{"MusicTrackMerge", &MusicTrackMerge}, {"MusicTrackCopyInsert", &MusicTrackCopyInsert}};
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/copy.mid";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::MidiTranscript transcript;
        auto song = MIDISequence::make();
        song->create(2);
        song->createNoteEvent(0.0, 0, 60, 100, 0, 1.0f);
        song->createNoteEvent(1.0, 1, 62, 100, 0, 1.0f);
        song->createNoteEvent(2.0, 16, 64, 100, 0, 1.0f);  // refused: no such channel
        MusicSequence marked = song->getMusicSequence();
        ASSERT_EQ(lacked(marked), 1u);

        seq_test::OwnedSequence copy;
        copyTracks(marked, copy, row.copy);
        std::vector<std::string> names;
        EXPECT_EQ(lacked(copy, &names), 1u);
        EXPECT_EQ(names, (std::vector<std::string>{"Note (Position 2.0, Status 144, Kanal 16)"}));
        // Copied again from the same song, the copy lacks the same one event, not two.
        copyTracks(marked, copy, row.copy);
        EXPECT_EQ(lacked(copy), 1u);

        // Every save of the copy refuses: the platform's writer, a song object adopting it.
        Bytes untouched = {1, 2, 3};
        EXPECT_EQ(MusicSequenceFileCreateData(copy, kMusicSequenceFile_MIDIType, 0, 0, &untouched),
                  kMusicSequenceErr_EventsLeftOut);
        EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
        auto holder = MIDISequence::make();
        holder->setMusicSequence(copy);
        holder->saveToFile(URL::fileURL(path));
        EXPECT_EQ(holder->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
        holder->setMusicSequence(nullptr);

        // A copy within one sequence changes nothing of the record; the song, mended and exported,
        // is whole, and the copy took over only what it lacked then.
        MusicTrack first = nullptr;
        MusicTrack second = nullptr;
        ASSERT_EQ(MusicSequenceGetIndTrack(copy, 0, &first), noErr);
        ASSERT_EQ(MusicSequenceGetIndTrack(copy, 1, &second), noErr);
        ASSERT_EQ(row.copy(first, 0.0, 1.0, second, 8.0), noErr);
        EXPECT_EQ(lacked(copy), 1u);
        for (const auto& track : song->getSequenceNode()->children()) {
            for (const auto& note : track->getNotes()) {
                if (note->channel == 16) track->removeEvent(note);
            }
        }
        song->sequenceNodeToMusicSequence();
        EXPECT_EQ(lacked(marked), 0u);
        EXPECT_EQ(lacked(copy), 1u);

        // The caller accepts the loss (or loads a file into the copy): the copy saves.
        ASSERT_EQ(MusicSequenceClearLeftOutEvents(copy), noErr);
        Bytes bytes;
        ASSERT_EQ(MusicSequenceFileCreateData(copy, kMusicSequenceFile_MIDIType, 0, 0, &bytes), noErr);
        seq_test::writeFileBytes(path, bytes);
        transcript.take();
        if (!haveMido()) continue;
        const auto theirs = testing_support::midoReading(path);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(occurrences(*theirs, " on 0 60 100\n"), 3u) << *theirs;  // twice copied, once within
        EXPECT_EQ(occurrences(*theirs, " on 1 62 100\n"), 2u) << *theirs;
        EXPECT_EQ(occurrences(*theirs, " on 16 "), 0u) << *theirs;
    }
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
}

// The left-out events have no place a range could leave behind: a copy of any range of such a
// song, an empty one too, takes the fact over (a song whose only note was left out has empty
// tracks, and their copy would otherwise save as a whole empty song). A whole song carries
// nothing, and a load into the copy replaces what it held, the record with it.
TEST(LeftOutTrackCopy, AnyRangeCarriesTheFactAndALoadClearsIt) {
    testing_support::TempFolder dir;
    auto lost = MIDISequence::make();
    lost->createNoteEvent(0.0, 20, 64, 100, 0, 1.0f);  // the song's only note, refused
    auto whole = MIDISequence::make();
    whole->createNoteEvent(0.0, 0, 60, 100, 0, 1.0f);
    ASSERT_EQ(lacked(lost->getMusicSequence()), 1u);

    seq_test::OwnedSequence copy;
    MusicTrack into = copy.newTrack();
    ASSERT_EQ(MusicTrackMerge(whole->getTrack(0), 0.0, 4.0, into, 0.0), noErr);
    EXPECT_EQ(lacked(copy), 0u);
    ASSERT_EQ(MusicTrackMerge(lost->getTrack(0), 1.0, 2.0, into, 0.0), noErr);
    EXPECT_EQ(lacked(copy), 1u);

    const std::string path = dir.path() + "/song.mid";
    Bytes bytes;
    ASSERT_EQ(MusicSequenceFileCreateData(whole->getMusicSequence(), kMusicSequenceFile_MIDIType, 0, 0, &bytes), noErr);
    seq_test::writeFileBytes(path, bytes);
    ASSERT_EQ(MusicSequenceFileLoad(copy, URL::fileURL(path), kMusicSequenceFile_MIDIType, 0), noErr);
    EXPECT_EQ(lacked(copy), 0u);
    // After the load, a copy from the same song counts again.
    ASSERT_EQ(MusicTrackCopyInsert(lost->getTrack(0), 0.0, 1.0, copy.track(0), 0.0), noErr);
    EXPECT_EQ(lacked(copy), 1u);
}

// Copies among three sequences: A's loss reaches C straight and through B, and counts once
// there (before, C counted it twice, and the refusal said "2 Event(s)" of a song that lacked
// one); one that comes back into A adds nothing to A. Clearing one sequence's record (the
// caller accepts the loss there) leaves the others refusing; only the sequence cleared saves.
TEST(LeftOutTrackCopy, CopiesAmongThreeSequencesCountEachSongsLossOnce) {
    auto a = MIDISequence::make();
    a->createNoteEvent(0.0, 0, 60, 100, 0, 1.0f);
    a->createNoteEvent(1.0, 16, 61, 100, 0, 1.0f);  // refused: A lacks one event
    auto own = MIDISequence::make();
    own->createNoteEvent(0.0, 17, 62, 100, 0, 1.0f);  // refused: B's own loss
    ASSERT_EQ(lacked(a->getMusicSequence()), 1u);
    seq_test::OwnedSequence b;
    seq_test::OwnedSequence c;
    MusicTrack intoB = b.newTrack();
    MusicTrack intoC = c.newTrack();
    ASSERT_EQ(MusicTrackMerge(a->getTrack(0), 0.0, 4.0, intoB, 0.0), noErr);
    ASSERT_EQ(MusicTrackMerge(own->getTrack(0), 0.0, 4.0, intoB, 0.0), noErr);
    EXPECT_EQ(lacked(b), 2u);
    ASSERT_EQ(MusicTrackMerge(intoB, 0.0, 4.0, intoC, 0.0), noErr);
    EXPECT_EQ(lacked(c), 2u);
    ASSERT_EQ(MusicTrackCopyInsert(a->getTrack(0), 0.0, 4.0, intoC, 0.0), noErr);
    ASSERT_EQ(MusicTrackMerge(intoB, 0.0, 4.0, intoC, 0.0), noErr);
    EXPECT_EQ(lacked(c), 2u);
    ASSERT_EQ(MusicTrackMerge(intoC, 0.0, 4.0, a->getTrack(0), 8.0), noErr);
    EXPECT_EQ(lacked(a->getMusicSequence()), 2u);  // its own one, and the other song's through C

    ASSERT_EQ(MusicSequenceClearLeftOutEvents(b), noErr);
    EXPECT_EQ(lacked(b), 0u);
    EXPECT_EQ(lacked(c), 2u);
    Bytes untouched = {1};
    EXPECT_EQ(MusicSequenceFileCreateData(c, kMusicSequenceFile_MIDIType, 0, 0, &untouched), kMusicSequenceErr_EventsLeftOut);
    EXPECT_EQ(untouched, Bytes{1});
    EXPECT_EQ(MusicSequenceFileCreateData(b, kMusicSequenceFile_MIDIType, 0, 0, &untouched), noErr);
}
