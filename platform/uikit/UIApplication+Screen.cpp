/*
 * Wraps a DesktopWindow as the application's Screen: open builds the window options from the
 * title, the minimum size and a black background, and returns null when DesktopWindow::open yields
 * none; the wrapper forwards pump and dumpFrame to that window.
 */
#include "platform/uikit/DesktopWindow.h"
#include "platform/uikit/UIApplicationScreen.h"
#include "platform/uikit/UIWindow.h"

namespace {

class DesktopScreen final : public UIApplication::Screen {
public:
    explicit DesktopScreen(std::unique_ptr<DesktopWindow> window) : window_(std::move(window)) {}

    // The && short-circuits, so when handleEvents reports false (the window closed) nothing is
    // presented and pump returns false, which ends the main loop.
    bool pump() override { return window_->handleEvents(0) && window_->present(); }
    bool dumpFrame(const std::string& path, std::string* error) override { return window_->dumpFrame(path, error); }

private:
    std::unique_ptr<DesktopWindow> window_;
};

}  // namespace

std::unique_ptr<UIApplication::Screen> UIApplication::Screen::open(UIWindow& window, const std::string& title,
                                                            CGSize minimumSize) {
    DesktopWindow::Options options;
    options.title = title;
    options.minimumSize = minimumSize;
    options.background = 0x000000;
    auto desktop = DesktopWindow::open(window, options);
    if (!desktop) return nullptr;
    return std::make_unique<DesktopScreen>(std::move(desktop));
}
