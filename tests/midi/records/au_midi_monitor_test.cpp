/*
 * Tests AUMIDIMonitor, which stores its own copy of each added event and tracks running notes per
 * channel. A held sustain controller (64) keeps note-offs on that channel among the running notes
 * until the pedal is released. The tests also cover sort, pop, reset, clear and the 512-event
 * auto-clear. midi builds records whose length matches their bytes, running lists the status and
 * note of each running note, and anySustained checks all 16 channels. Sequencer overrides reset
 * and calls trackEvents and getSize through onQueue.
 */
#include "midi/records/AUMIDIMonitor.h"

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Passing bytes.size() as the length keeps these helpers from triggering the length-mismatch
// warning.
AUMIDIEventEx midi(Bytes bytes, AUEventSampleTime time = 0) {
    const auto n = std::uint32_t(bytes.size());
    return AUMIDIEventEx(AURenderEventType::MIDI, bytes, n, time);
}

// The status and note of every running note, in order.
std::vector<std::pair<int, int>> running(AUMIDIMonitor& m) {
    std::vector<std::pair<int, int>> out;
    // Byte 0 is the status and byte 1 the note number of each running-note record, kept in running
    // order.
    for (const auto& r : m.getRunningNotes()) out.emplace_back(r->pEvent()->data[0], r->pEvent()->data[1]);
    return out;
}

bool anySustained(AUMIDIMonitor& m) {
    for (int c = 0; c < 16; ++c) {
        if (m.isSustainedChannel(c)) return true;
    }
    return false;
}

TEST(AUMIDIMonitorTest, NewMonitorIsEmpty) {
    AUMIDIMonitor m;
    EXPECT_EQ(m.getSize(), 0);
    EXPECT_EQ(m.getRunningNotesCount(), 0);
    EXPECT_FALSE(anySustained(m));
    EXPECT_TRUE(m.autoClear.load());
    EXPECT_EQ(m.popMonitoring(), nullptr);
}

// The stored event is a separate block with the same bytes and time, but on cable 0 even though
// the source used cable 3. The running-note entry is the very record held in the event list.
TEST(AUMIDIMonitorTest, StoresIndependentCopies) {
    AUMIDIMonitor m;
    AUMIDIEventEx on = midi({0x90, 60, 100}, 5);
    on.pEvent()->cable = 3;
    m.addMonitoring(on);
    auto events = m.getEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0]->pEvent(), on.pEvent());
    EXPECT_EQ(events[0]->array(), on.array());
    EXPECT_EQ(events[0]->event().eventSampleTime, 5);
    EXPECT_EQ(events[0]->event().cable, 0) << "copies start on cable 0";
    EXPECT_EQ(m.getRunningNotes().at(0), events[0]) << "the running note is the stored record";
    // getEvents hands out a copy of the list, not the list itself.
    events.clear();
    EXPECT_EQ(m.getSize(), 1);
}

// setEvent leaves the header claiming 4 bytes while 5 are held. Copying the record inside
// addMonitoring reports this mismatch, and the copy keeps all 5 bytes.
TEST(AUMIDIMonitorTest, CopyOfAMismatchedRecordWarnsAndKeepsItsBytes) {
    testing_support::CapturedOutput out;
    AUMIDIMonitor m;
    AUMIDIEventEx sysex(Bytes{0xF0, 1, 2, 3, 0xF7});
    AUMIDIEvent h = sysex.event();
    h.length = 4;
    sysex.setEvent(h);
    m.addMonitoring(sysex);
    testing_support::drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "WARNING: The length parameter 4 is not equal to the data length 5."}));
    EXPECT_EQ(m.getEvents().at(0)->length(), 5u);
}

