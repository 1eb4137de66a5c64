// A decoded bitmap image. Images come from PNG bytes (decoded through cairo) and are held as a
// cairo image surface that views draw from. Decoding checks the declared pixel size before any
// pixel is allocated, so a hostile header cannot make it reserve gigabytes.
// Immutable once made: any thread may read it. [any-thread]
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

class UIImage {
public:
    // Largest accepted side and pixel count of a decoded image.
    static constexpr std::uint32_t maxSide = 16384;
    static constexpr std::uint64_t maxPixels = std::uint64_t{64} << 20;  // 64 Mpixel

    // [any-thread] Decodes PNG bytes; nullptr when the bytes are no PNG image, are damaged or
    // exceed the size caps.
    static std::shared_ptr<UIImage> fromData(std::span<const std::uint8_t> bytes);

    ~UIImage();
    UIImage(const UIImage&) = delete;
    UIImage& operator=(const UIImage&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // The ARGB32 surface; owned by the image.
    cairo_surface_t* surface() const { return surface_; }

private:
    explicit UIImage(cairo_surface_t* surface);
    cairo_surface_t* surface_;
    int width_ = 0;
    int height_ = 0;
};
