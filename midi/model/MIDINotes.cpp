/*
 * Builds and moves note objects: pitch-class names, a one-octave set and the shared 128-key table,
 * whose names carry an octave counted from -2. transpose renames a note by pitch class alone and
 * counts octaves from 0, so after a transpose a note's fields no longer follow the table's naming
 * scheme.
 */
#include "midi/model/MIDINotes.h"

#include <cstdlib>

std::optional<EnumMIDINotes::Value> EnumMIDINotes::fromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 11) return std::nullopt;
    return static_cast<Value>(raw);
}

std::string EnumMIDINotes::getName(std::int64_t pitchClass) {
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (pitchClass < 0 || pitchClass > 11) return {};
    return names[pitchClass];
}

bool EnumMIDINotes::isBlackKey(const std::string& name) { return name.find('#') != std::string::npos; }

bool MIDINote::isSharp() const { return name.find('#') != std::string::npos; }

void MIDINote::transpose(std::int64_t value) {
    if (value <= -128 || value >= 128) return;
    std::int64_t moved = 0;
    if (__builtin_add_overflow(index, value, &moved)) return;  // an index no note has
    // With index 0..127 and |value| < 128, moved lies in -127..254, so one wrap lands back in
    // 0..127: 120 + 10 = 130 becomes 2, octave 0, name "D".
    if (moved < 0) {
        moved += 128;
    } else if (moved >= 128) {
        moved -= 128;
    }
    index = moved;
    noteIndex = index % 12;
    octaveIndex = index / 12;
    name = EnumMIDINotes::getName(noteIndex);
}

MIDIOctave::MIDIOctave() {
    for (int i = 0; i < 12; ++i) {
        auto n = std::make_shared<MIDINote>();
        n->index = i;
        n->name = EnumMIDINotes::getName(i);
        n->octaveIndex = 2;
        n->noteIndex = i;
        notes.push_back(std::move(n));
    }
}

MIDINotes::MIDINotes() {
    notes.reserve(128);
    for (int i = 0; i < 128; ++i) {
        auto n = std::make_shared<MIDINote>();
        n->index = i;
        n->noteIndex = i % 12;
        // Key 0 gives octave -2 ("C-2"), 60 gives 3 ("C3") and 127 gives 8 ("G8").
        n->octaveIndex = i / 12 - 2;
        n->name = EnumMIDINotes::getName(n->noteIndex) + std::to_string(n->octaveIndex);
        notes.push_back(std::move(n));
    }
}

MIDINotes& MIDINotes::sharedInstance() {
    static MIDINotes shared;
    return shared;
}
