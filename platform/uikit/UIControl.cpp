/*
 * Turns window touches into control events. The first touch's location drives highlighting, and on
 * touch up the bounds decide between inside and outside. Actions are stored with an event mask and
 * called in the order they were added; a disabled control neither highlights nor sends.
 */
#include "platform/uikit/UIControl.h"

#include "platform/dispatch/ModuleCalls.h"
#include "platform/uikit/UITouch.h"

void UIControl::addTarget(Action action, std::uint32_t events) {
    // Empty actions and empty masks are dropped, so sendActions never calls an empty function.
    if (!action || events == 0) return;
    targets_.push_back({module_calls::asModuleCall(std::move(action)), events});
}

void UIControl::sendActions(UIControlEvents event) {
    if (!isEnabled) return;
    const auto bit = static_cast<std::uint32_t>(event);
    // An action may add targets; call the ones present now.
    const auto targets = targets_;
    for (const auto& t : targets) {
        // This is a mask test. touchDown is bit 0 and touchUpInside is bit 6, so a target added
        // with mask 0x41 fires for both events.
        if (t.events & bit) t.action(*this);
    }
}

void UIControl::touchDown(CGPoint) {
    if (!isEnabled) return;
    isHighlighted = true;
    setNeedsDisplay();
    sendActions(UIControlEvents::touchDown);
}

void UIControl::touchMoved(CGPoint location) {
    if (!isEnabled) return;
    const bool inside = bounds().contains(location);
    // Redraws only when the touch crosses the bounds edge, not on each move.
    if (inside != isHighlighted) {
        isHighlighted = inside;
        setNeedsDisplay();
    }
}

void UIControl::touchUp(CGPoint location) {
    if (!isEnabled) return;
    isHighlighted = false;
    setNeedsDisplay();
    sendActions(bounds().contains(location) ? UIControlEvents::touchUpInside : UIControlEvents::touchUpOutside);
}

// Has no enabled check, so a control disabled in mid-touch still drops its highlight; sendActions
// then sends nothing for it.
void UIControl::touchCancelled() {
    isHighlighted = false;
    setNeedsDisplay();
    sendActions(UIControlEvents::touchCancel);
}

void UIControl::touchesBegan(const UITouchSet& touches, UIEvent*) {
    if (!touches.empty()) touchDown(touches.front()->location(this));
}

void UIControl::touchesMoved(const UITouchSet& touches, UIEvent*) {
    if (!touches.empty()) touchMoved(touches.front()->location(this));
}

void UIControl::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (!touches.empty()) touchUp(touches.front()->location(this));
}

void UIControl::touchesCancelled(const UITouchSet&, UIEvent*) { touchCancelled(); }
