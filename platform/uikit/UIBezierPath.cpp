/*
 * Keeps a path as a list of move, line, cubic-curve and close elements that the constructors and
 * builder methods append to. bounds and contains read that list as geometry, while appendTo
 * replays it into a cairo path. fill and stroke use appendTo, drawing with the current graphics
 * context's fill or stroke colour.
 */
#include "platform/uikit/UIBezierPath.h"

#include <cairo.h>

#include "platform/uikit/CGContext.h"

namespace {
// Control-point distance of a quarter circle drawn as one cubic segment.
constexpr CGFloat kKappa = 0.5522847498307936;
// Straight pieces per curve when hit testing.
constexpr int kCurvePieces = 16;
}  // namespace

UIBezierPath::UIBezierPath(CGRect rect) {
    // standardized() gives a rectangle with non-negative size, so minX/minY really are the smaller
    // edges even for a negative width or height.
    const CGRect r = rect.standardized();
    move({r.minX(), r.minY()});
    addLine({r.maxX(), r.minY()});
    addLine({r.maxX(), r.maxY()});
    addLine({r.minX(), r.maxY()});
    close();
}

UIBezierPath::UIBezierPath(CGRect roundedRect, CGFloat cornerRadius) {
    const CGRect r = roundedRect.standardized();
    CGFloat rad = std::isfinite(cornerRadius) ? cornerRadius : 0.0;
    // The radius is clamped to half the shorter side; a 100×40 rect with radius 30 gets 20, so the
    // side lines shrink to zero length. A NaN or infinite radius counts as 0.
    rad = std::clamp(rad, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0) {
        *this = UIBezierPath(r);
        return;
    }
    // Each corner is one cubic whose control points sit k from its ends along the edges; radius 10
    // gives k ≈ 5.52.
    const CGFloat k = rad * kKappa;
    const CGFloat x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    move({x0 + rad, y0});
    addLine({x1 - rad, y0});
    // The first corner runs from the end of the top edge at (x1-rad, y0) down to (x1, y0+rad); the
    // others follow around the rectangle.
    addCurve({x1, y0 + rad}, {x1 - rad + k, y0}, {x1, y0 + rad - k});
    addLine({x1, y1 - rad});
    addCurve({x1 - rad, y1}, {x1, y1 - rad + k}, {x1 - rad + k, y1});
    addLine({x0 + rad, y1});
    addCurve({x0, y1 - rad}, {x0 + rad - k, y1}, {x0, y1 - rad + k});
    addLine({x0, y0 + rad});
    addCurve({x0 + rad, y0}, {x0, y0 + rad - k}, {x0 + rad - k, y0});
    close();
}

void UIBezierPath::move(CGPoint to) { elements_.push_back({Kind::move, to, {}, {}}); }

void UIBezierPath::addLine(CGPoint to) {
    // A line on an empty path becomes a move, so a path never starts with a line or curve element.
    if (elements_.empty()) {
        move(to);
        return;
    }
    elements_.push_back({Kind::line, to, {}, {}});
}

void UIBezierPath::addCurve(CGPoint to, CGPoint controlPoint1, CGPoint controlPoint2) {
    // On an empty path the curve first moves to its own end point, so it starts where it ends.
    if (elements_.empty()) move(to);
    elements_.push_back({Kind::curve, to, controlPoint1, controlPoint2});
}

void UIBezierPath::close() {
    // Close is dropped on an empty path and right after another close, so no two closes are
    // adjacent.
    if (elements_.empty() || elements_.back().kind == Kind::close) return;
    elements_.push_back({Kind::close, {}, {}, {}});
}

CGRect UIBezierPath::bounds() const {
    bool any = false;
    CGFloat x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](CGPoint p) {
        if (!any) {
            x0 = x1 = p.x;
            y0 = y1 = p.y;
            any = true;
            return;
        }
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    };
    // Control points are included, so the box can be larger than the curve itself; close elements
    // carry no point and are skipped.
    for (const auto& e : elements_) {
        if (e.kind == Kind::close) continue;
        add(e.p);
        if (e.kind == Kind::curve) {
            add(e.c1);
            add(e.c2);
        }
    }
    // A path with no points has a zero rectangle as its bounds.
    return any ? CGRect(x0, y0, x1 - x0, y1 - y0) : CGRect::zero();
}

