// The chord dictionary of the MIDI library: for each of 103 chord kinds a short symbol, a
// long name and an interval rule (semitones from the root, ascending, 0 first; 13–21 reach into
// the next octave). The first 14 kinds are the ones chord rules are built from
// (NUMBEROFCHORDSINKEY). Names are not unique keys (e.g. "9sus4" and "Minor 9th" occur twice).
// Immutable; [any-thread].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct EnumMIDIChords {
    enum Value : int { C8, C5, CM, Cm, Cd, Ca, C7, CM7, Cm7, CSus2, CSus4, C_5, C6, Cm6, NUMBEROFCHORDSINKEY };

    // [any-thread] The case for 0..14, nullopt otherwise.
    static std::optional<Value> fromRawValue(std::int64_t raw);
    // [any-thread] Look-ups by dictionary index 0..102; "" / empty rule outside.
    static std::string getShortName(std::int64_t index);
    static std::string getLongName(std::int64_t index);
    static std::vector<std::int64_t> getRule(std::int64_t index);
    // [any-thread] Negative values dropped; values of 12 or more lowered by 12 once.
    static std::vector<std::int64_t> limitToOctave(const std::vector<std::int64_t>& array);
    // Number of dictionary entries.
    static constexpr std::int64_t kCount = 103;
};
