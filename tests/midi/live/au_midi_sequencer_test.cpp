// The live sequencer: loading, the render cycle in a simulated host loop, transport and
// channel control.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "midi/live/AUMIDISequencer.h"
#include "midi/sequence/MIDISequence16.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/foundation/Bundle.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/SequencerHost.h"
#include "support/TempFolder.h"
#include "support/BuiltBundles.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using namespace testing_support;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> bytesOf(const std::vector<SentEvent>& events) {
    std::vector<Bytes> out;
    for (const auto& e : events) out.push_back(e.bytes);
    return out;
}

// The note messages (status 0x80-0x9F) among `events`.
std::vector<SentEvent> notes(const std::vector<SentEvent>& events) {
    std::vector<SentEvent> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [](const SentEvent& e) { return !e.bytes.empty() && e.bytes[0] >= 0x80 && e.bytes[0] < 0xA0; });
    return out;
}

// A sequencer with `file` loaded by force, its start-up messages already sent.
struct Loaded {
    explicit Loaded(const std::string& file, bool looping = false) {
        sequencer.setDelegate(delegate);
        sequencer.isLooping = looping;
        EXPECT_TRUE(sequencer.loadMIDIFile(sequencerFixture(file), true));
        sequencer.process(0, 512);  // the stop's resets
        transcript.take();
    }
    AUMIDISequencer sequencer;
    std::shared_ptr<RecordingSequencerDelegate> delegate = std::make_shared<RecordingSequencerDelegate>();
    MidiTranscript transcript;
};

std::vector<std::int64_t> timesOf(const std::vector<std::shared_ptr<AUMIDIEventEx>>& events, std::uint8_t status) {
    std::vector<std::int64_t> out;
    for (const auto& e : events) {
        if (e->pEvent()->data[0] == status) out.push_back(e->pEvent()->eventSampleTime);
    }
    return out;
}

}  // namespace

// ---- State, construction and loading --------------------------------------------------------

TEST(AUMIDISequencerState, NewSequencerIsStoppedEmptyAndHearsEveryChannel) {
    AUMIDISequencer s;
    EXPECT_FALSE(s.isPlaying());
    EXPECT_FALSE(s.isLooping);
    EXPECT_TRUE(s.isMultiChannel);
    EXPECT_EQ(s.getSamplerate(), 48000.0);
    EXPECT_EQ(s.getCable(), 1);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(s.getEventList().empty());
    EXPECT_EQ(s.getCurrentEvent(), nullptr);
    EXPECT_EQ(s.getCurrentEventIndex(), 0);
    EXPECT_EQ(s.getChannelFilter().size(), 16u);
    EXPECT_TRUE(s.getStatusFilter().empty());
    EXPECT_EQ(s.getTempoFactor(), 1.0);
    EXPECT_EQ(s.getRate(), 1.0);
    EXPECT_TRUE(s.getTempoEvents().empty());
    // A cycle with nothing loaded and nothing queued sends nothing.
    EXPECT_EQ(s.process(0, 512), nullptr);
}

TEST(AUMIDISequencerState, ForcedLoadPlacesTheNoteAtTwoBeatsPerSecondWhateverTheFileTempo) {
    for (const char* file : {"one_note_120.mid", "one_note_90.mid"}) {
        SCOPED_TRACE(file);
        AUMIDISequencer s;
        auto delegate = std::make_shared<RecordingSequencerDelegate>();
        s.setDelegate(delegate);
        MidiTranscript transcript;
        ASSERT_TRUE(s.loadMIDIFile(sequencerFixture(file), true));
        const auto events = s.getEventList();
        EXPECT_THAT(timesOf(events, 0x90), ElementsAre(24000));
        // The file's note-off arrives as a note-on of velocity 0 or a note-off.
        auto offs = timesOf(events, 0x80);
        for (const auto& e : events) {
            if (e->pEvent()->data[0] == 0x90 && e->pEvent()->data[2] == 0) offs.push_back(e->pEvent()->eventSampleTime);
        }
        EXPECT_THAT(offs, ElementsAre(48000));
        EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), [](const auto& a, const auto& b) {
            return a->pEvent()->eventSampleTime < b->pEvent()->eventSampleTime;
        }));
        for (const auto& e : events) {
            if (e->pEvent()->data[0] < 0xF0) { EXPECT_EQ(e->pEvent()->cable, 1); }
        }
        EXPECT_EQ(delegate->loads, 1);
        EXPECT_FALSE(s.isEmpty());
        EXPECT_FALSE(s.isLoadPending());
        EXPECT_EQ(s.getDurationInSamples(), 48000);
        EXPECT_THAT(transcript.take(), testing::Contains(HasSubstr("will be loaded and parsed: " +
                                                                   sequencerFixture(file).path())));
    }
}

TEST(AUMIDISequencerState, DefaultFileSitsInTheBundlesAndPlaysBothChannels) {
    const std::string container = QOV_CONTAINER_BUNDLE_DIR;
    for (const std::string& bundle : {container, testing_support::builtExtensionBundle()}) {
        SCOPED_TRACE(bundle);
        const auto url = Bundle(bundle).url("test1", "mid");
        ASSERT_TRUE(url.has_value());
        Loaded l("four_notes.mid");
        ASSERT_TRUE(l.sequencer.loadMIDIFile(*url));
        // 16 quarter notes on channel 0 and four whole notes on channel 1, over four bars.
        EXPECT_EQ(l.sequencer.getDurationInSamples(), 16 * 24000 - 50);
        l.sequencer.start(512);
        const auto played = notes(runHost(l.sequencer, 512, 512, 16 * 24000 / 512 + 4).events);
        const auto ons = [&](int channel) {
            return std::count_if(played.begin(), played.end(), [&](const SentEvent& e) {
                return e.bytes[0] == 0x90 + channel && e.bytes[2] > 0;
            });
        };
        EXPECT_EQ(ons(0), 16);
        EXPECT_EQ(ons(1), 4);
        EXPECT_EQ(l.sequencer.getPatchForChannel(1), 32);
    }
}

TEST(AUMIDISequencerState, SampleRateTakesEffectAtTheNextLoad) {
    AUMIDISequencer s;
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("one_note_120.mid")));
    s.setSamplerate(44100.0);
    EXPECT_THAT(timesOf(s.getEventList(), 0x90), ElementsAre(24000));
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("one_note_120.mid")));
    EXPECT_THAT(timesOf(s.getEventList(), 0x90), ElementsAre(22050));
}

TEST(AUMIDISequencerState, SingleChannelLoadMovesEveryChannelMessage) {
    AUMIDISequencer s;
    s.isMultiChannel = false;
    s.setChannel(5);
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("ends_on_channel5.mid")));
    for (const auto& e : s.getEventList()) {
        const std::uint8_t status = e->pEvent()->data[0];
        if (status >= 0x80 && status < 0xF0) { EXPECT_EQ(status & 0x0F, 5) << int(status); }
    }
}

TEST(AUMIDISequencerState, MissingFileIsReportedKeepsTheEventsAndDropsAPendingLoad) {
    Loaded l("four_notes.mid", true);
    const auto before = l.sequencer.getEventList();
    ASSERT_TRUE(l.sequencer.loadMIDIFile(sequencerFixture("one_note_120.mid"), false));
    EXPECT_TRUE(l.sequencer.isLoadPending());
    const URL missing = URL::fileURL("/nonexistent/qov/none.mid");
    EXPECT_FALSE(l.sequencer.loadMIDIFile(missing, false));
    EXPECT_THAT(l.transcript.take(),
                testing::Contains("AUMIDISequencer::ERROR: The given MIDI file (/nonexistent/qov/none.mid does not exist."));
    EXPECT_TRUE(l.sequencer.isEmpty());
    EXPECT_FALSE(l.sequencer.isLoadPending());
    EXPECT_EQ(l.sequencer.getEventList(), before);
    // The dropped load does not come back at the loop restart.
    l.sequencer.start(512);
    runHost(l.sequencer, 512, 512, 200);
    EXPECT_FALSE(l.delegate->loops.empty());
    EXPECT_EQ(l.sequencer.getEventList(), before);
    EXPECT_EQ(l.delegate->loads, 1);
}

TEST(AUMIDISequencerState, UnreadableFileIsAFailureAndThePreviousMaterialStays) {
    TempFolder folder;
    const std::string path = folder.path() + "/broken.mid";
    std::ofstream(path) << "MThd this is not a MIDI file";
    Loaded l("four_notes.mid");
    const auto before = l.sequencer.getEventList();
    EXPECT_FALSE(l.sequencer.loadMIDIFile(URL::fileURL(path), true));
    EXPECT_THAT(l.transcript.take(), testing::Contains(HasSubstr("could not be read")));
    EXPECT_EQ(l.sequencer.getEventList(), before);
    EXPECT_EQ(l.delegate->loads, 1);
}

TEST(AUMIDISequencerState, PendingLoadWaitsForTheLoopRestart) {
    Loaded l("four_notes.mid", true);
    const auto before = l.sequencer.getEventList();
    l.sequencer.start(512);
    ASSERT_TRUE(l.sequencer.loadMIDIFile(sequencerFixture("one_note_120.mid"), false));
    EXPECT_FALSE(l.sequencer.isPlaying());  // the load stopped playback
    EXPECT_TRUE(l.sequencer.isLoadPending());
    EXPECT_FALSE(l.sequencer.isEmpty());
    EXPECT_EQ(l.sequencer.getEventList(), before);
    EXPECT_EQ(l.delegate->loads, 1);
    l.sequencer.start(512);
    // four_notes lasts 3.5 beats = 84000 samples: the restart comes within 170 cycles.
    runHost(l.sequencer, 512, 512, 170);
    ASSERT_THAT(l.delegate->loops, ElementsAre(1));
    EXPECT_EQ(l.delegate->loads, 2);
    EXPECT_FALSE(l.sequencer.isLoadPending());
    EXPECT_THAT(timesOf(l.sequencer.getEventList(), 0x90), ElementsAre(24000));
}

