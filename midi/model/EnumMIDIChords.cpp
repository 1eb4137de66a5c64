/*
 * Holds the chord dictionary as a single table of 103 entries, built on first use, and answers
 * index look-ups from it. An index outside 0..102 gives an empty name or rule rather than failing.
 * fromRawValue separately maps raw values onto the enum cases. limitToOctave is a stand-alone
 * helper that pulls interval values down toward one octave.
 */
#include "midi/model/EnumMIDIChords.h"

#include <array>

namespace {

// A single dictionary entry. The names point at string literals, which live for the whole program,
// so the table can hold bare pointers.
struct Chord {
    const char* shortName;
    const char* longName;
    // Semitones above the root in ascending order, with the root 0 first; values above 11 (13, 14,
    // 15, 17, 18, 21) lie in the next octave.
    std::vector<std::int64_t> rule;
};

// Index 100 ("m13#11-5") is kept as the dictionary has it, with the augmented fifth (8).
const std::vector<Chord>& dictionary() {
    // A function-local static is built once, on the first call; C++ makes concurrent first calls
    // wait for that single initialization, and later calls share the same table. An entry's
    // position in the list is the index every look-up uses. Inserting or reordering entries
    // therefore renumbers the chords and changes which ones ChordRules builds from (the first 14,
    // whose intervals all lie in 0..11).
    static const std::vector<Chord> chords = {
        {"8", "key", {0}},  // 0
        {"5", "5th", {0, 7}},  // 1
        {"M", "Major", {0, 4, 7}},  // 2
        {"m", "Minor", {0, 3, 7}},  // 3
        {"o", "Diminished", {0, 3, 6}},  // 4
        {"+", "Augmented", {0, 4, 8}},  // 5
        {"sus2", "Suspended 2nd", {0, 2, 7}},  // 6
        {"sus4", "Suspended 4th", {0, 5, 7}},  // 7
        {"-5", "Flat 5th", {0, 4, 6}},  // 8
        {"6", "6th", {0, 4, 7, 9}},  // 9
        {"m6", "Minor 6th", {0, 3, 7, 9}},  // 10
        {"7", "7th", {0, 4, 7, 10}},  // 11
        {"m7", "Minor 7th", {0, 3, 7, 10}},  // 12
        {"o7", "Diminished 7th", {0, 3, 6, 9}},  // 13
        {"M7", "Major 7th", {0, 4, 7, 11}},  // 14
        {"m,M7", "Minor, Major 7th", {0, 3, 7, 11}},  // 15
        {"add9", "Added 9th", {0, 4, 7, 14}},  // 16
        {"madd9", "Minor Added 9th", {0, 3, 7, 14}},  // 17
        {"add11", "Added 11th", {0, 4, 7, 17}},  // 18
        {"madd11", "Minor Added 11th", {0, 3, 7, 17}},  // 19
        {"add13", "Added 13th", {0, 4, 7, 21}},  // 20
        {"madd13", "Minor Added 13th", {0, 3, 7, 21}},  // 21
        {"7sus2", "7th Suspended 2nd", {0, 2, 7, 10}},  // 22
        {"7sus4", "7th Suspended 4th", {0, 5, 7, 10}},  // 23
        {"7-5", "7th -5", {0, 4, 6, 10}},  // 24
        {"7+5", "7th +5", {0, 4, 8, 10}},  // 25
        {"m7-5", "Minor 7th -5", {0, 3, 6, 10}},  // 26
        {"m7+5", "Minor 7th +5", {0, 3, 8, 10}},  // 27
        {"M7sus2", "Major 7th Suspended 2nd", {0, 2, 7, 11}},  // 28
        {"M7sus4", "Major 7th Suspended 4th", {0, 5, 7, 11}},  // 29
        {"M7-5", "Major 7th -5", {0, 4, 6, 11}},  // 30
        {"M7+5", "Major 7th +5", {0, 4, 8, 11}},  // 31
        {"m,M7-5", "Minor, Major 7th -5", {0, 3, 6, 11}},  // 32
        {"m,M7+5", "Minor, Major 7th +5", {0, 3, 8, 11}},  // 33
        {"7/6", "Seven-Six", {0, 4, 7, 9, 10}},  // 34
        {"9", "9th", {0, 4, 7, 10, 14}},  // 35
        {"m9", "Minor 9th", {0, 3, 7, 10, 14}},  // 36
        {"-9", "Flat 9th", {0, 4, 7, 10, 13}},  // 37
        {"m-9", "Minor Flat 9th", {0, 3, 7, 10, 13}},  // 38
        {"+9", "Augmented 9th", {0, 4, 7, 10, 15}},  // 39
        {"9/6", "Nine-Six", {0, 4, 7, 9, 14}},  // 40
        {"m9/6", "Minor Nine Six", {0, 3, 7, 9, 14}},  // 41
        {"M9", "Major 9th", {0, 4, 7, 11, 14}},  // 42
        {"9sus4", "9th Suspended 4th", {0, 5, 7, 10, 14}},  // 43
        {"9-5", "9th -5", {0, 4, 6, 10, 14}},  // 44
        {"9+5", "9th +5", {0, 4, 8, 10, 14}},  // 45
        {"97", "9th 7", {0, 4, 7, 10, 14}},  // 46
        {"m9-5", "Minor 9th -5", {0, 3, 6, 10, 14}},  // 47
        {"m9+5", "Minor 9th +5", {0, 3, 8, 10, 14}},  // 48
        {"m97", "Minor 9th", {0, 3, 7, 10, 14}},  // 49
        {"-9sus4", "Flat 9th Suspended 4th", {0, 5, 7, 10, 13}},  // 50
        {"-9-5", "Flat 9th -5", {0, 4, 6, 10, 13}},  // 51
        {"-9+5", "Flat 9th +5", {0, 4, 8, 10, 13}},  // 52
        {"-97", "Flat 9th 7", {0, 4, 7, 10, 13}},  // 53
        {"m-9-5", "Minor Flat 9th -5", {0, 3, 6, 10, 13}},  // 54
        {"m-9+5", "Minor Flat 9th +5", {0, 3, 8, 10, 13}},  // 55
        {"m-97", "Minor Flat 9th 7", {0, 3, 7, 10, 13}},  // 56
        {"9sus4", "Augmented 9th sus4", {0, 5, 7, 10, 15}},  // 57
        {"9+-5", "Augmented 9th -5", {0, 4, 6, 10, 15}},  // 58
        {"9++5", "Augmented 9th +5", {0, 4, 8, 10, 15}},  // 59
        {"9+7", "Augmented 9th 7", {0, 4, 7, 10, 15}},  // 60
        {"11", "11th", {0, 4, 7, 10, 14, 17}},  // 61
        {"n11", "Minor 11th", {0, 3, 7, 10, 14, 17}},  // 62
        {"11+", "Augmented 11th", {0, 4, 7, 10, 14, 18}},  // 63
        {"m11+", "Minor Augmented 11th", {0, 3, 7, 10, 14, 18}},  // 64
        {"M11", "Major 11th", {0, 4, 7, 11, 14, 17}},  // 65
        {"11-5", "11th -5", {0, 4, 6, 10, 14, 17}},  // 66
        {"11+5", "11th +5", {0, 4, 8, 10, 14, 17}},  // 67
        {"117", "11th 7", {0, 4, 7, 10, 14, 17}},  // 68
        {"11-9", "11th -9", {0, 4, 7, 10, 13, 17}},  // 69
        {"11+9", "11th +9", {0, 4, 7, 10, 15, 17}},  // 70
        {"m11-5", "Minor 11th -5", {0, 3, 6, 10, 14, 17}},  // 71
        {"m11+5", "Minor 11th +5", {0, 3, 8, 10, 14, 17}},  // 72
        {"m117", "Minor 11th 7", {0, 3, 7, 10, 14, 17}},  // 73
        {"m11-9", "Minor 11th -9", {0, 3, 7, 10, 13, 17}},  // 74
        {"11++5", "Augmented 11th +5", {0, 4, 8, 10, 14, 18}},  // 75
        {"11+7", "Augmented 11th 7", {0, 4, 7, 10, 14, 18}},  // 76
        {"11+-9", "Augmented 11th -9", {0, 4, 7, 10, 13, 18}},  // 77
        {"11++9", "Augmented 11th +9", {0, 4, 7, 10, 15, 18}},  // 78
        {"m11++5", "Minor Augmented 11th +5", {0, 3, 8, 10, 14, 18}},  // 79
        {"m11+7", "Minor Augmented 11th 7", {0, 3, 7, 10, 14, 18}},  // 80
        {"m11+-9", "Minor Augmented 11th -9", {0, 3, 7, 10, 13, 18}},  // 81
        {"13", "13th", {0, 4, 7, 10, 14, 17, 21}},  // 82
        {"m13", "Minor 13th", {0, 3, 7, 10, 14, 17, 21}},  // 83
        {"13#11", "13th Augmented 11th", {0, 4, 7, 10, 14, 18, 21}},  // 84
        {"m13#11", "Minor 13th Augmented 11th", {0, 3, 7, 10, 14, 18, 21}},  // 85
        {"M13", "Major 13th", {0, 4, 7, 11, 14, 17, 21}},  // 86
        {"13-5", "13th -5", {0, 4, 6, 10, 14, 17, 21}},  // 87
        {"13+5", "13th +5", {0, 4, 8, 10, 14, 17, 21}},  // 88
        {"137", "13th 7", {0, 4, 7, 10, 14, 17, 21}},  // 89
        {"13-9", "13th -9", {0, 4, 7, 10, 13, 17, 21}},  // 90
        {"13+9", "13th +9", {0, 4, 7, 10, 15, 17, 21}},  // 91
        {"m13-5", "Minor 13th -5", {0, 3, 6, 10, 14, 17, 21}},  // 92
        {"m13+5", "Minor 13th +5", {0, 3, 8, 10, 14, 17, 21}},  // 93
        {"m137", "Minor 13th 7", {0, 3, 7, 10, 14, 17, 21}},  // 94
        {"m13-9", "Minor 13th -9", {0, 3, 7, 10, 13, 17, 21}},  // 95
        {"13#11+5", "13th Augmented 11th +5", {0, 4, 8, 10, 14, 18, 21}},  // 96
        {"13#117", "13th Augmented 11th 7", {0, 4, 7, 10, 14, 18, 21}},  // 97
        {"13#11-9", "13th Augmented 11th -9", {0, 4, 7, 10, 13, 18, 21}},  // 98
        {"13#11+9", "13th Augmented 11th +9", {0, 4, 7, 10, 15, 18, 21}},  // 99
        {"m13#11-5", "Minor 13th Augmented 11th -5", {0, 3, 8, 10, 14, 18, 21}},  // 100
        {"m13#117", "Minor 13th Augmented 11th 7", {0, 3, 7, 10, 14, 18, 21}},  // 101
        {"m13#11-9", "Minor 13th Augmented 11th -9", {0, 3, 7, 10, 13, 18, 21}},  // 102
    };
    // Returned by reference; callers that keep a name or a rule receive copies through the
    // look-ups below.
    return chords;
}

// Bounds every look-up by kCount (103), the table's length, so no index reaches past the last
// entry.
bool inDictionary(std::int64_t index) { return index >= 0 && index < EnumMIDIChords::kCount; }

}  // namespace

