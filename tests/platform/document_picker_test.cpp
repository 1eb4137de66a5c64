// The document picker (private inbox copies on import, no-overwrite copies on export, the
// headless drivers) and the share sheet.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIDocumentPickerTesting.h"
#include "support/DocumentPickerHost.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// onPick moves the handed-over copy into Documents; the checks below show that the copy lived in
// the inbox under the original name, that the user's file is untouched, and that the picker was
// already dismissed during the delegate call.
TEST_F(DocumentPicker, OpeningHandsOverAPrivateCopyThatTheAppMayMoveWhileTheUsersFileStays) {
    user.write("Sounds/Warm.aupreset", "<plist/>");
    deliverable.root().makeFolder("Documents");
    const std::string moved = deliverable.documentsPath() + "/Warm.aupreset";
    delegate->onPick = [&](const URL& u) { fs::rename(u.path(), moved); };
    auto picker = openPicker();
    EXPECT_EQ(picker->mode(), UIDocumentPickerViewController::Mode::open);
    EXPECT_EQ(presentedPicker(), picker);

    ASSERT_TRUE(pickerChoose(user / "Sounds/Warm.aupreset"));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"picked 1"}));
    ASSERT_EQ(delegate->urls.size(), 1u);
    EXPECT_TRUE(delegate->pickerGoneDuringCall);
    EXPECT_NE(delegate->urls[0].path(), user / "Sounds/Warm.aupreset");
    EXPECT_EQ(delegate->urls[0].lastPathComponent(), "Warm.aupreset");
    EXPECT_TRUE(isUnder(delegate->urls[0].path(), UIDocumentPickerViewController::inboxFolder().path()));
    EXPECT_EQ(delegate->contents, (std::vector<std::string>{"<plist/>"}));
    EXPECT_EQ(user.read("Sounds/Warm.aupreset"), "<plist/>") << "the user's file survives";
    EXPECT_EQ(TempFolder::readFile(moved), "<plist/>");
    // Same file system as Documents, so the move was a rename; and nothing is left behind.
    struct stat inbox {}, documents {};
    ASSERT_EQ(::stat(UIDocumentPickerViewController::inboxFolder().path().c_str(), &inbox), 0);
    ASSERT_EQ(::stat(deliverable.documentsPath().c_str(), &documents), 0);
    EXPECT_EQ(inbox.st_dev, documents.st_dev);
    EXPECT_TRUE(fs::is_empty(UIDocumentPickerViewController::inboxFolder().path()));
    EXPECT_EQ(presentedPicker(), nullptr);
}

TEST_F(DocumentPicker, CopiesTheDelegateLeavesAreRemovedAfterTheCall) {
    user.write("a.plist", "x");
    openPicker();
    ASSERT_TRUE(pickerChoose(user / "a.plist"));
    ASSERT_EQ(delegate->urls.size(), 1u);
    // Here the delegate leaves the copy where it was handed over, and it no longer exists after
    // the call, while the user's original remains.
    EXPECT_FALSE(fs::exists(delegate->urls[0].path()));
    EXPECT_TRUE(fs::exists(user / "a.plist"));
}

TEST_F(DocumentPicker, OnlyExistingRegularFilesCanBeOpened) {
    user.makeFolder("folder.aupreset");
    ASSERT_EQ(::mkfifo((user / "pipe.aupreset").c_str(), 0600), 0);
    // Each path is refused on its own ground: a folder, a missing file, a relative path, an empty
    // path and a named pipe; every refusal must carry a non-empty message and leave the picker
    // presented.
    const std::vector<std::string> refused = {user / "folder.aupreset", user / "missing.aupreset",
                                              "relative.aupreset", "", user / "pipe.aupreset"};
    auto picker = openPicker();
    for (const auto& path : refused) {
        Error error;
        EXPECT_FALSE(pickerChoose(path, &error)) << path;
        EXPECT_FALSE(error.localizedDescription.empty()) << path;
    }
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_EQ(presentedPicker(), picker) << "the picker stays for another choice";
}

