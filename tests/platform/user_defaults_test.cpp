#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/dispatch/LineSinkTesting.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME at a fresh folder for each test, so every domain starts empty.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qov-defaults-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        previous_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        UserDefaults::setStandardDomainName("com.zrkt.defaults-test");
    }
    void TearDown() override {
        UserDefaults::standard()->removeSuite("group.test");
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
        fs::remove_all(root_);
    }
    std::string folder() const { return root_ + "/qov-defaults"; }
    std::string file(const std::string& domain) const { return folder() + "/" + domain + ".plist"; }

    // Writes a domain file as another program would.
    void writeDomain(const std::string& domain, const PlistDictionary& values) {
        fs::create_directories(folder());
        auto bytes = PropertyListSerialization::data(PlistValue(values));
        ASSERT_TRUE(bytes.has_value());
        const std::string tmp = file(domain) + ".other";
        std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        fs::rename(tmp, file(domain));
    }

    std::string root_;
    std::string previous_;
};

TEST_F(UserDefaultsTest, TypedValuesRoundTripAndMissingKeysGiveDefaults) {
    auto d = UserDefaults::standard();
    EXPECT_EQ(d->domainName(), "com.zrkt.defaults-test");
    EXPECT_FALSE(d->stringForKey("nothing"));
    EXPECT_EQ(d->integerForKey("nothing"), 0);
    EXPECT_EQ(d->floatForKey("nothing"), 0.0f);
    EXPECT_FALSE(d->boolForKey("nothing"));
    EXPECT_FALSE(d->objectForKey("nothing"));
    EXPECT_FALSE(d->URLStringForKey("nothing"));

    ASSERT_TRUE(d->setInteger(-9000000000, "int"));
    ASSERT_TRUE(d->setFloat(0.1f, "float"));
    ASSERT_TRUE(d->setBool(true, "bool"));
    ASSERT_TRUE(d->setObject(PlistValue("Grüße"), "text"));
    ASSERT_TRUE(d->setObject(PlistValue(PlistArray{1, "two"}), "array"));
    EXPECT_EQ(d->integerForKey("int"), -9000000000);
    EXPECT_EQ(d->floatForKey("float"), 0.1f);
    EXPECT_TRUE(d->boolForKey("bool"));
    EXPECT_EQ(d->stringForKey("text"), "Grüße");
    EXPECT_EQ(d->arrayForKey("array"), (PlistArray{1, "two"}));

    // Absent removes.
    ASSERT_TRUE(d->setObject(std::nullopt, "text"));
    EXPECT_FALSE(d->stringForKey("text"));
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeThePlatform) {
    auto d = UserDefaults::standard();
    struct Case {
        PlistValue stored;
        std::optional<std::string> text;
        std::int64_t integer;
        float real;
        bool flag;
    };
    const Case cases[] = {
        {PlistValue(42), "42", 42, 42.0f, true},
        {PlistValue(-7), "-7", -7, -7.0f, true},
        {PlistValue(3.75), "3.75", 3, 3.75f, true},
        {PlistValue(-3.75), "-3.75", -3, -3.75f, true},
        {PlistValue(0.0), "0", 0, 0.0f, false},
        {PlistValue(true), "1", 1, 1.0f, true},
        {PlistValue(false), "0", 0, 0.0f, false},
        {PlistValue("12abc"), "12abc", 12, 12.0f, true},
        {PlistValue("2.5"), "2.5", 2, 2.5f, true},
        {PlistValue("YES"), "YES", 1, 1.0f, true},
        {PlistValue("true"), "true", 1, 1.0f, true},
        {PlistValue("no"), "no", 0, 0.0f, false},
        {PlistValue("hello"), "hello", 0, 0.0f, false},
        {PlistValue(PlistData{1, 2}), std::nullopt, 0, 0.0f, false},
        {PlistValue(PlistDictionary{}), std::nullopt, 0, 0.0f, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string key = "k" + std::to_string(i++);
        ASSERT_TRUE(d->setObject(c.stored, key));
        EXPECT_EQ(d->stringForKey(key), c.text) << key;
        EXPECT_EQ(d->integerForKey(key), c.integer) << key;
        EXPECT_EQ(d->floatForKey(key), c.real) << key;
        EXPECT_EQ(d->boolForKey(key), c.flag) << key;
    }
}

TEST_F(UserDefaultsTest, UrlsAreStoredAsPathsOrText) {
    auto d = UserDefaults::standard();
    ASSERT_TRUE(d->setURLString("file:///tmp/some%20where/x.aupreset", "file"));
    ASSERT_TRUE(d->setURLString("https://example.com/a?b=c", "web"));
    EXPECT_EQ(d->stringForKey("file"), "/tmp/some where/x.aupreset");
    EXPECT_EQ(d->URLStringForKey("file"), "file:///tmp/some%20where/x.aupreset");
    EXPECT_EQ(d->URLStringForKey("web"), "https://example.com/a?b=c");
    ASSERT_TRUE(d->setURLString(std::nullopt, "web"));
    EXPECT_FALSE(d->objectForKey("web"));
}

TEST_F(UserDefaultsTest, SearchListOrderAndWhereSetsGo) {
    auto standard = UserDefaults::standard();
    auto group = UserDefaults::suite("group.test");
    ASSERT_NE(group, nullptr);
    writeDomain(UserDefaults::globalDomain, {{"everywhere", "global"}, {"both", "global"}});

    ASSERT_TRUE(group->setObject(PlistValue("group"), "onlyGroup"));
    ASSERT_TRUE(group->setObject(PlistValue("group"), "both"));
    EXPECT_FALSE(standard->stringForKey("onlyGroup"));  // not searched yet

    standard->addSuite("group.test");
    standard->addSuite("group.test");  // no duplicate
    EXPECT_EQ(standard->searchList(),
              (std::vector<std::string>{"com.zrkt.defaults-test", "group.test", "NSGlobalDomain"}));
    EXPECT_EQ(standard->stringForKey("onlyGroup"), "group");
    EXPECT_EQ(standard->stringForKey("both"), "group");  // group before global
    EXPECT_EQ(standard->stringForKey("everywhere"), "global");

    ASSERT_TRUE(standard->setObject(PlistValue("own"), "both"));
    EXPECT_EQ(standard->stringForKey("both"), "own");  // own domain wins
    EXPECT_EQ(group->stringForKey("both"), "group");   // the set never reached the suite
    ASSERT_TRUE(standard->setObject(PlistValue("own"), "onlyOwn"));
    EXPECT_FALSE(group->stringForKey("onlyOwn"));
    EXPECT_EQ(group->stringForKey("everywhere"), "global");

    const auto all = standard->dictionaryRepresentation();
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.at("both"), PlistValue("own"));
    EXPECT_EQ(all.at("onlyGroup"), PlistValue("group"));
    EXPECT_EQ(all.at("everywhere"), PlistValue("global"));
    EXPECT_FALSE(fs::exists(file(UserDefaults::globalDomain + std::string(".lock"))));
}

