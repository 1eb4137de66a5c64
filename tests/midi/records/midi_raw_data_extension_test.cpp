/*
 * Tests MIDIMetaEventEx and MIDIRawDataEx, records that start with the platform's meta-event or
 * raw-data head followed by a 1024-byte data array, plus a ptr that a fresh record points at its
 * own data. MIDIRecordStorePayload writes bytes and MIDIRecordPayload reads them back, both capped
 * at 1024. MIDIRecordFill copies from a platform block, bounded by the block size, the head's
 * count and the capacity.
 */
#include "midi/records/MIDIRawDataExtension.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// Copies the first n bytes of the record's object representation, which is what the platform would
// read at its address.
template <typename Record>
std::vector<std::uint8_t> rawBytes(const Record& r, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::memcpy(out.data(), &r, n);
    return out;
}

std::vector<std::uint8_t> ramp(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // Each value is i * 7 + 1 cut to a byte, so 0 gives 1 and 1 gives 8. No value is zero until
    // the run wraps, so copied bytes stand out from a zero record.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return v;
}

TEST(MIDIRecordsExTest, FreshRecordsAreZeroAndPointAtTheirOwnData) {
    auto meta = std::make_unique<MIDIMetaEventEx>();
    EXPECT_EQ(meta->metaEventType, 0);
    // The unused padding bytes after the type are expected to be zero too.
    EXPECT_EQ(meta->unused1 | meta->unused2 | meta->unused3, 0);
    EXPECT_EQ(meta->dataLength, 0u);
    EXPECT_EQ(meta->data.bytes, MIDIRawDataExtension{}.bytes);
    EXPECT_EQ(meta->ptr.get(), &meta->data);

    auto raw = std::make_unique<MIDIRawDataEx>();
    EXPECT_EQ(raw->length, 0u);
    EXPECT_EQ(raw->data.bytes, MIDIRawDataExtension{}.bytes);
    EXPECT_EQ(raw->ptr.get(), &raw->data);
    EXPECT_EQ(MIDIRecordPayload(*raw).size(), 0u);
}

