// A PNG file read back with cairo, for pixel checks of pictures a program wrote.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

struct PngPicture {
    struct Pixel {
        std::uint8_t r = 0, g = 0, b = 0;
    };
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;  // premultiplied, as cairo keeps it; the pictures are opaque

    bool ok() const { return width > 0 && height > 0; }
    Pixel at(int x, int y) const {
        const std::uint32_t v = argb[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    }
};

// The picture in `path`; an empty picture when it cannot be read.
inline PngPicture readPNG(const std::string& path) {
    PngPicture picture;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        picture.width = cairo_image_surface_get_width(s);
        picture.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        picture.argb.resize(std::size_t(picture.width) * std::size_t(picture.height));
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(&picture.argb[std::size_t(y) * std::size_t(picture.width)], data + std::size_t(y) * stride,
                        std::size_t(picture.width) * 4);
    }
    cairo_surface_destroy(s);
    return picture;
}

}  // namespace testing_support
