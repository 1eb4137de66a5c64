// The settings store never turns a domain file into one that loses settings: it writes nothing
// that its own reader would refuse.
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class UserDefaultsDomainFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qov-defaults-file-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        previous_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
        fs::remove_all(root_);
    }
    fs::path file(const std::string& domain) const { return fs::path(root_) / "qov-defaults" / (domain + ".plist"); }

    std::string root_;
    std::string previous_;
};

TEST_F(UserDefaultsDomainFile, aValueTheReaderWouldRefuseIsNotWritten) {
    auto suite = UserDefaults::suite("group.big-values");
    ASSERT_NE(suite, nullptr);
    ASSERT_TRUE(suite->setObject(PlistValue("kept"), "a"));

    // Larger than the reader accepts: written, the whole domain would read as empty next time.
    const PlistData huge(PropertyListReadLimits{}.maxBytes, 0x5A);
    EXPECT_FALSE(suite->setObject(PlistValue(huge), "huge"));
    // Nested deeper than the reader accepts.
    PlistValue deep(PlistArray{});
    for (int i = 0; i < PropertyListReadLimits{}.maxDepth + 5; ++i) deep = PlistValue(PlistArray{deep});
    EXPECT_FALSE(suite->setObject(deep, "deep"));

    EXPECT_EQ(suite->dictionaryRepresentation(), (PlistDictionary{{"a", "kept"}}));
    auto onDisk = PropertyListSerialization::propertyList(std::string_view(slurp(file("group.big-values"))));
    ASSERT_TRUE(onDisk) << onDisk.error().localizedDescription;
    EXPECT_EQ(*onDisk, PlistValue(PlistDictionary{{"a", "kept"}}));
}

}  // namespace
