// Test-only drivers for the document picker, standing in for the user: choose a file, choose a
// folder, cancel. Product code never includes this header. [main-thread]
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIDocumentPickerViewController.h"

namespace testing_support {

inline std::shared_ptr<UIDocumentPickerViewController> presentedPicker() {
    return UIDocumentPickerViewController::visiblePicker();
}

// The user picks the file at `path` in the picker on screen; false when there is no opening
// picker or the file cannot be taken.
inline bool pickerChoose(const std::string& path, Error* error = nullptr) {
    auto picker = presentedPicker();
    return picker && picker->chooseDocuments({path}, error);
}

// The user picks the folder `folder` in the exporting picker on screen.
inline bool pickerChooseFolder(const std::string& folder, Error* error = nullptr) {
    auto picker = presentedPicker();
    return picker && picker->chooseFolder(folder, error);
}

// The user cancels the picker on screen; false when there is none.
inline bool pickerCancel() {
    auto picker = presentedPicker();
    if (!picker) return false;
    picker->cancel();
    return true;
}

}  // namespace testing_support
