/*
 * Checks the meta events and ConvertTempo: the type and expected payload length of each new meta
 * event, the setters and getters that write and read payload bytes, and the fallback value and
 * single error line a getter gives when the payload is too short or out of range. It also checks
 * the sequence number dump. Payloads are compared with a committed reference file produced by a
 * python3-mido script, and a second test re-runs that script when mido is present. The tempo
 * converter is checked both in range and at its clamping limits.
 */
#include "midi/model/ConvertTempo.h"
#include "midi/model/MetaEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using testing_support::MidiTranscript;

// Directory of the midi fixtures, which holds both the reference script and its committed output.
std::string fixtures() { return testing_support::fixturePath("midi"); }

// Formats bytes as two-digit uppercase hex separated by single spaces with no trailing space, e.g.
// {0x07, 0xA1, 0x20} gives "07 A1 20"; this is the form the reference lines are compared in,
// unlike the space-padded EventNode hex.
std::string hex(const Bytes& bytes) {
    std::string out;
    // Two hex digits plus the terminator fit, since "%02X" of a byte never needs more than two
    // digits.
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty()) out.push_back(' ');
        out.append(buf);
    }
    return out;
}

// Reads one name/value pair per line, split at the first space so a value may itself contain
// spaces; lines without a space are skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> parseReference(std::istream& in) {
    std::map<std::string, std::string> ref;
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos) ref[line.substr(0, space)] = line.substr(space + 1);
    }
    return ref;
}

TEST(MetaEventTest, NewEventsHaveTypeAndExpectedLengthButNoBytes) {
    struct Case {
        const char* kind;
        std::shared_ptr<MetaEvent> event;
        int type;
        unsigned length;
    };
    // The type is set on construction, and length already holds the payload size each kind
    // expects, e.g. 3 for set tempo and 5 for SMPTE, even though data stays empty. The base
    // MetaEvent shares 0x7F with the sequencer-specific kind, and the unknown kind uses 0xFF.
    const Case cases[] = {
        {"MetaEvent", std::make_shared<MetaEvent>(), 0x7F, 0},
        {"sequence number", std::make_shared<MetaSequenceNumberEvent>(), 0x00, 2},
        {"text", std::make_shared<MetaTextEvent>(), 0x01, 0},
        {"copyright", std::make_shared<MetaCopyrightEvent>(), 0x02, 0},
        {"track name", std::make_shared<MetaTrackNameEvent>(), 0x03, 0},
        {"instrument", std::make_shared<MetaInstrumentNameEvent>(), 0x04, 0},
        {"lyrics", std::make_shared<MetaLyricsEvent>(), 0x05, 0},
        {"marker", std::make_shared<MetaMarkerEvent>(), 0x06, 0},
        {"cue point", std::make_shared<MetaCuePointEvent>(), 0x07, 0},
        {"program name", std::make_shared<MetaProgramNameEvent>(), 0x08, 0},
        {"device name", std::make_shared<MetaDeviceNameEvent>(), 0x09, 0},
        {"channel prefix", std::make_shared<MetaChannelPrefixEvent>(), 0x20, 1},
        {"port", std::make_shared<MetaMidiPortEvent>(), 0x21, 1},
        {"end of track", std::make_shared<MetaEndOfTrackEvent>(), 0x2F, 0},
        {"set tempo", std::make_shared<MetaSetTempoEvent>(), 0x51, 3},
        {"smpte", std::make_shared<MetaSMTPOffsetEvent>(), 0x54, 5},
        {"time signature", std::make_shared<MetaTimeSignatureEvent>(), 0x58, 4},
        {"key signature", std::make_shared<MetaKeySignatureEvent>(), 0x59, 2},
        {"sequencer specific", std::make_shared<MetaSequencerSpecificEvent>(), 0x7F, 0},
        {"unknown", std::make_shared<MetaUnknownEvent>(), 0xFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.event->type, c.type);
        EXPECT_EQ(c.event->length, c.length);
        EXPECT_TRUE(c.event->data.empty());
        // Meta events carry no channel status: mask and channel are both 0.
        EXPECT_EQ(c.event->statusMask, 0);
        EXPECT_EQ(c.event->channel, 0);
    }
}

