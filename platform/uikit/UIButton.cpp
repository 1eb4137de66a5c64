/*
 * Draws the title centred vertically in the drawn rectangle and clipped to it, using a faded tint
 * while highlighted or disabled.
 */
#include "platform/uikit/UIButton.h"

#include "platform/uikit/CGContext.h"

void UIButton::draw(CGRect rect) {
    auto* context = UIGraphicsGetCurrentContext();
    if (!context || !title_ || title_->empty()) return;
    const UIColor color = (isHighlighted || !isEnabled) ? tintColor.withAlphaComponent(0.35) : tintColor;
    const NSStringAttributes attributes{titleFont, color, NSTextAlignment::center};
    // The height is measured at the full width with no height limit, so it wraps the same way as
    // the draw call below.
    const CGFloat h = boundingRect(*title_, {rect.width(), 0}, attributes).height();
    context->saveGState();
    context->clip(rect);
    ::draw(*title_, CGRect(rect.minX(), rect.minY() + (rect.height() - h) / 2, rect.width(), h), attributes);
    context->restoreGState();
}
