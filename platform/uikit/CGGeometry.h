// Points, sizes and rectangles of the drawing model (double precision), with the few
// rectangle helpers callers need. Plain values. [any-thread]
#pragma once

#include <algorithm>
#include <cmath>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    friend constexpr bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    friend constexpr bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;

    constexpr CGRect() = default;
    constexpr CGRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) : origin{x, y}, size{width, height} {}

    // The same rectangle with a non-negative size.
    CGRect standardized() const {
        return CGRect(std::min(origin.x, origin.x + size.width), std::min(origin.y, origin.y + size.height),
                      std::fabs(size.width), std::fabs(size.height));
    }
    CGFloat minX() const { return standardized().origin.x; }
    CGFloat minY() const { return standardized().origin.y; }
    CGFloat maxX() const { return minX() + width(); }
    CGFloat maxY() const { return minY() + height(); }
    CGFloat width() const { return std::fabs(size.width); }
    CGFloat height() const { return std::fabs(size.height); }

    friend constexpr bool operator==(const CGRect&, const CGRect&) = default;
};
