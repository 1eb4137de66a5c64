/*
 * Keeps a float value clamped to a range and draws it as a two-colour track with a round thumb.
 * Touches go through track, which maps the finger's x, inset by the thumb radius at each end, to a
 * value in the range. setValue and setRange keep the value inside the range and request a redraw.
 * While isContinuous is set, value changed is sent on each touch that moves the value; otherwise
 * it is sent once on touch up.
 */
#include "platform/uikit/UISlider.h"

#include <cmath>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIBezierPath.h"

namespace {
constexpr CGFloat kThumbRadius = 12;
}

void UISlider::setValue(float value) {
    if (std::isnan(value)) return;
    // A redraw is requested only when the clamped value differs from the stored one.
    const float v = std::clamp(value, minimumValue_, maximumValue_);
    if (v != value_) setNeedsDisplay();
    value_ = v;
}

void UISlider::setRange(float minimumValue, float maximumValue) {
    if (!std::isfinite(minimumValue) || !std::isfinite(maximumValue)) return;
    // Given (5, 1), the range becomes 1 to 5.
    if (minimumValue > maximumValue) std::swap(minimumValue, maximumValue);
    minimumValue_ = minimumValue;
    maximumValue_ = maximumValue;
    // Re-clamps the current value into the new range; for example, 0.5 with a range of 1 to 5
    // becomes 1.
    setValue(value_);
    setNeedsDisplay();
}

void UISlider::draw(CGRect rect) {
    if (!UIGraphicsGetCurrentContext()) return;
    const CGFloat left = rect.minX() + kThumbRadius, right = rect.maxX() - kThumbRadius;
    const CGFloat span = maximumValue_ - minimumValue_;
    // With an empty range (minimum equal to maximum), the thumb sits at the left end. Otherwise,
    // for a rect from 0 to 224 with value 0.25 of the range, left is 12, right is 212 and x is 62.
    const CGFloat fraction = span > 0 ? (value_ - minimumValue_) / span : 0.0;
    const CGFloat x = left + (right - left) * fraction;
    const CGFloat y = rect.midY();
    maximumTrackTintColor.setFill();
    // The lighter full-length track is drawn first, and the filled part up to the thumb is drawn
    // over it.
    UIBezierPath(CGRect(left, y - 2, std::max(0.0, right - left), 4), 2).fill();
    minimumTrackTintColor.setFill();
    UIBezierPath(CGRect(left, y - 2, std::max(0.0, x - left), 4), 2).fill();
    thumbTintColor.setFill();
    UIColor(0.0, 0.25).setStroke();
    UIBezierPath thumb(CGRect(x - kThumbRadius, y - kThumbRadius, 2 * kThumbRadius, 2 * kThumbRadius), kThumbRadius);
    thumb.lineWidth = 0.5;
    thumb.fill();
    thumb.stroke();
}

void UISlider::track(CGPoint location) {
    const CGRect b = bounds();
    const CGFloat usable = b.width() - 2 * kThumbRadius;
    if (usable <= 0) return;
    // For a 224-wide view, usable is 200. A touch at x = 112 gives (112 − 12) / 200 = 0.5, the
    // middle of the range; touches beyond either inset end clamp to 0 or 1.
    const CGFloat fraction = std::clamp((location.x - b.minX() - kThumbRadius) / usable, 0.0, 1.0);
    const float before = value_;
    setValue(static_cast<float>(minimumValue_ + fraction * (maximumValue_ - minimumValue_)));
    // The action fires only when the clamped value actually moved, so dragging past an end sends
    // nothing more.
    if (isContinuous && value_ != before) sendActions(UIControlEvents::valueChanged);
}

void UISlider::touchDown(CGPoint location) {
    if (!isEnabled) return;
    UIControl::touchDown(location);
    track(location);
}

void UISlider::touchMoved(CGPoint location) {
    if (!isEnabled) return;
    track(location);
}

void UISlider::touchUp(CGPoint location) {
    if (!isEnabled) return;
    track(location);
    // A non-continuous slider reports once, after the final track on release.
    if (!isContinuous) sendActions(UIControlEvents::valueChanged);
    UIControl::touchUp(location);
}
