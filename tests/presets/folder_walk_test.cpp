// The folder walk on real folders in a temporary directory: the tree it builds (kinds, depths,
// parents, file-system numbers checked against lstat), what it deletes and what it must leave
// alone (look-alike names, link targets outside the folder), its printed lines, and that the
// process's current directory never changes.
#include "presets/FileEnumerator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/foundation/LineSinkTesting.h"

namespace fs = std::filesystem;

namespace {

// A fresh, uniquely named folder under the system temporary directory: mkdtemp fills in the XXXXXX
// part of the writable buffer in place. The destructor removes the folder with everything in it,
// and it takes an error_code so that a failed removal cannot throw out of the destructor.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string tmpl = (fs::temp_directory_path() / "walk-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Makes any missing parent folders first, so one call can place a file at any depth; most files
// hold "x" unless text is given.
void touch(const fs::path& p, std::string_view text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Uses lstat rather than stat so that a symbolic link yields its own inode, not its target's. The
// tree's uid for "link" is compared against the link itself. A failed lstat is reported but still
// returns the zeroed st_ino.
std::int64_t inodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::int64_t>(st.st_ino);
}

// Returns an empty string when getcwd fails, so a before/after comparison still runs instead of
// crashing.
std::string currentDirectory() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

// The facts compared per node. The defaulted == compares all four fields, and operator<< lets
// gtest print a mismatching map readably.
struct NodeInfo {
    bool folder;
    std::int64_t indent;
    std::int64_t uid;
    std::string parent;  // parent's subpath, "<root>" for the root
    friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
    friend std::ostream& operator<<(std::ostream& os, const NodeInfo& n) {
        return os << "{" << n.folder << ", " << n.indent << ", " << n.uid << ", " << n.parent << "}";
    }
};

// Every node below the root, by relative path.
std::map<std::string, NodeInfo> collect(const FileTree& tree) {
    std::map<std::string, NodeInfo> out;
    // An explicit stack seeded with the root's children in reverse, so popping from the back
    // visits them in list order, depth first. The map output makes visit order irrelevant to the
    // comparison, though.
    std::vector<std::shared_ptr<File>> stack(tree.root->children.rbegin(), tree.root->children.rend());
    while (!stack.empty()) {
        auto node = stack.back();
        stack.pop_back();
        auto parent = node->parent.lock();
        // The node's dynamic type must agree with its isDirectory flag; each node must also exist
        // and carry attributes.
        const bool isFolder = std::dynamic_pointer_cast<Folder>(node) != nullptr;
        EXPECT_EQ(isFolder, node->isDirectory) << node->subpath();
        EXPECT_TRUE(node->exists) << node->subpath();
        EXPECT_TRUE(node->attributes.has_value()) << node->subpath();
        out[node->subpath()] = {isFolder, node->_indent, node->uid,
                                parent == tree.root ? "<root>" : (parent ? parent->subpath() : "<none>")};
        if (auto folder = std::dynamic_pointer_cast<Folder>(node)) {
            // Reversed again so the folder's first child is popped next.
            stack.insert(stack.end(), folder->children.rbegin(), folder->children.rend());
        }
    }
    return out;
}

std::shared_ptr<FileEnumerator> makeWalker() {
    auto walker = std::make_shared<FileEnumerator>();
    // Called once a shared_ptr owns the walker. The shared-instance test below checks that the
    // enumerator becomes its file manager's delegate.
    walker->adoptAsDelegate();
    return walker;
}

}  // namespace

