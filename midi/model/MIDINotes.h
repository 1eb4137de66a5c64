// The note vocabulary of the MIDI library: pitch classes and their names (EnumMIDINotes), a note
// object (MIDINote) that knows its number, octave, pitch class and name, the twelve notes of one
// octave (MIDIOctave) and the shared table of all 128 notes (MIDINotes), "C-2" to "G8".
// A pitch class is 0..11 counted from C; a note number is a MIDI key 0..127.
// Notes are mutable and used by one thread at a time; the shared table is built once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct EnumMIDINotes {
    enum Value : int { C, C_, D, D_, E, F, F_, G, G_, A, A_, B };

    // [any-thread] The case for 0..11, nullopt otherwise.
    static std::optional<Value> fromRawValue(std::int64_t raw);
    // [any-thread] "C", "C#", … "B" for 0..11; "" for any other value.
    static std::string getName(std::int64_t pitchClass);
    // [any-thread] True when `name` contains "#".
    static bool isBlackKey(const std::string& name);
};

class MIDINote {
public:
    virtual ~MIDINote() = default;

    std::int64_t index = -1;
    std::int64_t octaveIndex = -3;
    std::int64_t noteIndex = 0;
    std::string name = "C";

    // True when `name` contains "#".
    bool isSharp() const;
    // Moves the note by `value` semitones, wrapping once into 0..127; the octave then counts
    // from 0 (note 60 is octave 5) and the name is the pitch class alone. |value| >= 128 does
    // nothing.
    void transpose(std::int64_t value);
};

class MIDIOctave {
public:
    // The twelve notes 0..11 named by pitch class alone, octave 2.
    MIDIOctave();
    virtual ~MIDIOctave() = default;
    std::vector<std::shared_ptr<MIDINote>> notes;
};

class MIDINotes {
public:
    // The 128 notes: index i, pitch class i % 12, octave i / 12 - 2, name e.g. "C3".
    MIDINotes();
    virtual ~MIDINotes() = default;
    std::vector<std::shared_ptr<MIDINote>> notes;

    // [any-thread] The shared table, built on first use.
    static MIDINotes& sharedInstance();
};
