/*
 * Holds the window's side of the view tree: it installs the root controller's view, finds the
 * presented screen in front, forwards Escape, resizes, runs layout passes and delivers
 * single-finger touches. At began, sendTouch records the touch, the hit view and the enabled
 * recognisers of that view and its ancestors. It then hands each phase to deliver(), which calls
 * the recognisers before the view. layoutPass wraps the root controller's viewDidLayoutSubviews()
 * between two layoutIfNeeded() passes over the tree; resize and setRootViewController request that
 * callback explicitly.
 */
#include "platform/uikit/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIViewController.h"

std::shared_ptr<UIWindow> UIWindow::make(CGRect frame) {
    auto w = std::make_shared<UIWindow>();
    w->setFrame(frame);
    return w;
}

void UIWindow::setRootViewController(const std::shared_ptr<UIViewController>& controller) {
    if (rootViewController_) {
        // Only a loaded view is removed, so replacing a controller never loads a view just to take
        // it out.
        if (rootViewController_->isViewLoaded()) rootViewController_->view()->removeFromSuperview();
    }
    rootViewController_ = controller;
    if (!controller) return;
    auto v = controller->view();
    v->setFrame(bounds());
    addSubview(v);
    // The pass is requested, so the new controller's viewDidLayoutSubviews() runs even when the
    // size equals the last laid-out size.
    layoutPass(true);
}

std::shared_ptr<UIWindow> UIWindow::windowOf(const UIView& view) {
    // The view must already be owned by a shared_ptr. The walk climbs to the topmost superview,
    // which is a window only when the tree is attached to one.
    std::shared_ptr<UIView> v = std::const_pointer_cast<UIView>(view.shared_from_this());
    while (v->superview()) v = v->superview();
    return std::dynamic_pointer_cast<UIWindow>(v);
}

std::shared_ptr<UIViewController> UIWindow::frontmostPresentedViewController() const {
    if (!rootViewController_) return nullptr;
    // Every controller presented from the root's tree (its children, what they present, and
    // so on); presented views are put into the window in front of everything, so the one
    // nearest the end of the window's subviews is in front.
    const auto& order = subviews();
    std::shared_ptr<UIViewController> front;
    std::ptrdiff_t frontIndex = -1;
    std::vector<std::shared_ptr<UIViewController>> pending{rootViewController_};
    std::vector<const UIViewController*> seen;
    while (!pending.empty()) {
        auto c = std::move(pending.back());
        pending.pop_back();
        // The seen list stops a controller reached twice, once through a child link and once
        // through a presentation, from being visited or compared again.
        if (!c || std::find(seen.begin(), seen.end(), c.get()) != seen.end()) continue;
        seen.push_back(c.get());
        // Children are pushed whether or not this controller presents anything, so screens
        // presented from nested children are found too.
        for (const auto& child : c->children()) pending.push_back(child);
        auto shown = c->presentedViewController();
        if (!shown) continue;
        pending.push_back(shown);
        // A presented controller whose view is not loaded can never be the answer, but whatever it
        // presents is still searched.
        if (!shown->isViewLoaded()) continue;
        const auto at = std::find(order.begin(), order.end(), shown->view());
        // Example: with the root view at index 0, a sheet's view at 1 and an alert's view at 2,
        // the alert wins. A view that is not a direct subview of the window never counts.
        if (at != order.end() && at - order.begin() > frontIndex) {
            frontIndex = at - order.begin();
            front = shown;
        }
    }
    return front;
}

bool UIWindow::performEscape() {
    auto front = frontmostPresentedViewController();
    if (!front) return false;
    // A module's screen answers in the module's code.
    module_calls::ModuleCall call(module_calls::ownerOfObject(front.get()));
    (void)front->accessibilityPerformEscape();
    // The result is true once a screen has been asked, whatever accessibilityPerformEscape()
    // returned.
    return true;
}

void UIWindow::resize(CGSize size) {
    // The window's origin is kept; only its size changes.
    setFrame(CGRect(frame().origin, size));
    // The root controller's view and the views presented over it all fill the window.
    for (const auto& v : subviews()) v->setFrame(bounds());
    layoutPass(true);
}

void UIWindow::layoutPass(bool requested) {
    // This first pass lays out the views marked for layout before the controller sees their sizes.
    layoutIfNeeded();
    if (!rootViewController_ || !rootViewController_->isViewLoaded()) return;
    // The controller lays out when its view got a new size or a layout was asked for, not
    // because a gesture moved one of its subviews.
    const CGSize size = rootViewController_->view()->bounds().size;
    // Example: two unrequested passes in a row with an unchanged 320 x 480 root view call the
    // controller once; the second pass returns here.
    if (!requested && laidOutSize_ && *laidOutSize_ == size) return;
    laidOutSize_ = size;
    {
        module_calls::ModuleCall call(module_calls::ownerOfObject(rootViewController_.get()), module_calls::CallKind::viewController);
        rootViewController_->viewDidLayoutSubviews();
    }
    // Views the controller has just placed lay out their children now.
    layoutIfNeeded();
}

