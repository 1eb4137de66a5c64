/*
 * Tests AUMIDIEventEx, a record that holds a render-event header followed by its MIDI bytes in one
 * block. The tests cover its constructors, copies, header setting, in-place reinitialisation and
 * length limits. ListEvent builds host-style events in 8-byte-aligned storage, which the
 * list-event constructor and InitializeWith then read. iota supplies counting byte runs. Tests
 * that check printed warnings drain the main queue before reading the captured output, and one
 * test refills a record taken from an AUMIDIEventStack.
 */
#include "midi/records/AUMIDIEventEx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "midi/records/AUMIDIEventStack.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"

namespace {

// The header is 24 bytes and its data field starts at byte 21, so three data bytes sit inside the
// header and any further bytes follow it directly. The tests find the data at pEvent() + 21 on the
// strength of these checks.
static_assert(sizeof(AUMIDIEvent) == 24);
static_assert(offsetof(AUMIDIEvent, data) == 21);
static_assert(AUMIDIEventEx::kDataOffset == 21 && AUMIDIEventEx::kHeaderSize == 24);

using Bytes = std::vector<std::uint8_t>;

// An event as hosts lay it out in a render list: header, then the bytes past the inline three.
class ListEvent {
public:
    // Storage is rounded up to whole 64-bit words, which also aligns the header, plus one spare
    // word. For 10 bytes this is (24 + 10 + 7) / 8 + 1 = 6 words (48 bytes). An empty event still
    // reserves the three inline bytes: (24 + 3 + 7) / 8 + 1 = 5 words.
    ListEvent(const Bytes& bytes, AUEventSampleTime time, std::uint8_t cable = 0,
              AURenderEventType type = AURenderEventType::MIDISysEx)
        : storage_((24 + std::max<std::size_t>(bytes.size(), 3) + 7) / 8 + 1, 0) {
        auto* ev = event();
        ev->eventSampleTime = time;
        ev->eventType = type;
        ev->length = std::uint16_t(bytes.size());
        ev->cable = cable;
        // Copying at offset 21 lets bytes past the third run on after the header. The copy is
        // skipped when empty because memcpy with a null source is undefined even for size zero.
        if (!bytes.empty()) std::memcpy(reinterpret_cast<std::uint8_t*>(ev) + 21, bytes.data(), bytes.size());
    }
    AUMIDIEvent* event() { return reinterpret_cast<AUMIDIEvent*>(storage_.data()); }

private:
    std::vector<std::uint64_t> storage_;
};

// Each value is one more than the last and wraps past 255 as uint8_t, so iota(10, 0xF0) gives F0
// through F9.
Bytes iota(std::size_t n, std::uint8_t start) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), start);
    return b;
}

TEST(AUMIDIEventExTest, NoteRecordLayoutAndTexts) {
    testing_support::CapturedOutput out;
    // The given length 3 matches the three bytes, so no warning is expected in the captured
    // output.
    AUMIDIEventEx e(AURenderEventType::MIDI, Bytes{0x90, 60, 100}, 3, 512);
    testing_support::drainMainQueue();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(e.capacity(), 3u);  // 27-byte block
    const AUMIDIEvent h = e.event();
    EXPECT_EQ(h.next, nullptr);
    EXPECT_EQ(h.eventSampleTime, 512);
    EXPECT_EQ(h.eventType, AURenderEventType::MIDI);
    EXPECT_EQ(h.length, 3);
    EXPECT_EQ(h.cable, 0);
    EXPECT_EQ(e.length(), 3u);
    EXPECT_EQ(e.array(), (Bytes{0x90, 60, 100}));
    EXPECT_EQ(e.toHex(), "903C64");
    // data() must equal the header address plus 21, which is why data[1] read through the header
    // is the note number 60.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(e.pEvent()) + 21, e.data());
    EXPECT_EQ(e.pEvent()->data[1], 60);
    e.with([&](const AUMIDIEvent* p) { EXPECT_EQ(p, e.pEvent()); });
    EXPECT_EQ(e.meta, 127);
    EXPECT_EQ(e.id, 0);
    EXPECT_EQ(e.beats, 0.0);
    EXPECT_EQ(e.duration, 0.0);
}

// toHex does not zero-pad: 0x05 prints as " 5", giving "90 57F". toText reads the bytes as
// characters.
TEST(AUMIDIEventExTest, HexPadsSingleDigitsWithASpace) {
    EXPECT_EQ(AUMIDIEventEx(AURenderEventType::MIDI, Bytes{0x90, 0x05, 0x7F}, 3, 0).toHex(), "90 57F");
    EXPECT_EQ(AUMIDIEventEx(AURenderEventType::MIDI, Bytes{'H', 'i', '!'}, 3, 0).toText(), "Hi!");
}

