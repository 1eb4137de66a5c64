// The preset browser screen and its table over a temporary Documents folder, with a recording
// delegate: which set shows first, the rows and their indentation, picking, exporting, saving,
// importing, deleting through the confirmation, descriptions, and the paths the browser refuses
// to hand out or remove.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/uikit/UIAlertControllerTesting.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "presets/FileDistributor.h"
#include "presets/FileEnumerator.h"
#include "presets/FileViewControllerPresets.h"
#include "support/TempFolder.h"
#include "support/UnprivilegedChild.h"

using testing_support::CapturedOutput;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
using testing_support::runAsOrdinaryUser;

namespace {

namespace fs = std::filesystem;

// Records every call with whether the browser was still on screen at that moment.
class RecordingDelegate final : public FileViewControllerPresetsDelegate {
public:
    std::weak_ptr<UIViewController> presenter;
    std::vector<std::string> calls;

    std::string state() const {
        auto p = presenter.lock();
        return p && p->presentedViewController() ? " (shown)" : " (gone)";
    }
    void onPresetFileSelect(long index, const std::string& path) override {
        calls.push_back("select " + std::to_string(index) + " " + path + state());
    }
    void onPresetFileSave() override { calls.push_back("save" + state()); }
    void onPresetFileImport() override { calls.push_back("import" + state()); }
    void onPresetFileExport(const std::string& file) override { calls.push_back("export " + file + state()); }
};

class PresetBrowser : public ::testing::Test {
protected:
    TempFolder temp;
    ScopedEnv documents{"QOV_DOCUMENTS_DIR", temp / "Documents"};
    CapturedOutput output;
    std::shared_ptr<UIViewController> presenter = std::make_shared<UIViewController>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<FileViewControllerPresets> browser;

    std::string factory() const { return temp / "Documents/Presets/Factory"; }
    std::string user() const { return temp / "Documents/Presets/User"; }

    void SetUp() override {
        // Factory set: a.aupreset, b.AUPRESET, info.txt, notes.md, sub/, sub/c.aupreset,
        // sub/deep/, sub/deep/d.aupreset, z.fullstate
        temp.write("Documents/Presets/Factory/a.aupreset", "<plist/>");
        temp.write("Documents/Presets/Factory/b.AUPRESET", "<plist/>");
        temp.write("Documents/Presets/Factory/info.txt", "Factory sounds\nsecond line");
        temp.write("Documents/Presets/Factory/notes.md", "x");
        temp.write("Documents/Presets/Factory/sub/c.aupreset", "<plist/>");
        temp.write("Documents/Presets/Factory/sub/deep/d.aupreset", "<plist/>");
        temp.write("Documents/Presets/Factory/z.fullstate", "<plist/>");
        temp.write("Documents/Presets/User/mine.aupreset", "<plist/>");
        delegate->presenter = presenter;
    }

    void TearDown() override { testing_support::drainMainQueue(); }

    // Presents the browser as the plug-in's segue does: delegate first, then on screen.
    void show(bool userFirst = false) {
        browser = FileViewControllerPresets::instantiate();
        browser->delegate = delegate;
        browser->loadUserFolder = userFirst;
        presenter->present(browser, true);
        settle();
    }
    // Runs what the main queue holds (log lines, finished dismissals).
    void settle() { testing_support::drainMainQueue(); }
    ::FileTableViewPresets& table() { return *browser->FileTableViewPresets; }

