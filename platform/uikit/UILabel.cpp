/*
 * Draws the label's text wrapped to the rect width, with the label's attributes, and centred
 * vertically.
 */
#include "platform/uikit/UILabel.h"

#include "platform/uikit/CGContext.h"

NSTextLayoutFacts UILabel::laidOutText() const {
    if (!text_ || text_->empty()) return {};
    return layoutFacts(*text_, bounds().width(), {font, textColor, textAlignment, lineBreakMode});
}

void UILabel::draw(CGRect rect) {
    auto* context = UIGraphicsGetCurrentContext();
    if (!context || !text_ || text_->empty()) return;
    const NSStringAttributes attributes{font, textColor, textAlignment, lineBreakMode};
    // The text is measured at the rect's width to centre it: a height of 20 in a 44-point rect
    // starts 12 points down.
    const CGFloat h = boundingRect(*text_, {rect.width(), 0}, attributes).height();
    context->saveGState();
    context->clip(rect);
    ::draw(*text_, CGRect(rect.minX(), rect.minY() + (rect.height() - h) / 2, rect.width(), h), attributes);
    context->restoreGState();
}
