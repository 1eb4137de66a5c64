// The live sequencer ends every note it started, whatever the count, on every path that leaves
// notes behind (seek, stop, pause, loop restart, loads, reset, muting, filtering), and reports a
// run of events out of the cycle's window in one line. A model synthesiser plays the chains:
// it stacks a voice per note-on and ends one per note-off, follows the sustain pedal and, where
// a case says so, honours All Notes Off (controller 123) as General MIDI instruments do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "midi/live/AUMIDISequencer.h"
#include "midi/sequence/MIDISequence16.h"
#include "support/MidiTranscript.h"
#include "support/SequencerHost.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A format-0 file at 480 ticks a beat from (tick, bytes) events in tick order.
std::string smf(const std::vector<std::pair<std::uint32_t, Bytes>>& events) {
    std::string body;
    std::uint32_t last = 0;
    for (const auto& [tick, bytes] : events) {
        std::uint32_t delta = tick - last;
        last = tick;
        char vlq[5];
        int n = 0;
        vlq[n++] = static_cast<char>(delta & 0x7F);
        while (delta >>= 7) vlq[n++] = static_cast<char>(0x80 | (delta & 0x7F));
        while (n) body.push_back(vlq[--n]);
        body.append(bytes.begin(), bytes.end());
    }
    body += {0x00, static_cast<char>(0xFF), 0x2F, 0x00};
    std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, static_cast<char>(0xE0), 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<char>(body.size() >> shift));
    return file + body;
}

// `count` notes from tick 0 that no note-off ends, channel by channel (128 keys each), then
// on channel 14 the sustain pedal down, three notes whose note-offs come while it is down, and
// a short note at tick 4800 (ten beats) so that the song goes on.
std::string heldNotesSong(int count) {
    std::vector<std::pair<std::uint32_t, Bytes>> events;
    for (int i = 0; i < count; ++i) {
        events.push_back({0, {static_cast<std::uint8_t>(0x90 | (i / 128)), static_cast<std::uint8_t>(i % 128), 100}});
    }
    events.push_back({0, {0xBE, 64, 127}});
    for (std::uint8_t key : {40, 44, 47}) events.push_back({0, {0x9E, key, 90}});
    for (std::uint8_t key : {40, 44, 47}) events.push_back({10, {0x8E, key, 0}});
    events.push_back({4800, {0x9F, 1, 90}});
    events.push_back({4801, {0x8F, 1, 0}});
    return smf(events);
}

// What an instrument playing the chains still sounds.
class ModelSynth {
public:
    explicit ModelSynth(bool honoursAllNotesOff) : honoursAllNotesOff_(honoursAllNotesOff) {}

    void play(const std::vector<SentEvent>& events) {
        for (const auto& e : events) {
            if (e.type != 8 || e.bytes.size() < 2) continue;
            const std::uint8_t kind = e.bytes[0] & 0xF0;
            const int channel = e.bytes[0] & 0x0F;
            const int key = e.bytes[1];
            const int value = e.bytes.size() > 2 ? e.bytes[2] : 0;
            if (kind == 0x90 && value > 0) {
                ++sounding_[{channel, key}];
            } else if (kind == 0x80 || kind == 0x90) {
                auto it = sounding_.find({channel, key});
                if (it == sounding_.end()) continue;
                if (--it->second == 0) sounding_.erase(it);
                if (pedal_[channel]) ++held_[{channel, key}];
            } else if (kind == 0xB0 && key == 64) {
                pedal_[channel] = value >= 64;
                if (!pedal_[channel]) eraseChannel(held_, channel);
            } else if (kind == 0xB0 && key == 123 && honoursAllNotesOff_) {
                // Notes the pedal holds keep sounding until it is released.
                for (auto it = sounding_.begin(); it != sounding_.end();) {
                    if (it->first.first != channel) {
                        ++it;
                        continue;
                    }
                    if (pedal_[channel]) held_[it->first] += it->second;
                    it = sounding_.erase(it);
                }
            } else if (kind == 0xB0 && key == 120 && honoursAllNotesOff_) {
                // All Sound Off: every voice of the channel, held or not.
                eraseChannel(sounding_, channel);
                eraseChannel(held_, channel);
            } else if (kind == 0xB0 && key == 121 && honoursAllNotesOff_) {
                // Reset All Controllers lifts the pedal.
                pedal_[channel] = false;
                eraseChannel(held_, channel);
            } else if (kind == 0xC0) {
                program_[channel] = key;
            }
        }
    }
    int program(int channel) const { return program_[channel]; }
    bool pedal(int channel) const { return pedal_[channel]; }
    // Voices sounding (pressed or held by the pedal).
    int voices() const {
        int n = 0;
        for (const auto& [key, count] : sounding_) n += count;
        for (const auto& [key, count] : held_) n += count;
        return n;
    }
    int voicesOn(int channel, int key) const {
        const auto a = sounding_.find({channel, key});
        const auto b = held_.find({channel, key});
        return (a == sounding_.end() ? 0 : a->second) + (b == held_.end() ? 0 : b->second);
    }

private:
    static void eraseChannel(std::map<std::pair<int, int>, int>& voices, int channel) {
        std::erase_if(voices, [channel](const auto& entry) { return entry.first.first == channel; });
    }
    bool honoursAllNotesOff_;
    std::map<std::pair<int, int>, int> sounding_;
    std::map<std::pair<int, int>, int> held_;
    bool pedal_[16] = {};
    int program_[16] = {};
};

