// The chord matcher of the MIDI library. ChordRules builds one ChordRule for each of the first
// 14 dictionary chords on each of the 12 roots (168 rules, index = chord × 12 + root), finds the
// rules whose leading tones are the pitch classes of a group of notes (naming the exact match),
// reduces notes to pitch classes and fits notes onto the tones of a rule. Results of the last
// call stay in the object, so one instance is used by one thread at a time; messages and
// `dumpout` go straight to standard output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ChordRule {
public:
    virtual ~ChordRule() = default;
    std::int64_t index = -1;
    std::string shortName;
    std::string longName;
    std::int64_t inversion = 0;
    // The chord's tones as pitch classes, root first (D major: 2, 6, 9).
    std::vector<std::int64_t> rule;
};

class ChordRules {
public:
    using RuleList = std::vector<std::shared_ptr<ChordRule>>;

    // The 168 rules.
    ChordRules();
    virtual ~ChordRules() = default;

    RuleList rules;

    // Appends the 168 rules (a second call appends 168 more, numbered from 0 again).
    void makeRules();
    // The rules whose first n tones are exactly the n pitch classes of `notes`, in rule order
    // (the matcher's own objects). Sets the exact-match position (the last rule with exactly n
    // tones) and, for non-empty notes, the octave pattern.
    RuleList findMatches(const std::vector<std::int64_t>& notes);
    // Position of the exact match in the last findMatches result; -1 when none.
    std::int64_t getMatchingIndex() const { return exactMatch_; }
    std::optional<std::shared_ptr<ChordRule>> getExactMatch(const RuleList& values) const;
    // The distinct pitch classes of `notes`, ascending; counts them per class. Notes above 127
    // (below 0) are brought into range by steps of 127. An empty list prints a warning.
    std::vector<std::int64_t> reduceToOctave(const std::vector<std::int64_t>& notes);
    std::array<std::int64_t, 12> getOctavePattern() const { return opattern_; }
    // Fits `notes` onto the tones of `rule`: each note (0..127; others skipped) claims the
    // lowest free candidate key at or above it; the claimed keys, ascending. An empty rule
    // gives an empty result.
    std::vector<std::int64_t> transpose(const ChordRule& rule, const std::vector<std::int64_t>& notes);
    // Marks of the last transpose: 0 none, 1 free candidate, 2 claimed.
    std::array<std::int64_t, 128> getCurrentKeys() const { return keys_; }
    // "The count of chord rules is: N", then "index: shortName, longName" per rule.
    void dumpout() const;

private:
    std::int64_t exactMatch_ = -1;
    std::array<std::int64_t, 12> opattern_{};
    std::array<std::int64_t, 128> keys_{};
};