// A load that a newer one supersedes before any render cycle has taken it is freed at once, on
// the control side: the sequencer holds what plays and what waits, however many loads come
// between two render cycles (the platform objects of each load count what it holds). Commands
// sent between the loads (seeks, a start) pass over the freed ones, and a superseded load never
// plays: after the loop restart the last pending load plays, alone.
TEST(AUMIDISequencerState, SupersededLoadsAreFreedAtOnceAndNeverPlay) {
    MidiTranscript transcript;
    AUMIDISequencer s;
    auto delegate = std::make_shared<RecordingSequencerDelegate>();
    s.setDelegate(delegate);
    s.isLooping = true;
    const auto live = [base = music_sequence_testing::liveObjects()] {
        return music_sequence_testing::liveObjects() - base;
    };
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
    const std::size_t oneLoad = live();
    ASSERT_GT(oneLoad, 0u);
    const std::weak_ptr<MIDISequence16> first = s.getSequence();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        s.seekToPosition(0.5);
        s.seekToEvent(3);
        s.start(512);
        ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
        EXPECT_EQ(live(), oneLoad);
    }
    EXPECT_TRUE(first.expired());

    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("one_note_120.mid"), false));
    const std::size_t withPending = live();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("one_note_120.mid"), false));
        EXPECT_EQ(live(), withPending);
    }
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("ends_on_channel5.mid"), false));
    EXPECT_EQ(delegate->loads, 7);

    // four_notes (84000 samples) plays from its start, then the restart swaps in the last load.
    s.start(512);
    AUEventSampleTime time = 512;
    std::vector<SentEvent> played;
    for (int cycle = 0; cycle < 170 && delegate->loops.empty(); ++cycle, time += 512) {
        const auto chain = walkChain(s.process(time, 512));
        played.insert(played.end(), chain.begin(), chain.end());
    }
    ASSERT_THAT(delegate->loops, ElementsAre(1));
    const auto keys = [](const std::vector<SentEvent>& events) {
        std::vector<int> out;
        for (const auto& e : notes(events)) {
            if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0) out.push_back(e.bytes[0] << 8 | e.bytes[1]);
        }
        return out;
    };
    EXPECT_THAT(keys(played), ElementsAre(0x9000 | 60, 0x9000 | 62, 0x9000 | 64, 0x9000 | 65));
    EXPECT_EQ(delegate->loads, 8);
    // ends_on_channel5: keys 60 and 62 on channel 0, 40 on channel 5 (96000 samples).
    EXPECT_THAT(keys(runHost(s, time, 512, 180).events), ElementsAre(0x9000 | 60, 0x9000 | 62, 0x9500 | 40));
    EXPECT_EQ(delegate->loads, 8);
}

// Setting the delegate it already has changes nothing: no second hold on it, no command for
// the render thread (so a long run of them cannot fill its queue).
TEST(AUMIDISequencerState, SettingTheSameDelegateAgainHoldsItOnce) {
    MidiTranscript transcript;
    AUMIDISequencer s;
    auto delegate = std::make_shared<RecordingSequencerDelegate>();
    s.setDelegate(delegate);
    const long held = delegate.use_count();
    for (std::size_t i = 0; i < AUMIDISequencer::kCommandCapacity + 10; ++i) s.setDelegate(delegate);
    EXPECT_EQ(delegate.use_count(), held);
    // Away and back again: still held once.
    auto other = std::make_shared<RecordingSequencerDelegate>();
    s.setDelegate(other);
    s.setDelegate(delegate);
    EXPECT_EQ(delegate.use_count(), held);
    EXPECT_EQ(s.getDelegate(), delegate);
    // Once the render thread has taken the changes, the other one is let go.
    s.process(0, 512);
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(other.use_count(), 1);
    ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
    EXPECT_EQ(delegate->loads, 1);
    EXPECT_EQ(other->loads, 0);
    EXPECT_THAT(transcript.take(), testing::Not(testing::Contains(HasSubstr("no more commands"))));
}

TEST(AUMIDISequencerState, ResetKeepsRateAndFiltersButEmptiesTheEvents) {
    Loaded l("four_notes.mid");
    l.sequencer.setRate(2.0);
    l.sequencer.setStatusFilter({0xB0});
    l.sequencer.mute(3);
    l.sequencer.setSamplerate(44100.0);
    l.sequencer.reset();
    EXPECT_EQ(l.sequencer.getRate(), 2.0);
    EXPECT_EQ(l.sequencer.getSamplerate(), 44100.0);
    EXPECT_THAT(l.sequencer.getStatusFilter(), ElementsAre(0xB0));
    EXPECT_TRUE(l.sequencer.getEventList().empty());
    EXPECT_EQ(l.sequencer.getChannelFilter().size(), 16u);
    EXPECT_TRUE(l.sequencer.isEmpty());
    // Messages queued before the reset are gone with it.
    EXPECT_EQ(l.sequencer.process(512, 512), nullptr);
}

TEST(AUMIDISequencerState, DumpoutListsEveryEvent) {
    Loaded l("one_note_120.mid");
    l.sequencer.dumpout();
    const auto lines = l.transcript.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "AUMIDISequencer: The following MIDI data is loaded and scheduled for playing: ");
    EXPECT_THAT(lines, testing::Contains(" - 24000 : (144, 60, 100)"));
    EXPECT_EQ(lines.size(), l.sequencer.getEventList().size() + 1);
}

TEST(AUMIDISequencerState, SavedSequenceReadsBackWithTheSameNotes) {
    Loaded l("four_notes.mid");
    TempFolder folder;
    const URL out = URL::fileURL(folder.path() + "/saved.mid");
    l.sequencer.saveMIDIFile(out);
    AUMIDISequencer again;
    ASSERT_TRUE(again.loadMIDIFile(out));
    EXPECT_EQ(timesOf(again.getEventList(), 0x90), timesOf(l.sequencer.getEventList(), 0x90));
    EXPECT_EQ(again.getPatchForChannel(0), 5);
}

