/*
 * Turns PNG bytes into a UIImage that owns a cairo image surface. fromData first runs
 * headerAcceptable on the raw bytes, so the size caps in UIImage.h are checked before cairo
 * allocates any pixels. It then feeds the bytes to cairo through readChunk, which copies
 * successive slices from a Reader cursor. The destructor releases the surface, so each surface
 * belongs to one image.
 */
#include "platform/uikit/UIImage.h"

#include <cairo.h>

#include <cstring>

namespace {

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

cairo_status_t readChunk(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // A request for more bytes than remain fails the read, so truncated data makes cairo report an
    // error instead of reading past the span.
    if (r->bytes.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes.data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Checks the signature and the IHDR chunk that must follow it, and the declared size.
bool headerAcceptable(std::span<const std::uint8_t> b) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes covers the 8-byte signature plus the IHDR chunk: its length, type, 13 data bytes
    // and CRC. Width and height are its first two fields.
    if (b.size() < 33 || std::memcmp(b.data(), signature, 8) != 0) return false;
    if (bigEndian32(b.data() + 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return false;
    const std::uint32_t w = bigEndian32(b.data() + 16);
    const std::uint32_t h = bigEndian32(b.data() + 20);
    if (w == 0 || h == 0 || w > UIImage::maxSide || h > UIImage::maxSide) return false;
    // A side can pass while the product fails: 16384 by 16384 is about 268 million pixels, above
    // the 67,108,864 cap.
    return std::uint64_t{w} * h <= UIImage::maxPixels;
}

}  // namespace

UIImage::UIImage(cairo_surface_t* surface)
    : surface_(surface),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)) {}

UIImage::~UIImage() { cairo_surface_destroy(surface_); }

std::shared_ptr<UIImage> UIImage::fromData(std::span<const std::uint8_t> bytes) {
    if (!headerAcceptable(bytes)) return nullptr;
    Reader reader{bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readChunk, &reader);
    // A failed decode still hands back a surface in an error state, which is released here before
    // returning nullptr.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::shared_ptr<UIImage>(new UIImage(s));
}
