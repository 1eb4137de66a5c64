/*
 * Measures and draws text with pango through cairo, keeping per-thread caches keyed by everything
 * that decides a layout. boundingRect and layoutFacts lay text out on the cache's measuring
 * context, and only boundingRect's bounds are kept. draw takes the current graphics context and
 * fetches a cached layout retargeted at its cairo. It paints the layout at the rect's origin in
 * the foreground colour and, when an observer is set, reports the drawn ink in points of the
 * picture. keyFor turns invalid UTF-8 and unusable widths into well-formed keys first, so equal
 * inputs always share a cache entry.
 */
#include "platform/uikit/NSStringDrawing.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/NSStringDrawingTesting.h"

namespace {

// What decides a text's layout.
struct LayoutKey {
    std::string text;
    std::string family;
    double size;
    bool bold;
    bool condensed;
    int width;  // pango units; -1: no wrapping
    NSTextAlignment alignment;
    NSLineBreakMode lineBreak;
    bool operator==(const LayoutKey&) const = default;
};

struct LayoutKeyHash {
    std::size_t operator()(const LayoutKey& k) const noexcept {
        std::size_t h = std::hash<std::string>()(k.text);
        // Folds each field's hash into h; the shift terms make the result depend on the order of
        // fields, and the constant is the usual golden-ratio spreader.
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>()(k.family));
        mix(std::hash<double>()(k.size));
        // Packs the small fields into one value: bold in bit 0, condensed in bit 1, alignment from
        // bit 2, lineBreak from bit 5. Any overlap only adds collisions, since operator== still
        // compares every field.
        mix(std::size_t(k.bold) | std::size_t(k.condensed) << 1 | std::size_t(k.alignment) << 2 |
            std::size_t(k.lineBreak) << 5);
        mix(std::hash<int>()(k.width));
        return h;
    }
};

// Texts repeat from one draw to the next (a panel redraws the same labels), and laying out a
// text costs far more than drawing it, so each thread keeps its recent layouts: one pango
// context for measuring, one for drawing (pointed at the target each time), and the layouts
// made with each. The caches are emptied when they grow past a few hundred texts.
class TextCache {
public:
    // Both maps are emptied whole on reaching this size, not evicted entry by entry, so each holds
    // at most 512 keys.
    static constexpr std::size_t kMaxEntries = 512;

    TextCache() : measuring_(UIFont::newPangoContext()), drawing_(UIFont::newPangoContext()) {}
    ~TextCache() {
        clearLayouts();
        g_object_unref(measuring_);
        g_object_unref(drawing_);
    }
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    // Only the bounds are cached here; facts() lays the text out again on every call.
    CGRect measure(const LayoutKey& key, const NSStringAttributes& a) {
        if (auto it = measured_.find(key); it != measured_.end()) return it->second;
        const CGRect r = facts(key, a).bounds;
        if (measured_.size() >= kMaxEntries) measured_.clear();
        measured_.emplace(key, r);
        return r;
    }

    // The layout is fresh and released before returning, so each line's bytes are copied into
    // facts.lines first. start_index and length are byte offsets into the layout's text.
    NSTextLayoutFacts facts(const LayoutKey& key, const NSStringAttributes& a) {
        PangoLayout* layout = newLayout(measuring_, key, a);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        NSTextLayoutFacts facts;
        facts.lineCount = pango_layout_get_line_count(layout);
        facts.isTruncated = pango_layout_is_ellipsized(layout);
        // Pango units are 1/PANGO_SCALE of a point: a logical width of 102400 with PANGO_SCALE
        // 1024 gives 100 points.
        facts.bounds = CGRect(0, 0, logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE));
        const char* text = pango_layout_get_text(layout);
        for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
            const auto* line = static_cast<const PangoLayoutLine*>(l->data);
            facts.lines.emplace_back(text + line->start_index, static_cast<std::size_t>(line->length));
        }
        g_object_unref(layout);
        return facts;
    }

    // A layout for drawing on `cr`; owned by the cache.
    PangoLayout* layoutFor(cairo_t* cr, const LayoutKey& key, const NSStringAttributes& a) {
        // Done on every call, hits included, so a cached layout follows the current target's
        // transform and font options.
        pango_cairo_update_context(cr, drawing_);
        if (auto it = layouts_.find(key); it != layouts_.end()) {
            // A layout notices a changed context (another scale) by itself and lays out again.
            return it->second;
        }
        // clearLayouts unrefs every cached layout, so a pointer from an earlier call on this
        // thread is only good until the next layoutFor.
        if (layouts_.size() >= kMaxEntries) clearLayouts();
        PangoLayout* layout = newLayout(drawing_, key, a);
        layouts_.emplace(key, layout);
        return layout;
    }