TEST_F(DocumentPicker, ASingleSelectionPickerTakesTheFirstFileOnly) {
    user.write("one.aupreset", "1");
    user.write("two.aupreset", "2");
    auto picker = openPicker();
    // chooseDocuments gets two paths, but only the first file's content reaches the delegate.
    ASSERT_TRUE(picker->chooseDocuments({user / "one.aupreset", user / "two.aupreset"}));
    EXPECT_EQ(delegate->contents, (std::vector<std::string>{"1"}));
}

TEST_F(DocumentPicker, ExportCopiesUnderAFreeNameAndReportsWhereTheCopiesWent) {
    deliverable.writeDocument("Presets/User/Bright.aupreset", "mine");
    user.write("Desk/Bright.aupreset", "older");
    user.write("Desk/Bright 2.aupreset", "older 2");
    const URL source = URL::fileURL(deliverable.documentsPath() + "/Presets/User/Bright.aupreset");

    auto picker = exportPicker({source});
    EXPECT_EQ(picker->mode(), UIDocumentPickerViewController::Mode::exportToService);
    EXPECT_EQ(picker->exportURLs(), (std::vector<URL>{source}));
    // Bright and Bright 2 already exist on the desk, so the first export goes to Bright 3; a
    // second export of the same source, given with a trailing slash on the folder, goes on to
    // Bright 4.
    ASSERT_TRUE(pickerChooseFolder(user / "Desk"));
    ASSERT_EQ(delegate->urls.size(), 1u);
    EXPECT_EQ(delegate->urls[0].path(), user / "Desk/Bright 3.aupreset");
    EXPECT_EQ(user.read("Desk/Bright 3.aupreset"), "mine");
    EXPECT_EQ(user.read("Desk/Bright.aupreset"), "older") << "nothing overwritten";
    EXPECT_EQ(user.read("Desk/Bright 2.aupreset"), "older 2");
    EXPECT_EQ(deliverable.root().read("Documents/Presets/User/Bright.aupreset"), "mine") << "source kept";

    exportPicker({source});
    ASSERT_TRUE(pickerChooseFolder(user / "Desk/"));
    EXPECT_EQ(delegate->urls[0].path(), user / "Desk/Bright 4.aupreset");
}

TEST_F(DocumentPicker, ExportRefusesWhatIsNotAFolderAndASourceThatIsNoFile) {
    user.write("file.txt", "x");
    user.makeFolder("out");
    deliverable.writeDocument("Presets/User/A.aupreset", "a");
    exportPicker({URL::fileURL(deliverable.documentsPath() + "/Presets/User/A.aupreset")});
    // A plain file, a missing path and a relative folder name are each refused, and none produces
    // a delegate event.
    EXPECT_FALSE(pickerChooseFolder(user / "file.txt"));
    EXPECT_FALSE(pickerChooseFolder(user / "nowhere"));
    EXPECT_FALSE(pickerChooseFolder("out"));
    EXPECT_TRUE(delegate->events.empty());
    presenter->dismiss(false);

    // A source ending in a slash names the User folder, not a file, so the export fails even into
    // a valid folder, and out stays empty.
    exportPicker({URL::fileURL(deliverable.documentsPath() + "/Presets/User/")});
    Error error;
    EXPECT_FALSE(pickerChooseFolder(user / "out", &error));
    EXPECT_TRUE(fs::is_empty(user / "out"));
    EXPECT_TRUE(delegate->events.empty());
}