TEST(FolderWalk, buildsTheTreeDeletesOnlyArchiveDebrisAndLeavesLinkTargetsAlone) {
    ScratchFolder tmp;
    const fs::path root = tmp.path / "Factory";
    const fs::path outside = tmp.path / "outside";
    // Only names exactly ".DS_Store" or "__MACOSX" are debris. Names that merely contain them, or
    // differ in case, must be listed and kept.
    touch(root / "a.aupreset");
    touch(root / ".DS_Store");
    touch(root / "my__MACOSXtake.aupreset");
    touch(root / "x.DS_Store.aupreset");
    touch(root / ".ds_store");
    touch(root / ".hidden");
    touch(root / "__MACOSX" / "x");
    touch(root / "__MACOSX" / "y" / "z");
    touch(root / "old__MACOSX" / "d.aupreset");
    touch(root / "sub" / "b.aupreset");
    touch(root / "sub" / ".DS_Store");
    touch(root / "sub" / "deeper" / "c.aupreset");
    // Debris outside the walked folder must survive. It is reachable only through the directory
    // link, which the walk must not enter.
    touch(outside / ".DS_Store");
    touch(outside / "__MACOSX" / "q");
    touch(outside / "target.txt", "keep me");
    fs::create_directory_symlink(outside, root / "link");
    // A ".DS_Store" that is a link to a file outside: removed as a link, while target.txt keeps
    // "keep me".
    fs::create_symlink(outside / "target.txt", root / "sub" / "deeper" / ".DS_Store");

    const std::string cwdBefore = currentDirectory();
    testing_support::CapturedOutput out;
    auto walker = makeWalker();
    walker->enumerate(root.string());
    // The walk must not change the process's current directory. Only the walker's file manager
    // moves, to the canonical root (next check).
    EXPECT_EQ(currentDirectory(), cwdBefore);
    EXPECT_EQ(walker->fileManager->currentDirectoryPath(), fs::canonical(root).string());

    const FileTree& tree = *walker->fileTree;
    ASSERT_TRUE(tree.root);
    // basePath is canonical, while rootpath (checked below) keeps the path exactly as passed.
    EXPECT_EQ(tree.basePath, fs::canonical(root).string());
    // filelist stays empty until makeExpandedList is called.
    EXPECT_TRUE(tree.filelist.empty());
    EXPECT_EQ(tree.root->rootpath, root.string());
    EXPECT_EQ(tree.root->subpath(), "");
    EXPECT_EQ(tree.root->_indent, 0);
    EXPECT_TRUE(tree.root->_expanded);
    EXPECT_TRUE(tree.root->isDirectory);
    EXPECT_EQ(tree.root->parent.lock(), nullptr);
    EXPECT_EQ(tree.root->uid, inodeOf(root));

    auto node = [&](const char* rel, bool folder, std::int64_t indent, const char* parent) {
        // Each expected inode comes from lstat, so "link" expects the link's own number.
        return std::pair<const std::string, NodeInfo>(rel, NodeInfo{folder, indent, inodeOf(root / rel), parent});
    };
    const std::map<std::string, NodeInfo> expected = {
        node("a.aupreset", false, 0, "<root>"),
        node("my__MACOSXtake.aupreset", false, 0, "<root>"),
        node("x.DS_Store.aupreset", false, 0, "<root>"),
        node(".ds_store", false, 0, "<root>"),
        node(".hidden", false, 0, "<root>"),
        node("old__MACOSX", true, 0, "<root>"),
        node("old__MACOSX/d.aupreset", false, 1, "old__MACOSX"),
        node("sub", true, 0, "<root>"),
        node("sub/b.aupreset", false, 1, "sub"),
        node("sub/deeper", true, 1, "sub"),
        node("sub/deeper/c.aupreset", false, 2, "sub/deeper"),
        node("link", true, 0, "<root>"),  // listed (it leads to a folder), never entered
    };
    EXPECT_EQ(collect(tree), expected);

    // Deleted: exactly the debris inside the walked folder, links removed as links.
    for (const char* gone : {".DS_Store", "__MACOSX", "sub/.DS_Store", "sub/deeper/.DS_Store"}) {
        // symlink_status is needed because exists() follows links: for sub/deeper/.DS_Store it
        // would report the surviving target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / gone))) << gone;
    }
    for (const char* kept : {"my__MACOSXtake.aupreset", "x.DS_Store.aupreset", ".ds_store", "old__MACOSX/d.aupreset"}) {
        EXPECT_TRUE(fs::exists(root / kept)) << kept;
    }
    EXPECT_TRUE(fs::exists(outside / ".DS_Store"));
    EXPECT_TRUE(fs::exists(outside / "__MACOSX" / "q"));
    std::ifstream target(outside / "target.txt");
    std::string text((std::istreambuf_iterator<char>(target)), {});
    EXPECT_EQ(text, "keep me");

    // The only line of a clean walk is the end-of-walk note.
    EXPECT_EQ(out.lines(), std::vector<std::string>{"WARNUNG:  Unbekannter Typ des Dateiobjektes oder <nil>."});

    // The browser's first rows: the root's direct entries, folders collapsed.
    walker->fileTree->makeExpandedList();
    // Compared as a set, so only membership counts. Folders are collapsed, so nothing below "sub"
    // or "old__MACOSX" appears.
    std::set<std::string> rows;
    for (const auto& f : tree.filelist) rows.insert(f->subpath());
    EXPECT_EQ(rows, (std::set<std::string>{"a.aupreset", "my__MACOSXtake.aupreset", "x.DS_Store.aupreset", ".ds_store",
                                            ".hidden", "old__MACOSX", "sub", "link"}));
}