// The load reads the file without building the sequence's tree; the first caller that asks for
// the sequence gets the tree the file gives, and its building prints nothing the load printed.
TEST(AUMIDISequencerState, SequenceAskedForAfterALoadIsWholeAndRepeatsNoLine) {
    TempFolder folder;
    const URL url = URL::fileURL(folder.path() + "/unknown_meta.mid");
    {
        seq_test::OwnedSequence s;
        MusicTrack t = s.newTrack();
        seq_test::note(t, 0.0, 0, 60);
        seq_test::meta(t, 0.5, 0x60, {1, 2});
        seq_test::note(t, 1.0, 2, 64, 90, 0.5f);
        ASSERT_EQ(MusicSequenceFileCreate(s, url, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
    }
    MidiTranscript transcript;
    AUMIDISequencer sequencer;
    ASSERT_TRUE(sequencer.loadMIDIFile(url, true));
    const auto loadLines = transcript.take();
    // The meta of no known kind is kept whole: no line.
    EXPECT_EQ(std::count_if(loadLines.begin(), loadLines.end(),
                            [](const std::string& line) { return line.find("Unbekanntes Meta Event") != std::string::npos; }),
              0);

    const auto sequence = sequencer.getSequence();
    EXPECT_THAT(transcript.take(), testing::IsEmpty());
    EXPECT_EQ(sequencer.getSequence(), sequence);
    // The tree plays as the loaded events do.
    const auto played = [](const std::vector<std::shared_ptr<AUMIDIEventEx>>& events) {
        std::vector<std::pair<std::int64_t, Bytes>> out;
        for (const auto& e : events) out.emplace_back(e->pEvent()->eventSampleTime, e->array());
        return out;
    };
    const auto fromTree = played(sequence->nodesToAUMIDIEvent(48000.0, sequencer.getCable()));
    EXPECT_THAT(fromTree, testing::Contains(std::pair<std::int64_t, Bytes>{24000, Bytes{0x92, 64, 90}}));
    EXPECT_EQ(fromTree, played(sequencer.getEventList()));
    transcript.take();
    EXPECT_EQ(played(sequencer.getSequence()->nodesToAUMIDIEvent(48000.0, sequencer.getCable())), fromTree);
}

// loadSequence prints the platform's dump of the sequence; a long payload shows its first 64
// bytes, then "…" and its size, so a sequence holding megabytes of system-exclusive data prints
// a short dump. Short payloads stay whole. The long events (too long for one render event) are
// left out of playback, counted by getSkippedEventCount.
TEST(AUMIDISequencerState, LoadSequenceDumpCutsLongPayloads) {
    Bytes sysex(300'000);
    for (std::size_t i = 0; i < sysex.size(); ++i) sysex[i] = static_cast<std::uint8_t>((i * 5) & 0x7F);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    Bytes text(300, 'x');
    const Bytes shortText = {'V', 'e', 'r', 's', 'e'};
    seq_test::OwnedSequence caller;
    const MusicTrack t = caller.newTrack();
    ASSERT_EQ(seq_test::note(t, 0.0, 0, 60), noErr);
    ASSERT_EQ(seq_test::raw(t, 1.0, sysex), noErr);
    ASSERT_EQ(seq_test::meta(t, 2.0, 0x01, text), noErr);
    ASSERT_EQ(seq_test::meta(t, 3.0, 0x06, shortText), noErr);
    const auto hexOf = [](const Bytes& bytes, std::size_t n) { return seq_test::hex(bytes.data(), std::min(n, bytes.size())); };

    MidiTranscript transcript;
    AUMIDISequencer s;
    s.loadSequence(caller);
    const auto lines = transcript.take();
    std::string dump;
    for (const auto& line : lines) {
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 80);
        dump += line + "\n";
    }
    EXPECT_THAT(dump, HasSubstr("raw length=300000 [" + hexOf(sysex, 64) + " … (300000 bytes)]"));
    EXPECT_THAT(dump, HasSubstr("meta type=01 length=300 [" + hexOf(text, 64) + " … (300 bytes)]"));
    EXPECT_THAT(dump, HasSubstr("meta type=06 length=5 [" + hexOf(shortText, 64) + "]"));
    EXPECT_FALSE(s.getEventList().empty());
}

// An extended note in a caller's sequence has no MIDI form to play: the load names it in a line
// and counts it among the events it cannot play, as it does every other. Before, it was skipped
// without a word and getSkippedEventCount() said the sequence played whole.
TEST(AUMIDISequencerState, LoadSequenceCountsAnExtendedNoteItCannotPlay) {
    seq_test::OwnedSequence caller;
    const MusicTrack t = caller.newTrack();
    ASSERT_EQ(seq_test::note(t, 0.0, 0, 60), noErr);
    ExtendedNoteOnEvent extended{};
    extended.duration = 1.0f;
    extended.extendedParams.argCount = 2;
    extended.extendedParams.mPitch = 62.0f;
    extended.extendedParams.mVelocity = 100.0f;
    ASSERT_EQ(MusicTrackNewExtendedNoteEvent(t, 0.5, &extended), noErr);

    MidiTranscript transcript;
    AUMIDISequencer s;
    s.loadSequence(caller);
    const auto lines = transcript.take();
    EXPECT_EQ(s.getSkippedEventCount(), 1u);
    EXPECT_THAT(lines, testing::Contains("warning: Extended Note (Spur 0, Position 0.5) has no MIDI form; it is not "
                                         "played."));
    EXPECT_THAT(lines, testing::Contains("AUMIDISequencer::WARNING: The sequence is loaded without 1 of its events, "
                                         "which cannot be played (the lines above say why)."));
}

// A platform sequence given to loadSequence stays its caller's, who may dispose of it as soon as
// the call returns: the sequence the sequencer hands out afterwards still holds the tree that
// was loaded (read during the load), and its channel events are the ones that play.
TEST(AUMIDISequencerState, SequenceOfALoadedPlatformSequenceOutlivesTheCallersDisposal) {
    AUMIDISequencer s;
    {
        seq_test::OwnedSequence caller;
        ASSERT_EQ(MusicSequenceFileLoad(caller, sequencerFixture("four_notes.mid"), 0,
                                        kMusicSequenceLoadSMF_ChannelsToTracks),
                  noErr);
        s.loadSequence(caller);
    }
    MidiTranscript transcript;
    const auto channelEvents = [](const std::vector<std::shared_ptr<AUMIDIEventEx>>& events) {
        std::vector<std::pair<std::int64_t, Bytes>> out;
        for (const auto& e : events) {
            const std::uint8_t status = e->pEvent()->data[0];
            if (status >= 0x80 && status < 0xF0) out.emplace_back(e->pEvent()->eventSampleTime, e->array());
        }
        return out;
    };
    const auto loaded = channelEvents(s.getEventList());
    // Four notes (on and off), a controller and a program change.
    ASSERT_EQ(loaded.size(), 10u);
    const auto sequence = s.getSequence();
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(channelEvents(sequence->nodesToAUMIDIEvent(48000.0, s.getCable())), loaded);
    transcript.take();
}

// A system-exclusive message longer than one render event can carry (100 000 bytes; a length
// field holds 65535) cannot play: the load says so in its result, not only in the lines, and
// the rest of the file plays. The lines show the long payload cut to its first 64 bytes and its
// size, instead of every byte in decimal and hexadecimal. Forced and pending loads alike.
TEST(AUMIDISequencerState, LoadReportsAnEventItCannotPlayAndCutsItsPayloadInTheLines) {
    // A format-0 file written byte by byte: a note at beat 0, the message at beat 1, a note at
    // beat 2 (480 ticks a beat).
    Bytes payload(100'000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>((i * 7) & 0x7F);
    payload.back() = 0xF7;
    const auto vlq = [](std::uint32_t n) {
        Bytes out{static_cast<std::uint8_t>(n & 0x7F)};
        for (n >>= 7; n; n >>= 7) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (n & 0x7F)));
        return out;
    };
    Bytes track = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xF0};
    for (auto b : vlq(static_cast<std::uint32_t>(payload.size()))) track.push_back(b);
    track.insert(track.end(), payload.begin(), payload.end());
    for (auto b : Bytes{0x83, 0x60, 0x90, 62, 100, 0x83, 0x60, 0x80, 62, 0, 0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    TempFolder folder;
    folder.write("long_sysex.mid", std::string(file.begin(), file.end()));
    const URL url = URL::fileURL(folder / "long_sysex.mid");

    // The message as the sequence holds it (the status byte, then the file's bytes), as the
    // cut lines show it.
    Bytes message{0xF0};
    message.insert(message.end(), payload.begin(), payload.end());
    std::string decimal = "[";
    std::string hex;
    for (std::size_t i = 0; i < 64; ++i) {
        decimal += fmt::format("{}{}", i ? ", " : "", message[i]);
        hex += fmt::format("{:2X} ", message[i]);
    }
    const std::string size = fmt::format("({} bytes)", message.size());

    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "forced" : "pending");
        Loaded l("four_notes.mid", true);
        EXPECT_TRUE(l.sequencer.loadMIDIFile(url, force));
        EXPECT_EQ(l.sequencer.getSkippedEventCount(), 1u);
        const auto lines = l.transcript.take();
        EXPECT_THAT(lines, testing::Contains(fmt::format(" S Y S E X : length = {} : ", message.size())));
        EXPECT_THAT(lines, testing::Contains("\t\tdata: " + decimal + ", …] " + size + "."));
        EXPECT_THAT(lines, testing::Contains("\t\thexadecimal: " + hex + "… " + size + "."));
        EXPECT_THAT(lines, testing::Contains(fmt::format("error: user data of {} bytes do not fit one event.",
                                                         message.size())));
        EXPECT_THAT(lines, testing::Contains("AUMIDISequencer::WARNING: The MIDI file (" + url.path() +
                                             ") is loaded without 1 of its events, which cannot be played (the "
                                             "lines above say why)."));
        for (const auto& line : lines) EXPECT_LT(line.size(), 1000u) << line.substr(0, 80);
        // The two notes play (the file lasts 72000 samples: 141 cycles, the last one reaching its
        // end).
        if (!force) {
            l.sequencer.start(512);
            AUEventSampleTime time = 512;
            for (int cycle = 0; cycle < 170 && l.delegate->loops.empty(); ++cycle, time += 512) l.sequencer.process(time, 512);
            ASSERT_THAT(l.delegate->loops, ElementsAre(1));
        }
        std::vector<Bytes> played;
        l.sequencer.start(512);
        for (const auto& e : notes(runHost(l.sequencer, 512, 512, 141).events)) played.push_back(e.bytes);
        EXPECT_THAT(played, ElementsAre(Bytes{0x90, 60, 100}, Bytes{0x80, 60, 0}, Bytes{0x90, 62, 100},
                                        Bytes{0x80, 62, 0}));
    }
}

// ---- The render cycle in a simulated host ---------------------------------------------------

struct HostCase {
    std::int64_t frames;
    AUEventSampleTime start;
};

class SequencerHostLoop : public testing::TestWithParam<HostCase> {};

INSTANTIATE_TEST_SUITE_P(Cycles, SequencerHostLoop,
                         testing::Values(HostCase{512, 0}, HostCase{64, 0}, HostCase{37, 0}, HostCase{512, 100000},
                                         HostCase{64, 7}, HostCase{37, 48000}),
                         [](const auto& info) {
                             return "frames" + std::to_string(info.param.frames) + "_start" +
                                    std::to_string(info.param.start);
                         });

TEST_P(SequencerHostLoop, EveryNoteSoundsOnceAtItsFileTimeAfterTheFirstPlayingCycle) {
    const auto [frames, start] = GetParam();
    Loaded l("four_notes.mid");
    l.sequencer.start(start);
    const std::int64_t cycles = 84000 / frames + 4;
    const HostRun run = runHost(l.sequencer, start, frames, cycles);
    EXPECT_TRUE(run.sorted);
    EXPECT_TRUE(run.inWindow);
    // A cycle at time 0 does not play the file: playback begins one cycle later there.
    const AUEventSampleTime origin = start == 0 ? frames : start;
    std::vector<SentEvent> expected;
    const std::uint8_t keys[] = {60, 62, 64, 65};
    for (int i = 0; i < 4; ++i) {
        expected.push_back({0, origin + i * 24000, 8, 1, {0x90, keys[i], 100}});
        expected.push_back({0, origin + i * 24000 + 12000, 8, 1, {0x90, keys[i], 0}});
    }
    auto got = notes(run.events);
    for (auto& e : got) e.cycle = 0;
    // The file's note-offs may come as 0x80 messages: compare them as velocity-0 note-ons.
    for (auto& e : got) {
        if (e.bytes[0] == 0x80) e.bytes = {0x90, e.bytes[1], 0};
    }
    EXPECT_THAT(got, ElementsAreArray(expected));
    // The controller and the program change of beat 0 go out in the first playing cycle.
    EXPECT_THAT(bytesOf(run.events), testing::Contains(Bytes{0xB0, 7, 100}));
    EXPECT_THAT(bytesOf(run.events), testing::Contains(Bytes{0xC0, 5}));
}

TEST_P(SequencerHostLoop, LoopingFileRestartsAndCountsOneTwoThree) {
    const auto [frames, start] = GetParam();
    Loaded l("four_notes.mid", true);
    l.sequencer.start(start);
    std::int64_t cycle = 0;
    bool checkedRestart = false;
    HostRun all;
    while (l.delegate->loops.size() < 3 && cycle < 4 * 84000 / frames + 16) {
        auto run = runHost(l.sequencer, start + cycle * frames, frames, 1, cycle);
        EXPECT_TRUE(run.sorted && run.inWindow) << "cycle " << cycle;
        all.events.insert(all.events.end(), run.events.begin(), run.events.end());
        ++cycle;
        if (l.delegate->loops.size() == 1 && l.sequencer.getLoopCount() == 1 && !checkedRestart) {
            // Right after the restart cycle the file position is back at 0.
            EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), 0);
            EXPECT_EQ(l.sequencer.getCurrentEventIndex(), 0);
            checkedRestart = true;
        }
    }
    EXPECT_THAT(l.delegate->loops, ElementsAre(1, 2, 3));
    EXPECT_EQ(l.delegate->ends, 0);
    EXPECT_TRUE(l.sequencer.isPlaying());
    // Each pass plays the four notes again.
    const auto sent = notes(all.events);
    const auto ons = std::count_if(sent.begin(), sent.end(), [](const SentEvent& e) {
        return e.bytes[0] == 0x90 && e.bytes[2] > 0;
    });
    EXPECT_GE(ons, 12);
}

