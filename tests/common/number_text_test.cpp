/*
 * Pins the text numberText and boolText give: the shortest digits that read back to the same
 * value, a trailing ".0" on whole values in plain notation, exponent notation with a sign and at
 * least two digits outside the plain range, and inf and nan as words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/NumberText.h"

namespace {

// Texts as the platform's language prints these values.
TEST(NumberText, DoublesPrintInShortestRoundTripForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {48000.0, "48000.0"},
        {44100.0, "44100.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {3.141592653589793, "3.141592653589793"},
        {123456.789, "123456.789"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e15, "1000000000000000.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    // For doubles, plain notation covers 1e-4 up to below 1e16: 0.0001 prints plainly but 0.00001
    // as 1e-05, 9007199254740992.0 plainly but 1e16 as 1e+16; negative zero keeps its sign.
    for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

TEST(NumberText, FloatsUseTheirOwnShortestForm) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.33333334"},
        {3.14159265f, "3.1415927"},
        {0.009f, "0.009"},
        {1.0f, "1.0"},
        {16777216.0f, "16777216.0"},
        {1e8f, "1e+08"},
        {1e-5f, "1e-05"},
        {-0.75f, "-0.75"},
    };
    // Floats round-trip as floats, so 1.0f / 3.0f needs only 8 digits, and their plain range ends
    // lower: 16777216.0f stays plain while 1e8f prints as 1e+08.
    for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

TEST(NumberText, IntegersAndBooleans) {
    EXPECT_EQ(numberText(std::int64_t{-42}), "-42");
    // Integers print plainly, the full unsigned 64-bit range included.
    EXPECT_EQ(numberText(std::uint64_t{18446744073709551615ull}), "18446744073709551615");
    EXPECT_EQ(numberText(7), "7");
    EXPECT_EQ(boolText(true), "true");
    EXPECT_EQ(boolText(false), "false");
}

}  // namespace
