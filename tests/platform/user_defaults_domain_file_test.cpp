// The settings store never turns a domain file into one that loses settings: it writes nothing
// that its own reader would refuse, and it never writes over a file it could not read.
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

TEST_F(UserDefaultsDomainFile, aFileThatCannotBeReadIsNeverWrittenOver) {
    const std::string bigText(PropertyListReadLimits{}.maxBytes + 10, 'x');
    struct Case {
        const char* label;
        std::string domain;
        std::string content;  // written into the domain file
        bool asLink;          // the domain file is a link to a file holding `content`
    };
    const std::vector<Case> cases = {
        {"damaged XML", "group.damaged", "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x", false},
        {"larger than the reader accepts",
         "group.oversized",
         "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>" + bigText + "</string></dict></plist>",
         false},
        {"a link the reader does not follow", "group.linked",
         "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x</string></dict></plist>", true},
    };
    for (const auto& c : cases) {
        auto suite = UserDefaults::suite(c.domain);
        ASSERT_NE(suite, nullptr) << c.label;
        fs::create_directories(file(c.domain).parent_path());
        const fs::path target = c.asLink ? fs::path(root_) / (c.domain + ".elsewhere") : file(c.domain);
        std::ofstream(target, std::ios::binary) << c.content;
        if (c.asLink) fs::create_symlink(target, file(c.domain));

        EXPECT_FALSE(suite->setInteger(1, "b")) << c.label;
        EXPECT_EQ(slurp(target), c.content) << c.label;
        EXPECT_EQ(fs::is_symlink(file(c.domain)), c.asLink) << c.label;

        // Once the file is readable again, settings are stored as usual and nothing is lost.
        fs::remove(file(c.domain));
        std::ofstream(file(c.domain), std::ios::binary)
            << "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x</string></dict></plist>";
        EXPECT_TRUE(suite->setInteger(1, "b")) << c.label;
        EXPECT_EQ(suite->stringForKey("a"), "x") << c.label;
        EXPECT_EQ(suite->integerForKey("b"), 1) << c.label;
    }
}

}  // namespace
