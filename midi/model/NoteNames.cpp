/*
 * Names MIDI keys, status bytes, controllers and meta types, and maps raw bytes back to enum
 * cases. Key names come from midiKeyName, which NoteNames stores once for all 128 keys in key
 * order, so a name can be turned back into its number by its position; noteNames gives one shared
 * table. The fromRawValue specializations search the case arrays of midi_cases. The getName
 * overloads switch directly on the byte, with the enum argument only picking the overload, and
 * fall back to a generic name for unlisted values.
 */
#include "midi/model/NoteNames.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kPitchClasses[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Scans linearly and the first match wins; a byte listed in no case gives nullopt rather than an
// enum value outside its cases.
template <class E, std::size_t N>
std::optional<E> findCase(const std::array<E, N>& cases, std::uint8_t raw) {
    for (const E c : cases) {
        if (std::to_underlying(c) == raw) return c;
    }
    return std::nullopt;
}

std::string hexByte(std::uint8_t value) {
    char buf[8];
    // Eight bytes hold "0xFF" and its terminator; 10 becomes "0x0A".
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(value));
    return buf;
}

}  // namespace

std::string midiKeyName(int key) {
    // An out-of-range key gives an empty string instead of indexing kPitchClasses out of bounds.
    if (key < 0 || key > 127) return {};
    // The octave is key / 12 - 2: 0 is "C-2", 61 is "C#3" and 127 is "G8".
    return std::string(kPitchClasses[key % 12]) + std::to_string(key / 12 - 2);
}

NoteNames::NoteNames() {
    values.reserve(128);
    // Each index equals its key number, and getKeyNumber and isBlackKey rely on this order.
    for (int key = 0; key < 128; ++key) values.push_back(midiKeyName(key));
}

std::int64_t NoteNames::getKeyNumber(const std::string& key) const {
    // Each name is unique because key % 12 and key / 12 together fix the key, so the position
    // found is the key number. An unknown or differently written name such as "Db3" gives -1.
    const auto it = std::find(values.begin(), values.end(), key);
    return it == values.end() ? -1 : static_cast<std::int64_t>(it - values.begin());
}

bool NoteNames::isBlackKey(std::int64_t key) const {
    // Checks both the key range and the table size before indexing, and returns false for an
    // invalid key.
    if (key < 0 || key >= 128 || key >= static_cast<std::int64_t>(values.size())) return false;
    return values[static_cast<std::size_t>(key)].find('#') != std::string::npos;
}

NoteNames& noteNames() {
    // A function-local static: it is built on the first call, and its initialization runs once
    // even when threads reach it at the same time.
    static NoteNames shared;
    return shared;
}

template <>
std::optional<MIDIStatus> fromRawValue<MIDIStatus>(std::uint8_t raw) {
    // Unlike a cast, this gives nullopt for a byte that is no MIDIStatus case.
    return findCase(midi_cases::kMIDIStatus, raw);
}
template <>
std::optional<MIDIControllers> fromRawValue<MIDIControllers>(std::uint8_t raw) {
    return findCase(midi_cases::kMIDIControllers, raw);
}
template <>
std::optional<METATags> fromRawValue<METATags>(std::uint8_t raw) {
    return findCase(midi_cases::kMETATags, raw);
}

// The MIDIStatus argument is unnamed; only number decides the result.
std::string getName(MIDIStatus, std::uint8_t number) {
    // Only the exact bytes listed match: channel messages carry channel bits in the low nibble, so
    // 0x91 falls to the default.
    switch (number) {
        case 0x80: return "Note Off";
        case 0x90: return "Note On";
        case 0xA0: return "Polyphonic Pressure";
        case 0xB0: return "Control Change";
        case 0xC0: return "Program Change";
        case 0xD0: return "Channel Pressure";
        case 0xE0: return "Pitch Bend";
        case 0xF0: return "System Exclusive";
        case 0xF1: return "MIDI Time Code";
        case 0xF2: return "Song Position Pointer";
        case 0xF3: return "Song Select";
        case 0xF6: return "Tune Request";
        case 0xF7: return "End Of System Exclusive";
        case 0xF8: return "MIDI Clock";
        case 0xFA: return "Start";
        case 0xFB: return "Continue";
        case 0xFC: return "Stop";
        case 0xFE: return "Active Sensing";
        case 0xFF: return "System Reset";
        default: return "Unknown MIDI Status";
    }
}

