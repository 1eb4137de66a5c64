/*
 * Tests the chord dictionary and the rule set built from it, using known interval and index tables
 * as the expected values. The dictionary maps a chord number to a short name, a long name and a
 * rule: semitone offsets from the root, starting at 0. ChordRules builds one rule per chord type
 * and root. findMatches lists every rule whose tones cover the played pitch classes, and records
 * the position of an exact match, which getExactMatch then reads. MidiTranscript captures logged
 * lines, so tests can check which calls warn and which stay silent.
 */
#include "midi/model/ChordRules.h"
#include "midi/model/EnumMIDIChords.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/MidiTranscript.h"

namespace {

using Ints = std::vector<std::int64_t>;
using testing_support::MidiTranscript;

// Reduces a match list to the index of each rule, in list order, so it can be compared with a
// plain expected vector.
Ints indexes(const ChordRules::RuleList& rules) {
    Ints out;
    for (const auto& r : rules) out.push_back(r->index);
    return out;
}

TEST(ChordDictionaryTest, LookupsAndLimits) {
    EXPECT_EQ(EnumMIDIChords::getShortName(2), "M");
    EXPECT_EQ(EnumMIDIChords::getLongName(2), "Major");
    EXPECT_EQ(EnumMIDIChords::getRule(2), (Ints{0, 4, 7}));
    EXPECT_EQ(EnumMIDIChords::getRule(0), Ints{0});
    EXPECT_EQ(EnumMIDIChords::getShortName(0), "8");
    EXPECT_EQ(EnumMIDIChords::getLongName(0), "key");
    EXPECT_EQ(EnumMIDIChords::getRule(102), (Ints{0, 3, 7, 10, 13, 18, 21}));
    EXPECT_EQ(EnumMIDIChords::getRule(100), (Ints{0, 3, 8, 10, 14, 18, 21})) << "kept as the dictionary has it";
    EXPECT_EQ(EnumMIDIChords::getShortName(62), "n11");
    // Numbers just below and above the table's range, and a far one, must all come back empty
    // rather than fail.
    for (const std::int64_t outside : {-1, 103, 1000}) {
        EXPECT_TRUE(EnumMIDIChords::getRule(outside).empty());
        EXPECT_EQ(EnumMIDIChords::getShortName(outside), "");
        EXPECT_EQ(EnumMIDIChords::getLongName(outside), "");
    }
    // Every one of the 103 entries must start at its root 0, rise strictly and repeat no offset.
    for (std::int64_t i = 0; i < 103; ++i) {
        const auto rule = EnumMIDIChords::getRule(i);
        ASSERT_FALSE(rule.empty()) << i;
        EXPECT_EQ(rule.front(), 0) << i;
        EXPECT_TRUE(std::is_sorted(rule.begin(), rule.end())) << i;
        EXPECT_EQ(std::set<std::int64_t>(rule.begin(), rule.end()).size(), rule.size()) << i;
    }
    // Equal rules under different names, as listed.
    for (const auto& [a, b] : std::vector<std::pair<int, int>>{{35, 46}, {36, 49}, {37, 53}, {38, 56}, {39, 60},
                                                               {61, 68}, {62, 73}, {63, 76}, {64, 80}, {82, 89},
                                                               {83, 94}, {84, 97}, {85, 101}})
        EXPECT_EQ(EnumMIDIChords::getRule(a), EnumMIDIChords::getRule(b)) << a << "/" << b;
    // 14 and 25 each come back 12 lower, 7 is unchanged and -3 has no counterpart, with the result
    // in ascending order.
    EXPECT_EQ(EnumMIDIChords::limitToOctave({14, -3, 7, 25}), (Ints{2, 7, 13}));
    EXPECT_TRUE(EnumMIDIChords::limitToOctave({}).empty());
    // 14 is the highest raw value accepted, so there are fourteen chord types in a key; the 168
    // rules below are these fourteen types times twelve roots.
    EXPECT_EQ(EnumMIDIChords::fromRawValue(14), EnumMIDIChords::NUMBEROFCHORDSINKEY);
    EXPECT_EQ(EnumMIDIChords::fromRawValue(15), std::nullopt);
}

// Intervals of the common chord types by their music-theory definition (semitones: m3 = 3,
// M3 = 4, d5 = 6, P5 = 7, A5 = 8, M6 = 9, m7 = 10, M7 = 11, M9 = 14, P11 = 17, M13 = 21).
TEST(ChordDictionaryTest, CommonChordsHaveTheirTheoryIntervals) {
    // d7 and M6 are both 9 semitones, so the diminished seventh and the sixth share an offset.
    constexpr int m3 = 3, M3 = 4, P4 = 5, d5 = 6, P5 = 7, A5 = 8, M2 = 2, M6 = 9, d7 = 9, m7 = 10, M7 = 11, M9 = 14,
                  m9 = 13, P11 = 17, M13 = 21;
    struct Case {
        int index;
        const char* symbol;
        Ints intervals;
    };
    const Case cases[] = {
        {1, "5", {0, P5}},
        {2, "M", {0, M3, P5}},
        {3, "m", {0, m3, P5}},
        {4, "o", {0, m3, d5}},
        {5, "+", {0, M3, A5}},
        {6, "sus2", {0, M2, P5}},
        {7, "sus4", {0, P4, P5}},
        {9, "6", {0, M3, P5, M6}},
        {10, "m6", {0, m3, P5, M6}},
        {11, "7", {0, M3, P5, m7}},
        {12, "m7", {0, m3, P5, m7}},
        {13, "o7", {0, m3, d5, d7}},
        {14, "M7", {0, M3, P5, M7}},
        {16, "add9", {0, M3, P5, M9}},
        {26, "m7-5", {0, m3, d5, m7}},
        {35, "9", {0, M3, P5, m7, M9}},
        {37, "-9", {0, M3, P5, m7, m9}},
        {42, "M9", {0, M3, P5, M7, M9}},
        {61, "11", {0, M3, P5, m7, M9, P11}},
        {82, "13", {0, M3, P5, m7, M9, P11, M13}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EnumMIDIChords::getShortName(c.index), c.symbol);
        EXPECT_EQ(EnumMIDIChords::getRule(c.index), c.intervals) << c.symbol;
    }
}

TEST(ChordRulesTest, BuildsOneRulePerChordAndRoot) {
    ChordRules rules;
    // A rule's index is chord type times 12 plus root, so 26 = 2*12+2 is D Major, with tones {2,
    // 6, 9}.
    ASSERT_EQ(rules.rules.size(), 168u);
    for (std::size_t i = 0; i < 168; ++i) {
        EXPECT_EQ(rules.rules[i]->index, static_cast<std::int64_t>(i));
        EXPECT_EQ(rules.rules[i]->inversion, 0);
    }
    struct Case {
        int index;
        const char* shortName;
        const char* longName;
        Ints tones;
    };
    // Tones stay in root-first order, wrapped into 0..11 rather than sorted, as Gsus4 {7, 0, 2}
    // shows.
    const Case cases[] = {{0, "C8", "C key", {0}},
                          {24, "CM", "C Major", {0, 4, 7}},
                          {26, "DM", "D Major", {2, 6, 9}},
                          {91, "Gsus4", "G Suspended 4th", {7, 0, 2}},
                          {167, "Bo7", "B Diminished 7th", {11, 2, 5, 8}}};
    for (const auto& c : cases) {
        const auto& r = *rules.rules[static_cast<std::size_t>(c.index)];
        EXPECT_EQ(std::tuple(r.shortName, r.longName, r.rule), std::tuple(std::string(c.shortName), std::string(c.longName), c.tones));
    }
    // A second makeRules call appends another full set instead of replacing the first, so the
    // indexes restart at 0 from position 168.
    rules.makeRules();
    ASSERT_EQ(rules.rules.size(), 336u);
    EXPECT_EQ(rules.rules[168]->index, 0);
    EXPECT_EQ(rules.rules[335]->index, 167);
}

TEST(ChordRulesTest, FindMatchesNamesTheExactMatch) {
    struct Case {
        Ints notes;
        Ints matches;
        std::int64_t exact;
    };
    // The exact value is a position in the match list, not a rule index. C6 (108) and Am7 (153)
    // both hold exactly {0, 4, 7, 9}, and the expected position is 1, the later one. Likewise C+,
    // E+ and G#+ all hold {0, 4, 8}, and the expected position is 2. A single C matches all
    // fourteen chord types rooted on C.
    const Case cases[] = {
        {{60, 64, 67}, {24, 108, 132}, 0},
        {{64, 67, 72}, {24, 108, 132}, 0},
        {{48, 52, 55, 60}, {24, 108, 132}, 0},
        {{60}, {0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132, 144, 156}, 0},
        {{60, 64, 68}, {60, 64, 68}, 2},
        {{61, 65}, {25, 61, 97, 109, 133}, -1},
        {{60, 64, 67, 70}, {132}, 0},
        {{60, 67}, {12, 91}, 0},
        {{60, 64}, {24, 60, 96, 108, 132}, -1},
        {{60, 64, 67, 69}, {108, 153}, 1},
        {{60, 61, 62}, {}, -1},
    };
    ChordRules rules;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.notes));
        const auto found = rules.findMatches(c.notes);
        EXPECT_EQ(indexes(found), c.matches);
        EXPECT_EQ(rules.getMatchingIndex(), c.exact);
        const auto exact = rules.getExactMatch(found);
        EXPECT_EQ(exact.has_value(), c.exact >= 0);
        if (exact) {
            EXPECT_EQ(*exact, found[static_cast<std::size_t>(c.exact)]) << "the matcher's own object";
        }
    }
    rules.findMatches({48, 52, 55, 60});
    // The pattern counts notes per pitch class across octaves: 48 and 60 both add to C, giving 2.
    EXPECT_EQ(rules.getOctavePattern(), (std::array<std::int64_t, 12>{2, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}));
    // The position stored by the last findMatches is 0, which lies past the end of an empty list.
    EXPECT_EQ(rules.getExactMatch({}), std::nullopt) << "position beyond the list";
}

