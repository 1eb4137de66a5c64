// Placing the plug-in view in the host's area, the pan, pinch and tap gestures, and the
// contrast, brightness and freeze controls.
#include <algorithm>
#include <cmath>

#include "interface/AudioUnitViewController.h"
#include "platform/uikit/UIWindow.h"

void AudioUnitViewController::viewDidLayoutSubviews() {
    AUViewController::viewDidLayoutSubviews();
    if (!lockAutoLayout_) centerpluginView();
}

void AudioUnitViewController::centerpluginView() {
    if (!isViewLoaded()) return;
    const CGRect b = view()->bounds();
    resetpluginView(b.width(), b.height(), 0);
}

void AudioUnitViewController::resetpluginView(CGFloat w, CGFloat h, CGFloat inset) {
    if (!currentView_ || !isViewLoaded()) return;
    // A ratio that is not a positive number would give an infinite or negative size.
    const CGFloat r = (ratio > 0 && std::isfinite(ratio)) ? ratio : 1.0;
    const CGRect root = view()->bounds();
    const CGFloat aw = w - 2 * inset;
    const CGFloat ah = h - 2 * inset;
    CGRect frame;
    if (ah < aw && fitToHeight) {
        const CGFloat nw = ah / r;
        frame = CGRect(root.width() / 2 - nw / 2, inset, nw, ah);
    } else {
        const CGFloat nh = aw * r;
        frame = CGRect(inset, root.height() / 2 - nh / 2, aw, nh);
    }
    currentView_->setFrame(clearOfControlRow(frame, h, inset));
    currentView_->setNeedsDisplay();
}

// The control row a long press shows lies along the bottom edge of the area. In areas of
// ordinary size the panel's own margin below its frame holds it; in smaller ones (a square fit
// below about 480 points) the row would cover the frame and the last row, so the view moves up
// and, once at the top of the area, shrinks about its horizontal centre, always by just enough.
// The panel draws its 512-point design fitted (uniformly, centred) into the view's bounds, so
// the frame's bottom moves in proportion to the view's size.
CGRect AudioUnitViewController::clearOfControlRow(CGRect frame, CGFloat h, CGFloat inset) const {
    const CGFloat rowTop = h - inset - kControlRowHeight - kControlRowInset - kControlRowGap;
    if (!mainView || !(rowTop > inset) || !(frame.width() > 0) || !(frame.height() > 0)) return frame;
    // A fit wider than the area is high (fitToHeight off in a wide area) is cropped at top and
    // bottom by its own rule; it stays as it is.
    if (frame.minY() < inset) return frame;
    const CGFloat design = mainView->baseClass().mainViewHeight;
    const auto frameBottomOf = [&](const CGRect& f) {
        const CGFloat scale = std::min(f.width(), f.height()) / design;
        return f.minY() + (f.height() - design * scale) / 2 + mainView->baseClass().frameBottom() * scale;
    };
    const CGFloat excess = frameBottomOf(frame) - rowTop;
    if (!(excess > 0)) return frame;
    frame.origin.y -= std::min(frame.minY() - inset, excess);
    const CGFloat bottom = frameBottomOf(frame);
    if (bottom <= rowTop) return frame;
    // The frame's bottom lies below the view's top in proportion to the view's size.
    const CGFloat t = (rowTop - frame.minY()) / (bottom - frame.minY());
    if (!(t > 0)) return frame;
    return CGRect(frame.midX() - frame.width() * t / 2, frame.minY(), frame.width() * t, frame.height() * t);
}

bool AudioUnitViewController::isViewVisible(const UIView& view) const {
    if (!UIWindow::windowOf(view)) return false;
    std::shared_ptr<const UIView> current = view.shared_from_this();
    while (auto parent = current->superview()) {
        if (!parent->bounds().intersects(current->frame())) return false;
        if (current->isHidden) return false;
        current = parent;
    }
    return true;
}

void AudioUnitViewController::onContrastButton(UIButton& sender) {
    if (!brightnessSlider) return;
    brightnessSlider->isHidden = !brightnessSlider->isHidden;
    if (brightnessSlider->isHidden) {
        sender.alpha = 0.5;
        touchesLocked = false;
    } else {
        sender.alpha = 1.0;
        touchesLocked = true;
    }
}

