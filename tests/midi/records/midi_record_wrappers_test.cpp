// The user-data record, the three record wrappers and the packet record: what the platform
// view of each shows (read byte by byte, as the music-track service reads it), payload cuts,
// copies and the pointers the wrappers hand out.
#include <cstring>

#include <gtest/gtest.h>

#include "midi/records/MIDIPacketEx.h"
#include "midi/records/MIDIRecordWrappers.h"
#include "midi/records/MusicEventUserDataEx.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "support/MusicSequenceHelpers.h"

namespace {

// Copies n raw bytes starting at p so a test can compare a record's memory layout byte by byte.
std::vector<std::uint8_t> bytesAt(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

// Builds a payload whose bytes step by 7 from 1 and wrap past 255 (1, 8, 15, ...), so a shifted,
// truncated or zeroed copy shows up in a comparison.
std::vector<std::uint8_t> ramp(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return v;
}

TEST(MusicEventUserDataExTest, PlatformViewCopiesAndLengthIndependence) {
    MusicEventUserDataEx r;
    EXPECT_EQ(r.length, 0u);
    // A fresh record's ptr refers to its own payload member.
    EXPECT_EQ(r.ptr.get(), &r.data);
    for (auto b : r.data.bytes) ASSERT_EQ(b, 0);
    r.length = 3;
    r.data.bytes[0] = 1;
    r.data.bytes[1] = 2;
    r.data.bytes[2] = 3;
    // The 32-bit length sits first, little-endian, and the payload follows at offset 4. Length 3
    // reads as 3, 0, 0, 0, then 1, 2, 3.
    EXPECT_EQ(bytesAt(&r, 7), (std::vector<std::uint8_t>{3, 0, 0, 0, 1, 2, 3}));

    MusicEventUserDataEx copy = r;
    EXPECT_EQ(copy.length, 3u);
    EXPECT_EQ(copy.ptr.get(), r.ptr.get());  // keeps the original's address
    copy.data.bytes[0] = 99;
    EXPECT_EQ(r.data.bytes[0], 1);
    copy.data = MIDIRawDataExtension{};
    EXPECT_EQ(copy.length, 3u);  // setting the payload leaves the length
    copy.length = 2000;
    EXPECT_EQ(copy.payload().size(), 1024u);  // readers cut an oversized length
}

// The helper is given three containers: the fixed 1024-byte payload buffer, a packet's 4-byte
// array and an empty temporary vector. Each case records what it visits.
TEST(MusicEventUserDataExTest, IterateVisitsEveryByteInOrder) {
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> visit;
        std::size_t count;
    };
    MIDIRawDataExtension ext;
    ext.bytes[0] = 5;
    ext.bytes[1023] = 9;
    const MIDIPacketEx packet(0, 4, {1, 2, 3, 4});
    const std::vector<Case> cases = {
        {"payload buffer", [&] { std::vector<std::uint8_t> v; iterate(ext.bytes, [&](std::uint8_t b) { v.push_back(b); }); return v; }, 1024},
        {"packet data", [&] { std::vector<std::uint8_t> v; iterate(packet.data, [&](std::uint8_t b) { v.push_back(b); }); return v; }, 4},
        {"empty array", [] { std::vector<std::uint8_t> v; iterate(std::vector<std::uint8_t>{}, [&](std::uint8_t b) { v.push_back(b); }); return v; }, 0},
    };
    for (const auto& c : cases) {
        const auto seen = c.visit();
        EXPECT_EQ(seen.size(), c.count) << c.name;
        // The expected count picks the check: 1024 compares the two end bytes set above, 4
        // compares every byte, and 0 checks only the size.
        if (c.count == 1024) {
            EXPECT_EQ(seen.front(), 5);
            EXPECT_EQ(seen.back(), 9);
        }
        if (c.count == 4) {
            EXPECT_EQ(seen, (std::vector<std::uint8_t>{1, 2, 3, 4}));
        }
    }
}

// One table for the three wrappers: head bytes through the typed pointer, payload, cut.
struct WrapperView {
    // Offset of the payload inside the platform record. The 32-bit count is read from the 4 bytes
    // just before it: 8 for meta (type and unused bytes first), 4 for user and raw data.
    std::size_t payloadOffset;
    // Builds a wrapper from the bytes and stores it in keep, so both returned pointers stay valid
    // after the lambda returns.
    std::function<std::pair<const void*, std::uint8_t*>(const std::vector<std::uint8_t>&, std::shared_ptr<void>&)> make;
};

TEST(MIDIRecordWrappersTest, FillCutAndPointersForEveryWrapper) {
    const std::vector<std::pair<const char*, WrapperView>> wrappers = {
        {"meta", {8, [](const std::vector<std::uint8_t>& d, std::shared_ptr<void>& keep) {
                      auto w = MyMIDIMetaEvent::make(d);
                      keep = w;
                      return std::pair<const void*, std::uint8_t*>{w->MIDIMetaEventPtr, w->dataPtr};
                  }}},
        {"user", {4, [](const std::vector<std::uint8_t>& d, std::shared_ptr<void>& keep) {
                      auto w = MyMusicEventUserData::make(d);
                      keep = w;
                      return std::pair<const void*, std::uint8_t*>{w->MusicEventUserDataPtr, w->dataPtr};
                  }}},
        {"raw", {4, [](const std::vector<std::uint8_t>& d, std::shared_ptr<void>& keep) {
                     auto w = MyMIDIRawData::make(d);
                     keep = w;
                     return std::pair<const void*, std::uint8_t*>{w->MIDIRawDataPtr, w->dataPtr};
                 }}},
    };
    for (const auto& [name, view] : wrappers) {
        // Sizes cover empty, small, exactly full, one byte over and far over the 1024-byte buffer.
        for (std::size_t n : {0u, 3u, 1024u, 1025u, 3000u}) {
            std::shared_ptr<void> keep;
            const auto input = ramp(n);
            auto [typed, data] = view.make(input, keep);
            // For example, n = 3000 keeps 1024 and n = 3 keeps 3.
            const std::size_t kept = std::min<std::size_t>(n, 1024);
            std::uint32_t count;
            // memcpy reads the count without a typed access to the record. For meta this is bytes
            // 4 to 7.
            std::memcpy(&count, static_cast<const std::uint8_t*>(typed) + view.payloadOffset - 4, 4);
            EXPECT_EQ(count, kept) << name << " " << n;
            EXPECT_EQ(data, static_cast<const std::uint8_t*>(typed) + view.payloadOffset) << name;
            EXPECT_EQ(bytesAt(data, kept), std::vector<std::uint8_t>(input.begin(), input.begin() + kept)) << name;
            // Every byte past the kept ones must be zero, including the slots a longer input would
            // have filled.
            for (std::size_t i = kept; i < 1024; ++i) ASSERT_EQ(data[i], 0) << name << " " << n << " at " << i;
            if (view.payloadOffset == 8) {
                // The first 4 meta bytes hold the type and unused bytes, which make leaves at 0.
                EXPECT_EQ(bytesAt(typed, 4), (std::vector<std::uint8_t>{0, 0, 0, 0})) << "type and unused stay 0";
            }
        }
    }
}

TEST(MIDIRecordWrappersTest, ExtCopiesAreIndependentAndSetterAndModifyShowThroughThePointers) {
    auto w = MyMIDIMetaEvent::make({0x07, 0xA1, 0x20});
    // modifyExt changes the wrapped record in place, so the typed pointer shows the new type at
    // once.
    w->modifyExt().metaEventType = 0x51;
    MIDIMetaEvent head;
    // The first 8 bytes are the meta head: type, unused bytes, then the 32-bit data length.
    std::memcpy(&head, w->MIDIMetaEventPtr, 8);
    EXPECT_EQ(head.metaEventType, 0x51);
    EXPECT_EQ(head.dataLength, 3u);
    w->dataPtr[1] = 0x42;
    EXPECT_EQ(w->ext().data.bytes[1], 0x42);
    // ext() hands back a copy, so editing it leaves the wrapper as it was until setExt writes it
    // back.
    auto copy = w->ext();
    copy.data.bytes[0] = 0x99;
    EXPECT_EQ(w->dataPtr[0], 0x07);
    w->setExt(copy);
    EXPECT_EQ(w->dataPtr[0], 0x99);
    // Byte 8 of the meta record is the first payload byte, the same byte dataPtr points at.
    EXPECT_EQ(static_cast<const std::uint8_t*>(static_cast<const void*>(w->MIDIMetaEventPtr))[8], 0x99);
    // make() with no bytes gives an empty record whose dataPtr is its own data member.
    auto empty = MyMIDIRawData::make();
    EXPECT_EQ(empty->ext().length, 0u);
    EXPECT_EQ(empty->dataPtr, empty->MIDIRawDataPtr->data);
}

TEST(MIDIRecordWrappersTest, TheTypedPointerIsWhatTheMusicTrackReads) {
    seq_test::OwnedSequence s;
    MusicTrack t = s.newTrack();
    const auto payload = ramp(1500);  // cut to 1024
    auto meta = MyMIDIMetaEvent::make(payload);
    meta->modifyExt().metaEventType = 0x7F;
    ASSERT_EQ(MusicTrackNewMetaEvent(t, 1.0, meta->MIDIMetaEventPtr), noErr);
    meta.reset();  // the track copied the record
    auto raw = MyMIDIRawData::make({0xF0, 0x01, 0xF7});
    ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(t, 2.0, raw->MIDIRawDataPtr), noErr);
    auto user = MyMusicEventUserData::make({1, 2});
    ASSERT_EQ(MusicTrackNewUserEvent(t, 3.0, user->MusicEventUserDataPtr), noErr);
    MusicEventIterator it;
    // The iterator visits the three events in time order: meta at 1.0, raw at 2.0, user at 3.0.
    NewMusicEventIterator(t, &it);
    const void* d;
    UInt32 size;
    // The null arguments skip the time stamp and event type; only the data pointer and size are
    // read.
    MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &d, &size);
    // The size is the 8-byte head plus the 1024 kept bytes, not the 1500 given.
    EXPECT_EQ(size, 8u + 1024u);
    EXPECT_EQ(bytesAt(static_cast<const std::uint8_t*>(d) + 8, 1024),
              std::vector<std::uint8_t>(payload.begin(), payload.begin() + 1024));
    MusicEventIteratorNextEvent(it);
    MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &d, &size);
    // The raw data size is 7: its 4-byte length 3 and only the three bytes given, not the whole
    // buffer.
    EXPECT_EQ(bytesAt(d, size), (std::vector<std::uint8_t>{3, 0, 0, 0, 0xF0, 0x01, 0xF7}));
    MusicEventIteratorNextEvent(it);
    MusicEventIteratorGetEventInfo(it, nullptr, nullptr, &d, &size);
    // Likewise the user event carries length 2 and its two bytes.
    EXPECT_EQ(bytesAt(d, size), (std::vector<std::uint8_t>{2, 0, 0, 0, 1, 2}));
    DisposeMusicEventIterator(it);
}

