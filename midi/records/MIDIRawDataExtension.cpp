/*
 * Reads and writes the fixed-capacity payloads of the meta-event and raw-data records.
 * MIDIRecordPayload views the stored bytes. MIDIRecordStorePayload copies in at most kCapacity
 * bytes and sets the record's count to what was stored. MIDIRecordFill reads a platform event laid
 * out as MIDIMetaEvent or MIDIRawData, taking its count field and the bytes after its head. Every
 * copy is clipped to kCapacity, so a record's byte array is not written past its end.
 */
#include "midi/records/MIDIRawDataExtension.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kCap = MIDIRawDataExtension::kCapacity;

// The span never reaches past the array, even when the stored count exceeds capacity.
std::size_t validCount(std::uint32_t count) { return std::min<std::size_t>(count, kCap); }

std::uint32_t store(MIDIRawDataExtension& data, std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), kCap);
    if (n > 0) std::memcpy(data.bytes.data(), bytes.data(), n);
    return static_cast<std::uint32_t>(n);
}

// Copies the payload that follows a head of `headSize` bytes: no more than the platform
// reported, the head's count and the capacity allow.
std::size_t fillPayload(MIDIRawDataExtension& data, const std::uint8_t* event, std::size_t size,
                        std::size_t headSize, std::uint32_t count) {
    // This cannot underflow: both callers return -1 before this point when size is below the head.
    const std::size_t available = size - headSize;
    // Example: with 10 bytes after the head, a count of 6 copies 6 and a count of 20 copies only
    // the 10 present.
    const std::size_t n = std::min({available, static_cast<std::size_t>(count), kCap});
    if (n > 0) std::memcpy(data.bytes.data(), event + headSize, n);
    return n;
}

}  // namespace

std::span<const std::uint8_t> MIDIRecordPayload(const MIDIMetaEventEx& record) {
    return {record.data.bytes.data(), validCount(record.dataLength)};
}

std::span<const std::uint8_t> MIDIRecordPayload(const MIDIRawDataEx& record) {
    return {record.data.bytes.data(), validCount(record.length)};
}

std::uint32_t MIDIRecordStorePayload(MIDIMetaEventEx& record, std::span<const std::uint8_t> bytes) {
    record.dataLength = store(record.data, bytes);
    return record.dataLength;
}

std::uint32_t MIDIRecordStorePayload(MIDIRawDataEx& record, std::span<const std::uint8_t> bytes) {
    record.length = store(record.data, bytes);
    return record.length;
}

std::int64_t MIDIRecordFill(MIDIMetaEventEx& record, const void* event, std::size_t size) {
    constexpr std::size_t head = offsetof(MIDIMetaEvent, data);
    // -1 marks a null event or one too short to hold the head; 0 is a valid empty payload.
    if (event == nullptr || size < head) return -1;
    const auto* p = static_cast<const std::uint8_t*>(event);
    // Byte copies read the fields at their platform offsets without assuming the event pointer is
    // aligned.
    std::memcpy(&record.metaEventType, p + offsetof(MIDIMetaEvent, metaEventType), 1);
    std::memcpy(&record.dataLength, p + offsetof(MIDIMetaEvent, dataLength), sizeof record.dataLength);
    // dataLength stays as the event gave it, so it can exceed the bytes copied; the return value
    // is the copied count.
    return static_cast<std::int64_t>(fillPayload(record.data, p, size, head, record.dataLength));
}

std::int64_t MIDIRecordFill(MIDIRawDataEx& record, const void* event, std::size_t size) {
    constexpr std::size_t head = offsetof(MIDIRawData, data);
    if (event == nullptr || size < head) return -1;
    const auto* p = static_cast<const std::uint8_t*>(event);
    // As with meta events, length keeps the event's own count while the return value gives the
    // bytes actually copied.
    std::memcpy(&record.length, p + offsetof(MIDIRawData, length), sizeof record.length);
    return static_cast<std::int64_t>(fillPayload(record.data, p, size, head, record.length));
}