TEST(ChordRulesTest, EmptyNotesAndOctaveReduction) {
    MidiTranscript log;
    ChordRules rules;
    rules.findMatches({60, 64});
    const auto pattern = rules.getOctavePattern();
    // Empty input clears the matching index to -1 but leaves the earlier octave pattern in place.
    EXPECT_TRUE(rules.findMatches({}).empty());
    EXPECT_EQ(rules.getMatchingIndex(), -1);
    EXPECT_TRUE(log.take().empty()) << "no message for findMatches";
    EXPECT_EQ(rules.getOctavePattern(), pattern) << "pattern untouched";
    EXPECT_TRUE(rules.reduceToOctave({}).empty());
    // take() returns what was logged since the previous take, so only the reduceToOctave call
    // appears here.
    EXPECT_EQ(log.take(), std::vector<std::string>{"Warning: The notes array is empty."});

    struct Case {
        Ints notes;
        Ints classes;
    };
    // Out-of-range notes are shifted by multiples of 127 into 0..127 before the pitch class is
    // taken: 128 becomes 1, 254 becomes 127 and then 7, and -1 becomes 126 and then 6. The
    // INT64_MAX case computes the same stepping in closed form.
    const Case cases[] = {{{128}, {1}},     {{-1}, {6}},     {{255}, {1}},    {{254}, {7}},
                          {{-128}, {6}},    {{127, 0}, {0, 7}}, {{INT64_MAX}, {(INT64_MAX - 127 * ((INT64_MAX - 1) / 127)) % 12}},
                          {{INT64_MIN}, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.notes));
        const auto reduced = rules.reduceToOctave(c.notes);
        if (c.classes.empty()) {
            EXPECT_EQ(reduced.size(), 1u) << "any pitch class, no hang and no overflow";
        } else {
            EXPECT_EQ(reduced, c.classes);
        }
    }
}

