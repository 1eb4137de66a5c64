// Binary property lists may refer to one object from many places. Each reference is expanded
// into its own copy when read, so a small file can name far more bytes than it holds; the
// reader must refuse such a file instead of trying to allocate all of it.
#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void bigEndian(std::string& out, std::uint64_t v, int bytes) {
    for (int b = bytes - 1; b >= 0; --b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
}

// An array of `references` references, all to one object of `size` bytes: a data object
// (marker 0x4) or an ASCII string (marker 0x5).
std::string sharedObjectList(std::uint32_t references, std::uint32_t size, unsigned char kindMarker) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    offsets.push_back(out.size());
    out += '\xAF';  // array, length in the integer that follows
    out += '\x12';
    bigEndian(out, references, 4);
    for (std::uint32_t i = 0; i < references; ++i) bigEndian(out, 1, 2);
    offsets.push_back(out.size());
    out += static_cast<char>((kindMarker << 4) | 0x0F);
    out += '\x12';
    bigEndian(out, size, 4);
    out += std::string(size, 'x');
    const std::uint64_t table = out.size();
    for (auto o : offsets) bigEndian(out, o, 4);
    out += std::string(6, '\0');
    out += '\x04';  // offset size
    out += '\x02';  // reference size
    bigEndian(out, offsets.size(), 8);
    bigEndian(out, 0, 8);
    bigEndian(out, table, 8);
    return out;
}

}  // namespace

TEST(PropertyListSharedReferences, expansionFarBeyondTheFileIsRefused) {
    struct Case {
        const char* label;
        std::uint32_t references;
        std::uint32_t size;
        unsigned char marker;
    };
    // Each file is a little over 64 KiB and names at least 256 MiB once expanded.
    for (const Case& c : {Case{"data", 4096, 65536, 0x4}, Case{"string", 4096, 65536, 0x5},
                          Case{"many small data", 30000, 10000, 0x4}}) {
        const std::string file = sharedObjectList(c.references, c.size, c.marker);
        auto r = PropertyListSerialization::propertyList(std::string_view(file));
        EXPECT_FALSE(r) << c.label;
        if (!r) {
            EXPECT_EQ(r.error().code, PropertyListSerialization::readCorruptError) << c.label;
        }
    }
}

TEST(PropertyListSharedReferences, modestSharingStillReads) {
    // Keys and short strings shared across a file are ordinary: 1000 references to 1 KiB.
    const std::string file = sharedObjectList(1000, 1024, 0x4);
    auto r = PropertyListSerialization::propertyList(std::string_view(file));
    ASSERT_TRUE(r) << r.error().localizedDescription;
    ASSERT_NE(r->array(), nullptr);
    ASSERT_EQ(r->array()->size(), 1000u);
    EXPECT_EQ(r->array()->back().data()->size(), 1024u);
}
