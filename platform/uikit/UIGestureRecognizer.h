// Gesture recognisers: objects attached to a view that watch the touches delivered to that
// view and its children and call their actions when they recognise a gesture. Continuous
// gestures (pan, pinch, long press) go through began, changed, then ended or cancelled;
// discrete ones (tap) report once with the state ended. A recogniser that requires another
// to fail (`require(toFail:)`) waits until the other has failed or could no longer succeed.
// A recogniser with `cancelsTouchesInView` cancels the view's own touches when it recognises;
// the plug-in's storyboard switches that off so that panel drags and gestures coexist.
// Every recogniser can also be driven directly with `simulate`, which sets its values and
// state and calls the actions, as a test or a window backend does for gestures that have no
// touch sequence (a pinch from a mouse wheel). [main-thread] throughout.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/UIView.h"

class UIWindow;

enum class UIGestureRecognizerState { possible, began, changed, ended, cancelled, failed };

class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
public:
    using Action = std::function<void(UIGestureRecognizer& sender)>;
    virtual ~UIGestureRecognizer();

    void addTarget(Action action);
    UIGestureRecognizerState state() const { return state_; }
    std::shared_ptr<UIView> view() const { return view_.lock(); }
    bool isEnabled = true;
    bool cancelsTouchesInView = true;
    // This recogniser recognises only once `other` has failed.
    void require(const std::shared_ptr<UIGestureRecognizer>& toFail);
    // Where the gesture is, in `inView`'s bounds space (the last touch point).
    CGPoint location(const UIView* inView) const;

    // Sets the state and calls the actions (for states other than possible and failed).
    void simulate(UIGestureRecognizerState state);

    // Touch entries, called by the window before the view gets the same touches.
    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
    // Back to possible, ready for the next touch sequence (called after an end or failure).
    virtual void reset();

    // True when the last state change recognised the gesture (began, or ended for a discrete
    // gesture) and the window should cancel the view's touches.
    bool takeRecognisedForCancel();

protected:
    UIGestureRecognizer() = default;
    void setState(UIGestureRecognizerState state);
    // Called when a recogniser this one waits for has failed or reset without recognising.
    virtual void dependencyFailed() {}
    void notifyDependents(bool recognised);
    bool waitsForOthers() const;

    CGPoint lastWindowLocation_{0, 0};
    std::weak_ptr<UIWindow> window_;

private:
    friend class UIView;
    std::weak_ptr<UIView> view_;
    UIGestureRecognizerState state_ = UIGestureRecognizerState::possible;
    std::vector<Action> actions_;
    std::vector<std::weak_ptr<UIGestureRecognizer>> requiredToFail_;
    std::vector<std::weak_ptr<UIGestureRecognizer>> dependents_;
    bool recognisedForCancel_ = false;
};

// Drags: begins after the finger has moved 10 points; reports the translation since the
// touch went down.
class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    static std::shared_ptr<UIPanGestureRecognizer> make() {
        return std::shared_ptr<UIPanGestureRecognizer>(new UIPanGestureRecognizer());
    }
    static constexpr CGFloat kThreshold = 10;
    // The translation since the gesture began, in `inView`'s space (offsets are the same in
    // every untransformed view).
    CGPoint translation(const UIView* inView) const;
    void setTranslation(CGPoint translation) { translation_ = translation; }
    void simulate(UIGestureRecognizerState state, CGPoint translation);

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

protected:
    UIPanGestureRecognizer() = default;

private:
    CGPoint start_{0, 0};
    CGPoint translation_{0, 0};
};

// Two-finger scaling; the scale since the gesture began starts at 1. A single-touch window
// drives it with `simulate` (Ctrl + wheel in the window backend).
class UIPinchGestureRecognizer : public UIGestureRecognizer {
public:
    static std::shared_ptr<UIPinchGestureRecognizer> make() {
        return std::shared_ptr<UIPinchGestureRecognizer>(new UIPinchGestureRecognizer());
    }
    CGFloat scale = 1.0;
    void simulate(UIGestureRecognizerState state, CGFloat scale);
    void reset() override;

protected:
    UIPinchGestureRecognizer() = default;
};

// Taps: recognised when a touch ends within 10 points of where it began and its tap count
// equals `numberOfTapsRequired`. A tap that requires another recogniser to fail waits
// `kWaitForFailure` seconds on the run loop; a further touch in that time (the other
// recogniser's second tap) makes it fail.
class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    static std::shared_ptr<UITapGestureRecognizer> make(int taps = 1) {
        auto r = std::shared_ptr<UITapGestureRecognizer>(new UITapGestureRecognizer());
        r->numberOfTapsRequired = taps;
        return r;
    }
    static constexpr double kWaitForFailure = 0.35;
    int numberOfTapsRequired = 1;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;
    ~UITapGestureRecognizer() override;

protected:
    UITapGestureRecognizer() = default;
    void dependencyFailed() override;

private:
    void recognise();
    CGPoint start_{0, 0};
    bool moved_ = false;
    std::shared_ptr<Timer> pending_;
};

// Press and hold: begins after `minimumPressDuration` seconds without moving more than
// `allowableMovement` points, reports moves as changed and the lift as ended.
class UILongPressGestureRecognizer : public UIGestureRecognizer {
public:
    static std::shared_ptr<UILongPressGestureRecognizer> make() {
        return std::shared_ptr<UILongPressGestureRecognizer>(new UILongPressGestureRecognizer());
    }
    double minimumPressDuration = 0.5;
    CGFloat allowableMovement = 10;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;
    ~UILongPressGestureRecognizer() override;

protected:
    UILongPressGestureRecognizer() = default;

private:
    void stopTimer();
    CGPoint start_{0, 0};
    std::shared_ptr<Timer> timer_;
};
