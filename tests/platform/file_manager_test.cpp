/*
 * Tests the file manager against real files in scratch folders: folder creation, tree copies,
 * removals and enumeration that keep symbolic links as links, attribute and access queries, a
 * current directory held by each instance, atomic and new-only writes, listings, standard folder
 * lookup, delegate questions and moves. Failures are judged by the error's domain, code and text,
 * and by what is left on disk. Failing system calls are injected through file_manager_testing to
 * stand for file systems without no-replace renames, hard links or anonymous temporaries, and
 * InjectedFailures scopes them to one test or one loop pass. Environment variables and the main
 * bundle path are set only around the lookups that read them.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileManagerTesting.h"
#include "support/TempFolder.h"

using testing_support::ScopedEnv;
using testing_support::TempFolder;

namespace {

// lstat returns a link's own inode, not its target's, which is what the enumerator and attribute
// checks compare against. On failure the EXPECT records the path and the zeroed struct yields
// inode 0.
std::uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// The result is false both for a path that is not a link and for a missing path. After a removal,
// false therefore means no link is left.
bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(FileManager, CreatesFoldersWithOrWithoutIntermediates) {
    TempFolder tmp;
    tmp.write("plain", "x");
    auto fm = FileManager::defaultManager();
    // The cases run in order and share state: the second and third rely on the first having made
    // a/b/c.
    const struct {
        std::string path;
        bool intermediates;
        bool succeeds;
    } cases[] = {
        {tmp / "a/b/c", true, true},         // every missing level made
        {tmp / "a/b/c", true, true},         // existing folder: fine with intermediates
        {tmp / "a/b/c", false, false},       // ... but not without
        {tmp / "x/y", false, false},         // missing parent without intermediates
        {tmp / "plain", true, false},        // a file stands there
        {tmp / "plain/sub", true, false},    // a file stands in the way
        {tmp / "d/", false, true},           // trailing slash ignored
    };
    for (const auto& c : cases) {
        auto r = fm->createDirectory(c.path, c.intermediates);
        EXPECT_EQ(r.has_value(), c.succeeds) << c.path;
        if (!r) {
            EXPECT_EQ(r.error().domain, "NSCocoaErrorDomain");
            EXPECT_FALSE(r.error().localizedDescription.empty());
        }
    }
    // Set to false first, so the true checked below must come from fileExists.
    bool isDir = false;
    EXPECT_TRUE(fm->fileExists(tmp / "a/b/c", isDir));
    EXPECT_TRUE(isDir);
    // Only "x" is checked: the failed "x/y" without intermediates must not have made its parent.
    EXPECT_FALSE(fm->fileExists(tmp / "x"));
}

TEST(FileManager, CopiesTreesWithLinksAsLinksAndNeverOverwrites) {
    TempFolder tmp;
    tmp.write("src/one.aupreset", "first");
    // The 200000-byte file must arrive whole, not only a first part of it.
    tmp.write("src/sub/two.aupreset", std::string(200000, 'z'));
    tmp.write("src/.hidden", "h");
    tmp.makeFolder("src/empty");
    ::symlink("sub/two.aupreset", (tmp / "src/link").c_str());
    ::chmod((tmp / "src/one.aupreset").c_str(), 0640);
    auto fm = FileManager::defaultManager();

    // Trailing slashes on both source and destination are accepted.
    ASSERT_TRUE(fm->copyItem(tmp / "src/", tmp / "dst/"));
    EXPECT_EQ(tmp.read("dst/one.aupreset"), "first");
    EXPECT_EQ(tmp.read("dst/sub/two.aupreset"), std::string(200000, 'z'));
    EXPECT_EQ(tmp.read("dst/.hidden"), "h");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "dst/empty"));
    ASSERT_TRUE(isLink(tmp / "dst/link"));
    // The link text is copied as written, not resolved to what it points at.
    EXPECT_EQ(std::filesystem::read_symlink(tmp / "dst/link"), "sub/two.aupreset");
    // Permission bits travel with the copied file.
    EXPECT_EQ(fm->attributesOfItem(tmp / "dst/one.aupreset")->posixPermissions, 0640);

    // Something at the destination: refused, nothing merged.
    tmp.write("busy/keep", "mine");
    // The destination folder already exists, so the whole copy is refused; no file from src may
    // appear beside "keep".
    auto r = fm->copyItem(tmp / "src", tmp / "busy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, 516);
    EXPECT_NE(r.error().localizedDescription.find("already exists"), std::string::npos);
    EXPECT_FALSE(fm->fileExists(tmp / "busy/one.aupreset"));
    // Missing parent folders are not made.
    EXPECT_FALSE(fm->copyItem(tmp / "src", tmp / "no/such/place"));
    EXPECT_FALSE(fm->fileExists(tmp / "no"));
    // A missing source.
    EXPECT_FALSE(fm->copyItem(tmp / "nothing", tmp / "dst2"));
}

TEST(FileManager, RemovesTreesWithoutFollowingLinks) {
    TempFolder tmp;
    tmp.write("outside/precious.txt", "keep me");
    tmp.write("victim/a/b.txt", "b");
    ::symlink((tmp / "outside").c_str(), (tmp / "victim/a/to-outside").c_str());
    ::symlink((tmp / "outside").c_str(), (tmp / "dirlink").c_str());
    auto fm = FileManager::defaultManager();

    // The folder is given as a file URL. The link inside it, which points at "outside", must be
    // removed as a link, so the precious file stays.
    ASSERT_TRUE(fm->removeItem(URL::fileURL(tmp / "victim", true)));
    EXPECT_FALSE(std::filesystem::exists(tmp / "victim"));
    // A trailing slash after a link name would resolve to the folder it points at, yet only the
    // link itself may go.
    ASSERT_TRUE(fm->removeItem(tmp / "dirlink/"));  // the link goes, not what it points at
    EXPECT_FALSE(isLink(tmp / "dirlink"));
    EXPECT_EQ(tmp.read("outside/precious.txt"), "keep me");

    // Removing the same path again fails, with a description in the error.
    auto missing = fm->removeItem(tmp / "victim");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().localizedDescription.empty());
}

TEST(FileManager, EnumeratesPreOrderWithLevelsAndNeverThroughLinks) {
    TempFolder tmp;
    tmp.write("root/file", "1");
    tmp.write("root/.hidden", "2");
    tmp.write("root/sub/inner", "3");
    tmp.write("root/sub/deeper/leaf", "4");
    tmp.write("elsewhere/secret", "5");
    ::symlink((tmp / "elsewhere").c_str(), (tmp / "root/link").c_str());
    auto fm = FileManager::defaultManager();

    auto e = fm->enumerator(tmp / "root");
    ASSERT_TRUE(e);
    // directoryAttributes describes the root folder itself, as the inode comparison confirms.
    ASSERT_TRUE(e->directoryAttributes());
    EXPECT_EQ(e->directoryAttributes()->systemFileNumber, inodeOf(tmp / "root"));
    std::vector<std::string> seen;
    // Items are paths relative to the root with '/' between components. An empty result ends the
    // walk.
    while (auto item = e->nextObject()) {
        const std::string path = *item;
        // A folder comes before what it holds; level counts the components.
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            // Pre-order: the parent part of every nested path must already have been returned.
            EXPECT_NE(std::find(seen.begin(), seen.end(), path.substr(0, slash)), seen.end()) << path;
        }
        // Direct children are at level 1. For example, "sub/deeper/leaf" has two slashes and so is
        // at level 3.
        EXPECT_EQ(e->level(), 1 + std::count(path.begin(), path.end(), '/')) << path;
        ASSERT_TRUE(e->fileAttributes());
        // The attributes are those of the item itself, so for "link" they carry the link's own
        // inode, as lstat gives.
        EXPECT_EQ(e->fileAttributes()->systemFileNumber, inodeOf(tmp / "root/" + path)) << path;
        seen.push_back(path);
    }
    // "link" is listed but nothing inside "elsewhere" is, so the walk never descends through a
    // link.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
              (std::set<std::string>{"file", ".hidden", "sub", "sub/inner", "sub/deeper", "sub/deeper/leaf", "link"}));
    // Set equality together with a count of seven means no path was returned twice.
    EXPECT_EQ(seen.size(), 7u);
    // Once the walk is over, further calls keep returning nothing.
    EXPECT_FALSE(e->nextObject());

    // A regular file or a missing path gives no enumerator at all.
    EXPECT_FALSE(fm->enumerator(tmp / "root/file"));
    EXPECT_FALSE(fm->enumerator(tmp / "missing"));
}

TEST(FileManager, EnumeratorToleratesRemovalsAndSkips) {
    TempFolder tmp;
    tmp.write("root/__MACOSX/a", "1");
    tmp.write("root/__MACOSX/b/c", "1");
    tmp.write("root/keep/x", "2");
    tmp.write("root/skip/y", "3");
    auto fm = FileManager::defaultManager();
    auto e = fm->enumerator(tmp / "root");
    ASSERT_TRUE(e);
    std::vector<std::string> seen;
    while (auto item = e->nextObject()) {
        seen.push_back(*item);
        if (*item == "__MACOSX") {
            // The folder is removed after it was returned but before its contents were read. The
            // walk must go on without reporting "a" or "b".
            ASSERT_TRUE(fm->removeItem(tmp / "root/__MACOSX"));  // removed mid-walk
        }
        // skipDescendants applies to the item just returned, so "skip/y" never appears.
        if (*item == "skip") e->skipDescendants();
    }
    // Sorted because only membership is checked here, not the order of siblings.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"__MACOSX", "keep", "keep/x", "skip"}));
}

TEST(FileManager, AttributesAreReadWithoutFollowingLinks) {
    TempFolder tmp;
    tmp.write("file.bin", std::string(1234, 'a'));
    ::chmod((tmp / "file.bin").c_str(), 0604);
    ::symlink("file.bin", (tmp / "alias").c_str());
    auto fm = FileManager::defaultManager();

    auto a = fm->attributesOfItem(tmp / "file.bin");
    ASSERT_TRUE(a);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "file.bin").c_str(), &st), 0);
    EXPECT_EQ(a->type, FileType::regular);
    EXPECT_EQ(a->size, 1234u);
    EXPECT_EQ(a->posixPermissions, 0604);
    EXPECT_EQ(a->systemFileNumber, st.st_ino);
    EXPECT_EQ(a->ownerAccountID, st.st_uid);
    // A freshly written file has a single directory entry.
    EXPECT_EQ(a->referenceCount, 1u);
    // The creation date may exceed the modification date by at most one second.
    EXPECT_LE(a->creationDate, a->modificationDate + std::chrono::seconds(1));
    // The modification date matches stat to the whole second.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(a->modificationDate.time_since_epoch()).count(),
              st.st_mtim.tv_sec);

    auto link = fm->attributesOfItem(tmp / "alias");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->type, FileType::symbolicLink);
    // The alias's attributes belong to the link itself, which has an inode of its own.
    EXPECT_NE(link->systemFileNumber, a->systemFileNumber);
    EXPECT_EQ(fm->attributesOfItem(tmp.path())->type, FileType::directory);

    auto missing = fm->attributesOfItem(tmp / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 260);
}

TEST(FileManager, ExistenceAndAccessTests) {
    TempFolder tmp;
    tmp.write("script", "#!/bin/sh\n");
    tmp.write("data", "d");
    ::chmod((tmp / "script").c_str(), 0755);
    ::chmod((tmp / "data").c_str(), 0644);
    ::symlink("missing-target", (tmp / "dangling").c_str());
    auto fm = FileManager::defaultManager();

    EXPECT_TRUE(fm->isExecutableFile(tmp / "script"));
    EXPECT_FALSE(fm->isExecutableFile(tmp / "data"));
    EXPECT_TRUE(fm->isReadableFile(tmp / "data"));
    EXPECT_TRUE(fm->isWritableFile(tmp / "data"));
    EXPECT_TRUE(fm->isDeletableFile(tmp / "data"));
    EXPECT_FALSE(fm->isDeletableFile(tmp / "nothing"));
    // The final link is followed and finds nothing. Yet the link itself can be removed, as the
    // isDeletableFile check two lines down shows.
    EXPECT_FALSE(fm->fileExists(tmp / "dangling"));  // a final link is followed
    // An empty path is never found.
    EXPECT_FALSE(fm->fileExists(""));
    EXPECT_TRUE(fm->isDeletableFile(tmp / "dangling"));
    // Set to true first, so the false checked below must come from fileExists.
    bool isDir = true;
    EXPECT_TRUE(fm->fileExists(tmp / "data", isDir));
    EXPECT_FALSE(isDir);

    if (::geteuid() != 0) {  // the superuser passes every permission check
        tmp.write("locked/item", "x");
        ::chmod((tmp / "data").c_str(), 0200);
        ::chmod((tmp / "locked").c_str(), 0555);
        EXPECT_FALSE(fm->isReadableFile(tmp / "data"));
        EXPECT_FALSE(fm->isDeletableFile(tmp / "locked/item"));
        // The item may still be writable, but it cannot be both writable and deletable.
        EXPECT_FALSE(fm->isWritableFile(tmp / "locked/item") && fm->isDeletableFile(tmp / "locked/item"));
    }
}

TEST(FileManager, CurrentDirectoryBelongsToTheInstance) {
    TempFolder tmp;
    tmp.write("walk/inner.txt", "x");
    const auto processBefore = std::filesystem::current_path();
    // A separately constructed manager carries a current directory of its own.
    FileManager own;
    EXPECT_FALSE(own.changeCurrentDirectoryPath(tmp / "nothing"));
    EXPECT_FALSE(own.changeCurrentDirectoryPath(tmp / "walk/inner.txt"));
    ASSERT_TRUE(own.changeCurrentDirectoryPath(tmp / "walk"));
    // The reported directory is the canonical form of the path, with links in the scratch folder's
    // location resolved.
    EXPECT_EQ(own.currentDirectoryPath(), std::filesystem::canonical(tmp / "walk").string());
    // A relative path is resolved against this instance's directory; the shared manager resolves
    // it elsewhere, so it finds nothing.
    EXPECT_TRUE(own.fileExists("inner.txt"));
    EXPECT_FALSE(FileManager::defaultManager()->fileExists("inner.txt"));
    // The process's own working directory is never changed.
    EXPECT_EQ(std::filesystem::current_path(), processBefore);
    EXPECT_EQ(FileManager::defaultManager()->currentDirectoryPath(), processBefore.string());
}

TEST(FileManager, WritesAtomically) {
    TempFolder tmp;
    auto fm = FileManager::defaultManager();
    ASSERT_TRUE(fm->writeAtomically(tmp / "state.plist", "old"));
    const auto inodeBefore = inodeOf(tmp / "state.plist");
    ASSERT_TRUE(fm->writeAtomically(tmp / "state.plist", "new content", 0600));
    EXPECT_EQ(tmp.read("state.plist"), "new content");
    // A new inode shows the file was replaced by a rename rather than overwritten in place.
    EXPECT_NE(inodeOf(tmp / "state.plist"), inodeBefore);  // replaced by rename, not rewritten
    EXPECT_EQ(fm->attributesOfItem(tmp / "state.plist")->posixPermissions, 0600);
    // Only the target remains, so the temporary file was renamed or removed.
    EXPECT_EQ(*fm->contentsOfDirectory(tmp.path()), (std::vector<std::string>{"state.plist"}));  // no temp left

    // A missing parent folder is not created.
    EXPECT_FALSE(fm->writeAtomically(tmp / "missing/state.plist", "x"));
    EXPECT_TRUE(fm->createFile(tmp / "made", "bytes"));
    auto bytes = fm->readFile(tmp / "made");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "bytes");
    // A folder is refused by readFile.
    EXPECT_FALSE(fm->readFile(tmp.path()));  // a folder is no file
    EXPECT_FALSE(fm->contents(tmp / "none"));
}

// Resets the injected system-call failures when the test ends, also on a failed assertion.
struct InjectedFailures {
    // A zero error injects nothing, as the first row of the file system table relies on. The
    // anonymous-temporary failure is off unless given.
    InjectedFailures(int renameErr, int linkErr, int anonymousErr = 0) {
        file_manager_testing::failNoReplaceRename(renameErr);
        file_manager_testing::failHardLink(linkErr);
        file_manager_testing::failAnonymousTemporary(anonymousErr);
    }
    // The destructor also runs when an ASSERT leaves the test early, so later tests see the real
    // system calls.
    ~InjectedFailures() { file_manager_testing::resetFailures(); }
};

// On every kind of file system: with no-replace renames, with hard links only, and with
// neither (FAT: the rename says EINVAL or ENOSYS, link says EPERM); with anonymous files and
// without them (FAT, some network file systems: O_TMPFILE says EOPNOTSUPP).
TEST(FileManager, WritesANewFileOnlyWhileItsNameIsFree) {
    const struct {
        const char* fileSystem;
        int renameErr;
        int linkErr;
        int anonymousErr;
    } fileSystems[] = {
        {"no-replace renames", 0, 0, 0},
        {"hard links only", EINVAL, 0, 0},
        {"neither (EINVAL, EPERM)", EINVAL, EPERM, 0},
        {"neither (ENOSYS, EPERM)", ENOSYS, EPERM, 0},
        {"no-replace renames, no anonymous files", 0, 0, EOPNOTSUPP},
        {"hard links only, no anonymous files", EINVAL, 0, EOPNOTSUPP},
        {"neither, nor anonymous files", EINVAL, EPERM, EOPNOTSUPP},
    };
    for (const auto& fileSystem : fileSystems) {
        SCOPED_TRACE(fileSystem.fileSystem);
        // Scoped to one loop pass, so each row's injected failures end before the next row sets
        // its own.
        InjectedFailures failures(fileSystem.renameErr, fileSystem.linkErr, fileSystem.anonymousErr);
        // Each row gets a fresh folder with the same items, so rows cannot see one another's
        // files.
        TempFolder tmp;
        tmp.write("taken", "theirs");
        tmp.makeFolder("folder");
        tmp.write("outside/target", "kept");
        std::filesystem::create_symlink(tmp / "outside/target", tmp / "link");
        std::filesystem::create_symlink(tmp / "outside/nowhere", tmp / "dangling");
        auto fm = FileManager::defaultManager();
        const struct {
            std::string name;
            bool written;
        } cases[] = {
            {"free", true},
            {"taken", false},     // a file
            {"folder", false},    // a folder
            {"link", false},      // a link, never followed
            {"dangling", false},  // a link to nothing: its target is not made either
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto r = fm->writeNewFileAtomically(tmp / c.name, "mine", 0600);
            EXPECT_EQ(r.has_value(), c.written) << (r ? "" : r.error().localizedDescription);
            if (!r) {
                EXPECT_EQ(r.error().domain, "NSCocoaErrorDomain");
                // Every refusal gives the same domain and code, whichever mechanism detected the
                // taken name.
                EXPECT_EQ(r.error().code, 516);
            }
        }
        EXPECT_EQ(tmp.read("free"), "mine");
        EXPECT_EQ(fm->attributesOfItem(tmp / "free")->posixPermissions, 0600);
        // Without a mode argument the write still succeeds.
        EXPECT_TRUE(fm->writeNewFileAtomically(tmp / "plain", "default"));
        EXPECT_EQ(tmp.read("plain"), "default");
        EXPECT_EQ(tmp.read("taken"), "theirs");
        EXPECT_TRUE(std::filesystem::is_empty(tmp / "folder"));
        EXPECT_EQ(tmp.read("outside/target"), "kept");
        // Writing through the dangling link would have created its target; it must not exist.
        EXPECT_FALSE(std::filesystem::exists(tmp / "outside/nowhere"));
        // No temporary file is left behind.
        EXPECT_EQ(*fm->contentsOfDirectory(tmp.path()),
                  (std::vector<std::string>{"dangling", "folder", "free", "link", "outside", "plain", "taken"}));
        // A failure other than a taken name is a failure, not a taken name.
        auto missing = fm->writeNewFileAtomically(tmp / "missing/file", "x");
        ASSERT_FALSE(missing);
        // A missing parent folder fails with a code other than the taken-name one, so the two
        // cases stay apart.
        EXPECT_NE(missing.error().code, 516);
    }
}

// Where the new file is written under its own name, a write that fails (a full disk) removes
// it again: the failure is reported and nothing, half a file least of all, stays behind.
TEST(FileManager, ANewFileThatCannotBeWrittenWholeLeavesNothing) {
    // With both the no-replace rename and the hard link failing, the file is written under its own
    // name, where a failed write must be undone.
    InjectedFailures failures(EINVAL, EPERM);
    file_manager_testing::failDirectWrite(ENOSPC);
    TempFolder tmp;
    auto fm = FileManager::defaultManager();
    // 100000 bytes go through the injected ENOSPC write failure.
    auto r = fm->writeNewFileAtomically(tmp / "Preset.aupreset", std::string(100000, 'x'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, 640) << r.error().localizedDescription;
    // Neither the target nor a temporary copy is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "neither the file nor its temporary copy is left";
}

TEST(FileManager, ListsFolderContentsSortedAndSubpaths) {
    TempFolder tmp;
    tmp.write("d/b", "");
    tmp.write("d/a", "");
    tmp.write("d/c/x", "");
    auto fm = FileManager::defaultManager();
    // Names come back sorted, not in creation order.
    EXPECT_EQ(*fm->contentsOfDirectory(tmp / "d"), (std::vector<std::string>{"a", "b", "c"}));
    auto urls = fm->contentsOfDirectory(URL::fileURL(tmp / "d", true));
    ASSERT_TRUE(urls);
    ASSERT_EQ(urls->size(), 3u);
    // Sorted, the third entry is "c". As a URL it is marked as a folder.
    EXPECT_TRUE((*urls)[2].hasDirectoryPath());
    auto sub = fm->subpathsOfDirectory(tmp / "d");
    ASSERT_TRUE(sub);
    // Subpaths recurse into "c", but their order is not checked.
    EXPECT_EQ(std::set<std::string>(sub->begin(), sub->end()), (std::set<std::string>{"a", "b", "c", "c/x"}));
    EXPECT_FALSE(fm->subpaths(tmp / "none"));
    EXPECT_FALSE(fm->contentsOfDirectory(tmp / "none"));
}

TEST(FileManager, DocumentsFolderFollowsTheOverrideThenXdg) {
    TempFolder tmp;
    auto fm = FileManager::defaultManager();
    {
        // The override yields its exact path, with nothing appended.
        ScopedEnv docs("QOV_DOCUMENTS_DIR", tmp / "Docs");
        auto urls = fm->urls(SearchPathDirectory::documentDirectory, userDomainMask);
        ASSERT_EQ(urls.size(), 1u);
        EXPECT_EQ(urls[0].path(), tmp / "Docs");
    }
    {
        // A null value unsets the variable for the scope.
        ScopedEnv docs("QOV_DOCUMENTS_DIR", nullptr);
        ScopedEnv data("XDG_DATA_HOME", tmp / "data");
        // The bundle's name without its extension names the folder under XDG_DATA_HOME, and
        // "Documents" is appended to it.
        Bundle::setMainBundlePath(tmp / "QOV Dudurod Extension.appex");
        auto urls = fm->urls(SearchPathDirectory::documentDirectory, userDomainMask);
        // Reset before the assertions, so a failing ASSERT cannot leave the bundle path set for
        // later tests.
        Bundle::setMainBundlePath("");
        ASSERT_EQ(urls.size(), 1u);
        EXPECT_EQ(urls[0].path(), tmp / "data/QOV Dudurod Extension/Documents");
        // Only the user domain has a documents folder. An unsupported folder kind gives nothing in
        // any domain.
        EXPECT_TRUE(fm->urls(SearchPathDirectory::documentDirectory, systemDomainMask).empty());
        EXPECT_TRUE(fm->urls(SearchPathDirectory::coreServiceDirectory, allDomainsMask).empty());
    }
}

TEST(FileManager, PerDeliverableFoldersAreNamedAfterTheGivenDeliverable) {
    TempFolder tmp;
    auto fm = FileManager::defaultManager();
    ScopedEnv docs("QOV_DOCUMENTS_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", tmp / "data");
    ScopedEnv cache("XDG_CACHE_HOME", tmp / "cache");
    struct Case {
        SearchPathDirectory kind;
        const char* name;
        const char* expected;  // below tmp; nullptr: no folder
    };
    // Documents go to data/<name>/Documents, caches to cache/<name>, and application support to
    // data/<name>.
    const Case cases[] = {
        {SearchPathDirectory::documentDirectory, "QOV Dudurod Extension", "data/QOV Dudurod Extension/Documents"},
        {SearchPathDirectory::documentDirectory, "QOV Dudurod", "data/QOV Dudurod/Documents"},
        {SearchPathDirectory::cachesDirectory, "QOV Dudurod Extension", "cache/QOV Dudurod Extension"},
        {SearchPathDirectory::applicationSupportDirectory, "QOV Dudurod", "data/QOV Dudurod"},
        // A name that is no single folder name leads nowhere.
        {SearchPathDirectory::documentDirectory, "", nullptr},
        {SearchPathDirectory::documentDirectory, "..", nullptr},
        {SearchPathDirectory::documentDirectory, "../elsewhere", nullptr},
        {SearchPathDirectory::cachesDirectory, ".", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const auto urls = fm->urls(c.kind, userDomainMask, c.name);
        if (c.expected == nullptr) {
            EXPECT_TRUE(urls.empty());
            continue;
        }
        ASSERT_EQ(urls.size(), 1u);
        EXPECT_EQ(urls[0].path(), tmp / c.expected);
        // The same lookup in the system domain finds nothing.
        EXPECT_TRUE(fm->urls(c.kind, systemDomainMask, c.name).empty());
    }
    // The two-argument form names the main bundle's deliverable.
    Bundle::setMainBundlePath(tmp / "QOV Dudurod.app");
    const auto main = fm->urls(SearchPathDirectory::documentDirectory, userDomainMask);
    Bundle::setMainBundlePath("");
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0].path(), tmp / "data/QOV Dudurod/Documents");
}

// Answers as a non-default manager's delegate: skip one item, go on after errors.
class SelectiveDelegate : public FileManagerDelegate {
public:
    bool shouldCopyItem(FileManager&, const std::string& src, const std::string&) override {
        // Records the last path component of each source asked about.
        asked.push_back(src.substr(src.rfind('/') + 1));
        // Refusing the source whose path contains "skip-me" leaves it out of the copy while the
        // copy as a whole succeeds.
        return src.find("skip-me") == std::string::npos;
    }
    bool shouldProceedAfterErrorRemovingItem(FileManager&, const Error&, const std::string&) override {
        ++errors;
        // Returning true lets the removal go on and report success despite the error.
        return true;
    }
    std::vector<std::string> asked;
    int errors = 0;
};

TEST(FileManager, NonDefaultManagersAskTheirDelegate) {
    TempFolder tmp;
    tmp.write("src/keep", "k");
    tmp.write("src/skip-me", "s");
    auto delegate = std::make_shared<SelectiveDelegate>();
    auto own = std::make_shared<FileManager>();
    own->setDelegate(delegate);
    ASSERT_TRUE(own->copyItem(tmp / "src", tmp / "dst"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "dst/keep"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "dst/skip-me"));
    // Three questions for two files: the top source folder is asked about too.
    EXPECT_EQ(delegate->asked.size(), 3u);
    // Removing a missing item succeeds only because the delegate let the single error through.
    EXPECT_TRUE(own->removeItem(tmp / "absent"));  // the error was let through
    EXPECT_EQ(delegate->errors, 1);
    // The shared manager never asks.
    ASSERT_TRUE(FileManager::defaultManager()->copyItem(tmp / "src", tmp / "dst2"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "dst2/skip-me"));
}

TEST(FileManager, MovesWithoutReplacing) {
    TempFolder tmp;
    tmp.write("a", "A");
    tmp.write("b", "B");
    auto fm = FileManager::defaultManager();
    // An existing destination makes the move fail and leaves "b" as it was.
    EXPECT_FALSE(fm->moveItem(tmp / "a", tmp / "b"));
    EXPECT_EQ(tmp.read("b"), "B");
    ASSERT_TRUE(fm->moveItem(tmp / "a", tmp / "c"));
    EXPECT_EQ(tmp.read("c"), "A");
    EXPECT_FALSE(fm->fileExists(tmp / "a"));
}

// A move to another file system copies, then removes the original; when the copy fails (a full
// or read-only disk, a size limit) the error says why, as a move on one file system does, and
// the original stays where it was with no part of the copy left behind.
TEST(FileManager, AMoveToAnotherFileSystemThatCannotCopySaysWhy) {
    TempFolder here;
    struct stat hereStat {}, shmStat {};
    // On the same device the move would be a rename, so the copy path under test would never run.
    if (::stat("/dev/shm", &shmStat) != 0 || ::stat(here.path().c_str(), &hereStat) != 0 ||
        shmStat.st_dev == hereStat.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    TempFolder there("/dev/shm");
    // 64 KiB is far above the 4096-byte limit set below, so the copy fails partway.
    here.write("Warm.aupreset", std::string(64 * 1024, 'x'));
    // The size limit of this process stands for a disk that fills up while the copy is written.
    struct Limit {
        rlimit old{};
        // The member initialiser runs before the constructor body, so SIGXFSZ is ignored before
        // the limit is lowered. An oversized write then fails with an error instead of ending the
        // process.
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        Limit() {
            ::getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            // Only the soft limit is lowered; the hard limit is untouched, so the destructor can
            // restore the old value.
            small.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit() {
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
    };
    // A default-constructed expected<void> holds success, so the failure checked below must come
    // from the move.
    std::expected<void, Error> moved;
    {
        // The limit covers only the move. It is lifted before the checks read files and before the
        // scratch folders are cleaned up.
        Limit limit;
        moved = FileManager::defaultManager()->moveItem(here / "Warm.aupreset", there / "Warm.aupreset");
    }
    ASSERT_FALSE(moved);
    // The message names the source file and the destination folder's last component, then gives
    // the system's text for the failed write.
    EXPECT_EQ(moved.error().localizedDescription, "\xE2\x80\x9CWarm.aupreset\xE2\x80\x9D couldn\xE2\x80\x99t be moved to \xE2\x80\x9C" +
                                                      std::filesystem::path(there.path()).filename().string() +
                                                      "\xE2\x80\x9D: File too large.");
    // The original keeps its full 64 KiB, and no partial copy is left at the destination.
    EXPECT_EQ(here.read("Warm.aupreset").size(), 64u * 1024);
    EXPECT_FALSE(std::filesystem::exists(there / "Warm.aupreset"));
}

}  // namespace
