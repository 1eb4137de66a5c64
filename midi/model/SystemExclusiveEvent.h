// SystemExclusiveEvent: a system-exclusive message held as a byte payload (the platform's
// raw-data event), bytes kept exactly as given (0xF0/0xF7 neither added nor checked); and the
// place holders for the platform's extended-note, audio-unit parameter and preset events,
// which carry only the base fields. One thread at a time; dump lines go through safeprint.
#pragma once

#include <cstdint>

#include "midi/model/EventNode.h"
#include "midi/model/UserEvent.h"

class SystemExclusiveEvent : public UserEvent {
public:
    // [any-thread] statusMask 0xF0, type 0xF0, no payload.
    SystemExclusiveEvent() { statusMask = 0xF0; }

    // The bytes that open and close a system-exclusive message.
    std::uint8_t start() const { return 0xF0; }
    std::uint8_t stop() const { return 0xF7; }
    // The event kind byte; only the dump reads it.
    std::uint8_t type = 0xF0;

    // [any-thread] Four lines: type, length, data, hexadecimal (no event-node lines).
    void dumpout() const override;
};

class AExtendedNoteOnEvent : public EventNode {};
class AParameterEvent : public EventNode {};
class AAUPresetEvent : public EventNode {};
