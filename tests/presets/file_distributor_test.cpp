#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "presets/FileDistributor.h"
#include "support/TempDeliverable.h"
#include "support/UnprivilegedChild.h"

using testing_support::CapturedOutput;
using testing_support::drainMainQueue;
using testing_support::TempDeliverable;

namespace {

const std::string kFound = "FileDistributor::providePresets(): The distribution resource folder was found at: ";
const std::string kSource = "FileDistributor::providePresets() : The source folder for presets is at: ";
const std::string kDestination = "FileDistributor::providePresets() : The destination folder for presets is at: ";
const std::string kSuccess = "FileDistributor::providePresets() : Presets successfully provided.";
const std::string kSkip = "FileDistributor::providePresets() : NOTE: Presets folder already exist. Skipping installation.";
const std::string kCopyError = "FileDistributor::providePresets(): ERROR: Could not copy preset files: ";
const std::string kMarker = ".Factory-installed";

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The copy compared file by file with the bundle folder by the system's own diff.
bool sameTree(const std::string& a, const std::string& b) {
    const std::string cmd = "diff -r --no-dereference '" + a + "' '" + b + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::vector<std::string> run(FileDistributor& distributor, const std::string& folder = "Presets", bool remove = false) {
    drainMainQueue();
    CapturedOutput out;
    distributor.providePresets(folder, remove);
    drainMainQueue();
    return out.lines();
}

void writeFactorySet(const TempDeliverable& d) {
    d.writeResource("Presets/Slow Jet.aupreset", "<plist>slow</plist>");
    d.writeResource("Presets/Wide Sweep.aupreset", "<plist>wide</plist>");
    d.writeResource("Presets/Extras/Through Zero.aupreset", "<plist>tz</plist>");
    d.writeResource("Presets/Extras/info.txt", "Zus\xC3\xA4tzliche Presets\n");
}

TEST(FileDistributor, FirstInstallCopiesTheWholeFolderThenLaterCallsSkip) {
    TempDeliverable d;
    writeFactorySet(d);
    FileDistributor distributor;
    const std::string source = d.resourcesPath() + "/Presets";
    const std::string factory = d.documentsPath() + "/Presets/Factory";

    EXPECT_EQ(run(distributor), (std::vector<std::string>{kFound + source, kSource + source, kDestination + factory,
                                                          kSuccess}));
    EXPECT_TRUE(sameTree(source, factory));
    ASSERT_TRUE(distributor.destinationURL);
    EXPECT_EQ(distributor.destinationURL->path(), factory);
    // No temporary folder is left next to the installation, only the mark of a finished one.
    EXPECT_EQ(namesIn(d.documentsPath() + "/Presets"), (std::vector<std::string>{kMarker, "Factory"}));

    // User changes are never overwritten while `remove` is false, and a preset the user removed
    // from a finished installation stays removed.
    std::filesystem::remove(factory + "/Slow Jet.aupreset");
    d.writeDocument("Presets/Factory/Mine.aupreset", "mine");
    EXPECT_EQ(run(distributor), (std::vector<std::string>{kFound + source, kSkip}));
    EXPECT_FALSE(std::filesystem::exists(factory + "/Slow Jet.aupreset"));
    EXPECT_TRUE(std::filesystem::exists(factory + "/Mine.aupreset"));

    // `remove` deletes the installation with the user's changes and copies afresh.
    EXPECT_EQ(run(distributor, "Presets", true),
              (std::vector<std::string>{kFound + source, kSource + source, kDestination + factory, kSuccess}));
    EXPECT_TRUE(sameTree(source, factory));
}

TEST(FileDistributor, AnythingButAFolderAtTheDestinationIsLeftAsItIs) {
    for (bool link : {false, true}) {
        TempDeliverable d;
        writeFactorySet(d);
        if (link) {
            d.writeDocument("Elsewhere/x", "");
            d.root().makeFolder("Documents/Presets");
            std::filesystem::create_symlink(d.documentsPath() + "/Elsewhere", d.documentsPath() + "/Presets/Factory");
        } else {
            d.writeDocument("Presets/Factory", "not a folder");
        }
        FileDistributor distributor;
        EXPECT_EQ(run(distributor), (std::vector<std::string>{kFound + d.resourcesPath() + "/Presets", kSkip}));
        EXPECT_FALSE(std::filesystem::exists(d.documentsPath() + "/Presets/Factory/Slow Jet.aupreset"));
    }
}

// An empty "Factory" folder without the mark of a finished install (an earlier program
// version's preset listing made it when the install had failed, or the preset browser did)
// gets the whole set, in one step; emptied by the user after an install finished (the mark
// stands), it stays empty.
TEST(FileDistributor, AnEmptyFactoryFolderNoInstallFinishedGetsTheWholeSet) {
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "emptied after a finished install" : "left empty by a failed install");
        TempDeliverable d;
        writeFactorySet(d);
        d.root().makeFolder("Documents/Presets/Factory");
        if (finished) d.writeDocument("Presets/" + kMarker, "installed");
        const std::string source = d.resourcesPath() + "/Presets";
        const std::string factory = d.documentsPath() + "/Presets/Factory";

        FileDistributor distributor;
        if (finished) {
            EXPECT_EQ(run(distributor), (std::vector<std::string>{kFound + source, kSkip}));
            EXPECT_TRUE(std::filesystem::is_empty(factory));
            continue;
        }
        EXPECT_EQ(run(distributor), (std::vector<std::string>{kFound + source, kSource + source,
                                                              kDestination + factory, kSuccess}));
        EXPECT_TRUE(sameTree(source, factory));
        EXPECT_EQ(namesIn(d.documentsPath() + "/Presets"), (std::vector<std::string>{kMarker, "Factory"}));
        EXPECT_EQ(run(distributor), (std::vector<std::string>{kFound + source, kSkip}));
    }
}

