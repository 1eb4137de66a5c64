/*
 * Checks the MIDI name tables and enumerations against fixed expectations and against text fixture
 * files. The name lists cover status bytes, meta events, controllers, keys, patches and drums, and
 * beside them the tests cover key-name lookup, black-key tests, raw-value round trips with their
 * name fallbacks, and the 128-note table with its transpose rule. Fixtures come through helpers
 * that build the directory from an environment variable and parse numbered lines into an ordered
 * map, so the loops visit entries in ascending number. Key names are checked through three
 * separate sources (noteNames, MIDIKeyNames and MIDINotes), which must all agree.
 */
#include "midi/model/MIDINameTables.h"
#include "midi/model/MIDINotes.h"
#include "midi/model/NoteNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// QOV_FIXTURES replaces the base directory, and "/midi" is appended to it. Without the variable
// the relative path is resolved against the working directory, so the tests then depend on where
// they are started.
std::string fixtures() {
    const char* dir = std::getenv("QOV_FIXTURES");
    return dir ? std::string(dir) + "/midi" : std::string("tests/fixtures/midi");
}

// "<number> <text>" lines; '#' lines are comments.
std::map<int, std::string> readNumbered(const std::string& file) {
    // A missing file leaves the stream failed, so the loop never runs and the map comes back
    // empty; the callers' ASSERT on the size is what reports that. A repeated number keeps the
    // text of its last line. std::stoi throws on a line that does not start with a number.
    std::map<int, std::string> out;
    std::ifstream in(fixtures() + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // With no space, find returns npos: substr(0, npos) takes the whole line and npos + 1
        // wraps to 0, so the text is the whole line as well.
        const auto space = line.find(' ');
        out[std::stoi(line.substr(0, space))] = line.substr(space + 1);
    }
    return out;
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values other
// than EOF.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST(NameTablesTest, SizesAndEdgeEntries) {
    EXPECT_EQ(MIDIStatusNames().size(), 18u);
    EXPECT_EQ(MIDIMetaNames().size(), 18u);
    for (const auto* list : {&MIDIControllerNames(), &MIDIKeyNames(), &MIDIPatchNames(), &MIDIDrumNames()}) {
        EXPECT_EQ(list->size(), 128u);
        for (const auto& name : *list) EXPECT_FALSE(name.empty());
    }
    struct Case {
        const std::vector<std::string>& list;
        // The index is kept as an int and cast for at(), which throws std::out_of_range past the
        // end rather than reading beyond it.
        int index;
        const char* name;
    };
    const Case cases[] = {
        {MIDIStatusNames(), 0, "NOTE OFF"},          {MIDIStatusNames(), 7, "MIDI TIME CODE"},
        {MIDIStatusNames(), 11, "SYSTEM EXCLUSIVE"}, {MIDIStatusNames(), 17, "SYSTEM RESET"},
        {MIDIMetaNames(), 13, "TEMPO"},              {MIDIMetaNames(), 14, "SMTP OFFSET"},
        {MIDIMetaNames(), 17, "SEQUENCER SPECIFIC"}, {MIDIKeyNames(), 0, "C-2"},
        {MIDIKeyNames(), 23, "B-1"},                 {MIDIKeyNames(), 24, "C0"},
        {MIDIKeyNames(), 36, "C1"},                  {MIDIKeyNames(), 37, "C#1"},
        {MIDIKeyNames(), 60, "C3"},                  {MIDIKeyNames(), 127, "G8"},
        {MIDIControllerNames(), 0, "Bank Select"},   {MIDIControllerNames(), 3, "Controller No. 3"},
        {MIDIControllerNames(), 16, "General Purpose 1"}, {MIDIControllerNames(), 19, "General Purpose 4"},
        {MIDIControllerNames(), 32, "Controller LSB 0"},  {MIDIControllerNames(), 63, "Controller LSB 31"},
        {MIDIControllerNames(), 66, "Sustenuto On/Off"},  {MIDIControllerNames(), 70, "Sound Controller 1"},
        {MIDIControllerNames(), 79, "Sound Controller 10"}, {MIDIControllerNames(), 83, "General Purpose 8"},
        {MIDIControllerNames(), 88, "Controller No. 88"}, {MIDIControllerNames(), 95, "Effect 5 Depth"},
        {MIDIControllerNames(), 119, "Controller No. 119"}, {MIDIControllerNames(), 127, "Poly Mode"},
        {MIDIDrumNames(), 34, "A#0"},                {MIDIDrumNames(), 35, "Acoustic Bass Drum"},
        {MIDIDrumNames(), 37, "Side Stick"},         {MIDIDrumNames(), 81, "Open Triangle"},
        {MIDIDrumNames(), 82, "A#4"},                {MIDIPatchNames(), 0, "Acoustic Grand Piano"},
        {MIDIPatchNames(), 127, "Gunshot"},
    };
    // gtest reports a thrown out_of_range as a test failure, and the streamed index names the
    // entry that failed.
    for (const auto& c : cases) EXPECT_EQ(c.list.at(static_cast<std::size_t>(c.index)), c.name) << c.index;
}

