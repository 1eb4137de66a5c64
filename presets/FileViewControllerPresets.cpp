#include "presets/FileViewControllerPresets.h"

void FileViewControllerPresets::onButtonSave() {
    auto self = std::static_pointer_cast<FileViewControllerPresets>(shared_from_this());
    dismiss(true, [self] {
        if (self->delegate) self->delegate->onPresetFileSave();
    });
}

void FileViewControllerPresets::onButtonImport() {
    auto self = std::static_pointer_cast<FileViewControllerPresets>(shared_from_this());
    dismiss(true, [self] {
        if (self->delegate) self->delegate->onPresetFileImport();
    });
}
