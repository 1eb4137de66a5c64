/*
 * Runs isValidUtf8 and validUtf8 over one table of byte strings, from well-formed text and the
 * code point edges to Latin-1 bytes, overlong forms, surrogates, lead bytes above the range and
 * sequences cut short.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Utf8Text.h"

namespace {

// Each text with whether it is well-formed and what it reads as once mended (one U+FFFD per
// byte that belongs to no well-formed sequence).
TEST(Utf8Text, WellFormedTextPassesAndEveryStrayByteIsReplaced) {
    // R is the UTF-8 form of U+FFFD. The mended column repeats it once per stray byte, so the
    // three-byte surrogate ED A0 80 becomes R + R + R, not a single R.
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::string text;
        bool valid;
        std::string mended;
    } cases[] = {
        {"empty", "", true, ""},
        {"ASCII with a NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"edges: U+0080, U+07FF, U+0800, U+FFFF, U+10000, U+10FFFF",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true,
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"Latin-1 byte", "caf\xE9", false, "caf" + R},
        {"lone continuation byte", "a\x80" "b", false, "a" + R + "b"},
        {"overlong two bytes", "\xC0\xAF", false, R + R},
        {"overlong three bytes", "\xE0\x9F\xBF", false, R + R + R},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, R + R + R + R},
        {"surrogate", "\xED\xA0\x80", false, R + R + R},
        {"last before the surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
        {"lead bytes F5 and FF", "\xF5\xFF", false, R + R},
        {"cut short at the end", "ok\xE2\x82", false, "ok" + R + R},
        {"cut short by ASCII", "\xE2\x82" "x", false, R + R + "x"},
    };
    for (const auto& c : cases) {
        // Both checks run on every row, so a row marked valid must also come back from validUtf8
        // byte for byte. The row's name is streamed so that a failure says which row it was.
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.what;
        EXPECT_EQ(validUtf8(c.text), c.mended) << c.what;
    }
}

}  // namespace
