#include "platform/uikit/UIDocumentPickerViewController.h"

void UIDocumentPickerViewController::pick(const std::vector<URL>& urls) {
    auto keep = shared_from_this();
    if (auto d = delegate.lock()) d->documentPicker(*this, urls);
    dismiss(true);
}

void UIDocumentPickerViewController::cancel() {
    auto keep = shared_from_this();
    if (auto d = delegate.lock()) d->documentPickerWasCancelled(*this);
    dismiss(true);
}
