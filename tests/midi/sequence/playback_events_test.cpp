// The conversion of the sequence tree into render events for playback (120 beats per minute):
// sample times, bytes, ids, the order of equal times, skipped nodes and their lines, and the
// plain three-byte record list.
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/model/ChannelEvents.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

using Lines = std::vector<std::string>;

namespace {

// Checks that a sequence's node tree becomes a time-sorted list of extended render events, and
// also a plain record list. Each test builds small trees in a three-track sequence, renders every
// output event as one text line and compares those lines and the captured log against expected
// lines. The fixture's SetUp is rerun for each table case, so every case starts from a new
// sequence and an empty log. Track samples follow beats at 120 beats per minute, so one beat at
// 48000 Hz is 24000 samples. Tempo events come from the sequence's tempo reader, which a subclass
// can replace.
std::string text(const AUMIDIEventEx& e) {
    const AUMIDIEvent h = e.event();
    std::string bytes;
    for (auto b : e.array()) bytes += fmt::format("{}{:02X}", bytes.empty() ? "" : " ", b);
    // Prints sample time, id, numeric event type, cable, bytes in hex, beats, duration and the
    // meta field, so a note-on reads "24000 #0 t8 c1 [92 3C 64] b1 d0.5 m127"; a meta event shows
    // its type there, 0x51 as m81.
    return fmt::format("{} #{} t{} c{} [{}] b{} d{} m{}", h.eventSampleTime, e.id, unsigned(h.eventType), h.cable, bytes,
                       e.beats, e.duration, e.meta);
}

// Prints all three data bytes whatever the length, so a two-byte message such as a program change
// shows l2 and a trailing 00.
std::string text(const AUMIDIEvent& r) {
    return fmt::format("{} t{} l{} c{} r{} [{:02X} {:02X} {:02X}]", r.eventSampleTime, unsigned(r.eventType), r.length,
                       r.cable, r.reserved, r.data[0], r.data[1], r.data[2]);
}

// Works for any node type with a position in beats and a channel; channels above 15 are accepted
// so the warning for them can be tested.
template <class T>
std::shared_ptr<T> at(double position, std::uint8_t channel = 0) {
    auto n = std::make_shared<T>();
    n->position = position;
    n->channel = channel;
    return n;
}

// Release velocity is fixed at 0x40, which is why every expected note-off ends in 40; duration is
// a float to match the node's single-precision field.
std::shared_ptr<MidiNoteEvent> note(double position, float duration, std::uint8_t channel, std::uint8_t number,
                                    std::uint8_t velocity = 0x64) {
    auto n = at<MidiNoteEvent>(position, channel);
    n->duration = duration;
    n->number = number;
    n->velocity = velocity;
    n->releaseVelocity = 0x40;
    return n;
}

// Data and length are set separately so cases can make the stated length disagree with the bytes
// actually stored.
template <class T>
std::shared_ptr<T> payload(double position, std::vector<std::uint8_t> data, std::uint32_t length) {
    auto n = at<T>(position);
    n->data = std::move(data);
    n->length = length;
    return n;
}

// Meta nodes here always sit at beat 0 and use the unknown-meta node so any type byte can be set.
std::shared_ptr<MetaEvent> meta(std::uint8_t type, std::vector<std::uint8_t> data, std::uint32_t length) {
    auto n = payload<MetaUnknownEvent>(0.0, std::move(data), length);
    n->type = type;
    return n;
}

class PlaybackEventsTest : public ::testing::Test {
public:
    void SetUp() override {
        // Each call replaces the sequence, so rerunning SetUp per case drops the previous tree;
        // three tracks give track() the indexes 0 to 2.
        sequence_ = MIDISequence::make();
        sequence_->create(3);
        // The tempo track handle is kept so tests can add tempo events through the music-track
        // calls directly.
        MusicSequenceGetTempoTrack(sequence_->getMusicSequence(), &tempo_);
        // Discards whatever was printed while creating the sequence, so cases see only their own
        // lines.
        logged();
    }
    void TearDown() override { testing_support::drainMainQueue(); }
    Lines logged() {
        // Captured lines can be posted to the main queue, so it is drained before reading; without
        // it a case could miss its lines or see those of the case before.
        testing_support::drainMainQueue();
        Lines l = out_.lines();
        out_.clear();
        return l;
    }
    // No bounds check: i must stay below the three tracks created in SetUp.
    TrackNode& track(int i) { return *sequence_->getSequenceNode()->tracks()[i]; }
    // The dump lines of a node, as the conversion prints them.
    Lines dumpOf(const EventNode& n) {
        // Clears earlier output first so only the dump's own lines come back.
        logged();
        n.dumpout();
        return logged();
    }

