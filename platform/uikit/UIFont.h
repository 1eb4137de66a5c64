// Fonts by the platform's names, drawn with pango from a pinned set of font files so pictures are
// the same on every machine that installs the project's packages. Names map through a fixed
// table onto the fonts of fonts-liberation2 and fonts-dejavu (core and extra); the fonts are
// found through the project's own fontconfig configuration, which lists only those font
// folders, never the machine's other fonts. Sizes are in points, one point per unit of user
// space. Font values are immutable: [any-thread] to copy; text work is [main-thread].
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/uikit/CGGeometry.h"

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;

class UIFont {
public:
    // The font of that name and size, or none for a name the table does not know or a size that
    // is not a positive finite number.
    static std::optional<UIFont> named(std::string_view name, CGFloat size);
    // The platform's interface font.
    static UIFont systemFont(CGFloat size);
    static UIFont boldSystemFont(CGFloat size);

    const std::string& fontName() const { return name_; }
    CGFloat pointSize() const { return size_; }
    // The font family and style that draw this font ("Liberation Sans", bold, condensed).
    const std::string& familyName() const { return family_; }
    bool isBold() const { return bold_; }
    bool isCondensed() const { return condensed_; }

    // Vertical metrics in points from the font files: distance above and below the baseline, and
    // the height of one line of text (what a single-line text measures).
    CGFloat ascender() const;
    CGFloat descender() const;
    CGFloat lineHeight() const;

    // A new pango description of this font (absolute size); the caller frees it.
    PangoFontDescription* newPangoDescription() const;

    // [main-thread] The process's font map over the pinned fonts (created at first use).
    static PangoFontMap* fontMap();
    // [main-thread] A new pango context over `fontMap()` whose layout does not depend on the
    // drawing scale: unhinted metrics, unrounded glyph positions; outlines get light vertical
    // hinting so small text stays crisp. The caller unrefs it.
    static PangoContext* newPangoContext();
    // [main-thread] Whether the pinned fonts were found; when not, the machine's fonts are used
    // and pictures may differ between machines.
    static bool usesPinnedFonts();

    bool operator==(const UIFont&) const = default;

private:
    UIFont(std::string name, CGFloat size, std::string family, bool bold, bool condensed)
        : name_(std::move(name)), size_(size), family_(std::move(family)), bold_(bold), condensed_(condensed) {}
    std::string name_;
    CGFloat size_;
    std::string family_;
    bool bold_;
    bool condensed_;
};
