// XML 1.0 cannot carry U+FFFE and U+FFFF, not even as character references: a file holding
// them is refused by every conforming XML reader (python3's plistlib among them). The writer
// must refuse such strings, as it refuses control characters, instead of writing a preset or
// settings file that other tools cannot open; its neighbours are written and read back.
#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(PropertyListNoncharacters, stringsXmlCannotCarryAreRefusedTheirNeighboursWritten) {
    for (const char* text : {"a\xEF\xBF\xBF", "\xEF\xBF\xBE" "b"}) {  // U+FFFF, U+FFFE
        EXPECT_FALSE(PropertyListSerialization::data(PlistValue(PlistDictionary{{"name", PlistValue(text)}})));
        EXPECT_FALSE(PropertyListSerialization::data(PlistValue(PlistDictionary{{text, PlistValue(1)}})));
    }

    // U+FFFD, U+FFEF, U+10000, U+10FFFF: written, and plistlib reads them as they were.
    const std::string fine = "\xEF\xBF\xBD\xEF\xBF\xAF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
    auto bytes = PropertyListSerialization::data(PlistValue(PlistDictionary{{"name", PlistValue(fine)}}));
    ASSERT_TRUE(bytes) << bytes.error().localizedDescription;
    char path[] = "/tmp/plist-nonchar-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes->data(), bytes->size()), static_cast<ssize_t>(bytes->size()));
    ::close(fd);
    const std::string cmd = std::string("python3 -c \"import plistlib,sys; v=plistlib.load(open(sys.argv[1],'rb'))"
                                        "['name']; sys.exit(0 if v == '\\ufffd\\uffef\\U00010000\\U0010ffff' else 1)\" ") +
                            path;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::remove(path);
}

}  // namespace