TEST_F(UserDefaultsTest, SuiteNamesThatCannotNameADomainAreRefused) {
    const std::vector<std::string> refused{"", ".", "..", "a/b", "../escape", "tab\there", "NSGlobalDomain",
                                           "com.zrkt.defaults-test"};
    for (const auto& name : refused) {
        EXPECT_EQ(UserDefaults::suite(name), nullptr) << name;
    }
    EXPECT_NE(UserDefaults::suite("group.com.zrkt.dudurod"), nullptr);
}

TEST_F(UserDefaultsTest, EachDeliverableKeepsItsOwnStoreByItsBundle) {
    // A plug-in's bundle, as the program's process sees it: its code asks for its own store.
    auto bundleAt = [&](const std::string& folder, const std::string& infoEntries) {
        fs::create_directories(root_ + "/" + folder);
        std::ofstream(root_ + "/" + folder + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" << infoEntries
            << "</dict></plist>";
        return Bundle(root_ + "/" + folder);
    };
    const Bundle plugin = bundleAt("Plug.appex", "<key>CFBundleIdentifier</key><string>com.zrkt.plug-test</string>");
    const Bundle nameOnly = bundleAt("Named Only.appex", "");

    auto standard = UserDefaults::standard();
    auto own = UserDefaults::forBundle(plugin);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, standard);
    EXPECT_EQ(own->domainName(), "com.zrkt.plug-test");
    EXPECT_EQ(UserDefaults::forBundle(plugin), own) << "one store per deliverable";
    EXPECT_EQ(UserDefaults::forBundle(Bundle::main()), standard) << "the running deliverable's is the standard one";

    ASSERT_TRUE(own->setObject(PlistValue("plug-in"), "where"));
    ASSERT_TRUE(standard->setObject(PlistValue("program"), "where"));
    EXPECT_EQ(own->stringForKey("where"), "plug-in");
    EXPECT_EQ(standard->stringForKey("where"), "program");
    EXPECT_TRUE(fs::exists(file("com.zrkt.plug-test")));

    // Its own search list: its domain, the suites added to it, the global domain.
    own->addSuite("group.test");
    EXPECT_EQ(UserDefaults::forBundle(plugin)->searchList(),
              (std::vector<std::string>{"com.zrkt.plug-test", "group.test", "NSGlobalDomain"}));
    EXPECT_EQ(standard->searchList(), (std::vector<std::string>{"com.zrkt.defaults-test", "NSGlobalDomain"}));
    own->removeSuite("group.test");

    // Without an identifier the bundle's name names the domain; a bundle whose domain is the
    // standard one shares the standard store.
    EXPECT_EQ(UserDefaults::forBundle(nameOnly)->domainName(), "Named Only");
    const Bundle sameDomain =
        bundleAt("Same.appex", "<key>CFBundleIdentifier</key><string>com.zrkt.defaults-test</string>");
    EXPECT_EQ(UserDefaults::forBundle(sameDomain), standard);
}

