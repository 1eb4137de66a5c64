/*
 * Runs the preset browser screen. Once the view has loaded, it ties the table to the screen, shows
 * both set buttons, loads the first set, and keeps the buttons' selection in step with the table's
 * mode. Set switches go straight to the table. Save and import leave through dismissThen, so the
 * delegate hears of them only after the screen is gone. Deletion goes through a confirmation alert
 * whose actions hold the table weakly. An empty factory set after a failed install is explained by
 * an alert.
 */
#include "presets/FileViewControllerPresets.h"

#include "common/Logging.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/uikit/UIAlertController.h"
#include "presets/FileDistributor.h"

void FileViewControllerPresets::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (FileTableViewPresets) {
        // The table receives the screen before any set is loaded into it.
        FileTableViewPresets->initialize(std::static_pointer_cast<FileViewControllerPresets>(shared_from_this()));
    }
    // Both sets are offered whatever hasUserFolder holds.
    if (buttonFactory) buttonFactory->isHidden = false;
    if (buttonUser) buttonUser->isHidden = false;
    if (FileTableViewPresets) {
        // Only loadUserFolder decides which set shows first; markShownSet then reads the table's
        // mode to select the matching button.
        if (loadUserFolder) FileTableViewPresets->loadUserSet();
        else FileTableViewPresets->loadFactorySet();
    }
    markShownSet();
}

void FileViewControllerPresets::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // Checked once the screen is on show; alertFactorySetMissing itself skips the user set and any
    // moment when another screen is presented.
    alertFactorySetMissing();
}

void FileViewControllerPresets::markShownSet() {
    if (!FileTableViewPresets || !buttonFactory || !buttonUser) return;
    // Any mode other than "user" selects the Factory button.
    const bool user = FileTableViewPresets->mode == "user";
    buttonFactory->isSelected = !user;
    buttonUser->isSelected = user;
    // BarButton paints its pink mark in draw(), so both buttons are redrawn after their flags
    // change.
    buttonFactory->setNeedsDisplay();
    buttonUser->setNeedsDisplay();
}

void FileViewControllerPresets::onCloseButton(UIButton&) { dismiss(true); }

bool FileViewControllerPresets::accessibilityPerformEscape() {
    // Returning false leaves Escape unhandled when the screen was not presented.
    if (!presentingViewController()) return false;
    if (closeButton) onCloseButton(*closeButton);
    else dismiss(true);
    return true;
}

void FileViewControllerPresets::onButtonFactory(const std::any&) {
    if (!FileTableViewPresets) return;
    FileTableViewPresets->loadFactorySet();
    markShownSet();
    alertFactorySetMissing();
}

void FileViewControllerPresets::onButtonUser(const std::any&) {
    if (!FileTableViewPresets) return;
    FileTableViewPresets->loadUserSet();
    markShownSet();
}

void FileViewControllerPresets::dismissThen(std::function<void(FileViewControllerPresets&)> then) {
    // The screen keeps itself (and so its delegate) alive until `then` has run.
    auto self = std::static_pointer_cast<FileViewControllerPresets>(shared_from_this());
    // The dismissal's completion only queues `then` on the main queue, so it runs on a later turn;
    // capturing self keeps the screen and its delegate alive until then.
    dismiss(true, [self, then = std::move(then)]() mutable {
        DispatchQueue::main().async([self, then = std::move(then)] { then(*self); });
    });
}

void FileViewControllerPresets::onButtonSave(const std::any&) {
    dismissThen([](FileViewControllerPresets& screen) {
        if (screen.delegate) screen.delegate->onPresetFileSave();
    });
}

void FileViewControllerPresets::onButtonImport(const std::any&) {
    dismissThen([](FileViewControllerPresets& screen) {
        if (screen.delegate) screen.delegate->onPresetFileImport();
    });
}

void FileViewControllerPresets::alertFileDelete() {
    // The item on a line of its own, so the question and the warning read as they always do.
    const std::string item =
        FileTableViewPresets && !FileTableViewPresets->pendingFile.empty()
            ? FileTableViewPresets->itemText(FileTableViewPresets->pendingFile, true) + "\n"
            : std::string();
    auto alert = UIAlertController::make("Delete Files",
                                         "Do You really want to delete the file (or folder)? \n" + item +
                                             "This cannot be undone!",
                                         UIAlertControllerStyle::alert);
    // Held weakly, so the alert's actions do not keep the table alive and do nothing once it is
    // gone.
    std::weak_ptr<::FileTableViewPresets> table = FileTableViewPresets;
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle, [table](UIAlertAction&) {
        debugprint("FileViewControllerPresets::alertFileDelete() : Delete action was permitted.");
        if (auto t = table.lock()) t->deleteFile();
    }));
    alert->addAction(UIAlertAction::make("Cancel", UIAlertAction::Style::cancel, [table](UIAlertAction&) {
        debugprint("FileViewControllerPresets::alertFileDelete() : Delete action was canceled.");
        // Cancel forgets the pending item, so no later deletion picks it up.
        if (auto t = table.lock()) t->pendingFile = "";
    }));
    present(alert, true);
}

void FileViewControllerPresets::alertFileDeleteFailed(const std::string& message) {
    auto alert = UIAlertController::make("Delete Files", message, UIAlertControllerStyle::alert);
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle));
    present(alert, true);
}

void FileViewControllerPresets::alertFileDelete2() {
    auto alert = UIAlertController::make("Delete Files", "Factory content cannot be deleted.",
                                         UIAlertControllerStyle::alert);
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle, [](UIAlertAction&) {
        debugprint("FileViewControllerPresets::alertFileDelete2() : Factory content should not be modified.");
    }));
    present(alert, true);
}

void FileViewControllerPresets::alertFactorySetMissing() {
    // Nothing is shown for the user set, or while another screen is already presented over this
    // one.
    if (!FileTableViewPresets || FileTableViewPresets->mode != "factory" || presentedViewController()) return;
    UITableView& table = *FileTableViewPresets;
    // Any row in section 0 means the factory set is there; without a recorded install failure, an
    // empty set gets no alert.
    if (FileTableViewPresets->numberOfRowsInSection(table, 0) > 0) return;
    const auto failure = FileDistributor::installFailure();
    if (!failure) return;
    auto alert = UIAlertController::make("Factory Presets", *failure, UIAlertControllerStyle::alert);
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle));
    present(alert, true);
}