struct Player {
    explicit Player(const std::string& song, bool looping = false) {
        folder.write("song.mid", song);
        folder.write("empty.mid", smf({{0, {0xB0, 7, 100}}, {9600, {0xB0, 7, 90}}}));
        sequencer.setDelegate(delegate);
        sequencer.isLooping = looping;
        EXPECT_TRUE(sequencer.loadMIDIFile(URL::fileURL(folder / "song.mid"), true));
        sequencer.start(512);
        // The resets of the load's and the start's stops go out in a cycle at time 0, which
        // plays no file event; the song starts in the next cycle.
        sequencer.process(0, 512);
    }
    // Runs `cycles` cycles of 512 frames and plays what they send.
    void run(std::int64_t cycles, ModelSynth& synth) {
        const HostRun r = runHost(sequencer, time, 512, cycles);
        time += cycles * 512;
        synth.play(r.events);
    }
    TempFolder folder;
    AUMIDISequencer sequencer;
    std::shared_ptr<RecordingSequencerDelegate> delegate = std::make_shared<RecordingSequencerDelegate>();
    AUEventSampleTime time = 512;
};

}  // namespace

// 600 notes sound (more than the 512 the sounding-note table holds) and three more are held by
// the sustain pedal; every path that leaves them behind ends all of them, for an instrument
// that honours only note-offs and the pedal.
TEST(AUMIDISequencerNotesOff, NoNoteStaysOnWhateverTheCountOnEveryPathThatLeavesNotes) {
    struct Case {
        const char* name;
        std::function<void(Player&)> act;
    };
    const std::vector<Case> cases = {
        {"seek", [](Player& p) { p.sequencer.seekToPosition(0.5); }},
        {"two seeks in one cycle", [](Player& p) {
             p.sequencer.seekToPosition(0.5);
             p.sequencer.seekToPosition(0.6);
         }},
        {"seek to an event", [](Player& p) { p.sequencer.seekToEvent(static_cast<std::int64_t>(p.sequencer.getEventList().size()) - 2); }},
        {"file position", [](Player& p) { p.sequencer.setFilePosition(200000, static_cast<std::int64_t>(p.sequencer.getEventList().size()) - 2); }},
        {"stop", [](Player& p) { p.sequencer.stop(); }},
        {"pause", [](Player& p) { p.sequencer.pause(); }},
        {"forced load", [](Player& p) { p.sequencer.loadMIDIFile(URL::fileURL(p.folder / "empty.mid"), true); }},
        {"load of a platform sequence", [](Player& p) {
             AUMIDISequencer other;
             other.loadMIDIFile(URL::fileURL(p.folder / "empty.mid"), true);
             p.sequencer.loadSequence(other.getSequence()->getMusicSequence());
         }},
        {"reset", [](Player& p) { p.sequencer.reset(); }},
        {"mute all", [](Player& p) { p.sequencer.muteAll(); }},
        // Undone before the next cycle: the mute's All Notes Off still goes out, and with it
        // (as with any queued message) the note-offs of every sounding note.
        {"mute, then unmute", [](Player& p) {
             p.sequencer.mute(14);
             p.sequencer.unmute(14);
         }},
        {"mute each", [](Player& p) {
             for (std::uint8_t c = 0; c < 16; ++c) p.sequencer.mute(c);
         }},
        {"solo", [](Player& p) { p.sequencer.solo(15); }},
        {"notes filtered", [](Player& p) { p.sequencer.setStatusFilter({0x80, 0x90}); }},
    };
    // 600 notes, and every key of every channel (2,048) with the pedal's three stacked on keys
    // of channel 14 that sound already.
    for (const int count : {600, 2048}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {} notes", c.name, count));
            Player p(heldNotesSong(count));
            ModelSynth synth(/*honoursAllNotesOff=*/false);
            p.run(8, synth);
            ASSERT_EQ(synth.voices(), count + 3);
            // The notes the pedal holds sound on.
            EXPECT_EQ(p.sequencer.getRunningNoteCount(), count + 3);
            c.act(p);
            p.run(2, synth);
            EXPECT_EQ(synth.voices(), 0);
            EXPECT_EQ(p.sequencer.getRunningNoteCount(), 0);
        }
    }
}