    std::vector<std::string> rows() {
        std::vector<std::string> names;
        for (const auto& node : table().fileTree()->filelist) names.push_back(node->subpath());
        return names;
    }
    long rowOf(const std::string& subpath) {
        const auto r = rows();
        const auto it = std::find(r.begin(), r.end(), subpath);
        EXPECT_NE(it, r.end()) << subpath;
        return static_cast<long>(it - r.begin());
    }
    // The row's cell, scrolled into sight first.
    std::shared_ptr<UITableViewCell> cell(long row) {
        if (!table().cellForRow({0, row})) table().setContentOffset(table().rectForRow({0, row}).minY());
        return table().cellForRow({0, row});
    }
    std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    template <class T>
    std::shared_ptr<T> part(long row, std::size_t index) {
        auto c = cell(row);
        if (!c) return nullptr;
        const auto& views = c->contentView()->subviews();
        return index < views.size() ? std::dynamic_pointer_cast<T>(views[index]) : nullptr;
    }
    std::string text(long row, std::size_t index) {
        auto label = part<UILabel>(row, index);
        return label && label->text() ? *label->text() : "<none>";
    }
    // The lines the browser wrote (the walk's own diagnostics left out).
    std::vector<std::string> browserLines() {
        settle();
        std::vector<std::string> lines;
        for (const auto& l : output.lines()) {
            if (l.rfind("FileTableViewPresets", 0) == 0 || l.rfind("FileViewControllerPresets", 0) == 0 ||
                l.rfind("row: ", 0) == 0 || l.rfind("count: ", 0) == 0 || l.rfind("new count: ", 0) == 0 ||
                (!l.empty() && std::all_of(l.begin(), l.end(), [](unsigned char c) { return std::isdigit(c); })))
                lines.push_back(l);
        }
        output.clear();
        return lines;
    }
};

TEST_F(PresetBrowser, ShowsTheFactorySetAfterLoadingWithBothSetButtons) {
    show();
    EXPECT_EQ(table().mode, "factory");
    EXPECT_EQ(rows(), (std::vector<std::string>{"a.aupreset", "b.AUPRESET", "info.txt", "notes.md", "sub",
                                                 "z.fullstate"}));
    EXPECT_EQ(table().numberOfRows(0), 6);
    EXPECT_FALSE(browser->buttonFactory->isHidden);
    EXPECT_FALSE(browser->buttonUser->isHidden);
    EXPECT_TRUE(delegate->calls.empty());

    browser->hasUserFolder = false;
    browser->onButtonUser(browser->buttonUser.get());
    EXPECT_EQ(table().mode, "user");
    EXPECT_EQ(rows(), (std::vector<std::string>{"mine.aupreset"}));
    browser->onButtonFactory(browser->buttonFactory.get());
    EXPECT_EQ(table().mode, "factory");
    EXPECT_EQ(rows().size(), 6u);
}

TEST_F(PresetBrowser, ShowsTheUserSetFirstWhenAskedAndCreatesAMissingSetFolder) {
    fs::remove_all(user());
    show(true);
    EXPECT_EQ(table().mode, "user");
    EXPECT_TRUE(fs::is_directory(user()));
    EXPECT_EQ(table().numberOfRows(0), 0);
}

// The factory set is the installer's to make: where its folder is missing (removed by the user
// to have the set installed afresh, or not installed yet) the browser lists no rows and makes
// no folder, which the next start would take for a finished installation the user emptied.
TEST_F(PresetBrowser, TheFactorySetWithoutItsFolderListsNothingAndMakesNoFolder) {
    fs::remove_all(factory());
    show(true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"mine.aupreset"}));
    browserLines();
    browser->onButtonFactory(browser->buttonFactory.get());
    EXPECT_EQ(table().mode, "factory");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(table().numberOfRows(0), 0);
    EXPECT_FALSE(fs::exists(factory()));
    EXPECT_TRUE(browserLines().empty());
}

TEST_F(PresetBrowser, RowsOfEachKindAndTheirIndentation) {
    show();
    // Open "sub" and "sub/deep": their entries sit 20 and 40 points further right.
    table().tapRow({0, rowOf("sub")});
    table().tapRow({0, rowOf("sub/deep")});
    ASSERT_EQ(sorted(rows()), (std::vector<std::string>{"a.aupreset", "b.AUPRESET", "info.txt", "notes.md", "sub",
                                                         "sub/c.aupreset", "sub/deep", "sub/deep/d.aupreset",
                                                         "z.fullstate"}));
    // Every entry follows its folder.
    EXPECT_GT(rowOf("sub/deep/d.aupreset"), rowOf("sub/deep"));
    EXPECT_GT(rowOf("sub/c.aupreset"), rowOf("sub"));
    struct Row {
        std::string subpath;
        std::string identifier;
        double indent;
        std::string first, second;
        bool exportable;  // the export button shows, tagged with the row
    };
    const std::vector<Row> expected = {
        {"a.aupreset", "SoundItem", 0, "a.aupreset", "8 bytes", true},
        {"b.AUPRESET", "SoundItem", 0, "b.AUPRESET", "8 bytes", true},
        {"notes.md", "Item", 0, "Unsupported File ( 'notes.md' )", "This file type is not supported.", false},
        {"sub", "FolderItem", 0, "sub", "", false},
        {"sub/deep", "FolderItem", 20, "deep", "", false},
        {"sub/deep/d.aupreset", "SoundItem", 40, "d.aupreset", "8 bytes", true},
        {"sub/c.aupreset", "SoundItem", 20, "c.aupreset", "8 bytes", true},
        {"z.fullstate", "SoundItem", 0, "z.fullstate", "8 bytes", false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.subpath);
        const long row = rowOf(e.subpath);
        auto c = cell(row);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->reuseIdentifier.value_or(""), e.identifier);
        auto reference = part<UIImageView>(row, 0);
        auto icon = part<UIImageView>(row, 1);
        auto name = part<UILabel>(row, 2);
        ASSERT_TRUE(reference && icon && name);
        const CGRect r = reference->frame();
        EXPECT_EQ(icon->frame(), r.offsetBy(e.indent, 0));
        EXPECT_DOUBLE_EQ(name->frame().minX(), r.minX() + e.indent + 54);
        EXPECT_EQ(text(row, 2), e.first);
        if (!e.second.empty()) {
            EXPECT_EQ(text(row, 3), e.second);
        }
        if (e.identifier == "SoundItem") {
            auto button = part<UIButton>(row, 4);
            ASSERT_TRUE(button);
            EXPECT_EQ(button->isHidden, !e.exportable);
            if (e.exportable) {
                EXPECT_EQ(button->tag, row);
            }
        }
    }
    // Folder sizes come from the folder's attributes.
    EXPECT_NE(text(rowOf("sub"), 3).find(" bytes"), std::string::npos);
    // A reused cell is placed from the unchanged reference: no drift after reloads.
    for (int k = 0; k < 3; ++k) table().reloadData();
    EXPECT_EQ(part<UIImageView>(rowOf("a.aupreset"), 1)->frame(), part<UIImageView>(rowOf("a.aupreset"), 0)->frame());
}

