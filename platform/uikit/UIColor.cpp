/*
 * Hands this colour to the current graphics context as its fill or stroke colour; without a
 * context nothing changes.
 */
#include "platform/uikit/UIColor.h"

#include "platform/uikit/CGContext.h"

void UIColor::setFill() const {
    if (auto* context = UIGraphicsGetCurrentContext()) context->setFillColor(*this);
}

void UIColor::setStroke() const {
    if (auto* context = UIGraphicsGetCurrentContext()) context->setStrokeColor(*this);
}
