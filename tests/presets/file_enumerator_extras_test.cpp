/*
 * Checks FileEnumerator's diagnostic helpers and its answers as a file manager delegate, using
 * real temporary folders. Each walker is created shared and adopts itself as delegate before use.
 * CapturedOutput collects the written lines, which are then matched against the dump of a bundle's
 * Resources folder and the examination of single items. The copy tests show that the walker's
 * answer to the error question decides whether a copy stops at an item that cannot be copied. The
 * last test asks every delegate question directly and expects yes for each action and no for each
 * error.
 */
#include "presets/FileEnumerator+Diagnostics.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/LineSinkTesting.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedOutput;

// mkdtemp rewrites the trailing XXXXXX of the buffer in place, so returning tmpl gives the created
// path. A failure is only a non-fatal expectation, and the unchanged template text is returned.
std::string makeTempFolder() {
    char tmpl[] = "/tmp/qov-walker-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    return tmpl;
}

// The walker is made through make_shared and only then asked to adopt itself as delegate. The copy
// test depends on its fileManager consulting this walker.
std::shared_ptr<FileEnumerator> makeWalker() {
    auto walker = std::make_shared<FileEnumerator>();
    walker->adoptAsDelegate();
    return walker;
}

TEST(FileEnumeratorDiagnostics, DumpWalksTheResourceFolderIntoTheTree) {
    const std::string root = makeTempFolder();
    const std::string bundle = root + "/Probe.appex";
    const std::string resources = bundle + "/Resources";
    fs::create_directories(resources + "/sub");
    // icon.png is the only match for the png listing, .DS_Store is the debris the walk should
    // delete, and sub/deep.txt checks that the examination reaches a nested item.
    std::ofstream(resources + "/icon.png") << "png";
    std::ofstream(resources + "/.DS_Store") << "debris";
    std::ofstream(resources + "/sub/deep.txt") << "deep";
    Bundle::setMainBundlePath(bundle);

    auto walker = makeWalker();
    CapturedOutput out;
    testFileManager(*walker);
    const auto lines = out.lines();

    // Four items were examined before the walk removed the debris.
    const auto section = std::find(lines.begin(), lines.end(),
                                   "Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ");
    // The examination section runs from its heading to the first "empty (object)" after it, so end
    // - section - 1 counts the lines in between. At ten lines per item, 40 lines means icon.png,
    // .DS_Store, sub and sub/deep.txt.
    const auto end = std::find(section, lines.end(), "empty (object)");
    ASSERT_NE(end, lines.end());
    EXPECT_EQ(end - section - 1, 40);
    EXPECT_NE(std::find(end, lines.end(), "Alle *.png Dateien im 'Resources' Ordners sind: "), lines.end());

    // The debris is gone, yet the root keeps only two children, so the tree was built after the
    // deletion. Its rootpath is the Resources folder itself, not the bundle.
    EXPECT_FALSE(fs::exists(resources + "/.DS_Store"));
    ASSERT_NE(walker->fileTree->root, nullptr);
    EXPECT_EQ(walker->fileTree->root->rootpath, resources);
    EXPECT_EQ(walker->fileTree->root->children.size(), 2u);  // icon.png and sub

    Bundle::setMainBundlePath("");
    fs::remove_all(root);
}

// examineFile resolves "a.txt" against root and writes ten lines. Index 4 holds the existence and
// directory flags, which read "true / false" for a regular file.
TEST(FileEnumeratorDiagnostics, ExamineFileGoesThroughTheWalkersFileManager) {
    const std::string root = makeTempFolder();
    std::ofstream(root + "/a.txt") << "abc";
    auto walker = makeWalker();
    CapturedOutput out;
    examineFile(*walker, "a.txt", root);
    ASSERT_EQ(out.lines().size(), 10u);
    EXPECT_EQ(out.lines()[4], " - file exist / is directory: true / false");
    fs::remove_all(root);
}