TEST_F(PresetBrowser, DescriptionRows) {
    // Only "info.txt" exactly is a description; invalid UTF-8 is replaced; only 64 KiB is read.
    temp.write("Documents/Presets/Factory/INFO.TXT", "upper");
    temp.write("Documents/Presets/Factory/sub/info.txt", std::string("bad \xFF byte"));
    temp.write("Documents/Presets/Factory/big/info.txt", std::string(100 * 1024, 'x'));
    show();
    const long info = rowOf("info.txt");
    EXPECT_EQ(cell(info)->reuseIdentifier.value_or(""), "FolderInfoItem");
    EXPECT_EQ(text(info, 0), "Info: Factory sounds\nsecond line");
    EXPECT_EQ(cell(rowOf("INFO.TXT"))->reuseIdentifier.value_or(""), "Item");

    table().tapRow({0, rowOf("sub")});
    EXPECT_EQ(text(rowOf("sub/info.txt"), 0), "Info: bad \xEF\xBF\xBD byte");
    table().tapRow({0, rowOf("big")});
    EXPECT_EQ(text(rowOf("big/info.txt"), 0).size(), 6 + 64 * 1024u);

    // An unreadable description (here one removed after the set was listed) leaves the label
    // empty and says why.
    fs::remove(factory() + "/info.txt");
    browserLines();
    table().reloadData();
    EXPECT_EQ(text(rowOf("info.txt"), 0), "");
    const auto lines = browserLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("FileTableViewPresets::cellForRowAt : ERROR: Could not load folder description: ", 0), 0u);
}

TEST_F(PresetBrowser, PickingAPresetCallsTheDelegateThenCloses) {
    show();
    table().tapRow({0, rowOf("sub")});
    browserLines();
    const long row = rowOf("sub/c.aupreset");
    ASSERT_GT(row, rowOf("sub"));
    table().tapRow({0, row});
    // The visible row number counts the rows of the open folder above it.
    const std::string n = std::to_string(row);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"select " + n + " " + factory() + "/sub/c.aupreset (shown)"}));
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_EQ(table().currentFile, factory() + "/sub/c.aupreset");
    EXPECT_EQ(browserLines(), (std::vector<std::string>{"row: " + n, "count: 8", n}));
}

TEST_F(PresetBrowser, PicksThatKeepTheScreenOpen) {
    show();
    // Swapped for a link after the set was listed: refused when picked.
    temp.write("outside.aupreset", "<plist/>");
    fs::remove(factory() + "/z.fullstate");
    fs::create_symlink(temp / "outside.aupreset", factory() + "/z.fullstate");
    struct Case {
        std::string subpath;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"notes.md", {"FileTableViewPresets::didSelectRowAt : WARNING: The file format is not supported."}},
        {"info.txt", {"FileTableViewPresets::didSelectRowAt : WARNING: The file format is not supported."}},
        {"z.fullstate",
         {"FileTableViewPresets::didSelectRowAt : ERROR: The item '" + factory() + "/z.fullstate' is a symbolic link."}},
        {"sub", {"new count: 8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subpath);
        const long row = rowOf(c.subpath);
        browserLines();
        table().tapRow({0, row});
        auto lines = browserLines();
        ASSERT_GE(lines.size(), 2u);
        lines.erase(lines.begin(), lines.begin() + 2);  // row and count
        if (c.subpath != "sub") lines.erase(lines.begin());  // the row number alone
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(presenter->presentedViewController(), browser);
    }
    EXPECT_TRUE(delegate->calls.empty());

    // A file removed behind the browser's back.
    fs::remove(factory() + "/a.aupreset");
    table().tapRow({0, rowOf("a.aupreset")});
    EXPECT_EQ(browserLines().back(),
              "FileTableViewPresets::didSelectRowAt : ERROR: The file '" + factory() + "/a.aupreset' does not exist.");
    EXPECT_EQ(presenter->presentedViewController(), browser);

    // Rows past the end.
    table().didSelectRowAt(table(), {0, 99});
    EXPECT_EQ(browserLines().back(), "FileTableViewPresets::didSelectRowAt : Error: The row exceeds the count of items.");
    auto plain = table().cellForRowAt(table(), {0, 99});
    EXPECT_FALSE(plain->reuseIdentifier);
    EXPECT_EQ(browserLines().back(), "FileTableViewPresets::cellForRowAt : Error: The row exceeds the count of items.");
}

TEST_F(PresetBrowser, FoldersRememberTheirOpenSubfoldersUntilTheNextLoad) {
    show();
    table().tapRow({0, rowOf("sub")});
    table().tapRow({0, rowOf("sub/deep")});
    EXPECT_EQ(rows().size(), 9u);
    table().tapRow({0, rowOf("sub")});
    EXPECT_EQ(rows().size(), 6u);
    table().tapRow({0, rowOf("sub")});
    EXPECT_EQ(rows().size(), 9u);  // "deep" still open
    table().loadFactorySet();
    EXPECT_EQ(rows().size(), 6u);  // a new walk starts collapsed
}

TEST_F(PresetBrowser, ExportReachesTheDelegateOnlyAfterTheMainQueueRuns) {
    show();
    const long row = rowOf("b.AUPRESET");
    auto button = part<UIButton>(row, 4);
    ASSERT_TRUE(button);
    button->sendActions(UIControlEvents::touchUpInside);
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    settle();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"export " + factory() + "/b.AUPRESET (gone)"}));
}