    std::shared_ptr<MIDISequence> sequence_;
    MusicTrack tempo_ = nullptr;
    testing_support::CapturedOutput out_;
};

TEST_F(PlaybackEventsTest, EventListCases) {
    struct Case {
        const char* name;
        double samplerate;
        std::uint8_t cable;
        std::function<void(PlaybackEventsTest&)> build;
        Lines events;
        Lines log;  // "<dump>" stands for the dump of the node in track 0
    };
    const std::vector<Case> cases = {
        {"note: on, then off (with its release velocity) after its duration in single precision", 48000, 1,
         [](PlaybackEventsTest& t) { t.track(2).addEvent(note(1.0, 0.5f, 2, 0x3C)); },
         {"24000 #0 t8 c1 [92 3C 64] b1 d0.5 m127", "36000 #1 t8 c1 [82 3C 40] b1.5 d0 m127"}, {}},
        {"positions are truncated, not rounded", 44100, 0,
         [](PlaybackEventsTest& t) {
             // 0.75 beats at 44100 Hz is 0.75 * 22050 = 16537.5 samples, expected as 16537.
             auto c = at<MidiControllerEvent>(0.75, 4);
             c->number = 7;
             c->value = 100;
             t.track(0).addEvent(c);
         },
         {"16537 #0 t8 c0 [B4 07 64] b0.75 d0 m127"}, {}},
        {"a note of no duration: on before off at one time", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(note(0.5, 0.0f, 0, 60)); },
         {"12000 #0 t8 c0 [90 3C 64] b0.5 d0 m127", "12000 #1 t8 c0 [80 3C 40] b0.5 d0 m127"}, {}},
        {"a note ending where the next one starts releases first", 48000, 0,
         [](PlaybackEventsTest& t) {
             // The first note's off and the second note's on both fall at 24000 samples; the
             // expected order puts the off first.
             t.track(0).addEvent(note(0.0, 1.0f, 0, 60));
             t.track(0).addEvent(note(1.0, 1.0f, 0, 60));
         },
         {"0 #0 t8 c0 [90 3C 64] b0 d1 m127", "24000 #1 t8 c0 [80 3C 40] b1 d0 m127",
          "24000 #2 t8 c0 [90 3C 64] b1 d1 m127", "48000 #3 t8 c0 [80 3C 40] b2 d0 m127"},
         {}},
        {"equal times: track 1, then track 2", 48000, 0,
         [](PlaybackEventsTest& t) {
             // Track 2 gets its node before track 1, so the expected order shows sorting by track
             // at equal times, not by insertion.
             auto p = at<MidiProgramChangeEvent>(1.0, 2);
             p->value = 5;
             t.track(2).addEvent(p);
             auto c = at<MidiChannelPressureEvent>(1.0, 1);
             c->value = 9;
             t.track(1).addEvent(c);
         },
         {"24000 #0 t8 c0 [D1 09] b1 d0 m127", "24000 #1 t8 c0 [C2 05] b1 d0 m127"}, {}},
        {"pitch bend and poly pressure bytes", 48000, 0,
         [](PlaybackEventsTest& t) {
             auto b = at<MidiPitchBendEvent>(0.0, 0);
             b->bend->msb = 0x00;
             b->bend->lsb = 0x40;
             t.track(0).addEvent(b);
             // Channel 15 gives status AF.
             auto p = at<MidiPolyPressureEvent>(0.0, 15);
             p->number = 60;
             p->value = 1;
             t.track(0).addEvent(p);
         },
         {"0 #0 t8 c0 [E0 00 40] b0 d0 m127", "0 #1 t8 c0 [AF 3C 01] b0 d0 m127"}, {}},
        {"a pitch bend whose bend value was taken away is skipped", 48000, 0,
         [](PlaybackEventsTest& t) {
             auto b = at<MidiPitchBendEvent>(0.0, 0);
             // With the bend object removed, the node yields no event and one error line instead.
             b->bend = nullptr;
             t.track(0).addEvent(b);
         },
         {}, {"error: pitch bend event without a bend value."}},
        {"a channel above 15 never turns into another status, with a warning", 48000, 0,
         [](PlaybackEventsTest& t) {
             // 0x72 is 114 and its low four bits are 2, hence statuses 92 and 82; channel 16 gives
             // B0. The controller value is left unset, giving the third byte 00.
             t.track(0).addEvent(note(0.0, 1.0f, 0x72, 60));
             auto c = at<MidiControllerEvent>(1.0, 16);
             c->number = 7;
             t.track(0).addEvent(c);
         },
         {"0 #0 t8 c0 [92 3C 64] b0 d1 m127", "24000 #1 t8 c0 [82 3C 40] b1 d0 m127",
          "24000 #2 t8 c0 [B0 07 00] b1 d0 m127"},
         {"warning: channel 114 is above 15; the events use channel 2.",
          "warning: channel 16 is above 15; the events use channel 0."}},
        {"meta: marker, type, zero, payload", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(meta(0x51, {0x07, 0xA1, 0x20}, 3)); },
         {"0 #0 t9 c0 [FD 51 00 07 A1 20] b0 d0 m81"}, {}},
        {"meta with no data is skipped", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(meta(0x01, {}, 4)); }, {}, {"error: data count of meta is zero."}},
        {"meta of length 0 is skipped", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(meta(0x01, {0x41}, 0)); }, {}, {"error: meta length is smaller than 1."}},
        {"system exclusive: its bytes as stored", 48000, 0,
         [](PlaybackEventsTest& t) {
             // The stored bytes leave as they are, with F0 and F7 and no prefix; the log holds a
             // header line and then the node's dump.
             t.track(0).addEvent(payload<SystemExclusiveEvent>(0.0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 6));
         },
         {"0 #0 t9 c0 [F0 7E 7F 09 01 F7] b0 d0 m127"}, {" S Y S E X : length = 6 : ", "<dump>"}},
        {"user data opening with 0 is skipped", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(payload<UserEvent>(0.0, {0x00, 0x05}, 2)); }, {},
         {" U S E R E V E N T : length = 2 : ", "<dump>", "error: data of user event is 0."}},
        {"the first byte is tested before the length", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(payload<UserEvent>(0.0, {0x00}, 0)); }, {},
         {" U S E R E V E N T : length = 0 : ", "<dump>", "error: data of user event is 0."}},
        {"user node without bytes is skipped unread", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(payload<UserEvent>(0.0, {}, 3)); }, {},
         {" U S E R E V E N T : length = 3 : ", "<dump>", "error: user event length is smaller than 1."}},
        // The data go whole, whatever the length says (it is only tested for 0): nothing is cut.
        {"user payload longer than its length: every byte leaves", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(payload<UserEvent>(0.0, {0x01, 0x02, 0x03}, 2)); },
         {"0 #0 t9 c0 [01 02 03] b0 d0 m127"}, {" U S E R E V E N T : length = 2 : ", "<dump>"}},
        {"meta payload longer than its length: every byte leaves", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(meta(0x7F, {0x01, 0x02, 0x03, 0x04, 0x05}, 2)); },
         {"0 #0 t9 c0 [FD 7F 00 01 02 03 04 05] b0 d0 m127"}, {}},
        {"meta payload shorter than its length: its bytes", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(meta(0x01, {0x41}, 5)); }, {"0 #0 t9 c0 [FD 01 00 41] b0 d0 m1"},
         {}},
        {"meta payload too long for one event: skipped, said", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(meta(0x7F, std::vector<std::uint8_t>(65533, 1), 65533)); }, {},
         {"error: meta data of 65533 bytes do not fit one event."}},
        {"start node: three zero bytes at its time, reported", 48000, 0,
         [](PlaybackEventsTest& t) { t.track(0).addEvent(at<SystemStartEvent>(2.0)); },
         {"48000 #0 t8 c0 [00 00 00] b0 d0 m127"}, {"INVALID EVENT (status): QOV_Dudurod_Extension.AUMIDIEventEx"}},
        {"positions beyond the sample range saturate; NaN is 0", 48000, 0,
         [](PlaybackEventsTest& t) {
             // 1e300 beats saturates to the largest 64-bit sample time; NaN becomes sample 0, so
             // although it is added second it is sorted first and gets id 0.
             t.track(0).addEvent(at<MidiChannelPressureEvent>(1e300));
             t.track(0).addEvent(at<MidiChannelPressureEvent>(std::nan("")));
         },
         {"0 #0 t8 c0 [D0 00] bnan d0 m127",
          fmt::format("{} #1 t8 c0 [D0 00] b1e+300 d0 m127", std::numeric_limits<std::int64_t>::max())},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reruns the fixture setup by hand so each case gets a new sequence and an empty log.
        SetUp();
        c.build(*this);
        // The tempo track of these cases is empty: the tempo reader says so first.
        Lines expectedLog{"MIDISequence::Warnung: Die Spur enthält keine Daten."};
        // Replaces each "<dump>" marker with the actual dump lines of the first node in track 0.
        for (const auto& line : c.log) {
            if (line != "<dump>") {
                expectedLog.push_back(line);
                continue;
            }
            // The dump is taken before the conversion because dumpOf clears the captured output;
            // taken afterwards it would erase the conversion's lines.
            const auto dump = dumpOf(*track(0).events().front());
            expectedLog.insert(expectedLog.end(), dump.begin(), dump.end());
        }
        const auto events = sequence_->nodesToAUMIDIEvent(c.samplerate, c.cable);
        Lines got;
        for (const auto& e : events) got.push_back(text(*e));
        EXPECT_EQ(got, c.events);
        EXPECT_EQ(logged(), expectedLog);
        // The conversion leaves the current tempo at 120 after reading the empty tempo track.
        EXPECT_EQ(sequence_->getCurrentTempo(), 120.0);
        // A second call gives new, equal events.
        const auto again = sequence_->nodesToAUMIDIEvent(c.samplerate, c.cable);
        ASSERT_EQ(again.size(), events.size());
        // Pointers are compared, so each call must allocate its own event objects.
        for (std::size_t i = 0; i < events.size(); ++i) EXPECT_NE(again[i], events[i]);
        // Drops the second call's log so it cannot leak into the next case.
        logged();
    }
}

