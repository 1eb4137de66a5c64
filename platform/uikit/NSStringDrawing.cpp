#include "platform/uikit/NSStringDrawing.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <string>

#include "platform/uikit/CGContext.h"

namespace {

PangoAlignment pangoAlignment(NSTextAlignment a) {
    switch (a) {
        case NSTextAlignment::center: return PANGO_ALIGN_CENTER;
        case NSTextAlignment::right: return PANGO_ALIGN_RIGHT;
        default: return PANGO_ALIGN_LEFT;
    }
}

PangoLayout* newLayout(PangoContext* ctx, std::string_view text, CGFloat width, const NSStringAttributes& a) {
    PangoLayout* layout = pango_layout_new(ctx);
    PangoFontDescription* d = a.font.newPangoDescription();
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
    if (std::isfinite(width) && width > 0 && width < 1e6) {
        pango_layout_set_width(layout, static_cast<int>(std::lround(width * PANGO_SCALE)));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_alignment(layout, pangoAlignment(a.alignment));
    pango_layout_set_justify(layout, a.alignment == NSTextAlignment::justified);
    return layout;
}

}  // namespace

CGRect boundingRect(std::string_view text, CGSize size, const NSStringAttributes& attributes) {
    PangoContext* ctx = UIFont::newPangoContext();
    PangoLayout* layout = newLayout(ctx, text, size.width, attributes);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    g_object_unref(ctx);
    return CGRect(0, 0, logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE));
}

void draw(std::string_view text, CGRect rect, const NSStringAttributes& attributes) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    const CGRect r = rect.standardized();
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y)) return;
    cairo_t* cr = context->cairo();
    PangoContext* ctx = UIFont::newPangoContext();
    pango_cairo_update_context(cr, ctx);
    PangoLayout* layout = newLayout(ctx, text, r.size.width, attributes);
    double c[4];
    attributes.foregroundColor.getRed(&c[0], &c[1], &c[2], &c[3]);
    cairo_save(cr);
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    cairo_new_path(cr);
    cairo_move_to(cr, r.origin.x, r.origin.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    g_object_unref(ctx);
}