TEST_F(PresetBrowser, ExportButtonsThatDoNothing) {
    show();
    struct Case {
        int tag;
        std::string lastLine;
    };
    // A tag that names no row, and a row that is no ".aupreset".
    const std::vector<Case> cases = {
        {99, "FileTableViewPresets::onButtonExport() : Error: The row exceeds the count of items."},
        {-1, "FileTableViewPresets::onButtonExport() : Error: The row exceeds the count of items."},
        {static_cast<int>(rowOf("z.fullstate")), std::to_string(rowOf("z.fullstate"))},
    };
    for (const auto& c : cases) {
        UIButton stale;
        stale.tag = c.tag;
        browserLines();
        table().onButtonExport(stale);
        settle();
        EXPECT_EQ(browserLines().back(), c.lastLine);
        EXPECT_EQ(presenter->presentedViewController(), browser);
    }
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(PresetBrowser, SaveAndImportAreReportedOnceAfterDismissal) {
    for (const std::string which : {"save", "import"}) {
        SCOPED_TRACE(which);
        delegate->calls.clear();
        show();
        if (which == "save") browser->buttonSave->sendActions(UIControlEvents::touchUpInside);
        else browser->buttonImport->sendActions(UIControlEvents::touchUpInside);
        EXPECT_EQ(presenter->presentedViewController(), nullptr);
        EXPECT_TRUE(delegate->calls.empty());
        settle();
        settle();
        EXPECT_EQ(delegate->calls, (std::vector<std::string>{which + " (gone)"}));
    }
}

TEST_F(PresetBrowser, CloseAndMissingDelegateCallNothing) {
    show();
    browser->closeButton->sendActions(UIControlEvents::touchUpInside);
    settle();
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    // Without a delegate a pick still closes the screen, save only dismisses.
    show();
    browser->delegate.reset();
    table().tapRow({0, rowOf("a.aupreset")});
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    show();
    browser->delegate.reset();
    browser->buttonSave->sendActions(UIControlEvents::touchUpInside);
    settle();
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(PresetBrowser, DeleteAsksFirstCancelKeepsOkRemovesAndReloads) {
    show();
    table().tapRow({0, rowOf("sub")});
    table().tapRow({0, rowOf("sub/deep")});
    browserLines();
    // The confirmation names the item on a line of its own, between the question and the
    // warning: its path in the set shown, and whether it is a folder with all it holds.
    const std::string question = "Do You really want to delete the file (or folder)? \n";
    const std::string warning = "\nThis cannot be undone!";
    const std::pair<std::string, std::string> named[] = {
        {"sub/deep/d.aupreset", "\xE2\x80\x9Csub/deep/d.aupreset\xE2\x80\x9D in Factory Files"},
        {"a.aupreset", "\xE2\x80\x9C" "a.aupreset\xE2\x80\x9D in Factory Files"},
        {"sub", "The folder \xE2\x80\x9Csub\xE2\x80\x9D in Factory Files, with everything in it"},
    };
    for (const auto& [row, line] : named) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(table().swipeToDelete({0, rowOf(row)}));
        auto asked = testing_support::presentedAlert();
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->message.value_or(""), question + line + warning);
        ASSERT_TRUE(testing_support::tapAlertAction("Cancel"));
    }
    settle();
    browserLines();
    // Cancel: nothing removed, nothing pending.
    ASSERT_TRUE(table().swipeToDelete({0, rowOf("sub")}));
    EXPECT_EQ(table().pendingFile, factory() + "/sub");
    auto alert = testing_support::presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title.value_or(""), "Delete Files");
    EXPECT_EQ(alert->message.value_or("").rfind(question, 0), 0u) << "the question stands as it always did";
    EXPECT_EQ(testing_support::actionTitles(*alert), (std::vector<std::string>{"OK", "Cancel"}));
    ASSERT_TRUE(testing_support::tapAlertAction("Cancel"));
    settle();
    EXPECT_TRUE(fs::exists(factory() + "/sub/deep/d.aupreset"));
    EXPECT_EQ(table().pendingFile, "");
    EXPECT_EQ(browserLines(), (std::vector<std::string>{
                                  "FileViewControllerPresets::alertFileDelete() : Delete action was canceled."}));

    // OK on a folder: it goes with all it holds, and the set is listed again (collapsed).
    ASSERT_TRUE(table().swipeToDelete({0, rowOf("sub")}));
    ASSERT_TRUE(testing_support::tapAlertAction("OK"));
    settle();
    EXPECT_FALSE(fs::exists(factory() + "/sub"));
    EXPECT_EQ(sorted(rows()), (std::vector<std::string>{"a.aupreset", "b.AUPRESET", "info.txt", "notes.md", "z.fullstate"}));
    EXPECT_EQ(table().pendingFile, "");
    EXPECT_EQ(browserLines(), (std::vector<std::string>{
                                  "FileViewControllerPresets::alertFileDelete() : Delete action was permitted.",
                                  "FileTableViewPresets::deleteFile() : The file '" + factory() + "/sub' is asked to be removed.",
                                  "FileTableViewPresets::deleteFile() : The file was removed."}));
    EXPECT_EQ(presenter->presentedViewController(), browser);

    // The user set reloads as the user set.
    browser->onButtonUser(nullptr);
    ASSERT_TRUE(table().swipeToDelete({0, 0}));
    EXPECT_EQ(testing_support::presentedAlert()->message.value_or(""),
              question + "\xE2\x80\x9Cmine.aupreset\xE2\x80\x9D in User Files" + warning);
    ASSERT_TRUE(testing_support::tapAlertAction("OK"));
    settle();
    EXPECT_EQ(testing_support::presentedAlert(), nullptr) << "a deletion that worked needs no word";
    EXPECT_EQ(table().mode, "user");
    EXPECT_FALSE(fs::exists(user() + "/mine.aupreset"));
    EXPECT_EQ(table().numberOfRows(0), 0);
}

