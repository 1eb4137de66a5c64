// The MIDI-file player stand-in: its tempo map (seconds and beats both ways, bad tempos left
// out) and what it refuses: starts without a running engine or without material, loads of
// files that are not MIDI (keeping the tracks it had), and which messages each pump hands on.
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/avfoundation/AVAudioSequencer.h"
#include "platform/avfoundation/AVAudioSequencerTesting.h"
#include "support/TempFolder.h"

// Checks an AVTempoMap built from unordered (beat, bpm) pairs, and an AVAudioSequencer driven by
// an AVAudioEngine in manual rendering mode. The sequencer's startAndReturnError succeeds only
// once its engine is started and material is loaded. A successful load replaces the tracks, while
// a failed load leaves the earlier track objects in place. For delivery, the test installs a
// ManualSequencerClock with setClock and routes a track to an audio unit whose MIDI event block
// records the bytes. Each pump() call then returns how many messages it handed to that block.
TEST(AVTempoMapTest, ConvertsBothWaysAcrossTempoChanges) {
    // Each pair is (start beat, bpm), in no particular order. The expected results show that the
    // duplicate at beat 4 and the negative, zero and NaN tempos change nothing.
    const AVTempoMap map({{8.0, 240.0}, {4.0, 60.0}, {4.0, 60.0}, {2.0, -1.0}, {3.0, 0.0}, {5.0, std::nan("")}});
    struct Case {
        double beats;
        double seconds;
    };
    // 120 bpm to beat 4 (2 s), 60 to beat 8 (6 s), then 240.
    for (const Case c : {Case{0.0, 0.0}, Case{1.0, 0.5}, Case{4.0, 2.0}, Case{6.0, 4.0}, Case{8.0, 6.0}, Case{10.0, 6.5}}) {
        // Worked example: beat 6 is 4 beats at 120 bpm (2 s) plus 2 beats at 60 bpm (2 s), which
        // gives 4 s. Beat 10 is 6 s plus 2 beats at 240 bpm (0.5 s), which gives 6.5 s. Every case
        // is checked in both directions.
        EXPECT_DOUBLE_EQ(map.secondsForBeats(c.beats), c.seconds) << c.beats;
        EXPECT_DOUBLE_EQ(map.beatsForSeconds(c.seconds), c.beats) << c.seconds;
    }
    // Negative beats or seconds clamp to zero, and so does a NaN beat count.
    EXPECT_EQ(map.secondsForBeats(-3.0), 0.0);
    EXPECT_EQ(map.beatsForSeconds(-3.0), 0.0);
    EXPECT_EQ(map.secondsForBeats(std::nan("")), 0.0);
    // A map with no entries converts at 120 bpm, so 3 beats take 1.5 s.
    EXPECT_DOUBLE_EQ(AVTempoMap().secondsForBeats(3.0), 1.5);
}

TEST(AVAudioSequencerTest, RefusesStartsWithoutARunningEngineOrMaterial) {
    auto engine = std::make_shared<AVAudioEngine>();
    // The engine is configured here but not yet started, so the first start is refused because of
    // the engine. The two refusals report different codes.
    ASSERT_TRUE(engine->enableManualRenderingMode(AVAudioFormat::standardFormat(48000.0, 2), 512).has_value());
    AVAudioSequencer sequencer(engine);
    Error error;
    EXPECT_FALSE(sequencer.startAndReturnError(&error));
    EXPECT_EQ(error.code, -10852);
    ASSERT_TRUE(engine->start().has_value());
    EXPECT_FALSE(sequencer.startAndReturnError(&error));
    EXPECT_EQ(error.code, -10854) << "nothing loaded";
    EXPECT_FALSE(sequencer.isPlaying());
    engine->stop();
}

TEST(AVAudioSequencerTest, LoadThatFailsKeepsTheTracks) {
    testing_support::TempFolder dir;
    // This file exists but does not start with the MIDI header, so the load is refused for its
    // format.
    dir.write("bad.mid", "RIFF....");
    auto engine = std::make_shared<AVAudioEngine>();
    AVAudioSequencer sequencer(engine);
    // Format 0, one track, 480 ppq: one note of a beat (480 ticks = 0x83 0x60).
    const std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                            'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                            0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    Error error;
    // A successful load comes first, so that the later failures have tracks to keep.
    ASSERT_TRUE(sequencer.loadFromData(file, 1, &error)) << error.localizedDescription;
    const auto tracks = sequencer.tracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_DOUBLE_EQ(tracks[0]->lengthInBeats(), 1.0);
    // One beat at 120 bpm lasts 0.5 s.
    EXPECT_DOUBLE_EQ(tracks[0]->lengthInSeconds(), 0.5);
    EXPECT_FALSE(sequencer.loadFromURL(URL::fileURL(dir.path() + "/bad.mid"), 1, &error));
    // This file does not exist.
    EXPECT_FALSE(sequencer.loadFromURL(URL::fileURL(dir.path() + "/none.mid"), 1, &error));
    // Three bytes are too short to hold any header.
    EXPECT_FALSE(sequencer.loadFromData({1, 2, 3}, 1, &error));
    // This forces the next load to fail, even though it uses the same valid data that loaded
    // above.
    testing_support::failNextSequencerLoads();
    EXPECT_FALSE(sequencer.loadFromData(file, 1, &error));
    // The vectors hold track pointers, so equality means the very same track objects survived
    // every failed load.
    EXPECT_EQ(sequencer.tracks(), tracks);
}

