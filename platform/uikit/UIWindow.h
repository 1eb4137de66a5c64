// The window: the root of a view tree that receives input. It holds its root view controller
// (whose view fills it), delivers touches (one finger at a time) to the deepest visible,
// interactive view under the finger and to the gesture recognisers of that view and its
// ancestors (recognisers first), and runs layout passes. The window backends (headless
// scripts, the SDL window) feed it points in its own space. [main-thread] throughout.
#pragma once

#include <memory>
#include <optional>

#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIView.h"

class UIViewController;

class UIWindow : public UIView {
public:
    static std::shared_ptr<UIWindow> make(CGRect frame);

    // Sets the controller and puts its view (loaded now) into the window, filling it.
    void setRootViewController(const std::shared_ptr<UIViewController>& controller);
    std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }

    // Delivers one phase of the single finger at `point` (window space) at `timestamp` seconds
    // of the main clock (negative: now). A touch that begins within 0.35 s and 10 points of the
    // previous one counts one more tap. Moves, ends and cancels without a finger down are
    // ignored; a began while a finger is down ends the old touch first.
    void sendTouch(UITouchPhase phase, CGPoint point, double timestamp = -1);
    bool isTouching() const { return touch_ != nullptr; }

    // Resizes the window and lays everything out again (the controller's layout callback runs).
    void resize(CGSize size);
    // A layout pass over the tree; when the root controller's view changed size since its last
    // layout, or `requested`, then the controller's viewDidLayoutSubviews() and the layout of
    // whatever that moved or resized. Moving a subview does not lay the controller out again.
    void layoutPass(bool requested = false);

    // The window a view lives in, or null.
    static std::shared_ptr<UIWindow> windowOf(const UIView& view);

    // The screen presented in front of everything else in this window (an alert, a screen
    // presented over the root controller or over one of its children), or null when only the
    // root controller's own view shows.
    std::shared_ptr<UIViewController> frontmostPresentedViewController() const;
    // What Escape does: the frontmost presented screen is asked to close
    // (accessibilityPerformEscape: an alert chooses its cancel action, a screen closes as its
    // close button does) and the result is true, whether or not it closed; false when nothing
    // is presented, where Escape closes the window.
    bool performEscape();

    UIWindow() = default;

private:
    void deliver(UITouchPhase phase);
    std::shared_ptr<UIViewController> rootViewController_;
    std::shared_ptr<UITouch> touch_;
    std::shared_ptr<UIView> touchView_;
    std::vector<std::shared_ptr<class UIGestureRecognizer>> touchRecognizers_;
    bool viewTouchesCancelled_ = false;
    double lastTapTime_ = -1e9;
    CGPoint lastTapPoint_{0, 0};
    int lastTapCount_ = 0;
    std::optional<CGSize> laidOutSize_;
};
