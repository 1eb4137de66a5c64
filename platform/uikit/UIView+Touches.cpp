// Touch handling and hit testing of views.
#include <algorithm>

#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

void UIView::touchesBegan(const UITouchSet&, UIEvent*) {}
void UIView::touchesMoved(const UITouchSet&, UIEvent*) {}
void UIView::touchesEnded(const UITouchSet&, UIEvent*) {}
void UIView::touchesCancelled(const UITouchSet&, UIEvent*) {}

std::shared_ptr<UIView> UIView::hitTestView(CGPoint point) {
    // Hidden views, views with alpha at or below 0.01 and non-interactive views take no touch, and
    // neither does any subview of theirs, since the walk stops here.
    if (isHidden || alpha <= 0.01 || !isUserInteractionEnabled) return nullptr;
    if (!bounds().contains(point)) return nullptr;
    // Children are tried last-added first, so where siblings overlap the one drawn on top gets the
    // touch.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const auto& child = *it;
        // The point in the child's bounds space.
        const CGPoint local = child->transformToSuperview().inverted().apply(point);
        if (auto hit = child->hitTestView(local)) return hit;
    }
    return shared_from_this();
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // Adding the same recognizer twice does nothing; one attached to another view is moved here,
    // so a recognizer is never on two views.
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
    if (auto previous = recognizer->view()) {
        auto& list = previous->recognizers_;
        list.erase(std::remove(list.begin(), list.end(), recognizer), list.end());
    }
    recognizers_.push_back(recognizer);
    recognizer->view_ = weak_from_this();
}

CGPoint UITouch::location(const UIView* inView) const {
    if (!inView) return windowLocation;
    // The window is the root of its tree: convert from the root's space into the view.
    CGAffineTransform down = CGAffineTransform::identity();
    for (const UIView* v = inView; v && v->superview(); v = v->superview().get())
        down = down.concatenating(v->transformToSuperview());
    return down.inverted().apply(windowLocation);
}
