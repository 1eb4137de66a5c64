// Test hook for text drawing: every text drawn is reported with the size at which it appears
// (its font size in points of the picture, whatever the drawing's scale) and the rectangle its
// ink covers, in points of the picture. Product code does not include this. [main-thread]
#pragma once

#include <functional>
#include <string_view>

#include "platform/uikit/CGGeometry.h"

struct DrawnText {
    std::string_view text;
    CGFloat pointSize;  // the font's size as it appears, in points
    CGRect ink;         // in points of the picture; empty for a text without ink
};

// Sets the observer (none: no reports). Returns the previous one.
std::function<void(const DrawnText&)> setTextDrawObserver(std::function<void(const DrawnText&)> observer);
