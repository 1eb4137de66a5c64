// The preset browser screen as far as the plug-in's view controller meets it: the callback
// protocol through which the browser reports the user's choice, save, import and export
// requests, and the screen object that the "showPresets" segue creates and whose delegate the
// presenting controller sets. The browser's table and buttons report through `delegate`.
// [main-thread] throughout.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIViewController.h"

class FileViewControllerPresetsDelegate {
public:
    virtual ~FileViewControllerPresetsDelegate() = default;
    // A preset file row was chosen: its row number and full path.
    virtual void onPresetFileSelect(long index, const std::string& path) = 0;
    virtual void onPresetFileSave() = 0;
    virtual void onPresetFileImport() = 0;
    // Export of the preset file at `file` (full path) was asked for.
    virtual void onPresetFileExport(const std::string& file) = 0;
};

class FileViewControllerPresets : public UIViewController {
public:
    // Empty until the presenting controller sets it (held strongly, as the browser expects its
    // presenter to outlive it).
    std::shared_ptr<FileViewControllerPresetsDelegate> delegate;

    // The Save and Import buttons: dismiss the browser, then report to the delegate.
    void onButtonSave();
    void onButtonImport();
};