// At each loop restart the notes of the pass before end before the file starts again: no key
// stacks a second voice, and a load waiting for the restart leaves nothing of the old song on.
TEST(AUMIDISequencerNotesOff, LoopRestartsAndLoadsSwappedInThereLeaveNoStaleNote) {
    {
        Player p(heldNotesSong(600), /*looping=*/true);
        ModelSynth synth(false);
        for (int cycle = 0; cycle < 2000 && p.delegate->loops.size() < 2; ++cycle) p.run(1, synth);
        ASSERT_EQ(p.delegate->loops.size(), 2u);
        p.run(2, synth);
        // Pass three plays the held notes once more: one voice each.
        EXPECT_EQ(synth.voices(), 603);
        for (int i = 0; i < 600; ++i) EXPECT_EQ(synth.voicesOn(i / 128, i % 128), 1) << i;
    }
    {
        Player p(heldNotesSong(600), /*looping=*/true);
        ModelSynth synth(false);
        p.run(8, synth);
        ASSERT_TRUE(p.sequencer.loadMIDIFile(URL::fileURL(p.folder / "empty.mid"), false));
        p.sequencer.start(p.time);  // the pending load waits for the restart of the song playing
        for (int cycle = 0; cycle < 2000 && p.delegate->loops.empty(); ++cycle) p.run(1, synth);
        ASSERT_EQ(p.delegate->loops.size(), 1u);
        p.run(2, synth);
        EXPECT_EQ(synth.voices(), 0);
    }
}

// A channel move while notes sound: the file's note-offs and pedal releases come on the new
// channel from then on, so the notes (and the pedal) left on the other channels end at the move,
// more than the table holds included; the notes of the channel moved to sound on and end with
// their own note-offs. Moves from the control side and from a callback, one or two in a cycle.
TEST(AUMIDISequencerNotesOff, AChannelMoveEndsTheNotesItLeavesOnOtherChannels) {
    struct Case {
        int count;                   // held notes: 600 (channels 0-4) or 2,048 (every channel)
        std::vector<std::uint8_t> moves;
        int target;
    };
    const std::vector<Case> cases = {
        {600, {2}, 2}, {600, {9}, 9}, {2048, {15}, 15}, {2048, {3, 7}, 7}, {600, {14}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} notes, moved to {}", c.count, c.target));
        Player p(heldNotesSong(c.count));
        ModelSynth synth(/*honoursAllNotesOff=*/false);
        p.run(8, synth);
        ASSERT_EQ(synth.voices(), c.count + 3);
        for (const std::uint8_t channel : c.moves) p.sequencer.setChannel(channel);
        p.run(2, synth);
        // What sounds on the target channel goes on (the pedal's three on channel 14 included).
        int kept = 0;
        for (int key = 0; key < 128; ++key) kept += synth.voicesOn(c.target, key);
        const int held = std::max(0, std::min(128, c.count - c.target * 128)) + (c.target == 14 ? 3 : 0);
        EXPECT_EQ(kept, held);
        EXPECT_EQ(synth.voices(), held);
        EXPECT_EQ(p.sequencer.getRunningNoteCount(), held);
        // The stop ends the rest.
        p.sequencer.stop();
        p.run(2, synth);
        EXPECT_EQ(synth.voices(), 0);
    }
    // From the loop callback (the restart ends every note anyway, the move's included).
    Player p(heldNotesSong(600), /*looping=*/true);
    struct Mover : RecordingSequencerDelegate {
        AUMIDISequencer* sequencer = nullptr;
        void onSequencerLoop(std::int64_t loopCount) override {
            RecordingSequencerDelegate::onSequencerLoop(loopCount);
            sequencer->setChannel(9);
        }
    };
    auto mover = std::make_shared<Mover>();
    mover->sequencer = &p.sequencer;
    p.sequencer.setDelegate(mover);
    ModelSynth synth(false);
    for (int cycle = 0; cycle < 2000 && mover->loops.empty(); ++cycle) p.run(1, synth);
    ASSERT_EQ(mover->loops.size(), 1u);
    p.run(2, synth);
    // The second pass plays every note on channel 9 (the pedal's three held there too), and
    // nothing of the first pass is left elsewhere.
    int onNine = 0;
    for (int key = 0; key < 128; ++key) onNine += synth.voicesOn(9, key);
    EXPECT_EQ(onNine, 603);
    EXPECT_EQ(synth.voices(), 603);
}

