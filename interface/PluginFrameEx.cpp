/*
 * Draws the plug-in's background plate. PluginFrameEx is the control: it mirrors its contrast and
 * colour into a PluginFrameBaseEx and delegates drawing to it. The base fits the frame with a
 * resizing rule through apply, which records the scale factors in viewScale, then fills an inset
 * rounded rectangle in the contrast grey.
 */
#include "interface/PluginFrameEx.h"

#include <cmath>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIBezierPath.h"

// Raw values 0..3 map to the enum cases in declaration order.
std::optional<PluginFrameBaseEx::ResizingBehavior> PluginFrameBaseEx::resizingBehavior(int rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<ResizingBehavior>(rawValue);
}

CGRect PluginFrameBaseEx::apply(ResizingBehavior behavior, CGRect rect, CGRect target, PluginFrameBaseEx& instance) {
    // This early return leaves viewScale as it was.
    if (rect == target || target == CGRect::zero()) return rect;
    // A zero-width rect gives an infinite or NaN factor. Example: rect 512 x 384 into target 256 x
    // 256 gives rx 0.5 and ry about 0.667; uniformMinimum takes 0.5, so the result is 256 x 192,
    // centred at y = 32.
    const CGFloat rx = std::fabs(target.width() / rect.width());
    const CGFloat ry = std::fabs(target.height() / rect.height());
    CGFloat sx = 1, sy = 1;
    switch (behavior) {
        case ResizingBehavior::uniformMinimum: sx = sy = std::min(rx, ry); break;
        case ResizingBehavior::uniformMaximum: sx = sy = std::max(rx, ry); break;
        case ResizingBehavior::perAxis: sx = rx; sy = ry; break;
        case ResizingBehavior::unscaled: break;
    }
    instance.viewScale = {sx, sy};
    // Standardizing turns negative sizes positive before they are scaled.
    CGRect result = rect.standardized();
    result.size.width *= sx;
    result.size.height *= sy;
    result.origin.x = target.minX() + (target.width() - result.size.width) / 2;
    result.origin.y = target.minY() + (target.height() - result.size.height) / 2;
    return result;
}

void PluginFrameBaseEx::draw(CGRect frame, ResizingBehavior resizing) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    context->saveGState();
    // The rect has the frame's own size, so for any non-empty frame every factor is 1 and the
    // result is the frame's rectangle. A zero width or height gives 0/0 below, which the
    // finiteness check catches.
    const CGRect resized = apply(resizing, CGRect(0, 0, frame.width(), frame.height()), frame, *this);
    const CGFloat sx = resized.width() / frame.width(), sy = resized.height() / frame.height();
    // A frame without area has nothing to fill.
    if (std::isfinite(sx) && std::isfinite(sy) && sx > 0 && sy > 0) {
        context->translateBy(resized.minX(), resized.minY());
        context->scaleBy(sx, sy);
        // The contrast is used for all three channels, so 0 gives black and 1 gives white.
        UIColor(contrast, contrast, contrast, 1.0).setFill();
        UIBezierPath(CGRect(2, 2, frame.width() - 4, frame.height() - 4), 4).fill();
    }
    context->restoreGState();
}

PluginFrameEx::PluginFrameEx() { construct(); }
PluginFrameEx::PluginFrameEx(CGRect frame) : UIControl(frame) { construct(); }

// This sets the plate's 0.15 over the drawing object's default of 0.25, so a new plate draws at
// grey 0.15.
void PluginFrameEx::construct() {
    // Virtual dispatch does not reach subclasses during construction; the base bodies run.
    PluginFrameEx::setContrast(contrast_);
    PluginFrameEx::setColor(mainColor_);
}

// draw reads the copy held in baseClass_, so both copies must change together.
void PluginFrameEx::setContrast(float value) {
    contrast_ = value;
    baseClass_.contrast = static_cast<CGFloat>(value);
    setNeedsDisplay();
}

void PluginFrameEx::setColor(const UIColor& value) {
    baseClass_.mainColor = value;
    setNeedsDisplay();
}

// The plate is always fitted with uniformMinimum.
void PluginFrameEx::draw(CGRect rect) { baseClass_.draw(rect, PluginFrameBaseEx::ResizingBehavior::uniformMinimum); }
