/*
 * Checks the plain MIDI event classes built on EventNode: their starting status mask, channel and
 * status byte, how the status byte is formed from mask and channel, the hex helper, the make
 * factories, pitch-bend sharing and byte order, the payload helpers of UserEvent and
 * SystemExclusiveEvent, and the exact lines each dumpout prints. Warnings and dumps are read back
 * through MidiTranscript, whose lines are taken after each call under test so that a check sees
 * only what that call printed. Table-driven tests run each row under SCOPED_TRACE so a failure
 * names its row.
 */
#include "midi/model/ChannelEvents.h"
#include "midi/model/EventNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/UserEvent.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/MidiTranscript.h"

namespace {

using Lines = std::vector<std::string>;
using testing_support::MidiTranscript;

// Builds the seven lines that open the dump of any EventNode, in the order pattern, track, uid,
// status mask, status byte, position, channel. The position is passed as text because the dump
// prints it with a decimal part, e.g. "0.0" or "0.25".
Lines baseLines(const std::string& uid, int mask, int status, const std::string& position, int channel) {
    return {"\t\tpattern: nil.",
            "\t\ttrack: nil.",
            "\t\tuid: " + uid + ".",
            "\t\tstatus mask: " + std::to_string(mask) + ".",
            "\t\tstatus byte: " + std::to_string(status) + ".",
            "\t\tposition: " + position + ".",
            "\t\tchannel: " + std::to_string(channel) + "."};
}

// Takes the first list by value so it can append the second to its own copy and return it, leaving
// the caller's lists untouched.
Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every event class: its status mask, channel and status byte when new.
TEST(EventNodeTest, EveryKindStartsWithItsStatus) {
    // One row per class: the factory builds a fresh instance, and the three numbers are what it
    // must report before anything is set.
    struct Case {
        const char* kind;
        std::function<std::shared_ptr<EventNode>()> make;
        int statusMask;
        int channel;
        int statusByte;
    };
    // Turns a std::type_identity tag into a factory that calls std::make_shared for the tagged
    // type, so every row can hold its class behind the same std::function type without a
    // hand-written lambda per class.
    auto mk = [](auto tag) { return [] { return std::make_shared<typename decltype(tag)::type>(); }; };
    const Case cases[] = {
        {"EventNode", mk(std::type_identity<EventNode>{}), 0x00, 0, 0},
        {"UnknownEvent", mk(std::type_identity<UnknownEvent>{}), 0x00, 0, 0},
        {"TempoEvent", mk(std::type_identity<TempoEvent>{}), 0x00, 255, 255},
        {"MidiNoteEvent", mk(std::type_identity<MidiNoteEvent>{}), 0x90, 0, 0x90},
        {"MidiPolyPressureEvent", mk(std::type_identity<MidiPolyPressureEvent>{}), 0xA0, 0, 0xA0},
        {"MidiControllerEvent", mk(std::type_identity<MidiControllerEvent>{}), 0xB0, 0, 0xB0},
        {"MidiProgramChangeEvent", mk(std::type_identity<MidiProgramChangeEvent>{}), 0xC0, 0, 0xC0},
        {"MidiChannelPressureEvent", mk(std::type_identity<MidiChannelPressureEvent>{}), 0xD0, 0, 0xD0},
        {"MidiPitchBendEvent", mk(std::type_identity<MidiPitchBendEvent>{}), 0xE0, 0, 0xE0},
        {"SystemTimeCodeEvent", mk(std::type_identity<SystemTimeCodeEvent>{}), 0xF1, 0, 0xF1},
        {"SystemSongPositionPointerEvent", mk(std::type_identity<SystemSongPositionPointerEvent>{}), 0xF2, 0, 0xF2},
        {"SystemSongSelectEvent", mk(std::type_identity<SystemSongSelectEvent>{}), 0xF3, 0, 0xF3},
        {"SystemTuneRequestEvent", mk(std::type_identity<SystemTuneRequestEvent>{}), 0xF6, 0, 0xF6},
        {"SystemClockEvent", mk(std::type_identity<SystemClockEvent>{}), 0xF8, 0, 248},
        {"SystemStartEvent", mk(std::type_identity<SystemStartEvent>{}), 0xFA, 0, 0xFA},
        {"SystemContinueEvent", mk(std::type_identity<SystemContinueEvent>{}), 0xFB, 0, 0xFB},
        {"SystemStopEvent", mk(std::type_identity<SystemStopEvent>{}), 0xFC, 0, 0xFC},
        {"SystemActiveSensingEvent", mk(std::type_identity<SystemActiveSensingEvent>{}), 0xFE, 0, 0xFE},
        {"SystemResetEvent", mk(std::type_identity<SystemResetEvent>{}), 0xFF, 0, 255},
        {"UserEvent", mk(std::type_identity<UserEvent>{}), 0xFF, 0, 255},
        {"SystemExclusiveEvent", mk(std::type_identity<SystemExclusiveEvent>{}), 0xF0, 0, 0xF0},
        {"AExtendedNoteOnEvent", mk(std::type_identity<AExtendedNoteOnEvent>{}), 0x00, 0, 0},
        {"AParameterEvent", mk(std::type_identity<AParameterEvent>{}), 0x00, 0, 0},
        {"AAUPresetEvent", mk(std::type_identity<AAUPresetEvent>{}), 0x00, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto e = c.make();
        EXPECT_EQ(e->statusMask, c.statusMask);
        EXPECT_EQ(e->channel, c.channel);
        // TempoEvent shows the byte can come from the channel alone: mask 0 plus channel 255 gives
        // 255.
        EXPECT_EQ(e->getStausByte(), c.statusByte);
        // Whatever the class, a new event has no uid (-1), sits at position 0 and belongs to no
        // track or pattern, so both weak pointers start expired.
        EXPECT_EQ(e->uid, -1);
        EXPECT_EQ(e->position, 0.0);
        EXPECT_TRUE(e->track.expired());
        EXPECT_TRUE(e->pattern.expired());
    }
}

// The byte is mask plus channel while the sum fits in eight bits. When it would not, one warning
// is printed and the result keeps the mask, in these rows with only the channel's low four bits
// added: 0xE0 + 0x2F is 0x10F, so the expected 0xEF is 0xE0 plus 0x0F, and 0xF8 + 16 leaves 0xF8.
// 0x00 + 255 fits exactly and stays silent.
TEST(EventNodeTest, StatusByteAddsTheChannelButNeverWrapsIntoAnotherStatus) {
    struct Case {
        int mask;
        int channel;
        int expected;
        bool warns;
    };
    const Case cases[] = {
        {0xB0, 15, 0xBF, false}, {0xFF, 0, 255, false}, {0x00, 255, 255, false},
        {0x90, 3, 0x93, false},  {0x90, 0x80, 0x90, true},  // 0x110 would wrap to a data byte
        {0xE0, 0x2F, 0xEF, true}, {0xF8, 16, 0xF8, true},
    };
    MidiTranscript log;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << "+" << c.channel);
        EventNode e;
        // Every row keeps mask and channel within a byte, so the casts lose nothing.
        e.statusMask = static_cast<std::uint8_t>(c.mask);
        e.channel = static_cast<std::uint8_t>(c.channel);
        EXPECT_EQ(e.getStausByte(), c.expected);
        // One warning line per overflowing row, none for the rest.
        EXPECT_EQ(log.take().size(), c.warns ? 1u : 0u);
    }
}