// Names shaped like a save's temporary file or an install's staging folder are skipped entirely.
// Hidden names of other shapes are ordinary entries.
TEST(FolderWalk, leftoversOfSavesAndInstallsAreNeitherListedNorDeleted) {
    ScratchFolder tmp;
    const fs::path root = tmp.path / "Presets";
    touch(root / "Factory" / "a.aupreset");
    touch(root / "Factory" / ".a.aupreset.0123456789ab.tmp");
    touch(root / "User" / ".b.aupreset.0123456789ab.new");  // a save's file before it is locked
    touch(root / ".Factory-1234-0badf00d" / "a.aupreset");
    touch(root / ".Factory-notes" / "n.aupreset");   // not our naming: listed
    touch(root / "User" / ".notes.tmp");              // not our naming: listed
    testing_support::CapturedOutput out;
    auto walker = makeWalker();
    walker->enumerate(root.string());
    std::set<std::string> listed;
    // collect also checks each listed node's kind, existence and attributes.
    for (const auto& [path, info] : collect(*walker->fileTree)) listed.insert(path);
    EXPECT_EQ(listed, (std::set<std::string>{"Factory", "Factory/a.aupreset", ".Factory-notes",
                                              ".Factory-notes/n.aupreset", "User", "User/.notes.tmp"}));
    EXPECT_TRUE(fs::exists(root / "Factory" / ".a.aupreset.0123456789ab.tmp"));
    EXPECT_TRUE(fs::exists(root / "User" / ".b.aupreset.0123456789ab.new"));
    EXPECT_TRUE(fs::exists(root / ".Factory-1234-0badf00d" / "a.aupreset"));
}

// A good walk first fixes the tree and its rows. Each failing walk must then leave the same root
// pointer, base path and row list.
TEST(FolderWalk, aFolderThatCannotBeEnteredLeavesTheTreeAsItWas) {
    ScratchFolder tmp;
    touch(tmp.path / "first" / "one.aupreset");
    touch(tmp.path / "plain.txt");
    touch(tmp.path / "first" / ".DS_Store");
    testing_support::CapturedOutput out;
    auto walker = makeWalker();
    walker->enumerate((tmp.path / "first").string());
    const auto rootBefore = walker->fileTree->root;
    const auto baseBefore = walker->fileTree->basePath;
    walker->fileTree->makeExpandedList();
    const auto rowsBefore = walker->fileTree->filelist;
    // Cleared so that only the failing walk's line is compared.
    out.clear();

    // Both a missing path and a regular file fail to become the file manager's current path, each
    // printing one error line.
    for (const fs::path& bad : {tmp.path / "missing", tmp.path / "plain.txt"}) {
        walker->enumerate(bad.string());
        EXPECT_EQ(out.lines(), std::vector<std::string>{"Error: Could not set current path '" + bad.string() +
                                                        "' for the file manager."});
        out.clear();
        EXPECT_EQ(walker->fileTree->root, rootBefore);
        EXPECT_EQ(walker->fileTree->basePath, baseBefore);
        EXPECT_EQ(walker->fileTree->filelist, rowsBefore);
    }
    // A failed walk deletes nothing, not even a file it was pointed at.
    EXPECT_TRUE(fs::exists(tmp.path / "plain.txt"));
}

