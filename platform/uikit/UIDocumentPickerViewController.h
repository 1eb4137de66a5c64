// The document picker: lets the user choose a file to open (import) or a place to put copies of
// given files (export), then reports to its delegate. It works on copies, as the platform's
// picker does with `asCopy`:
// - open: each chosen file is copied into a private folder of the app's inbox, on the same
//   file system as the Documents folder, and the delegate gets the copies' URLs; the user's
//   own file is never handed over, so the app may move what it gets. Whatever the delegate
//   leaves in that private folder is removed when the delegate returns.
// - export: each file is copied into the chosen folder under its own name, or, when that name
//   is taken, under "<name> 2.<ext>", "<name> 3.<ext>"... (never over an existing item), and
//   the delegate gets the destinations' URLs.
// The picker is dismissed before its delegate is called. Only regular files are taken.
//
// Choices come from the headless drivers (UIDocumentPickerTesting.h) or, in a program with a
// window, from `zenity` when the interactive chooser is switched on and a display exists; the
// helper is started with an argument list (never through a shell) and its answer is checked
// like any other choice. [main-thread] throughout.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIViewController.h"

// A uniform type identifier; only the generic data type (any file) is used.
struct UTType {
    std::string identifier;
    static UTType data() { return {"public.data"}; }
    bool operator==(const UTType&) const = default;
};

class UIDocumentPickerViewController;

class UIDocumentPickerDelegate {
public:
    virtual ~UIDocumentPickerDelegate() = default;
    // The user picked these documents (copies, see above).
    virtual void documentPicker(UIDocumentPickerViewController& controller, const std::vector<URL>& urls) {
        (void)controller;
        (void)urls;
    }
    // The older single-document form; the picker itself calls only the list form.
    virtual void documentPicker(UIDocumentPickerViewController& controller, const URL& url) {
        (void)controller;
        (void)url;
    }
    virtual void documentPickerWasCancelled(UIDocumentPickerViewController& controller) { (void)controller; }
};

class UIDocumentPickerViewController : public UIViewController {
public:
    enum class Mode { open, exportToService };

    // A picker for opening one or more files of the given types.
    static std::shared_ptr<UIDocumentPickerViewController> make(std::vector<UTType> forOpeningContentTypes, bool asCopy);
    // A picker that places copies of the given files where the user chooses.
    static std::shared_ptr<UIDocumentPickerViewController> make(std::vector<URL> forExporting, bool asCopy);

    std::weak_ptr<UIDocumentPickerDelegate> delegate;
    // The deliverable (its bundle's name) whose inbox receives the copies of opened files;
    // empty: the running deliverable's. Code built into a plug-in names its own, so a plug-in
    // running inside another program's process keeps an inbox of its own.
    std::string deliverableName;
    bool allowsMultipleSelection = false;
    bool shouldShowFileExtensions = false;

    Mode mode() const { return mode_; }
    bool asCopy() const { return asCopy_; }
    const std::vector<UTType>& contentTypes() const { return contentTypes_; }
    const std::vector<URL>& exportURLs() const { return exportURLs_; }
    bool isOnScreen() const { return presentingViewController() != nullptr; }

    // ---- choices (what the user's action in the chooser does) ----
    // Open mode: the user chose these files (only the first unless multiple selection is on).
    // Each must be a regular file (a link to one is followed); on success the picker goes away
    // and the delegate gets the copies. False, with the reason in `error`, when the picker is
    // not on screen or not opening, or a file cannot be taken or copied (the picker stays).
    bool chooseDocuments(const std::vector<std::string>& paths, Error* error = nullptr);
    // Export mode: the user chose this folder; the copies take free names in it, nothing is
    // replaced. A path through another user's link in a shared folder (/tmp) is refused, as
    // for every output the user names (OutputFile.h). False, with the reason, as above.
    bool chooseFolder(const std::string& folder, Error* error = nullptr);
    // The user cancelled: the picker goes away and the delegate hears of it.
    void cancel();
    // Escape while the picker is on screen cancels it (a chooser still open is left to the
    // user; its answer then finds no picker and is dropped).
    bool accessibilityPerformEscape() override;
    // The chooser failed (none could be started, or what was chosen could not be taken): the
    // picker goes away, the delegate hears of a cancel, and an alert with `title`, `message`
    // and OK tells the user why, over the controller that presented the picker.
    void cancelTelling(const std::string& title, const std::string& message);

    // The folder that holds the private copies of opened files: "tmp/Inbox" beside the
    // Documents folder of the deliverable named `deliverableName` (empty: the running one).
    static URL inboxFolder(std::string_view deliverableName = {});
    // This picker's inbox.
    URL inbox() const { return inboxFolder(deliverableName); }

    // The interactive chooser (off unless a program with a window switches it on). It runs
    // only when a display exists; without zenity the picker writes a warning, cancels and says
    // why in an alert.
    static void setInteractiveChooserEnabled(bool enabled);
    static bool interactiveChooserEnabled();

    // The picker most recently put on screen that is still there, or null.
    static std::shared_ptr<UIDocumentPickerViewController> visiblePicker();

    void viewDidAppear(bool animated) override;

private:
    UIDocumentPickerViewController() = default;
    void runInteractiveChooser();
    // Starts the chooser's thread; throws std::system_error when it cannot be started.
    static void startChooserThread(std::vector<std::string> args, std::weak_ptr<UIDocumentPickerViewController> weak);
    std::shared_ptr<UIDocumentPickerViewController> self();

    Mode mode_ = Mode::open;
    bool asCopy_ = true;
    std::vector<UTType> contentTypes_;
    std::vector<URL> exportURLs_;
};
