/*
 * Checks the shared helpers. stringValue turns a 32-bit code into four characters, most
 * significant byte first, and gives the upper byte half as UTF-8 through the listed table. The
 * color component getters and pinToSuperviewEdges are checked too; the latter constrains a view's
 * four edges to its superview. uniqueName is checked for distinct results with or without a
 * prefix. The expected text is built independently: by utf8() from the table, or by the system's
 * python3 codec when that is present.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "common/Extensions.h"

namespace {

// Mac OS Roman, upper half, as Unicode code points (the Unicode consortium's mapping, with
// the Apple logo at 0xF0 as the private-use U+F8FF).
constexpr char32_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Encodes only code points below 0x10000, in one, two or three bytes. For example, 0xE9 becomes
// 0xC3 0xA9.
std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return s;
}

// Bytes below 0x80 stand for themselves. Higher bytes index the table from 0x80.
std::string expectedCharacter(unsigned byte) { return byte < 0x80 ? utf8(byte) : utf8(kMacRoman[byte - 0x80]); }

// Placing the byte first in the top position and then in the bottom one checks that the byte order
// and the mapping hold for both ends.
TEST(StringValue, EveryByteDecodesAsMacRomanInEachPosition) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        // The byte in the most significant position, then in the least.
        const std::uint32_t high = (byte << 24) | 0x00616263;  // byte 'a' 'b' 'c'
        EXPECT_EQ(stringValue(high), expectedCharacter(byte) + "abc") << "byte " << byte;
        const std::uint32_t low = 0x78797A00 | byte;  // 'x' 'y' 'z' byte
        EXPECT_EQ(stringValue(low), "xyz" + expectedCharacter(byte)) << "byte " << byte;
    }
}

TEST(StringValue, AgreesWithPythonsMacRomanCodec) {
    FILE* p = ::popen(
        "python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(128,256)).decode('mac_roman').encode('utf-8'))\" "
        "2>/dev/null",
        "r");
    if (p == nullptr) GTEST_SKIP() << "python3 not available";
    std::string reference;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) reference.append(buf, n);
    if (::pclose(p) != 0 || reference.empty()) GTEST_SKIP() << "python3 not available";
    std::string ours;
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        // Multiplying by 0x01010101 repeats the byte in all four positions. Since the four
        // characters are then the same width, the first quarter of the string is exactly one
        // character.
        const std::string four = stringValue(byte * 0x01010101u);
        ours += four.substr(0, four.size() / 4);
    }
    EXPECT_EQ(ours, reference);
}

TEST(StringValue, CodesFromTheSystem) {
    EXPECT_EQ(stringValue(0x6170706C), "appl");
    EXPECT_EQ(stringValue(0x61756D66), "aumf");
    // A zero code gives four NUL characters, not an empty string.
    EXPECT_EQ(stringValue(0), std::string(4, '\0'));
    EXPECT_EQ(stringValue(0x80000000).substr(0, 2), "\xC3\x84");  // Ä
    EXPECT_EQ(stringValue(0xF0202020), "\xEF\xA3\xBF   ");
}

TEST(Extensions, ColourComponents) {
    const UIColor white = UIColor::white();
    EXPECT_EQ(redValue(white), 1.0);
    EXPECT_EQ(greenValue(white), 1.0);
    EXPECT_EQ(blueValue(white), 1.0);
    EXPECT_EQ(alphaValue(white), 1.0);
    const UIColor base(0.25, 0.5, 0.75, 0.4);
    // The inverse colour the parameter panel builds from them.
    const UIColor inverse(1 - redValue(base), 1 - greenValue(base), 1 - blueValue(base), 1);
    EXPECT_EQ(inverse, UIColor(0.75, 0.5, 0.25, 1.0));
    EXPECT_EQ(alphaValue(base), 0.4);
}

TEST(Extensions, PinToSuperviewEdges) {
    auto container = std::make_shared<UIView>();
    auto child = std::make_shared<UIView>();
    // With no superview the call changes neither the autoresizing flag nor any constraints.
    pinToSuperviewEdges(*child);  // no superview: nothing changes
    EXPECT_TRUE(child->translatesAutoresizingMaskIntoConstraints);
    EXPECT_TRUE(container->constraints().empty());

    container->addSubview(child);
    pinToSuperviewEdges(*child);
    EXPECT_FALSE(child->translatesAutoresizingMaskIntoConstraints);
    // The constraints are added to the superview, not to the child, in the order top, leading,
    // bottom, trailing. Each one is active, ties the same edge on both sides, and has a constant
    // of 0.
    ASSERT_EQ(container->constraints().size(), 4u);
    const NSLayoutAttribute order[] = {NSLayoutAttribute::top, NSLayoutAttribute::leading, NSLayoutAttribute::bottom,
                                       NSLayoutAttribute::trailing};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& c = *container->constraints()[i];
        EXPECT_TRUE(c.isActive);
        EXPECT_EQ(c.firstItem.lock(), child);
        EXPECT_EQ(c.secondItem.lock(), container);
        EXPECT_EQ(c.firstAttribute, order[i]);
        EXPECT_EQ(c.secondAttribute, order[i]);
        EXPECT_EQ(c.constant, 0.0);
    }
    pinToSuperviewEdges(*child);
    // A second call adds four more and does not replace the earlier ones.
    EXPECT_EQ(container->constraints().size(), 8u);  // earlier ones stay
}

TEST(Extensions, UniqueNames) {
    const std::string a = uniqueName("shape");
    const std::string b = uniqueName("shape");
    // rfind with position 0 matches only at the start, so this checks for the "shape-" prefix.
    EXPECT_EQ(a.rfind("shape-", 0), 0u);
    EXPECT_NE(a, b);
    // An empty prefix still gets the separator, while std::nullopt gets none.
    EXPECT_EQ(uniqueName("").front(), '-');
    const std::string bare = uniqueName(std::nullopt);
    EXPECT_NE(bare.front(), '-');
    std::set<std::string> seen;
    // 1000 successive names with no prefix are all distinct.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(uniqueName(std::nullopt)).second);
}

}  // namespace
