// A UIWindow shown in a desktop window (SDL2). Shows the window's picture, blitted only when
// it changed, and turns the desktop's input into what the views expect: the left mouse button
// is a finger, Ctrl + wheel pinches the view under the pointer, typed text goes to the text
// field being edited, Backspace edits it, Ctrl+A selects its text, Return chooses the default
// action of an alert on screen, and Escape closes whatever is presented in front (an alert by
// its cancel action, or by OK when that is its only one; a screen as its close button does:
// UIWindow::performEscape); with nothing presented, Escape closes the window. Each press of
// Escape closes one thing; the repeats of a held Escape do nothing. While a desktop
// window is open, the document picker may ask through the desktop's file chooser. [main-thread]
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/ViewRenderer.h"

class UIWindow;
class UIPinchGestureRecognizer;
struct SDL_Window;

class DesktopWindow {
public:
    struct Options {
        std::string title;
        // Window pixels per point (the views keep their size in points).
        CGFloat scale = 1.0;
        // The smallest size in points the window manager lets the user resize the window to
        // (a size hint); none: no limit.
        std::optional<CGSize> minimumSize;
        // 0xRRGGBB painted under the views; none: the views' own picture as it is.
        std::optional<std::uint32_t> background;
    };

    // Call at the start of main, before any thread starts (it may set an environment variable).
    // Where no D-Bus session bus can be reached (no DBUS_SESSION_BUS_ADDRESS, no
    // $XDG_RUNTIME_DIR/bus), SDL's input-method and screensaver lookups would make D-Bus start
    // one: it forks the multi-threaded program to run dbus-launch, which leaves a bus daemon
    // behind, and the child can hang for ever when the fork met another thread inside the
    // allocator while the program waits for its answer. Without a session bus those lookups
    // have nothing to find, so the address is set to one that refuses at once ("disabled:");
    // programs the window starts (the file chooser, the browser) inherit it and find no bus,
    // as they would have. An address the user set, or a bus that is there, is left as it is.
    static void prepareProcess();

    // None when there is no display or the window cannot be made.
    static std::unique_ptr<DesktopWindow> open(UIWindow& window, const Options& options);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // Handles the pending input, first waiting up to `waitMilliseconds` for some to arrive.
    // False once the window was closed (its close button, or Escape with nothing presented).
    bool handleEvents(int waitMilliseconds);
    // Shows the window's current picture. False when the window fails.
    bool present();
    // Writes the last frame shown, read back from the window, as PNG, by the rules of
    // RenderedImage::writePNG. False, with the reason in `error`, when nothing was shown yet or
    // the file cannot be written or is refused.
    bool dumpFrame(const std::string& path, std::string* error = nullptr);

private:
    DesktopWindow(UIWindow& window, const Options& options, SDL_Window* sdl);
    CGPoint point(int x, int y) const { return {x / options_.scale, y / options_.scale}; }
    void wheel(int x, int y, int steps);
    void endPinchAfterRest();

    UIWindow& window_;
    Options options_;
    SDL_Window* sdl_;
    std::vector<unsigned char> last_;
    int lastW_ = 0, lastH_ = 0;
    // The pinch the wheel drives: it ends when the wheel has rested for a moment.
    std::shared_ptr<UIPinchGestureRecognizer> pinch_;
    CGFloat pinchScale_ = 1.0;
    std::int64_t lastWheelNs_ = 0;
};
