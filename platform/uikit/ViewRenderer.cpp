/*
 * Draws a view tree into a cairo ARGB32 image or into the current graphics context, and reads
 * pixels or PNG bytes back from that image. drawView walks the tree depth first. Inside a saved
 * graphics state it applies each view's transform, group opacity, clip and background, runs draw()
 * in its owner's module call with the context pushed as current, then draws the children on top in
 * subviews order. render() checks the scale and the pixel size, creates a surface owned by a
 * RenderedImage and paints the optional background; whenever cairo reports a failure it returns
 * null with a reason.
 */
#include "platform/uikit/ViewRenderer.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/OutputFile.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIView.h"

namespace {

// Counts drawings that left the graphics state unbalanced, across all renders; only the first one
// writes a warning.
int unbalanced = 0;

constexpr const char* kPictureErrorDomain = "com.qov.uikit.picture";

// Called from inside cairo's C code: memory that runs out is its status, never an exception.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    try {
        // insert can throw bad_alloc or length_error; both become cairo's out-of-memory status, so
        // no exception crosses cairo's C frames.
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    } catch (const std::length_error&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

// cairo's own word for a failed status ("out of memory", ...), as a reason.
std::string reasonOf(cairo_status_t status) { return cairo_status_to_string(status); }

void drawView(UIView& view, CGContext& context, bool isRoot) {
    // The negated comparison also skips a NaN alpha.
    if (view.isHidden || !(view.alpha > 0)) return;
    context.saveGState();
    const CGRect b = view.bounds();
    if (isRoot) {
        // The root's bounds origin is placed at the picture's top-left corner: with bounds origin
        // (0, 50), content at y = 50 appears at the top.
        context.translateBy(-b.origin.x, -b.origin.y);
    } else {
        // A child concatenates its own transform into its parent's bounds space, building on the
        // parent's saved state.
        context.concatenate(view.transformToSuperview());
    }
    const bool group = view.alpha < 1;
    // Below full opacity, the view and its children are composited as one layer and faded together
    // when that layer ends.
    if (group) context.beginTransparencyLayer();
    // A clip set inside the saved state limits both the view and all its children until the
    // matching restore.
    if (view.clipsToBounds) context.clip(b);
    if (view.backgroundColor) {
        context.setFillColor(*view.backgroundColor);
        context.fill(b);
    }
    const int depth = context.gStateDepth();
    // Both the save depth and the count of restores without a save are recorded, so the check
    // after draw() can catch either kind of imbalance.
    const int extraRestores = context.unbalancedRestores();
    UIGraphicsPushContext(&context);
    {
        // A view of a module's class draws in the module's code.
        module_calls::ModuleCall call(module_calls::ownerOfObject(&view), module_calls::CallKind::drawing);
        view.draw(b);
    }
    UIGraphicsPopContext();
    // Saves left open are undone down to the recorded depth; extra restores are only counted and
    // reported.
    if (context.gStateDepth() != depth || context.unbalancedRestores() != extraRestores) {
        if (unbalanced++ == 0) {
            writeLine("ViewRenderer: WARNING: a view's drawing left the graphics state unbalanced.",
                      OutputStream::standardError);
        }
        while (context.gStateDepth() > depth) context.restoreGState();
    }
    // The flag is cleared whether or not draw() painted anything, so the view needs
    // setNeedsDisplay() again to be marked.
    view.clearNeedsDisplay();
    // The list is copied, so a draw() that adds or removes children does not disturb the walk.
    const auto children = view.subviews();
    for (const auto& child : children) drawView(*child, context, false);
    // The layer ends before the restore that matches the save at the top.
    if (group) context.endTransparencyLayer(view.alpha);
    context.restoreGState();
}

}  // namespace

RenderedImage::RenderedImage(cairo_surface_t* surface) : surface_(surface) {}
RenderedImage::~RenderedImage() { cairo_surface_destroy(surface_); }
int RenderedImage::width() const { return cairo_image_surface_get_width(surface_); }
int RenderedImage::height() const { return cairo_image_surface_get_height(surface_); }