// The tempo events are those of the sequence's own tempo reader, exactly as it makes them
// (type, bytes, sample time, beats, tempo, cable 0); only their ids follow the sorted list,
// and at equal times they come before the track events.
TEST_F(PlaybackEventsTest, TempoEventsComeFromTheSequencesTempoReader) {
    // Tempo events are added out of beat order, at 2, 0 and 1.
    MusicTrackNewExtendedTempoEvent(tempo_, 2.0, 90.0);
    MusicTrackNewExtendedTempoEvent(tempo_, 0.0, 100.0);
    MusicTrackNewExtendedTempoEvent(tempo_, 1.0, 60.0);
    auto p = at<MidiProgramChangeEvent>(1.0, 2);
    p->value = 5;
    track(2).addEvent(p);
    auto c = at<MidiChannelPressureEvent>(1.0, 1);
    c->value = 9;
    track(1).addEvent(c);
    // The reader is called directly to get reference events and the lines it logs.
    const auto reader = sequence_->getTempoEvents(sequence_->getTempoTrack(), 44100);
    ASSERT_EQ(reader.size(), 3u);
    const Lines readerLog = logged();
    // Replaces the text between '#' and the next space with the given id, since only ids differ
    // from the conversion's events.
    const auto withId = [](const AUMIDIEventEx& e, std::int64_t id) {
        std::string t = text(e);
        const auto hash = t.find('#');
        return t.replace(hash + 1, t.find(' ', hash) - hash - 1, std::to_string(id));
    };

    // Cable 3 shows on the track events as c3; the tempo events keep the cable the reader gave
    // them.
    const auto events = sequence_->nodesToAUMIDIEvent(44100, 3);
    Lines got;
    for (const auto& e : events) got.push_back(text(*e));
    // The track events at beat 1 sit at 22050 samples at 44100 Hz, the 120 beats-per-minute value,
    // so the added tempo events do not move them. The third tempo event comes last, after both
    // track events.
    EXPECT_EQ(got, (Lines{withId(*reader[0], 0), withId(*reader[1], 1), "22050 #2 t8 c3 [D1 09] b1 d0 m127",
                          "22050 #3 t8 c3 [C2 05] b1 d0 m127", withId(*reader[2], 4)}));
    // The conversion logs exactly the lines that one reader call logged.
    EXPECT_EQ(logged(), readerLog);
    EXPECT_EQ(sequence_->getCurrentTempo(), 120.0);
}