TEST(MetaEventTest, SettersWriteThePayloadAndGettersReadItBack) {
    // The sequence number is stored low byte first: 258 is 0x0102, so data is {2, 1}.
    const auto seq = MetaSequenceNumberEvent::make(1.0, 258);
    EXPECT_EQ(seq->data, (Bytes{2, 1}));
    EXPECT_EQ(seq->length, 2u);
    EXPECT_EQ(seq->getSequenceNumber(), 258);
    seq->data = {0, 1};
    EXPECT_EQ(seq->getSequenceNumber(), 256) << "low byte first";
    seq->data = {9, 9, 9, 9, 9};
    // setSequenceNumber replaces the whole payload rather than patching it, so five stale bytes
    // shrink to two.
    seq->setSequenceNumber(5);
    EXPECT_EQ(seq->data, (Bytes{5, 0}));

    const auto name = MetaTrackNameEvent::make(0.0, "New Pattern");
    // Text kinds take length from the byte count of the string, 11 here and 0 for the empty
    // string.
    EXPECT_EQ(name->length, 11u);
    EXPECT_EQ(name->getText(), "New Pattern");
    // The UTF-8 bytes are stored untouched; only getText turns each byte into a character of its
    // own.
    const auto umlaut = MetaLyricsEvent::make(0.0, "\xC3\xA4");
    EXPECT_EQ(umlaut->data, (Bytes{0xC3, 0xA4}));
    EXPECT_EQ(umlaut->getText(), "\xC3\x83\xC2\xA4") << "one character per byte";
    const auto empty = MetaTextEvent::make(0.0, "");
    EXPECT_EQ(empty->length, 0u);

    const auto prefix = MetaChannelPrefixEvent::make(0.0, 9);
    EXPECT_EQ(std::tuple(prefix->data, prefix->length, prefix->getPrefix()), std::tuple(Bytes{9}, 1u, 9));
    const auto port = MetaMidiPortEvent::make(0.0, 3);
    EXPECT_EQ(port->getPort(), 3);

    // make takes the three tempo bytes directly. getTempo copies them into a Tempo but leaves its
    // value at 0, and getTempoV joins them with a comma and a space.
    const auto tempo = MetaSetTempoEvent::make(0.0, 7, 161, 32);
    EXPECT_EQ(tempo->getTempoV(), "7, 161, 32");
    const auto t = tempo->getTempo();
    EXPECT_EQ(std::tuple(t->b1, t->b2, t->b3, t->value), std::tuple(7, 161, 32, 0u));

    const auto smpte = MetaSMTPOffsetEvent::make(0.0, 1, 2, 3, 4, 5);
    EXPECT_EQ(smpte->getOffsetV(), "1:2:3:4:5");
    EXPECT_EQ(smpte->getOffset()->fract, 5);

    // The second byte is a power of two: 3 gives a denominator of 8, and the loop checks the ends
    // 0 and 7, which give 1 and 128.
    const auto ts = MetaTimeSignatureEvent::make(0.0, 6, 3, 24, 8);
    const auto sig = ts->getSignature();
    EXPECT_EQ(std::tuple(sig->numerator, sig->denumerator, sig->_8th, sig->_32nd), std::tuple(6, 8, 24, 8));
    EXPECT_EQ(ts->getSignatureV(), "6/8, 24, 8");
    for (const auto& [power, denominator] : {std::pair{0, 1}, {2, 4}, {7, 128}}) {
        ts->setSignature(4, static_cast<std::uint8_t>(power), 24, 8);
        EXPECT_EQ(ts->getSignature()->denumerator, denominator);
    }

    const auto key = MetaKeySignatureEvent::make(0.0, 2, 1);
    EXPECT_EQ(std::tuple(key->getSignature()->sf, key->getSignature()->mi), std::tuple(2, 1));
    EXPECT_EQ(key->getSignatureV(), "1, 2") << "mi before sf";
    // sf is kept as the raw byte, so 0xFF reads back as 255, not as a negative count.
    key->setSignature(0xFF, 0);
    EXPECT_EQ(key->getSignature()->sf, 255);

    const auto specific = MetaSequencerSpecificEvent::make(1.0, 99, {1, 2, 3});
    EXPECT_EQ(std::tuple(specific->data, specific->length, specific->type), std::tuple(Bytes{1, 2, 3}, 3u, 0x7F));
    // End of track carries no payload at all.
    const auto eot = MetaEndOfTrackEvent::make(4.0);
    EXPECT_EQ(std::tuple(eot->position, eot->type, eot->length, eot->data.empty()), std::tuple(4.0, 0x2F, 0u, true));
}