// Each pump hands on the messages due in [last pump, now), once, in time order: the boundary
// beat waits for the next pump, and seeks, stops and restarts move where the next one starts.
TEST(AVAudioSequencerTest, EachPumpDeliversTheMessagesThatCameDueSinceTheLast) {
    using Bytes = std::vector<std::vector<std::uint8_t>>;
    // The vector is held by a shared pointer so that the event block's captured copy and the test
    // read the same vector.
    auto received = std::make_shared<Bytes>();
    std::optional<Error> made;
    auto unit = std::make_shared<AUAudioUnit>(AudioComponentDescription{0x61756d75, 0x74657374, 0x716f7620, 0, 0}, 0,
                                              made);
    unit->setScheduleMIDIEventBlock(std::make_shared<const AUScheduleMIDIEventBlock>(
        [received](AUEventSampleTime, std::uint8_t, NSInteger length, const std::uint8_t* bytes) {
            // The block copies `length` bytes per message and ignores the sample time and cable,
            // so only the content and order of messages are checked.
            received->emplace_back(bytes, bytes + length);
        }));
    // Wrapping the recording unit lets a track name it as its destination.
    auto instrument = std::make_shared<AVAudioUnitEffect>(unit);

    auto engine = std::make_shared<AVAudioEngine>();
    ASSERT_TRUE(engine->enableManualRenderingMode(AVAudioFormat::standardFormat(48000.0, 2), 512).has_value());
    ASSERT_TRUE(engine->start().has_value());
    AVAudioSequencer sequencer(engine);
    testing_support::ManualSequencerClock clock;
    // Playback time moves only through clock.advance, so each step covers a known span: 0.25 s at
    // 120 bpm is half a beat.
    sequencer.setClock(clock.function());
    // 120 bpm, 480 ppq: notes 60, 61, 62, 63 at beats 0, 1, 2, 3, each half a beat (240 ticks).
    const std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                            'M', 'T', 'r', 'k', 0, 0, 0, 43,
                                            0x00, 0x90, 60, 100, 0x81, 0x70, 0x80, 60, 0,
                                            0x81, 0x70, 0x90, 61, 100, 0x81, 0x70, 0x80, 61, 0,
                                            0x81, 0x70, 0x90, 62, 100, 0x81, 0x70, 0x80, 62, 0,
                                            0x81, 0x70, 0x90, 63, 100, 0x81, 0x70, 0x80, 63, 0,
                                            0x00, 0xFF, 0x2F, 0x00};
    Error error;
    ASSERT_TRUE(sequencer.loadFromData(file, 1, &error)) << error.localizedDescription;
    ASSERT_EQ(sequencer.tracks().size(), 1u);
    // This routes the only track to the recording unit, which is the only way messages reach
    // `received`.
    sequencer.tracks()[0]->setDestinationAudioUnit(instrument);
    ASSERT_TRUE(sequencer.startAndReturnError(&error)) << error.localizedDescription;

    // These are the expected bytes, using the velocities 100 and 0 that the file uses.
    auto on = [](std::uint8_t n) { return std::vector<std::uint8_t>{0x90, n, 100}; };
    auto off = [](std::uint8_t n) { return std::vector<std::uint8_t>{0x80, n, 0}; };
    struct Step {
        std::string what;
        std::function<void()> act;
        Bytes delivered;
    };
    const Step steps[] = {
        {"to beat 0.5: the note-off on the boundary waits", [&] { clock.advance(0.25); }, {on(60)}},
        {"to beat 1", [&] { clock.advance(0.25); }, {off(60)}},
        {"no time passed", [] {}, {}},
        {"to beat 3: several at once, in order", [&] { clock.advance(1.0); }, {on(61), off(61), on(62), off(62)}},
        {"seek back to beat 1", [&] { sequencer.setCurrentPositionInBeats(1.0); }, {}},
        {"to beat 2 again", [&] { clock.advance(0.5); }, {on(61), off(61)}},
        {"stopped while time passes", [&] { sequencer.stop(); clock.advance(1.0); }, {}},
        {"started again", [&] { ASSERT_TRUE(sequencer.startAndReturnError()); }, {}},
        {"to beat 3 after the restart", [&] { clock.advance(0.5); }, {on(62), off(62)}},
        {"past the end", [&] { clock.advance(10.0); }, {on(63), off(63)}},
    };
    // Trace: after two advances of 0.25 s the position is beat 1. Advancing 1.0 s more covers [1,
    // 3), which holds on 61, off 61 at 1.5, on 62 and off 62 at 2.5; the on 63 at beat 3 waits.
    // The seek plus 0.5 s repeats [1, 2). The stop holds the position at beat 2, so 0.5 s after
    // the restart covers [2, 3).
    for (const Step& step : steps) {
        step.act();
        // The list is cleared after the step's action, so only this pump's deliveries are
        // compared.
        received->clear();
        // pump's return value is the count of messages it delivered, checked against the same
        // expected list.
        EXPECT_EQ(sequencer.pump(), step.delivered.size()) << step.what;
        EXPECT_EQ(*received, step.delivered) << step.what;
    }
    engine->stop();
}
