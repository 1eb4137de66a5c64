// Date and byte-count texts. Expected dates were produced by python3's datetime with an
// English format string (independent of our month tables and calendar arithmetic).
#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/DateFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Builds a system_clock time from whole seconds since the epoch; a negative count lands before
// 1970, as the case of -1 that reads Dec 31, 1969 at 11:59:59 PM shows.
std::chrono::system_clock::time_point unixTime(std::int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace

// Each case sets both styles and the offset from GMT, so each expected text follows from the case
// alone; a style of none leaves that half out, and both none give an empty string.
TEST(DateFormatter, englishFormsPerStyle) {
    using S = DateFormatter::Style;
    struct Case {
        std::int64_t unix;
        long offset;
        S date, time;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {0, 0, S::mediumStyle, S::mediumStyle, "Jan 1, 1970 at 12:00:00 AM"},
             {1709214330, 0, S::mediumStyle, S::mediumStyle, "Feb 29, 2024 at 1:45:30 PM"},
             {951825600, 0, S::mediumStyle, S::mediumStyle, "Feb 29, 2000 at 12:00:00 PM"},
             {4102444799, 0, S::mediumStyle, S::mediumStyle, "Dec 31, 2099 at 11:59:59 PM"},
             {-1, 0, S::mediumStyle, S::mediumStyle, "Dec 31, 1969 at 11:59:59 PM"},
             {1709214330, -5 * 3600, S::mediumStyle, S::mediumStyle, "Feb 29, 2024 at 8:45:30 AM"},
             {1709214330, 0, S::shortStyle, S::shortStyle, "2/29/24, 1:45 PM"},
             {951825600, 0, S::fullStyle, S::none, "Tuesday, February 29, 2000"},
             {0, 0, S::longStyle, S::none, "January 1, 1970"},
             {0, 0, S::none, S::mediumStyle, "12:00:00 AM"},
             {0, 0, S::none, S::none, ""},
         }) {
        DateFormatter f;
        f.dateStyle = c.date;
        f.timeStyle = c.time;
        f.secondsFromGMT = c.offset;
        // The unix value is streamed into the failure message so a failing row can be told apart.
        EXPECT_EQ(f.string(unixTime(c.unix)), c.text) << c.unix;
    }
}

// The default style counts in thousands and rounds to the nearest unit: 1499 gives 1 KB and 1500
// gives 2 KB, while 999500 rounds up to 1000 KB and so moves on to 1 MB. Zero reads "Zero KB", one
// byte is singular, and both ends of int64 are covered, negatives included.
TEST(ByteCountFormatter, fileStyleCountsInThousands) {
    for (const auto& [bytes, text] : std::vector<std::pair<std::int64_t, const char*>>{
             {0, "Zero KB"},
             {1, "1 byte"},
             {2, "2 bytes"},
             {999, "999 bytes"},
             {1000, "1 KB"},
             {1499, "1 KB"},
             {1500, "2 KB"},
             {999499, "999 KB"},
             {999500, "1 MB"},
             {1000000, "1 MB"},
             {1250000, "1.3 MB"},
             {12345678, "12.3 MB"},
             {1000000000, "1 GB"},
             {1234567890, "1.23 GB"},
             {1500000000000, "1.5 TB"},
             {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
             {-1, "-1 byte"},
             {-2048, "-2 KB"},
             {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
         }) {
        EXPECT_EQ(ByteCountFormatter::string(bytes), text) << bytes;
    }
    // The memory style counts in 1024s, so 1024 is 1 KB while 1000 stays in bytes; in the binary
    // style 1536 * 1024 is 1.5 times 1048576, which gives 1.5 MB.
    EXPECT_EQ(ByteCountFormatter::string(1024, ByteCountFormatter::CountStyle::memory), "1 KB");
    EXPECT_EQ(ByteCountFormatter::string(1000, ByteCountFormatter::CountStyle::memory), "1000 bytes");
    EXPECT_EQ(ByteCountFormatter::string(1536 * 1024, ByteCountFormatter::CountStyle::binary), "1.5 MB");
}