void AudioUnitViewController::onBrightnessSlider(UISlider& sender) {
    touchesLocked = true;
    const float v = sender.value();
    if (pluginFrame) pluginFrame->setContrast(v);
    if (mainView) mainView->setContrast(static_cast<double>(v));
    onQOVTemplateViewParameter(0, v);
}

void AudioUnitViewController::onFreezeButton(UIButton& sender) {
    isSizeable = !isSizeable;
    sender.alpha = isSizeable ? 0.5 : 1.0;
}

void AudioUnitViewController::doTranslationTransform(UIView& view, CGRect origin, CGPoint position) {
    view.setFrame(origin.offsetBy(position.x, position.y));
    view.setNeedsDisplay();
}

void AudioUnitViewController::doScalingTransform(UIView& view, CGRect origin, CGFloat scaling) {
    const CGRect r(origin.midX() - origin.width() * scaling / 2, origin.midY() - origin.height() * scaling / 2,
                   origin.width() * scaling, origin.height() * scaling);
    if (r.width() < 256 || r.width() > 2048) return;
    view.setFrame(r);
    view.setNeedsDisplay();
}

void AudioUnitViewController::onPanGesture(UIPanGestureRecognizer& sender) {
    if (!isSizeable || touchesLocked || !currentView_) return;
    using S = UIGestureRecognizerState;
    switch (sender.state()) {
    case S::began:
        lockAutoLayout_ = true;
        controlFrame_ = currentView_->frame();
        break;
    case S::changed: {
        const CGPoint t = sender.translation(isViewLoaded() ? view().get() : nullptr);
        currentView_->setFrame(controlFrame_.offsetBy(t.x, t.y));
        currentView_->setNeedsDisplay();
        break;
    }
    case S::ended:
        lockAutoLayout_ = false;
        controlFrame_ = currentView_->frame();
        touchesLocked = false;
        break;
    case S::cancelled:
        controlFrame_ = currentView_->frame();
        lockAutoLayout_ = false;
        touchesLocked = false;
        break;
    default: break;
    }
}

void AudioUnitViewController::onPinchGesture(UIPinchGestureRecognizer& sender) {
    if (!isSizeable || !currentView_) return;
    touchesLocked = false;
    using S = UIGestureRecognizerState;
    switch (sender.state()) {
    case S::began:
        lockAutoLayout_ = true;
        controlFrame_ = currentView_->frame();
        break;
    case S::changed: {
        const CGFloat s = sender.scale;
        const CGRect c = controlFrame_;
        const CGRect r(c.midX() - c.width() * s / 2, c.midY() - c.height() * s / 2, c.width() * s, c.height() * s);
        if (r.width() >= 128 && r.width() <= 2048) {
            currentView_->setFrame(r);
            currentView_->setNeedsDisplay();
        }
        break;
    }
    case S::ended:
        lockAutoLayout_ = false;
        controlFrame_ = currentView_->frame();
        break;
    case S::cancelled: lockAutoLayout_ = false; break;
    default: break;
    }
}

void AudioUnitViewController::onDoubleTapGesture(UITapGestureRecognizer&) {
    touchesLocked = false;
    if (!isViewLoaded()) return;
    const CGRect b = view()->bounds();
    resetpluginView(b.width(), b.height(), 0);
}

void AudioUnitViewController::onTapGesture(UITapGestureRecognizer&) {
    touchesLocked = false;
    if (currentView_) controlFrame_ = currentView_->frame();
}

void AudioUnitViewController::onlongPressGesture(UILongPressGestureRecognizer& sender) {
    if (!contrastButton || !freezeButton) return;
    using S = UIGestureRecognizerState;
    if (sender.state() == S::began) {
        contrastButton->isHidden = !contrastButton->isHidden;
        freezeButton->isHidden = contrastButton->isHidden;
        // The preset browser's button comes and goes with the other controls.
        if (presetsButton) presetsButton->isHidden = contrastButton->isHidden;
        if (!contrastButton->isHidden) {
            touchesLocked = true;
        } else {
            if (brightnessSlider) brightnessSlider->isHidden = true;
            touchesLocked = false;
        }
    } else if (sender.state() == S::ended) {
        contrastButton->alpha = 1.0;
        touchesLocked = false;
    }
}
