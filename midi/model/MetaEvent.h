// The meta events of a MIDI track: MetaEvent (a UserEvent with a meta type byte) and one class
// per kind (sequence number, ten texts, channel prefix, port, end of track, set tempo, SMPTE
// offset, time and key signature, sequencer-specific, unknown). Setters write the Standard MIDI
// File payload (except the sequence number, stored low byte first); getters read it back and,
// when the payload is too short, log a message and return a fallback.
// One thread at a time; messages and dump lines go through safeprint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/MIDIConstants.h"
#include "midi/model/UserEvent.h"

class MetaEvent : public UserEvent {
public:
    // [any-thread] type META_SPECIFIC (0x7F), statusMask 0, no payload.
    MetaEvent() { statusMask = 0; }
    // The meta-event type byte.
    std::uint8_t type = META_SPECIFIC;

protected:
    MetaEvent(std::uint8_t kind, std::uint32_t expectedLength) : MetaEvent() {
        type = kind;
        length = expectedLength;
    }
    // Replaces the payload with `bytes` and sets `length` to their count.
    void replacePayload(const std::vector<std::uint8_t>& bytes);
    // True when `data` holds at least `count` bytes; otherwise logs `message`.
    bool hasBytes(std::size_t count, const char* message) const;
    void setTextPayload(const std::string& text) { replacePayload({text.begin(), text.end()}); }
    std::string textPayload() const;
};

class MetaSequenceNumberEvent : public MetaEvent {
public:
    MetaSequenceNumberEvent() : MetaEvent(META_SEQUENCENUMBER, 2) {}
    static std::shared_ptr<MetaSequenceNumberEvent> make(double position, std::uint16_t number);
    // [any-thread] byte 0 + 256 × byte 1 (low byte first); 0 and a message under 2 bytes.
    std::uint16_t getSequenceNumber() const;
    // [any-thread] Payload [number mod 256, number div 256].
    void setSequenceNumber(std::uint16_t number);
    // The MetaEvent lines, then "number".
    void dumpout() const override;
};

// The ten text kinds: payload = the UTF-8 bytes of the text; getText gives one character per
// byte (a two-byte UTF-8 character comes back as two characters).
#define QOV_META_TEXT_EVENT(Name, Kind)                                                        \
    class Name : public MetaEvent {                                                            \
    public:                                                                                    \
        Name() : MetaEvent(Kind, 0) {}                                                         \
        static std::shared_ptr<Name> make(double position, const std::string& text) {          \
            auto e = std::make_shared<Name>();                                                 \
            e->position = position;                                                            \
            e->setText(text);                                                                  \
            return e;                                                                          \
        }                                                                                      \
        std::string getText() const { return textPayload(); }                                  \
        void setText(const std::string& text) { setTextPayload(text); }                        \
    };
QOV_META_TEXT_EVENT(MetaTextEvent, META_TEXT)
QOV_META_TEXT_EVENT(MetaCopyrightEvent, META_COPYRIGHT)
QOV_META_TEXT_EVENT(MetaTrackNameEvent, META_TRACKNAME)
QOV_META_TEXT_EVENT(MetaInstrumentNameEvent, META_INSTRUMENTNAME)
QOV_META_TEXT_EVENT(MetaLyricsEvent, META_LYRICS)
QOV_META_TEXT_EVENT(MetaMarkerEvent, META_MARKER)
QOV_META_TEXT_EVENT(MetaCuePointEvent, META_CUEPOINT)
QOV_META_TEXT_EVENT(MetaProgramNameEvent, META_PROGRAMNAME)
QOV_META_TEXT_EVENT(MetaDeviceNameEvent, META_DEVICENAME)
#undef QOV_META_TEXT_EVENT

class MetaChannelPrefixEvent : public MetaEvent {
public:
    MetaChannelPrefixEvent() : MetaEvent(META_CHANNELPREFIX, 1) {}
    static std::shared_ptr<MetaChannelPrefixEvent> make(double position, std::uint8_t value);
    std::uint8_t getPrefix() const;
    void setPrefix(std::uint8_t value) { replacePayload({value}); }
};

