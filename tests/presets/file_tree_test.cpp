// File nodes and the file tree, on trees built by hand in walk order (the folder walk itself is
// tested in folder_walk_test.cpp): node numbering, depth from the relative path, names, the
// attribute texts, visible rows with expand/collapse, the searches, expansion by identifier and
// the text forms.
#include "presets/FileTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/LineSinkTesting.h"

namespace {

using namespace std::chrono;

// 2024-02-29 13:45:30 UTC and 2000-02-29 12:00:00 UTC.
const system_clock::time_point kModified{seconds(1709214330)};
const system_clock::time_point kCreated{seconds(951825600)};

// Fixed dates make the formatted date texts predictable. inode becomes systemFileNumber, which
// SampleTree also copies into uid and which the searches compare against.
FileAttributes attrs(std::uint64_t inode, std::uint64_t size, FileType type = FileType::regular) {
    FileAttributes a;
    a.type = type;
    a.size = size;
    a.systemFileNumber = inode;
    a.creationDate = kCreated;
    a.modificationDate = kModified;
    return a;
}

// Builds the tree the walk would build for
//   a.aupreset (101), sub/ (102), sub/b.aupreset (103), sub/inner/ (104),
//   sub/inner/c.aupreset (105), z.txt (106)
// below "/presets/Factory" (100), attaching nodes the way the walk does.
struct SampleTree {
    FileTree tree;
    std::shared_ptr<Folder> sub, inner;
    std::shared_ptr<File> a, b, c, z;

    // The root is built directly, not through add, so it never enters filelist. filelist must hold
    // the folders during construction because findParent looks parents up there; it is cleared at
    // the end so each test starts from an empty list.
    SampleTree() {
        tree.basePath = "/presets/Factory";
        tree.root = std::make_shared<Folder>();
        tree.root->rootpath = "/presets/Factory";
        tree.root->isDirectory = true;
        tree.root->_expanded = true;
        tree.root->attributes = attrs(100, 4096, FileType::directory);
        a = add<File>("a.aupreset", 101, 1500);
        sub = add<Folder>("sub", 102, 4096);
        b = add<File>("sub/b.aupreset", 103, 1234567);
        inner = add<Folder>("sub/inner", 104, 4096);
        c = add<File>("sub/inner/c.aupreset", 105, 0);
        z = add<File>("z.txt", 106, 999);
        tree.filelist.clear();
    }

    template <class Node>
    std::shared_ptr<Node> add(const std::string& subpath, std::uint64_t inode, std::uint64_t size) {
        // The subpath must be set before findParent, which matches parents by path. uid is copied
        // after the attributes are set, so uids equal the inode numbers 101 to 106. The node joins
        // filelist after being attached, so later entries can find it as their parent.
        auto node = std::make_shared<Node>();
        node->isDirectory = std::is_same_v<Node, Folder>;
        node->rootpath = "/presets/Factory";
        node->setSubpath(subpath);
        EXPECT_TRUE(tree.findParent(node));
        node->attributes = attrs(inode, size, node->isDirectory ? FileType::directory : FileType::regular);
        node->uid = node->getSystemFileNumber();
        tree.filelist.push_back(node);
        return node;
    }

