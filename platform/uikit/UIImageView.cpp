/*
 * Draws the image stretched to the drawn rect, one scale factor per axis, clipped to that rect and
 * smoothly filtered.
 */
#include "platform/uikit/UIImageView.h"

#include <cairo.h>

#include "platform/uikit/CGContext.h"

void UIImageView::draw(CGRect rect) {
    auto* context = UIGraphicsGetCurrentContext();
    if (!context || !image_ || image_->width() < 1 || image_->height() < 1) return;
    if (!(rect.width() > 0) || !(rect.height() > 0)) return;
    cairo_t* cr = context->cairo();
    cairo_save(cr);
    cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_clip(cr);
    cairo_translate(cr, rect.minX(), rect.minY());
    // A 200×100 rect showing a 400×200 image scales both axes by 0.5.
    cairo_scale(cr, rect.width() / image_->width(), rect.height() / image_->height());
    cairo_set_source_surface(cr, image_->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
}