TEST(EventNodeTest, ToHexPadsWithASpace) {
    // toHex always gives four characters; a value below 16 is padded with a space, not a zero, so
    // 5 reads "0x 5" while 16 reads "0x10".
    const std::pair<int, const char*> cases[] = {{5, "0x 5"}, {0, "0x 0"}, {171, "0xAB"}, {255, "0xFF"}, {16, "0x10"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(EventNode::toHex(static_cast<std::uint8_t>(value)), text);
}

TEST(EventNodeTest, ConvenienceConstructorsStoreTheirArguments) {
    // Arguments are position, duration, channel, number, velocity and release velocity; the
    // channel shows only through the status byte, 0x90 + 2 = 146.
    const auto note = MidiNoteEvent::make(1.5, 0.5f, 2, 60, 100, 64);
    EXPECT_EQ(note->statusMask, 0x90);
    EXPECT_EQ(note->position, 1.5);
    EXPECT_EQ(note->duration, 0.5f);
    EXPECT_EQ(note->number, 60);
    EXPECT_EQ(note->velocity, 100);
    EXPECT_EQ(note->releaseVelocity, 64);
    EXPECT_EQ(note->getStausByte(), 146);

    // Each remaining make takes the position first and then its class's own fields in the order
    // checked; a channel argument appears as the low nibble of the status byte, e.g. 15 gives
    // 0xBF.
    const auto poly = MidiPolyPressureEvent::make(2.0, 3, 61, 70);
    EXPECT_EQ(std::tuple(poly->position, poly->channel, poly->number, poly->value, poly->getStausByte()),
              std::tuple(2.0, 3, 61, 70, 0xA3));
    const auto cc = MidiControllerEvent::make(0.25, 15, 7, 99);
    EXPECT_EQ(std::tuple(cc->position, cc->number, cc->value, cc->getStausByte()), std::tuple(0.25, 7, 99, 0xBF));
    const auto pc = MidiProgramChangeEvent::make(3.0, 9, 42);
    EXPECT_EQ(std::tuple(pc->position, pc->value, pc->getStausByte()), std::tuple(3.0, 42, 0xC9));
    const auto cp = MidiChannelPressureEvent::make(4.0, 1, 12);
    EXPECT_EQ(std::tuple(cp->position, cp->value, cp->getStausByte()), std::tuple(4.0, 12, 0xD1));
    const auto tc = SystemTimeCodeEvent::make(5.0, 0x31);
    EXPECT_EQ(std::tuple(tc->position, tc->value, tc->getStausByte()), std::tuple(5.0, 0x31, 0xF1));
    const auto spp = SystemSongPositionPointerEvent::make(6.0, 1, 2);
    EXPECT_EQ(std::tuple(spp->msb, spp->lsb, spp->getStausByte()), std::tuple(1, 2, 0xF2));
    const auto ss = SystemSongSelectEvent::make(7.0, 3);
    EXPECT_EQ(std::tuple(ss->value, ss->getStausByte()), std::tuple(3, 0xF3));
    // A make with only a position leaves the channel at 0, so the byte is the bare 0xFC mask.
    const auto stop = SystemStopEvent::make(8.0);
    EXPECT_EQ(std::tuple(stop->position, stop->channel, stop->getStausByte()), std::tuple(8.0, 0, 0xFC));
}

// Default construction gives every event its own PitchBend, so a write through one leaves the
// other at 0; a PitchBend passed to make is stored as that same pointer, so a later write to it is
// seen by every event holding it.
TEST(EventNodeTest, PitchBendObjectsAreOwnedPerEventAndSharedWhenPassed) {
    MidiPitchBendEvent a;
    MidiPitchBendEvent b;
    ASSERT_NE(a.bend, b.bend);
    a.bend->msb = 7;
    EXPECT_EQ(b.bend->msb, 0);

    auto shared = std::make_shared<PitchBend>();
    const auto c = MidiPitchBendEvent::make(1.0, 2, shared);
    const auto d = MidiPitchBendEvent::make(2.0, 3, shared);
    shared->lsb = 0x40;
    EXPECT_EQ(c->bend->lsb, 0x40);
    EXPECT_EQ(d->bend, shared);
    EXPECT_EQ(c->getStausByte(), 0xE2);
}

// A pitch-bend event made without a bend value keeps the one its constructor made (bytes 0, 0)
// and says so; it never holds a null bend that a writer or the playback would read.
TEST(EventNodeTest, PitchBendMadeWithoutABendKeepsItsOwn) {
    MidiTranscript log;
    const auto e = MidiPitchBendEvent::make(1.5, 3, nullptr);
    ASSERT_NE(e->bend, nullptr);
    EXPECT_EQ(std::tuple(e->position, e->channel, e->bend->msb, e->bend->lsb), std::tuple(1.5, 3, 0, 0));
    EXPECT_EQ(log.take(), (Lines{"Warnung: Ein Pitch Bend Event ohne Wert wurde übergeben; es behält seinen eigenen."}));
}

// getIntValue puts msb in the low byte and lsb in the high byte: msb 0x34 and lsb 0x12 give
// 0x1234, and the result is also left in value.
TEST(EventNodeTest, PitchBendTakesMsbAsTheLowByte) {
    PitchBend p;
    EXPECT_EQ(std::tuple(p.msb, p.lsb, p.value), std::tuple(0, 0, 0));
    EXPECT_EQ(p.ptr, nullptr);
    p.msb = 0x34;
    p.lsb = 0x12;
    EXPECT_EQ(p.getIntValue(), 0x1234);
    EXPECT_EQ(p.value, 0x1234);
    EXPECT_EQ(p.ptr, nullptr) << "no dangling scratch address";
    // setIntValue splits the same way, so 258 becomes msb 2 and lsb 1; the list reaches 0xFFFF to
    // show all sixteen bits come back.
    for (const std::uint16_t v : {0, 1, 258, 0x2000, 0x3FFF, 0xFFFF}) {
        p.setIntValue(v);
        EXPECT_EQ(p.msb, v & 0xFF);
        EXPECT_EQ(p.lsb, v >> 8);
        EXPECT_EQ(p.getIntValue(), v);
    }
}

// TimeSignature starts at 4/4 with 24 and 8 in _8th and _32nd; every other holder starts all zero.
TEST(EventNodeTest, ValueHoldersStartWithTheirDefaults) {
    TimeSignature ts;
    EXPECT_EQ(std::tuple(ts.numerator, ts.denumerator, ts._8th, ts._32nd), std::tuple(4, 4, 24, 8));
    KeySignature ks;
    EXPECT_EQ(std::tuple(ks.sf, ks.mi), std::tuple(0, 0));
    SMTPOffset o;
    EXPECT_EQ(std::tuple(o.hours, o.minutes, o.seconds, o.frames, o.fract), std::tuple(0, 0, 0, 0, 0));
    Tempo t;
    EXPECT_EQ(std::tuple(t.b1, t.b2, t.b3, t.value), std::tuple(0, 0, 0, 0u));
}

// setData appends to whatever data is already there and sets length to the new total; getData
// hands back a copy, and getLength counts the bytes in data, so it sees direct appends that the
// length field does not.
TEST(UserEventTest, SetDataAppendsAndCountsWhatIsThere) {
    UserEvent e;
    EXPECT_EQ(e.length, 0u);
    EXPECT_EQ(e.toHex(), "");
    EXPECT_EQ(e.toText(), "");
    EXPECT_EQ(e.getLength(), 0);
    EXPECT_TRUE(e.getData().empty());

    e.setData(7, {0x41, 0x42});
    EXPECT_EQ(e.data, (std::vector<std::uint8_t>{0x41, 0x42}));
    EXPECT_EQ(e.length, 2u) << "len is not used";
    // toHex writes two characters and a space per byte, padding with a space, so 0x05 becomes " 5"
    // and the text ends in a space.
    EXPECT_EQ(e.toHex(), "41 42 ");
    EXPECT_EQ(e.toText(), "AB");

    e.setData(0, {0x05, 0xFF});
    EXPECT_EQ(e.data, (std::vector<std::uint8_t>{0x41, 0x42, 0x05, 0xFF}));
    EXPECT_EQ(e.length, 4u);
    EXPECT_EQ(e.toHex(), "41 42  5 FF ");

    auto copy = e.getData();
    copy.push_back(1);
    EXPECT_EQ(e.getLength(), 4);
    e.data.push_back(0x43);
    EXPECT_EQ(e.length, 4u) << "direct appends leave length";
    EXPECT_EQ(e.getLength(), 5);
}

// Payload text reaches logs: control bytes must never pass through as terminal escapes.
TEST(UserEventTest, TextViewShowsOneCharacterPerByteAndNoControlBytes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // Each byte becomes the Unicode character with the same number, encoded as UTF-8, which is why
    // 0xC3 0xA4 comes out as four bytes and 0xFF as two. Control bytes, DEL 0x7F and the line feed
    // included, become the three-byte UTF-8 replacement character U+FFFD, so the escape sequence
    // keeps only its printable tail.
    const Case cases[] = {
        {{'H', 'i', ' ', '~'}, "Hi ~"},
        {{0xC3, 0xA4}, "\xC3\x83\xC2\xA4"},  // "ä" in UTF-8 gives two characters: Ã ¤
        {{0x1B, '[', '2', 'J'}, "\xEF\xBF\xBD[2J"},
        {{0x00, 0x07, 0x7F, 0x0A}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xFF}, "\xC3\xBF"},
    };
    for (const auto& c : cases) {
        UserEvent e;
        e.setData(0, c.bytes);
        EXPECT_EQ(e.toText(), c.text);
    }
}

TEST(EventDumpTest, DumpsAreExactTranscripts) {
    MidiTranscript log;
    struct Case {
        const char* what;
        std::function<void()> dump;
        Lines lines;
    };
    // Built before the table so the row lambdas can capture them by reference.
    auto user = std::make_shared<UserEvent>();
    user->setData(0, {0x41, 0x42});
    // A new TempoEvent dumps with channel and status byte 255 and a value line of 120.0.
    auto tempo = std::make_shared<TempoEvent>();
    // Channel 1 makes the status byte, 145, differ from the mask, 144, so the dump shows both.
    auto note = MidiNoteEvent::make(2.0, 0.5f, 1, 60, 100, 64);
    auto sysex = std::make_shared<SystemExclusiveEvent>();
    // setData keeps the framing bytes it is given; a SystemExclusiveEvent dump has none of the
    // base lines and no verbose line, only type, length, data and hex.
    sysex->setData(0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    // AParameterEvent adds nothing to the base dump.
    auto param = std::make_shared<AParameterEvent>();
    auto unknown = std::make_shared<UnknownEvent>();
    unknown->position = 0.25;
    const Case cases[] = {
        {"new event", [] { EventNode().dumpout(); }, baseLines("-1", 0, 0, "0.0", 0)},
        {"unknown", [&] { unknown->dumpout(); }, baseLines("-1", 0, 0, "0.25", 0)},
        {"tempo", [&] { tempo->dumpout(); }, concat(baseLines("-1", 0, 255, "0.0", 255), {"\t\tvalue: 120.0."})},
        {"note", [&] { note->dumpout(); },
         concat(baseLines("-1", 144, 145, "2.0", 1),
                {"\t\tduration: 0.5.", "\t\tnumber: 60.", "\t\tvelocity: 100.", "\t\treleaseVelocity: 64."})},
        {"user", [&] { user->dumpout(); },
         concat(baseLines("-1", 255, 255, "0.0", 0),
                {"\t\tlength: 2.", "\t\tdata: [65, 66].", "\t\thexadecimal: 41 42 .", "\t\tverbose: AB."})},
        {"sysex", [&] { sysex->dumpout(); },
         {"\t\ttype: 240.", "\t\tlength: 6.", "\t\tdata: [240, 126, 127, 9, 1, 247].",
          "\t\thexadecimal: F0 7E 7F  9  1 F7 ."}},
        {"parameter holder", [&] { param->dumpout(); }, baseLines("-1", 0, 0, "0.0", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.dump();
        EXPECT_EQ(log.take(), c.lines);
    }
}

// start() and stop() report the framing bytes, but setData neither adds nor strips them: data
// holds exactly what was passed.
TEST(SystemExclusiveEventTest, KeepsBytesExactlyAsGiven) {
    SystemExclusiveEvent e;
    EXPECT_EQ(std::tuple(e.start(), e.stop(), e.type, e.statusMask, e.length), std::tuple(0xF0, 0xF7, 0xF0, 0xF0, 0u));
    e.setData(0, {0x7E, 0x01});
    EXPECT_EQ(e.data, (std::vector<std::uint8_t>{0x7E, 0x01}));
    EXPECT_EQ(e.length, 2u);
}

}  // namespace