// Short payloads (as imported files may carry) give the German message and the fallback.
TEST(MetaEventTest, ShortPayloadsGiveAMessageAndTheFallback) {
    const char* seqMsg = "Fehler: Das Sequenznummer Event ist nicht initialisiert.";
    const char* prefixMsg = "Fehler: Das Prefix Event ist nicht initialisiert.";
    const char* portMsg = "Fehler: Das Port Event ist nicht initialisiert.";
    const char* tempoMsg = "Fehler: Das Tempo Event ist nicht initialisiert.";
    const char* smpteMsg = "Fehler: Das SMTP Event ist nicht initialisiert.";
    const char* sigMsg = "Fehler: Das Signatur Event ist nicht initialisiert.";
    struct Case {
        const char* what;
        std::function<std::string()> read;
        std::string result;
        const char* message;
    };
    // Generic so it fits every event type: it overwrites data without touching length and hands
    // the same pointer back, leaving payloads that the getters must reject.
    auto withData = [](auto event, Bytes bytes) {
        event->data = std::move(bytes);
        return event;
    };
    auto seq = withData(std::make_shared<MetaSequenceNumberEvent>(), {7});
    // Prefix and port keep their new, empty data.
    auto prefix = std::make_shared<MetaChannelPrefixEvent>();
    auto port = std::make_shared<MetaMidiPortEvent>();
    auto tempo = withData(std::make_shared<MetaSetTempoEvent>(), {7, 161});
    auto smpte = withData(std::make_shared<MetaSMTPOffsetEvent>(), {1, 2, 3, 4});
    auto ts = withData(std::make_shared<MetaTimeSignatureEvent>(), {6, 3, 24});
    // A full payload can still fail: 2 to the power 8 is 256, which has no room in the 8-bit
    // denominator, and power 200 is further out still.
    auto tsHuge = withData(std::make_shared<MetaTimeSignatureEvent>(), {6, 8, 24, 8});
    auto tsWild = withData(std::make_shared<MetaTimeSignatureEvent>(), {6, 200, 24, 8});
    auto key = withData(std::make_shared<MetaKeySignatureEvent>(), {2});
    auto sigText = [](const std::shared_ptr<TimeSignature>& s) {
        return std::to_string(s->numerator) + " " + std::to_string(s->denumerator) + " " + std::to_string(s->_8th) +
               " " + std::to_string(s->_32nd);
    };
    // Every row expects its fallback and exactly one error line: numbers fall back to 0, texts to
    // an empty string and a time signature to the 4/4, 24, 8 default. The tempo and key rows sum
    // their bytes so one string shows that all are 0, and the key signature rows print the same
    // line as the time signature ones.
    const Case cases[] = {
        {"sequence number", [&] { return std::to_string(seq->getSequenceNumber()); }, "0", seqMsg},
        {"prefix", [&] { return std::to_string(prefix->getPrefix()); }, "0", prefixMsg},
        {"port", [&] { return std::to_string(port->getPort()); }, "0", portMsg},
        {"tempo", [&] { auto t = tempo->getTempo(); return std::to_string(t->b1 + t->b2 + t->b3); }, "0", tempoMsg},
        {"tempo text", [&] { return tempo->getTempoV(); }, "", tempoMsg},
        {"smpte", [&] { return std::to_string(smpte->getOffset()->hours); }, "0", smpteMsg},
        {"smpte text", [&] { return smpte->getOffsetV(); }, "", smpteMsg},
        {"time signature", [&] { return sigText(ts->getSignature()); }, "4 4 24 8", sigMsg},
        {"time signature text", [&] { return ts->getSignatureV(); }, "", sigMsg},
        {"power 8 has no 8-bit denominator", [&] { return sigText(tsHuge->getSignature()); }, "4 4 24 8", sigMsg},
        {"power 200", [&] { return tsWild->getSignatureV(); }, "", sigMsg},
        {"key signature", [&] { auto k = key->getSignature(); return std::to_string(k->sf + k->mi); }, "0", sigMsg},
        {"key signature text", [&] { return key->getSignatureV(); }, "", sigMsg},
    };
    MidiTranscript log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read(), c.result);
        EXPECT_EQ(log.take(), Lines{c.message});
    }
}

