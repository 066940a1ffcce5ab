// Writes small PNG files with libpng for the icon tests: any colour type,
// bit depth and interlacing, from one function that gives each pixel's RGBA.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace zorvex::testing {

using Rgba = std::array<std::uint8_t, 4>;
using PixelFunction = std::function<Rgba(std::uint32_t x, std::uint32_t y)>;

struct PngShape {
    std::uint32_t width = 256;
    std::uint32_t height = 256;
    int colour_type = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
    int bit_depth = 8;
    bool interlaced = false;
};

// The pixel function must only give what the shape can store: opaque pixels
// without an alpha channel, R = G = B for grey, at most 256 colours for a
// palette (whose alpha goes into a tRNS chunk), 0 or 255 at depth 1. A
// 16-bit sample v is stored as v × 257, which libpng scales back to v.
std::string png_bytes(const PngShape& shape, const PixelFunction& pixel);

}  // namespace zorvex::testing
