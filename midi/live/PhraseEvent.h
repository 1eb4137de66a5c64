// PhraseEvent: one event of a phrase (a note start, a note end or a controller change, plus
// the program change, pitch bend and channel pressure kinds the arranger understands), with
// its beat position. Shared by phrases, chord phrases and the arranger; a plain record used
// on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>

class PhraseEvent {
public:
    // Kinds held in `type`.
    enum Kind : std::int64_t {
        none = 0,
        noteStart = 1,
        noteEnd = 2,
        controller = 3,
        programChange = 4,
        pitchBend = 5,
        channelPressure = 6,
    };

    // Number of the note or controller change that produced the event (start and end of one
    // note share it).
    std::int64_t id = -1;
    std::int64_t type = none;
    // MIDI channel 0–15.
    std::uint8_t channel = 0;
    // Note number (kinds 1, 2) or controller number (kind 3).
    std::uint8_t number = 0;
    // Beat position; for a note end the beat at which the note stops.
    double position = 0.0;
    // Note length in beats (kinds 1, 2); 0.0 otherwise.
    double duration = 0.0;
    // Velocity (kinds 1, 2) or controller value (kind 3).
    std::uint8_t value = 100;
    // Release velocity (kinds 1, 2).
    std::uint8_t value2 = 0;
};

using PhraseEventPtr = std::shared_ptr<PhraseEvent>;