TEST_F(UserDefaultsTest, FilesArePrivateAtomicAndReReadWhenChanged) {
    auto d = UserDefaults::standard();
    ASSERT_TRUE(d->setInteger(1, "a"));
    struct stat st{};
    ASSERT_EQ(::stat(file(d->domainName()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(folder())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == d->domainName() + ".plist" || name == d->domainName() + ".plist.lock") << name;
    }
    // The file is a property list another reader can parse.
    std::ifstream in(file(d->domainName()), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = PropertyListSerialization::propertyList(ss.str());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, PlistValue(PlistDictionary{{"a", 1}}));

    // Another writer replaces the file: the next read sees it, and the next set keeps its keys.
    writeDomain(d->domainName(), {{"a", 2}, {"b", "other"}});
    EXPECT_EQ(d->integerForKey("a"), 2);
    ASSERT_TRUE(d->setInteger(3, "c"));
    EXPECT_EQ(d->stringForKey("b"), "other");
    EXPECT_EQ(d->integerForKey("c"), 3);
}

TEST_F(UserDefaultsTest, UnstorableValuesAndBrokenFilesLoseNothing) {
    auto d = UserDefaults::standard();
    ASSERT_TRUE(d->setObject(PlistValue("kept"), "a"));
    EXPECT_FALSE(d->setObject(PlistValue(std::string("bell\x07")), "b"));
    EXPECT_FALSE(d->setDouble(std::nan(""), "c"));
    EXPECT_EQ(d->dictionaryRepresentation(), (PlistDictionary{{"a", "kept"}}));

    // A damaged file reads as an empty domain rather than as half a dictionary.
    std::ofstream(file(d->domainName()), std::ios::trunc) << "<?xml version=\"1.0\"?><plist><dict><key>a";
    EXPECT_FALSE(d->objectForKey("a"));
}

// Another program that keeps the settings' lock (one stopped in a debugger or with Ctrl-Z while
// it saves them) holds no save up for good: after two seconds the save gives up, a line on
// standard error says so (once), the change is kept in memory where reads find it, and the
// next save, or synchronize(), writes it with every other change kept. Nothing is lost. The
// file is read back with Python's plistlib, a reader we did not write.
TEST_F(UserDefaultsTest, ASaveWhoseLockAnotherProgramKeepsGivesUpKeepsTheChangeAndSavesItLater) {
    auto suite = UserDefaults::suite("group.locked");
    ASSERT_NE(suite, nullptr);
    ASSERT_TRUE(suite->setInteger(1, "before"));
    const std::string plist = file("group.locked");

    // The file's contents as plistlib reads them, as sorted JSON.
    auto onDisk = [&] {
        std::string command = "python3 -c 'import plistlib,sys,json; print(json.dumps(plistlib.load(open(sys.argv[1],"
                              "\"rb\")), sort_keys=True))' '" + plist + "'";
        std::string text;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, p)) text += buffer;
            ::pclose(p);
        }
        return text;
    };
    // Another process holds the settings' lock until `release` is called.
    struct LockHolder {
        pid_t pid = -1;
        int release = -1;
        explicit LockHolder(const std::string& lockFile) {
            int ready[2], hold[2];
            if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
            pid = ::fork();
            if (pid == 0) {
                ::close(ready[0]);
                ::close(hold[1]);
                ::alarm(60);
                const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
                if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
                (void)!::write(ready[1], "x", 1);
                char byte;
                while (::read(hold[0], &byte, 1) > 0) {
                }
                ::_exit(0);
            }
            ::close(ready[1]);
            ::close(hold[0]);
            release = hold[1];
            char byte = 0;
            (void)!::read(ready[0], &byte, 1);
            ::close(ready[0]);
        }
        void letGo() {
            if (release < 0) return;
            ::close(release);
            release = -1;
            ::waitpid(pid, nullptr, 0);
        }
        ~LockHolder() { letGo(); }
    };
    // A set that must come back (the test fails instead of hanging when it does not).
    auto setWithin = [&](std::int64_t value, const std::string& key) {
        auto done = std::async(std::launch::async, [&] { return suite->setInteger(value, key); });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the save of '" << key << "' waits without end";
            std::_Exit(1);
        }
        return done.get();
    };

    const std::string line = std::string(program_invocation_short_name) + ": The settings in '" + plist +
                             "' could not be saved: another program has held their lock ('" + plist +
                             ".lock') for 2 seconds. The changes are kept in memory and saved with the next change "
                             "of these settings; they are lost if this program ends before. If no other program is "
                             "at work on them, end the one that holds the lock.";
    {
        LockHolder holder(plist + ".lock");
        testing_support::CapturedOutput out;
        EXPECT_FALSE(setWithin(2, "during"));
        EXPECT_FALSE(setWithin(3, "still"));
        EXPECT_EQ(out.errorLines(), std::vector<std::string>{line}) << "said once";
        EXPECT_EQ(suite->integerForKey("during"), 2) << "kept in memory";
        EXPECT_EQ(suite->integerForKey("still"), 3);
        EXPECT_EQ(onDisk(), "{\"before\": 1}\n");
        holder.letGo();
        EXPECT_TRUE(setWithin(4, "after"));
        EXPECT_EQ(onDisk(), "{\"after\": 4, \"before\": 1, \"during\": 2, \"still\": 3}\n");
    }
    {
        LockHolder holder(plist + ".lock");
        testing_support::CapturedOutput out;
        EXPECT_FALSE(setWithin(5, "synchronized"));
        EXPECT_EQ(out.errorLines(), std::vector<std::string>{line}) << "said again for a new wait";
        holder.letGo();
        EXPECT_TRUE(suite->synchronize());
        EXPECT_EQ(onDisk(), "{\"after\": 4, \"before\": 1, \"during\": 2, \"still\": 3, \"synchronized\": 5}\n");
    }
    {
        // A value the file cannot carry is refused as it is when the lock is free, and not kept
        // in memory, where it would make every later save of these settings fail.
        LockHolder holder(plist + ".lock");
        testing_support::CapturedOutput out;
        EXPECT_FALSE(suite->setDouble(std::nan(""), "not a number"));
        EXPECT_FALSE(suite->setObject(PlistValue(std::string("bell\x07")), "control character"));
        EXPECT_FALSE(suite->objectForKey("not a number"));
        EXPECT_FALSE(suite->objectForKey("control character"));
        holder.letGo();
        EXPECT_TRUE(setWithin(6, "later"));
        EXPECT_TRUE(suite->synchronize());
        EXPECT_EQ(onDisk(),
                  "{\"after\": 4, \"before\": 1, \"during\": 2, \"later\": 6, \"still\": 3, \"synchronized\": 5}\n");
    }
}

