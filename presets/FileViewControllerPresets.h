// The preset browser screen as far as the plug-in's view controller meets it: the callback
// protocol through which the browser reports the user's choice, save, import and export
// requests, and the screen object that the "showPresets" segue creates and whose delegate the
// presenting controller sets. The browser's table and buttons report through `delegate`.
// [main-thread] throughout.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIViewController.h"
#include "presets/FileViewControllerPresetsDelegate.h"

class FileViewControllerPresets : public UIViewController {
public:
    // Empty until the presenting controller sets it (held strongly, as the browser expects its
    // presenter to outlive it).
    std::shared_ptr<FileViewControllerPresetsDelegate> delegate;

    // The Save and Import buttons: dismiss the browser, then report to the delegate.
    void onButtonSave();
    void onButtonImport();
};
