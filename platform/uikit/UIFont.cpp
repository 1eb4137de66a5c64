#include "platform/uikit/UIFont.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>

#include "platform/foundation/LineSink.h"
#include "platform/uikit/LibraryFailures.h"
#include "platform/uikit/UIFontTesting.h"

namespace {

// The project's font configuration: only the folders of the pinned font packages, so that
// nothing else installed on a machine can be chosen instead. The caches are the ones the
// packages' installation builds (and the user's, as every program's).
constexpr const char* kFontConfiguration = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/liberation2</dir>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <config><rescan><int>0</int></rescan></config>
</fontconfig>
)";

struct FontMapping {
    std::string_view name;
    std::string_view family;
    bool bold;
    bool condensed;
};

// Platform font names and the pinned font that stands in for each. Liberation Sans has the
// metrics of the platform's Helvetica family; DejaVu Sans Condensed Bold is the narrow bold cut.
constexpr std::array<FontMapping, 8> kFontTable{{
    {"HelveticaNeue", "Liberation Sans", false, false},
    {"HelveticaNeue-Bold", "Liberation Sans", true, false},
    {"HelveticaNeue-CondensedBold", "DejaVu Sans", true, true},
    {"HelveticaNeue-Medium", "Liberation Sans", false, false},
    {"Helvetica", "Liberation Sans", false, false},
    {"Helvetica-Bold", "Liberation Sans", true, false},
    {"ArialMT", "Liberation Sans", false, false},
    {"Menlo-Regular", "DejaVu Sans Mono", false, false},
}};
constexpr std::string_view kSystemFamily = "Liberation Sans";

bool pinned = false;
std::atomic<bool> loaded{false};

PangoFontMap* makeFontMap() {
    // The font map starts pango's first threads: a thread that cannot start ends the program
    // with a plain line, not with GLib's trap.
    library_failures::install();
    // The project's configuration is loaded first and made the process's current one, so that
    // the font map's own start (pango's "FcInit" thread) finds a configuration in place and
    // never loads the machine's whole configuration: that is a large parse which fontconfig
    // does not survive when memory runs out part way (it crashes or never returns), and its
    // result would not be used. Both steps fail only when memory runs out (the text above is
    // fixed; missing font folders only leave the set empty): the program then ends with a line
    // of its own rather than going on to load the machine's configuration in what is left.
    errno = 0;
    FcConfig* config = FcConfigCreate();
    const bool built = config &&
                       FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontConfiguration),
                                                      FcTrue) == FcTrue &&
                       FcConfigBuildFonts(config) == FcTrue;
    if (!built && errno == ENOMEM) {
        library_failures::fail("the fonts could not be loaded: the program ran out of memory (a limit of this machine: "
                               "its memory, or the memory limit of this process, ulimit -v); the program ends.");
    }
    bool ok = built;
    if (ok) {
        FcFontSet* fonts = FcConfigGetFonts(config, FcSetSystem);
        ok = fonts && fonts->nfont > 0;
    }
    if (ok) ok = FcConfigSetCurrent(config) == FcTrue;
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (ok && map && PANGO_IS_FC_FONT_MAP(map)) {
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
        pinned = true;
    } else {
        tellUser("the project's fonts (Liberation Sans, DejaVu Sans) are not installed; the machine's own fonts are "
                 "used, so pictures may look different.");
    }
    if (config) FcConfigDestroy(config);  // fontconfig and the font map keep their own references
    loaded.store(true, std::memory_order_release);
    return map;
}

}  // namespace

PangoFontMap* UIFont::fontMap() {
    static PangoFontMap* map = makeFontMap();
    return map;
}

bool ui_font_testing::fontsLoaded() { return loaded.load(std::memory_order_acquire); }

bool UIFont::usesPinnedFonts() {
    fontMap();
    return pinned;
}

std::optional<UIFont> UIFont::named(std::string_view name, CGFloat size) {
    if (!std::isfinite(size) || size <= 0) return std::nullopt;
    for (const auto& m : kFontTable) {
        if (m.name == name) return UIFont(std::string(name), size, std::string(m.family), m.bold, m.condensed);
    }
    return std::nullopt;
}

UIFont UIFont::systemFont(CGFloat size) {
    if (!std::isfinite(size) || size <= 0) size = 12;
    return UIFont(".SFUI-Regular", size, std::string(kSystemFamily), false, false);
}

UIFont UIFont::boldSystemFont(CGFloat size) {
    if (!std::isfinite(size) || size <= 0) size = 12;
    return UIFont(".SFUI-Semibold", size, std::string(kSystemFamily), true, false);
}

PangoFontDescription* UIFont::newPangoDescription() const {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family_.c_str());
    pango_font_description_set_weight(d, bold_ ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_stretch(d, condensed_ ? PANGO_STRETCH_SEMI_CONDENSED : PANGO_STRETCH_NORMAL);
    pango_font_description_set_style(d, PANGO_STYLE_NORMAL);
    // Absolute size: one point is one unit of user space (a 72 dpi resolution).
    pango_font_description_set_absolute_size(d, size_ * PANGO_SCALE);
    return d;
}

PangoContext* UIFont::newPangoContext() {
    PangoContext* ctx = pango_font_map_create_context(fontMap());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(ctx, FALSE);
    return ctx;
}

namespace {
struct Metrics {
    CGFloat ascent, descent, height;
};
Metrics metricsOf(const UIFont& font) {
    PangoContext* ctx = UIFont::newPangoContext();
    PangoFontDescription* d = font.newPangoDescription();
    PangoFontMetrics* m = pango_context_get_metrics(ctx, d, nullptr);
    Metrics out{pango_font_metrics_get_ascent(m) / double(PANGO_SCALE),
                pango_font_metrics_get_descent(m) / double(PANGO_SCALE), 0.0};
    // Lines of laid-out text are ascent + descent apart (no extra line gap).
    out.height = out.ascent + out.descent;
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    g_object_unref(ctx);
    return out;
}
}  // namespace

CGFloat UIFont::ascender() const { return metricsOf(*this).ascent; }
CGFloat UIFont::descender() const { return metricsOf(*this).descent; }
CGFloat UIFont::lineHeight() const { return metricsOf(*this).height; }

#if defined(__SANITIZE_ADDRESS__)
// Leak checking: fontconfig and pango keep their font caches for the life of the process in
// structures the leak checker cannot trace (some built on pango's own start-up thread). They are
// not ours to free; report everything else.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