RenderedImage::Pixel RenderedImage::pixel(int x, int y) const {
    // A point outside the image returns 0 in every channel.
    if (x < 0 || y < 0 || x >= width() || y >= height()) return {0, 0, 0, 0};
    // The surface is flushed so pending drawing reaches pixel memory before it is read.
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    // cairo's ARGB32 pixels are native 32-bit words with alpha in the top byte and each colour
    // premultiplied by alpha.
    const std::uint8_t a = v >> 24;
    auto un = [a](std::uint32_t c) -> std::uint8_t {
        c &= 0xFF;
        // This undoes the premultiplication with rounding: alpha 128 and a stored 64 give (64 *
        // 255 + 64) / 128 = 128. Alpha 0 gives 0.
        return a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return {un(v >> 16), un(v >> 8), un(v), a};
}

std::vector<std::uint8_t> RenderedImage::pngData() const {
    std::vector<std::uint8_t> out;
    // Any encoding failure returns an empty vector instead of partial PNG bytes.
    if (cairo_surface_write_to_png_stream(surface_, appendBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
    return out;
}

bool RenderedImage::writePNG(const std::string& path, std::string* error) const {
    // Encoded first, so a picture that cannot be encoded leaves the file as it was; then
    // written through a descriptor opened by the rules of every output file a user names.
    std::vector<std::uint8_t> png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface_, appendBytes, &png);
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = "it could not be encoded as PNG: " + reasonOf(status) + ". The file was left as it was.";
        return false;
    }
    auto written = writeOutputFile(path, {reinterpret_cast<const char*>(png.data()), png.size()}, "it", kPictureErrorDomain);
    if (written) return true;
    // On a failed write, the message comes from the error that writeOutputFile returned.
    if (error) *error = written.error().localizedDescription;
    return false;
}

std::unique_ptr<RenderedImage> ViewRenderer::render(UIView& root, const RenderOptions& options) {
    return render(root, options, nullptr);
}

std::unique_ptr<RenderedImage> ViewRenderer::render(UIView& root, const RenderOptions& options, std::string* error) {
    auto fail = [&](std::string why) -> std::unique_ptr<RenderedImage> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    const CGFloat scale = options.scale;
    // NaN and infinities fail isfinite; any other scale must lie between 0.25 and 8.
    if (!std::isfinite(scale) || scale < 0.25 || scale > 8) {
        return fail(fmt::format("the scale {} is not one a picture can be drawn at (0.25 to 8 pixels a point)", scale));
    }
    // Layout runs before the size is read, so the picture uses the laid-out bounds.
    root.layoutIfNeeded();
    const CGRect b = root.bounds();
    // Sizes round up to whole pixels: bounds of 100.3 x 50 at scale 2 give 201 x 100.
    const CGFloat w = std::ceil(b.width() * scale), h = std::ceil(b.height() * scale);
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > maxSide || h > maxSide) {
        return fail(fmt::format("a picture of {:.0f} x {:.0f} pixels cannot be drawn (1 to {} pixels a side)", w, h, maxSide));
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    if (const cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS) {
        // The surface is destroyed here because no RenderedImage owns it yet.
        cairo_surface_destroy(surface);
        return fail(fmt::format("the picture of {:.0f} x {:.0f} pixels could not be drawn: {}", w, h, reasonOf(status)));
    }
    // From here on the image owns the surface, so every later return frees it.
    auto image = std::make_unique<RenderedImage>(surface);
    cairo_t* cr = cairo_create(surface);
    if (options.background) {
        const std::uint32_t c = *options.background;
        // The background is a packed 0xRRGGBB colour, painted opaque over the whole picture before
        // scaling.
        cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
        cairo_paint(cr);
    }
    // Scaling after the background means every later coordinate is in points.
    cairo_scale(cr, scale, scale);
    {
        // The context is scoped so that it is gone before the status is read and cr is destroyed.
        CGContext context(cr);
        drawView(root, context, true);
    }
    // A drawing that failed partway (memory that ran out) would be a picture with parts
    // missing: none is made.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    if (drawn != CAIRO_STATUS_SUCCESS) {
        return fail(fmt::format("the picture of {:.0f} x {:.0f} pixels could not be drawn: {}", w, h, reasonOf(drawn)));
    }
    cairo_surface_flush(surface);
    return image;
}

void ViewRenderer::drawHierarchy(UIView& root) {
    // Without a current context nothing is drawn. Otherwise the view is drawn as a root, with its
    // bounds origin placed at that context's current origin.
    if (auto* context = UIGraphicsGetCurrentContext()) drawView(root, *context, true);
}

int ViewRenderer::unbalancedDraws() { return unbalanced; }