TEST(MIDIPacketExTest, RecordLayoutAndWrapper) {
    const MIDIPacketEx zero;
    EXPECT_EQ(zero.timeStamp, 0u);
    EXPECT_EQ(zero.length, 0u);
    EXPECT_EQ(zero.data, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    const MIDIPacketEx r(1000, 3, {0x90, 0x3C, 0x64, 0x00});
    // The record is packed. Time stamp 1000 (0x3E8) fills 8 little-endian bytes, length 3 takes 2
    // bytes, and the 4 data bytes start at offset 10, making 14 in all.
    EXPECT_EQ(bytesAt(&r, 14), (std::vector<std::uint8_t>{0xE8, 0x03, 0, 0, 0, 0, 0, 0, 3, 0, 0x90, 0x3C, 0x64, 0}));

    struct Case {
        std::vector<std::uint8_t> input;
        std::uint16_t length;
        std::array<std::uint8_t, 4> data;
    };
    // Input lengths 0, 3, 4 and 6 give a length of 0, 3, 4 and 4. Unused slots stay 0, and bytes
    // past 4 are dropped.
    for (const auto& c : {Case{{}, 0, {0, 0, 0, 0}}, Case{{0x90, 0x3C, 0x64}, 3, {0x90, 0x3C, 0x64, 0}},
                          Case{{1, 2, 3, 4}, 4, {1, 2, 3, 4}}, Case{{1, 2, 3, 4, 5, 6}, 4, {1, 2, 3, 4}}}) {
        auto p = MyMIDIPacket::make(c.input);
        EXPECT_EQ(p->ext().length, c.length);
        EXPECT_EQ(p->ext().data, c.data);
        EXPECT_EQ(p->ext().timeStamp, 0u);
        // dataPtr points into the packet's own data array, so writes through it land in the
        // record.
        EXPECT_EQ(p->dataPtr, p->MIDIPacketPtr->data);
    }
    auto p = MyMIDIPacket::make({0x80});
    // The slot past length 1 is still in the array, and a write there shows in ext().
    p->dataPtr[1] = 0x40;
    EXPECT_EQ(p->ext().data[1], 0x40);
    p->modifyExt().timeStamp = 123456789;
    MIDITimeStamp seen;
    // The packet record starts with its 8-byte time stamp.
    std::memcpy(&seen, p->MIDIPacketPtr, 8);
    EXPECT_EQ(seen, 123456789u);
}

}  // namespace