// A sequence number dump is the seven base lines, the four user-event payload lines and one number
// line; both payload bytes are control bytes, so the verbose line holds two replacement
// characters.
TEST(MetaEventTest, SequenceNumberDumpAddsTheNumberLine) {
    MidiTranscript log;
    auto e = std::make_shared<MetaSequenceNumberEvent>();
    e->data = {5, 0};
    e->length = 2;
    e->dumpout();
    const Lines lines = log.take();
    ASSERT_EQ(lines.size(), 12u);
    // Index 7 skips the base lines.
    EXPECT_EQ(Lines(lines.begin() + 7, lines.end()),
              (Lines{"\t\tlength: 2.", "\t\tdata: [5, 0].", "\t\thexadecimal:  5  0 .", "\t\tverbose: \xEF\xBF\xBD\xEF\xBF\xBD.",
                     "\t\tnumber: 5."}));

    auto empty = std::make_shared<MetaSequenceNumberEvent>();
    empty->dumpout();
    const Lines emptyLines = log.take();
    // With no data the getter's error line lands between the payload lines and the number line,
    // which falls back to 0.
    ASSERT_EQ(emptyLines.size(), 13u);
    EXPECT_EQ(emptyLines[11], "Fehler: Das Sequenznummer Event ist nicht initialisiert.");
    EXPECT_EQ(emptyLines[12], "\t\tnumber: 0.");

    auto text = MetaMarkerEvent::make(1.0, "A");
    text->dumpout();
    const Lines textLines = log.take();
    ASSERT_EQ(textLines.size(), 11u) << "other meta kinds print the user-event lines only";
    EXPECT_EQ(textLines[10], "\t\tverbose: A.");
}

