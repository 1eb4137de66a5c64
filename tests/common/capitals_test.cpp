#include "common/Capitals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

// FNV-1a over the names joined by line feeds. The expected figure was computed outside this
// code base from the published list, so any misspelt, missing or reordered name changes it.
std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

TEST(Capitals, WholeTableMatchesTheListByteForByte) {
    const auto& t = capitals();
    ASSERT_EQ(t.size(), 197u);
    std::string joined;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i) joined += '\n';
        joined += t[i];
    }
    EXPECT_EQ(joined.size(), 1729u);
    EXPECT_EQ(fnv1a(joined), 0xffbb9218fce52a76ull);
}

TEST(Capitals, LandmarksAndDistinctEntries) {
    const auto& t = capitals();
    ASSERT_EQ(t.size(), 197u);
    EXPECT_EQ(t[0], "Kabul");
    EXPECT_EQ(t[44], "Copenagen");
    EXPECT_EQ(t[80], "Jerusalem");
    EXPECT_EQ(t[134], "East Jerusalem");
    EXPECT_EQ(t[196], "Harare");
    EXPECT_EQ(std::set<std::string>(t.begin(), t.end()).size(), 197u);
    for (const auto& name : t) {
        EXPECT_EQ(name.find_first_of(",/\""), std::string::npos) << name;
    }
}

TEST(Capitals, AccentedNamesArePrecomposedUtf8) {
    struct Case { std::size_t index; const char* bytes; };
    const Case cases[] = {
        {29, "Yaound\xC3\xA9"},     {38, "San Jos\xC3\xA9"},  {74, "Reykjav\xC3\xADk"},
        {106, "Mal\xC3\xA9"},       {137, "Asunci\xC3\xB3n"}, {152, "S\xC3\xA3o Tom\xC3\xA9"},
        {176, "Lom\xC3\xA9"},
    };
    const auto& t = capitals();
    for (const auto& c : cases) EXPECT_EQ(t[c.index], c.bytes) << c.index;
    int nonAscii = 0;
    for (const auto& name : t) {
        bool any = false;
        for (unsigned char ch : name) any |= ch >= 0x80;
        nonAscii += any;
        // No combining acute accent (U+0301): letters must be precomposed.
        EXPECT_EQ(name.find("\xCC\x81"), std::string::npos) << name;
    }
    EXPECT_EQ(nonAscii, 7);
}

}  // namespace