// Against the published General MIDI Level 1 tables (fixtures typed from the standard).
TEST(NameTablesTest, ProgramAndDrumNamesAreTheGeneralMidiOnes) {
    // The program fixture numbers programs 1..128, so number - 1 is the zero-based patch index:
    // program 1 is entry 0, "Acoustic Grand Piano".
    const auto programs = readNumbered("gm1_programs.txt");
    ASSERT_EQ(programs.size(), 128u);
    for (const auto& [number, name] : programs) {
        // The comparison ignores case, so exact spelling is checked separately below.
        EXPECT_EQ(lower(MIDIPatchNames().at(static_cast<std::size_t>(number - 1))), lower(name)) << number;
    }
    // The spellings the standard uses and a "tidy" list would change, kept exactly.
    const std::map<int, std::string> exact = {{3, "Honky-tonk Piano"}, {7, "Clavi"},         {31, "Guitar harmonics"},
                                              {50, "SynthStrings 1"},  {62, "SynthBrass 1"}, {87, "Lead 8 (bass + lead)"},
                                              {103, "FX 8 (sci-fi)"},  {109, "Bag pipe"},    {111, "Shanai"},
                                              {115, "Woodblock"}};
    // The exact map is keyed by zero-based index, not by program number: index 3 is program 4.
    // These entries must match letter for letter, including case.
    for (const auto& [index, name] : exact) EXPECT_EQ(MIDIPatchNames().at(static_cast<std::size_t>(index)), name);

    // The percussion fixture is keyed by the MIDI key itself, with no minus one. Its 47 entries
    // run from key 35 to key 81, as the edge cases in the first test show.
    const auto drums = readNumbered("gm1_percussion.txt");
    ASSERT_EQ(drums.size(), 47u);
    for (const auto& [key, name] : drums) {
        EXPECT_EQ(lower(MIDIDrumNames().at(static_cast<std::size_t>(key))), lower(name)) << key;
    }
    // Every key without a drum name must carry the plain key name; for example, key 34 reads "A#0"
    // in both lists.
    for (int key = 0; key < 128; ++key) {
        if (!drums.count(key)) {
            EXPECT_EQ(MIDIDrumNames()[static_cast<std::size_t>(key)], MIDIKeyNames()[static_cast<std::size_t>(key)]);
        }
    }
}

// Against the usual naming (key 60 = C4, from a frequency-based script): ours is one octave lower.
TEST(NoteNamesTest, KeyNamesAreTheUsualNamesOneOctaveDown) {
    // The fixture follows the naming in which key 60 is C4, and each expectation is derived from
    // it by subtracting one octave.
    const auto usual = readNumbered("key_names.txt");
    ASSERT_EQ(usual.size(), 128u);
    for (const auto& [key, name] : usual) {
        // find_first_of stops at the first '-' or digit, so "C#4" splits into "C#" and "4". stoi
        // keeps the sign of a negative octave. For key 0, "C-1" gives prefix "C" and octave -1,
        // which becomes -2, producing "C-2".
        const auto digits = name.find_first_of("-0123456789");
        const std::string expected = name.substr(0, digits) + std::to_string(std::stoi(name.substr(digits)) - 1);
        // The three sources must produce the identical string for every key.
        EXPECT_EQ(noteNames().values.at(static_cast<std::size_t>(key)), expected);
        EXPECT_EQ(MIDIKeyNames().at(static_cast<std::size_t>(key)), expected);
        EXPECT_EQ(MIDINotes::sharedInstance().notes.at(static_cast<std::size_t>(key))->name, expected);
    }
}

