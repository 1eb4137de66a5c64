// The phrase arranger: six tracks on their channels, mixed in beat order (chord, pad, sequence,
// lead, bass, drum at equal positions), saved as a Standard MIDI File that python3-mido reads
// back, and converted to render records at 24000 samples per beat with every note released.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/live/MIDIPhraseArranger.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/TempFolder.h"

using testing_support::commandOutput;
using testing_support::haveMido;

namespace {

std::string fixtures() { return testing_support::fixturePath("phrases"); }

URL fixtureURL(const std::string& name) { return URL::fileURL(fixtures() + "/" + name); }

// An arranger whose tracks hold the fixtures: chords C F G at 0 4 8; pad D minor at 4.5;
// sequence a C triad at 0; lead a C triad at the top of the range at 8; bass a C triad with
// its octave at 0; drums on beats 0 to 3.
std::unique_ptr<MIDIPhraseArranger> arranged() {
    testing_support::CapturedOutput quiet;
    auto a = std::make_unique<MIDIPhraseArranger>();
    a->chordTrack->loadPhrase(fixtureURL("master_c_f_g.mid"));
    a->padTrack->loadPhrase(fixtureURL("d_minor_4_5.mid"));
    a->sequenceTrack->loadPhrase(fixtureURL("triad.mid"));
    a->leadTrack->loadPhrase(fixtureURL("high_c_major_8.mid"));
    a->bassTrack->loadPhrase(fixtureURL("triad_octave.mid"));
    a->drumTrack->loadPhrase(fixtureURL("drums.mid"));
    testing_support::drainMainQueue();
    return a;
}

std::string hex(const AUMIDIEvent& e) {
    char buf[32];
    if (e.length == 2) {
        std::snprintf(buf, sizeof buf, "%lld %02X %02X", static_cast<long long>(e.eventSampleTime), e.data[0], e.data[1]);
    } else {
        std::snprintf(buf, sizeof buf, "%lld %02X %02X %02X", static_cast<long long>(e.eventSampleTime), e.data[0],
                      e.data[1], e.data[2]);
    }
    return buf;
}

}  // namespace

TEST(MIDIPhraseArrangerTest, TracksTakeTheirChannelsAndRoles) {
    MIDIPhraseArranger a;
    EXPECT_EQ(a.chordTrack->getChannel(), 0);
    EXPECT_TRUE(a.chordTrack->isMasterTrack);
    EXPECT_EQ(a.padTrack->getChannel(), 13);
    EXPECT_EQ(a.sequenceTrack->getChannel(), 12);
    EXPECT_EQ(a.leadTrack->getChannel(), 11);
    EXPECT_EQ(a.bassTrack->getChannel(), 10);
    EXPECT_EQ(a.drumTrack->getChannel(), 9);
    EXPECT_FALSE(a.drumTrack->quantizeEvents);
    for (const auto& t : {a.padTrack, a.sequenceTrack, a.leadTrack, a.bassTrack}) {
        EXPECT_FALSE(t->isMasterTrack);
        EXPECT_TRUE(t->quantizeEvents);
    }
    EXPECT_EQ(a.getSequence(), nullptr);
}

