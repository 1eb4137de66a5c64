// The MIDI-file player stand-in: its tempo map (seconds and beats both ways, bad tempos left
// out) and what it refuses: starts without a running engine or without material, loads of
// files that are not MIDI (keeping the tracks it had).
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/avfoundation/AVAudioSequencer.h"
#include "platform/avfoundation/AVAudioSequencerTesting.h"
#include "support/TempFolder.h"

TEST(AVTempoMapTest, ConvertsBothWaysAcrossTempoChanges) {
    const AVTempoMap map({{8.0, 240.0}, {4.0, 60.0}, {4.0, 60.0}, {2.0, -1.0}, {3.0, 0.0}, {5.0, std::nan("")}});
    struct Case {
        double beats;
        double seconds;
    };
    // 120 bpm to beat 4 (2 s), 60 to beat 8 (6 s), then 240.
    for (const Case c : {Case{0.0, 0.0}, Case{1.0, 0.5}, Case{4.0, 2.0}, Case{6.0, 4.0}, Case{8.0, 6.0}, Case{10.0, 6.5}}) {
        EXPECT_DOUBLE_EQ(map.secondsForBeats(c.beats), c.seconds) << c.beats;
        EXPECT_DOUBLE_EQ(map.beatsForSeconds(c.seconds), c.beats) << c.seconds;
    }
    EXPECT_EQ(map.secondsForBeats(-3.0), 0.0);
    EXPECT_EQ(map.beatsForSeconds(-3.0), 0.0);
    EXPECT_EQ(map.secondsForBeats(std::nan("")), 0.0);
    EXPECT_DOUBLE_EQ(AVTempoMap().secondsForBeats(3.0), 1.5);
}

TEST(AVAudioSequencerTest, RefusesStartsWithoutARunningEngineOrMaterial) {
    auto engine = std::make_shared<AVAudioEngine>();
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
    dir.write("bad.mid", "RIFF....");
    auto engine = std::make_shared<AVAudioEngine>();
    AVAudioSequencer sequencer(engine);
    // Format 0, one track, 480 ppq: one note of a beat (480 ticks = 0x83 0x60).
    const std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                            'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                            0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    Error error;
    ASSERT_TRUE(sequencer.loadFromData(file, 1, &error)) << error.localizedDescription;
    const auto tracks = sequencer.tracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_DOUBLE_EQ(tracks[0]->lengthInBeats(), 1.0);
    EXPECT_DOUBLE_EQ(tracks[0]->lengthInSeconds(), 0.5);
    EXPECT_FALSE(sequencer.loadFromURL(URL::fileURL(dir.path() + "/bad.mid"), 1, &error));
    EXPECT_FALSE(sequencer.loadFromURL(URL::fileURL(dir.path() + "/none.mid"), 1, &error));
    EXPECT_FALSE(sequencer.loadFromData({1, 2, 3}, 1, &error));
    testing_support::failNextSequencerLoads();
    EXPECT_FALSE(sequencer.loadFromData(file, 1, &error));
    EXPECT_EQ(sequencer.tracks(), tracks);
}