TEST(NoteNamesTest, KeyLookupAndBlackKeys) {
    // Lookup is exact and case-sensitive: lowercase, flat spellings, a missing octave, the empty
    // string and an embedded space all give -1. "A#-1" is 22 because key 24 is C0.
    const std::pair<const char*, std::int64_t> lookups[] = {
        {"C-2", 0}, {"C3", 60}, {"G8", 127}, {"A#-1", 22}, {"c3", -1}, {"Db3", -1}, {"C#", -1}, {"", -1}, {"C 3", -1}};
    for (const auto& [key, number] : lookups) EXPECT_EQ(noteNames().getKeyNumber(key), number) << key;
    // isBlackKey takes any int64 and answers false outside 0..127 rather than failing. Key 126 is
    // F#8 and key 127 is G8.
    const std::pair<std::int64_t, bool> blacks[] = {{61, true}, {60, false}, {127, false}, {126, true}, {-1, false}, {128, false}};
    for (const auto& [key, black] : blacks) EXPECT_EQ(noteNames().isBlackKey(key), black) << key;

    // A NoteNames instance answers from its own values list. With a repeated name, lookup returns
    // the first index. An index past the end of this shorter list is false.
    NoteNames custom;
    custom.values = {"X", "C#3", "X"};
    EXPECT_EQ(custom.getKeyNumber("X"), 0) << "first of duplicates";
    EXPECT_TRUE(custom.isBlackKey(1));
    EXPECT_FALSE(custom.isBlackKey(100)) << "past a shortened list";
}

TEST(MIDIEnumerationsTest, RawValuesRoundTripAndUnknownBytesGiveNothing) {
    // Each case list must survive the trip through rawValue and fromRawValue unchanged.
    for (const auto c : midi_cases::kMIDIStatus) EXPECT_EQ(fromRawValue<MIDIStatus>(rawValue(c)), c);
    for (const auto c : midi_cases::kMIDIControllers) EXPECT_EQ(fromRawValue<MIDIControllers>(rawValue(c)), c);
    for (const auto c : midi_cases::kMETATags) EXPECT_EQ(fromRawValue<METATags>(rawValue(c)), c);
    // The set drops duplicates, so a size of 112 means the controller cases carry 112 distinct raw
    // bytes and 16 of the 128 values have no enumerator.
    std::set<int> controllerValues;
    for (const auto c : midi_cases::kMIDIControllers) controllerValues.insert(rawValue(c));
    EXPECT_EQ(controllerValues.size(), 112u);

    // Channel status bytes are recognised only with channel nibble 0: 0x90 parses, 0x91 does not,
    // and neither does the data byte 0x7F.
    EXPECT_EQ(fromRawValue<MIDIStatus>(0x90), MIDIStatus::NoteOn);
    EXPECT_EQ(fromRawValue<MIDIStatus>(0x91), std::nullopt);
    EXPECT_EQ(fromRawValue<MIDIStatus>(0x7F), std::nullopt);
    EXPECT_EQ(rawValue(MIDIStatus::_0x4F), 0xF4);
    EXPECT_EQ(rawValue(MIDIStatus::_0x5F), 0xF5);
    // For 0x80, 0x90 and so on up to 0xE0, the parse must succeed and the raw low nibble must be
    // 0. optional::transform maps the enumerator to that nibble, and a nullopt result would
    // compare unequal to 0.
    for (int s = 0x80; s <= 0xE0; s += 0x10) EXPECT_EQ(fromRawValue<MIDIStatus>(static_cast<std::uint8_t>(s))
                                                           .transform([](auto v) { return rawValue(v) & 0x0F; }),
                                                       0);
    // Bytes 0x3A and 0x29 have enumerators named after the byte, while 0x2A, 0x39 and 0x80 (past 7
    // bits) have none.
    EXPECT_EQ(fromRawValue<MIDIControllers>(0x40), MIDIControllers::Hold1);
    EXPECT_EQ(fromRawValue<MIDIControllers>(0x3A), MIDIControllers::_0x3A);
    EXPECT_EQ(fromRawValue<MIDIControllers>(0x29), MIDIControllers::_0x29);
    for (const std::uint8_t missing : {0x2A, 0x39, 0x80}) EXPECT_EQ(fromRawValue<MIDIControllers>(missing), std::nullopt);
    // META_UNKNOWN has raw value 0xFF and sits at index 19, the twentieth entry of the meta case
    // list.
    EXPECT_EQ(fromRawValue<METATags>(0xFF), METATags::META_UNKNOWN);
    EXPECT_EQ(rawValue(METATags::META_EXTENDEDNOTE), 0xF1);
    EXPECT_EQ(midi_cases::kMETATags[19], METATags::META_UNKNOWN);
}