private:
    static PangoLayout* newLayout(PangoContext* ctx, const LayoutKey& key, const NSStringAttributes& a) {
        PangoLayout* layout = pango_layout_new(ctx);
        PangoFontDescription* d = a.font.newPangoDescription();
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        pango_layout_set_text(layout, key.text.c_str(), -1);
        // Every mode except word and char wrapping keeps to one line.
        const bool oneLine = key.lineBreak != NSLineBreakMode::byWordWrapping &&
                             key.lineBreak != NSLineBreakMode::byCharWrapping;
        // One line: a line break in the text is drawn as a symbol, never as a second line.
        if (oneLine) pango_layout_set_single_paragraph_mode(layout, TRUE);
        // A width of -1 leaves both wrapping and ellipsizing off. PANGO_WRAP_WORD_CHAR breaks at
        // words and falls back to characters for a word wider than the line.
        if (key.width > 0) {
            pango_layout_set_width(layout, key.width);
            pango_layout_set_wrap(layout, key.lineBreak == NSLineBreakMode::byCharWrapping ? PANGO_WRAP_CHAR
                                                                                            : PANGO_WRAP_WORD_CHAR);
            switch (key.lineBreak) {
                case NSLineBreakMode::byTruncatingHead: pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START); break;
                case NSLineBreakMode::byTruncatingMiddle: pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE); break;
                case NSLineBreakMode::byTruncatingTail: pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END); break;
                // Cut at the width: laid out unwrapped, the drawing clips it.
                case NSLineBreakMode::byClipping: pango_layout_set_width(layout, -1); break;
                default: break;
            }
        }
        // Justified text is left-aligned and additionally justified by the next call.
        pango_layout_set_alignment(layout, key.alignment == NSTextAlignment::center  ? PANGO_ALIGN_CENTER
                                           : key.alignment == NSTextAlignment::right ? PANGO_ALIGN_RIGHT
                                                                                     : PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout, key.alignment == NSTextAlignment::justified);
        return layout;
    }
    void clearLayouts() {
        for (auto& [key, layout] : layouts_) g_object_unref(layout);
        layouts_.clear();
    }

    PangoContext* measuring_;
    PangoContext* drawing_;
    std::unordered_map<LayoutKey, CGRect, LayoutKeyHash> measured_;
    std::unordered_map<LayoutKey, PangoLayout*, LayoutKeyHash> layouts_;
};

// One observer for all threads, unlike the thread-local cache.
std::function<void(const DrawnText&)>& textDrawObserver() {
    static std::function<void(const DrawnText&)> observer;
    return observer;
}

TextCache& textCache() {
    // Each thread gets its own pango contexts and layouts, released when the thread ends.
    thread_local TextCache cache;
    return cache;
}

// g_utf8_make_valid replaces invalid bytes, so the key holds valid UTF-8. A width of 100.4 points
// becomes lround(102809.6) = 102810 pango units. Non-finite, zero, negative or huge widths keep
// -1, meaning unwrapped.
LayoutKey keyFor(std::string_view text, CGFloat width, const NSStringAttributes& a) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    LayoutKey key{valid, a.font.familyName(), a.font.pointSize(), a.font.isBold(), a.font.isCondensed(), -1,
                  a.alignment, a.lineBreakMode};
    g_free(valid);
    if (std::isfinite(width) && width > 0 && width < 1e6) key.width = static_cast<int>(std::lround(width * PANGO_SCALE));
    return key;
}

}  // namespace

// Hands back the observer it replaces, so a caller can put it back afterwards.
std::function<void(const DrawnText&)> setTextDrawObserver(std::function<void(const DrawnText&)> observer) {
    auto previous = std::move(textDrawObserver());
    textDrawObserver() = std::move(observer);
    return previous;
}

// Only size.width matters; the height does not limit the layout.
CGRect boundingRect(std::string_view text, CGSize size, const NSStringAttributes& attributes) {
    return textCache().measure(keyFor(text, size.width, attributes), attributes);
}

NSTextLayoutFacts layoutFacts(std::string_view text, CGFloat width, const NSStringAttributes& attributes) {
    return textCache().facts(keyFor(text, width, attributes), attributes);
}

void draw(std::string_view text, CGRect rect, const NSStringAttributes& attributes) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    // standardized() turns a negative width or height into a positive one before the width goes
    // into the key.
    const CGRect r = rect.standardized();
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y)) return;
    cairo_t* cr = context->cairo();
    PangoLayout* layout = textCache().layoutFor(cr, keyFor(text, r.size.width, attributes), attributes);
    double c[4];
    attributes.foregroundColor.getRed(&c[0], &c[1], &c[2], &c[3]);
    // The colour and path set here stay within this save/restore pair.
    cairo_save(cr);
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    cairo_new_path(cr);
    // The current point is the layout's top-left corner.
    cairo_move_to(cr, r.origin.x, r.origin.y);
    pango_cairo_show_layout(cr, layout);
    if (const auto& observer = textDrawObserver()) {
        PangoRectangle ink;
        pango_layout_get_extents(layout, &ink, nullptr);
        CGRect inkRect;
        // An empty ink rectangle, as for blank text, leaves inkRect at its default.
        if (ink.width > 0 && ink.height > 0) {
            // The ink's corners in device space, in points of the picture.
            double xs[4], ys[4];
            const double x0 = r.origin.x + ink.x / double(PANGO_SCALE), y0 = r.origin.y + ink.y / double(PANGO_SCALE);
            const double x1 = x0 + ink.width / double(PANGO_SCALE), y1 = y0 + ink.height / double(PANGO_SCALE);
            const double cx[4] = {x0, x1, x0, x1}, cy[4] = {y0, y0, y1, y1};
            for (int i = 0; i < 4; ++i) {
                xs[i] = cx[i];
                ys[i] = cy[i];
                // The current transform may scale or rotate, so all four corners are mapped and
                // their extremes taken.
                cairo_user_to_device(cr, &xs[i], &ys[i]);
            }
            const double p = context->pixelsPerPoint();
            const double minX = std::min({xs[0], xs[1], xs[2], xs[3]}), maxX = std::max({xs[0], xs[1], xs[2], xs[3]});
            const double minY = std::min({ys[0], ys[1], ys[2], ys[3]}), maxY = std::max({ys[0], ys[1], ys[2], ys[3]});
            // Device pixels become picture points: a device x of 200 at 2 pixels per point gives
            // 100.
            inkRect = CGRect(minX / p, minY / p, (maxX - minX) / p, (maxY - minY) / p);
        }
        // The font size is reported in picture points through the context's pointsPerUnit.
        observer(DrawnText{text, attributes.font.pointSize() * context->pointsPerUnit(), inkRect});
    }
    cairo_restore(cr);
}