// A sequence that replaces the tempo reader replaces the conversion's tempo events too.
TEST_F(PlaybackEventsTest, AReplacedTempoReaderIsTheOneUsed) {
    class OwnTempo : public MIDISequence {
    public:
        std::vector<std::shared_ptr<AUMIDIEventEx>> getTempoEvents(MusicTrack, double samplerate) override {
            // Its sample time equals the sample rate, so at 48000 Hz it falls between the note-on
            // at 0 and the note-off at 4 * 24000 = 96000.
            auto e = std::make_shared<AUMIDIEventEx>(AURenderEventType::MIDISysEx,
                                                     std::vector<std::uint8_t>{0xFD, 0x51, 0x2A}, 3,
                                                     static_cast<AUEventSampleTime>(samplerate));
            // d42 in the output shows the reader's event is passed through unchanged, with cable 0
            // even though the conversion asks for cable 1.
            e->duration = 42.0;
            return {e};
        }
    };
    auto own = MIDISequence::make<OwnTempo>();
    own->getSequenceNode()->getTrack(0)->addEvent(note(0.0, 4.0f, 0, 60));
    const auto events = own->nodesToAUMIDIEvent(48000, 1);
    logged();
    Lines got;
    for (const auto& e : events) got.push_back(text(*e));
    EXPECT_EQ(got, (Lines{"0 #0 t8 c1 [90 3C 64] b0 d4 m127", "48000 #1 t9 c0 [FD 51 2A] b0 d42 m127",
                          "96000 #2 t8 c1 [80 3C 40] b4 d0 m127"}));
}

