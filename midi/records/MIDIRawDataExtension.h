// Fixed-capacity MIDI records: value records whose heads have the byte layout of the
// music-track meta-event and raw-data records, followed by an inline payload of 1024 bytes.
// Importers build them on the stack and fill them from the records a track iterator reports;
// the track-event wrappers own one by value and hand its head to the music-track interface.
// No heap memory, no locks; a record is used by one thread at a time. [any-thread]
//
// The count fields (`dataLength`, `length`) are plain numbers: the record never keeps them in
// step with `data`. Whoever reads a payload takes min(count, 1024) bytes from the start of
// `data` (MIDIRecordPayload); whoever writes one stores at most 1024 bytes and sets the count
// to the number stored (MIDIRecordStorePayload).
//
// `ptr` holds the address `data` had when the record was initialised. Copies keep that value,
// so it may designate another (changed, moved or destroyed) record: it is never dereferenced.
// Payload addresses are always taken from the `data` field of the record at hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/audiotoolbox/MIDIMetaEvent.h"
#include "platform/audiotoolbox/MIDIRawData.h"

// A payload buffer of exactly 1024 bytes, all zero when made.
struct MIDIRawDataExtension {
    static constexpr std::size_t kCapacity = 1024;
    std::array<std::uint8_t, kCapacity> bytes{};
};

// Read-only address field of the records below: set by the record's initialiser only.
class MIDIRecordSelfPointer {
public:
    // [any-thread] The stored address (never dereference it; see above).
    const MIDIRawDataExtension* get() const { return p_; }
    operator const MIDIRawDataExtension*() const { return p_; }

private:
    friend struct MIDIMetaEventEx;
    friend struct MIDIRawDataEx;
    explicit MIDIRecordSelfPointer(const MIDIRawDataExtension* p) : p_(p) {}
    const MIDIRawDataExtension* p_;
};

// The head of MIDIMetaEvent (type, three reserved bytes, 32-bit data length) + 1024 bytes.
struct MIDIMetaEventEx {
    std::uint8_t metaEventType = 0;
    std::uint8_t unused1 = 0;
    std::uint8_t unused2 = 0;
    std::uint8_t unused3 = 0;
    std::uint32_t dataLength = 0;
    MIDIRawDataExtension data{};
    MIDIRecordSelfPointer ptr;

    // [any-thread] All fields 0, `ptr` the address of this record's `data`.
    MIDIMetaEventEx() : ptr(&data) {}
};

// The head of MIDIRawData (32-bit length) + 1024 bytes.
struct MIDIRawDataEx {
    std::uint32_t length = 0;
    MIDIRawDataExtension data{};
    MIDIRecordSelfPointer ptr;

    // [any-thread] All fields 0, `ptr` the address of this record's `data`.
    MIDIRawDataEx() : ptr(&data) {}
};

// The layouts the music-track interface reads.
static_assert(sizeof(MIDIRawDataExtension) == 1024 && alignof(MIDIRawDataExtension) == 1);
static_assert(std::is_standard_layout_v<MIDIMetaEventEx> && std::is_trivially_copyable_v<MIDIMetaEventEx>);
static_assert(sizeof(MIDIMetaEventEx) == 1040 && alignof(MIDIMetaEventEx) == 8);
static_assert(offsetof(MIDIMetaEventEx, metaEventType) == offsetof(MIDIMetaEvent, metaEventType));
static_assert(offsetof(MIDIMetaEventEx, unused1) == offsetof(MIDIMetaEvent, unused1));
static_assert(offsetof(MIDIMetaEventEx, unused2) == offsetof(MIDIMetaEvent, unused2));
static_assert(offsetof(MIDIMetaEventEx, unused3) == offsetof(MIDIMetaEvent, unused3));
static_assert(offsetof(MIDIMetaEventEx, dataLength) == offsetof(MIDIMetaEvent, dataLength));
static_assert(offsetof(MIDIMetaEventEx, data) == offsetof(MIDIMetaEvent, data));
static_assert(offsetof(MIDIMetaEventEx, ptr) == 1032);
static_assert(std::is_standard_layout_v<MIDIRawDataEx> && std::is_trivially_copyable_v<MIDIRawDataEx>);
static_assert(sizeof(MIDIRawDataEx) == 1040 && alignof(MIDIRawDataEx) == 8);
static_assert(offsetof(MIDIRawDataEx, length) == offsetof(MIDIRawData, length));
static_assert(offsetof(MIDIRawDataEx, data) == offsetof(MIDIRawData, data));
static_assert(offsetof(MIDIRawDataEx, ptr) == 1032);

// [any-thread] The valid payload: the first min(count, 1024) bytes of `data`.
std::span<const std::uint8_t> MIDIRecordPayload(const MIDIMetaEventEx& record);
std::span<const std::uint8_t> MIDIRecordPayload(const MIDIRawDataEx& record);

// [any-thread] Stores the first min(bytes.size(), 1024) bytes at the start of `data` and sets
// the count to that number; returns it. Bytes beyond the stored ones keep their old values.
std::uint32_t MIDIRecordStorePayload(MIDIMetaEventEx& record, std::span<const std::uint8_t> bytes);
std::uint32_t MIDIRecordStorePayload(MIDIRawDataEx& record, std::span<const std::uint8_t> bytes);

// [any-thread] Fills a record from a platform record of `size` bytes at `event` (as a track
// iterator reports it): the head fields, then the payload, reading nothing past `size` and at
// most the record's count and 1024 bytes. The count keeps the platform's value. Returns the
// number of payload bytes copied, or -1 (record unchanged) when `size` cannot hold the head.
std::int64_t MIDIRecordFill(MIDIMetaEventEx& record, const void* event, std::size_t size);
std::int64_t MIDIRecordFill(MIDIRawDataEx& record, const void* event, std::size_t size);