std::string getName(MIDIControllers, std::uint8_t number) {
    // An unlisted number falls back to its decimal value: 3 gives "Controller 3".
    switch (number) {
        case 0x00: return "Bank Select MSB";
        case 0x01: return "Modulation Wheel";
        case 0x02: return "Breath Controller";
        case 0x04: return "Foot Controller";
        case 0x05: return "Portamento Time";
        case 0x06: return "Data Entry";
        case 0x07: return "Main Volume";
        case 0x08: return "Balance";
        case 0x0A: return "Panorama";
        case 0x0B: return "Expression";
        case 0x0C: return "Effect Control 1";
        case 0x0D: return "Effect Control 2";
        case 0x10: return "General Purpose 1";
        case 0x11: return "General Purpose 2";
        case 0x12: return "General Purpose 3";
        case 0x13: return "General Purpose 4";
        case 0x20: return "Bank Select LSB";
        case 0x40: return "Hold 1";
        case 0x41: return "Portamento";
        case 0x42: return "Sostenuto";
        case 0x43: return "Soft Pedal";
        case 0x44: return "Legato Footswitch";
        case 0x45: return "Hold 2";
        case 0x46: return "Sound Controller 1";
        case 0x47: return "Sound Controller 2";
        case 0x48: return "Sound Controller 3";
        case 0x49: return "Sound Controller 4";
        case 0x4A: return "Sound Controller 5";
        case 0x4B: return "Sound Controller 6";
        case 0x4C: return "Sound Controller 7";
        case 0x4D: return "Sound Controller 8";
        case 0x4E: return "Sound Controller 9";
        case 0x4F: return "Sound Controller 10";
        case 0x50: return "General Purpose 5";
        case 0x51: return "General Purpose 6";
        case 0x52: return "General Purpose 7";
        case 0x53: return "General Purpose 8";
        case 0x54: return "Portamento Control";
        case 0x5B: return "Effect 1 Depth";
        case 0x5C: return "Effect 2 Depth";
        case 0x5D: return "Effect 3 Depth";
        case 0x5E: return "Effect 4 Depth";
        case 0x5F: return "Effect 5 Depth";
        case 0x60: return "Data Increment";
        case 0x61: return "Data Decrement";
        case 0x62: return "NRPN LSB";
        case 0x63: return "NRPN MSB";
        case 0x64: return "RPN LSB";
        case 0x65: return "RPN MSB";
        case 0x78: return "All Sounds Off";
        case 0x79: return "Controller Reset";
        case 0x7A: return "Local Control On/Off";
        case 0x7B: return "All Notes Off";
        case 0x7C: return "Omni Off";
        case 0x7D: return "Omni On";
        case 0x7E: return "Mono On/ Poly Off";
        case 0x7F: return "Poly On / Mono Off";
        default: return "Controller " + std::to_string(number);
    }
}

std::string getName(METATags, std::uint8_t number) {
    // An unlisted type gives "Meta Unknown", as 0x0A does.
    switch (number) {
        case 0x00: return "Meta Sequencer Number";
        case 0x01: return "Meta Text";
        case 0x02: return "Meta Copyright";
        case 0x03: return "Meta Track Name";
        case 0x04: return "Meta Instrument Name";
        case 0x05: return "Meta Lyrics";
        case 0x06: return "Meta Marker";
        case 0x07: return "Meta Cue Point";
        case 0x08: return "Meta Program Name";
        case 0x09: return "Meta Device Name";
        case 0x20: return "Meta Channel Preix";
        case 0x21: return "Meta MIDI Port";
        case 0x2F: return "Meta End Of Track";
        case 0x51: return "Meta Set Tempo";
        case 0x54: return "Meta SMTPE Offset";
        case 0x58: return "Meta Time Signature";
        case 0x59: return "Meta Kex";
        case 0x7F: return "Meta Sequencer Specific";
        case 0xF0: return "Meta SysEx";
        case 0xF1: return "Meta Extended Note";
        case 0xF2: return "Meta AU Parameter";
        case 0xF3: return "Meta AU Preset";
        default: return "Meta Unknown";
    }
}

// The first argument only selects the overload; the second is formatted through hexByte as "0x"
// and two upper-case digits.
std::string getHex(MIDIStatus, MIDIStatus number) { return hexByte(rawValue(number)); }
std::string getHex(MIDIControllers, MIDIControllers number) { return hexByte(rawValue(number)); }