TEST_P(SequencerHostLoop, NonLoopingFileStopsAtItsEndAndSendsTheResetsNext) {
    const auto [frames, start] = GetParam();
    Loaded l("four_notes.mid");
    l.sequencer.start(start);
    std::int64_t cycle = 0;
    while (l.delegate->ends == 0 && cycle < 84000 / frames + 16) {
        l.sequencer.process(start + cycle * frames, frames);
        ++cycle;
    }
    ASSERT_EQ(l.delegate->ends, 1);
    EXPECT_FALSE(l.sequencer.isPlaying());
    // The reported position is the end of the window of the last cycle.
    const std::int64_t lastTime = start + (cycle - 1) * frames;
    const std::int64_t origin = start == 0 ? frames : start;
    EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), lastTime - origin + frames);
    EXPECT_EQ(l.sequencer.getCurrentEventIndex(), 0);
    const auto lines = l.transcript.take();
    EXPECT_THAT(lines, testing::Contains("AUMIDISequencer::stop()"));
    // The next cycle carries the 80 channel-wide resets, all inside the cycle and sorted.
    const HostRun next = runHost(l.sequencer, start + cycle * frames, frames, 1);
    EXPECT_TRUE(next.sorted && next.inWindow);
    const auto bytes = bytesOf(next.events);
    EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](const Bytes& b) { return b[0] >= 0xB0 && b[0] < 0xD0; }), 80);
    EXPECT_THAT(bytes, testing::Contains(Bytes{0xBF, 0x7B, 0}));
    EXPECT_THAT(bytes, testing::Contains(Bytes{0xCF, 0}));
    // And nothing more is played.
    EXPECT_TRUE(notes(runHost(l.sequencer, start + (cycle + 1) * frames, frames, 200).events).empty());
}

TEST_P(SequencerHostLoop, FileEndingInAMetaEventOrAMutedChannelStillEnds) {
    const auto [frames, start] = GetParam();
    struct Case {
        const char* file;
        bool muteFive;
        std::int64_t length;
        bool filterAll = false;
    };
    // Every kind filtered and every channel muted, too: meta events are collected whatever the
    // filters say.
    for (const Case c : {Case{"ends_with_marker.mid", false, 96000}, Case{"ends_on_channel5.mid", true, 96000},
                         Case{"ends_with_marker.mid", false, 96000, true}}) {
        SCOPED_TRACE(c.file);
        Loaded l(c.file);
        if (c.muteFive) l.sequencer.mute(5);
        if (c.filterAll) {
            std::vector<std::uint8_t> kinds;
            for (unsigned k = 0; k < 16; ++k) kinds.push_back(static_cast<std::uint8_t>(k << 4));
            l.sequencer.setStatusFilter(kinds);
            l.sequencer.muteAll();
        }
        l.sequencer.start(start);
        const HostRun run = runHost(l.sequencer, start, frames, c.length / frames + 8);
        EXPECT_EQ(l.delegate->ends, 1);
        EXPECT_FALSE(l.sequencer.isPlaying());
        for (const auto& e : notes(run.events)) EXPECT_NE(e.bytes[0] & 0x0F, c.filterAll ? 99 : 5);
        if (c.filterAll) { EXPECT_TRUE(notes(run.events).empty()); }
        // Meta events are collected once each, never sent.
        const auto specials = l.sequencer.getSpecialEvents();
        for (const auto& e : run.events) EXPECT_NE(e.bytes[0], 0xFD);
        const auto loaded = l.sequencer.getEventList();
        const auto metaInFile = std::count_if(loaded.begin(), loaded.end(),
                                              [](const auto& e) { return e->pEvent()->data[0] == 0xFD; });
        EXPECT_GT(metaInFile, 0);
        EXPECT_EQ(static_cast<std::int64_t>(specials.size()), metaInFile);
    }
}

// Every meta event of the file is set aside as it falls due, the conductor's names too (they
// live on the tempo track of the song's tree); none counts as skipped. Before, the conductor's
// name was neither sent, nor listed, nor counted. The compact load and the tree give the same
// list.
TEST(AUMIDISequencerRender, TheConductorsNamesAreSetAsideWithTheOtherMetas) {
    TempFolder folder;
    const URL url = URL::fileURL(folder.path() + "/named.mid");
    {
        seq_test::OwnedSequence s;
        ASSERT_EQ(seq_test::meta(s.tempo(), 0.0, 0x03, {'S', 'o', 'n', 'g'}), noErr);
        ASSERT_EQ(seq_test::meta(s.tempo(), 0.0, 0x58, {4, 2, 24, 8}), noErr);
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 100.0), noErr);
        const MusicTrack t = s.newTrack();
        ASSERT_EQ(seq_test::meta(t, 0.0, 0x03, {'P'}), noErr);
        ASSERT_EQ(seq_test::note(t, 0.5, 0, 60), noErr);
        ASSERT_EQ(MusicSequenceFileCreate(s, url, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
    }
    AUMIDISequencer sequencer;
    ASSERT_TRUE(sequencer.loadMIDIFile(url, true));
    EXPECT_EQ(sequencer.getSkippedEventCount(), 0u);
    const auto metaOf = [](const std::shared_ptr<AUMIDIEventEx>& e) {
        const Bytes bytes = e->array();
        return bytes.size() >= 2 && bytes[0] == 0xFD ? fmt::format("{:02X} {}", bytes[1], e->pEvent()->eventSampleTime)
                                                     : std::string();
    };
    std::multiset<std::string> loaded;
    for (const auto& e : sequencer.getEventList()) {
        if (!metaOf(e).empty()) loaded.insert(metaOf(e));
    }
    EXPECT_EQ(loaded, (std::multiset<std::string>{"03 0", "03 0", "51 0", "58 0"}));
    sequencer.process(0, 512);  // the load's resets
    sequencer.start(0);
    runHost(sequencer, 512, 512, 60);
    std::multiset<std::string> setAside;
    for (const auto& e : sequencer.getSpecialEvents()) setAside.insert(metaOf(e).substr(0, 2));
    EXPECT_EQ(setAside, (std::multiset<std::string>{"03", "03", "51", "58"}));
    const auto tree = sequencer.getSequence()->nodesToAUMIDIEvent(48000.0, sequencer.getCable());
    std::multiset<std::string> fromTree;
    for (const auto& e : tree) {
        if (!metaOf(e).empty()) fromTree.insert(metaOf(e));
    }
    EXPECT_EQ(fromTree, loaded);
}

// Stamps worked out by a script from what python3-mido reads (make_expected_stamps.py), for
// cycles of 512, 64 and 37 frames at speeds 0.5, 1 and 2.
TEST(AUMIDISequencerRender, StampsAgreeWithAnIndependentScheduleOfTheFiles) {
    std::ifstream in(sequencerFixture("expected_stamps.txt").path());
    ASSERT_TRUE(in.good());
    std::map<std::string, std::vector<std::string>> expected;
    std::vector<std::string> order;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("case ", 0) == 0) {
            order.push_back(line.substr(5));
        } else if (!line.empty()) {
            expected[order.back()].push_back(line);
        }
    }
    ASSERT_EQ(order.size(), 27u);
    // The load and the start each stop, and the resets of both stops go out with the first
    // cycle; they are not file events.
    std::multiset<std::string> resets;
    for (int stop = 0; stop < 2; ++stop) {
        for (unsigned c = 0; c < 16; ++c) {
            for (const char* rest : {"7B 00", "78 00", "79 00", "40 00"}) {
                resets.insert(fmt::format("{:02X} {}", 0xB0 + c, rest));
            }
            resets.insert(fmt::format("{:02X} 00", 0xC0 + c));
        }
    }
    for (const auto& name : order) {
        SCOPED_TRACE(name);
        char file[64] = {};
        int frames = 0;
        double speed = 0;
        long start = 0;
        ASSERT_EQ(std::sscanf(name.c_str(), "%63s frames=%d speed=%lf start=%ld", file, &frames, &speed, &start), 4);
        const URL url = std::string(file) == "test1.mid"
                            ? URL::fileURL(std::string(QOV_CONTAINER_BUNDLE_DIR) + "/Resources/test1.mid")
                            : sequencerFixture(file);
        AUMIDISequencer s;
        auto delegate = std::make_shared<RecordingSequencerDelegate>();
        s.setDelegate(delegate);
        ASSERT_TRUE(s.loadMIDIFile(url));
        s.setTempoFactor(speed);
        s.start(start);
        std::vector<std::string> got;
        auto firstCycle = resets;
        for (long c = 0; delegate->ends == 0 && c < 100000; ++c) {
            std::vector<std::string> cycle;
            auto chain = walkChain(s.process(start + c * frames, frames), c);
            // From the back: the resets follow a file event of the same bytes (C0 00) at
            // the cycle's first frame.
            std::reverse(chain.begin(), chain.end());
            for (const auto& e : chain) {
                std::string bytes;
                for (auto b : e.bytes) bytes += fmt::format("{}{:02X}", bytes.empty() ? "" : " ", b);
                if (c == 0) {
                    if (auto it = firstCycle.find(bytes); it != firstCycle.end()) {
                        firstCycle.erase(it);
                        continue;
                    }
                }
                cycle.push_back(fmt::format("{} {} {}", c, e.time, bytes));
            }
            std::sort(cycle.begin(), cycle.end());
            got.insert(got.end(), cycle.begin(), cycle.end());
        }
        EXPECT_TRUE(firstCycle.empty());
        EXPECT_EQ(got, expected[name]);
    }
}

TEST(AUMIDISequencerRender, CycleAtTimeZeroSendsMessagesButDoesNotPlayTheFile) {
    Loaded l("four_notes.mid");
    l.sequencer.start(0);
    l.sequencer.sendEvent(0, 0xB0, 1, 2);
    const auto chain = walkChain(l.sequencer.process(0, 512));
    EXPECT_TRUE(notes(chain).empty());
    EXPECT_THAT(bytesOf(chain), testing::Contains(Bytes{0xB0, 1, 2}));
    EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), 0);
}