// What the music-track interface sees at the head's address.
TEST(MIDIRecordsExTest, HeadsShowThePlatformByteLayout) {
    MIDIMetaEventEx meta;
    meta.metaEventType = 0x51;
    meta.dataLength = 3;
    meta.data.bytes[0] = 0x07;
    meta.data.bytes[1] = 0xA1;
    meta.data.bytes[2] = 0x20;
    // The meta head is the type byte, three unused bytes and a 4-byte count, with data at offset
    // 8. The count 3 appears as 03 00 00 00, so the expected bytes assume a little-endian host.
    EXPECT_EQ(rawBytes(meta, 11),
              (std::vector<std::uint8_t>{0x51, 0, 0, 0, 0x03, 0, 0, 0, 0x07, 0xA1, 0x20}));
    const auto* platform = reinterpret_cast<const MIDIMetaEvent*>(&meta);
    EXPECT_EQ(platform->metaEventType, 0x51);
    EXPECT_EQ(platform->dataLength, 3u);
    EXPECT_EQ(static_cast<const void*>(platform->data), static_cast<const void*>(meta.data.bytes.data()));

    MIDIRawDataEx raw;
    const std::vector<std::uint8_t> sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    MIDIRecordStorePayload(raw, sysex);
    // The raw head is only the 4-byte length, so the sysex bytes start at offset 4.
    EXPECT_EQ(rawBytes(raw, 10), (std::vector<std::uint8_t>{0x06, 0, 0, 0, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(reinterpret_cast<const MIDIRawData*>(&raw)->length, 6u);
}

TEST(MIDIRecordsExTest, WritersStoreAtMostTheCapacityAndReadersTakeAtMostIt) {
    struct Case {
        std::size_t given;
        std::uint32_t stored;
    };
    // 1500 given bytes are stored as 1024, and the return value is the stored count.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{1024, 1024}, Case{1500, 1024}}) {
        SCOPED_TRACE(c.given);
        const auto bytes = ramp(c.given);
        auto raw = std::make_unique<MIDIRawDataEx>();
        EXPECT_EQ(MIDIRecordStorePayload(*raw, bytes), c.stored);
        EXPECT_EQ(raw->length, c.stored);
        const auto view = MIDIRecordPayload(*raw);
        // Only the stored prefix of the source is compared.
        EXPECT_TRUE(std::equal(view.begin(), view.end(), bytes.begin(), bytes.begin() + c.stored));
        auto meta = std::make_unique<MIDIMetaEventEx>();
        EXPECT_EQ(MIDIRecordStorePayload(*meta, bytes), c.stored);
        EXPECT_EQ(MIDIRecordPayload(*meta).size(), c.stored);
    }
    MIDIMetaEventEx big;
    big.dataLength = 2000;
    // A count above 1024 is clamped on reading without changing dataLength.
    EXPECT_EQ(MIDIRecordPayload(big).size(), 1024u);
    EXPECT_EQ(big.dataLength, 2000u) << "reading leaves the count";
}

TEST(MIDIRecordsExTest, CountAndDataAreIndependentAndCopiesKeepTheOldPtr) {
    MIDIRawDataEx a;
    a.length = 5;
    MIDIRawDataExtension filled;
    filled.bytes.fill(0xAB);
    a.data = filled;
    EXPECT_EQ(a.length, 5u);
    a.length = 9;
    EXPECT_EQ(a.data.bytes[1023], 0xAB);

    auto copy = std::make_unique<MIDIRawDataEx>(a);
    // Copying and assigning take ptr as it is, so the copy still points at the source's data
    // rather than its own.
    EXPECT_EQ(copy->ptr.get(), &a.data) << "copied as is, not re-pointed";
    EXPECT_NE(copy->ptr.get(), &copy->data);
    MIDIMetaEventEx m1;
    MIDIMetaEventEx m2;
    m2 = m1;
    EXPECT_EQ(m2.ptr.get(), &m1.data);
}

// A record filled from what a track iterator reports reads nothing past the reported size.
TEST(MIDIRecordsExTest, FillingFromPlatformRecordsStaysInsideTheReportedSize) {
    struct Case {
        const char* what;
        std::uint32_t count;   // count in the platform head
        std::size_t payload;   // payload bytes actually present after the head
        std::int64_t copied;
    };
    const Case cases[] = {
        {"exact", 3, 3, 3},
        {"count above what is present", 50, 10, 10},
        {"count below what is present", 2, 10, 2},
        {"longer than the capacity", 2000, 2000, 1024},
        {"empty", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Heap block of exactly head + payload bytes, so ASan catches any over-read.
        std::vector<std::uint8_t> block(8 + c.payload);
        // The meta block carries the type in byte 0, the count in bytes 4 to 7 and the payload
        // from byte 8.
        block[0] = 0x7F;
        std::memcpy(block.data() + 4, &c.count, 4);
        for (std::size_t i = 0; i < c.payload; ++i) block[8 + i] = static_cast<std::uint8_t>(i + 1);
        auto meta = std::make_unique<MIDIMetaEventEx>();
        // The bytes copied are the smallest of the count, the payload actually present and 1024:
        // count 50 with 10 bytes present copies 10.
        EXPECT_EQ(MIDIRecordFill(*meta, block.data(), block.size()), c.copied);
        EXPECT_EQ(meta->metaEventType, 0x7F);
        EXPECT_EQ(meta->dataLength, c.count) << "keeps the platform's count";
        if (c.copied > 0) {
            // Payload byte i holds i + 1, so the last copied byte equals the copied count cut to a
            // byte.
            EXPECT_EQ(meta->data.bytes[c.copied - 1], static_cast<std::uint8_t>(c.copied));
        }
        // The record starts zeroed, so the byte just after the copied run must still be 0.
        if (c.copied < 1024) {
            EXPECT_EQ(meta->data.bytes[c.copied], 0) << "nothing copied past the count";
        }

        // The raw-data head is 4 bytes, so the payload starts at offset 4 here.
        std::vector<std::uint8_t> rawBlock(4 + c.payload);
        std::memcpy(rawBlock.data(), &c.count, 4);
        for (std::size_t i = 0; i < c.payload; ++i) rawBlock[4 + i] = static_cast<std::uint8_t>(i + 1);
        auto raw = std::make_unique<MIDIRawDataEx>();
        EXPECT_EQ(MIDIRecordFill(*raw, rawBlock.data(), rawBlock.size()), c.copied);
        EXPECT_EQ(raw->length, c.count);
    }
    MIDIMetaEventEx untouched;
    const std::uint8_t shortHead[5] = {0x51, 0, 0, 0, 9};
    // A 5-byte block is shorter than the 8-byte meta head, so the call returns -1 and leaves the
    // record's type at 0. A null block also returns -1.
    EXPECT_EQ(MIDIRecordFill(untouched, shortHead, sizeof shortHead), -1);
    EXPECT_EQ(untouched.metaEventType, 0);
    EXPECT_EQ(MIDIRecordFill(untouched, nullptr, 100), -1);
}

}  // namespace