// Controllers filtered while the file holds the pedal down would keep it down for good (its
// release never comes): the pedal comes up at the filter and the notes it holds end; the notes
// still pressed sound on.
TEST(AUMIDISequencerNotesOff, FilteringControllersReleasesThePedalTheFileHolds) {
    for (const int count : {100, 600}) {
        SCOPED_TRACE(count);
        Player p(heldNotesSong(count));
        ModelSynth synth(/*honoursAllNotesOff=*/false);
        p.run(8, synth);
        ASSERT_TRUE(synth.pedal(14));
        ASSERT_EQ(synth.voices(), count + 3);
        p.sequencer.setStatusFilter({0xB0});
        p.run(2, synth);
        EXPECT_FALSE(synth.pedal(14));
        EXPECT_EQ(synth.voices(), count);
        EXPECT_EQ(p.sequencer.getRunningNoteCount(), count);
    }
}

// A note still pressed when the pedal comes up sounds on until its own note-off, so every path
// that leaves notes behind ends it too (the pedal's release ended it in the table, and a seek
// after the release but before its note-off left it on). Beside it, a note pressed and released
// under the pedal ends with the pedal, and a second pedal down and up ends nothing pressed. The
// same with the table full (600 notes held on other channels first), where the pedal's channel
// is counted per key.
TEST(AUMIDISequencerNotesOff, ANoteStillPressedWhenThePedalComesUpEndsOnEveryPath) {
    const auto song = [](int filler) {
        std::vector<std::pair<std::uint32_t, Bytes>> events;
        constexpr std::uint8_t kFillerChannels[] = {0, 1, 2, 4, 5};
        for (int i = 0; i < filler; ++i) {
            events.push_back({0, {static_cast<std::uint8_t>(0x90 | kFillerChannels[i / 128]), static_cast<std::uint8_t>(i % 128), 90}});
        }
        const std::vector<std::pair<std::uint32_t, Bytes>> pedal = {
            {0, {0xB3, 64, 127}},  {10, {0x93, 60, 100}},  {10, {0x93, 64, 100}}, {20, {0x83, 64, 0}},
            {100, {0xB3, 64, 0}},  {110, {0xB3, 64, 127}}, {150, {0xB3, 64, 0}},
            {4800, {0x83, 60, 0}}, {9600, {0x93, 1, 90}},  {9601, {0x83, 1, 0}},
        };
        events.insert(events.end(), pedal.begin(), pedal.end());
        return smf(events);
    };
    struct Case {
        const char* name;
        std::function<void(Player&)> act;
    };
    const std::vector<Case> cases = {
        {"seek", [](Player& p) { p.sequencer.seekToPosition(0.3); }},
        {"stop", [](Player& p) { p.sequencer.stop(); }},
        {"pause", [](Player& p) { p.sequencer.pause(); }},
        {"mute", [](Player& p) { p.sequencer.mute(3); }},
        {"notes filtered", [](Player& p) { p.sequencer.setStatusFilter({0x80, 0x90}); }},
        {"channel move", [](Player& p) { p.sequencer.setChannel(7); }},
    };
    for (const int filler : {0, 600}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {} notes before", c.name, filler));
            Player p(song(filler));
            ModelSynth synth(/*honoursAllNotesOff=*/false);
            p.run(40, synth);  // past the pedal's second release (tick 150), before the note-off
            ASSERT_FALSE(synth.pedal(3));
            ASSERT_EQ(synth.voices(), filler + 1);
            ASSERT_EQ(synth.voicesOn(3, 60), 1);
            EXPECT_EQ(p.sequencer.getRunningNoteCount(), filler + 1);
            c.act(p);
            p.run(2, synth);
            EXPECT_EQ(synth.voices(), 0);
            EXPECT_EQ(p.sequencer.getRunningNoteCount(), 0);
        }
        // Played on, the note ends with its own note-off and nothing of it is left.
        Player p(song(filler));
        ModelSynth synth(false);
        p.run(600, synth);
        EXPECT_EQ(synth.voicesOn(3, 60), 0);
        EXPECT_EQ(synth.voices(), filler);
        EXPECT_EQ(p.sequencer.getRunningNoteCount(), filler);
    }
}

