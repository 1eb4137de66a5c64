// The program window on a real screen: a DesktopWindow showing the program's window and
// taking the desktop's mouse and keys. Opened by ApplicationMain when a display exists.
// [main-thread]
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIApplication.h"

struct UIApplication::Screen {
    // None when there is no display (the program then runs headless).
    static std::unique_ptr<Screen> open(UIWindow& window, const std::string& title, CGSize minimumSize);
    virtual ~Screen() = default;
    // Handles the pending input and shows the current picture. False once the window was
    // closed (its close button, or Escape with nothing presented in front) or the screen failed.
    virtual bool pump() = 0;
    // Writes the last frame shown, read back from the screen, as PNG.
    virtual bool dumpFrame(const std::string& path, std::string* error) = 0;
};
