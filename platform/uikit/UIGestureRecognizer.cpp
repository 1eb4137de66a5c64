/*
 * Runs the recognisers' state machines from the touches the window passes in, and from `simulate`.
 * The base class remembers the last touch point and window, and `setState` is the single place
 * where recognition is recorded for touch cancelling, dependents are told, and actions run. Pan,
 * tap and long press turn touch sequences into states; tap and long press use run-loop timers,
 * each holding only a weak pointer to its recogniser. `require` links two recognisers weakly in
 * both directions: a required one that begins or ends resets its dependents, and one that fails
 * calls their `dependencyFailed`.
 */
#include "platform/uikit/UIGestureRecognizer.h"

#include <cmath>

#include "platform/dispatch/ModuleCalls.h"

#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

namespace {
CGFloat distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

UIGestureRecognizer::~UIGestureRecognizer() = default;

void UIGestureRecognizer::addTarget(Action action) {
    // An empty action is dropped; the others are stored wrapped by `asModuleCall` and run in the
    // order they were added.
    if (action) actions_.push_back(module_calls::asModuleCall(std::move(action)));
}

void UIGestureRecognizer::require(const std::shared_ptr<UIGestureRecognizer>& toFail) {
    // A null recogniser, or this one itself, is ignored; both links are weak, so neither
    // recogniser keeps the other alive.
    if (!toFail || toFail.get() == this) return;
    requiredToFail_.push_back(toFail);
    toFail->dependents_.push_back(weak_from_this());
}

bool UIGestureRecognizer::waitsForOthers() const {
    // Only required recognisers that still exist and are enabled hold this one back; a destroyed
    // or disabled one counts as gone.
    for (const auto& w : requiredToFail_)
        if (auto r = w.lock(); r && r->isEnabled) return true;
    return false;
}

CGPoint UIGestureRecognizer::location(const UIView* inView) const {
    // A temporary touch at the last window point reuses the touch's conversion into `inView`'s
    // space.
    UITouch t;
    t.window = window_;
    t.windowLocation = lastWindowLocation_;
    return t.location(inView);
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
    state_ = state;
    using S = UIGestureRecognizerState;
    // A tap reports only `ended`, so for taps that state counts as recognising; continuous
    // gestures count only `began`.
    if (state == S::began || (state == S::ended && dynamic_cast<UITapGestureRecognizer*>(this)))
        recognisedForCancel_ = cancelsTouchesInView;
    if (state == S::possible || state == S::failed) {
        // Neither `possible` nor `failed` runs actions; `failed` still tells dependents so that a
        // waiting recogniser may go ahead.
        if (state == S::failed) notifyDependents(false);
        return;
    }
    // `changed` and `cancelled` run the actions without telling dependents.
    if (state == S::began || state == S::ended) notifyDependents(true);
    // An action may drop the last reference to this recogniser's view; keep ourselves alive.
    auto self = shared_from_this();
    // The actions run from a copy, so an action that adds a target does not disturb the loop.
    const auto actions = actions_;
    for (const auto& a : actions) a(*this);
}

void UIGestureRecognizer::notifyDependents(bool recognised) {
    for (const auto& w : dependents_) {
        auto d = w.lock();
        if (!d) continue;
        if (recognised) {
            // A recogniser waiting for this one to fail cannot succeed any more.
            d->reset();
        } else {
            d->dependencyFailed();
        }
    }
}

bool UIGestureRecognizer::takeRecognisedForCancel() {
    // Read and clear, so the window cancels the view's touches once for each recognition.
    const bool r = recognisedForCancel_;
    recognisedForCancel_ = false;
    return r;
}

void UIGestureRecognizer::simulate(UIGestureRecognizerState state) { setState(state); }

void UIGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*) {
    if (!touches.empty()) {
        lastWindowLocation_ = touches.front()->windowLocation;
        // The window is taken only when touches begin; moves and ends update only the point.
        window_ = touches.front()->window;
    }
}
void UIGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent*) {
    if (!touches.empty()) lastWindowLocation_ = touches.front()->windowLocation;
}
void UIGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (!touches.empty()) lastWindowLocation_ = touches.front()->windowLocation;
}
void UIGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::reset() { state_ = UIGestureRecognizerState::possible; }

// ---- pan ----

CGPoint UIPanGestureRecognizer::translation(const UIView*) const { return translation_; }

void UIPanGestureRecognizer::simulate(UIGestureRecognizerState state, CGPoint translation) {
    translation_ = translation;
    setState(state);
}

void UIPanGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesBegan(touches, event);
    if (touches.empty()) return;
    // Clears the state and translation left by an earlier sequence.
    reset();
    start_ = touches.front()->windowLocation;
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesMoved(touches, event);
    if (touches.empty()) return;
    const CGPoint p = touches.front()->windowLocation;
    using S = UIGestureRecognizerState;
    if (state() == S::possible) {
        // For example, with the touch down at (0,0), a move to (6,8) is 10 points away, not below
        // the threshold, so the pan begins with translation (6,8).
        if (distance(p, start_) < kThreshold) return;
        translation_ = {p.x - start_.x, p.y - start_.y};
        setState(S::began);
    } else if (state() == S::began || state() == S::changed) {
        translation_ = {p.x - start_.x, p.y - start_.y};
        setState(S::changed);
    }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesEnded(touches, event);
    using S = UIGestureRecognizerState;
    if (state() == S::began || state() == S::changed) setState(S::ended);
    else setState(S::failed);
    // Back to possible with zero translation, after the actions have seen the final values.
    reset();
}

void UIPanGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
    using S = UIGestureRecognizerState;
    if (state() == S::began || state() == S::changed) setState(S::cancelled);
    reset();
}

void UIPanGestureRecognizer::reset() {
    UIGestureRecognizer::reset();
    translation_ = {0, 0};
}

// ---- pinch ----

void UIPinchGestureRecognizer::simulate(UIGestureRecognizerState state, CGFloat s) {
    scale = s;
    setState(state);
    // The actions have already seen `s`; the reset then puts the scale back to 1 for the next
    // gesture.
    if (state == UIGestureRecognizerState::ended || state == UIGestureRecognizerState::cancelled) reset();
}

void UIPinchGestureRecognizer::reset() {
    UIGestureRecognizer::reset();
    scale = 1.0;
}

// ---- tap ----

UITapGestureRecognizer::~UITapGestureRecognizer() {
    // The timer's closure holds only a weak pointer, but invalidating it also stops it from firing
    // at all.
    if (pending_) pending_->invalidate();
}

void UITapGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesBegan(touches, event);
    if (touches.empty()) return;
    // A new touch while waiting: the other recogniser is still in play, so this tap fails.
    if (pending_) {
        pending_->invalidate();
        pending_.reset();
        setState(UIGestureRecognizerState::failed);
        // Only the base reset, because the timer has already been cleared just above.
        UIGestureRecognizer::reset();
    }
    start_ = touches.front()->windowLocation;
    moved_ = false;
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesMoved(touches, event);
    // Once set, `moved_` stays set until the next touch down.
    if (!touches.empty() && distance(touches.front()->windowLocation, start_) >= 10) moved_ = true;
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesEnded(touches, event);
    if (touches.empty()) return;
    const int taps = touches.front()->tapCount;
    if (moved_ || taps != numberOfTapsRequired) {
        // A double-tap recogniser fails once a tap can no longer reach its count.
        if (moved_ || taps > numberOfTapsRequired) setState(UIGestureRecognizerState::failed);
        UIGestureRecognizer::reset();
        return;
    }
    // With nothing to wait for, the tap is recognised at once.
    if (!waitsForOthers()) {
        recognise();
        return;
    }
    // Wait for the other recogniser to fail: it fails when no further tap comes in time.
    std::weak_ptr<UIGestureRecognizer> weak = weak_from_this();
    // After `kWaitForFailure` seconds the tap is recognised unless a new touch or a reset has
    // invalidated the timer.
    pending_ = Timer::scheduledTimer(kWaitForFailure, false, [weak](Timer&) {
        if (auto self = std::static_pointer_cast<UITapGestureRecognizer>(weak.lock())) {
            self->pending_.reset();
            self->recognise();
        }
    });
}

void UITapGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) { reset(); }

void UITapGestureRecognizer::recognise() {
    // `ended` runs the actions, then the state returns to possible straight away.
    setState(UIGestureRecognizerState::ended);
    UIGestureRecognizer::reset();
}

void UITapGestureRecognizer::dependencyFailed() {}

void UITapGestureRecognizer::reset() {
    if (pending_) {
        pending_->invalidate();
        pending_.reset();
    }
    UIGestureRecognizer::reset();
}

// ---- long press ----

UILongPressGestureRecognizer::~UILongPressGestureRecognizer() { stopTimer(); }

void UILongPressGestureRecognizer::stopTimer() {
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void UILongPressGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesBegan(touches, event);
    if (touches.empty()) return;
    // Stops a timer left from an earlier press and returns to possible.
    reset();
    start_ = touches.front()->windowLocation;
    std::weak_ptr<UIGestureRecognizer> weak = weak_from_this();
    // When the timer fires, the press begins only if it is still possible, that is, if it has not
    // failed by moving.
    timer_ = Timer::scheduledTimer(minimumPressDuration, false, [weak](Timer&) {
        if (auto self = std::static_pointer_cast<UILongPressGestureRecognizer>(weak.lock())) {
            self->timer_.reset();
            if (self->state() == UIGestureRecognizerState::possible) self->setState(UIGestureRecognizerState::began);
        }
    });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesMoved(touches, event);
    if (touches.empty()) return;
    using S = UIGestureRecognizerState;
    if (state() == S::possible) {
        // The limit is exclusive: a move of exactly `allowableMovement` points keeps the press
        // alive.
        if (distance(touches.front()->windowLocation, start_) > allowableMovement) {
            stopTimer();
            setState(S::failed);
        }
    } else if (state() == S::began || state() == S::changed) {
        // Once begun, every move is reported as changed, with no distance limit.
        setState(S::changed);
    }
}

void UILongPressGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesEnded(touches, event);
    using S = UIGestureRecognizerState;
    stopTimer();
    // A lift before the timer fires sets no state and runs no actions; the press only resets.
    if (state() == S::began || state() == S::changed) setState(S::ended);
    reset();
}

void UILongPressGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
    using S = UIGestureRecognizerState;
    stopTimer();
    if (state() == S::began || state() == S::changed) setState(S::cancelled);
    reset();
}

void UILongPressGestureRecognizer::reset() {
    stopTimer();
    UIGestureRecognizer::reset();
}