void UIWindow::sendTouch(UITouchPhase phase, CGPoint point, double timestamp) {
    // A negative timestamp means now, read from the dispatch clock in nanoseconds and converted to
    // seconds.
    if (timestamp < 0) timestamp = static_cast<double>(dispatch_time::nowNanoseconds()) * 1e-9;
    if (phase == UITouchPhase::began) {
        // The unfinished touch ends at its last known point, so its view and recognisers see an
        // ended phase before the new touch starts.
        if (touch_) sendTouch(UITouchPhase::ended, touch_->windowLocation, timestamp);
        touch_ = std::make_shared<UITouch>();
        touch_->window = std::static_pointer_cast<UIWindow>(shared_from_this());
        touch_->windowLocation = point;
        touch_->startLocation = point;
        touch_->timestamp = timestamp;
        const bool near = std::hypot(point.x - lastTapPoint_.x, point.y - lastTapPoint_.y) < 10;
        // Example: a touch ended at (100, 100) at 1.00 s with a count of 1, and a new one begins
        // at (104, 103) at 1.20 s. The distance is 5 and the gap 0.20 s, so the tap count becomes
        // 2.
        touch_->tapCount = (near && timestamp - lastTapTime_ <= 0.35) ? lastTapCount_ + 1 : 1;
        touchView_ = hitTestView(point);
        touchRecognizers_.clear();
        // The recogniser list is fixed at began; recognisers added or disabled afterwards do not
        // change who receives this touch.
        for (auto v = touchView_; v; v = v->superview())
            for (const auto& r : v->gestureRecognizers())
                if (r->isEnabled) touchRecognizers_.push_back(r);
        viewTouchesCancelled_ = false;
        deliver(phase);
        return;
    }
    if (!touch_) return;
    touch_->windowLocation = point;
    touch_->timestamp = timestamp;
    deliver(phase);
    // Only an ended touch updates the tap history; a cancelled touch clears its state and leaves
    // the history as it was.
    if (phase == UITouchPhase::ended || phase == UITouchPhase::cancelled) {
        if (phase == UITouchPhase::ended) {
            const bool near = std::hypot(point.x - touch_->startLocation.x, point.y - touch_->startLocation.y) < 10;
            // A finger that moved 10 points or more from where it began stores a count of 0, so
            // the next touch counts as 1.
            lastTapCount_ = near ? touch_->tapCount : 0;
            lastTapTime_ = timestamp;
            lastTapPoint_ = point;
        }
        // The state is cleared only after delivery, so handlers of the last phase still see it.
        touch_.reset();
        touchView_.reset();
        touchRecognizers_.clear();
    }
}

void UIWindow::deliver(UITouchPhase phase) {
    // Keep everything alive through the handlers (they may change the tree).
    auto touch = touch_;
    auto view = touchView_;
    auto recognizers = touchRecognizers_;
    touch->phase = phase;
    const UITouchSet set{touch};
    UIEvent event;
    event.timestamp = touch->timestamp;
    bool cancelView = false;
    for (const auto& r : recognizers) {
        // A recognizer or view of a module's class takes the touch in the module's code.
        module_calls::ModuleCall call(module_calls::ownerOfObject(r.get()), module_calls::CallKind::event);
        switch (phase) {
        case UITouchPhase::began: r->touchesBegan(set, &event); break;
        case UITouchPhase::moved:
        // A stationary phase is delivered as a move.
        case UITouchPhase::stationary: r->touchesMoved(set, &event); break;
        case UITouchPhase::ended: r->touchesEnded(set, &event); break;
        case UITouchPhase::cancelled: r->touchesCancelled(set, &event); break;
        }
        // Every recogniser still receives the phase, and a true report from any one of them is
        // enough to cancel the view.
        if (r->takeRecognisedForCancel()) cancelView = true;
    }
    // Once cancelled, the view receives nothing more for the rest of this touch. A touch with no
    // hit view also has no recognisers, so nothing is delivered.
    if (!view || viewTouchesCancelled_) return;
    // A report made during began is dropped for the view, which still gets touchesBegan. From any
    // later phase, the view gets a single touchesCancelled in place of that phase.
    if (cancelView && phase != UITouchPhase::began) {
        viewTouchesCancelled_ = true;
        // The shared touch object shows the view a cancelled phase, replacing the phase the
        // recognisers saw.
        touch->phase = UITouchPhase::cancelled;
        module_calls::ModuleCall call(module_calls::ownerOfObject(view.get()), module_calls::CallKind::event);
        view->touchesCancelled(set, &event);
        return;
    }
    module_calls::ModuleCall call(module_calls::ownerOfObject(view.get()), module_calls::CallKind::event);
    switch (phase) {
    case UITouchPhase::began: view->touchesBegan(set, &event); break;
    case UITouchPhase::moved:
    case UITouchPhase::stationary: view->touchesMoved(set, &event); break;
    case UITouchPhase::ended: view->touchesEnded(set, &event); break;
    case UITouchPhase::cancelled: view->touchesCancelled(set, &event); break;
    }
}