// "shared/sub", a link in a folder every user may write (sticky), points into a folder only
// this user may write: the copy goes there only when the link is this user's own.
TEST_F(DocumentPicker, ExportDoesNotFollowAnotherUsersLinkInASharedFolder) {
    // Giving a link to another uid with lchown is only possible as root, so other runs skip.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs the superuser to lay out";
    user.makeFolder("private");
    ASSERT_EQ(::chmod((user / "private").c_str(), 0700), 0);
    user.makeFolder("shared");
    ASSERT_EQ(::chmod((user / "shared").c_str(), 01777), 0);
    fs::create_symlink(user / "private", user / "shared/sub");
    ASSERT_EQ(::lchown((user / "shared/sub").c_str(), 65534, 65534), 0);
    deliverable.writeDocument("Presets/User/A.aupreset", "a");
    const URL source = URL::fileURL(deliverable.documentsPath() + "/Presets/User/A.aupreset");

    exportPicker({source});
    Error error;
    // With the link owned by another uid inside the sticky shared folder, the choice is refused;
    // the error names the link, its owner's uid and the shared folder, and private stays empty.
    EXPECT_FALSE(pickerChooseFolder(user / "shared/sub", &error));
    EXPECT_EQ(error.localizedDescription,
              "The chosen folder \xE2\x80\x9C" + (user / "shared/sub") + "\xE2\x80\x9D lies behind the symbolic link '" +
                  (user / "shared/sub") + "', which belongs to another user (uid 65534) in the shared folder '" +
                  (user / "shared") + "', so it is not followed; give a path that does not pass through another user's link.");
    EXPECT_TRUE(fs::is_empty(user / "private"));
    EXPECT_TRUE(delegate->events.empty());

    // Handing the link back to this effective user and group makes the same path acceptable, so
    // the copy lands in private through the link.
    ASSERT_EQ(::lchown((user / "shared/sub").c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_TRUE(pickerChooseFolder(user / "shared/sub", &error)) << error.localizedDescription;
    EXPECT_EQ(user.read("private/A.aupreset"), "a");
}

TEST_F(DocumentPicker, CancelTellsTheDelegateAfterThePickerIsGone) {
    openPicker();
    ASSERT_TRUE(pickerCancel());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"cancelled"}));
    EXPECT_TRUE(delegate->pickerGoneDuringCall);
    // After the first cancel the picker is gone, so neither another cancel nor a choice reaches
    // the delegate; events keeps only the one cancelled.
    EXPECT_FALSE(pickerCancel()) << "nothing left to cancel";
    EXPECT_FALSE(pickerChoose(user / "x"));
    EXPECT_EQ(delegate->events.size(), 1u);
}

TEST_F(DocumentPicker, DriversOfTheWrongModeChangeNothing) {
    user.write("a.aupreset", "a");
    user.makeFolder("out");
    openPicker();
    // An open picker rejects a folder choice and an export picker rejects a file choice, and
    // neither produces a delegate event.
    EXPECT_FALSE(pickerChooseFolder(user / "out"));
    presenter->dismiss(false);
    exportPicker({URL::fileURL(user / "a.aupreset")});
    EXPECT_FALSE(pickerChoose(user / "a.aupreset"));
    EXPECT_TRUE(delegate->events.empty());
}

TEST(ShareSheet, RecordsItsPresentationAsAPopoverOnTheGivenView) {
    auto presenter = std::make_shared<PickerPresenter>();
    auto sheet = UIActivityViewController::make({URL::fileURL("/tmp/A.aupreset")});
    // popoverPresentationController is null until modalPresentationStyle is set to popover; after
    // that it returns an object whose source view and rect are set before presenting.
    EXPECT_EQ(sheet->popoverPresentationController(), nullptr) << "not a popover yet";
    sheet->modalPresentationStyle = UIModalPresentationStyle::popover;
    auto* popover = sheet->popoverPresentationController();
    ASSERT_NE(popover, nullptr);
    popover->sourceView = presenter->view();
    popover->sourceRect = CGRect(1, 2, 3, 4);
    EXPECT_EQ(sheet->presentationCount(), 0);
    presenter->present(sheet, true);
    // Presenting counts once and puts the sheet on screen; dismissing takes it off again while the
    // items stay as given.
    EXPECT_EQ(sheet->presentationCount(), 1);
    EXPECT_TRUE(sheet->isOnScreen());
    EXPECT_EQ(sheet->activityItems(), (std::vector<URL>{URL::fileURL("/tmp/A.aupreset")}));
    presenter->dismiss(true);
    EXPECT_FALSE(sheet->isOnScreen());
}

}  // namespace
