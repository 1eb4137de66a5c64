/*
 * Checks that UIImage::fromData decodes a small PNG into a cairo image surface with the right size
 * and first pixel, and that it returns nullptr for empty, non-PNG, truncated, oversized and
 * zero-sized input. The oversized and zero-sized inputs come from withSize, which changes the
 * dimension bytes of the one valid sample.
 */
#include "platform/uikit/UIImage.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A 3 x 2 opaque red RGB PNG, written by Python's zlib/struct (an independent encoder).
const std::vector<std::uint8_t> kRedPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xf1, 0x4d, 0x00,
    0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x41, 0x0c, 0x70,
    0x16, 0x00, 0x41, 0xd2, 0x05, 0xfb, 0x87, 0xf0, 0xb9, 0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e,
    0x44, 0xae, 0x42, 0x60, 0x82};

// Copies the sample and overwrites bytes 16..19 with w and bytes 20..23 with h, most significant
// byte first. For w = 3, the shifts 24, 16, 8 and 0 give the bytes 0, 0, 0, 3.
std::vector<std::uint8_t> withSize(std::uint32_t w, std::uint32_t h) {
    auto png = kRedPng;
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    return png;
}

TEST(UIImage, DecodesPngPixels) {
    auto image = UIImage::fromData(kRedPng);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->height(), 2);
    // Cairo requires a flush before the surface's bytes are read directly.
    cairo_surface_flush(image->surface());
    const unsigned char* row = cairo_image_surface_get_data(image->surface());
    std::uint32_t pixel;
    // ARGB32 pixels are native-endian 32-bit words, so copying one into a uint32_t puts alpha in
    // the top byte on either byte order.
    std::memcpy(&pixel, row, 4);
    EXPECT_EQ(pixel, 0xFFFF0000u);  // ARGB32: opaque red
}

TEST(UIImage, RefusesWhatIsNoAcceptablePng) {
    const std::string text = "<html>not found</html>";
    // Only the first 50 bytes of the sample are kept, so the data ends early.
    std::vector<std::uint8_t> truncated(kRedPng.begin(), kRedPng.begin() + 50);
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        std::vector<std::uint8_t>(text.begin(), text.end()),
        truncated,
        withSize(100000, 100000),           // declared far beyond the caps
        withSize(UIImage::maxSide + 1, 1),  // one side too long
        withSize(0, 2),
    };
    // The case index is streamed into the failure message, so a failure shows which input was
    // accepted.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(UIImage::fromData(cases[i]), nullptr) << i;
}

}  // namespace