TEST(AUMIDIEventExTest, EveryConstructorBuildsTheExpectedRecord) {
    struct Case {
        const char* name;
        std::shared_ptr<AUMIDIEventEx> e;
        AURenderEventType type;
        AUEventSampleTime time;
        Bytes bytes;
    };
    const Bytes sysex = iota(10, 0xF0);
    ListEvent list(sysex, 77, 5);
    const std::uint8_t raw[] = {0xB0, 7, 100, 0xFF};
    AUMIDIEventEx source(AURenderEventType::MIDI, Bytes{0x80, 1, 2}, 3, 9);
    // Each record has one byte of capacity per data byte. The raw pointer constructor takes only 3
    // of the 4 bytes offered. The list-event constructor takes type, time, cable and all 10 bytes
    // from the header. The vector constructor yields MIDISysEx at time 0, and an empty vector
    // yields length 0.
    const Case cases[] = {
        {"defaults", std::make_shared<AUMIDIEventEx>(0), AURenderEventType::MIDI, 0, Bytes{0, 0, 0}},
        {"raw", std::make_shared<AUMIDIEventEx>(AURenderEventType::MIDI, raw, 3, -5), AURenderEventType::MIDI, -5,
         Bytes{0xB0, 7, 100}},
        {"list event", std::make_shared<AUMIDIEventEx>(*list.event(), 10), AURenderEventType::MIDISysEx, 77, sysex},
        {"copy", std::make_shared<AUMIDIEventEx>(source), AURenderEventType::MIDI, 9, Bytes{0x80, 1, 2}},
        {"sysex", std::make_shared<AUMIDIEventEx>(sysex), AURenderEventType::MIDISysEx, 0, sysex},
        {"empty sysex", std::make_shared<AUMIDIEventEx>(Bytes{}), AURenderEventType::MIDISysEx, 0, Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.e->event().eventType, c.type);
        EXPECT_EQ(c.e->event().eventSampleTime, c.time);
        EXPECT_EQ(c.e->event().length, c.bytes.size());
        EXPECT_EQ(c.e->length(), c.bytes.size());
        EXPECT_EQ(c.e->capacity(), c.bytes.size());
        EXPECT_EQ(c.e->array(), c.bytes);
        EXPECT_EQ(c.e->meta, 127);
        EXPECT_EQ(c.e->id, 0);
    }
    // Only the list-event case sets a cable; it carries 5 over from the ListEvent.
    EXPECT_EQ(cases[2].e->event().cable, 5) << "cable comes from the list event";
    EXPECT_EQ(cases[5].e->toHex(), "");
}

// When the given length (3) and the byte count (2) differ, the byte count wins in both length()
// and the header, and one warning line is printed.
TEST(AUMIDIEventExTest, LengthMismatchWarnsAndKeepsTheBytes) {
    testing_support::CapturedOutput out;
    AUMIDIEventEx e(AURenderEventType::MIDI, Bytes{0x80, 60}, 3, 0);
    testing_support::drainMainQueue();
    EXPECT_EQ(out.text(), "WARNING: The length parameter 3 is not equal to the data length 2.\n");
    EXPECT_EQ(e.length(), 2u);
    EXPECT_EQ(e.event().length, 2);
    EXPECT_EQ(e.array(), (Bytes{0x80, 60}));
}

// The copy takes the header and bytes but not beats. Later writes to a must not reach b, whose
// byte 5 is still 6 from iota(8, 1).
TEST(AUMIDIEventExTest, CopiesAreIndependent) {
    AUMIDIEventEx a(AURenderEventType::MIDISysEx, iota(8, 1), 8, 3);
    a.beats = 4.5;
    AUMIDIEventEx b(a);
    EXPECT_EQ(b.array(), a.array());
    EXPECT_EQ(b.beats, 0.0) << "annotations are not copied";
    a.data()[5] = 0xEE;
    a.pEvent()->eventSampleTime = 99;
    EXPECT_EQ(b.data()[5], 6);
    EXPECT_EQ(b.event().eventSampleTime, 3);
}

// Short records keep their block inside the record, longer ones on the heap: on both sides of
// that line the data follow the header, the spare bytes after them are zero, and copies and
// re-initialisation stay within the record's own block.
TEST(AUMIDIEventExTest, RecordsOfEverySizeKeepTheirDataAfterTheHeader) {
    // The sizes run from empty through the inline limit and its neighbours up to MAXBYTES.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, AUMIDIEventEx::kInlineBytes - 1,
                                AUMIDIEventEx::kInlineBytes, AUMIDIEventEx::kInlineBytes + 1, std::size_t{40},
                                std::size_t{AUMIDIEventEx::MAXBYTES}}) {
        SCOPED_TRACE(n);
        const Bytes bytes = iota(n, 0x10);
        auto original = std::make_unique<AUMIDIEventEx>(AURenderEventType::MIDISysEx, bytes.data(),
                                                        std::uint32_t(n), AUEventSampleTime(n));
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(original->pEvent()) + 21, original->data());
        EXPECT_EQ(original->capacity(), n);
        EXPECT_EQ(original->array(), bytes);
        // The three bytes past the data must be zero. For n = 0 these are the header's own inline
        // bytes.
        for (std::size_t i = n; i < n + 3; ++i) EXPECT_EQ(original->data()[i], 0) << "spare byte " << i;

        AUMIDIEventEx copy(*original);
        // The copy must have its own block. Resetting the original then shows the copy does not
        // read freed memory.
        EXPECT_NE(copy.data(), original->data());
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(copy.pEvent()) + 21, copy.data());
        original->data()[0] = 0xEE;
        original.reset();
        EXPECT_EQ(copy.array(), bytes) << "the copy owns its bytes";
        EXPECT_EQ(copy.event().eventSampleTime, AUEventSampleTime(n));

        // A list event of the full capacity fits in place; one byte more is refused.
        const Bytes fresh = iota(n, 0x60);
        ListEvent fits(fresh, 7);
        // A list event with exactly the copy's capacity is accepted in place.
        EXPECT_TRUE(copy.InitializeWith(*fits.event()));
        EXPECT_EQ(copy.array(), fresh);
        // The one-byte-longer event must be refused, leaving fresh unchanged. This check runs only
        // from 3 bytes up to below MAXBYTES.
        if (n >= 3 && n < AUMIDIEventEx::MAXBYTES) {
            ListEvent tooLong(iota(n + 1, 0x30), 8);
            EXPECT_FALSE(copy.InitializeWith(*tooLong.event()));
            EXPECT_EQ(copy.array(), fresh);
        }
    }
}