// getName uses its first argument only to pick the overload, and the byte alone decides the name.
// Exactly 19 of the 256 bytes have a status name; every other byte, 0xF4 and 0xFD among them, gets
// the fallback.
TEST(MIDIEnumerationsTest, NamesIgnoreTheReceiverAndFallBack) {
    const auto any = MIDIStatus::NoteOff;
    const std::pair<int, const char*> status[] = {{0x90, "Note On"},
                                                  {0x91, "Unknown MIDI Status"},
                                                  {0xF4, "Unknown MIDI Status"},
                                                  {0xFD, "Unknown MIDI Status"},
                                                  {0xF7, "End Of System Exclusive"},
                                                  {0xF8, "MIDI Clock"},
                                                  {0x00, "Unknown MIDI Status"}};
    for (const auto& [b, name] : status) EXPECT_EQ(getName(any, static_cast<std::uint8_t>(b)), name);
    int named = 0;
    for (int b = 0; b < 256; ++b) named += getName(any, static_cast<std::uint8_t>(b)) != "Unknown MIDI Status";
    EXPECT_EQ(named, 19);

    const auto cc = MIDIControllers::PolyOn;
    // Unnamed controller bytes fall back to "Controller " plus the decimal value, for example 48
    // gives "Controller 48" and 255 gives "Controller 255".
    const std::pair<int, const char*> controllers[] = {
        {0x00, "Bank Select MSB"},   {0x03, "Controller 3"},     {0x44, "Legato Footswitch"}, {0x48, "Sound Controller 3"},
        {0x79, "Controller Reset"},  {0x7E, "Mono On/ Poly Off"}, {0x7F, "Poly On / Mono Off"}, {48, "Controller 48"},
        {255, "Controller 255"}};
    for (const auto& [b, name] : controllers) EXPECT_EQ(getName(cc, static_cast<std::uint8_t>(b)), name);
    named = 0;
    // rfind with position 0 can match only at the start, so this is a starts-with test for the
    // fallback prefix.
    for (int b = 0; b < 256; ++b) named += getName(cc, static_cast<std::uint8_t>(b)).rfind("Controller ", 0) != 0;
    EXPECT_EQ(named, 57 - 1) << "57 names, one of which (\"Controller Reset\") starts like the fallback";

    const auto meta = METATags::META_TEXTf;
    // An unknown meta byte such as 0x0A gets "Meta Unknown", and so does 0xFF even though it is
    // META_UNKNOWN's raw value.
    const std::pair<int, const char*> metas[] = {{0x00, "Meta Sequencer Number"}, {0x20, "Meta Channel Preix"},
                                                 {0x54, "Meta SMTPE Offset"},     {0x59, "Meta Kex"},
                                                 {0x0A, "Meta Unknown"},          {0xF1, "Meta Extended Note"},
                                                 {0xFF, "Meta Unknown"}};
    for (const auto& [b, name] : metas) EXPECT_EQ(getName(meta, static_cast<std::uint8_t>(b)), name);

    // getHex also ignores its first argument and formats the second enumerator's raw value as "0x"
    // followed by two zero-padded hex digits.
    EXPECT_EQ(getHex(MIDIStatus::Stop, MIDIStatus::NoteOn), "0x90");
    EXPECT_EQ(getHex(cc, MIDIControllers::Hold1), "0x40");
    EXPECT_EQ(getHex(cc, MIDIControllers::BankSelectMSB), "0x00");
}