    // Row names are the subpaths of filelist, in list order.
    std::vector<std::string> rows() const {
        std::vector<std::string> names;
        for (const auto& f : tree.filelist) names.push_back(f->subpath());
        return names;
    }
};

class FileTreeTest : public ::testing::Test {
protected:
    // Date texts are in local time; pin the zone.
    void SetUp() override {
        // The previous TZ, or its absence, is saved so TearDown can restore it. tzset makes the C
        // library reread the zone after each change.
        const char* tz = std::getenv("TZ");
        savedTZ_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (savedTZ_) ::setenv("TZ", savedTZ_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    testing_support::CapturedOutput out;

private:
    std::optional<std::string> savedTZ_;
};

}  // namespace

// One counter numbers File, Folder and FileBase alike, so three creations in a row give n, n+1 and
// n+2.
TEST_F(FileTreeTest, nodesAreNumberedInCreationOrderAcrossKinds) {
    auto first = std::make_shared<File>();
    auto second = std::make_shared<Folder>();
    auto third = std::make_shared<FileBase>();
    EXPECT_GT(first->getID(), 0);
    EXPECT_EQ(second->getID(), first->getID() + 1);
    EXPECT_EQ(third->getID(), first->getID() + 2);
    EXPECT_EQ(second->getIDFormatted(), std::to_string(second->getID()));
    // Fresh nodes carry the initial values.
    EXPECT_EQ(first->uid, -1);
    EXPECT_FALSE(first->isDirectory);
    // A fresh Folder also starts with isDirectory false; only SampleTree::add sets it.
    EXPECT_FALSE(second->isDirectory);
    EXPECT_FALSE(first->attributes.has_value());
}

TEST_F(FileTreeTest, depthAndNamesFromThePaths) {
    File f;
    f.rootpath = "/docs/Presets/Factory";
    // The indent is the number of slashes, ignoring a trailing one: "a/b" gives 1, "a/b/c.tar.gz"
    // gives 2, and "a/b/" also gives 1. The extension is the text after the last dot, so
    // ".DS_Store" yields "DS_Store". An empty subpath takes the last component of rootpath as its
    // name.
    for (const auto& [subpath, indent, name, extension, parentPath] :
         std::vector<std::tuple<std::string, std::int64_t, std::string, std::string, std::string>>{
             {"", 0, "Factory", "", ""},
             {"x.aupreset", 0, "x.aupreset", "aupreset", ""},
             {"a/b", 1, "b", "", "a"},
             {"a/b/c.tar.gz", 2, "c.tar.gz", "gz", "a/b"},
             {"a/b/", 1, "b", "", "a"},
             {".DS_Store", 0, ".DS_Store", "DS_Store", ""},
         }) {
        f.setSubpath(subpath);
        EXPECT_EQ(f._indent, indent) << subpath;
        EXPECT_EQ(f.getFileName(), name) << subpath;
        EXPECT_EQ(f.getFileExtension(), extension) << subpath;
        EXPECT_EQ(f.getParentPath(), parentPath) << subpath;
        // rootpath, "/" and subpath are joined even when subpath is empty, which leaves a trailing
        // slash.
        EXPECT_EQ(f.getFilePath(), "/docs/Presets/Factory/" + subpath);
    }
    f.setSubpath("");
    // A trailing slash on rootpath is ignored when naming: "/docs/Presets/User/" gives "User".
    f.rootpath = "/docs/Presets/User/";
    EXPECT_EQ(f.getFileName(), "User");
}

TEST_F(FileTreeTest, attributeTextsWithAndWithoutAttributes) {
    File f;
    f.rootpath = "/r";
    f.setSubpath("x.aupreset");
    const auto before = system_clock::now();
    // Without attributes, the numbers read -1 and both dates fall back to a time no earlier than
    // before. Every formatted text then reads "(invalid attribute)", and list uses those texts,
    // with id -1 taken from the unset uid.
    EXPECT_EQ(f.getSystemFileNumber(), -1);
    EXPECT_EQ(f.getFileSize(), -1);
    EXPECT_GE(f.getModificationDate(), before);
    EXPECT_GE(f.getCreationDate(), before);
    for (const auto& text : {f.getSystemFileNumberFormatted(), f.getModifiedDateFormatted(),
                             f.getCreationDateFormatted(), f.getFileSizeFormatted()}) {
        EXPECT_EQ(text, "(invalid attribute)");
    }
    std::string line;
    f.list(line);
    EXPECT_EQ(line,
              "<file id='-1' name='x.aupreset' size='(invalid attribute)' created='(invalid attribute)' "
              "modified='(invalid attribute)' depth='0' />");

    f.attributes = attrs(987654321, 1234567);
    EXPECT_EQ(f.getSystemFileNumber(), 987654321);
    EXPECT_EQ(f.getSystemFileNumberFormatted(), "987654321");
    EXPECT_EQ(f.getFileSize(), 1234567);
    // 1234567 bytes is shown with one decimal, as "1.2 MB".
    EXPECT_EQ(f.getFileSizeFormatted(), "1.2 MB");
    EXPECT_EQ(f.getModificationDate(), kModified);
    // With TZ pinned to UTC, the texts show the fixed times in 12-hour form with AM/PM.
    EXPECT_EQ(f.getModifiedDateFormatted(), "Feb 29, 2024 at 1:45:30 PM");
    EXPECT_EQ(f.getCreationDateFormatted(), "Feb 29, 2000 at 12:00:00 PM");
}

TEST_F(FileTreeTest, visibleRowsFollowExpansion) {
    SampleTree s;
    // makeExpandedList rebuilds filelist in pre-order from the root's children and only descends
    // into expanded folders.
    s.tree.makeExpandedList();
    using Rows = std::vector<std::string>;
    EXPECT_EQ(s.rows(), (Rows{"a.aupreset", "sub", "z.txt"}));  // the root is never a row

    // Open "sub": its entries right after it; "inner" stays closed.
    s.sub->_expanded = true;
    s.tree.makeExpandedList();
    EXPECT_EQ(s.rows(), (Rows{"a.aupreset", "sub", "sub/b.aupreset", "sub/inner", "z.txt"}));
    s.inner->_expanded = true;
    s.tree.makeExpandedList();
    EXPECT_EQ(s.rows(), (Rows{"a.aupreset", "sub", "sub/b.aupreset", "sub/inner", "sub/inner/c.aupreset", "z.txt"}));
    // Closing "sub" hides its whole subtree; opening it again shows "inner" still open.
    s.sub->_expanded = false;
    s.tree.makeExpandedList();
    EXPECT_EQ(s.rows(), (Rows{"a.aupreset", "sub", "z.txt"}));
    // "inner" kept its own flag while hidden, so reopening "sub" brings back all six rows.
    s.sub->_expanded = true;
    s.tree.makeExpandedList();
    EXPECT_EQ(s.rows().size(), 6u);

    // setExpanded: files stay false; folders of the whole subtree take the value.
    s.a->setExpanded(true);
    EXPECT_FALSE(s.a->_expanded);
    s.tree.setExpanded(false);
    EXPECT_FALSE(s.sub->_expanded);
    EXPECT_FALSE(s.inner->_expanded);
    EXPECT_TRUE(s.tree.root->_expanded);  // the root's own flag is left alone
    s.sub->setExpanded(true);
    EXPECT_TRUE(s.inner->_expanded);
}

TEST_F(FileTreeTest, findParentAttachesToTheRightFolder) {
    SampleTree s;
    // Children are kept in the order the nodes were added, and parent is a weak link to the owning
    // folder.
    EXPECT_EQ(s.tree.root->children, (std::vector<std::shared_ptr<File>>{s.a, s.sub, s.z}));
    EXPECT_EQ(s.sub->children, (std::vector<std::shared_ptr<File>>{s.b, s.inner}));
    EXPECT_EQ(s.inner->children, (std::vector<std::shared_ptr<File>>{s.c}));
    EXPECT_EQ(s.c->parent.lock(), s.inner);
    EXPECT_EQ(s.a->parent.lock(), s.tree.root);
    EXPECT_EQ(s.tree.root->parent.lock(), nullptr);

    // A node whose folder is not in the list goes to the root.
    s.tree.filelist.clear();
    auto orphan = s.add<File>("gone/deeper/x", 200, 1);
    EXPECT_EQ(orphan->parent.lock(), s.tree.root);
    // With two folders of equal path in the list, the later one wins.
    auto first = s.add<Folder>("dup", 201, 1);
    auto second = s.add<Folder>("dup", 202, 1);
    auto child = s.add<File>("dup/y", 203, 1);
    EXPECT_EQ(child->parent.lock(), second);
    EXPECT_TRUE(first->children.empty());

    // Without a root: no crash, the node stays unattached.
    FileTree empty;
    auto loose = std::make_shared<File>();
    loose->setSubpath("a/b");
    EXPECT_FALSE(empty.findParent(loose));
    EXPECT_EQ(loose->parent.lock(), nullptr);
    EXPECT_EQ(out.lines().back(), "FileTree::findParent() : ERROR: There is no root node to attach 'a/b' to.");
}

TEST_F(FileTreeTest, searchesByFileNumber) {
    SampleTree s;
    // A folder whose own number matches is found without its children being visited.
    s.b->attributes->systemFileNumber = 102;
    EXPECT_EQ(s.tree.findFileWithUID("102"), s.sub);
    EXPECT_EQ(out.lines().back(), "FileTree: The following folder was found:  102 sub");
    // Equal numbers: the first in pre-order wins, collapsed folders included.
    s.z->attributes->systemFileNumber = 105;
    EXPECT_EQ(s.tree.findFileWithUID("105"), s.c);
    EXPECT_EQ(out.lines().back(), "FileTree: The following file was found:  105 c.aupreset");
    // The root itself is not compared; the root container name gives the root.
    EXPECT_EQ(s.tree.findFileWithUID("100"), nullptr);
    EXPECT_EQ(s.tree.findFileWithUID(FileTree::rootContainerIdentifier), s.tree.root);
    EXPECT_EQ(out.lines().back(), "FileTree: The file (root) was found :  NSFileProviderRootContainerItemIdentifier");
    // A node without attributes matches the invalid-attribute text.
    s.a->attributes.reset();
    EXPECT_EQ(s.tree.findFileWithUID("(invalid attribute)"), s.a);
    EXPECT_EQ(FileTree().findFileWithUID("1"), nullptr);
}

TEST_F(FileTreeTest, expansionByIdentifier) {
    using Rows = std::vector<std::string>;
    struct Case {
        const char* identifier;
        bool path;
        Rows rows;
        const char* lastLine;
    };
    // Page form: the rows are the found folder and its direct entries, with subfolders left
    // closed; a file or an unknown identifier leaves no rows and a warning. The working-set
    // identifier is accepted only by the path form, which lists the root's entries. Path form on
    // 104 lists inner and its file, and opens every folder above it.
    for (const Case& c : std::vector<Case>{
             {"NSFileProviderRootContainerItemIdentifier", false, {"a.aupreset", "sub", "z.txt"},
              "FileTree: Root node was expanded."},
             {"102", false, {"sub", "sub/b.aupreset", "sub/inner"}, "FileTree: The following folder was found:  102 sub"},
             {"101", false, {}, "Warning: The file cannot become expanded."},
             {"999", false, {}, "Warning: The file was not found."},
             {"NSFileProviderWorkingSetContainerItemIdentifier", false, {}, "Warning: The file was not found."},
             {"NSFileProviderWorkingSetContainerItemIdentifier", true, {"a.aupreset", "sub", "z.txt"},
              "FileTree: (NSFileProviderWorkingSetContainerItemIdentifier) Root node was expanded."},
             {"NSFileProviderRootContainerItemIdentifier", true, {"a.aupreset", "sub", "z.txt"},
              "FileTree: (NSFileProviderRootContainerItemIdentifier) Root node was expanded."},
             {"104", true, {"sub/inner", "sub/inner/c.aupreset"}, "FileTree: The following folder was found:  104 inner"},
         }) {
        SCOPED_TRACE(std::string(c.identifier) + (c.path ? " path" : " page"));
        SampleTree s;
        s.sub->_expanded = true;  // collapsed by the call
        s.tree.filelist = {s.a};  // emptied by the call
        if (c.path) s.tree.makeExpandedPath(c.identifier);
        else s.tree.makeExpandedPage(c.identifier);
        EXPECT_EQ(s.rows(), c.rows);
        EXPECT_EQ(out.lines().back(), c.lastLine);
        if (c.path && std::string(c.identifier) == "104") {
            // Every folder above is open now: the next rebuild shows the path down to it.
            EXPECT_TRUE(s.sub->_expanded);
            EXPECT_TRUE(s.tree.root->_expanded);
            s.tree.makeExpandedList();
            EXPECT_EQ(s.rows(), (Rows{"a.aupreset", "sub", "sub/b.aupreset", "sub/inner", "sub/inner/c.aupreset",
                                      "z.txt"}));
        } else if (!c.path && std::string(c.identifier) == "102") {
            EXPECT_FALSE(s.inner->_expanded);
        }
    }
    // Without a root: the page form does nothing, the path form reports nothing found.
    FileTree empty;
    empty.filelist.push_back(std::make_shared<File>());
    empty.makeExpandedPage(FileTree::rootContainerIdentifier);
    EXPECT_EQ(empty.filelist.size(), 1u);
    empty.makeExpandedPath(FileTree::rootContainerIdentifier);
    EXPECT_TRUE(empty.filelist.empty());
}

TEST_F(FileTreeTest, textForms) {
    SampleTree s;
    s.sub->_expanded = true;
    const std::string created = "Feb 29, 2000 at 12:00:00 PM";
    const std::string modified = "Feb 29, 2024 at 1:45:30 PM";
    const std::string dates = "' created='" + created + "' modified='" + modified;
    // xml walks the whole tree whatever the expansion, so closed "inner" still shows c. It adds
    // one tab per level, and only the root uses path= while other folders use subpath=. Sizes read
    // 1500 → "2 KB", 1234567 → "1.2 MB", 0 → "Zero KB" and 999 → "999 bytes".
    EXPECT_EQ(s.tree.xml(),
              "\n<folder path='/presets/Factory' expanded='true" + dates + "' depth='0' >"
              "\n\t<file name='a.aupreset' size='2 KB" + dates + "' depth='0' />"
              "\n\t<folder subpath='sub' expanded='true" + dates + "' depth='0' >"
              "\n\t\t<file name='b.aupreset' size='1.2 MB" + dates + "' depth='1' />"
              "\n\t\t<folder subpath='sub/inner' expanded='false" + dates + "' depth='1' >"
              "\n\t\t\t<file name='c.aupreset' size='Zero KB" + dates + "' depth='2' />"
              "\n\t\t</folder>"
              "\n\t</folder>"
              "\n\t<file name='z.txt' size='999 bytes" + dates + "' depth='0' />"
              "\n</folder>");
    s.tree.makeExpandedList();
    // list follows filelist, so with "inner" closed c is missing. Each row has one tab more than
    // its depth.
    EXPECT_EQ(s.tree.list(),
              "\n<!-- file list -->\n<files basepath='/presets/Factory'>"
              "\n\t<file id='101' name='a.aupreset' size='2 KB" + dates + "' depth='0' />"
              "\n\t<folder id='102' name='sub' subpath='sub" + dates + "' depth='0' />"
              "\n\t\t<file id='103' name='b.aupreset' size='1.2 MB" + dates + "' depth='1' />"
              "\n\t\t<folder id='104' name='inner' subpath='sub/inner" + dates + "' depth='1' />"
              "\n\t<file id='106' name='z.txt' size='999 bytes" + dates + "' depth='0' />"
              "\n</files>");
    s.tree.filelist.clear();
    EXPECT_EQ(s.tree.list(), "\n<!-- file list -->\n<files basepath='/presets/Factory'>\n</files>");
    // A tree without a root gives an empty xml string.
    EXPECT_EQ(FileTree().xml(), "");

    // dumpout: the folder's lines, then each child's, each at its own depth.
    out.clear();
    s.inner->dumpout();
    const auto lines = out.lines();
    const std::string id = s.inner->getIDFormatted();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "\t<item id=" + id + " filename='inner' />");
    EXPECT_EQ(lines[1], "\t<item id=" + id + " _remote='false' _expanded='false' _selected='false' _indent='1' />");
    // exists=false because none of these paths are on disk.
    EXPECT_TRUE(lines[2].starts_with("\t<item id=" + id + " uid=104 parent='Folder(id: " + s.sub->getIDFormatted() +
                                     ", subpath: \"sub\")' rootpath='/presets/Factory' subpath='sub/inner' exists=false "
                                     "isDirectory=true"))
        << lines[2];
    EXPECT_EQ(lines[3], "\t<item id=" + id + " label='children' type='Array<File>' value='[" + s.c->getIDFormatted() + "]' />");
    EXPECT_EQ(lines[4], "\t<item id=" + id + " label='children' type='Array<File>' />");
    EXPECT_EQ(lines[5], "\t\t<item id=" + s.c->getIDFormatted() + " filename='c.aupreset' />");
    // A plain file describes its eleven fields.
    EXPECT_EQ(lines.size(), 5u + 3u + 11u);
    EXPECT_EQ(lines.back().find("label='attributes'") != std::string::npos, true) << lines.back();
}

namespace {

// The browser's name order: each name sorts before the next, none after itself.
TEST(FileTreeNameOrder, SortsNamesAsPeopleDo) {
    // Each list must be fully ordered: every earlier name sorts before every later one, not only
    // before its neighbour.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
        {"numbers by their value", {"1", "2", "9", "10", "11", "100"}},
        {"numbers inside names", {"Jet 2.aupreset", "Jet 9.aupreset", "Jet 10.aupreset", "Jet 10b.aupreset",
                                  "Jet 100.aupreset"}},
        {"leading zeros set aside, then the bytes", {"007", "7", "8", "08b"}},
        {"letter case set aside, then the bytes", {"a.aupreset", "Apple.aupreset", "B.aupreset", "b.AUPRESET", "beta"}},
        {"accents beside their base letter", {"Echo", "Ecole", "\xC3\x89" "cole", "e\xCC\x81" "cole 2", "Fuzz"}},
        {"umlauts and the sharp s", {"Apfel", "\xC3\x84rger", "Bass", "Stra\xC3\x9F" "e", "Strasser", "Zebra"}},
        {"ligatures as their letters", {"Ad", "\xC3\x86" "f", "Ag", "Ob", "\xC5\x93" "uvre", "Ov"}},
        {"Latin Extended-A letters", {"Celesta", "\xC4\x8C" "elesta 2", "Cello", "Chorus", "Lead", "\xC5\x81" "\xC3\xB3" "d\xC5\xBA", "Lute"}},
        {"Greek and Cyrillic capitals", {"\xCE\xB1\xCE\xB2", "\xCE\x92\xCE\xB3", "\xD0\xB0", "\xD0\x91", "\xD0\xB2"}},
        {"a name before the longer names it starts", {"Echo", "Echo 2", "Echo Deep"}},
        {"the name before its extension", {"echo.aupreset", "Echo.fullstate", "Echo 2.aupreset", "Echo 10.aupreset",
                                           "Echo 10.fullstate"}},
        {"punctuation before numbers before letters", {"(dark)", "-cut", "2 Up", "Zap"}},
    };
    for (const auto& [name, names] : cases) {
        SCOPED_TRACE(name);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A name never sorts before itself, so the order is strict.
            EXPECT_FALSE(FileTree::isBeforeInNameOrder(names[i], names[i])) << names[i];
            for (std::size_t j = i + 1; j < names.size(); ++j) {
                // Each pair is checked both ways, so two names that compare as equal would fail
                // the reverse check.
                EXPECT_TRUE(FileTree::isBeforeInNameOrder(names[i], names[j])) << names[i] << " before " << names[j];
                EXPECT_FALSE(FileTree::isBeforeInNameOrder(names[j], names[i])) << names[j] << " after " << names[i];
            }
        }
    }
}

}  // namespace