TEST(MIDIPhraseArrangerTest, SavedFileReadByMidoHoldsEveryTrackOnItsChannel) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    auto a = arranged();
    const std::string path = dir.path() + "/arranged.mid";
    a->save(URL::fileURL(path));
    testing_support::drainMainQueue();
    auto theirs = commandOutput("/usr/bin/python3 '" + fixtures() + "/mido_messages.py' '" + path + "'");
    ASSERT_TRUE(theirs.has_value());
    // Chunk 0 is the tempo track, chunk 1 + c holds channel c. Chords last to the next chord
    // less 0.0001 beat (1920 ticks after rounding); transposed tracks take the chord track's
    // chords; note ends of the drum phrase add nothing, its notes keep their half beat.
    EXPECT_EQ(*theirs,
              "ticks_per_beat 480\n"
              "1 0 note_on 0 60 100\n1 0 note_on 0 64 100\n1 0 note_on 0 67 100\n"
              "1 1920 note_off 0 60 0\n1 1920 note_off 0 64 0\n1 1920 note_off 0 67 0\n"
              "1 1920 note_on 0 65 100\n1 1920 note_on 0 69 100\n1 1920 note_on 0 60 100\n"
              "1 3840 note_off 0 65 0\n1 3840 note_off 0 69 0\n1 3840 note_off 0 60 0\n"
              "1 3840 note_on 0 67 100\n1 3840 note_on 0 71 100\n1 3840 note_on 0 62 100\n"
              "1 7680 note_off 0 67 0\n1 7680 note_off 0 71 0\n1 7680 note_off 0 62 0\n"
              "10 0 note_on 9 36 100\n10 240 note_off 9 36 0\n10 480 note_on 9 36 100\n10 720 note_off 9 36 0\n"
              "10 960 note_on 9 36 100\n10 1200 note_off 9 36 0\n10 1440 note_on 9 36 100\n10 1680 note_off 9 36 0\n"
              "11 0 note_on 10 60 100\n11 0 note_on 10 64 100\n11 0 note_on 10 67 100\n11 0 note_on 10 72 100\n"
              "11 480 note_off 10 60 0\n11 960 note_off 10 64 0\n11 1920 note_off 10 67 0\n11 1920 note_off 10 72 0\n"
              "12 3840 note_on 11 122 100\n12 3840 note_on 11 127 100\n12 3840 note_on 11 119 100\n"
              "12 4320 note_off 11 122 0\n12 4320 note_off 11 127 0\n12 4320 note_off 11 119 0\n"
              "13 0 note_on 12 60 100\n13 0 note_on 12 64 100\n13 0 note_on 12 67 100\n"
              "13 1920 note_off 12 60 0\n13 1920 note_off 12 64 0\n13 1920 note_off 12 67 0\n"
              "14 2160 note_on 13 65 100\n14 2160 note_on 13 69 100\n14 2160 note_on 13 72 100\n"
              "14 2640 note_off 13 65 0\n14 2640 note_off 13 69 0\n14 2640 note_off 13 72 0\n");
    // A second save writes a new model and the same file again (the transposition is stable).
    const auto first = a->getSequence();
    a->save(URL::fileURL(path));
    testing_support::drainMainQueue();
    EXPECT_NE(a->getSequence(), first);
    EXPECT_EQ(commandOutput("/usr/bin/python3 '" + fixtures() + "/mido_messages.py' '" + path + "'"), theirs);
}

TEST(MIDIPhraseArrangerTest, EmptyTracksGiveAnEmptyFileAndNoRecords) {
    testing_support::TempFolder dir;
    MIDIPhraseArranger a;
    testing_support::CapturedOutput quiet;
    EXPECT_TRUE(a.phraseEventsToAUMIDIEvents().empty());
    a.save(URL::fileURL(dir.path() + "/empty.mid"));
    testing_support::drainMainQueue();
    ASSERT_TRUE(std::filesystem::exists(dir.path() + "/empty.mid"));
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    EXPECT_EQ(
        commandOutput("/usr/bin/python3 '" + fixtures() + "/mido_messages.py' '" + dir.path() + "/empty.mid'"),
        "ticks_per_beat 480\n");
}

TEST(MIDIPhraseArrangerTest, RenderRecordsStartInTrackOrderAndReleaseEveryNote) {
    auto a = arranged();
    testing_support::CapturedOutput quiet;
    const auto records = a->phraseEventsToAUMIDIEvents();
    // At sample 0: chord, sequence, bass, drum (pad and lead start later), each in list order.
    std::vector<std::string> atZero;
    for (const auto& r : records) {
        if (r.eventSampleTime == 0) atZero.push_back(hex(r));
    }
    EXPECT_EQ(atZero, (std::vector<std::string>{"0 90 3C 64", "0 90 40 64", "0 90 43 64", "0 9C 3C 64", "0 9C 40 64",
                                                "0 9C 43 64", "0 9A 3C 64", "0 9A 40 64", "0 9A 43 64", "0 9A 48 64",
                                                "0 99 24 64"}));
    // Every note-on is released once by a note-off of its channel and key (with the phrase
    // note's release velocity, 0 in these files), never before it starts; records come sorted by
    // time, each standing alone.
    std::map<std::pair<int, int>, int> sounding;
    AUEventSampleTime last = 0;
    std::size_t starts = 0;
    for (const auto& r : records) {
        EXPECT_EQ(r.next, nullptr);
        EXPECT_EQ(r.eventType, AURenderEventType::MIDI);
        EXPECT_EQ(r.cable, 0);
        EXPECT_EQ(r.length, 3);
        EXPECT_GE(r.eventSampleTime, last);
        last = r.eventSampleTime;
        ASSERT_TRUE((r.data[0] & 0xF0) == 0x90 || (r.data[0] & 0xF0) == 0x80) << hex(r);
        const auto key = std::make_pair(r.data[0] & 0x0F, int(r.data[1]));
        if ((r.data[0] & 0xF0) == 0x90) {
            ASSERT_GT(r.data[2], 0) << hex(r);
            ++sounding[key];
            ++starts;
        } else {
            ASSERT_GT(sounding[key], 0) << hex(r);
            --sounding[key];
        }
    }
    for (const auto& [key, count] : sounding) EXPECT_EQ(count, 0) << key.first << "/" << key.second;
    EXPECT_EQ(starts, 9u + 3u + 3u + 3u + 4u + 4u);
    // The first drum note ends after half a beat; the C major chord at beat 0 is released
    // after 3.9999 beats (95997 samples), before the F major chord starts at 96000.
    EXPECT_EQ(hex(records[11]), "12000 89 24 00");
    std::vector<std::string> chordChange;
    for (const auto& r : records) {
        if ((r.data[0] & 0x0F) == 0 && r.eventSampleTime > 90000 && r.eventSampleTime <= 96000) chordChange.push_back(hex(r));
    }
    EXPECT_EQ(chordChange, (std::vector<std::string>{"95997 80 3C 00", "95997 80 40 00", "95997 80 43 00",
                                                     "96000 90 41 64", "96000 90 45 64", "96000 90 3C 64"}));
}