TEST_F(PlaybackEventsTest, AnAbsentTreeGivesNothingAndLooksNothingUp) {
    // With no tree and no music sequence, both conversions must return before touching either.
    sequence_->setSequenceNodeField(nullptr);
    sequence_->setMusicSequenceField(nullptr);  // a tempo lookup would log
    EXPECT_TRUE(sequence_->nodesToAUMIDIEvent(48000, 0).empty());
    EXPECT_TRUE(sequence_->nodesToAUMIDIEventRecords(48000).empty());
    // Neither call may log anything.
    EXPECT_EQ(logged(), Lines{});
}

// The events of one conversion share one block: any of them stays valid, with its bytes,
// after the list, the tree and the sequence are gone, whatever its size.
TEST_F(PlaybackEventsTest, EventsOutliveTheListAndTheSequence) {
    track(0).addEvent(note(1.0, 0.5f, 2, 60));
    track(1).addEvent(payload<SystemExclusiveEvent>(0.5, std::vector<std::uint8_t>(40, 0x11), 40));
    track(1).addEvent(meta(0x51, {0x07, 0xA1, 0x20}, 3));
    // Four events result: the meta at sample 0, the system exclusive at 12000, and the note pair
    // at 24000 and 36000.
    auto events = sequence_->nodesToAUMIDIEvent(48000, 1);
    logged();
    ASSERT_EQ(events.size(), 4u);
    // Keeps the first event, the meta, and the last, the note-off, as the only remaining owners.
    std::vector<std::shared_ptr<AUMIDIEventEx>> kept{events.front(), events.back()};
    events.clear();
    // Drops the tree and the sequence, so the kept events must hold their bytes by themselves.
    sequence_.reset();
    Lines got;
    for (const auto& e : kept) got.push_back(text(*e));
    EXPECT_EQ(got, (Lines{"0 #0 t9 c1 [FD 51 00 07 A1 20] b0 d0 m81", "36000 #3 t8 c1 [82 3C 40] b1.5 d0 m127"}));
}