// A "Factory" folder that holds items but no mark is an install of an earlier program version
// (every version installs the whole set in one step, so none leaves a partial folder), which
// the user may have changed since: presets removed, renamed or changed, a preset of their own
// added. It stays exactly as the user left it (no removed preset comes back) and is marked as
// installed.
TEST(FileDistributor, AFactoryFolderOfAnEarlierVersionStaysAsTheUserLeftIt) {
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"one preset changed by the user, the others removed", {{"Wide Sweep.aupreset", "<plist>mine</plist>"}}},
        {"one preset renamed",
         {{"My Slow Jet.aupreset", "<plist>slow</plist>"}, {"Wide Sweep.aupreset", "<plist>wide</plist>"},
          {"Extras/Through Zero.aupreset", "<plist>tz</plist>"}, {"Extras/info.txt", "info"}}},
        {"a subfolder whose files the user removed",
         {{"Slow Jet.aupreset", "<plist>slow</plist>"}, {"Wide Sweep.aupreset", "<plist>wide</plist>"}}},
        {"the user's own preset alone", {{"Mine.aupreset", "mine"}}},
    };
    for (const auto& [name, present] : cases) {
        SCOPED_TRACE(name);
        TempDeliverable d;
        writeFactorySet(d);
        d.root().makeFolder("Documents/Presets/Factory");
        for (const auto& [file, content] : present) d.writeDocument("Presets/Factory/" + file, content);
        const std::string source = d.resourcesPath() + "/Presets";
        const std::string factory = d.documentsPath() + "/Presets/Factory";
        std::vector<std::string> before;
        for (const auto& e : std::filesystem::recursive_directory_iterator(factory)) before.push_back(e.path().string());
        std::sort(before.begin(), before.end());

        FileDistributor distributor;
        EXPECT_EQ(run(distributor), (std::vector<std::string>{kFound + source, kSkip}));
        std::vector<std::string> after;
        for (const auto& e : std::filesystem::recursive_directory_iterator(factory)) after.push_back(e.path().string());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        for (const auto& [file, content] : present) EXPECT_EQ(d.root().read("Documents/Presets/Factory/" + file), content);
        EXPECT_EQ(namesIn(d.documentsPath() + "/Presets"), (std::vector<std::string>{kMarker, "Factory"}));
        EXPECT_EQ(run(distributor), (std::vector<std::string>{kFound + source, kSkip}));
    }
}

TEST(FileDistributor, EmptyBundleFolderInstallsAnEmptyFactoryFolder) {
    TempDeliverable d;
    d.root().makeFolder("QOV Dudurod Extension.appex/Resources/Presets");
    FileDistributor distributor;
    EXPECT_EQ(run(distributor).back(), kSuccess);
    EXPECT_TRUE(std::filesystem::is_empty(d.documentsPath() + "/Presets/Factory"));
    EXPECT_EQ(run(distributor).back(), kSkip);
}

