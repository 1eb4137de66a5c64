// AUMIDIEventEx: an owned copy of one MIDI render event in the host's event layout, with room
// for data longer than the three bytes the header carries inline. The record is one block: the
// 24-byte AUMIDIEvent header followed directly by the data, so pEvent() is a valid render event
// (its data continue past the header exactly as hosts lay them out). Blocks of up to
// kInlineBytes data bytes live inside the record itself, so channel messages and short meta
// events cost no heap block of their own; longer ones are allocated.
// Made by the render block (pool records re-initialised in place, copies for the monitor), the
// event pool, the monitor and the sequence and live-MIDI code. A record is used by one thread at
// a time; InitializeWith and every accessor except array(), toHex() and toText() allocate nothing,
// so pool records can be reused on the render thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audiotoolbox/CoreAudioTypes.h"

class AUMIDIEventEx {
public:
    // Longest event InitializeWith accepts, and the capacity of pool records.
    static constexpr std::uint32_t MAXBYTES = 256;
    // Byte offset of the first data byte in the block (the header's inline data).
    static constexpr std::size_t kDataOffset = offsetof(AUMIDIEvent, data);
    static constexpr std::size_t kHeaderSize = sizeof(AUMIDIEvent);
    // Data bytes a record holds without a heap block (every channel message and the tempo,
    // time and key signature and SMPTE offset meta events fit).
    static constexpr std::size_t kInlineBytes = 8;

    // [any-thread] A MIDI event of `bytes` at `time` (next absent, cable 0). `length` only
    // serves a check: when it differs from bytes.size() a warning is logged and the record
    // holds bytes.size() bytes.
    AUMIDIEventEx(AURenderEventType type, const std::vector<std::uint8_t>& bytes, std::uint32_t length,
                  AUEventSampleTime time);
    // [any-thread] Three zero bytes, type MIDI, at `time`.
    explicit AUMIDIEventEx(AUEventSampleTime time);
    // [any-thread] `length` bytes read from `raw` (which must hold that many).
    AUMIDIEventEx(AURenderEventType type, const std::uint8_t* raw, std::uint32_t length, AUEventSampleTime time);
    // [any-thread] A copy of `ev` whose data continue in memory for `length` bytes after its
    // inline data (as events lie in a render-event list).
    explicit AUMIDIEventEx(const AUMIDIEvent& ev, std::uint16_t length = 3);
    // [any-thread] An independent copy of another record (its own block).
    AUMIDIEventEx(const AUMIDIEventEx& e);
    // [any-thread] A system-exclusive event of `bytes` at time 0.
    explicit AUMIDIEventEx(const std::vector<std::uint8_t>& bytes);

    AUMIDIEventEx& operator=(const AUMIDIEventEx&) = delete;
    ~AUMIDIEventEx();

    // [any-thread] Copy of the 24-byte header.
    AUMIDIEvent event() const;
    // [any-thread] Overwrites the 24 header bytes (length field and inline data included); the
    // record's data count stays as it is.
    void setEvent(const AUMIDIEvent& header);
    // [any-thread] The header, for lists and interfaces that take an event pointer. Valid while
    // the record lives.
    AUMIDIEvent* pEvent() { return header(); }
    const AUMIDIEvent* pEvent() const { return header(); }
    // [any-thread] First data byte (block offset 21).
    std::uint8_t* data() { return mem_ + kDataOffset; }
    const std::uint8_t* data() const { return mem_ + kDataOffset; }
    // [any-thread] The `length()` significant data bytes (allocates).
    std::vector<std::uint8_t> array() const;
    // [any-thread] The record's data count; the header's length field is what hosts see.
    std::uint32_t length() const { return datacount_; }
    // [any-thread] Bytes the record can hold (fixed at construction).
    std::uint32_t capacity() const { return capacity_; }

    // [any-thread] Calls `body` once with the header; the pointer is valid during the call only.
    template <class Body>
    decltype(auto) with(Body&& body) const {
        return body(static_cast<const AUMIDIEvent*>(header()));
    }

    // [render-thread] Re-initialises the record in place from an event as it lies in a render
    // list (data beyond the inline three directly after the header). An event longer than
    // MAXBYTES or than the record's capacity leaves the record untouched and returns false.
    // Allocates nothing.
    bool InitializeWith(const AUMIDIEvent& aumi);

    // [any-thread] Diagnostic text of the data bytes: "%2X" per byte, and "%c" per byte.
    std::string toHex() const;
    std::string toText() const;

    // Annotations for the record's users; nothing here reads them.
    std::int64_t id = 0;
    double beats = 0;
    double duration = 0;
    std::uint8_t meta = 127;
    // Data bytes given to a constructor that the record could not hold (past the 65535 its
    // length field counts); 0 when it holds all it was given. A copy of the record carries it,
    // so whoever keeps the record (a recorder) knows the event is not whole.
    std::uint64_t cutBytes = 0;

private:
    void allocate(std::size_t n);
    AUMIDIEvent* header() const { return reinterpret_cast<AUMIDIEvent*>(mem_); }
    void writeHeader(const AUMIDIEvent& h);

    bool onHeap() const { return mem_ != inline_; }

    // Data bytes the record holds: its block is the header plus these, so the data area from
    // offset 21 ends with three spare zero bytes.
    std::uint32_t capacity_ = 0;
    std::uint32_t datacount_ = 0;
    // The block: inline_ when it fits there, else one owned heap block.
    std::uint8_t* mem_ = nullptr;
    alignas(AUMIDIEvent) std::uint8_t inline_[kHeaderSize + kInlineBytes];
};