TEST(AUMIDISequencerRender, InjectedMessagesAreStampedInQueueOrderAndSilenceRunningNotes) {
    Loaded l("one_note_120.mid");
    l.sequencer.start(1000);
    // Play into the note: it sounds from file time 24000.
    runHost(l.sequencer, 1000, 512, 60);
    EXPECT_EQ(l.sequencer.getRunningNoteCount(), 1);
    l.sequencer.sendEvent(3, 0x90, 60, 100);
    l.sequencer.sendEvent(3, 0xC0, 7, 99);
    l.sequencer.sendEvent({0xF0, 0x7E, 0x00, 0x09, 0x01, 0xF7});
    const AUEventSampleTime t = 1000 + 60 * 512;
    const auto chain = walkChain(l.sequencer.process(t, 512));
    ASSERT_EQ(chain.size(), 4u);
    // Note-off for the running note first, at the cycle's first frame, velocity 0.
    EXPECT_EQ(chain[0], (SentEvent{0, t, 8, 1, {0x90, 60, 0}}));
    EXPECT_EQ(chain[1], (SentEvent{0, t, 8, 1, {0x93, 60, 100}}));
    EXPECT_EQ(chain[2], (SentEvent{0, t + 1, 8, 1, {0xC3, 7}}));
    // System-exclusive data come out whole, on cable 0.
    EXPECT_EQ(chain[3], (SentEvent{0, t + 2, 9, 0, {0xF0, 0x7E, 0x00, 0x09, 0x01, 0xF7}}));
    EXPECT_EQ(l.sequencer.getRunningNoteCount(), 0);
}

TEST(AUMIDISequencerRender, StampsFollowTheSpeed) {
    struct Case {
        double rate;
        std::int64_t eventAhead;  // file samples from the position to the event
        std::int64_t expectedOffset;
        std::int64_t advance;
    };
    for (const Case c : {Case{1.0, 512, 512, 512}, Case{2.0, 1000, 500, 1024}, Case{0.5, 200, 400, 256}}) {
        SCOPED_TRACE(c.rate);
        Loaded l("one_note_120.mid");
        l.sequencer.setRate(c.rate);
        l.sequencer.start(100);
        // Place the position `eventAhead` samples before the note-on (index of the note-on).
        const auto events = l.sequencer.getEventList();
        std::int64_t index = 0;
        while (events[static_cast<std::size_t>(index)]->pEvent()->data[0] != 0x90) ++index;
        l.sequencer.setFilePosition(24000 - c.eventAhead, index);
        const auto chain = walkChain(l.sequencer.process(100, 512));
        const auto sent = notes(chain);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].time, 100 + c.expectedOffset);
        EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), 24000 - c.eventAhead + c.advance);
    }
}

TEST(AUMIDISequencerRender, LateEventsGoOutAtOnceWithTheWarningAndLateNotesAreDropped) {
    Loaded l("four_notes.mid");
    l.sequencer.start(2048);
    // The position lies past the first events while the index still points at the first.
    l.sequencer.setFilePosition(100, 0);
    l.transcript.take();
    const auto chain = walkChain(l.sequencer.process(2048, 512));
    EXPECT_TRUE(notes(chain).empty());  // the note at file time 0 is late: dropped
    EXPECT_THAT(chain, testing::Contains(SentEvent{0, AUEventSampleTimeImmediate, 8, 1, {0xB0, 7, 100}}));
    EXPECT_EQ(chain.front().time, AUEventSampleTimeImmediate);
    // One line for the run of late events, with its counts (not six lines for each).
    EXPECT_THAT(l.transcript.take(),
                testing::Contains("AUMIDISequencer::WARNING: 3 MIDI events were out of the timeframe (in the past) "
                                  "from frame time 2048 on: sent now 2, notes not sent 1 (tempo factor: 1.0 (120.0) "
                                  "bpm)."));
}

TEST(AUMIDISequencerRender, StoppedSequencerStillSendsMessagesAndSilencesNotes) {
    Loaded l("one_note_120.mid");
    l.sequencer.start(512);
    runHost(l.sequencer, 512, 512, 60);
    ASSERT_EQ(l.sequencer.getRunningNoteCount(), 1);
    l.sequencer.pause();
    const auto chain = walkChain(l.sequencer.process(512 * 61, 512));
    EXPECT_THAT(notes(chain), ElementsAre(SentEvent{0, 512 * 61, 8, 1, {0x90, 60, 0}}));
    EXPECT_EQ(bytesOf(chain).size(), 17u);  // and the 16 All Notes Off of the pause
}

// The table of sounding notes keeps the order notes began in, ends the oldest of a channel and
// key first, follows the sustain pedal and reuses the room of ended notes. It holds 512; the
// notes beyond it are counted per key and silenced too. The file's events are listed in
// make_sequencer_fixtures.py.
TEST(AUMIDISequencerRender, SoundingNotesKeepTheirOrderThroughEndsSustainAndAFullTable) {
    Loaded l("held_notes.mid");
    l.sequencer.start(512);
    // Ticks 0-40: two of the five notes ended, the sustained channel's notes gone with the pedal.
    runHost(l.sequencer, 512, 512, 20);
    EXPECT_EQ(l.sequencer.getRunningNoteCount(), 3);
    // 600 short notes later (more than the table's slots) the same three still sound.
    runHost(l.sequencer, 512 + 20 * 512, 512, 70);
    EXPECT_EQ(l.sequencer.getRunningNoteCount(), 3);
    // 520 held notes: 509 fill the table beside the three, 11 are counted beyond it; the front
    // note's end makes room in the table for the last note.
    runHost(l.sequencer, 512 + 90 * 512, 512, 30);
    EXPECT_EQ(l.sequencer.getRunningNoteCount(), 523);

    l.sequencer.pause();
    const AUEventSampleTime t = 512 + 120 * 512;
    const auto chain = walkChain(l.sequencer.process(t, 512));
    // The table's notes in playing order (the loaded list orders one tick's events by channel):
    // the first 509 held notes fitted beside the three sounding ones; then the 11 beyond the
    // table, by channel and key.
    std::vector<Bytes> expected = {{0x93, 63, 0}, {0x94, 64, 0}};
    std::vector<Bytes> beyond;
    for (const auto& e : l.sequencer.getEventList()) {
        const AUMIDIEvent& m = *e->pEvent();
        if (m.eventSampleTime == 1000 * 50 && (m.data[0] & 0xF0) == 0x90) {
            (expected.size() < 511 ? expected : beyond).push_back({m.data[0], m.data[1], 0});
        }
    }
    ASSERT_EQ(expected.size(), 511u);
    ASSERT_EQ(beyond.size(), 11u);
    expected.push_back({0x9F, 127, 0});
    std::sort(beyond.begin(), beyond.end());
    expected.insert(expected.end(), beyond.begin(), beyond.end());
    const auto sent = notes(chain);
    EXPECT_EQ(bytesOf(sent), expected);
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [&](const SentEvent& e) { return e.time == t; }));
    EXPECT_EQ(l.sequencer.getRunningNoteCount(), 0);
}

TEST(AUMIDISequencerRender, StopsQueueClampedInsideShortCycles) {
    Loaded l("four_notes.mid");
    l.sequencer.stop();
    const HostRun run = runHost(l.sequencer, 640, 37, 1);
    EXPECT_EQ(run.events.size(), 80u);
    EXPECT_TRUE(run.sorted);
    EXPECT_TRUE(run.inWindow);
    EXPECT_EQ(run.events.back().time, 640 + 36);
}

TEST(AUMIDISequencerRender, FilteredKindsAndMutedChannelsAreNotPlayed) {
    Loaded l("four_notes.mid");
    l.sequencer.setStatusFilter({0xB0, 0xC0});
    l.sequencer.start(512);
    const HostRun run = runHost(l.sequencer, 512, 512, 200);
    // The file's controller and program change are filtered (the stop's resets are not file events).
    EXPECT_THAT(bytesOf(run.events), testing::Not(testing::Contains(Bytes{0xB0, 7, 100})));
    EXPECT_THAT(bytesOf(run.events), testing::Not(testing::Contains(Bytes{0xC0, 5})));
    EXPECT_EQ(notes(run.events).size(), 8u);

    Loaded muted("four_notes.mid");
    muted.sequencer.muteAll();
    muted.sequencer.start(512);
    const HostRun silent = runHost(muted.sequencer, 512, 512, 200);
    EXPECT_TRUE(notes(silent.events).empty());
    EXPECT_EQ(muted.delegate->ends, 1);
}

TEST(AUMIDISequencerRender, ListVariantStampsFileEventsFromTheStartTime) {
    Loaded l("four_notes.mid");
    l.sequencer.start(1000);
    std::vector<AUMIDIEvent> all;
    for (int c = 0; c < 200 && l.delegate->ends == 0; ++c) {
        const auto list = l.sequencer.processInternal(1000 + c * 512, 512);
        all.insert(all.end(), list.begin(), list.end());
    }
    EXPECT_EQ(l.delegate->ends, 1);
    std::vector<std::int64_t> noteOns;
    for (const auto& e : all) {
        if (e.data[0] == 0x90 && e.data[2] > 0) noteOns.push_back(e.eventSampleTime);
    }
    EXPECT_THAT(noteOns, ElementsAre(1000, 25000, 49000, 73000));
}

TEST(AUMIDISequencerRender, NegativeFrameCountPlaysNothingAhead) {
    Loaded l("four_notes.mid");
    l.sequencer.start(512);
    const HostRun run = runHost(l.sequencer, 512, -64, 3);
    for (const auto& e : run.events) EXPECT_NE(e.time, AUEventSampleTimeImmediate);
    EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), 0);
}

