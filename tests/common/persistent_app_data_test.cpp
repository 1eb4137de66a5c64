/*
 * Tests PersistentAppData over UserDefaults domains kept under a temporary XDG_CONFIG_HOME: the
 * three Storage views, typed getters and setters, frame dictionaries, the dump text and a group
 * suite shared with a second process. Before each test the fixture points XDG_CONFIG_HOME at a
 * fresh directory and sets the standard domain name, and afterwards restores the variable and
 * deletes the directory, so every test starts with empty domains.
 */
#include "common/PersistentAppData.h"

#include "platform/foundation/LineSinkTesting.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

// Handed to posix_spawn so the child inherits QOV_APPDATA_CHILD and this test's XDG_CONFIG_HOME.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Storage = PersistentAppData::Storage;

// Every test gets empty domains in a fresh XDG_CONFIG_HOME.
class PersistentAppDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qov-appdata-test-XXXXXX";
        // mkdtemp replaces the X's in place, so tmpl then names the created directory.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // An unset variable is saved as empty and so restored as empty rather than unset.
        previous_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        UserDefaults::setStandardDomainName("com.zrkt.qov-dudurod.appdata-test");
    }
    void TearDown() override {
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
        fs::remove_all(root_);
    }
    std::string root_;
    std::string previous_;
};

TEST_F(PersistentAppDataTest, StorageRawValues) {
    EXPECT_EQ(PersistentAppData::storageFromRawValue(0), Storage::defaults);
    EXPECT_EQ(PersistentAppData::storageFromRawValue(1), Storage::shared);
    EXPECT_EQ(PersistentAppData::storageFromRawValue(2), Storage::combined);
    // Only 0, 1 and 2 map to a Storage; anything else, negative included, gives an empty result.
    EXPECT_FALSE(PersistentAppData::storageFromRawValue(3));
    EXPECT_FALSE(PersistentAppData::storageFromRawValue(-1));
}

