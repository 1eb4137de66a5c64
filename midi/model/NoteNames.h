// The MIDI library's small vocabulary types: NoteNames (the names of the 128 keys, "C-2" to
// "G8", with key lookup and black-key test; one shared instance, noteNames()), and the
// enumerations MIDIStatus, MIDIControllers and METATags with one-byte raw values and display
// names. Immutable after construction; the shared instance is built once. [any-thread]
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class NoteNames {
public:
    // [any-thread] The 128 key names in key order: pitch class (sharps only) + (key / 12) - 2.
    NoteNames();
    virtual ~NoteNames() = default;

    std::vector<std::string> values;

    // [any-thread] Index of the first name equal to `key` (exact, case-sensitive); -1 if none.
    std::int64_t getKeyNumber(const std::string& key) const;
    // [any-thread] True when the name of `key` contains "#". Keys outside 0..127, or past the
    // end of a shortened list, are white (false).
    bool isBlackKey(std::int64_t key) const;
};

// [any-thread] The shared instance, made on first use.
NoteNames& noteNames();

// [any-thread] Name of key 0..127 ("C-2" … "G8"); empty outside.
std::string midiKeyName(int key);

enum class MIDIStatus : std::uint8_t {
    NoteOff = 0x80,
    NoteOn = 0x90,
    PolyPressure = 0xA0,
    ControlChange = 0xB0,
    ProgramChange = 0xC0,
    ChannelPressure = 0xD0,
    PitchBend = 0xE0,
    SysEx = 0xF0,
    MidiTimeCode = 0xF1,
    SongPosition = 0xF2,
    SongSelect = 0xF3,
    _0x4F = 0xF4,
    _0x5F = 0xF5,
    TuneRequest = 0xF6,
    EOX = 0xF7,
    Sync = 0xF8,
    _0xF9 = 0xF9,
    Start = 0xFA,
    Continue = 0xFB,
    Stop = 0xFC,
    _0xFD = 0xFD,
    ActiveSensing = 0xFE,
    SystemReset = 0xFF,
};

enum class MIDIControllers : std::uint8_t {
    BankSelectMSB = 0x00,
    ModulationWheel = 0x01,
    BreathController = 0x02,
    _0x03 = 0x03,
    FootControllerMSB = 0x04,
    PortamentoTimeMSB = 0x05,
    DataEntry = 0x06,
    MainVolume = 0x07,
    Balance = 0x08,
    _0x09 = 0x09,
    Panorama = 0x0A,
    Expression = 0x0B,
    EffectControl1 = 0x0C,
    EffectControl2 = 0x0D,
    _0x0E = 0x0E,
    _0x0F = 0x0F,
    GeneralPurpose1 = 0x10,
    GeneralPurpose2 = 0x11,
    GeneralPurpose3 = 0x12,
    GeneralPurpose4 = 0x13,
    _0x14 = 0x14,
    _0x15 = 0x15,
    _0x16 = 0x16,
    _0x17 = 0x17,
    _0x18 = 0x18,
    _0x19 = 0x19,
    _0x1A = 0x1A,
    _0x1B = 0x1B,
    _0x1C = 0x1C,
    _0x1D = 0x1D,
    _0x1E = 0x1E,
    _0x1F = 0x1F,
    BankSelectLSB = 0x20,
    _0x21 = 0x21,
    _0x22 = 0x22,
    _0x23 = 0x23,
    _0x24 = 0x24,
    _0x25 = 0x25,
    _0x26 = 0x26,
    _0x27 = 0x27,
    _0x28 = 0x28,
    _0x29 = 0x29,
    _0x3A = 0x3A,
    _0x3B = 0x3B,
    _0x3C = 0x3C,
    _0x3D = 0x3D,
    _0x3E = 0x3E,
    _0x3F = 0x3F,
    Hold1 = 0x40,
    Portamento = 0x41,
    Sostenuto = 0x42,
    SoftPedal = 0x43,
    LegatoFootSwitch = 0x44,
    Hold2 = 0x45,
    SoundController1 = 0x46,
    SoundController2 = 0x47,
    SoundController3 = 0x48,
    SoundController4 = 0x49,
    SoundController5 = 0x4A,
    SoundController6 = 0x4B,
    SoundController7 = 0x4C,
    SoundController8 = 0x4D,
    SoundController9 = 0x4E,
    SoundController10 = 0x4F,
    GeneralPurpose5 = 0x50,
    GeneralPurpose6 = 0x51,
    GeneralPurpose7 = 0x52,
    GeneralPurpose8 = 0x53,
    PortamentoControl = 0x54,
    _0x55 = 0x55,
    _0x56 = 0x56,
    _0x57 = 0x57,
    _0x58 = 0x58,
    _0x59 = 0x59,
    _0x5A = 0x5A,
    Effect1Depth = 0x5B,
    Effect2Depth = 0x5C,
    Effect3Depth = 0x5D,
    Effect4Depth = 0x5E,
    Effect5Depth = 0x5F,
    DataIncrement = 0x60,
    DataDecrement = 0x61,
    NRPN_LSB = 0x62,
    NRPN_MSB = 0x63,
    RPN_LSB = 0x64,
    RPN_MSB = 0x65,
    _0x66 = 0x66,
    _0x67 = 0x67,
    _0x68 = 0x68,
    _0x69 = 0x69,
    _0x6A = 0x6A,
    _0x6B = 0x6B,
    _0x6C = 0x6C,
    _0x6D = 0x6D,
    _0x6E = 0x6E,
    _0x6F = 0x6F,
    _0x70 = 0x70,
    _0x71 = 0x71,
    _0x72 = 0x72,
    _0x73 = 0x73,
    _0x74 = 0x74,
    _0x75 = 0x75,
    _0x76 = 0x76,
    _0x77 = 0x77,
    AllSoundsOff = 0x78,
    ResetControllers = 0x79,
    LocalControl = 0x7A,
    AllNotesOff = 0x7B,
    OmniOff = 0x7C,
    OmniOn = 0x7D,
    MonoOn = 0x7E,
    PolyOn = 0x7F,
};