TEST(FileDistributor, MissingSourcesEndBeforeTouchingDocuments) {
    const std::string notFound =
        "FileDistributor::providePresets() : ERROR: Resource folder 'Presets' not found. Resources are required.";
    const struct {
        bool resourceFolder;
        std::string folder;
        std::string line;
    } cases[] = {
        {true, "Presets", notFound},
        {true, "Other", notFound},  // the text names 'Presets' whatever was asked for
        {false, "Presets", "FileDistributor::providePresets() : ERROR: Resources folder is nil."},
    };
    for (const auto& c : cases) {
        TempDeliverable d(c.resourceFolder);
        FileDistributor distributor;
        distributor.destinationURL = URL::fileURL("/stale", true);
        EXPECT_EQ(run(distributor, c.folder), (std::vector<std::string>{c.line})) << c.folder;
        EXPECT_FALSE(distributor.destinationURL);
        EXPECT_FALSE(std::filesystem::exists(d.documentsPath()));
    }
}

TEST(FileDistributor, FailedFolderCreationLogsBothLines) {
    TempDeliverable d;
    writeFactorySet(d);
    // A plain file where the Documents folder should be: "Presets" cannot be made below it.
    d.root().write("Documents", "in the way");
    FileDistributor distributor;
    const auto lines = run(distributor);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kFound + d.resourcesPath() + "/Presets");
    const std::string ensurePrefix =
        "ensureDirectoryExists() : ERROR: Creating required directory '" + d.documentsPath() + "/Presets' failed: ";
    EXPECT_EQ(lines[1].substr(0, ensurePrefix.size()), ensurePrefix);
    EXPECT_EQ(lines[2], "FileDistributor::providePresets() : ERROR: Could not create destination folder for presets.");
    ASSERT_TRUE(distributor.destinationURL);
    EXPECT_EQ(distributor.destinationURL->path(), d.documentsPath() + "/Presets/Factory");
}

TEST(FileDistributor, FailedCopyLeavesNoPartialInstallation) {
    TempDeliverable d;
    writeFactorySet(d);
    // An unreadable item (a socket cannot be copied) makes the copy fail part-way.
    const std::string socketPath = d.resourcesPath() + "/Presets/Extras/zz.sock";
    const std::string mk = "python3 -c \"import socket; s=socket.socket(socket.AF_UNIX); s.bind('" + socketPath + "')\"";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    FileDistributor distributor;
    const auto lines = run(distributor);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].substr(0, kCopyError.size()), kCopyError);
    EXPECT_GT(lines[3].size(), kCopyError.size());
    // "Presets" stays, but neither "Factory" nor a temporary folder does: the next start
    // installs again instead of treating a half copy as installed.
    EXPECT_TRUE(std::filesystem::is_directory(d.documentsPath() + "/Presets"));
    EXPECT_TRUE(std::filesystem::is_empty(d.documentsPath() + "/Presets"));
    std::filesystem::remove(socketPath);
    EXPECT_EQ(run(distributor).back(), kSuccess);
    EXPECT_TRUE(sameTree(d.resourcesPath() + "/Presets", d.documentsPath() + "/Presets/Factory"));
}

TEST(FileDistributor, RemovalThatFailsIsLoggedAndTheCopyThenFails) {
    TempDeliverable d;
    writeFactorySet(d);
    FileDistributor distributor;
    run(distributor);
    // An immutable file cannot be removed, even by the superuser; without chattr, skip.
    const std::string locked = d.documentsPath() + "/Presets/Factory/Slow Jet.aupreset";
    if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    const auto lines = run(distributor, "Presets", true);
    std::system(("chattr -i '" + locked + "'").c_str());
    // found, removal error, source, destination, copy error
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].rfind("FileDistributor::providePresets() : ERROR: Could not remove existing presets: ", 0), 0u);
    EXPECT_EQ(lines[4].rfind(kCopyError, 0), 0u);
    EXPECT_NE(lines[4].find("already exists"), std::string::npos) << lines[4];
}

TEST(FileDistributor, LinksAreCopiedOnlyWhenTheyStayInside) {
    TempDeliverable d;
    writeFactorySet(d);
    d.root().write("outside/target.txt", "outside");
    const std::string presets = d.resourcesPath() + "/Presets";
    ::symlink("Extras/info.txt", (presets + "/inside-link").c_str());
    ::symlink((d.root() / "outside").c_str(), (presets + "/absolute-link").c_str());
    ::symlink("../../../outside", (presets + "/Extras/escaping-link").c_str());
    FileDistributor distributor;
    EXPECT_EQ(run(distributor).back(), kSuccess);
    const std::string factory = d.documentsPath() + "/Presets/Factory";
    EXPECT_EQ(std::filesystem::read_symlink(factory + "/inside-link"), "Extras/info.txt");
    EXPECT_FALSE(std::filesystem::is_symlink(factory + "/absolute-link"));
    EXPECT_FALSE(std::filesystem::is_symlink(factory + "/Extras/escaping-link"));
    EXPECT_TRUE(std::filesystem::exists(factory + "/Extras/Through Zero.aupreset"));
}