// setEvent copies the whole header, including the inline data bytes, so 0x91 appears in the data.
// length() keeps counting the 3 stored bytes while the header reports 10.
TEST(AUMIDIEventExTest, SettingTheHeaderKeepsTheDataCount) {
    AUMIDIEventEx e(AURenderEventType::MIDI, Bytes{0x90, 60, 100}, 3, 0);
    AUMIDIEvent h = e.event();
    h.length = 10;
    h.data[0] = 0x91;
    h.eventSampleTime = 42;
    e.setEvent(h);
    EXPECT_EQ(e.length(), 3u);
    EXPECT_EQ(e.array(), (Bytes{0x91, 60, 100}));
    EXPECT_EQ(e.event().length, 10);
    EXPECT_EQ(e.event().eventSampleTime, 42);
}

// Pool records hold 256 bytes, so a 10-byte sysex and then a 3-byte note both fit without a new
// block.
TEST(AUMIDIEventExTest, PoolRecordReinitialisesInPlace) {
    AUMIDIEventStack pool;
    auto rec = pool.next();
    const AUMIDIEvent* before = rec->pEvent();

    ListEvent sysex(iota(10, 0xF0), 10, 2);
    ASSERT_TRUE(rec->InitializeWith(*sysex.event()));
    EXPECT_EQ(rec->length(), 10u);
    EXPECT_EQ(rec->array(), iota(10, 0xF0));
    EXPECT_EQ(rec->event().cable, 2);

    ListEvent note(Bytes{0x90, 64, 1}, 20, 0, AURenderEventType::MIDI);
    ASSERT_TRUE(rec->InitializeWith(*note.event()));
    EXPECT_EQ(rec->event().length, 3);
    EXPECT_EQ(rec->length(), 3u);
    EXPECT_EQ(rec->array(), (Bytes{0x90, 64, 1}));
    EXPECT_EQ(rec->event().eventSampleTime, 20);
    EXPECT_EQ(rec->pEvent(), before) << "no new block";

    // Too long for any record: refused before anything is touched.
    ListEvent huge(Bytes(300, 0x42), 30);
    // 300 bytes exceed the 256-byte pool record, so the call fails and the length, time and bytes
    // all stay as they were.
    EXPECT_FALSE(rec->InitializeWith(*huge.event()));
    EXPECT_EQ(rec->event().length, 3);
    EXPECT_EQ(rec->event().eventSampleTime, 20);
    EXPECT_EQ(rec->array(), (Bytes{0x90, 64, 1}));
}

// A record built from 3 bytes can take 2 but not 6.
TEST(AUMIDIEventExTest, SmallRecordRefusesEventsBeyondItsCapacity) {
    AUMIDIEventEx small(AURenderEventType::MIDI, Bytes{0x90, 60, 100}, 3, 7);
    ListEvent longer(iota(6, 1), 8);
    EXPECT_FALSE(small.InitializeWith(*longer.event()));
    EXPECT_EQ(small.event().length, 3);
    EXPECT_EQ(small.event().eventSampleTime, 7);
    EXPECT_EQ(small.array(), (Bytes{0x90, 60, 100}));

    ListEvent shorter(Bytes{0xC0, 5}, 9, 0, AURenderEventType::MIDI);  // fits the inline bytes
    EXPECT_TRUE(small.InitializeWith(*shorter.event()));
    EXPECT_EQ(small.array(), (Bytes{0xC0, 5}));
}

// The header length is 16 bits, so 70000 bytes are cut to 65535 and one warning line is printed.
TEST(AUMIDIEventExTest, OverlongDataIsCutAtTheHeaderLimit) {
    testing_support::CapturedOutput out;
    AUMIDIEventEx e(Bytes(70000, 1));
    testing_support::drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "AUMIDIEventEx::init() : WARNING: 70000 data bytes do not fit one event; keeping the first 65535."}));
    EXPECT_EQ(e.length(), 65535u);
    EXPECT_EQ(e.event().length, 65535);
}

}  // namespace
