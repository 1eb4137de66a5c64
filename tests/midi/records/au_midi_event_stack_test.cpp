/*
 * Tests AUMIDIEventStack, a ring of 512 prebuilt 256-byte zero MIDI records that next() hands out
 * in turn, wrapping back to the first. With an empty ring, next() makes a fresh record on each
 * call and keeps no reference to it.
 */
#include "midi/records/AUMIDIEventStack.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(AUMIDIEventStackTest, RingRecordsArePrebuiltZeroNoteEventsOf256Bytes) {
    AUMIDIEventStack pool;
    ASSERT_EQ(pool.items().size(), 512u);
    std::set<const AUMIDIEvent*> blocks;
    // Collecting the header addresses in a set proves all 512 records are separate blocks.
    for (const auto& rec : pool.items()) blocks.insert(rec->pEvent());
    EXPECT_EQ(blocks.size(), 512u) << "distinct records";
    const auto& rec = pool.items()[17];
    EXPECT_EQ(rec->event().eventType, AURenderEventType::MIDI);
    EXPECT_EQ(rec->event().eventSampleTime, 0);
    EXPECT_EQ(rec->event().length, 256);
    EXPECT_EQ(rec->capacity(), 256u);
    EXPECT_EQ(rec->array(), std::vector<std::uint8_t>(256, 0));
}

TEST(AUMIDIEventStackTest, NextWalksTheRingAndWrapsAtThe513thCall) {
    AUMIDIEventStack pool;
    const auto first = pool.next();
    EXPECT_EQ(first, pool.items()[0]);
    const auto second = pool.next();
    EXPECT_NE(first, second);
    second->data()[0] = 0x90;
    EXPECT_EQ(first->data()[0], 0);
    // Calls 3 to 512 leave the index at 512, so the 513th call returns items()[0] again.
    for (int call = 3; call <= 512; ++call) pool.next();
    EXPECT_EQ(pool.currentIndex(), 512);
    EXPECT_EQ(pool.next(), first) << "513th call";
    EXPECT_EQ(pool.next(), second);
}

TEST(AUMIDIEventStackTest, EmptyRingHandsOutFreshRecords) {
    AUMIDIEventStack pool;
    pool.setItems({});
    auto a = pool.next();
    auto b = pool.next();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->length(), 256u);
    // A use count of 1 shows the only owner is the caller.
    EXPECT_EQ(a.use_count(), 1) << "the pool keeps no reference";
}

}  // namespace