TEST_F(PersistentAppDataTest, SearchListDecidesWhatEachStorageSees) {
    auto data = PersistentAppData::sharedInstance();
    EXPECT_EQ(data->defaults, data->combined);  // one standard store per process
    struct Case { Storage setIn; Storage getFrom; bool found; };
    // Defaults and combined are one store, so a value set in either is read by both; shared is its
    // own suite, seen from the other two through the search list but not seeing their values.
    const Case cases[] = {
        {Storage::defaults, Storage::defaults, true},
        {Storage::defaults, Storage::combined, true},
        {Storage::defaults, Storage::shared, false},
        {Storage::shared, Storage::shared, true},
        {Storage::shared, Storage::combined, true},
        {Storage::shared, Storage::defaults, true},  // the suite is on the standard list now
        {Storage::combined, Storage::shared, false},
        {Storage::combined, Storage::defaults, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string key = "key" + std::to_string(i++);
        // i is already incremented, so case 0 stores 1001 under key0; an absent key reads back 0.
        data->setInteger(key, 1000 + i, c.setIn);
        EXPECT_EQ(data->getInteger(key, c.getFrom), c.found ? 1000 + i : 0)
            << "set " << int(c.setIn) << " get " << int(c.getFrom);
    }

    // Both domains hold the key: the deliverable's own value wins in the combined view.
    data->setString("both", "group", Storage::shared);
    data->setString("both", "own", Storage::combined);
    // Combined writes the own domain, which shadows the suite's value there while shared still
    // reads "group".
    EXPECT_EQ(data->getString("both", Storage::combined), "own");
    EXPECT_EQ(data->getString("both", Storage::shared), "group");
    // An absent string is an empty optional, not an empty text.
    EXPECT_FALSE(data->getString("never"));
}

TEST_F(PersistentAppDataTest, TypedValuesThroughEveryStorage) {
    auto data = PersistentAppData::sharedInstance();
    for (Storage s : {Storage::defaults, Storage::shared}) {
        data->setFloat("f", 0.25f, s);
        data->setBool("b", true, s);
        data->setInteger("i", -42, s);
        data->setObject("o", PlistValue(PlistArray{1, 2.5, "x"}), s);
        data->setURL("u", URL::fileURL("/tmp/a b.aupreset"), s);
        EXPECT_EQ(data->getFloat("f", s), 0.25f);
        EXPECT_TRUE(data->getBool("b", s));
        EXPECT_EQ(data->getInteger("i", s), -42);
        EXPECT_EQ(data->getString("i", s), "-42");  // numbers read back as text
        EXPECT_EQ(data->getObject("o", s), PlistValue(PlistArray{1, 2.5, "x"}));
        auto url = data->getUrl("u", s);
        ASSERT_TRUE(url);
        EXPECT_TRUE(url->isFileURL());
        EXPECT_EQ(url->path(), "/tmp/a b.aupreset");
        // Setting no URL removes the entry, so the getter then finds nothing.
        data->setURL("u", std::nullopt, s);
        EXPECT_FALSE(data->getUrl("u", s));
    }
}

TEST_F(PersistentAppDataTest, FrameDictionaryConversions) {
    // A negative width is normalized: left 50 with width -10 becomes left 40, width 10.
    const auto dict = PersistentAppData::frameToDictionary(CGRect(50, 60, -10, 20));
    EXPECT_EQ(dict, (PlistDictionary{{"left", 40.0}, {"top", 60.0}, {"width", 10.0}, {"height", 20.0}}));

    auto data = PersistentAppData::sharedInstance();
    const CGRect odd(0.1, -7.3, 1280.7, 1.0 / 3.0);
    data->setObject("frame", PlistValue(PersistentAppData::frameToDictionary(odd)));
    // dictionaryToFrame reads the frame back from the standard store by key.
    auto back = PersistentAppData::dictionaryToFrame("frame");
    ASSERT_TRUE(back);
    EXPECT_FLOAT_EQ(back->origin.x, 0.1);
    EXPECT_FLOAT_EQ(back->origin.y, -7.3);
    EXPECT_FLOAT_EQ(back->size.width, 1280.7);
    EXPECT_FLOAT_EQ(back->size.height, 1.0 / 3.0);

    data->setObject("partial", PlistValue(PlistDictionary{{"left", 10.0}, {"top", 20}, {"colour", 1.0}}));
    // Missing width and height fall back to 100, an integer top is accepted and unknown keys such
    // as colour are ignored.
    EXPECT_EQ(PersistentAppData::dictionaryToFrame("partial"), CGRect(10, 20, 100, 100));

    data->setObject("text", PlistValue("left"));
    data->setObject("mixed", PlistValue(PlistDictionary{{"left", 10.0}, {"top", "20"}}));
    data->setObject("notAFloat", PlistValue(PlistDictionary{{"left", 0.1}}));  // a double, not a float
    // Each of these yields no frame rather than a partial one: a text value, a text inside the
    // dictionary, an unaccepted number, or no entry.
    for (const char* key : {"text", "mixed", "notAFloat", "missing"}) {
        EXPECT_FALSE(PersistentAppData::dictionaryToFrame(key)) << key;
    }
}

TEST_F(PersistentAppDataTest, DumpPrintsEachStoreUnderItsHeader) {
    auto data = PersistentAppData::sharedInstance();
    data->setInteger("ownKey", 7);
    data->setString("groupKey", "hello world", Storage::shared);
    testing_support::CapturedOutput out;
    // Each view is printed under its own header, every key followed by an empty line; standard and
    // combined list both keys because the suite is on their search list.
    data->dumpout();
    EXPECT_EQ(out.text(),
              "PersistentAppData::dumpout() : UserDefaults.standard : \n"
              "groupKey = hello world \n\n"
              "ownKey = 7 \n\n"
              "PersistentAppData::dumpout() : UserDefaults.shared : \n"
              "groupKey = hello world \n\n"
              "PersistentAppData::dumpout() : UserDefaults.combined : \n"
              "groupKey = hello world \n\n"
              "ownKey = 7 \n\n");
}

// Run as a second deliverable by the test below: a process with another own domain that sees
// the first one's group values and adds its own.
TEST(PersistentAppDataChild, SharesTheGroupSuite) {
    // Skipped in normal runs; only the spawned child has QOV_APPDATA_CHILD set.
    if (!std::getenv("QOV_APPDATA_CHILD")) GTEST_SKIP() << "helper for GroupSuiteAcrossProcesses";
    UserDefaults::setStandardDomainName("com.zrkt.qov-dudurod.container-test");
    auto data = PersistentAppData::sharedInstance();
    // Each failed check exits with its own code, which the parent's exit-status assertion then
    // shows.
    if (data->getString("greeting", Storage::shared) != "from the plug-in") std::exit(3);
    if (data->getString("greeting") != "from the plug-in") std::exit(4);  // via the search list
    if (data->getInteger("ownOnly") != 0) std::exit(5);                     // other domain: invisible
    // These writes are what the parent reads back after the child exits.
    data->setInteger("answer", 42, Storage::shared);
    data->setInteger("childOwn", 1);
}

TEST_F(PersistentAppDataTest, GroupSuiteAcrossProcesses) {
    auto data = PersistentAppData::sharedInstance();
    data->setString("greeting", "from the plug-in", Storage::shared);
    data->setInteger("ownOnly", 7);

    // The test binary reruns itself as a separate process, filtered to the child test.
    std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args{self, "--gtest_filter=PersistentAppDataChild.SharesTheGroupSuite"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("QOV_APPDATA_CHILD", "1", 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
    // Unset right after the spawn, which already copied the environment, so later tests here do
    // not run as the child.
    unsetenv("QOV_APPDATA_CHILD");
    ASSERT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Any std::exit code from the child, or a crash, fails here; a passing run exits 0.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(data->getInteger("answer", Storage::shared), 42);
    EXPECT_EQ(data->getInteger("answer", Storage::combined), 42);
    // The child's group writes reach this process through shared and combined, but its own domain
    // stays invisible.
    EXPECT_EQ(data->getInteger("childOwn", Storage::combined), 0);  // the child's own domain
    EXPECT_EQ(data->getString("greeting", Storage::shared), "from the plug-in");
}

TEST(PlistDescription, NestedValuesReadLikeObjectDescriptions) {
    PlistValue v(PlistDictionary{{"a", PlistArray{1, "two words"}}, {"flag", true}, {"d", PlistData{0xAB, 0x01}}});
    // Nesting indents by four spaces, strings with spaces are quoted, data prints as length and
    // hex bytes, a boolean as 1, and keys appear as a, d, flag rather than in the order given; a
    // date of 0 prints as 2001-01-01 UTC.
    EXPECT_EQ(plistDescription(v),
              "{\n    a = (\n        1,\n        \"two words\"\n    );\n"
              "    d = {length = 2, bytes = 0xab01};\n    flag = 1;\n}");
    EXPECT_EQ(plistDescription(PlistValue(PlistDate{0})), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(plistDescription(PlistValue(0.1)), "0.1");
}

}  // namespace
