// UserEvent: the event with a byte payload (the platform's user events), base of the meta
// events and the system-exclusive event; and the small value holders that give a decoded view
// of a payload (TimeSignature, KeySignature, SMTPOffset, Tempo) or carry the two data bytes of
// a pitch bend (PitchBend). One thread at a time; dump lines go through safeprint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/model/EventNode.h"

class UserEvent : public EventNode {
public:
    // [any-thread] statusMask 0xFF, length 0, no bytes.
    UserEvent() { statusMask = 0xFF; }

    // The payload bytes.
    std::vector<std::uint8_t> data;
    // Number of payload bytes as last set by setData or a caller. Independent of `data`:
    // readers of the payload use data (or min(length, data.size())). After `data`, where the
    // kinds' small fields follow it without padding.
    std::uint32_t length = 0;

    // [any-thread] "%2X " per byte ("41 42 "); empty text for no bytes.
    std::string toHex() const;
    // [any-thread] One character per byte (control bytes shown as U+FFFD, bytes above 0x7F as
    // their Latin-1 character).
    std::string toText() const;
    // [any-thread] A copy of `data`.
    std::vector<std::uint8_t> getData() const { return data; }
    // [any-thread] Appends every byte of `dat` to `data`, then sets `length` to the number of
    // bytes `data` holds. `len` is not used.
    void setData(std::uint32_t len, const std::vector<std::uint8_t>& dat);
    // [any-thread] Number of bytes in `data`.
    std::int64_t getLength() const { return static_cast<std::int64_t>(data.size()); }

    // [any-thread] The seven event lines, then length, data, hexadecimal and verbose.
    void dumpout() const override;

protected:
    void dumpPayload() const;
};

// A time signature: numerator, denominator, MIDI clocks per click, 32nds per quarter.
class TimeSignature {
public:
    std::uint8_t numerator = 4;
    std::uint8_t denumerator = 4;
    std::uint8_t _8th = 24;
    std::uint8_t _32nd = 8;
};

// The sharps-or-flats byte and the major-or-minor byte of a key signature, raw.
class KeySignature {
public:
    std::uint8_t sf = 0;
    std::uint8_t mi = 0;
};

// The five bytes of an SMPTE offset, in order.
class SMTPOffset {
public:
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;
    std::uint8_t fract = 0;
};

// The three set-tempo bytes in order and a tempo number (left 0 by the meta getters).
class Tempo {
public:
    std::uint8_t b1 = 0;
    std::uint8_t b2 = 0;
    std::uint8_t b3 = 0;
    std::uint32_t value = 0;
};

// The two data bytes of a pitch-bend event. `msb` is the LOW-order byte of `value` and `lsb`
// the high-order one (the layout the stored files use).
class PitchBend {
public:
    std::uint8_t msb = 0;
    std::uint8_t lsb = 0;
    std::uint16_t value = 0;
    // Scratch address used while a conversion runs; null outside them, never read.
    std::uint16_t* ptr = nullptr;

    // [any-thread] value = msb + 256 × lsb; stored in `value` and returned.
    std::uint16_t getIntValue();
    // [any-thread] Stores `v`; msb = low byte, lsb = high byte.
    void setIntValue(std::uint16_t v);
};