// More notes than one cycle's list holds fall due at once (6,000 note-ons on two ticks, stacked
// on the 2,048 keys), and a seek comes while the cycles carry them: every voice ends, through
// note-offs where the list has room and All Notes Off for the channels beyond it.
TEST(AUMIDISequencerNotesOff, ASeekWhileCarryingEndsEveryNote) {
    std::vector<std::pair<std::uint32_t, Bytes>> events;
    for (int i = 0; i < 6000; ++i) {
        const auto tick = static_cast<std::uint32_t>(i < 3000 ? 0 : 1);
        events.push_back({tick, {static_cast<std::uint8_t>(0x90 | (i % 16)), static_cast<std::uint8_t>(i / 16 % 128), 80}});
    }
    events.push_back({4800, {0x90, 1, 90}});
    events.push_back({4801, {0x80, 1, 0}});
    // Played fast: both ticks fall due in the first cycle, which carries what its list lacks.
    Player p(smf(events));
    p.sequencer.setTempoFactor(10.0);
    ModelSynth synth(/*honoursAllNotesOff=*/true);
    MidiTranscript transcript;
    p.run(1, synth);
    ASSERT_GT(synth.voices(), 2000);
    ASSERT_THAT(transcript.take(), testing::Contains(testing::HasSubstr("follow in the next cycles")));
    p.sequencer.seekToPosition(0.5);
    p.run(2, synth);
    EXPECT_EQ(synth.voices(), 0);
    EXPECT_EQ(p.sequencer.getRunningNoteCount(), 0);
}