TEST(AUMIDISequencerRender, OverfullQueuesAndCyclesDropMessagesWithAWarningAndCountTheLoss) {
    // Without a render cycle, messages beyond the queue's room are refused; loads still work.
    AUMIDISequencer s;
    MidiTranscript transcript;
    for (std::size_t i = 0; i < AUMIDISequencer::kMessageCapacity + 10; ++i) s.sendEvent(0, 0xB0, 1, 1);
    EXPECT_EQ(s.getDroppedEventCount(), 10);
    EXPECT_THAT(transcript.take(),
                testing::Contains("AUMIDISequencer::WARNING: The queue of messages is full; the message is dropped."));
    EXPECT_TRUE(s.loadMIDIFile(sequencerFixture("dense.mid")));
    s.start(512);
    transcript.take();
    // The first cycle carries the queued messages (the resets of the load and the start found
    // no room) and the file's first notes.
    const auto first = bytesOf(walkChain(s.process(512, 512)));
    EXPECT_EQ(std::count(first.begin(), first.end(), Bytes{0xB0, 1, 1}),
              static_cast<std::ptrdiff_t>(AUMIDISequencer::kMessageCapacity));
    EXPECT_EQ(first.size(), AUMIDISequencer::kMessageCapacity + 16);
    // A cycle with more file events due than a chain holds sends what fits, in order, and
    // keeps the rest for the next cycle.
    s.setTempoFactor(10.0);
    s.setRate(10.0);
    const std::int64_t dropped = s.getDroppedEventCount();
    const HostRun run = runHost(s, 1024, 4096, 1);
    EXPECT_EQ(run.events.size(), AUMIDISequencer::kChainCapacity);
    EXPECT_TRUE(run.sorted);
    EXPECT_EQ(s.getDroppedEventCount(), dropped);
    transcript.take();
    // Injected system-exclusive messages beyond the pool's bytes are dropped and counted.
    s.stop();
    s.process(1024 + 4096, 512);
    for (std::size_t i = 0; i < AUMIDISequencer::kMessageCapacity; ++i) {
        s.sendEvent(std::vector<std::uint8_t>(AUMIDISequencer::kMaxMessageBytes, 0x11));
    }
    const auto sent = walkChain(s.process(1024 + 4096 + 512, 512));
    EXPECT_LT(sent.size(), AUMIDISequencer::kMessageCapacity);
    EXPECT_EQ(s.getDroppedEventCount(), dropped + static_cast<std::int64_t>(AUMIDISequencer::kMessageCapacity - sent.size()));
    EXPECT_THAT(transcript.take(), testing::Contains(fmt::format(
                                       "AUMIDISequencer::WARNING: {} MIDI events did not fit into this cycle's list "
                                       "and are dropped.",
                                       AUMIDISequencer::kMessageCapacity - sent.size())));
}

// A format-0 file (480 ticks a beat): `pairs` note pairs (a note-on, then its velocity-0
// note-off) on `channel`, all at tick 0, in running status; then one note on channel 0 from
// tick 480 (24000 samples) to tick 960.
std::string denseTickFile(std::size_t pairs, std::uint8_t channel) {
    std::string body = {0x00, static_cast<char>(0x90 | channel)};
    for (std::size_t i = 0; i < pairs; ++i) {
        const char key = static_cast<char>(i % 128);
        if (i > 0) body.push_back(0x00);
        body += {key, 100, 0x00, key, 0x00};
    }
    body += {static_cast<char>(0x83), 0x60, static_cast<char>(0x90), 60, 90, static_cast<char>(0x83), 0x60, 60, 0x00};
    body += {0x00, static_cast<char>(0xFF), 0x2F, 0x00};
    std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, static_cast<char>(0xE0), 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<char>(body.size() >> shift));
    return file + body;
}

// More events fall due at one tick than one cycle's list holds. A cycle examines at most a
// list's worth of events, so its work stays bounded whatever the file holds: the rest follow,
// in order, from the next cycle's first frame on, and the file's later events come that many
// cycles later. Nothing is lost, and a looping file restarts only once its last event is
// reached.
TEST(AUMIDISequencerRender, EventsBeyondACyclesListFollowInTheNextCyclesInOrder) {
    constexpr std::size_t kPairs = 5000;  // 10,000 events at tick 0: three cycles' worth
    struct Case {
        const char* name;
        std::uint8_t denseChannel;
        bool muteDense;
    };
    for (const Case c : {Case{"heard", 0, false}, Case{"muted channel", 1, true}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("dense.mid", denseTickFile(kPairs, c.denseChannel));
        AUMIDISequencer s;
        auto delegate = std::make_shared<RecordingSequencerDelegate>();
        s.setDelegate(delegate);
        s.isLooping = true;
        ASSERT_TRUE(s.loadMIDIFile(URL::fileURL(folder / "dense.mid"), true));
        if (c.muteDense) s.mute(c.denseChannel);
        s.start(512);
        MidiTranscript transcript;

        // The first cycle examines no more events than a list holds.
        HostRun run = runHost(s, 512, 512, 1);
        EXPECT_LE(run.events.size(), AUMIDISequencer::kChainCapacity);
        EXPECT_LE(s.getCurrentEventIndex(), static_cast<std::int64_t>(AUMIDISequencer::kChainCapacity));
        EXPECT_TRUE(delegate->loops.empty());

        // Two passes of the file (each 94 cycles long, plus the two cycles the tick spills into).
        std::int64_t cycles = 1;
        while (delegate->loops.size() < 2 && cycles < 400) {
            const HostRun next = runHost(s, 512 + cycles * 512, 512, 1, cycles);
            EXPECT_LE(next.events.size(), AUMIDISequencer::kChainCapacity) << "cycle " << cycles;
            EXPECT_TRUE(next.sorted && next.inWindow) << "cycle " << cycles;
            run.events.insert(run.events.end(), next.events.begin(), next.events.end());
            ++cycles;
        }
        EXPECT_THAT(delegate->loops, ElementsAre(1, 2));
        EXPECT_EQ(cycles, 2 * (94 + 2));
        EXPECT_EQ(s.getDroppedEventCount(), 0);

        // Every heard event once per pass, in the loaded order.
        std::vector<Bytes> pass;
        for (const auto& e : s.getEventList()) {
            const AUMIDIEvent& m = *e->pEvent();
            if (m.data[0] >= 0x80 && m.data[0] < 0xA0 && !(c.muteDense && (m.data[0] & 0x0F) == c.denseChannel)) {
                pass.push_back(Bytes(m.data, m.data + m.length));
            }
        }
        ASSERT_EQ(pass.size(), c.muteDense ? 2u : 2 * kPairs + 2);
        std::vector<Bytes> expected = pass;
        expected.insert(expected.end(), pass.begin(), pass.end());
        const auto sent = notes(run.events);
        EXPECT_EQ(bytesOf(sent), expected);
        // The tick took three cycles: the note of tick 480 comes two cycles late, in each pass.
        std::vector<AUEventSampleTime> late;
        for (const auto& e : sent) {
            if (e.bytes == Bytes{0x90, 60, 90}) late.push_back(e.time);
        }
        EXPECT_THAT(late, ElementsAre(512 + 24000 + 2 * 512, 512 + 96 * 512 + 24000 + 2 * 512));
        if (!c.muteDense) {
            EXPECT_THAT(transcript.take(), testing::Contains("AUMIDISequencer::WARNING: More MIDI events fall due than "
                                                             "one cycle's list holds; the rest follow in the next cycles."));
        }
    }
}

// Files whose carried events are told apart: controller messages on channel 2, numbered by
// their controller (1-60) and value, so that the n-th carries (n / 128 + 1, n % 128).
std::string smfOfBody(const std::string& body) {
    std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, static_cast<char>(0xE0), 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<char>(body.size() >> shift));
    return file + body;
}
// `firstDelta`: the delta time of the first of them (the others follow at delta 0).
void appendControls(std::string& body, std::size_t controls, const std::string& firstDelta = {'\0'}) {
    for (std::size_t i = 0; i < controls; ++i) {
        body += i == 0 ? firstDelta : std::string(1, '\0');
        body += {static_cast<char>(0xB2), static_cast<char>(1 + i / 128), static_cast<char>(i % 128)};
    }
}
// The numbers of the numbered controller messages among `events`, in sending order.
std::vector<int> numberedControls(const std::vector<SentEvent>& events) {
    std::vector<int> out;
    for (const auto& e : events) {
        if (e.bytes.size() == 3 && e.bytes[0] == 0xB2 && e.bytes[1] >= 1 && e.bytes[1] <= 60) {
            out.push_back((e.bytes[1] - 1) * 128 + e.bytes[2]);
        }
    }
    return out;
}
std::vector<int> numbers(int from, int to) {
    std::vector<int> out;
    for (int n = from; n < to; ++n) out.push_back(n);
    return out;
}
// Notes handed out that nothing ended: neither their note-off nor an All Notes Off of their
// channel followed.
int notesLeftSounding(const std::vector<SentEvent>& events) {
    std::map<int, int> sounding;
    for (const auto& e : events) {
        const int kind = e.bytes[0] & 0xF0;
        const int channel = e.bytes[0] & 0x0F;
        if (kind == 0xB0 && e.bytes[1] == 123) {
            std::erase_if(sounding, [channel](const auto& n) { return n.first >> 8 == channel; });
        } else if (kind == 0x90 && e.bytes[2] > 0) {
            ++sounding[channel << 8 | e.bytes[1]];
        } else if (kind == 0x80 || kind == 0x90) {
            const auto it = sounding.find(channel << 8 | e.bytes[1]);
            if (it != sounding.end() && --it->second == 0) sounding.erase(it);
        }
    }
    int left = 0;
    for (const auto& n : sounding) left += n.second;
    return left;
}