TEST(MIDIPhraseArrangerTest, RenderConversionOfEachKind) {
    struct Case {
        const char* what;
        std::int64_t type;
        double position;
        double duration;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"note start: note-on, then a note-off with its release velocity one duration later", 1, 0.25, 1.5,
         {"6000 99 2A 50", "42000 89 2A 21"}},
        {"note start of zero length: released at its start, after it", 1, 1.5, 0.0,
         {"36000 99 2A 50", "36000 89 2A 21"}},
        {"note start of negative length: released at its start", 1, 1.5, -1.0, {"36000 99 2A 50", "36000 89 2A 21"}},
        {"note end: nothing (the start releases the note)", 2, 1.0, 1.0, {}},
        {"controller", 3, 0.00001, 0.0, {"0 B9 2A 50"}},
        {"program change, two bytes", 4, 1.5, 0.0, {"36000 C9 2A"}},
        {"pitch bend: number then value", 5, 0.25, 0.0, {"6000 E9 2A 50"}},
        {"channel pressure, two bytes", 6, 0.25, 0.0, {"6000 D9 2A"}},
        {"kind 0: nothing", 0, 0.25, 0.0, {}},
        {"kind 7: nothing", 7, 0.25, 0.0, {}},
    };
    for (const auto& c : cases) {
        MIDIPhraseArranger a;
        testing_support::CapturedOutput quiet;
        auto e = std::make_shared<PhraseEvent>();
        e->type = c.type;
        e->channel = 9;
        e->number = 42;
        e->value = 80;
        e->value2 = 33;
        e->position = c.position;
        e->duration = c.duration;
        a.drumTrack->events = {e};
        std::vector<std::string> got;
        for (const auto& r : a.phraseEventsToAUMIDIEvents()) got.push_back(hex(r));
        EXPECT_EQ(got, c.records) << c.what;
    }
}

TEST(MIDIPhraseArrangerTest, EqualSampleTimesKeepTheMixedOrderAndBadChannelsAreLeftOut) {
    MIDIPhraseArranger a;
    testing_support::CapturedOutput quiet;
    auto controller = [](double position, std::uint8_t channel, std::uint8_t number) {
        auto e = std::make_shared<PhraseEvent>();
        e->type = PhraseEvent::controller;
        e->channel = channel;
        e->number = number;
        e->value = 1;
        e->position = position;
        return e;
    };
    // 0.00002 and 0.00001 both truncate to sample 0; the mix orders them by position first.
    a.drumTrack->events = {controller(0.00002, 9, 2), controller(0.00001, 9, 1), controller(0.5, 16, 3),
                           controller(0.5, 255, 4), controller(0.5, 15, 5)};
    std::vector<std::string> got;
    for (const auto& r : a.phraseEventsToAUMIDIEvents()) got.push_back(hex(r));
    EXPECT_EQ(got, (std::vector<std::string>{"0 B9 01 01", "0 B9 02 01", "12000 BF 05 01"}));
}

TEST(MIDIPhraseArrangerTest, LoadTrackChangesNothing) {
    auto a = arranged();
    testing_support::CapturedOutput quiet;
    const auto before = a->phraseEventsToAUMIDIEvents().size();
    for (std::int64_t index : {-1, 0, 5, 6, 1000}) a->loadTrack(index, fixtureURL("drums.mid"));
    EXPECT_EQ(a->phraseEventsToAUMIDIEvents().size(), before);
}
