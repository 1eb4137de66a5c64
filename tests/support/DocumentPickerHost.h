// Test helper: a controller that presents document pickers, a delegate that records what the
// pickers report, a temporary deliverable (Documents and the inbox beside it) and a folder of
// the user's own files outside the app.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIDocumentPickerTesting.h"
#include "support/TempDeliverable.h"

namespace testing_support {

struct PickerPresenter final : UIViewController {};

// Records what the picker reports and what the picked files looked like during the call.
struct RecordingDelegate final : UIDocumentPickerDelegate {
    std::vector<std::string> events;
    std::vector<URL> urls;
    std::vector<std::string> contents;
    bool pickerGoneDuringCall = false;
    std::function<void(const URL&)> onPick;
    void documentPicker(UIDocumentPickerViewController& picker, const std::vector<URL>& picked) override {
        events.push_back("picked " + std::to_string(picked.size()));
        urls = picked;
        pickerGoneDuringCall = !picker.isOnScreen();
        for (const auto& u : picked) {
            contents.push_back(TempFolder::readFile(u.path()));
            if (onPick) onPick(u);
        }
    }
    void documentPickerWasCancelled(UIDocumentPickerViewController& picker) override {
        events.push_back("cancelled");
        pickerGoneDuringCall = !picker.isOnScreen();
    }
};

struct DocumentPicker : ::testing::Test {
    void SetUp() override { presenter->loadViewIfNeeded(); }
    void TearDown() override {
        if (presenter->presentedViewController()) presenter->dismiss(false);
    }
    std::shared_ptr<UIDocumentPickerViewController> openPicker() {
        auto picker = UIDocumentPickerViewController::make(std::vector<UTType>{UTType::data()}, true);
        picker->delegate = delegate;
        presenter->present(picker, true);
        return picker;
    }
    std::shared_ptr<UIDocumentPickerViewController> exportPicker(std::vector<URL> urls) {
        auto picker = UIDocumentPickerViewController::make(std::move(urls), true);
        picker->delegate = delegate;
        presenter->present(picker, true);
        return picker;
    }
    static bool isUnder(const std::string& path, const std::string& folder) {
        const auto p = std::filesystem::weakly_canonical(path).string();
        const auto f = std::filesystem::weakly_canonical(folder).string();
        return p.rfind(f + "/", 0) == 0;
    }

    TempDeliverable deliverable;
    TempFolder user;  // the user's own files, outside the app
    std::shared_ptr<PickerPresenter> presenter = std::make_shared<PickerPresenter>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace testing_support
