/*
 * Checks that MyMetaEvent builds one byte block laid out like a MIDIMetaEvent record, with the
 * type byte first, a little-endian 32-bit data length at offset 4, the data from offset 8, and 12
 * bytes of overhead in all. blockBytes reads the block back through the pointer
 * withMIDIMetaEventPtr lends, using the size field, so layout, zero padding and size are compared
 * byte for byte.
 */
#include "common/MyMetaEvent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies the block as raw bytes through the lent record pointer.
std::vector<unsigned char> blockBytes(const MyMetaEvent& e) {
    std::vector<unsigned char> out;
    e.withMIDIMetaEventPtr([&](const MIDIMetaEvent* p) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        // e.size counts the whole block, so it is the number of bytes to copy.
        out.assign(b, b + e.size);
    });
    return out;
}

TEST(MyMetaEvent, BlockLayoutMatchesTheRecord) {
    struct Case {
        std::uint8_t type;
        std::vector<std::uint8_t> data;
        std::vector<unsigned char> expected;  // little-endian target
    };
    const Case cases[] = {
        {0x2F, {}, {0x2F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x7F, {0, 0, 0}, {0x7F, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x51, {0x07, 0xA1, 0x20}, {0x51, 0, 0, 0, 3, 0, 0, 0, 0x07, 0xA1, 0x20, 0, 0, 0, 0}},
        {0x03, {'a', 'b', 'c', 'd', 'e'}, {0x03, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        MyMetaEvent e(c.type, c.data);
        // Size is the data length plus 12; e.g. five text bytes give 17.
        EXPECT_EQ(e.size, static_cast<std::int64_t>(c.data.size() + 12));
        EXPECT_EQ(blockBytes(e), c.expected) << int(c.type);
        e.withMIDIMetaEventPtr([&](const MIDIMetaEvent* p) {
            EXPECT_EQ(p->metaEventType, c.type);
            EXPECT_EQ(p->dataLength, c.data.size());
            if (!c.data.empty()) {
                EXPECT_EQ(std::memcmp(p->data, c.data.data(), c.data.size()), 0);
            }
        });
    }
}

TEST(MyMetaEvent, EveryCallLendsTheSameRecordOnce) {
    MyMetaEvent e(0x7F, {1, 2, 3});
    const MIDIMetaEvent* first = nullptr;
    int calls = 0;
    e.withMIDIMetaEventPtr([&](const MIDIMetaEvent* p) { first = p; ++calls; });
    // Both calls must see the same address, so the lent pointer stays stable across calls.
    e.withMIDIMetaEventPtr([&](const MIDIMetaEvent* p) { EXPECT_EQ(p, first); ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_NE(first, nullptr);
    test_MyMetaEvent();  // the kept self-check runs clean (ASan watches the block)
}

}  // namespace
