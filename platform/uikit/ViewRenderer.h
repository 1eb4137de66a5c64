// Draws a view tree into a pixel image, headless: the root view's bounds at a given scale
// (pixels per point) into a cairo ARGB32 image, depth first: hidden views and views with alpha
// 0 are skipped with their children; each view is placed by its centre, bounds and transform,
// composited as a group at its alpha, filled with its background colour, drawn through
// `draw(_:)` with its whole bounds, then its children on top. A layout pass runs first. Every
// `draw(_:)` must leave the context's graphics-state stack as it found it; the renderer checks
// that, restores what a drawing left saved and counts it (`unbalancedDraws`).
// [main-thread]
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/CGGeometry.h"

typedef struct _cairo_surface cairo_surface_t;
class UIView;

// A rendered picture: premultiplied ARGB32 pixels.
class RenderedImage {
public:
    explicit RenderedImage(cairo_surface_t* surface);  // takes ownership
    ~RenderedImage();
    RenderedImage(const RenderedImage&) = delete;
    RenderedImage& operator=(const RenderedImage&) = delete;

    int width() const;
    int height() const;
    cairo_surface_t* surface() const { return surface_; }

    struct Pixel {
        std::uint8_t r, g, b, a;  // not premultiplied
        bool operator==(const Pixel&) const = default;
    };
    // The pixel at (x, y); transparent black outside the image.
    Pixel pixel(int x, int y) const;
    // The image as PNG bytes; empty when encoding fails.
    std::vector<std::uint8_t> pngData() const;
    // Writes the PNG file by the rules of OutputFile.h (a new file, or an existing regular file
    // of this user's, replaced whole by an atomic write that keeps its owner, permissions and
    // access control list; a final link, another user's file or another user's link in a
    // shared folder on the way is refused). Encoded first: a picture that cannot be encoded,
    // or a write that fails (a full disk, a file-size limit) or is killed midway, leaves the
    // file that was there as it was. False, with the reason in `error` (a clause on the file:
    // "it is a symbolic link, ..."), when it cannot.
    bool writePNG(const std::string& path, std::string* error = nullptr) const;

private:
    cairo_surface_t* surface_;
};

struct RenderOptions {
    CGFloat scale = 1.0;                       // pixels per point, 0.25..8
    std::optional<std::uint32_t> background;  // 0xRRGGBB painted first; none: transparent
};

class ViewRenderer {
public:
    // Largest accepted side of a picture, in pixels.
    static constexpr int maxSide = 16384;

    // Renders `root` (its bounds) into a new picture of ceil(size x scale) pixels. None when
    // the size or scale is not usable (not finite, zero, or beyond maxSide), or when the
    // picture cannot be made whole (memory that runs out for its pixels or while drawing);
    // then `error`, when given, says why in a clause ("the picture of 4096 x 4096 pixels could
    // not be drawn: out of memory").
    static std::unique_ptr<RenderedImage> render(UIView& root, const RenderOptions& options = {});
    static std::unique_ptr<RenderedImage> render(UIView& root, const RenderOptions& options, std::string* error);

    // Draws `root` into the current graphics context (the root's own frame origin ignored).
    static void drawHierarchy(UIView& root);

    // Draws whose saves and restores did not match, since the process started.
    static int unbalancedDraws();
};
