// One finger on the screen, and the event that carries it. A window (UIWindow.h) creates a
// touch when a finger goes down, keeps it for the finger's whole way and hands it to the view
// that was hit and to the gesture recognisers above that view. [main-thread] throughout.
#pragma once

#include <memory>

#include "platform/uikit/CGGeometry.h"

class UIView;
class UIWindow;

enum class UITouchPhase { began, moved, stationary, ended, cancelled };

class UITouch {
public:
    UITouchPhase phase = UITouchPhase::began;
    // Taps in quick succession at about the same place: 1 for a single tap, 2 for the second.
    int tapCount = 1;
    // Seconds on the main clock when the touch last changed.
    double timestamp = 0;
    // The view the touch began in, and its window.
    std::weak_ptr<UIView> view;
    std::weak_ptr<UIWindow> window;

    // The touch's location in `inView`'s bounds space (the window's space when null).
    CGPoint location(const UIView* inView) const;
    // The location in the window's space.
    CGPoint windowLocation{0, 0};
    // Where the touch began, in the window's space.
    CGPoint startLocation{0, 0};
};

// The event of one touch delivery; only its time is used here.
class UIEvent {
public:
    double timestamp = 0;
};