// Uses the non-zero winding rule, the same rule fill hands to cairo. Every subpath counts as
// closed, and curves become 16 straight pieces.
bool UIBezierPath::contains(CGPoint point) const {
    if (elements_.empty()) return false;
    int winding = 0;
    auto edge = [&](CGPoint a, CGPoint b) {
        // Half-open in y so that a point on a shared vertex is counted once.
        const bool up = a.y <= point.y && point.y < b.y;
        const bool down = b.y <= point.y && point.y < a.y;
        if (!up && !down) return;
        // Where the edge crosses the point's height. The y difference cannot be zero here, because
        // up or down needs a.y ≠ b.y.
        const CGFloat x = a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y);
        // Only crossings to the right of the point count: +1 for an upward edge, -1 for a downward
        // one.
        if (point.x < x) winding += up ? 1 : -1;
    };
    CGPoint start{}, current{};
    bool open = false;
    for (const auto& e : elements_) {
        switch (e.kind) {
            case Kind::move:
                // A new move closes the previous open subpath with an implicit edge back to its
                // start.
                if (open) edge(current, start);
                start = current = e.p;
                open = true;
                break;
            case Kind::line:
                edge(current, e.p);
                current = e.p;
                break;
            case Kind::curve: {
                CGPoint prev = current;
                for (int i = 1; i <= kCurvePieces; ++i) {
                    // The Bernstein form at t=0.5 gives (current + 3·c1 + 3·c2 + p)/8.
                    const CGFloat t = CGFloat(i) / kCurvePieces, u = 1 - t;
                    const CGPoint q{u * u * u * current.x + 3 * u * u * t * e.c1.x + 3 * u * t * t * e.c2.x +
                                        t * t * t * e.p.x,
                                    u * u * u * current.y + 3 * u * u * t * e.c1.y + 3 * u * t * t * e.c2.y +
                                        t * t * t * e.p.y};
                    edge(prev, q);
                    prev = q;
                }
                current = e.p;
                break;
            }
            case Kind::close:
                edge(current, start);
                current = start;
                // open is cleared so the subpath's closing edge is not added a second time.
                open = false;
                break;
        }
    }
    // A final subpath left without close still gets its edge back to its start.
    if (open) edge(current, start);
    return winding != 0;
}

bool UIBezierPath::appendTo(void* cairoContext) const {
    auto* cr = static_cast<cairo_t*>(cairoContext);
    // The old path is cleared first, so a false return leaves an empty path behind.
    cairo_new_path(cr);
    // A point that is not finite would reach cairo's fixed-point conversion; such a path paints
    // nothing.
    for (const auto& e : elements_) {
        if (!std::isfinite(e.p.x) || !std::isfinite(e.p.y) || !std::isfinite(e.c1.x) || !std::isfinite(e.c1.y) ||
            !std::isfinite(e.c2.x) || !std::isfinite(e.c2.y))
            return false;
    }
    for (const auto& e : elements_) {
        switch (e.kind) {
            case Kind::move: cairo_move_to(cr, e.p.x, e.p.y); break;
            case Kind::line: cairo_line_to(cr, e.p.x, e.p.y); break;
            case Kind::curve: cairo_curve_to(cr, e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.p.x, e.p.y); break;
            case Kind::close: cairo_close_path(cr); break;
        }
    }
    return true;
}

void UIBezierPath::fill() const {
    auto* context = UIGraphicsGetCurrentContext();
    if (!context || elements_.empty()) return;
    cairo_t* cr = context->cairo();
    double c[4];
    context->fillColor().getRed(&c[0], &c[1], &c[2], &c[3]);
    // When appendTo fails, nothing is painted.
    if (!appendTo(cr)) return;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void UIBezierPath::stroke() const {
    auto* context = UIGraphicsGetCurrentContext();
    if (!context || elements_.empty()) return;
    cairo_t* cr = context->cairo();
    double c[4];
    context->strokeColor().getRed(&c[0], &c[1], &c[2], &c[3]);
    if (!appendTo(cr)) return;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    // A negative or non-finite width falls back to 1.0.
    cairo_set_line_width(cr, std::isfinite(lineWidth) && lineWidth >= 0 ? lineWidth : 1.0);
    cairo_set_line_cap(cr, lineCapStyle == CGLineCap::round    ? CAIRO_LINE_CAP_ROUND
                           : lineCapStyle == CGLineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                               : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, lineJoinStyle == CGLineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                            : lineJoinStyle == CGLineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                 : CAIRO_LINE_JOIN_MITER);
    // A miter limit below 1 or non-finite falls back to 10.0.
    cairo_set_miter_limit(cr, std::isfinite(miterLimit) && miterLimit >= 1 ? miterLimit : 10.0);
    cairo_stroke(cr);
}