// A host restores a file position ahead of the event index: the cycles send what lies between
// as late events, a list's worth each at most, and one line reports the run with its counts
// (not six lines for each event, which flooded the render thread's line records and lost the
// lines that followed), whatever the cycle's size.
TEST(AUMIDISequencerLateEvents, ARunOfLateEventsIsReportedInOneLineWithItsCounts) {
    constexpr int kPairs = 6000;  // a note and a controller change a tick
    std::vector<std::pair<std::uint32_t, Bytes>> events;
    for (int i = 0; i < kPairs; ++i) {
        const auto tick = static_cast<std::uint32_t>(i);
        if (i > 0) events.push_back({tick, {0x81, static_cast<std::uint8_t>((i - 1) % 128), 0}});
        events.push_back({tick, {0x91, static_cast<std::uint8_t>(i % 128), 90}});
        events.push_back({tick, {0xB1, 1, static_cast<std::uint8_t>(i % 128)}});
    }
    events.push_back({kPairs, {0x81, static_cast<std::uint8_t>((kPairs - 1) % 128), 0}});
    events.push_back({kPairs + 10, {0xB2, 7, 100}});
    for (const std::int64_t frames : {1, 32, 64, 512, 4096}) {
        SCOPED_TRACE(frames);
        TempFolder folder;
        folder.write("late.mid", smf(events));
        AUMIDISequencer s;
        ASSERT_TRUE(s.loadMIDIFile(URL::fileURL(folder / "late.mid"), true));
        s.start(512);
        s.process(512, frames);
        MidiTranscript transcript;
        // Every event but the last lies before the position: late.
        std::int64_t lateNotes = 0, lateOthers = 0;
        const auto loaded = s.getEventList();
        for (std::size_t i = 0; i + 1 < loaded.size(); ++i) {
            const std::uint8_t status = loaded[i]->pEvent()->data[0];
            if (status >= 0x80 && status < 0xB0) ++lateNotes;
            else if (status >= 0xB0 && status < 0xF0) ++lateOthers;
        }
        ASSERT_GT(lateNotes, kPairs);
        s.setFilePosition(s.getDurationInSamples(), 0);
        std::int64_t sent = 0;
        std::int64_t cycles = 0;
        AUEventSampleTime time = 512 + frames;
        for (; cycles < 100 && s.isPlaying(); ++cycles, time += frames) {
            const auto chain = walkChain(s.process(time, frames));
            EXPECT_LE(chain.size(), AUMIDISequencer::kChainCapacity);
            // Late notes are not sent: an immediate note message is the silencing of the note
            // that sounded when the position moved, which goes before the late events.
            for (const auto& e : chain) {
                sent += e.time == AUEventSampleTimeImmediate && (e.bytes[0] & 0xF0) >= 0xB0 ? 1 : 0;
            }
        }
        EXPECT_FALSE(s.isPlaying());  // the end of the file came
        EXPECT_EQ(sent, lateOthers);
        const auto lines = transcript.take();
        const auto late = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("out of the timeframe") != std::string::npos;
        });
        EXPECT_EQ(late, 1) << testing::PrintToString(lines);
        EXPECT_THAT(lines, testing::Contains(fmt::format(
                               "AUMIDISequencer::WARNING: {} MIDI events were out of the timeframe (in the past) from "
                               "frame time {} on: sent now {}, notes not sent {} (tempo factor: 1.0 (120.0) bpm).",
                               lateNotes + lateOthers, 512 + frames, lateOthers, lateNotes)));
        // The lines of the render thread that follow are not lost.
        EXPECT_THAT(lines, testing::Contains("AUMIDISequencer::stop()"));
        EXPECT_LT(lines.size(), 20u) << testing::PrintToString(lines);
    }
}

namespace {

// Every channel: its program (channel + 1), the pedal down and key 60 at tick 0; the note-offs
// at two beats (the pedal holds the notes), the pedal up at tick 1900, a last event at 1920.
std::string programmedSong() {
    std::vector<std::pair<std::uint32_t, Bytes>> events;
    for (std::uint8_t c = 0; c < 16; ++c) {
        events.push_back({0, {static_cast<std::uint8_t>(0xC0 | c), static_cast<std::uint8_t>(c + 1)}});
        events.push_back({0, {static_cast<std::uint8_t>(0xB0 | c), 64, 127}});
        events.push_back({0, {static_cast<std::uint8_t>(0x90 | c), 60, 100}});
    }
    for (std::uint8_t c = 0; c < 16; ++c) events.push_back({960, {static_cast<std::uint8_t>(0x80 | c), 60, 0}});
    for (std::uint8_t c = 0; c < 16; ++c) events.push_back({1900, {static_cast<std::uint8_t>(0xB0 | c), 64, 0}});
    events.push_back({1920, {0xB0, 7, 100}});
    return smf(events);
}

// A host's render loop of one block size feeding a General MIDI instrument.
struct BlockHost {
    explicit BlockHost(std::int64_t frames) : frames(frames) {
        folder.write("song.mid", programmedSong());
        sequencer.setDelegate(delegate);
        EXPECT_TRUE(sequencer.loadMIDIFile(URL::fileURL(folder / "song.mid"), true));
    }
    void cycles(std::int64_t n) {
        for (std::int64_t c = 0; c < n; ++c, time += frames) synth.play(walkChain(sequencer.process(time, frames)));
    }
    // At least `total` frames, in whole cycles.
    void framesWorth(std::int64_t total) { cycles(std::max<std::int64_t>(1, total / frames)); }
    void untilLoopRestart() {
        for (int c = 0; c < 200000 && delegate->loops.empty(); ++c) cycles(1);
        ASSERT_EQ(delegate->loops.size(), 1u);
    }
    std::int64_t frames;
    TempFolder folder;
    AUMIDISequencer sequencer;
    std::shared_ptr<RecordingSequencerDelegate> delegate = std::make_shared<RecordingSequencerDelegate>();
    ModelSynth synth{/*honoursAllNotesOff=*/true};
    AUEventSampleTime time = 4096;
};

}  // namespace