class MetaMidiPortEvent : public MetaEvent {
public:
    MetaMidiPortEvent() : MetaEvent(META_MIDIPORT, 1) {}
    static std::shared_ptr<MetaMidiPortEvent> make(double position, std::uint8_t value);
    std::uint8_t getPort() const;
    void setPort(std::uint8_t value) { replacePayload({value}); }
};

class MetaEndOfTrackEvent : public MetaEvent {
public:
    MetaEndOfTrackEvent() : MetaEvent(META_EOT, 0) {}
    static std::shared_ptr<MetaEndOfTrackEvent> make(double position);
};

class MetaSetTempoEvent : public MetaEvent {
public:
    MetaSetTempoEvent() : MetaEvent(META_SETTEMPO, 3) {}
    static std::shared_ptr<MetaSetTempoEvent> make(double position, std::uint8_t value1, std::uint8_t value2,
                                                   std::uint8_t value3);
    // [any-thread] The three bytes (value stays 0); zeros and a message under 3 bytes.
    std::shared_ptr<Tempo> getTempo() const;
    // [any-thread] "7, 161, 32"; empty text and a message under 3 bytes.
    std::string getTempoV() const;
    void setTempo(std::uint8_t value1, std::uint8_t value2, std::uint8_t value3) {
        replacePayload({value1, value2, value3});
    }
};

class MetaSMTPOffsetEvent : public MetaEvent {
public:
    MetaSMTPOffsetEvent() : MetaEvent(META_SMTPOFFSET, 5) {}
    static std::shared_ptr<MetaSMTPOffsetEvent> make(double position, std::uint8_t hours, std::uint8_t minutes,
                                                     std::uint8_t seconds, std::uint8_t frames, std::uint8_t fract);
    std::shared_ptr<SMTPOffset> getOffset() const;
    // [any-thread] "1:2:3:4:5"; empty text and a message under 5 bytes.
    std::string getOffsetV() const;
    void setOffset(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                   std::uint8_t fract) {
        replacePayload({hours, minutes, seconds, frames, fract});
    }
};

class MetaTimeSignatureEvent : public MetaEvent {
public:
    MetaTimeSignatureEvent() : MetaEvent(META_TIMESIGNATURE, 4) {}
    // `denumerator` is the stored power of two (2 = quarter note), as in the file.
    static std::shared_ptr<MetaTimeSignatureEvent> make(double position, std::uint8_t numerator,
                                                        std::uint8_t denumerator, std::uint8_t _8th,
                                                        std::uint8_t _32nd);
    // [any-thread] denumerator = 2^byte 1. Under 4 bytes, or a power of 8 or more (no 8-bit
    // denominator), a message and 4/4, 24, 8.
    std::shared_ptr<TimeSignature> getSignature() const;
    // [any-thread] "6/8, 24, 8"; empty text where getSignature falls back.
    std::string getSignatureV() const;
    void setSignature(std::uint8_t numerator, std::uint8_t denumerator, std::uint8_t _8th, std::uint8_t _32nd) {
        replacePayload({numerator, denumerator, _8th, _32nd});
    }

private:
    bool readable() const;
};

class MetaKeySignatureEvent : public MetaEvent {
public:
    MetaKeySignatureEvent() : MetaEvent(META_KEYSIGNATURE, 2) {}
    static std::shared_ptr<MetaKeySignatureEvent> make(double position, std::uint8_t sf, std::uint8_t mi);
    std::shared_ptr<KeySignature> getSignature() const;
    // [any-thread] mi first, then sf: payload [2, 0] gives "0, 2".
    std::string getSignatureV() const;
    void setSignature(std::uint8_t sf, std::uint8_t mi) { replacePayload({sf, mi}); }
};

class MetaSequencerSpecificEvent : public MetaEvent {
public:
    MetaSequencerSpecificEvent() : MetaEvent(META_SPECIFIC, 0) {}
    // [any-thread] The payload is `data` whatever `length` says.
    static std::shared_ptr<MetaSequencerSpecificEvent> make(double position, std::uint32_t length,
                                                            const std::vector<std::uint8_t>& data);
};

class MetaUnknownEvent : public MetaEvent {
public:
    MetaUnknownEvent() : MetaEvent(META_UNKNOWN, 0) {}
    static std::shared_ptr<MetaUnknownEvent> make(double position, std::uint32_t length,
                                                  const std::vector<std::uint8_t>& data);
};
