// The on-screen window of qov-plugin-window when a display is there: the host's window in a
// desktop window (DesktopWindow), with the host's run loop turned between input and pictures.
// [main-thread]
#pragma once

#include <memory>
#include <string>

class PluginWindowHost;

class WindowBackend {
public:
    // None when there is no display.
    static std::unique_ptr<WindowBackend> open(PluginWindowHost& host, double scale);
    virtual ~WindowBackend() = default;
    // Draws the current picture into the window now. False when the window fails.
    virtual bool present() = 0;
    // Runs until the window is closed, or Escape is pressed with nothing presented in front.
    // False when the window fails.
    virtual bool run() = 0;
    // Writes the last frame shown in the window, read back from the window's surface. False,
    // with the reason in `error`, when it cannot (DesktopWindow::dumpFrame).
    virtual bool dumpFrame(const std::string& path, std::string* error) = 0;
};
