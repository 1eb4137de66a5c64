/*
 * Checks the byte order of fourCC, and how an AudioBufferListHolder is sized and moved.
 */
#include "platform/audiotoolbox/CoreAudioTypes.h"

#include <gtest/gtest.h>

TEST(CoreAudioTypes, FourCharacterCodeHasFirstCharacterInTopByte) {
    // 'a' is 0x61, so it fills the top byte of the result.
    EXPECT_EQ(fourCC("aumf"), 0x61756D66u);
    EXPECT_EQ(fourCC("ZRKT"), 0x5A524B54u);
}

TEST(CoreAudioTypes, BufferListHolderSizesForItsBuffers) {
    AudioBufferListHolder list(3);
    EXPECT_EQ(list->mNumberBuffers, 3u);
    EXPECT_EQ(list.capacity(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.buffer(i).mData, nullptr);
        EXPECT_EQ(list.buffer(i).mDataByteSize, 0u);
    }
    AudioBufferListHolder moved(std::move(list));
    EXPECT_EQ(moved->mNumberBuffers, 3u);
    // After the move, the moved-from holder gives a null list.
    EXPECT_EQ(list.get(), nullptr);
}
