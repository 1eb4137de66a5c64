// Test helper: an offscreen picture with a current graphics context, so drawing code can be
// called directly and its pixels probed. Made current on construction, released on destruction.
#pragma once

#include <cairo.h>

#include <memory>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/ViewRenderer.h"

namespace testing_support {

class DrawingCanvas {
public:
    // `width` x `height` points at `scale` pixels per point, painted `background` (0xRRGGBB).
    DrawingCanvas(int width, int height, double scale = 1.0, unsigned background = 0x000000)
        : image_(std::make_unique<RenderedImage>(
              cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width * scale), int(height * scale)))) {
        cairo_t* cr = cairo_create(image_->surface());
        cairo_set_source_rgb(cr, ((background >> 16) & 0xFF) / 255.0, ((background >> 8) & 0xFF) / 255.0,
                             (background & 0xFF) / 255.0);
        cairo_paint(cr);
        cairo_scale(cr, scale, scale);
        context_ = std::make_unique<CGContext>(cr);
        cairo_destroy(cr);
        UIGraphicsPushContext(context_.get());
    }
    ~DrawingCanvas() { UIGraphicsPopContext(); }
    DrawingCanvas(const DrawingCanvas&) = delete;
    DrawingCanvas& operator=(const DrawingCanvas&) = delete;

    CGContext& context() { return *context_; }
    const RenderedImage& image() const { return *image_; }
    RenderedImage::Pixel pixel(int x, int y) const {
        cairo_surface_flush(image_->surface());
        return image_->pixel(x, y);
    }

private:
    std::unique_ptr<RenderedImage> image_;
    std::unique_ptr<CGContext> context_;
};

inline bool near(const RenderedImage::Pixel& p, unsigned rgb, int tolerance = 2) {
    auto close = [tolerance](int a, int b) { return a - b <= tolerance && b - a <= tolerance; };
    return close(p.r, (rgb >> 16) & 0xFF) && close(p.g, (rgb >> 8) & 0xFF) && close(p.b, rgb & 0xFF);
}

}  // namespace testing_support