TEST(ChordRulesTest, TransposeFitsNotesOntoTheRuleTones) {
    struct Case {
        int rule;
        Ints notes;
        Ints result;
    };
    // Each note moves up to a tone of the rule and the result comes back sorted. Under C Major, 61
    // lands on 64, and three 60s spread onto 60, 64 and 67.
    const Case cases[] = {
        {26, {60, 64, 67}, {62, 66, 69}},
        {26, {67, 64, 60}, {62, 66, 69}},
        {26, {60, 64}, {62, 66}},
        {24, {60, 61}, {60, 64}},
        {24, {60, 60, 60}, {60, 64, 67}},
        {132, {60, 64, 67}, {60, 64, 67}},
        {0, {127}, {}},
        {0, {}, {}},
        {24, {-5, 60, 128, 500}, {60}},  // notes outside 0..127 are skipped
    };
    ChordRules rules;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.notes));
        EXPECT_EQ(rules.transpose(*rules.rules[static_cast<std::size_t>(c.rule)], c.notes), c.result);
        // The current keys hold one entry per MIDI note, 0..127, and each note in the result is
        // marked 2.
        const auto keys = rules.getCurrentKeys();
        EXPECT_EQ(std::count(keys.begin(), keys.end(), 2), static_cast<long>(c.result.size()));
    }
    rules.transpose(*rules.rules[0], {});
    const auto keys = rules.getCurrentKeys();
    // Each transpose resets the keys, so an empty result leaves all 128 entries at 0.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 0), 128);

    ChordRule empty;
    EXPECT_TRUE(rules.transpose(empty, {60, 64}).empty()) << "no tones, no division by zero";
    ChordRule odd;
    odd.rule = {-3, 40};
    EXPECT_TRUE(rules.transpose(odd, {60, 64}).empty()) << "tones outside 0..11 mark no key";
}

TEST(ChordRulesTest, DumpListsEveryRule) {
    MidiTranscript log;
    ChordRules rules;
    rules.dumpout();
    const auto lines = log.take();
    // One header line plus one line per rule, 168 + 1, each written as "index: shortName,
    // longName".
    ASSERT_EQ(lines.size(), 169u);
    EXPECT_EQ(lines[0], "The count of chord rules is: 168");
    EXPECT_EQ(lines[1], "0: C8, C key");
    EXPECT_EQ(lines[27], "26: DM, D Major");
    EXPECT_EQ(lines[168], "167: Bo7, B Diminished 7th");
}

}  // namespace
