// The bounded single-producer/single-consumer queue: order, full and empty, wrap-around.
#include <gtest/gtest.h>

#include <vector>

#include "midi/live/SpscQueue.h"

TEST(SpscQueue, KeepsOrderRefusesWhenFullAndWrapsAround) {
    SpscQueue<int> q(3);
    int out = 0;
    EXPECT_FALSE(q.pop(out));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(q.push(round * 10 + 1));
        EXPECT_TRUE(q.push(round * 10 + 2));
        EXPECT_TRUE(q.push(round * 10 + 3));
        EXPECT_FALSE(q.push(99)) << "full at its capacity";
        EXPECT_EQ(q.size(), 3u);
        std::vector<int> got;
        while (q.pop(out)) got.push_back(out);
        EXPECT_EQ(got, (std::vector<int>{round * 10 + 1, round * 10 + 2, round * 10 + 3}));
        EXPECT_EQ(q.size(), 0u);
        // Leave one behind so the next round starts at another slot.
        EXPECT_TRUE(q.push(7));
        ASSERT_TRUE(q.pop(out));
        EXPECT_EQ(out, 7);
    }
    SpscQueue<int> tiny(0);
    EXPECT_EQ(tiny.capacity(), 1u);
    EXPECT_TRUE(tiny.push(1));
    EXPECT_FALSE(tiny.push(2));
}