TEST(FileDistributor, DistributionFolders) {
    TempDeliverable d;
    d.writeResource("Distribution Folder/readme.txt", "hello");
    d.writeResource("Distribution Folder/sub/a.txt", "a");
    const std::string source = d.resourcesPath() + "/Distribution Folder";
    const std::string found =
        "FileDistributor::provideDistributionFolders(): The distribution resource folder was found at: " + source;
    FileDistributor distributor;

    auto call = [&](const std::string& subfolder, bool recreate) {
        drainMainQueue();
        CapturedOutput out;
        distributor.provideDistributionFolders(subfolder, recreate);
        drainMainQueue();
        return out.lines();
    };

    // No subfolder: nothing copied; the Documents folder is the destination.
    EXPECT_EQ(call("", false), (std::vector<std::string>{found}));
    EXPECT_EQ(distributor.destinationURL->path(), d.documentsPath());

    // A subfolder whose parent is missing: three lines, then the copy error.
    const std::string dest = d.documentsPath() + "/Extras";
    auto lines = call("Extras", false);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "FileDistributor::provideDistributionFolders(): The required distribution folder at: '" + dest +
                            "' will be created.");
    EXPECT_EQ(lines[2], "The source folder is at: " + source);
    EXPECT_EQ(lines[3], "The destination folder is at: " + dest);
    EXPECT_EQ(lines[4].rfind("FileDistributor::provideDistributionFolders(): ERROR: ", 0), 0u);

    // With the Documents folder in place the copy succeeds silently, then is skipped.
    d.root().makeFolder("Documents");
    EXPECT_EQ(call("Extras", false).size(), 4u);
    EXPECT_TRUE(sameTree(source, dest));
    EXPECT_EQ(call("Extras", false),
              (std::vector<std::string>{found, "FileDistributor::provideDistributionFolders(): The distribution folder "
                                               "for 'Extras' exists, skipping installation."}));
    d.writeDocument("Extras/mine.txt", "mine");
    EXPECT_EQ(call("Extras", true).size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(dest + "/mine.txt"));

    TempDeliverable bare(false);
    FileDistributor other;
    drainMainQueue();
    CapturedOutput out;
    other.provideDistributionFolders("Extras", false);
    drainMainQueue();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"FileDistributor::ERROR: Resources folder is nil."}));
    EXPECT_FALSE(other.destinationURL);
}

}  // namespace

namespace {

// What one install in a child process left: its lines on standard error, the failure it keeps
// for the preset browser, and what stands in "Presets" afterwards (or "SKIP: why").
struct ChildInstall {
    std::string errorText;
    std::string failure;
    std::vector<std::string> presets;
};

std::string installAndTell(const TempDeliverable& d) {
    CapturedOutput out;
    FileDistributor().providePresets();
    drainMainQueue();
    std::string presets;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(d.documentsPath() + "/Presets", ec))
        presets += e.path().filename().string() + "\x1e";
    return out.errorText() + "\x1f" + FileDistributor::installFailure().value_or("") + "\x1f" + presets;
}

// Runs `body` in a child process of its own (a mount there stays there); its text, or nullopt.
std::optional<std::string> inAChild(const std::function<std::string()>& body) {
    return testing_support::runInChild(body);
}

// A file system of its own at `folder` in a mount namespace of the child's own: `options` for
// tmpfs ("ro" for a read-only one), then `fill` bytes written into it. Empty, or why not.
std::string mountOwnDisk(const std::string& folder, const std::string& options, std::size_t fill) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "no mount namespace here";
    const bool readOnly = options == "ro";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, readOnly ? "mode=0755" : options.c_str()) != 0)
        return "no tmpfs here";
    if (fill > 0) {
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (std::size_t done = 0; done < fill && filler; done += block.size()) filler << block << std::flush;
    }
    return {};
}

