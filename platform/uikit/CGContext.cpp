/*
 * Draws through cairo while keeping fill and stroke colours on this side: each save pushes cairo's
 * state and the current colour pair together, and each restore pops both, so they stay at the same
 * depth. Transform and clip calls filter out input that is not finite or would collapse the space
 * before it reaches cairo. A per-thread stack of context pointers answers which context is
 * current.
 */
#include "platform/uikit/CGContext.h"

#include <cairo.h>

#include <cmath>

namespace {
// Raw pointers, one stack per thread: the stack keeps no context alive, so a pushed context must
// outlive its pop.
thread_local std::vector<CGContext*> contextStack;
}

namespace {
// The uniform scale of a transformation (the square root of its area factor).
double uniformScale(const cairo_matrix_t& m) { return std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)); }
}  // namespace

CGContext::CGContext(cairo_t* cr) : cr_(cairo_reference(cr)) {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    const double s = uniformScale(m);
    // A singular or non-finite starting matrix falls back to 1.0, which keeps pointsPerUnit from
    // dividing by zero.
    pixelsPerPoint_ = std::isfinite(s) && s > 0 ? s : 1.0;
}

CGFloat CGContext::pointsPerUnit() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // Example: made at scale 2 gives 2; after scaleBy(1.5, 1.5) the area factor is 9, its root 3,
    // so 3 / 2 = 1.5.
    return uniformScale(m) / pixelsPerPoint_;
}

CGContext::~CGContext() {
    // Unwind whatever a drawing left saved so the cairo context is usable again.
    while (!stack_.empty()) restoreGState();
    cairo_destroy(cr_);
}

void CGContext::saveGState() {
    cairo_save(cr_);
    stack_.push_back({fill_, stroke_});
}

void CGContext::restoreGState() {
    if (stack_.empty()) {
        // Cairo is left untouched here, so its save stack never drifts from stack_.
        ++unbalancedRestores_;
        return;
    }
    cairo_restore(cr_);
    fill_ = stack_.back().fill;
    stroke_ = stack_.back().stroke;
    stack_.pop_back();
}

void CGContext::translateBy(CGFloat tx, CGFloat ty) {
    if (!std::isfinite(tx) || !std::isfinite(ty)) return;
    cairo_translate(cr_, tx, ty);
}

void CGContext::scaleBy(CGFloat sx, CGFloat sy) {
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx == 0 || sy == 0) return;
    cairo_scale(cr_, sx, sy);
}

void CGContext::concatenate(const CGAffineTransform& t) {
    const CGFloat det = t.a * t.d - t.b * t.c;
    // A zero determinant, such as a scale of (2, 0), would make the space singular, so the call is
    // dropped.
    if (!std::isfinite(det) || det == 0 || !std::isfinite(t.tx) || !std::isfinite(t.ty)) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

CGAffineTransform CGContext::currentTransform() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void CGContext::clip(CGRect rect) {
    const CGRect r = rect.standardized();
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height)) {
        // Nothing drawn afterwards should show: clip to nothing.
        cairo_new_path(cr_);
        cairo_rectangle(cr_, 0, 0, 0, 0);
        cairo_clip(cr_);
        return;
    }
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_clip(cr_);
}

void CGContext::fill(CGRect rect) {
    const CGRect r = rect.standardized();
    double c[4];
    fill_.getRed(&c[0], &c[1], &c[2], &c[3]);
    cairo_set_source_rgba(cr_, c[0], c[1], c[2], c[3]);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cr_);
}

void CGContext::beginTransparencyLayer() {
    saveGState();
    cairo_push_group(cr_);
}

void CGContext::endTransparencyLayer(CGFloat alpha) {
    // With nothing saved, no group is popped and the call counts as an unbalanced restore.
    if (stack_.empty()) {
        ++unbalancedRestores_;
        return;
    }
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
    // Pairs with the save in beginTransparencyLayer, bringing back the colours and cairo state
    // from before the group.
    restoreGState();
}

CGContext* UIGraphicsGetCurrentContext() { return contextStack.empty() ? nullptr : contextStack.back(); }

void UIGraphicsPushContext(CGContext* context) { contextStack.push_back(context); }

void UIGraphicsPopContext() {
    if (!contextStack.empty()) contextStack.pop_back();
}