// While a dense tick is being carried over several cycles, the transport, the speed and the
// heard channels change. Carried events come out once, in file order, until a seek, a stop or
// a load passes them; every note handed out is ended.
TEST(AUMIDISequencerRender, CarriedEventsComeOutOnceInFileOrderThroughTransportChanges) {
    // Tick 0: 40 note-ons on channel 0, 6000 numbered controllers, 40 note-ons on channel 3
    // (two cycles' lists and more); tick 480: the 80 note-offs; the end at tick 960.
    std::string body;
    for (char key = 1; key <= 40; ++key) body += {0x00, static_cast<char>(0x90), key, 100};
    appendControls(body, 6000);
    for (char key = 1; key <= 40; ++key) body += {0x00, static_cast<char>(0x93), key, 100};
    for (char status : {'\x80', '\x83'}) {
        for (char key = 1; key <= 40; ++key) {
            body += {static_cast<char>(status == '\x80' && key == 1 ? 0x83 : 0x00)};
            if (status == '\x80' && key == 1) body += {0x60};
            body += {status, key, 0};
        }
    }
    body += {static_cast<char>(0x83), 0x60, static_cast<char>(0xFF), 0x2F, 0x00};
    TempFolder folder;
    folder.write("carried.mid", smfOfBody(body));
    const URL url = URL::fileURL(folder / "carried.mid");

    enum class Tail { All, None, AllAgain };  // what follows the first cycle's numbered events
    struct Case {
        const char* name;
        void (*change)(AUMIDISequencer&, const URL&, AUEventSampleTime);
        Tail tail;
        bool channel3Heard;
    };
    using S = AUMIDISequencer;
    const Case cases[] = {
        {"nothing", [](S&, const URL&, AUEventSampleTime) {}, Tail::All, true},
        {"tempo factor 3", [](S& s, const URL&, AUEventSampleTime) { s.setTempoFactor(3.0); }, Tail::All, true},
        {"tempo factor 0.25", [](S& s, const URL&, AUEventSampleTime) { s.setTempoFactor(0.25); }, Tail::All, true},
        {"mute channel 3", [](S& s, const URL&, AUEventSampleTime) { s.mute(3); }, Tail::All, false},
        {"solo channel 2", [](S& s, const URL&, AUEventSampleTime) { s.solo(2); }, Tail::All, false},
        {"mute channel 2", [](S& s, const URL&, AUEventSampleTime) { s.mute(2); }, Tail::None, true},
        {"filter controllers", [](S& s, const URL&, AUEventSampleTime) { s.setStatusFilter({0xB0}); }, Tail::None, true},
        {"seek past the tick", [](S& s, const URL&, AUEventSampleTime) { s.seekToPosition(0.5); }, Tail::None, false},
        {"seek to the first event", [](S& s, const URL&, AUEventSampleTime) { s.seekToEvent(0); }, Tail::AllAgain, true},
        {"file position back to 0",
         [](S& s, const URL&, AUEventSampleTime) { s.setFilePosition(0, 0); }, Tail::AllAgain, true},
        {"stop and start", [](S& s, const URL&, AUEventSampleTime t) { s.stop(); s.start(t); }, Tail::AllAgain, true},
        {"pause and continue", [](S& s, const URL&, AUEventSampleTime) { s.pause(); s._continue(); }, Tail::All, true},
        {"forced load and start",
         [](S& s, const URL& u, AUEventSampleTime t) { ASSERT_TRUE(s.loadMIDIFile(u, true)); s.start(t); },
         Tail::AllAgain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AUMIDISequencer s;
        auto delegate = std::make_shared<RecordingSequencerDelegate>();
        s.setDelegate(delegate);
        ASSERT_TRUE(s.loadMIDIFile(url, true));
        s.start(512);
        MidiTranscript transcript;
        HostRun run = runHost(s, 512, 512, 1);
        const int first = static_cast<int>(numberedControls(run.events).size());
        ASSERT_GT(first, 0);
        ASSERT_LT(first, 6000);  // the first cycle carries the rest
        c.change(s, url, 1024);
        std::int64_t cycle = 1;
        while (delegate->ends == 0 && cycle < 200) {
            const HostRun next = runHost(s, 512 + cycle * 512, 512, 1, cycle);
            EXPECT_LE(next.events.size(), AUMIDISequencer::kChainCapacity) << "cycle " << cycle;
            EXPECT_TRUE(next.sorted && next.inWindow) << "cycle " << cycle;
            run.events.insert(run.events.end(), next.events.begin(), next.events.end());
            ++cycle;
        }
        EXPECT_EQ(delegate->ends, 1);
        // The cycle after the end sends the resets of the stop.
        const HostRun after = runHost(s, 512 + cycle * 512, 512, 1, cycle);
        run.events.insert(run.events.end(), after.events.begin(), after.events.end());

        std::vector<int> expected = numbers(0, first);
        if (c.tail == Tail::All) expected = numbers(0, 6000);
        if (c.tail == Tail::AllAgain) {
            const std::vector<int> all = numbers(0, 6000);
            expected.insert(expected.end(), all.begin(), all.end());
        }
        EXPECT_EQ(numberedControls(run.events), expected);
        const bool channel3Sent = std::any_of(run.events.begin(), run.events.end(), [](const SentEvent& e) {
            return e.bytes[0] == 0x93 && e.bytes[2] > 0;
        });
        EXPECT_EQ(channel3Sent, c.channel3Heard);
        EXPECT_EQ(notesLeftSounding(run.events), 0);
        EXPECT_EQ(s.getDroppedEventCount(), 0);
        EXPECT_EQ(s.getRunningNoteCount(), 0);
    }
}

// Numbered events at the last tick of a looping file are carried over several cycles: the
// restart (and a load waiting for it) comes only after the last of them, in every pass.
TEST(AUMIDISequencerRender, CarriedEventsAtTheFileEndFinishBeforeTheLoopRestartAndItsSwap) {
    // A note from tick 0 to 240, then `controls` numbered controllers at tick 480, the end.
    const auto file = [](std::size_t controls, char key) {
        std::string body = {0x00, static_cast<char>(0x90), key, 100};
        body += {static_cast<char>(0x81), 0x70, static_cast<char>(0x80), key, 0};
        appendControls(body, controls, {static_cast<char>(0x81), 0x70});
        body += {0x00, static_cast<char>(0xFF), 0x2F, 0x00};
        return smfOfBody(body);
    };
    TempFolder folder;
    folder.write("a.mid", file(6000, 1));
    folder.write("b.mid", file(5000, 2));
    struct Case {
        const char* name;
        bool pendingLoad;
        double tempoFactor;
    };
    for (const Case c : {Case{"loop", false, 1.0}, Case{"load at the restart", true, 1.0},
                         Case{"half speed", false, 0.5}}) {
        SCOPED_TRACE(c.name);
        AUMIDISequencer s;
        auto delegate = std::make_shared<RecordingSequencerDelegate>();
        s.setDelegate(delegate);
        s.isLooping = true;
        ASSERT_TRUE(s.loadMIDIFile(URL::fileURL(folder / "a.mid"), true));
        if (c.pendingLoad) ASSERT_TRUE(s.loadMIDIFile(URL::fileURL(folder / "b.mid"), false));
        s.setTempoFactor(c.tempoFactor);
        s.start(512);
        HostRun run;
        std::int64_t cycle = 0;
        while (delegate->loops.size() < 3 && cycle < 1000) {
            const HostRun next = runHost(s, 512 + cycle * 512, 512, 1, cycle);
            EXPECT_TRUE(next.sorted && next.inWindow) << "cycle " << cycle;
            run.events.insert(run.events.end(), next.events.begin(), next.events.end());
            ++cycle;
        }
        EXPECT_THAT(delegate->loops, ElementsAre(1, 2, 3));
        const std::vector<int> a = numbers(0, 6000);
        const std::vector<int> b = numbers(0, 5000);
        std::vector<int> expected = a;
        for (int pass = 1; pass < 3; ++pass) expected.insert(expected.end(), c.pendingLoad ? b.begin() : a.begin(), c.pendingLoad ? b.end() : a.end());
        EXPECT_EQ(numberedControls(run.events), expected);
        std::vector<Bytes> noteOns;
        for (const auto& e : notes(run.events)) {
            if (e.bytes[0] == 0x90 && e.bytes[2] > 0) noteOns.push_back(e.bytes);
        }
        const Bytes second = c.pendingLoad ? Bytes{0x90, 2, 100} : Bytes{0x90, 1, 100};
        EXPECT_THAT(noteOns, ElementsAre(Bytes{0x90, 1, 100}, second, second));
        EXPECT_EQ(notesLeftSounding(run.events), 0);
        EXPECT_EQ(s.getDroppedEventCount(), 0);
    }
}

// ---- Transport -------------------------------------------------------------------------------

TEST(AUMIDISequencerTransport, StartWithoutDataStaysStopped) {
    AUMIDISequencer s;
    MidiTranscript transcript;
    s.start(10);
    EXPECT_FALSE(s.isPlaying());
    EXPECT_THAT(transcript.take(), testing::Contains("AUMIDISequencer::ERROR: There is no MIDI data available for playing."));
}

TEST(AUMIDISequencerTransport, SeeksClampAndFindTheEvent) {
    Loaded l("four_notes.mid");
    const auto events = l.sequencer.getEventList();
    const std::int64_t last = static_cast<std::int64_t>(events.size()) - 1;
    struct Case {
        double value;
        std::int64_t position;
    };
    for (const Case c : {Case{1.5, 84000}, Case{1.0, 84000}, Case{-2.0, 0}, Case{0.5, 42000}}) {
        SCOPED_TRACE(c.value);
        l.sequencer.seekToPosition(c.value);
        EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), c.position);
        const auto index = l.sequencer.getCurrentEventIndex();
        EXPECT_GE(events[static_cast<std::size_t>(index)]->pEvent()->eventSampleTime, c.position);
        if (index > 0) { EXPECT_LT(events[static_cast<std::size_t>(index - 1)]->pEvent()->eventSampleTime, c.position); }
        if (c.value >= 1.0) { EXPECT_EQ(l.sequencer.getProgress(), 1.0); }
    }
    l.sequencer.seekToPosition(1.0);
    EXPECT_LE(l.sequencer.getCurrentEventIndex(), last);
    EXPECT_THAT(l.transcript.take(), testing::Contains("AUMIDISequencer::seek(1.5)"));
    l.sequencer.seekToEvent(2);
    EXPECT_EQ(l.sequencer.getCurrentEventIndex(), 2);
    EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), events[2]->pEvent()->eventSampleTime);
    l.sequencer.seekToEvent(last + 1);  // out of range: no move
    EXPECT_EQ(l.sequencer.getCurrentEventIndex(), 2);
    EXPECT_TRUE(l.transcript.take().empty());
}