TEST(AUMIDIMonitorTest, RunningNotes) {
    using Notes = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::vector<Bytes> events;
        Notes running;
    };
    // A 0x9n note-on with nonzero velocity starts a note. A 0x8n, or 0x9n with velocity 0, ends
    // the earliest matching note on the same channel. While that channel's controller 64 is at
    // 127, the note-off is added as running too. A pedal value of 0 removes only that channel's
    // held notes.
    const Case cases[] = {
        {"note on", {{0x90, 60, 100}}, {{0x90, 60}}},
        {"note off ends it", {{0x90, 60, 100}, {0x80, 60, 0}}, {}},
        {"velocity 0 ends it", {{0x90, 60, 100}, {0x90, 60, 0}}, {}},
        {"other note stays", {{0x90, 60, 100}, {0x80, 61, 0}}, {{0x90, 60}}},
        {"off on another channel leaves it", {{0x91, 60, 100}, {0x82, 60, 0}}, {{0x91, 60}}},
        {"off ends only its channel's note", {{0x91, 60, 100}, {0x92, 60, 90}, {0x82, 60, 0}}, {{0x91, 60}}},
        {"first of two equal notes ends", {{0x90, 60, 1}, {0x90, 60, 2}, {0x80, 60, 0}}, {{0x90, 60}}},
        {"key pressure and program change ignored", {{0x90, 60, 100}, {0xA0, 60, 50}, {0xC0, 5, 0}}, {{0x90, 60}}},
        {"lone note off", {{0x80, 60, 0}}, {}},
        {"sustained on and off both held", {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}}, {{0x90, 60}, {0x80, 60}}},
        {"pedal release ends the channel's notes only",
         {{0x91, 62, 100}, {0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 64, 0}},
         {{0x91, 62}}},
        {"release on channel 1 keeps channel 0's held notes",
         {{0xB0, 64, 127}, {0x90, 60, 100}, {0xB1, 64, 0}},
         {{0x90, 60}}},
        {"pedal on another channel does not hold", {{0xB1, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}}, {}},
        {"other controllers ignored", {{0x90, 60, 100}, {0xB0, 7, 0}}, {{0x90, 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AUMIDIMonitor m;
        for (const auto& e : c.events) m.addMonitoring(midi(e));
        EXPECT_EQ(running(m), c.running);
        // Every added event is stored, whatever its kind, so the size always equals the number of
        // events added.
        EXPECT_EQ(m.getSize(), std::int64_t(c.events.size()));
    }
}

TEST(AUMIDIMonitorTest, PedalReleaseRemovesHeldNotesByIdentity) {
    // Channel 1's note 60 was added first; the held note 60 of channel 0 must go on release,
    // channel 1's must stay.
    AUMIDIMonitor m;
    m.addMonitoring(midi({0x91, 60, 100}));
    m.addMonitoring(midi({0xB0, 64, 127}));
    m.addMonitoring(midi({0x90, 60, 100}));
    EXPECT_TRUE(m.isSustainedChannel(0));
    EXPECT_FALSE(m.isSustainedChannel(1));
    m.addMonitoring(midi({0xB0, 64, 0}));
    EXPECT_FALSE(m.isSustainedChannel(0));
    EXPECT_EQ(running(m), (std::vector<std::pair<int, int>>{{0x91, 60}}));
}

// isNote covers statuses 0x80 to 0x9F, and isController covers 0xBn. With 64 given, isController
// also needs byte 1 to be 64, so 0xA3 64 and 0xBF 7 fail.
TEST(AUMIDIMonitorTest, StatusTests) {
    struct Case {
        Bytes bytes;
        bool note, controller, sustain;
    };
    const Case cases[] = {
        {{0x7F, 0, 0}, false, false, false}, {{0x80, 60, 0}, true, false, false}, {{0x9F, 60, 9}, true, false, false},
        {{0xA0, 60, 9}, false, false, false}, {{0xA3, 64, 0}, false, false, false}, {{0xB3, 64, 0}, false, true, true},
        {{0xBF, 7, 0}, false, true, false},  {{0xC0, 64, 0}, false, false, false},
    };
    for (const auto& c : cases) {
        const AUMIDIEventEx e = midi(c.bytes);
        SCOPED_TRACE(e.toHex());
        EXPECT_EQ(AUMIDIMonitor::isNote(e), c.note);
        EXPECT_EQ(AUMIDIMonitor::isNote(e.event()), c.note);
        EXPECT_EQ(AUMIDIMonitor::isController(e), c.controller);
        EXPECT_EQ(AUMIDIMonitor::isController(e, 64), c.sustain);
        EXPECT_EQ(AUMIDIMonitor::isController(e.event(), 64), c.sustain);
    }
}

// One pedal event plus 511 note-ons make 512 events and 511 running notes. With autoClear on, the
// 513th event empties events, running notes and sustain state; with it off, the count reaches 513
// and 512 notes are running.
TEST(AUMIDIMonitorTest, AutoClearEmptiesOnThe513thEvent) {
    for (bool autoClear : {true, false}) {
        SCOPED_TRACE(autoClear);
        AUMIDIMonitor m;
        m.autoClear = autoClear;
        m.addMonitoring(midi({0xB0, 64, 127}));  // pedal held: every note stays running
        for (int i = 1; i < 512; ++i) m.addMonitoring(midi({0x90, std::uint8_t(i % 128), 100}));
        EXPECT_EQ(m.getSize(), 512);
        EXPECT_EQ(m.getRunningNotesCount(), 511);
        m.addMonitoring(midi({0x90, 1, 100}));
        if (autoClear) {
            EXPECT_EQ(m.getSize(), 0);
            EXPECT_EQ(m.getRunningNotesCount(), 0);
            EXPECT_FALSE(anySustained(m));
        } else {
            EXPECT_EQ(m.getSize(), 513);
            EXPECT_EQ(m.getRunningNotesCount(), 512);
            EXPECT_TRUE(m.isSustainedChannel(0));
        }
    }
}

// Sorting orders by sample time and keeps insertion order among equal times, so note 2 stays ahead
// of note 4 at time 100. Popping then takes events from the front.
TEST(AUMIDIMonitorTest, PopSortAndReset) {
    AUMIDIMonitor m;
    m.addMonitoring(midi({0x90, 1, 1}, 300));
    m.addMonitoring(midi({0x90, 2, 1}, 100));
    m.addMonitoring(midi({0x90, 3, 1}, 200));
    m.addMonitoring(midi({0x90, 4, 1}, 100));
    m.sort();
    std::vector<std::pair<AUEventSampleTime, int>> order;
    for (const auto& e : m.getEvents()) order.emplace_back(e->event().eventSampleTime, e->pEvent()->data[1]);
    EXPECT_EQ(order, (std::vector<std::pair<AUEventSampleTime, int>>{{100, 2}, {100, 4}, {200, 3}, {300, 1}}));

    EXPECT_EQ(m.popMonitoring()->pEvent()->data[1], 2);
    EXPECT_EQ(m.popMonitoring()->pEvent()->data[1], 4);
    EXPECT_EQ(m.getSize(), 2);
    EXPECT_EQ(m.getRunningNotesCount(), 4) << "popping leaves the running notes";

    AUMIDIMonitor empty;
    empty.sort();
    EXPECT_EQ(empty.getSize(), 0);

    m.addMonitoring(midi({0xB2, 64, 127}));
    // reset and clearMonitoring each clear the events, the running notes and the pedal state.
    m.reset();
    EXPECT_EQ(m.getSize(), 0);
    EXPECT_EQ(m.getRunningNotesCount(), 0);
    EXPECT_FALSE(anySustained(m));
    m.addMonitoring(midi({0xB2, 64, 127}));
    m.addMonitoring(midi({0x90, 9, 9}));
    m.clearMonitoring();
    EXPECT_EQ(m.getSize(), 0);
    EXPECT_EQ(m.getRunningNotesCount(), 0);
    EXPECT_FALSE(anySustained(m));
}

// A subclass in the manner of the live sequencer: its own reset() runs after the base's, and
// trackEvents can be used on records it owns.
class Sequencer : public AUMIDIMonitor {
public:
    // Inside Sequencer's constructor the object already has its derived type, so this call runs
    // Sequencer::reset and resets starts at 1.
    Sequencer() { reset(); }
    int resets = 0;
    void reset() override {
        AUMIDIMonitor::reset();
        ++resets;
    }
    // The lambda captures by reference and trackEvents runs inside the monitor's queue.
    void track(const std::shared_ptr<AUMIDIEventEx>& e) { onQueue([&] { trackEvents(e); }); }
    // This getSize call comes from inside onQueue. The test expects 0 and one error line instead
    // of the true size of 1, and size no longer holds -1, so the lambda did run.
    std::int64_t sizeFromInsideTheQueue() {
        std::int64_t size = -1;
        onQueue([&] { size = getSize(); });
        return size;
    }
};

TEST(AUMIDIMonitorTest, SubclassResetAndDirectTracking) {
    Sequencer s;
    EXPECT_EQ(s.resets, 1);
    auto note = std::make_shared<AUMIDIEventEx>(midi({0x95, 70, 80}));
    s.track(note);
    EXPECT_EQ(s.getRunningNotes().at(0), note);
    // trackEvents updates running notes only, so the event list stays empty.
    EXPECT_EQ(s.getSize(), 0) << "tracking alone collects nothing";

    // Entering the queue again from inside it is refused and reported, never a deadlock.
    testing_support::CapturedOutput out;
    s.addMonitoring(midi({0x90, 1, 1}));
    EXPECT_EQ(s.sizeFromInsideTheQueue(), 0);
    EXPECT_EQ(out.errorLines().size(), 1u);
    EXPECT_EQ(s.getSize(), 1);
}

}  // namespace