// Payloads against python3-mido (fixture = the output of mido_meta_payloads.py). Two
// departures are part of our format: the sequence number is stored low byte first, and tempo
// numbers from beats per minute are truncated, not rounded.
TEST(MetaEventMidoTest, PayloadsMatchMidoWithTheKnownDepartures) {
    std::ifstream in(fixtures() + "/mido_meta_payloads.txt");
    ASSERT_TRUE(in) << fixtures();
    const auto ref = parseReference(in);
    const ConvertTempo convert;
    // numberToBytes gives four bytes, most significant first; byte 0 is skipped because set tempo
    // holds three, e.g. 500000 is 0x0007A120 and yields "07 A1 20".
    auto tempoPayload = [&](std::uint32_t number) {
        const auto b = convert.numberToBytes(number);
        return hex(MetaSetTempoEvent::make(0, b[1], b[2], b[3])->data);
    };
    // The denominator is passed as its power of two, so 6/8 is written with 3 and 7/16 with 4.
    auto timeSig = [](int num, int power, int clocks, int n32) {
        return hex(MetaTimeSignatureEvent::make(0, static_cast<std::uint8_t>(num), static_cast<std::uint8_t>(power),
                                                static_cast<std::uint8_t>(clocks), static_cast<std::uint8_t>(n32))
                       ->data);
    };
    // sf goes in as a raw byte, so the rows for F and Ebm pass 0xFF and 0xFA.
    auto keySig = [](std::uint8_t sf, std::uint8_t mi) { return hex(MetaKeySignatureEvent::make(0, sf, mi)->data); };
    struct Case {
        const char* name;
        std::string ours;
        std::string departure;  // what mido gives where we differ on purpose; empty = equal
    };
    const Case cases[] = {
        {"time_signature_6_8_24_8", timeSig(6, 3, 24, 8), ""},
        {"time_signature_4_4_24_8", timeSig(4, 2, 24, 8), ""},
        {"time_signature_3_4_24_8", timeSig(3, 2, 24, 8), ""},
        {"time_signature_7_16_6_8", timeSig(7, 4, 6, 8), ""},
        {"time_signature_2_2_48_8", timeSig(2, 1, 48, 8), ""},
        {"set_tempo_500000", tempoPayload(500000), ""},
        {"set_tempo_1000000", tempoPayload(1000000), ""},
        {"set_tempo_666667", tempoPayload(666667), ""},
        {"key_signature_C", keySig(0, 0), ""},
        {"key_signature_D", keySig(2, 0), ""},
        {"key_signature_Bm", keySig(2, 1), ""},
        {"key_signature_F", keySig(0xFF, 0), ""},
        {"key_signature_Ebm", keySig(0xFA, 1), ""},
        {"key_signature_C#", keySig(7, 0), ""},
        {"sequence_number_1", hex(MetaSequenceNumberEvent::make(0, 1)->data), "00 01"},
        {"sequence_number_258", hex(MetaSequenceNumberEvent::make(0, 258)->data), "01 02"},
        {"channel_prefix_9", hex(MetaChannelPrefixEvent::make(0, 9)->data), ""},
        {"smpte_offset_1_2_3_4_5", hex(MetaSMTPOffsetEvent::make(0, 1, 2, 3, 4, 5)->data), ""},
        {"track_name_New_Pattern", hex(MetaTrackNameEvent::make(0, "New Pattern")->data), ""},
        {"bpm2tempo_120", std::to_string(convert.tempoToNumber(120)), ""},
        {"bpm2tempo_60", std::to_string(convert.tempoToNumber(60)), ""},
        {"bpm2tempo_90", std::to_string(convert.tempoToNumber(90)), "666667"},
        {"bpm2tempo_100", std::to_string(convert.tempoToNumber(100)), ""},
        {"bpm2tempo_140", std::to_string(convert.tempoToNumber(140)), ""},
        {"bpm2tempo_33", std::to_string(convert.tempoToNumber(33)), "1818182"},
    };
    // What we produce in the departing rows: the sequence number with its bytes swapped, and
    // truncated tempo numbers, e.g. 60,000,000 / 90 = 666666.67 becomes 666666 where mido gives
    // 666667.
    const std::map<std::string, std::string> ourDepartures = {
        {"sequence_number_1", "01 00"}, {"sequence_number_258", "02 01"},
        {"bpm2tempo_90", "666666"},     {"bpm2tempo_33", "1818181"}};
    // Equal sizes mean the reference holds no line without a case.
    EXPECT_EQ(ref.size(), std::size(cases)) << "every reference line has a case";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ref.count(c.name));
        // Equal rows must match the reference; a departing row must match both the recorded mido
        // value and our own, so a change on either side fails.
        if (c.departure.empty()) {
            EXPECT_EQ(c.ours, ref.at(c.name));
        } else {
            EXPECT_EQ(ref.at(c.name), c.departure);
            EXPECT_EQ(c.ours, ourDepartures.at(c.name));
        }
    }
}

