// Points, sizes, rectangles and affine transforms of the drawing model (double precision),
// with the rectangle arithmetic that layout, drawing and hit testing use. Plain values.
// [any-thread]
#pragma once

#include <algorithm>
#include <cmath>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    static constexpr CGPoint zero() { return {}; }
    friend constexpr bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    static constexpr CGSize zero() { return {}; }
    friend constexpr bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGAffineTransform;

struct CGRect {
    CGPoint origin;
    CGSize size;

    constexpr CGRect() = default;
    constexpr CGRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) : origin{x, y}, size{width, height} {}
    constexpr CGRect(CGPoint o, CGSize s) : origin(o), size(s) {}
    static constexpr CGRect zero() { return {}; }

    // The same rectangle with a non-negative size.
    CGRect standardized() const {
        return CGRect(std::min(origin.x, origin.x + size.width), std::min(origin.y, origin.y + size.height),
                      std::fabs(size.width), std::fabs(size.height));
    }
    CGFloat minX() const { return standardized().origin.x; }
    CGFloat minY() const { return standardized().origin.y; }
    CGFloat maxX() const { return minX() + width(); }
    CGFloat maxY() const { return minY() + height(); }
    CGFloat midX() const { return minX() + width() / 2; }
    CGFloat midY() const { return minY() + height() / 2; }
    CGFloat width() const { return std::fabs(size.width); }
    CGFloat height() const { return std::fabs(size.height); }
    // No area (a zero width or height).
    bool isEmpty() const { return size.width == 0 || size.height == 0; }

    CGRect offsetBy(CGFloat dx, CGFloat dy) const {
        CGRect r = standardized();
        return CGRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
    }
    // Shrinks by dx on the left and right and dy on the top and bottom (grows for negatives).
    CGRect insetBy(CGFloat dx, CGFloat dy) const {
        CGRect r = standardized();
        return CGRect(r.origin.x + dx, r.origin.y + dy, std::max(0.0, r.size.width - 2 * dx),
                      std::max(0.0, r.size.height - 2 * dy));
    }
    // Half-open: the minimum edges belong to the rectangle, the maximum edges do not.
    bool contains(CGPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool intersects(const CGRect& o) const {
        return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() &&
               o.minY() < maxY();
    }
    // The common part, or the zero rectangle when they do not overlap.
    CGRect intersection(const CGRect& o) const {
        if (!intersects(o)) return zero();
        const CGFloat x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
        return CGRect(x0, y0, std::min(maxX(), o.maxX()) - x0, std::min(maxY(), o.maxY()) - y0);
    }
    // Bounding box of the rectangle's four corners after the transform.
    CGRect applying(const CGAffineTransform& t) const;

    friend constexpr bool operator==(const CGRect&, const CGRect&) = default;
};

// Maps (x, y) to (a x + c y + tx, b x + d y + ty), as the platform's 2-D transforms do.
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static constexpr CGAffineTransform identity() { return {}; }
    static constexpr CGAffineTransform makeScale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
    static constexpr CGAffineTransform makeTranslation(CGFloat x, CGFloat y) { return {1, 0, 0, 1, x, y}; }
    static CGAffineTransform makeRotation(CGFloat angle) {
        const CGFloat s = std::sin(angle), co = std::cos(angle);
        return {co, s, -s, co, 0, 0};
    }

    bool isIdentity() const { return *this == identity(); }
    // `this` first, then `t`.
    constexpr CGAffineTransform concatenating(const CGAffineTransform& t) const {
        return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
                c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
    }
    // Scaling / translating applied before this transform (the platform's `scaledBy`).
    constexpr CGAffineTransform scaledBy(CGFloat sx, CGFloat sy) const {
        return makeScale(sx, sy).concatenating(*this);
    }
    constexpr CGAffineTransform translatedBy(CGFloat x, CGFloat y) const {
        return makeTranslation(x, y).concatenating(*this);
    }
    // The inverse, or the transform itself when it cannot be inverted.
    CGAffineTransform inverted() const {
        const CGFloat det = a * d - b * c;
        if (det == 0 || !std::isfinite(det)) return *this;
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    constexpr CGPoint apply(CGPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

    friend constexpr bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};

inline CGRect CGRect::applying(const CGAffineTransform& t) const {
    const CGRect r = standardized();
    const CGPoint p[4] = {t.apply({r.minX(), r.minY()}), t.apply({r.maxX(), r.minY()}),
                          t.apply({r.minX(), r.maxY()}), t.apply({r.maxX(), r.maxY()})};
    CGFloat x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return CGRect(x0, y0, x1 - x0, y1 - y0);
}
