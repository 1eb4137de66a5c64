// The preset browser screen: presented over the plug-in's view by the "showPresets" segue, it
// holds the preset table (FileTableViewPresets) and five buttons: close, factory set, user set,
// save and import. It loads and writes nothing itself: it switches the table between the two
// sets, asks before the table deletes an item, says why the factory set is empty when its
// install failed, closes itself, and tells its delegate (the
// presenting controller, set before the screen is shown) what the user chose. Save, import and
// export reach the delegate once the screen's dismissal has ended.
//
// Its storyboard scene (`instantiate()`) builds the views, the table's four row prototypes and
// the outlets and actions before viewDidLoad(). [main-thread] throughout.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIViewController.h"
#include "presets/FileTableViewPresets.h"
#include "presets/FileViewControllerPresetsDelegate.h"

class FileViewControllerPresets : public UIViewController {
public:
    // The storyboard path: a screen whose view, when it loads, is built with every outlet, action
    // and row prototype connected.
    static std::shared_ptr<FileViewControllerPresets> instantiate();
    // A screen without a storyboard (no outlets; for single operations).
    FileViewControllerPresets() = default;

    // Receives the user's choices; held by the screen, which its presenter outlives.
    std::shared_ptr<FileViewControllerPresetsDelegate> delegate;
    bool hasUserFolder = true;     // both set buttons show whatever it holds
    bool loadUserFolder = false;   // the set shown first: user when true, factory when false

    // Outlets.
    std::shared_ptr<::FileTableViewPresets> FileTableViewPresets;
    std::shared_ptr<UIButton> closeButton;
    std::shared_ptr<UIButton> buttonFactory;
    std::shared_ptr<UIButton> buttonUser;
    std::shared_ptr<UIButton> buttonSave;
    std::shared_ptr<UIButton> buttonImport;

    void viewDidLoad() override;
    // Once shown: tells the user why the factory set is empty when its install failed.
    void viewDidAppear(bool animated) override;

    // Actions.
    // Dismisses the screen, animated, and nothing more.
    void onCloseButton(UIButton& sender);
    // Escape closes the screen as the close button does.
    bool accessibilityPerformEscape() override;
    void onButtonFactory(const std::any& sender);
    void onButtonUser(const std::any& sender);
    // Dismiss the screen, animated; once it has gone, the delegate's save (or import) is called.
    void onButtonSave(const std::any& sender);
    void onButtonImport(const std::any& sender);

    // Asks the user to confirm that the table's pending item be deleted, naming it (its path
    // in the set shown) between the question and "This cannot be undone!": "OK" deletes it,
    // "Cancel" clears it.
    void alertFileDelete();
    // Tells the user that a confirmed deletion did not happen, and why (`message`); one "OK".
    void alertFileDeleteFailed(const std::string& message);
    // Tells the user that factory content cannot be deleted.
    void alertFileDelete2();
    // When the factory set is shown without a row and the factory install of this process
    // failed (FileDistributor::installFailure()), tells the user why and what to do; one "OK".
    void alertFactorySetMissing();

    // Dismisses the screen, animated; `then` runs once the dismissal has ended, on a later turn
    // of the main run loop (so whatever it presents finds the screen gone). Save, import and
    // the table's export report through it.
    void dismissThen(std::function<void(FileViewControllerPresets&)> then);

private:
    // Shows which set the table holds in the two set buttons.
    void markShownSet();
};