TEST_F(PresetBrowser, DeletionsThatAreRefused) {
    temp.write("keep/precious.txt", "mine");
    fs::create_directory_symlink(temp / "keep", factory() + "/linked");
    show();
    struct Case {
        std::string pending;
        std::string line;
        bool keptPending;
        std::string told;  // what the alert over the browser says
    };
    const std::string refusedLink = "The item '" + factory() + "/linked' is a symbolic link.";
    const std::vector<Case> cases = {
        // Vanished meanwhile: said so, and still pending.
        {factory() + "/gone.aupreset",
         "FileTableViewPresets::deleteFile() : ERROR: The file for deletion (" + factory() + "/gone.aupreset) does not exist.",
         true,
         "\xE2\x80\x9Cgone.aupreset\xE2\x80\x9D in Factory Files is no longer there: another program may have moved or "
         "removed it."},
        // A link is never followed nor removed; nothing outside the preset folders is removed.
        {factory() + "/linked", "FileTableViewPresets::deleteFile() : ERROR: " + refusedLink, false,
         "\xE2\x80\x9Clinked\xE2\x80\x9D in Factory Files was not deleted. " + refusedLink},
        {factory() + "/linked/precious.txt", "FileTableViewPresets::deleteFile() : ERROR: " + refusedLink, false,
         "\xE2\x80\x9Clinked/precious.txt\xE2\x80\x9D in Factory Files was not deleted. " + refusedLink},
        {factory() + "/../../../keep/precious.txt",
         "FileTableViewPresets::deleteFile() : ERROR: The item '" + factory() +
             "/../../../keep/precious.txt' is not a file inside the preset folders.",
         false,
         "\xE2\x80\x9Cprecious.txt\xE2\x80\x9D in Factory Files was not deleted. The item '" + factory() +
             "/../../../keep/precious.txt' is not a file inside the preset folders."},
        {factory(),
         "FileTableViewPresets::deleteFile() : ERROR: The item '" + factory() + "' is not a file inside the preset folders.",
         false,
         "The folder \xE2\x80\x9C" "Factory\xE2\x80\x9D in Factory Files was not deleted. The item '" +
             factory() + "' is not a file inside the preset folders."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        browserLines();
        table().pendingFile = c.pending;
        table().deleteFile();
        EXPECT_EQ(browserLines().back(), c.line);
        EXPECT_EQ(table().pendingFile, c.keptPending ? c.pending : "");
        auto told = testing_support::presentedAlert();
        ASSERT_TRUE(told) << "the user hears that nothing was deleted";
        EXPECT_EQ(told->title.value_or(""), "Delete Files");
        EXPECT_EQ(told->message.value_or(""), c.told);
        EXPECT_EQ(testing_support::actionTitles(*told), (std::vector<std::string>{"OK"}));
        ASSERT_TRUE(testing_support::tapAlertAction("OK"));
        EXPECT_EQ(presenter->presentedViewController(), browser) << "the browser stays";
    }
    EXPECT_TRUE(fs::exists(temp / "keep/precious.txt"));
    EXPECT_TRUE(fs::is_directory(factory()));
    EXPECT_TRUE(fs::is_symlink(factory() + "/linked"));
}

}  // namespace