// An install that fails (a folder of another user, a read-only disk, a full disk) says so on
// standard error in plain words with what to do, keeps the same sentence for the preset
// browser, and leaves nothing half done in "Presets": the next start installs the whole set.
TEST(FileDistributor, AnInstallThatFailsTellsTheUserWhyAndWhatToDo) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDeliverable&)> run;  // in a child: installAndTell, or "SKIP: why"
        std::string why;   // the reason as said, with {presets} for the folder "Presets"
        std::string todo;  // what to do, as said
    };
    const std::vector<Case> cases = {
        {"a folder the user may not write to",
         [](const TempDeliverable& d) {
             ::chmod(d.root().path().c_str(), 0755);
             ::chmod((d.documentsPath() + "/Presets").c_str(), 0555);
             auto text = testing_support::runAsOrdinaryUser([&] { return installAndTell(d); });
             ::chmod((d.documentsPath() + "/Presets").c_str(), 0755);
             return text ? *text : std::string("SKIP: the child could not run as an ordinary user");
         },
         "you may not write to the folder '{presets}' (Permission denied)",
         "Make that folder yours and writable (chmod u+w), or set XDG_DATA_HOME to a folder you can write to."},
        {"a read-only disk",
         [](const TempDeliverable& d) {
             auto text = inAChild([&] {
                 const std::string why = mountOwnDisk(d.documentsPath() + "/Presets", "ro", 0);
                 return why.empty() ? installAndTell(d) : "SKIP: " + why;
             });
             return text ? *text : std::string("SKIP: the child failed");
         },
         "the disk it lies on is read-only (Read-only file system)",
         "Set XDG_DATA_HOME to a folder on a disk you can write to."},
        {"a full disk",
         [](const TempDeliverable& d) {
             auto text = inAChild([&] {
                 const std::string why = mountOwnDisk(d.documentsPath() + "/Presets", "size=64k,mode=0755", 64 * 1024);
                 return why.empty() ? installAndTell(d) : "SKIP: " + why;
             });
             return text ? *text : std::string("SKIP: the child failed");
         },
         "the disk is full (No space left on device)", "Free some space on that disk."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDeliverable d;
        writeFactorySet(d);
        d.writeResource("Presets/Big.aupreset", std::string(128 * 1024, 'x'));  // more than the full disk takes
        std::filesystem::create_directories(d.documentsPath() + "/Presets");
        const std::string text = c.run(d);
        if (text.rfind("SKIP: ", 0) == 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << text.substr(6) << "\n";
            continue;
        }
        const auto first = text.find('\x1f'), second = text.find('\x1f', first + 1);
        ASSERT_NE(second, std::string::npos) << text;
        const std::string said = text.substr(0, first), failure = text.substr(first + 1, second - first - 1),
                          left = text.substr(second + 1);
        const std::string presets = d.documentsPath() + "/Presets";
        std::string why = c.why;
        if (const auto at = why.find("{presets}"); at != std::string::npos) why.replace(at, 9, presets);
        const std::string sentence = "The factory presets could not be installed into '" + presets + "/Factory': " + why +
                                     ". " + c.todo +
                                     " Until then the Factory set of the preset browser is empty; the next start "
                                     "tries again.";
        EXPECT_NE(said.find(sentence), std::string::npos) << said;
        EXPECT_EQ(failure, sentence);
        // Nothing half done: no Factory folder, no install folder (the full disk keeps its filler).
        EXPECT_TRUE(left.empty() || left == "filler\x1e") << left;
        // The next start, where the folder can be written, installs the whole set.
        CapturedOutput out;
        FileDistributor().providePresets();
        drainMainQueue();
        EXPECT_TRUE(sameTree(d.resourcesPath() + "/Presets", presets + "/Factory"));
        EXPECT_FALSE(FileDistributor::installFailure());
        EXPECT_EQ(out.errorText(), "");
    }
}

// A link to nothing at the set's name blocks the install: the sentence says what stands there
// and the one thing to do about it.
TEST(FileDistributor, ALinkToNothingAtTheSetsNameIsToldToBeMovedAway) {
    TempDeliverable d;
    writeFactorySet(d);
    const std::string presets = d.documentsPath() + "/Presets";
    std::filesystem::create_directories(presets);
    std::filesystem::create_symlink(d.documentsPath() + "/Gone", presets + "/Factory");
    const std::string text = installAndTell(d);
    const auto first = text.find('\x1f'), second = text.find('\x1f', first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_EQ(text.substr(first + 1, second - first - 1),
              "The factory presets could not be installed into '" + presets +
                  "/Factory': something that is no folder stands at that name. Move it away. Until then the Factory "
                  "set of the preset browser is empty; the next start tries again.");
}

}  // namespace