enum class METATags : std::uint8_t {
    META_SEQUENCENUMBER = 0x00,
    META_TEXTf = 0x01,
    META_COPYRIGHT = 0x02,
    META_TRACKNAME = 0x03,
    META_INSTRUMENTNAME = 0x04,
    META_LYRICS = 0x05,
    META_MARKER = 0x06,
    META_CUEPOINT = 0x07,
    META_PROGRAMNAME = 0x08,
    META_DEVICENAME = 0x09,
    META_CHANNELPREFIX = 0x20,
    META_MIDIPORT = 0x21,
    META_EOT = 0x2F,
    META_SETTEMPO = 0x51,
    META_SMTPOFFSET = 0x54,
    META_TIMESIGNATURE = 0x58,
    META_KEYSIGNATURE = 0x59,
    META_SPECIFIC = 0x7F,
    META_SYSEX = 0xF0,
    META_UNKNOWN = 0xFF,
    META_EXTENDEDNOTE = 0xF1,
    META_AUPARAMETER = 0xF2,
    META_AUPRESET = 0xF3,
};

// Every case, in declaration order.
namespace midi_cases {
using S = MIDIStatus;
using C = MIDIControllers;
using M = METATags;
inline constexpr std::array<MIDIStatus, 23> kMIDIStatus = {
    S::NoteOff, S::NoteOn, S::PolyPressure, S::ControlChange, S::ProgramChange, S::ChannelPressure,
    S::PitchBend, S::SysEx, S::MidiTimeCode, S::SongPosition, S::SongSelect, S::_0x4F, S::_0x5F,
    S::TuneRequest, S::EOX, S::Sync, S::_0xF9, S::Start, S::Continue, S::Stop, S::_0xFD,
    S::ActiveSensing, S::SystemReset};
inline constexpr std::array<MIDIControllers, 112> kMIDIControllers = {C::BankSelectMSB, C::ModulationWheel, C::BreathController, C::_0x03, C::FootControllerMSB, C::PortamentoTimeMSB, C::DataEntry, C::MainVolume, C::Balance, C::_0x09, C::Panorama, C::Expression, C::EffectControl1, C::EffectControl2, C::_0x0E, C::_0x0F, C::GeneralPurpose1, C::GeneralPurpose2, C::GeneralPurpose3, C::GeneralPurpose4, C::_0x14, C::_0x15, C::_0x16, C::_0x17, C::_0x18, C::_0x19, C::_0x1A, C::_0x1B, C::_0x1C, C::_0x1D, C::_0x1E, C::_0x1F, C::BankSelectLSB, C::_0x21, C::_0x22, C::_0x23, C::_0x24, C::_0x25, C::_0x26, C::_0x27, C::_0x28, C::_0x29, C::_0x3A, C::_0x3B, C::_0x3C, C::_0x3D, C::_0x3E, C::_0x3F, C::Hold1, C::Portamento, C::Sostenuto, C::SoftPedal, C::LegatoFootSwitch, C::Hold2, C::SoundController1, C::SoundController2, C::SoundController3, C::SoundController4, C::SoundController5, C::SoundController6, C::SoundController7, C::SoundController8, C::SoundController9, C::SoundController10, C::GeneralPurpose5, C::GeneralPurpose6, C::GeneralPurpose7, C::GeneralPurpose8, C::PortamentoControl, C::_0x55, C::_0x56, C::_0x57, C::_0x58, C::_0x59, C::_0x5A, C::Effect1Depth, C::Effect2Depth, C::Effect3Depth, C::Effect4Depth, C::Effect5Depth, C::DataIncrement, C::DataDecrement, C::NRPN_LSB, C::NRPN_MSB, C::RPN_LSB, C::RPN_MSB, C::_0x66, C::_0x67, C::_0x68, C::_0x69, C::_0x6A, C::_0x6B, C::_0x6C, C::_0x6D, C::_0x6E, C::_0x6F, C::_0x70, C::_0x71, C::_0x72, C::_0x73, C::_0x74, C::_0x75, C::_0x76, C::_0x77, C::AllSoundsOff, C::ResetControllers, C::LocalControl, C::AllNotesOff, C::OmniOff, C::OmniOn, C::MonoOn, C::PolyOn};
inline constexpr std::array<METATags, 23> kMETATags = {
    M::META_SEQUENCENUMBER, M::META_TEXTf, M::META_COPYRIGHT, M::META_TRACKNAME, M::META_INSTRUMENTNAME,
    M::META_LYRICS, M::META_MARKER, M::META_CUEPOINT, M::META_PROGRAMNAME, M::META_DEVICENAME,
    M::META_CHANNELPREFIX, M::META_MIDIPORT, M::META_EOT, M::META_SETTEMPO, M::META_SMTPOFFSET,
    M::META_TIMESIGNATURE, M::META_KEYSIGNATURE, M::META_SPECIFIC, M::META_SYSEX, M::META_UNKNOWN,
    M::META_EXTENDEDNOTE, M::META_AUPARAMETER, M::META_AUPRESET};
}  // namespace midi_cases

