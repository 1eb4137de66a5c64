// The document picker: a presented controller through which the user picks files or folders.
// Nothing on screen here: whoever drives the program (a script, a test) answers it with
// pick() or cancel(), and the delegate hears about it. [main-thread]
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/uikit/UIViewController.h"

class UIDocumentPickerViewController;

enum class UIDocumentPickerMode { import, open, exportToService, moveToService };

class UIDocumentPickerDelegate {
public:
    virtual ~UIDocumentPickerDelegate() = default;
    virtual void documentPicker(UIDocumentPickerViewController&, const std::vector<URL>& /*didPickDocumentsAt*/) {}
    virtual void documentPicker(UIDocumentPickerViewController&, const URL& /*didPickDocumentAt*/) {}
    virtual void documentPickerWasCancelled(UIDocumentPickerViewController&) {}
};

class UIDocumentPickerViewController : public UIViewController {
public:
    UIDocumentPickerViewController(std::vector<std::string> documentTypes, UIDocumentPickerMode mode)
        : documentTypes_(std::move(documentTypes)), mode_(mode) {}

    const std::vector<std::string>& documentTypes() const { return documentTypes_; }
    UIDocumentPickerMode mode() const { return mode_; }
    std::weak_ptr<UIDocumentPickerDelegate> delegate;
    bool allowsMultipleSelection = false;

    // The user picked `urls`: the delegate hears the list, then the picker is dismissed.
    void pick(const std::vector<URL>& urls);
    // The user cancelled: the delegate hears it, then the picker is dismissed.
    void cancel();

private:
    std::vector<std::string> documentTypes_;
    UIDocumentPickerMode mode_;
};
