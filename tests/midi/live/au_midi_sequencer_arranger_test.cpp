// The live sequencer playing the phrase arranger's mix: the arranger's render records come out
// of a simulated host loop at their sample times (offset by the start time), sorted, inside
// their cycles, every note released; a mix waiting for the loop restart; failures that keep
// the previous material.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "midi/live/AUMIDISequencer.h"
#include "midi/live/MIDIPhraseArranger.h"
#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"
#include "support/SequencerHost.h"
#include "support/TempFolder.h"

using testing::ElementsAre;
using testing::HasSubstr;
using namespace testing_support;

namespace {

URL phraseFixture(const std::string& name) { return URL::fileURL(fixturePath("phrases/" + name)); }

// Chords C F G at beats 0 4 8 with a pad, a sequence, a lead, a bass and drums over them.
std::shared_ptr<MIDIPhraseArranger> arranged() {
    auto a = std::make_shared<MIDIPhraseArranger>();
    a->chordTrack->loadPhrase(phraseFixture("master_c_f_g.mid"));
    a->padTrack->loadPhrase(phraseFixture("d_minor_4_5.mid"));
    a->sequenceTrack->loadPhrase(phraseFixture("triad.mid"));
    a->leadTrack->loadPhrase(phraseFixture("high_c_major_8.mid"));
    a->bassTrack->loadPhrase(phraseFixture("triad_octave.mid"));
    a->drumTrack->loadPhrase(phraseFixture("drums.mid"));
    return a;
}

// What a host should receive for `records` played from render time `start`.
std::vector<std::pair<AUEventSampleTime, std::vector<std::uint8_t>>> expectedFrom(const std::vector<AUMIDIEvent>& records,
                                                                               AUEventSampleTime start) {
    std::vector<std::pair<AUEventSampleTime, std::vector<std::uint8_t>>> out;
    for (const auto& r : records) out.emplace_back(start + r.eventSampleTime, std::vector<std::uint8_t>(r.data, r.data + r.length));
    return out;
}

// The note messages a host received, with their times.
std::vector<std::pair<AUEventSampleTime, std::vector<std::uint8_t>>> notesSent(const std::vector<SentEvent>& events) {
    std::vector<std::pair<AUEventSampleTime, std::vector<std::uint8_t>>> out;
    for (const auto& e : events) {
        if (!e.bytes.empty() && e.bytes[0] >= 0x80 && e.bytes[0] < 0xA0) out.emplace_back(e.time, e.bytes);
    }
    return out;
}

// Every note-on is followed by its release on the same channel and key, never before it.
void expectEveryNoteReleased(const std::vector<std::pair<AUEventSampleTime, std::vector<std::uint8_t>>>& notes) {
    std::map<std::pair<int, int>, int> sounding;
    for (const auto& [time, bytes] : notes) {
        const auto key = std::make_pair(bytes[0] & 0x0F, int(bytes[1]));
        const bool on = (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0;
        if (on) {
            ++sounding[key];
        } else {
            ASSERT_GT(sounding[key], 0) << "release without a start at " << time;
            --sounding[key];
        }
    }
    for (const auto& [key, count] : sounding) EXPECT_EQ(count, 0) << "channel " << key.first << " key " << key.second;
}

}  // namespace

TEST(AUMIDISequencerArranger, ForcedLoadPlaysTheMixAtItsSampleTimesInEveryCycleSize) {
    struct Case {
        std::int64_t frames;
        AUEventSampleTime start;
    };
    const std::vector<AUMIDIEvent> records = arranged()->phraseEventsToAUMIDIEvents();
    ASSERT_FALSE(records.empty());
    const AUEventSampleTime length = records.back().eventSampleTime;
    for (const Case c : {Case{512, 0}, Case{37, 0}, Case{512, 1000}, Case{37, 999}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames from " << c.start);
        MidiTranscript transcript;
        AUMIDISequencer s;
        auto delegate = std::make_shared<RecordingSequencerDelegate>();
        s.setDelegate(delegate);
        s.arranger = arranged();
        ASSERT_TRUE(s.loadArranger());
        EXPECT_EQ(delegate->loads, 1);
        EXPECT_EQ(s.getDurationInSamples(), length);
        EXPECT_DOUBLE_EQ(s.getDurationInBeats(), static_cast<double>(length) / 24000.0);
        s.start(c.start);
        const HostRun run = runHost(s, c.start, c.frames, (length + 2 * c.frames) / c.frames + 2);
        EXPECT_TRUE(run.sorted);
        EXPECT_TRUE(run.inWindow);
        // The first cycle that plays puts the mix's time 0 at its first frame; a cycle at
        // render time 0 sends the stop's resets but plays nothing.
        const AUEventSampleTime origin = c.start > 0 ? c.start : c.frames;
        const auto notes = notesSent(run.events);
        EXPECT_EQ(notes, expectedFrom(records, origin));
        // 24000 samples per beat: the F major chord of beat 4 starts 96000 samples in, the C
        // major chord before it is released 3.9999 beats after its start.
        using Note = std::pair<AUEventSampleTime, std::vector<std::uint8_t>>;
        EXPECT_THAT(notes, testing::Contains(Note{origin + 96000, {0x90, 0x41, 0x64}}));
        EXPECT_THAT(notes, testing::Contains(Note{origin + 95997, {0x80, 0x3C, 0x00}}));
        expectEveryNoteReleased(notes);
        for (const auto& e : run.events) {
            if (!e.bytes.empty() && (e.bytes[0] & 0xF0) == 0x90) {
                EXPECT_EQ(e.cable, 1);
            }
        }
        EXPECT_EQ(delegate->ends, 1);
        EXPECT_FALSE(s.isPlaying());
        EXPECT_EQ(s.getRunningNoteCount(), 0);
        EXPECT_THAT(transcript.take(), testing::Contains(HasSubstr("The phrase arranger's")));
    }
}

TEST(AUMIDISequencerArranger, MixWaitsForTheLoopRestartWhilePlaybackGoesOn) {
    MidiTranscript transcript;
    AUMIDISequencer s;
    auto delegate = std::make_shared<RecordingSequencerDelegate>();
    s.setDelegate(delegate);
    s.isLooping = true;
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
    const auto before = s.getEventList();
    s.start(0);
    HostRun run = runHost(s, 0, 512, 10);
    s.arranger = arranged();
    const std::vector<AUMIDIEvent> records = arranged()->phraseEventsToAUMIDIEvents();
    ASSERT_TRUE(s.loadArranger(false));
    EXPECT_TRUE(s.isPlaying());
    EXPECT_TRUE(s.isLoadPending());
    EXPECT_EQ(s.getEventList(), before);
    EXPECT_EQ(delegate->loads, 1);
    // four_notes lasts 84000 samples: the restart comes within 166 cycles; run the mix once through.
    const AUEventSampleTime length = records.back().eventSampleTime;
    const std::int64_t cycles = (84000 + length) / 512 + 4;
    const HostRun rest = runHost(s, 10 * 512, 512, cycles, 10);
    EXPECT_TRUE(run.sorted && rest.sorted);
    run.events.insert(run.events.end(), rest.events.begin(), rest.events.end());
    ASSERT_THAT(delegate->loops, testing::Contains(1));
    EXPECT_EQ(delegate->loads, 2);
    EXPECT_FALSE(s.isLoadPending());
    EXPECT_EQ(s.getEventList().size(), records.size());
    // The file's notes once, then the mix's from the restart on (the mix may have begun
    // again at the end), every note released.
    auto notes = notesSent(run.events);
    const auto fileNotes = static_cast<std::size_t>(std::count_if(before.begin(), before.end(), [](const auto& e) {
        const std::uint8_t status = e->pEvent()->data[0];
        return status >= 0x80 && status < 0xA0;
    }));
    ASSERT_GE(notes.size(), fileNotes + records.size());
    notes.resize(fileNotes + records.size());
    expectEveryNoteReleased(notes);
    const AUEventSampleTime restart = notes[fileNotes].first - records.front().eventSampleTime;
    EXPECT_GE(restart, 84000);
    const std::vector<std::pair<AUEventSampleTime, std::vector<std::uint8_t>>> fromMix(
        notes.begin() + static_cast<std::ptrdiff_t>(fileNotes),
        notes.begin() + static_cast<std::ptrdiff_t>(fileNotes + records.size()));
    EXPECT_EQ(fromMix, expectedFrom(records, restart));
}

TEST(AUMIDISequencerArranger, FailedLoadKeepsThePreviousMaterial) {
    struct Case {
        const char* what;
        std::shared_ptr<MIDIPhraseArranger> arranger;
        const char* line;
    };
    for (const Case& c : {Case{"no arranger", nullptr, "There is no phrase arranger"},
                          Case{"empty tracks", std::make_shared<MIDIPhraseArranger>(), "holds no events"}}) {
        SCOPED_TRACE(c.what);
        MidiTranscript transcript;
        AUMIDISequencer s;
        auto delegate = std::make_shared<RecordingSequencerDelegate>();
        s.setDelegate(delegate);
        ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
        const auto before = s.getEventList();
        s.arranger = c.arranger;
        for (const bool force : {true, false}) {
            EXPECT_FALSE(s.loadArranger(force));
            EXPECT_EQ(s.getEventList(), before);
            EXPECT_FALSE(s.isLoadPending());
        }
        EXPECT_EQ(delegate->loads, 1);
        EXPECT_THAT(transcript.take(), testing::Contains(HasSubstr(c.line)));
        // Playback of the file goes on as before.
        s.start(0);
        EXPECT_FALSE(notesSent(runHost(s, 0, 512, 200).events).empty());
    }
}

TEST(AUMIDISequencerArranger, SingleChannelSequencerMovesTheMixToItsChannel) {
    MidiTranscript transcript;
    AUMIDISequencer s;
    s.isMultiChannel = false;
    s.setChannel(5);
    s.arranger = arranged();
    ASSERT_TRUE(s.loadArranger());
    const auto events = s.getEventList();
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_EQ(e->pEvent()->data[0] & 0x0F, 0x05);
}

TEST(AUMIDISequencerArranger, SavedMaterialIsTheMixOnItsOwnChannels) {
    MidiTranscript transcript;
    TempFolder folder;
    AUMIDISequencer s;
    s.arranger = arranged();
    const std::vector<AUMIDIEvent> records = arranged()->phraseEventsToAUMIDIEvents();
    ASSERT_TRUE(s.loadArranger());
    const URL saved = URL::fileURL(folder.path() + "/mix.mid");
    s.saveMIDIFile(saved);
    // A file load turns a beat into 24000 samples at 48 kHz too: the note starts come back
    // at the mix's times, on the mix's channels.
    AUMIDISequencer reader;
    ASSERT_TRUE(reader.loadMIDIFile(saved, true));
    const auto starts = [](std::vector<std::tuple<AUEventSampleTime, int, int>> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::tuple<AUEventSampleTime, int, int>> expected, loaded;
    for (const auto& r : records) {
        if (r.data[2] > 0) expected.emplace_back(r.eventSampleTime, r.data[0], r.data[1]);
    }
    for (const auto& e : reader.getEventList()) {
        const AUMIDIEvent* m = e->pEvent();
        if ((m->data[0] & 0xF0) == 0x90 && m->data[2] > 0) loaded.emplace_back(m->eventSampleTime, m->data[0], m->data[1]);
    }
    EXPECT_EQ(starts(loaded), starts(expected));
}
