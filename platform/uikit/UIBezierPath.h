// A path of straight and cubic segments in user space, with the stroke settings the platform
// keeps on a path (line width, cap, join, miter limit). Paths are values: copying one copies its
// segments. `fill()` and `stroke()` paint into the current graphics context with its fill and
// stroke colours; outside a drawing pass they do nothing. `contains` and `bounds` need no
// context. [main-thread] for painting; building and hit testing are plain value operations.
#pragma once

#include <vector>

#include "platform/uikit/CGGeometry.h"

enum class CGLineCap { butt, round, square };
enum class CGLineJoin { miter, round, bevel };

class UIBezierPath {
public:
    // An empty path.
    UIBezierPath() = default;
    // A closed rectangle (standardised), clockwise from the top-left corner.
    explicit UIBezierPath(CGRect rect);
    // A closed rectangle with circular corners; the radius is clamped to 0..half the shorter side.
    UIBezierPath(CGRect roundedRect, CGFloat cornerRadius);

    void move(CGPoint to);
    // A line from the current point; starts a subpath at `to` when there is none.
    void addLine(CGPoint to);
    void addCurve(CGPoint to, CGPoint controlPoint1, CGPoint controlPoint2);
    // Closes the current subpath back to its first point.
    void close();
    void removeAllPoints() { elements_.clear(); }

    CGFloat lineWidth = 1.0;
    CGLineCap lineCapStyle = CGLineCap::butt;
    CGLineJoin lineJoinStyle = CGLineJoin::miter;
    CGFloat miterLimit = 10.0;

    bool isEmpty() const { return elements_.empty(); }
    // Smallest rectangle holding every point and control point; zero for an empty path.
    CGRect bounds() const;
    // Whether the point lies inside the filled area (non-zero winding; every subpath counts as
    // closed). Edges follow the rectangle rule: minimum edges inside, maximum edges outside.
    // An empty path contains nothing.
    bool contains(CGPoint point) const;

    // [main-thread] Fill with the context's fill colour (non-zero winding).
    void fill() const;
    // [main-thread] Stroke with the context's stroke colour and this path's stroke settings.
    void stroke() const;

private:
    enum class Kind { move, line, curve, close };
    struct Element {
        Kind kind;
        CGPoint p;   // end point
        CGPoint c1;  // control points of a curve
        CGPoint c2;
    };
    bool appendTo(void* cairo) const;
    std::vector<Element> elements_;
};