// The messages a cycle sends from the queue (the resets of a start or stop, a host's panic) and
// the note-offs of a silencing come before the file's events of that cycle, whatever the block
// size: no All Notes Off, All Sound Off, Reset All Controllers or Program Change 0 lands after a
// note-on, program change or pedal of the file that it would undo.
TEST(AUMIDISequencerNotesOff, ResetsAndSilencingPrecedeTheFileEventsOfTheirCycle) {
    struct Case {
        const char* name;
        std::function<void(BlockHost&)> act;  // leaves the file's tick 0 (or the late run) for the next cycle
        int voices;                           // key 60 sounding on every channel (1) or on none (0)
    };
    const std::vector<Case> cases = {
        {"start while the host's cycles run", [](BlockHost& h) {
             h.cycles(3);
             h.sequencer.start(h.time);
         }, 1},
        {"stop, then start", [](BlockHost& h) {
             h.sequencer.start(h.time);
             h.framesWorth(2048);
             h.sequencer.stop();
             h.sequencer.start(h.time);
         }, 1},
        {"back to zero with a panic", [](BlockHost& h) {
             h.sequencer.start(h.time);
             h.framesWorth(2048);
             h.sequencer.seekToPosition(0.0);
             h.sequencer.allNotesOff();
             h.sequencer.resetControllers();
             h.sequencer.resetPrograms();
         }, 1},
        {"seek to the first event, all sound off", [](BlockHost& h) {
             h.sequencer.start(h.time);
             h.framesWorth(2048);
             h.sequencer.seekToEvent(0);
             h.sequencer.allSoundsOff();
         }, 1},
        {"solo and unmute before the first cycle", [](BlockHost& h) {
             h.sequencer.start(h.time);
             h.sequencer.solo(3);
             h.sequencer.unmuteAll();
         }, 1},
        {"pause and continue before the first cycle", [](BlockHost& h) {
             h.sequencer.start(h.time);
             h.sequencer.pause();
             h.sequencer._continue();
         }, 1},
        {"loop restart", [](BlockHost& h) {
             h.sequencer.isLooping = true;
             h.sequencer.start(h.time);
             h.framesWorth(2048);
             h.sequencer.seekToPosition(0.95);
             h.untilLoopRestart();
         }, 1},
        {"load swapped in at the loop restart", [](BlockHost& h) {
             h.sequencer.isLooping = true;
             h.sequencer.start(h.time);
             ASSERT_TRUE(h.sequencer.loadMIDIFile(URL::fileURL(h.folder / "song.mid"), false));
             h.sequencer.start(h.time);
             h.framesWorth(2048);
             h.sequencer.seekToPosition(0.95);
             h.untilLoopRestart();
         }, 1},
        // The events from the index to the position are late: sent at once (the notes not at
        // all); the silencing of what sounded, the pedal's release included, goes before them.
        {"file position ahead of the index", [](BlockHost& h) {
             h.sequencer.start(h.time);
             h.framesWorth(2048);
             h.sequencer.setFilePosition(24000, 0);
         }, 0},
    };
    for (const std::int64_t frames : {1, 32, 64, 512, 4096}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {} frames", c.name, frames));
            BlockHost h(frames);
            c.act(h);
            if (testing::Test::HasFatalFailure()) return;
            h.framesWorth(256);
            for (int channel = 0; channel < 16; ++channel) {
                EXPECT_EQ(h.synth.program(channel), channel + 1) << channel;
                EXPECT_TRUE(h.synth.pedal(channel)) << channel;
                EXPECT_EQ(h.synth.voicesOn(channel, 60), c.voices) << channel;
            }
            EXPECT_EQ(h.synth.voices(), 16 * c.voices);
        }
    }
}