// Maps by value alone, without consulting the dictionary: every raw value from 0 to 14 has a case,
// including 14, the count case NUMBEROFCHORDSINKEY.
std::optional<EnumMIDIChords::Value> EnumMIDIChords::fromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > NUMBEROFCHORDSINKEY) return std::nullopt;
    return static_cast<Value>(raw);
}

std::string EnumMIDIChords::getShortName(std::int64_t index) {
    // Builds a std::string from the literal; an out-of-range index such as -1 or 103 gives an
    // empty string.
    return inDictionary(index) ? dictionary()[static_cast<std::size_t>(index)].shortName : "";
}

std::string EnumMIDIChords::getLongName(std::int64_t index) {
    return inDictionary(index) ? dictionary()[static_cast<std::size_t>(index)].longName : "";
}

std::vector<std::int64_t> EnumMIDIChords::getRule(std::int64_t index) {
    // Returns a copy of the stored rule, so a caller such as ChordRules::makeRules can transpose
    // it in place without touching the table.
    return inDictionary(index) ? dictionary()[static_cast<std::size_t>(index)].rule : std::vector<std::int64_t>{};
}

std::vector<std::int64_t> EnumMIDIChords::limitToOctave(const std::vector<std::int64_t>& array) {
    std::vector<std::int64_t> out;
    for (const auto v : array) {
        // Negative values are dropped, so the output can be shorter than the input.
        if (v < 0) continue;
        // Lowers by 12 once, not modulo 12: 14 becomes 2, but 25 becomes 13. Order and duplicates
        // are kept, so {0, 4, 7, 14} gives {0, 4, 7, 2}.
        out.push_back(v >= 12 ? v - 12 : v);
    }
    return out;
}