TEST_F(PlaybackEventsTest, RecordListCases) {
    struct Case {
        const char* name;
        std::function<void(PlaybackEventsTest&)> build;
        Lines records;
        Lines log;
    };
    const std::vector<Case> cases = {
        {"note pair and program change with a zero third byte",
         [](PlaybackEventsTest& t) {
             t.track(0).addEvent(note(1.0, 0.5f, 2, 0x3C));
             // The program change at beat 0 on channel 9 sorts first with status C9, length 2 and
             // third byte 00.
             auto p = at<MidiProgramChangeEvent>(0.0, 9);
             p->value = 25;
             t.track(1).addEvent(p);
         },
         {"0 t8 l2 c0 r0 [C9 19 00]", "24000 t8 l3 c0 r0 [92 3C 64]", "36000 t8 l3 c0 r0 [82 3C 40]"}, {}},
        {"meta without its payload",
         [](PlaybackEventsTest& t) { t.track(0).addEvent(meta(0x51, {0x07, 0xA1, 0x20}, 3)); }, {"0 t8 l3 c0 r0 [FD 51 00]"}, {}},
        {"meta and user nodes that cannot be read are skipped without a line",
         [](PlaybackEventsTest& t) {
             // These four nodes are meta without data, meta whose data is one zero byte, a user
             // node without bytes and a system exclusive of length 0; none gives a record, and
             // unlike in the event list none logs a line.
             t.track(0).addEvent(meta(0x01, {}, 1));
             t.track(0).addEvent(meta(0x01, {0x00}, 1));
             t.track(0).addEvent(payload<UserEvent>(0.0, {}, 1));
             t.track(0).addEvent(payload<SystemExclusiveEvent>(0.0, {0xF0}, 0));
         },
         {}, {}},
        {"user node: a system-exclusive marker, reported for its type",
         [](PlaybackEventsTest& t) { t.track(0).addEvent(payload<UserEvent>(0.5, {0x01, 0x02}, 2)); },
         {"12000 t9 l3 c0 r0 [F0 00 00]"},
         {"INVALID EVENT (type): AUMIDIEvent(time: 12000, type: 9, length: 3, cable: 0, data: F0 00 00)"}},
        {"a channel above 15 warns; a pitch bend without its value is skipped",
         [](PlaybackEventsTest& t) {
             // Channel 17 is masked to 1, giving E1; the unset msb shows as 00.
             auto b = at<MidiPitchBendEvent>(0.0, 17);
             b->bend->lsb = 0x40;
             t.track(0).addEvent(b);
             auto gone = at<MidiPitchBendEvent>(0.0, 0);
             gone->bend = nullptr;
             t.track(0).addEvent(gone);
         },
         {"0 t8 l3 c0 r0 [E1 00 40]"},
         {"warning: channel 17 is above 15; the events use channel 1.", "error: pitch bend event without a bend value."}},
        {"clock node: stop, and no record",
         [](PlaybackEventsTest& t) { t.track(0).addEvent(at<SystemClockEvent>(0.0)); }, {}, {"stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The tempo track is not empty here, and the expected logs hold no empty-track warning.
        MusicTrackNewExtendedTempoEvent(tempo_, 0.0, 90.0);  // never part of the records
        c.build(*this);
        Lines got;
        // This conversion takes only a sample rate, and every record shows cable 0.
        for (const auto& r : sequence_->nodesToAUMIDIEventRecords(48000)) got.push_back(text(r));
        EXPECT_EQ(got, c.records);
        EXPECT_EQ(logged(), c.log);
    }
}

}  // namespace