TEST(FolderWalk, emptyFolderAndSecondWalkReplaceTheTree) {
    ScratchFolder tmp;
    fs::create_directory(tmp.path / "empty");
    touch(tmp.path / "other" / "sub" / "x.aupreset");
    testing_support::CapturedOutput out;
    auto walker = makeWalker();

    walker->enumerate((tmp.path / "other").string());
    const auto firstRoot = walker->fileTree->root;
    ASSERT_EQ(firstRoot->children.size(), 1u);
    // Held here so the first tree's "sub" node outlives the replacement of the tree.
    const auto firstSub = firstRoot->children[0];

    out.clear();
    walker->enumerate((tmp.path / "empty").string());
    // Even an empty folder's walk prints the same end-of-walk note as a full one.
    EXPECT_EQ(out.lines(), std::vector<std::string>{"WARNUNG:  Unbekannter Typ des Dateiobjektes oder <nil>."});
    ASSERT_NE(walker->fileTree->root, firstRoot);
    EXPECT_TRUE(walker->fileTree->root->children.empty());
    EXPECT_EQ(walker->fileTree->basePath, fs::canonical(tmp.path / "empty").string());

    // A walk of a folder with the same relative paths never attaches to the former tree's nodes.
    touch(tmp.path / "third" / "sub" / "x.aupreset");
    walker->enumerate((tmp.path / "third").string());
    const auto root = walker->fileTree->root;
    ASSERT_EQ(root->children.size(), 1u);
    auto sub = std::dynamic_pointer_cast<Folder>(root->children[0]);
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->children.size(), 1u);
    // A distinct node for the same relative path "sub"; the old node still has exactly its one
    // child. The new walk neither reused nor emptied it.
    EXPECT_NE(sub, firstSub);
    EXPECT_TRUE(std::dynamic_pointer_cast<Folder>(firstSub)->children.size() == 1u);
}

TEST(FolderWalk, relativePathIsTakenAgainstTheWalkersOwnFolder) {
    ScratchFolder tmp;
    touch(tmp.path / "Presets" / "Factory" / "p.aupreset");
    const std::string cwdBefore = currentDirectory();
    testing_support::CapturedOutput out;
    auto walker = makeWalker();
    // Moves only the walker's file manager. The relative path below is resolved against it, never
    // against the process's directory.
    ASSERT_TRUE(walker->fileManager->changeCurrentDirectoryPath(tmp.path.string()));
    walker->enumerate("Presets/Factory");
    ASSERT_TRUE(walker->fileTree->root);
    EXPECT_EQ(walker->fileTree->root->children.size(), 1u);
    // rootpath is the canonical folder joined with the relative path as given.
    EXPECT_EQ(walker->fileTree->root->rootpath, fs::canonical(tmp.path).string() + "/Presets/Factory");
    EXPECT_EQ(currentDirectory(), cwdBefore);
}

TEST(FolderWalk, debrisRuleMatchesWholeNamesOnly) {
    // ".DS_Store" matches only as the last component, so ".DS_Store/inner" is not debris.
    // "__MACOSX" matches as any whole component, so "a/__MACOSX/y" is. Both comparisons are
    // case-sensitive.
    for (const auto& [path, debris] : std::vector<std::pair<std::string, bool>>{
             {".DS_Store", true},
             {"a/b/.DS_Store", true},
             {"__MACOSX", true},
             {"__MACOSX/x/y.aupreset", true},
             {"a/__MACOSX/y", true},
             {"my__MACOSXtake.aupreset", false},
             {"old__MACOSX/d", false},
             {"x.DS_Store.aupreset", false},
             {".DS_Store/inner", false},
             {".ds_store", false},
             {"__macosx", false},
         }) {
        EXPECT_EQ(FileEnumerator::isArchiveDebris(path), debris) << path;
    }
}

TEST(FolderWalk, sharedInstanceIsMadeOnceWithAnEmptyTree) {
    // shared() returns the same instance on each call within the process. Its file manager
    // delegates to it and is not the default file manager.
    auto a = FileEnumerator::shared();
    auto b = FileEnumerator::shared();
    EXPECT_EQ(a, b);
    ASSERT_TRUE(a->fileTree);
    EXPECT_EQ(a->fileManager->delegate(), a);
    EXPECT_NE(a->fileManager, a->defaultFileManager);
}