TEST(AUMIDISequencerTransport, PauseAndContinueKeepThePosition) {
    Loaded l("four_notes.mid");
    l.sequencer.start(512);
    runHost(l.sequencer, 512, 512, 50);
    const auto position = l.sequencer.getCurrentPositionInSamples();
    const auto index = l.sequencer.getCurrentEventIndex();
    l.sequencer.pause();
    runHost(l.sequencer, 512 * 51, 512, 10);
    EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), position);
    l.sequencer._continue();
    EXPECT_EQ(l.sequencer.getCurrentEventIndex(), index);
    EXPECT_TRUE(l.sequencer.isPlaying());
    // Paused time is taken out of the time since the start.
    runHost(l.sequencer, 512 * 61, 512, 1);
    EXPECT_DOUBLE_EQ(l.sequencer.getCurrentTimeInSeconds(), (512.0 * 61 - 512 - 512 * 10) / 48000.0);
    EXPECT_EQ(l.sequencer.getCurrentPositionInSamples(), position + 512);
}

TEST(AUMIDISequencerTransport, TempoSettersClampAndProgressIsBounded) {
    AUMIDISequencer s;
    struct Case {
        double in, out;
    };
    for (const Case c : {Case{0.01, 0.1}, Case{20.0, 10.0}, Case{2.5, 2.5}}) {
        s.setTempoFactor(c.in);
        s.setRate(c.in);
        EXPECT_EQ(s.getTempoFactor(), c.out);
        EXPECT_EQ(s.getRate(), c.out);
    }
    EXPECT_EQ(s.getProgress(), 0.0);
    EXPECT_EQ(s.getDurationInBeats(), 0.0);
}

// ---- Channel control -------------------------------------------------------------------------

TEST(AUMIDISequencerChannels, ChannelWideMessagesQueueInChannelOrder) {
    auto hex = [](std::uint8_t status, std::uint8_t d1, int d2 = -1) {
        Bytes b{status, d1};
        if (d2 >= 0) b.push_back(static_cast<std::uint8_t>(d2));
        return b;
    };
    struct Case {
        const char* name;
        void (*act)(AUMIDISequencer&);
        std::vector<Bytes> expected;
    };
    std::vector<Bytes> notesOff, soundsOff, programs, controllers2, solo3, mute4twice;
    for (std::uint8_t c = 0; c < 16; ++c) {
        notesOff.push_back(hex(0xB0 | c, 0x7B, 0));
        soundsOff.push_back(hex(0xB0 | c, 0x78, 0));
        programs.push_back(hex(0xC0 | c, 0));
        if (c != 3) solo3.push_back(hex(0xB0 | c, 0x7B, 0));
    }
    controllers2 = {hex(0xB2, 0x79, 0), hex(0xB2, 0x40, 0)};
    mute4twice = {hex(0xB4, 0x7B, 0), hex(0xB4, 0x7B, 0)};
    const std::vector<Case> cases = {
        {"allNotesOff", [](AUMIDISequencer& s) { s.allNotesOff(); }, notesOff},
        {"allSoundsOff", [](AUMIDISequencer& s) { s.allSoundsOff(); }, soundsOff},
        {"resetPrograms", [](AUMIDISequencer& s) { s.resetPrograms(); }, programs},
        {"resetControllers(2)", [](AUMIDISequencer& s) { s.resetControllers(2); }, controllers2},
        {"solo(3)", [](AUMIDISequencer& s) { s.solo(3); }, solo3},
        {"mute(4) twice", [](AUMIDISequencer& s) { s.mute(4); s.mute(4); }, mute4twice},
        {"muteAll", [](AUMIDISequencer& s) { s.muteAll(); }, notesOff},
        {"unmute(4)", [](AUMIDISequencer& s) { s.unmute(4); }, {}},
        {"unmuteAll", [](AUMIDISequencer& s) { s.unmuteAll(); }, {}},
        {"out-of-range channels", [](AUMIDISequencer& s) {
             s.allNotesOff(16); s.resetProgram(200); s.resetControllers(16); s.mute(16); s.solo(16);
             s.sendEvent(16, 0x90, 1, 1); s.unmute(16);
         }, {}},
        {"transpose", [](AUMIDISequencer& s) { s.transpose(5); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AUMIDISequencer s;
        c.act(s);
        const auto chain = walkChain(s.process(4096, 512));
        EXPECT_EQ(bytesOf(chain), c.expected);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].time, 4096 + static_cast<std::int64_t>(i));
            EXPECT_EQ(chain[i].cable, 1);
            EXPECT_EQ(chain[i].type, 8);
        }
    }
}

// A channel move reaches what plays when the render thread takes it. Sent while a load waits for
// the loop restart, long before it, it moves that load only when the load was made with
// isMultiChannel false (its load moves it to the current channel): a multi-channel file keeps
// its channels. Sent from the loop callback, the swap comes first, and the move reaches the file
// swapped in, multi-channel or not.
TEST(AUMIDISequencerChannels, SetChannelMovesAWaitingLoadOnlyWhenItIsSingleChannel) {
    struct MovesAtTheLoop : RecordingSequencerDelegate {
        void onSequencerLoop(std::int64_t loopCount) override {
            RecordingSequencerDelegate::onSequencerLoop(loopCount);
            if (sequencer && loopCount == 1) sequencer->setChannel(9);
        }
        AUMIDISequencer* sequencer = nullptr;
    };
    struct Case {
        const char* name;
        bool multiChannel;
        bool fromTheLoopCallback;
        std::set<int> channelsAfterTheRestart;
    };
    // ends_on_channel5 plays on channels 0 and 5; loaded single-channel it is on channel 0.
    const Case cases[] = {
        {"multi-channel, sent before the restart", true, false, {0, 5}},
        {"multi-channel, sent from the loop callback", true, true, {9}},
        {"single channel, sent before the restart", false, false, {9}},
        {"single channel, sent from the loop callback", false, true, {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MidiTranscript transcript;
        AUMIDISequencer s;
        auto delegate = std::make_shared<MovesAtTheLoop>();
        if (c.fromTheLoopCallback) delegate->sequencer = &s;
        s.setDelegate(delegate);
        s.isLooping = true;
        s.isMultiChannel = c.multiChannel;
        ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("four_notes.mid"), true));
        ASSERT_TRUE(s.loadMIDIFile(sequencerFixture("ends_on_channel5.mid"), false));
        if (!c.fromTheLoopCallback) s.setChannel(9);
        s.start(512);
        // four_notes lasts 84000 samples: the restart comes within 170 cycles. Before it,
        // four_notes plays on channel 9 when the move was sent before.
        AUEventSampleTime time = 512;
        std::set<int> before;
        for (int cycle = 0; cycle < 170 && delegate->loops.empty(); ++cycle, time += 512) {
            for (const auto& e : notes(walkChain(s.process(time, 512)))) before.insert(e.bytes[0] & 0x0F);
        }
        ASSERT_THAT(delegate->loops, ElementsAre(1));
        if (!c.fromTheLoopCallback) {
            EXPECT_THAT(before, ElementsAre(9));
        }
        EXPECT_EQ(delegate->loads, 2);
        EXPECT_EQ(s.getCurrentChannel(), 9);
        // ends_on_channel5 (96000 samples) from the restart on.
        const auto after = runHost(s, time, 512, 190).events;
        std::set<int> channels;
        for (const auto& e : after) {
            if (e.bytes[0] >= 0x80 && e.bytes[0] < 0xF0) channels.insert(e.bytes[0] & 0x0F);
        }
        EXPECT_EQ(channels, c.channelsAfterTheRestart);
        EXPECT_GE(notes(after).size(), 6u);
        std::set<int> listed;
        for (const auto& e : s.getEventList()) {
            const std::uint8_t status = e->pEvent()->data[0];
            if (status >= 0x80 && status < 0xF0) listed.insert(status & 0x0F);
        }
        EXPECT_EQ(listed, c.channelsAfterTheRestart);
    }
}

TEST(AUMIDISequencerChannels, SoloMuteAndUnmuteEditTheHeardChannels) {
    AUMIDISequencer s;
    s.solo(3);
    EXPECT_THAT(s.getChannelFilter(), ElementsAre(3));
    s.unmuteAll();
    EXPECT_EQ(s.getChannelFilter().size(), 16u);
    s.mute(4);
    s.mute(4);
    EXPECT_THAT(s.getChannelFilter(), testing::Not(testing::Contains(4)));
    EXPECT_EQ(s.getChannelFilter().size(), 15u);
    s.unmute(4);
    s.unmute(4);
    EXPECT_EQ(s.getChannelFilter().size(), 16u);
    s.muteAll();
    EXPECT_TRUE(s.getChannelFilter().empty());
}

TEST(AUMIDISequencerChannels, SetChannelMovesChannelMessagesOnly) {
    Loaded l("four_notes.mid");
    const auto before = l.sequencer.getEventList();
    l.sequencer.setChannel(9);
    EXPECT_EQ(l.sequencer.getCurrentChannel(), 9);
    const auto after = l.sequencer.getEventList();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::uint8_t was = before[i]->pEvent()->data[0];
        const std::uint8_t now = after[i]->pEvent()->data[0];
        if (was >= 0x80 && was < 0xF0) {
            EXPECT_EQ(now, (was & 0xF0) | 9);
        } else {
            EXPECT_EQ(now, was);
        }
    }
    // The dump shows the moved events too (four_notes begins with a note-on of key 60).
    l.transcript.take();
    l.sequencer.dumpout();
    EXPECT_THAT(l.transcript.take(), testing::Contains(" - 0 : (153, 60, 100)"));
    l.sequencer.setChannel(16);
    EXPECT_THAT(l.transcript.take(), testing::Contains("AUMIDISequencer::ERROR: The channel is invalid."));
    EXPECT_EQ(l.sequencer.getCurrentChannel(), 9);
    // Playback uses the moved events.
    l.sequencer.start(512);
    const auto played = notes(runHost(l.sequencer, 512, 512, 200).events);
    ASSERT_FALSE(played.empty());
    for (const auto& e : played) EXPECT_EQ(e.bytes[0] & 0x0F, 9);
}
