// PlaybackList: the render events of a whole sequence, ascending by sample time, in compact
// form: one 32-byte slot per event (its header fields, its first three data bytes and its
// position in beats) in chunks of a fixed size, and the data of events longer than three bytes
// side by side in one byte array. It holds what a list of AUMIDIEventEx records from
// MIDISequence::nodesToAUMIDIEvent holds, at a fraction of the memory, and hands that list out
// on demand (toEventList).
//
// Built on the caller's thread (MIDISequence::importForPlayback, or append() and sortByTime());
// once built, any number of threads may read it at a time (the readers allocate nothing and
// take no lock, so a render thread may play from it).
#pragma once

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audiotoolbox/CoreAudioTypes.h"

class AUMIDIEventEx;

class PlaybackList {
public:
    // One event. Its data bytes are `data` (the first `length` of them; an import leaves zero
    // beyond, appendSlot keeps what it is given) when `length` is 3 or less, else the payload
    // `payload` (every byte, the first three again in `data`).
    // The first 16 bytes lie as the fields from `eventSampleTime` on lie in an AUMIDIEvent, so
    // a render header is the null link and a copy of them.
    struct Event {
        AUEventSampleTime time = 0;
        AURenderEventType type = AURenderEventType::MIDI;
        std::uint8_t reserved = 0;
        std::uint16_t length = 0;
        std::uint8_t cable = 0;
        std::uint8_t data[3] = {0, 0, 0};
        double beats = 0.0;
        union {
            float duration = 0.0f;      // length <= 3: a note-on's duration in beats
            std::uint32_t payload;      // length > 3: index of the payload
        };
        // Place in the order of making; only used while the list is built.
        std::uint32_t order = 0;
    };
    static_assert(sizeof(Event) == 32);
    static_assert(offsetof(Event, type) == offsetof(AUMIDIEvent, eventType) - offsetof(AUMIDIEvent, eventSampleTime));
    static_assert(offsetof(Event, length) == offsetof(AUMIDIEvent, length) - offsetof(AUMIDIEvent, eventSampleTime));
    static_assert(offsetof(Event, cable) == offsetof(AUMIDIEvent, cable) - offsetof(AUMIDIEvent, eventSampleTime));
    static_assert(offsetof(Event, data) == offsetof(AUMIDIEvent, data) - offsetof(AUMIDIEvent, eventSampleTime));
    static_assert(offsetof(Event, beats) == sizeof(AUMIDIEvent) - offsetof(AUMIDIEvent, eventSampleTime));

    // [any-thread] The render header of an event (next absent).
    static AUMIDIEvent headerOf(const Event& e) {
        AUMIDIEvent h;
        h.next = nullptr;
        std::memcpy(&h.eventSampleTime, &e, offsetof(Event, beats));
        return h;
    }

    // The data of one event longer than three bytes.
    struct Payload {
        std::uint64_t offset = 0;  // into the byte array
        std::uint32_t count = 0;
        std::uint8_t meta = 127;    // the meta type a record of this event names (127: none)
        double duration = 0.0;      // the record's duration annotation (a tempo event's bpm)
    };

    // Events per chunk: small enough that a short list wastes little, large enough that a long
    // one needs few chunks.
    static constexpr std::size_t kChunkShift = 6;
    static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkShift;

    PlaybackList() = default;
    PlaybackList(const PlaybackList& other);
    PlaybackList& operator=(const PlaybackList& other);
    PlaybackList(PlaybackList&&) noexcept = default;
    PlaybackList& operator=(PlaybackList&&) noexcept = default;

    // ---- Reading [any-thread] ------------------------------------------------------------------
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Event& operator[](std::size_t i) const { return chunks_[i >> kChunkShift][i & (kChunkSize - 1)]; }
    Event& operator[](std::size_t i) { return chunks_[i >> kChunkShift][i & (kChunkSize - 1)]; }
    const Event& back() const { return (*this)[size_ - 1]; }
    // The event's data bytes (as many as its record holds).
    const std::uint8_t* dataAt(std::size_t i) const {
        const Event& e = (*this)[i];
        return e.length > 3 ? bytes_.data() + payloads_[e.payload].offset : e.data;
    }
    std::uint32_t countAt(std::size_t i) const {
        const Event& e = (*this)[i];
        return e.length > 3 ? payloads_[e.payload].count : e.length;
    }
    std::uint8_t metaAt(std::size_t i) const {
        const Event& e = (*this)[i];
        return e.length > 3 ? payloads_[e.payload].meta : 127;
    }
    double durationAt(std::size_t i) const {
        const Event& e = (*this)[i];
        return e.length > 3 ? payloads_[e.payload].duration : static_cast<double>(e.duration);
    }
    // Time of the last event, 0 without events.
    AUEventSampleTime lastTime() const { return size_ == 0 ? 0 : back().time; }
    // Events of the sequence the conversion left out, each with its line (a payload too long
    // for one event, say); MIDISequence::importForPlayback counts them.
    std::size_t skipped() const { return skipped_; }
    // Index of the first event whose time is not below `time`; size() when there is none.
    std::size_t firstAtOrAfter(AUEventSampleTime time) const;

    // [caller's thread] The events as records of their own, as nodesToAUMIDIEvent makes them
    // (each record's id is its index). The records share one block.
    std::vector<std::shared_ptr<AUMIDIEventEx>> toEventList() const;

    // ---- Building [caller's thread] ------------------------------------------------------------
    // Appends an event whose record holds `count` bytes: inline when its length field is 3 or
    // less (`count` must then equal it), else as a payload. `meta` and `duration` annotate the
    // record toEventList makes (a meta type of 127 and a duration of 0 for inline events; a
    // duration of an inline event is kept as a float).
    void append(const Event& event, const std::uint8_t* bytes, std::uint32_t count, std::uint8_t meta = 127,
                double duration = 0.0);
    // Appends an event built elsewhere (its payload, when it has one, already added with
    // addPayload).
    void appendSlot(const Event& event);
    // Stores a payload and returns its index.
    std::uint32_t addPayload(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t meta, double duration);
    // Sorts the events by time, keeping the order of appending among equal times.
    void sortByTime();
    // Changes the first data byte of event `i` (inline and payload alike).
    void setStatus(std::size_t i, std::uint8_t status);
    // Releases what building left unused.
    void shrink();
    // Counts an event of the sequence that the conversion left out.
    void addSkipped() { ++skipped_; }

private:
    std::vector<std::unique_ptr<Event[]>> chunks_;
    std::size_t size_ = 0;
    std::vector<Payload> payloads_;
    std::vector<std::uint8_t> bytes_;
    std::size_t skipped_ = 0;
};
