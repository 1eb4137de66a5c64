/*
 * Builds and prints the MIDI model's channel and system events. Each static make creates its event
 * with std::make_shared, so the kind's constructor has already set statusMask (and TempoEvent its
 * channel 255). It then copies the arguments into the base's position and channel and into the
 * kind's own fields. Fields not passed, such as place and a note's endPlace, keep their defaults.
 * The two dumpout overrides print the seven base lines through dumpBase first, then the kind's own
 * fields, each through safeprint.
 */
#include "midi/model/ChannelEvents.h"

#include <utility>

#include "common/Logging.h"
#include "common/NumberText.h"

// value is a double (default 120.0), so it goes through numberText rather than std::to_string.
void TempoEvent::dumpout() const {
    dumpBase();
    safeprint("\t\tvalue: " + numberText(value) + ".");
}

// Arguments are stored unchecked: channel is not limited to 0–15 and duration may be zero or
// negative; getStausByte deals with a channel that pushes the status past 255.
std::shared_ptr<MidiNoteEvent> MidiNoteEvent::make(double position, float duration, std::uint8_t channel,
                                                   std::uint8_t note, std::uint8_t velocity, std::uint8_t release) {
    auto e = std::make_shared<MidiNoteEvent>();
    e->position = position;
    e->duration = duration;
    e->channel = channel;
    e->number = note;
    e->velocity = velocity;
    e->releaseVelocity = release;
    return e;
}

void MidiNoteEvent::dumpout() const {
    dumpBase();
    // The uint8_t fields go through std::to_string, which promotes them, so they print as numbers
    // rather than as characters.
    safeprint("\t\tduration: " + numberText(duration) + ".");
    safeprint("\t\tnumber: " + std::to_string(number) + ".");
    safeprint("\t\tvelocity: " + std::to_string(velocity) + ".");
    safeprint("\t\treleaseVelocity: " + std::to_string(releaseVelocity) + ".");
}

std::shared_ptr<MidiPolyPressureEvent> MidiPolyPressureEvent::make(double position, std::uint8_t channel,
                                                                   std::uint8_t number, std::uint8_t value) {
    auto e = std::make_shared<MidiPolyPressureEvent>();
    e->position = position;
    e->channel = channel;
    e->number = number;
    e->value = value;
    return e;
}

std::shared_ptr<MidiControllerEvent> MidiControllerEvent::make(double position, std::uint8_t channel,
                                                               std::uint8_t number, std::uint8_t value) {
    auto e = std::make_shared<MidiControllerEvent>();
    e->position = position;
    e->channel = channel;
    e->number = number;
    e->value = value;
    return e;
}

// Program change and channel pressure carry a single data value, so their factories take no number
// argument.
std::shared_ptr<MidiProgramChangeEvent> MidiProgramChangeEvent::make(double position, std::uint8_t channel,
                                                                     std::uint8_t value) {
    auto e = std::make_shared<MidiProgramChangeEvent>();
    e->position = position;
    e->channel = channel;
    e->value = value;
    return e;
}

std::shared_ptr<MidiChannelPressureEvent> MidiChannelPressureEvent::make(double position, std::uint8_t channel,
                                                                         std::uint8_t value) {
    auto e = std::make_shared<MidiChannelPressureEvent>();
    e->position = position;
    e->channel = channel;
    e->value = value;
    return e;
}

// bend arrives by value and is moved in, so the event and the caller's pointer name one PitchBend;
// a later change through either is seen by both.
std::shared_ptr<MidiPitchBendEvent> MidiPitchBendEvent::make(double position, std::uint8_t channel,
                                                             std::shared_ptr<PitchBend> bend) {
    auto e = std::make_shared<MidiPitchBendEvent>();
    e->position = position;
    e->channel = channel;
    // Returning early here keeps the PitchBend the member initializer made, so the event never
    // holds a null bend; a warning is logged instead.
    if (bend == nullptr) {
        safeprint("Warnung: Ein Pitch Bend Event ohne Wert wurde übergeben; es behält seinen eigenen.");
        return e;
    }
    e->bend = std::move(bend);
    return e;
}

std::shared_ptr<SystemTimeCodeEvent> SystemTimeCodeEvent::make(double position, std::uint8_t value) {
    auto e = std::make_shared<SystemTimeCodeEvent>();
    e->position = position;
    e->value = value;
    return e;
}

// The two data bytes are stored apart, exactly as given; nothing here combines them into a single
// position value.
std::shared_ptr<SystemSongPositionPointerEvent> SystemSongPositionPointerEvent::make(double position,
                                                                                     std::uint8_t msb,
                                                                                     std::uint8_t lsb) {
    auto e = std::make_shared<SystemSongPositionPointerEvent>();
    e->position = position;
    e->msb = msb;
    e->lsb = lsb;
    return e;
}

std::shared_ptr<SystemSongSelectEvent> SystemSongSelectEvent::make(double position, std::uint8_t value) {
    auto e = std::make_shared<SystemSongSelectEvent>();
    e->position = position;
    e->value = value;
    return e;
}