namespace {

TEST_F(PresetBrowser, LoadsThatCannotStartLeaveTheSetAsItWas) {
    show();
    const auto before = rows();
    std::unique_ptr<ScopedEnv> a, b, c;
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string line;
        std::string creationError;  // start of the folder helper's line, when one is expected
    };
    const std::vector<Case> cases = {
        {"no Documents folder",
         [&] {
             a = std::make_unique<ScopedEnv>("QOV_DOCUMENTS_DIR", nullptr);
             b = std::make_unique<ScopedEnv>("XDG_DATA_HOME", "");
             c = std::make_unique<ScopedEnv>("HOME", "relative-home");  // no absolute home either
         },
         "FileTableViewPresets::loadUserSet() : ERROR: Documents directory is nil.", ""},
        {"the set folder cannot be made",
         [&] {
             c.reset(), b.reset(), a.reset();
             fs::remove_all(temp / "Documents/Presets");
             temp.write("Documents/Presets", "a file where the folder belongs");
         },
         "FileTableViewPresets::loadUserSet() : ERROR: The user preset directory could not be created.",
         "ensureDirectoryExists() : ERROR: Creating required directory '" + user() + "' failed: "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        k.arrange();
        browserLines();
        table().loadUserSet();
        settle();
        const auto all = output.lines();
        if (!k.creationError.empty()) {
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all.front().rfind(k.creationError, 0), 0u) << all.front();
        }
        EXPECT_EQ(browserLines(), (std::vector<std::string>{k.line}));
        EXPECT_EQ(table().mode, "factory");
        EXPECT_EQ(rows(), before);
    }
}

TEST_F(PresetBrowser, FactoryNoticeHasOneOkThatOnlyLogs) {
    show();
    browserLines();
    browser->alertFileDelete2();
    auto alert = testing_support::presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title.value_or(""), "Delete Files");
    EXPECT_EQ(alert->message.value_or(""), "Factory content cannot be deleted.");
    EXPECT_EQ(testing_support::actionTitles(*alert), (std::vector<std::string>{"OK"}));
    ASSERT_TRUE(testing_support::tapAlertAction("OK"));
    EXPECT_EQ(browserLines(), (std::vector<std::string>{
                                  "FileViewControllerPresets::alertFileDelete2() : Factory content should not be modified."}));
    EXPECT_EQ(presenter->presentedViewController(), browser);
    EXPECT_TRUE(fs::exists(factory() + "/a.aupreset"));
}

}  // namespace

namespace {

// The name label of every row, read through the table's own cells (what the user sees).
std::vector<std::string> shownNames(::FileTableViewPresets& t) {
    std::vector<std::string> names;
    for (long row = 0; row < t.numberOfRows(0); ++row) {
        if (!t.cellForRow({0, row})) t.setContentOffset(t.rectForRow({0, row}).minY());
        auto c = t.cellForRow({0, row});
        const auto& views = c ? c->contentView()->subviews() : std::vector<std::shared_ptr<UIView>>{};
        auto label = views.size() > 2 ? std::dynamic_pointer_cast<UILabel>(views[2]) : nullptr;
        names.push_back(label && label->text() ? *label->text() : "<none>");
    }
    return names;
}

long shownRowOf(::FileTableViewPresets& t, const std::string& name) {
    const auto names = shownNames(t);
    const auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    return static_cast<long>(it - names.begin());
}

TEST_F(PresetBrowser, TwoBrowsersEachActOnlyOnTheirOwnRows) {
    // Two plug-in instances in one host, each with its browser on screen.
    temp.write("Documents/Presets/User/another.aupreset", "<plist/>");
    show();
    auto browserA = browser;
    auto& tableA = *browserA->FileTableViewPresets;
    auto presenterB = std::make_shared<UIViewController>();
    auto delegateB = std::make_shared<RecordingDelegate>();
    delegateB->presenter = presenterB;
    auto browserB = FileViewControllerPresets::instantiate();
    browserB->delegate = delegateB;
    presenterB->present(browserB, true);
    settle();
    const auto factoryNames = shownNames(tableA);

    // B shows the user set; A still shows, picks and deletes the factory set.
    browserB->onButtonUser(nullptr);
    ASSERT_EQ(shownNames(*browserB->FileTableViewPresets), (std::vector<std::string>{"another.aupreset", "mine.aupreset"}));
    tableA.reloadData();
    EXPECT_EQ(shownNames(tableA), factoryNames);
    EXPECT_EQ(tableA.numberOfRows(0), 6);

    ASSERT_TRUE(tableA.swipeToDelete({0, shownRowOf(tableA, "a.aupreset")}));
    EXPECT_EQ(tableA.pendingFile, factory() + "/a.aupreset");
    ASSERT_TRUE(testing_support::tapAlertAction("OK"));
    settle();
    EXPECT_FALSE(fs::exists(factory() + "/a.aupreset"));
    EXPECT_TRUE(fs::exists(user() + "/another.aupreset")) << "nothing of B's list is removed";
    EXPECT_TRUE(fs::exists(user() + "/mine.aupreset"));
    EXPECT_EQ(shownNames(*browserB->FileTableViewPresets), (std::vector<std::string>{"another.aupreset", "mine.aupreset"}));

    tableA.tapRow({0, shownRowOf(tableA, "b.AUPRESET")});
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"select 0 " + factory() + "/b.AUPRESET (shown)"}));
    EXPECT_TRUE(delegateB->calls.empty());
    browserB->FileTableViewPresets->tapRow({0, 1});
    EXPECT_EQ(delegateB->calls, (std::vector<std::string>{"select 1 " + user() + "/mine.aupreset (shown)"}));
}