// Run as a second process by the test below: writes into the shared suite and checks that it
// sees what the first process wrote.
// A settings file that another program holds as it writes it (locked exclusively for as long
// as it has it open) is left to it, whatever it holds: the line says so, with what a user can
// do about settings (no file name of their own to give), and names the cause once.
TEST_F(UserDefaultsTest, SettingsAWriterHoldsAreLeftToItWithTheSettingsOwnAdvice) {
    auto suite = UserDefaults::suite("group.held");
    ASSERT_NE(suite, nullptr);
    ASSERT_TRUE(suite->setInteger(1, "before"));
    const std::string plist = file("group.held");
    const std::string before = [&] {
        std::ifstream in(plist, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const int held = ::open(plist.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    testing_support::CapturedOutput out;
    EXPECT_FALSE(suite->setInteger(2, "after"));
    ::close(held);
    const std::string said = out.errorText();
    EXPECT_NE(said.find("could not be saved: the file is being written by another program right now"),
              std::string::npos) << said;
    EXPECT_NE(said.find("Wait until that one has ended, or give XDG_CONFIG_HOME another folder."), std::string::npos)
        << said;
    EXPECT_EQ(said.find("another file name"), std::string::npos) << said;
    std::ifstream in(plist, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before) << "the held file stays as it was";
    EXPECT_TRUE(suite->setInteger(2, "after")) << "saved once the writer has let it go";
}

TEST(UserDefaultsChild, WritesIntoTheSharedSuite) {
    if (!std::getenv("QOV_DEFAULTS_CHILD")) GTEST_SKIP() << "helper for SharedSuiteAcrossProcesses";
    auto group = UserDefaults::suite("group.test");
    ASSERT_NE(group, nullptr);
    if (group->stringForKey("fromParent") != "hello") std::exit(3);
    if (!group->setInteger(77, "fromChild")) std::exit(4);
}

TEST_F(UserDefaultsTest, SharedSuiteAcrossProcesses) {
    auto group = UserDefaults::suite("group.test");
    ASSERT_TRUE(group->setObject(PlistValue("hello"), "fromParent"));
    EXPECT_EQ(group->integerForKey("fromChild"), 0);

    std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args{self, "--gtest_filter=UserDefaultsChild.WritesIntoTheSharedSuite"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("QOV_DEFAULTS_CHILD", "1", 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
    unsetenv("QOV_DEFAULTS_CHILD");
    ASSERT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // This process sees the child's key, and the child's write kept this process's key.
    EXPECT_EQ(group->integerForKey("fromChild"), 77);
    EXPECT_EQ(group->stringForKey("fromParent"), "hello");
}

}  // namespace