// [any-thread] The raw value of a case.
constexpr std::uint8_t rawValue(MIDIStatus v) { return std::to_underlying(v); }
constexpr std::uint8_t rawValue(MIDIControllers v) { return std::to_underlying(v); }
constexpr std::uint8_t rawValue(METATags v) { return std::to_underlying(v); }

// [any-thread] The case with raw value `raw`, or nullopt when no case has it.
template <class E>
std::optional<E> fromRawValue(std::uint8_t raw);
template <>
std::optional<MIDIStatus> fromRawValue<MIDIStatus>(std::uint8_t raw);
template <>
std::optional<MIDIControllers> fromRawValue<MIDIControllers>(std::uint8_t raw);
template <>
std::optional<METATags> fromRawValue<METATags>(std::uint8_t raw);

// [any-thread] Names the byte `number` by the enumeration's table; `self` is not used.
// Unnamed bytes give "Unknown MIDI Status", "Controller <n>" and "Meta Unknown".
std::string getName(MIDIStatus self, std::uint8_t number);
std::string getName(MIDIControllers self, std::uint8_t number);
std::string getName(METATags self, std::uint8_t number);

// [any-thread] "0x" + the raw value of `number` in two upper-case hex digits; `self` unused.
std::string getHex(MIDIStatus self, MIDIStatus number);
std::string getHex(MIDIControllers self, MIDIControllers number);
