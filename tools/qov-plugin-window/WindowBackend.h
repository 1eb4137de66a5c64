// The on-screen window of qov-plugin-window, on SDL2 when the build has it and a display is
// there: shows the host's window picture (drawn again and blitted whenever it changed) and
// turns mouse and keys into touches and gestures. [main-thread]
#pragma once

#include <memory>
#include <string>

class PluginWindowHost;

class WindowBackend {
public:
    // None when there is no display (or no SDL2 in this build).
    static std::unique_ptr<WindowBackend> open(PluginWindowHost& host, double scale);
    virtual ~WindowBackend() = default;
    // Draws the current picture into the window now. False when the window fails.
    virtual bool present() = 0;
    // Runs until the window is closed or Escape is pressed. False when the window fails.
    virtual bool run() = 0;
    // Writes the last frame shown in the window, read back from the window's surface.
    virtual bool dumpFrame(const std::string& path) = 0;
};