TEST_F(PresetBrowser, ListsOnlyFoldersAndRegularFilesInNameOrder) {
    temp.write("Documents/Presets/Factory/Apple.aupreset", "<plist/>");
    temp.write("Documents/Presets/Factory/B.aupreset", "<plist/>");
    temp.write("Documents/Presets/Factory/Sub2/x.aupreset", "<plist/>");
    temp.write("elsewhere/outside.aupreset", "<plist/>");
    temp.write("elsewhere/info.txt", "not ours");
    // Items that could not be picked, exported or read: never rows.
    fs::create_symlink(temp / "elsewhere/outside.aupreset", factory() + "/link.aupreset");
    fs::create_symlink(temp / "elsewhere/gone.aupreset", factory() + "/dangling.aupreset");
    fs::create_directory_symlink(temp / "elsewhere", factory() + "/linked folder");
    fs::create_symlink(temp / "elsewhere/info.txt", factory() + "/sub/info.txt");
    ASSERT_EQ(::mkfifo((factory() + "/pipe.aupreset").c_str(), 0600), 0);
    show();
    table().tapRow({0, rowOf("sub")});
    EXPECT_EQ(rows(), (std::vector<std::string>{"a.aupreset", "Apple.aupreset", "B.aupreset", "b.AUPRESET", "info.txt",
                                                 "notes.md", "sub", "sub/c.aupreset", "sub/deep", "Sub2",
                                                 "z.fullstate"}));
    // The user set the same way.
    browser->onButtonUser(nullptr);
    EXPECT_EQ(rows(), (std::vector<std::string>{"mine.aupreset"}));
    EXPECT_TRUE(fs::is_symlink(factory() + "/link.aupreset")) << "nothing on disk changes";
}

// Items the user cannot open (no read permission, another owner's private file, a folder that
// cannot be entered) are not listed: a pick would hand the unit a file it cannot read. The
// listing runs as an ordinary user, since root opens everything.
TEST_F(PresetBrowser, ListsOnlyWhatTheUserCanOpen) {
    temp.write("Documents/Presets/User/locked.aupreset", "<plist/>");
    temp.write("Documents/Presets/User/closed/inside.aupreset", "<plist/>");
    temp.write("Documents/Presets/User/open/inner.aupreset", "<plist/>");
    ASSERT_EQ(::chmod((user() + "/locked.aupreset").c_str(), 0), 0);
    ASSERT_EQ(::chmod((user() + "/closed").c_str(), 0), 0);
    if (::geteuid() == 0) {
        // Root's own private file: another owner's for the ordinary user.
        temp.write("Documents/Presets/User/theirs.aupreset", "<plist/>");
        ASSERT_EQ(::chmod((user() + "/theirs.aupreset").c_str(), 0600), 0);
        ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    }
    settle();
    const auto listed = runAsOrdinaryUser([&] {
        show(true);
        table().tapRow({0, rowOf("open")});
        std::string names;
        for (const auto& name : rows()) names += name + "\n";
        return names;
    });
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, "mine.aupreset\nopen\nopen/inner.aupreset\n");
}

// A confirmed deletion the disk refuses (a folder the user may not change) is told in an alert
// over the browser with the system's reason; the item and its row stay. Run as an ordinary
// user, since root removes anything.
TEST_F(PresetBrowser, ARemovalTheDiskRefusesIsToldWithItsReason) {
    ASSERT_EQ(::chmod(user().c_str(), 0555), 0);
    if (::geteuid() == 0) ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    settle();
    const auto told = runAsOrdinaryUser([&] {
        show(true);
        if (!table().swipeToDelete({0, rowOf("mine.aupreset")}) || !testing_support::tapAlertAction("OK")) return std::string("no confirmation");
        settle();
        auto alert = testing_support::presentedAlert();
        std::string text = alert ? alert->title.value_or("") + " | " + alert->message.value_or("") : "no alert";
        if (alert) testing_support::tapAlertAction("OK");
        for (const auto& name : rows()) text += " | row " + name;
        return text;
    });
    ::chmod(user().c_str(), 0755);
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, "Delete Files | \xE2\x80\x9Cmine.aupreset\xE2\x80\x9D in User Files could not be deleted. "
                     "\xE2\x80\x9Cmine.aupreset\xE2\x80\x9D couldn\xE2\x80\x99t be removed: Permission denied. | row mine.aupreset");
    EXPECT_TRUE(fs::exists(user() + "/mine.aupreset"));
}