TEST(MIDINotesTest, PitchClassesTableAndOctave) {
    // getName maps pitch classes 0..11 and returns the empty string for anything outside that
    // range, negative or 12 and above.
    const std::pair<std::int64_t, const char*> names[] = {{0, "C"}, {1, "C#"}, {11, "B"}, {12, ""}, {-1, ""}, {100, ""}};
    for (const auto& [pc, name] : names) EXPECT_EQ(EnumMIDINotes::getName(pc), name);
    EXPECT_EQ(EnumMIDINotes::fromRawValue(10), EnumMIDINotes::A_);
    EXPECT_EQ(EnumMIDINotes::fromRawValue(12), std::nullopt);
    // This isBlackKey takes a string: "#" counts as a black key, but the flat spelling "Bb" does
    // not.
    EXPECT_TRUE(EnumMIDINotes::isBlackKey("#"));
    EXPECT_FALSE(EnumMIDINotes::isBlackKey("Bb"));

    // In the shared table, index is the key, noteIndex is key % 12 and octaveIndex is key / 12 -
    // 2. Key 69 is therefore pitch class 9 in octave 3, named "A3".
    const auto& table = MIDINotes::sharedInstance().notes;
    ASSERT_EQ(table.size(), 128u);
    for (std::int64_t i = 0; i < 128; ++i) {
        EXPECT_EQ(table[static_cast<std::size_t>(i)]->index, i);
        EXPECT_EQ(table[static_cast<std::size_t>(i)]->noteIndex, i % 12);
        EXPECT_EQ(table[static_cast<std::size_t>(i)]->octaveIndex, i / 12 - 2);
    }
    EXPECT_EQ(table[69]->name, "A3");
    EXPECT_FALSE(table[60]->isSharp());
    EXPECT_TRUE(table[61]->isSharp());

    // A default octave holds twelve notes, with octaveIndex 2 and bare pitch-class names that
    // carry no octave digit.
    MIDIOctave octave;
    ASSERT_EQ(octave.notes.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(octave.notes[i]->octaveIndex, 2);
        EXPECT_EQ(octave.notes[i]->index, static_cast<std::int64_t>(i));
        EXPECT_EQ(octave.notes[i]->name, EnumMIDINotes::getName(static_cast<std::int64_t>(i)));
    }
}

TEST(MIDINotesTest, TransposeWrapsOnceAndCountsOctavesFromZero) {
    struct Case {
        std::int64_t start;  // -1 = a fresh note
        std::int64_t by;
        std::int64_t index, noteIndex, octaveIndex;
        const char* name;
    };
    // Sums wrap by one 128: 120 + 10 = 130 becomes 2, 127 + 127 = 254 becomes 126, and 60 - 61 =
    // -1 becomes 127. After a transpose the octave counts from 0 as index / 12 (60 gives 5, not
    // 3), and the name is the bare pitch class. A shift of ±128 leaves all four fields untouched,
    // and a fresh note shifted by 0 comes out at key 127.
    const Case cases[] = {
        {-1, 0, 127, 7, 10, "G"},   {120, 10, 2, 2, 0, "D"},   {127, 127, 126, 6, 10, "F#"},
        {60, 0, 60, 0, 5, "C"},     {60, -61, 127, 7, 10, "G"}, {0, -1, 127, 7, 10, "G"},
        {60, 128, 60, 0, 3, "C3"},  {60, -128, 60, 0, 3, "C3"},  // ignored: unchanged, name included
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " by " << c.by);
        MIDINote n;
        if (c.start >= 0) {
            // The fields are copied into a separate note so that transpose never changes the
            // shared table.
            const auto& src = *MIDINotes::sharedInstance().notes[static_cast<std::size_t>(c.start)];
            n.index = src.index;
            n.noteIndex = src.noteIndex;
            n.octaveIndex = src.octaveIndex;
            n.name = src.name;
        }
        n.transpose(c.by);
        EXPECT_EQ(std::tuple(n.index, n.noteIndex, n.octaveIndex, n.name),
                  std::tuple(c.index, c.noteIndex, c.octaveIndex, std::string(c.name)));
    }
    // The test requires an index at INT64_MAX to keep its value after transpose(5).
    MIDINote far;
    far.index = INT64_MAX;
    far.transpose(5);
    EXPECT_EQ(far.index, INT64_MAX) << "no overflow";
}

}  // namespace
