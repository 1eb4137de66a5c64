/*
 * Builds the 168 chord rules and matches groups of notes against them. makeRules runs from the
 * constructor. findMatches reduces the notes with reduceToOctave, keeps each rule whose leading
 * tones are those pitch classes, and records which kept rule has no further tones; getExactMatch
 * reads that back. transpose lays notes onto a rule's tones. opattern_, keys_ and exactMatch_ hold
 * the results of the last call.
 */
#include "midi/model/ChordRules.h"

#include <algorithm>

#include "midi/model/EnumMIDIChords.h"
#include "midi/model/MIDINotes.h"
#include "platform/foundation/LineSink.h"

namespace {

// n brought into 0..127 by whole steps of 127, as repeated subtraction/addition would.
std::int64_t foldInto127(std::int64_t n) {
    // Example: 200 needs (73 + 126) / 127 = 1 step and gives 73; 255 needs 2 steps and gives 1.
    // Unsigned arithmetic keeps the negation of the most negative int64 from overflowing.
    if (n > 127) {
        const std::uint64_t steps = (static_cast<std::uint64_t>(n) - 127 + 126) / 127;
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(n) - steps * 127);
    }
    if (n < 0) {
        const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(n);
        // Example: −1 takes one step and gives 126; −127 gives 0.
        const std::uint64_t steps = (magnitude + 126) / 127;
        return static_cast<std::int64_t>(steps * 127 - magnitude);
    }
    return n;
}

}  // namespace

ChordRules::ChordRules() { makeRules(); }

void ChordRules::makeRules() {
    std::int64_t counter = 0;
    // Only the first 14 dictionary chords are used, and their intervals all lie in 0..11, so
    // adding the root modulo 12 keeps every tone a pitch class. D major: c = 2, r = 2, tones {2,
    // 6, 9}, index 26.
    for (std::int64_t c = 0; c < EnumMIDIChords::NUMBEROFCHORDSINKEY; ++c) {
        for (std::int64_t r = 0; r < 12; ++r) {
            auto rule = std::make_shared<ChordRule>();
            rule->index = counter++;
            auto tones = EnumMIDIChords::getRule(c);
            // An empty rule gives its index back, so the indices of the stored rules stay
            // consecutive.
            if (tones.empty()) {
                --counter;
                continue;
            }
            // Tones keep their chord order, so they need not ascend: A major becomes {9, 1, 4}.
            for (auto& t : tones) t = (t + r) % 12;
            rule->rule = std::move(tones);
            rule->shortName = EnumMIDINotes::getName(r) + EnumMIDIChords::getShortName(c);
            rule->longName = EnumMIDINotes::getName(r) + " " + EnumMIDIChords::getLongName(c);
            rules.push_back(std::move(rule));
        }
    }
}

ChordRules::RuleList ChordRules::findMatches(const std::vector<std::int64_t>& notes) {
    // Reset first, so an empty input or a call with no match leaves -1 rather than the previous
    // call's position.
    exactMatch_ = -1;
    RuleList result;
    if (notes.empty()) return result;
    const auto reduced = reduceToOctave(notes);
    if (reduced.empty()) return result;
    const std::size_t n = reduced.size();
    for (const auto& rule : rules) {
        const auto& tones = rule->rule;
        // The first n tones of a rule are distinct and must all lie in the n distinct reduced
        // classes, so the two sets are equal. Notes 62, 66, 69 reduce to {2, 6, 9}: D major (26),
        // D 6th (110) and D 7th (134) match, and D major, having exactly three tones, becomes the
        // exact match at position 0.
        if (tones.size() < n) continue;
        const bool matches = std::all_of(tones.begin(), tones.begin() + static_cast<std::ptrdiff_t>(n), [&](auto t) {
            return std::find(reduced.begin(), reduced.end(), t) != reduced.end();
        });
        if (!matches) continue;
        // A later rule with exactly n tones overwrites the position, so the last one wins.
        if (tones.size() == n) exactMatch_ = static_cast<std::int64_t>(result.size());
        result.push_back(rule);
    }
    return result;
}

std::optional<std::shared_ptr<ChordRule>> ChordRules::getExactMatch(const RuleList& values) const {
    // The position belongs to the last findMatches result; for another list it gives nullopt only
    // when out of that list's range.
    if (exactMatch_ < 0 || exactMatch_ >= static_cast<std::int64_t>(values.size())) return std::nullopt;
    return values[static_cast<std::size_t>(exactMatch_)];
}

std::vector<std::int64_t> ChordRules::reduceToOctave(const std::vector<std::int64_t>& notes) {
    if (notes.empty()) {
        writeLine("Warning: The notes array is empty.");
        return {};
    }
    opattern_.fill(0);
    // Folding by 127 can change the pitch class of an out-of-range note: 200 becomes 73, class 1,
    // rather than 200 % 12 = 8.
    for (const auto note : notes) ++opattern_[static_cast<std::size_t>(foldInto127(note) % 12)];
    std::vector<std::int64_t> out;
    for (std::int64_t pc = 0; pc < 12; ++pc) {
        if (opattern_[static_cast<std::size_t>(pc)] > 0) out.push_back(pc);
    }
    return out;
}

std::vector<std::int64_t> ChordRules::transpose(const ChordRule& rule, const std::vector<std::int64_t>& notes) {
    keys_.fill(0);
    const auto& tones = rule.rule;
    if (tones.empty()) return {};
    std::size_t k = 0;
    // Cycles through the tones once per note, so only the first notes.size() tones (repeated when
    // there are more notes than tones) become candidates in every octave.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto tone = tones[k];
        if (tone >= 0 && tone <= 11) {
            for (std::int64_t m = tone; m < 128; m += 12) keys_[static_cast<std::size_t>(m)] = 1;
        }
        if (++k == tones.size()) k = 0;
    }
    for (const auto n : notes) {
        if (n < 0 || n > 127) continue;
        // Each note claims the lowest free candidate at or above it; a note with none left above
        // it claims nothing, so the result can be shorter than notes. For D major with notes 60
        // and 64, classes 2 and 6 are marked; 60 claims 62 and 64 claims 66.
        for (std::int64_t m = n; m < 128; ++m) {
            if (keys_[static_cast<std::size_t>(m)] == 1) {
                keys_[static_cast<std::size_t>(m)] = 2;
                break;
            }
        }
    }
    std::vector<std::int64_t> out;
    for (std::int64_t m = 0; m < 128; ++m) {
        if (keys_[static_cast<std::size_t>(m)] == 2) out.push_back(m);
    }
    return out;
}

void ChordRules::dumpout() const {
    writeLine("The count of chord rules is: " + std::to_string(rules.size()));
    for (const auto& r : rules) writeLine(std::to_string(r->index) + ": " + r->shortName + ", " + r->longName);
}