// Rows follow the names as people sort them: numbers by their value, accented letters beside
// their base letter, letter case set aside.
TEST_F(PresetBrowser, RowsAreInNaturalNameOrder) {
    for (const char* name : {"10 Jet.aupreset", "9 Jet.aupreset", "Fuzz.aupreset", "\xC3\x89" "cole.aupreset",
                             "echo.aupreset", "Echo 2.aupreset", "Echo 10.aupreset"})
        temp.write(std::string("Documents/Presets/User/") + name, "<plist/>");
    show(true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"9 Jet.aupreset", "10 Jet.aupreset", "echo.aupreset", "Echo 2.aupreset",
                                                 "Echo 10.aupreset", "\xC3\x89" "cole.aupreset", "Fuzz.aupreset",
                                                 "mine.aupreset"}));
}

}  // namespace

namespace {

// The plug-in's bundle in `temp` with the factory set "Jet.aupreset" and a socket beside it,
// which cannot be copied: an install fails part way and leaves no Factory folder. Made the
// main bundle; its socket's path.
std::string bundleWhoseInstallFails(const TempFolder& temp) {
    const std::string bundle = temp / "Flanger.appex";
    temp.write("Flanger.appex/Resources/Presets/Jet.aupreset", "<plist/>");
    const std::string socketPath = bundle + "/Resources/Presets/zz.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(socketPath.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    Bundle::setMainBundlePath(bundle);
    return socketPath;
}

struct RestoreMainBundle {
    ~RestoreMainBundle() { Bundle::setMainBundlePath(""); }
};

// A factory install that failed in this process leaves the Factory set empty: shown, it says
// why and what to do in an alert with one "OK", each time the empty set comes into view; once
// an install went through, the set shows its rows and nothing more.
TEST_F(PresetBrowser, AnEmptyFactorySetWhoseInstallFailedSaysWhy) {
    fs::remove_all(factory());
    RestoreMainBundle restore;
    const std::string socketPath = bundleWhoseInstallFails(temp);
    FileDistributor().providePresets();
    const auto failure = FileDistributor::installFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("The factory presets could not be installed into '" + factory() + "': ", 0), 0u) << *failure;

    show();
    EXPECT_TRUE(rows().empty());
    auto alert = testing_support::presentedAlert();
    ASSERT_TRUE(alert) << "the empty Factory set says nothing";
    EXPECT_EQ(alert->title.value_or(""), "Factory Presets");
    EXPECT_EQ(alert->message.value_or(""), *failure);
    EXPECT_EQ(testing_support::actionTitles(*alert), (std::vector<std::string>{"OK"}));
    ASSERT_TRUE(testing_support::tapAlertAction("OK"));
    EXPECT_EQ(presenter->presentedViewController(), browser) << "the browser stays";
    EXPECT_EQ(browser->presentedViewController(), nullptr);

    // The user set says nothing of it; the Factory set, shown again, does.
    browser->onButtonUser(browser->buttonUser.get());
    EXPECT_EQ(browser->presentedViewController(), nullptr);
    browser->onButtonFactory(browser->buttonFactory.get());
    ASSERT_TRUE(testing_support::presentedAlert());
    ASSERT_TRUE(testing_support::tapAlertAction("OK"));
    browser->onCloseButton(*browser->closeButton);

    // The next install goes through: the set shows, with no alert.
    fs::remove(socketPath);
    FileDistributor().providePresets();
    EXPECT_FALSE(FileDistributor::installFailure());
    show();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Jet.aupreset"}));
    EXPECT_EQ(browser->presentedViewController(), nullptr);
}

// A start that failed to install the set while another start installed it says nothing once
// the set is there: the set the user then empties (their presets deleted) stays empty as they
// left it, with no alert that it could not be installed.
TEST_F(PresetBrowser, AFactorySetAnotherStartInstalledAndTheUserEmptiedRaisesNoAlert) {
    fs::remove_all(factory());
    RestoreMainBundle restore;
    const std::string socketPath = bundleWhoseInstallFails(temp);
    FileDistributor().providePresets();
    ASSERT_TRUE(FileDistributor::installFailure());

    // The other start, in a process of its own, finds the bundle whole and installs the set.
    fs::remove(socketPath);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        FileDistributor().providePresets();
        ::_exit(FileDistributor::installFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    show();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Jet.aupreset"}));
    EXPECT_EQ(browser->presentedViewController(), nullptr);
    browser->onCloseButton(*browser->closeButton);
    settle();

    fs::remove(factory() + "/Jet.aupreset");
    show();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(browser->presentedViewController(), nullptr) << "an alert says the set could not be installed";
    EXPECT_FALSE(FileDistributor::installFailure());
}

}  // namespace