// A folder holding a socket, which no copy can reproduce, between ordinary files.
class CopyStop : public ::testing::Test {
protected:
    // Binding an AF_UNIX socket to a path creates a socket file, m.sock, which sorts between a.txt
    // and z.txt. snprintf truncates to sun_path, and this /tmp path stays well under that size. A
    // failed bind aborts the test in SetUp.
    void SetUp() override {
        root_ = makeTempFolder();
        fs::create_directories(root_ + "/src");
        std::ofstream(root_ + "/src/a.txt") << "a";
        std::ofstream(root_ + "/src/z.txt") << "z";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string sock = root_ + "/src/m.sock";
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    // The descriptor is closed first; remove_all then deletes the socket file along with the
    // folders.
    void TearDown() override {
        ::close(fd_);
        fs::remove_all(root_);
    }
    std::string root_;
    // -1 until SetUp opens the socket.
    int fd_ = -1;
};

// A walker that lets every operation go on after a failing item.
class LenientWalker : public FileEnumerator {
public:
    // Answering true to every failed item copy tells the manager to continue; all other answers
    // are inherited unchanged.
    bool shouldProceedAfterErrorCopyingItem(FileManager&, const Error&, const std::string&, const std::string&) override {
        return true;
    }
};

// With the default walker, the copy returns no value, and the error's localizedDescription names
// m.sock. No socket appears under dst.
TEST_F(CopyStop, TheWalkersAnswersStopACopyAtTheFailingItem) {
    auto walker = makeWalker();
    auto result = walker->fileManager->copyItem(root_ + "/src", root_ + "/dst");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().localizedDescription.find("m.sock"), std::string::npos)
        << result.error().localizedDescription;
    EXPECT_FALSE(fs::exists(root_ + "/dst/m.sock"));

    // The answer is what stops it: a walker that says "go on" gets the rest copied.
    auto lenient = std::make_shared<LenientWalker>();
    // The lenient walker must also adopt itself as delegate; otherwise its override would never be
    // asked.
    lenient->adoptAsDelegate();
    auto copied = lenient->fileManager->copyItem(root_ + "/src", root_ + "/dst2");
    // The overall result has a value even though m.sock could not be copied, and both ordinary
    // files reach dst2.
    ASSERT_TRUE(copied.has_value());
    EXPECT_TRUE(fs::exists(root_ + "/dst2/a.txt"));
    EXPECT_TRUE(fs::exists(root_ + "/dst2/z.txt"));
}

// A plain FileManager, not linked to the walker, is passed in, since only the returned answers are
// checked. Sixteen questions cover the URL and path forms of remove, copy, link and move.
TEST(FileEnumeratorDelegate, AllowsEveryItemAndStopsAfterEveryError) {
    FileEnumerator walker;
    FileManager fm;
    const URL u = URL::fileURL("/tmp/x"), v = URL::fileURL("/tmp/y");
    const std::string p = "/tmp/x", q = "/tmp/y";
    const Error e{"NSPOSIXErrorDomain", 5, "I/O error"};
    const std::vector<std::pair<const char*, bool>> answers = {
        {"remove url", walker.shouldRemoveItem(fm, u)},
        {"remove path", walker.shouldRemoveItem(fm, p)},
        {"remove error url", walker.shouldProceedAfterErrorRemovingItem(fm, e, u)},
        {"remove error path", walker.shouldProceedAfterErrorRemovingItem(fm, e, p)},
        {"copy url", walker.shouldCopyItem(fm, u, v)},
        {"copy path", walker.shouldCopyItem(fm, p, q)},
        {"copy error url", walker.shouldProceedAfterErrorCopyingItem(fm, e, u, v)},
        {"copy error path", walker.shouldProceedAfterErrorCopyingItem(fm, e, p, q)},
        {"link url", walker.shouldLinkItem(fm, u, v)},
        {"link path", walker.shouldLinkItem(fm, p, q)},
        {"link error url", walker.shouldProceedAfterErrorLinkingItem(fm, e, u, v)},
        {"link error path", walker.shouldProceedAfterErrorLinkingItem(fm, e, p, q)},
        {"move url", walker.shouldMoveItem(fm, u, v)},
        {"move path", walker.shouldMoveItem(fm, p, q)},
        {"move error url", walker.shouldProceedAfterErrorMovingItem(fm, e, u, v)},
        {"move error path", walker.shouldProceedAfterErrorMovingItem(fm, e, p, q)},
    };
    for (const auto& [name, answer] : answers) {
        // The expected answer comes from the name: any question named with "error" must answer
        // false, and every other must answer true.
        const bool isErrorQuestion = std::string(name).find("error") != std::string::npos;
        EXPECT_EQ(answer, !isErrorQuestion) << name;
    }
}

}  // namespace