// Re-runs the reference script so the committed values stay what mido says.
TEST(MetaEventMidoTest, CommittedReferenceIsWhatMidoPrints) {
    // Prefers /usr/bin/python3 when that file exists, otherwise whatever python3 the PATH finds.
    const std::string python = std::ifstream("/usr/bin/python3").good() ? "/usr/bin/python3" : "python3";
    // Skips instead of failing when mido cannot be imported, so the check runs only where the
    // reference can be regenerated.
    if (std::system((python + " -c 'import mido' >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    // stderr is discarded, so only the printed reference reaches the comparison.
    const auto output =
        testing_support::commandOutput(python + " '" + fixtures() + "/mido_meta_payloads.py' 2>/dev/null");
    ASSERT_TRUE(output.has_value());
    std::ifstream in(fixtures() + "/mido_meta_payloads.txt");
    std::stringstream committed;
    committed << in.rdbuf();
    // The whole output must equal the committed file, byte for byte.
    EXPECT_EQ(*output, committed.str());
}

TEST(ConvertTempoTest, ConvertsBetweenTempoNumberAndBytes) {
    const ConvertTempo c;
    // The tempo number is 60,000,000 divided by the beats per minute: 120 gives 500000, and
    // 1000000 reads back as 60.
    EXPECT_EQ(c.tempoToNumber(120), 500000u);
    EXPECT_EQ(c.numberToTempo(500000), 120.0);
    EXPECT_EQ(c.numberToTempo(1000000), 60.0);
    // tempoToBytes writes four bytes, most significant first, with byte 0 left at 0.
    EXPECT_EQ(c.tempoToBytes(120), (Bytes{0x00, 0x07, 0xA1, 0x20}));
    EXPECT_EQ(c.tempoToBytes(60), (Bytes{0x00, 0x0F, 0x42, 0x40}));
    EXPECT_EQ(c.bytesToTempo({0x00, 0x07, 0xA1, 0x20}), 120.0);
    // Only the first four bytes are read; extra ones are ignored.
    EXPECT_EQ(c.bytesToTempo({0x00, 0x07, 0xA1, 0x20, 0xFF, 0x01}), 120.0);
    EXPECT_EQ(c.numberToBytes(0x12345678), (Bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(c.bytesToNumber({0x12, 0x34, 0x56, 0x78}), 0x12345678u);
    // 90 becomes 666666, which reads back as 60,000,000 / 666666 ≈ 90.00009.
    const double back = c.bytesToTempo(c.tempoToBytes(90));
    EXPECT_GT(back, 90.0) << "the fraction is dropped";
    EXPECT_NEAR(back, 90.00009, 1e-6);
}

// Tempos whose number does not fit the three set-tempo bytes, or that have none at all.
TEST(ConvertTempoTest, OutOfRangeTemposAreClampedWithAWarning) {
    struct Case {
        double tempo;
        std::uint32_t number;
        bool warns;
    };
    // The number must fit in three bytes, so 16777215 at most. 3.6 gives 16666666, which fits;
    // 3.5762786865234375 gives exactly 16777216, so it and anything slower are clamped to 16777215
    // with a warning. Zero, negative, NaN and infinite tempos fall back to 500000 with a warning,
    // and 1e9 would truncate to 0, so it is raised to 1.
    const Case cases[] = {
        {3.6, 16666666, false},
        {3.5762786865234375, 16777215, true},  // exactly 2^24: one past what three bytes hold
        {3.0, 16777215, true},  // 20000000 would put a 1 in byte 0 and read back as 18.6 bpm
        {0.01, 16777215, true},
        {0.0, 500000, true},
        {-120.0, 500000, true},
        {std::nan(""), 500000, true},
        {INFINITY, 500000, true},
        {1e9, 1, true},
    };
    const ConvertTempo c;
    MidiTranscript log;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tempo);
        EXPECT_EQ(c.tempoToNumber(k.tempo), k.number);
        EXPECT_EQ(log.take().size(), k.warns ? 1u : 0u);
        // The bytes of every clamped or fallback number leave byte 0 at 0.
        EXPECT_EQ(c.tempoToBytes(k.tempo)[0], 0) << "byte 0 never set";
        // Drops any warning tempoToBytes printed so the next row's count starts from nothing.
        log.take();
    }
    // A zero number gives a tempo of 0 rather than an infinite one.
    EXPECT_EQ(c.numberToTempo(0), 0.0);
    EXPECT_EQ(c.bytesToNumber({0x07, 0xA1, 0x20}), 0u) << "short arrays are never over-read";
    EXPECT_EQ(c.bytesToTempo({}), 0.0);
}

}  // namespace
