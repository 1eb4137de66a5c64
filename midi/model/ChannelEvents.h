// The channel-voice, system common and system real-time events of the MIDI model, plus
// UnknownEvent (a kind the library does not model) and TempoEvent (a tempo change in beats
// per minute). Each fixes its statusMask at construction; the `make` factories are the
// convenience constructors (position and, for channel kinds, channel first).
// One thread at a time; dump lines go through safeprint.
#pragma once

#include <cstdint>
#include <memory>

#include "midi/model/EventNode.h"
#include "midi/model/UserEvent.h"

class UnknownEvent : public EventNode {};

class TempoEvent : public EventNode {
public:
    // [any-thread] value 120.0, statusMask 0, channel 255 (the tempo track's channel).
    TempoEvent() { channel = 255; }
    // Tempo in beats per minute.
    double value = 120.0;
    void dumpout() const override;
};

class MidiNoteEvent : public EventNode {
public:
    MidiNoteEvent() { statusMask = 0x90; }
    // [any-thread] A note at `position` beats lasting `duration` beats.
    static std::shared_ptr<MidiNoteEvent> make(double position, float duration, std::uint8_t channel,
                                               std::uint8_t note, std::uint8_t velocity, std::uint8_t release);
    // The bytes first, where they follow the base's place without padding.
    std::uint8_t number = 0;
    std::uint8_t velocity = 0;
    std::uint8_t releaseVelocity = 0;
    float duration = 0.0f;
    // The place of the note's end (its note-off) in the order of the file it was read from.
    EventPlace endPlace;
    void dumpout() const override;
};

class MidiPolyPressureEvent : public EventNode {
public:
    MidiPolyPressureEvent() { statusMask = 0xA0; }
    static std::shared_ptr<MidiPolyPressureEvent> make(double position, std::uint8_t channel, std::uint8_t number,
                                                       std::uint8_t value);
    std::uint8_t number = 0;
    std::uint8_t value = 0;
};

class MidiControllerEvent : public EventNode {
public:
    MidiControllerEvent() { statusMask = 0xB0; }
    static std::shared_ptr<MidiControllerEvent> make(double position, std::uint8_t channel, std::uint8_t number,
                                                     std::uint8_t value);
    std::uint8_t number = 0;
    std::uint8_t value = 0;
};

class MidiProgramChangeEvent : public EventNode {
public:
    MidiProgramChangeEvent() { statusMask = 0xC0; }
    static std::shared_ptr<MidiProgramChangeEvent> make(double position, std::uint8_t channel, std::uint8_t value);
    std::uint8_t value = 0;
};

class MidiChannelPressureEvent : public EventNode {
public:
    MidiChannelPressureEvent() { statusMask = 0xD0; }
    static std::shared_ptr<MidiChannelPressureEvent> make(double position, std::uint8_t channel, std::uint8_t value);
    std::uint8_t value = 0;
};

class MidiPitchBendEvent : public EventNode {
public:
    MidiPitchBendEvent() { statusMask = 0xE0; }
    // [any-thread] `bend` is shared with the caller, not copied. A null `bend` is refused with
    // a warning: the event keeps the PitchBend it made itself.
    static std::shared_ptr<MidiPitchBendEvent> make(double position, std::uint8_t channel,
                                                    std::shared_ptr<PitchBend> bend);
    // Each new event makes its own PitchBend.
    std::shared_ptr<PitchBend> bend = std::make_shared<PitchBend>();
};

class SystemTimeCodeEvent : public EventNode {
public:
    SystemTimeCodeEvent() { statusMask = 0xF1; }
    static std::shared_ptr<SystemTimeCodeEvent> make(double position, std::uint8_t value);
    std::uint8_t value = 0;
};

class SystemSongPositionPointerEvent : public EventNode {
public:
    SystemSongPositionPointerEvent() { statusMask = 0xF2; }
    static std::shared_ptr<SystemSongPositionPointerEvent> make(double position, std::uint8_t msb, std::uint8_t lsb);
    std::uint8_t msb = 0;
    std::uint8_t lsb = 0;
};

class SystemSongSelectEvent : public EventNode {
public:
    SystemSongSelectEvent() { statusMask = 0xF3; }
    static std::shared_ptr<SystemSongSelectEvent> make(double position, std::uint8_t value);
    std::uint8_t value = 0;
};

// The data-less system kinds: only a status and a position.
template <std::uint8_t Status, class Self>
class DatalessSystemEvent : public EventNode {
public:
    DatalessSystemEvent() { statusMask = Status; }
    // [any-thread] An event at `position` beats (channel stays 0).
    static std::shared_ptr<Self> make(double position) {
        auto e = std::make_shared<Self>();
        e->position = position;
        return e;
    }
};

class SystemTuneRequestEvent : public DatalessSystemEvent<0xF6, SystemTuneRequestEvent> {};
class SystemClockEvent : public DatalessSystemEvent<0xF8, SystemClockEvent> {};
class SystemStartEvent : public DatalessSystemEvent<0xFA, SystemStartEvent> {};
class SystemContinueEvent : public DatalessSystemEvent<0xFB, SystemContinueEvent> {};
class SystemStopEvent : public DatalessSystemEvent<0xFC, SystemStopEvent> {};
class SystemActiveSensingEvent : public DatalessSystemEvent<0xFE, SystemActiveSensingEvent> {};
class SystemResetEvent : public DatalessSystemEvent<0xFF, SystemResetEvent> {};
