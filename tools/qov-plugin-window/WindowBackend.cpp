#include "tools/qov-plugin-window/WindowBackend.h"

#include "interface/PluginWindowHost.h"
#include "platform/uikit/DesktopWindow.h"

namespace {

class DesktopWindowBackend final : public WindowBackend {
public:
    DesktopWindowBackend(PluginWindowHost& host, std::unique_ptr<DesktopWindow> window)
        : host_(host), window_(std::move(window)) {}

    bool present() override { return window_->present(); }
    bool dumpFrame(const std::string& path, std::string* error) override { return window_->dumpFrame(path, error); }

    bool run() override {
        if (!present()) return false;
        // Input, then whatever it set going on the main run loop, then the new picture.
        while (window_->handleEvents(15)) {
            host_.runUntilIdle();
            if (!present()) return false;
        }
        return true;
    }

private:
    PluginWindowHost& host_;
    std::unique_ptr<DesktopWindow> window_;
};

}  // namespace

std::unique_ptr<WindowBackend> WindowBackend::open(PluginWindowHost& host, double scale) {
    DesktopWindow::Options options;
    options.title = "QOV Dudurod Extension";
    options.scale = scale;
    // The interface is laid out for every size from 320 x 240 points up.
    options.minimumSize = CGSize{320, 240};
    auto window = DesktopWindow::open(host.window(), options);
    if (!window) return nullptr;
    return std::make_unique<DesktopWindowBackend>(host, std::move(window));
}
