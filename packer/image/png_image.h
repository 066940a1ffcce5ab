// Decoding a PNG file into 8-bit RGBA pixels, whatever its colour
// type, bit depth, transparency chunk or interlacing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> pixels;  // R, G, B, A per pixel, top row first
};

// Called with the image's size before any pixel is decoded; may throw to
// refuse the image without decoding it.
using PngSizeCheck = std::function<void(std::uint32_t width, std::uint32_t height)>;

// Throws InputError naming the file when it is not a PNG image or cannot be
// decoded.
RgbaImage read_png(const std::filesystem::path& path, const PngSizeCheck& check_size = {});

// The same for a PNG image held in memory, such as one stored in an .ico
// file; `name` says where it comes from in messages.
RgbaImage read_png(std::string_view bytes, const std::string& name, const PngSizeCheck& check_size = {});

// True when `bytes` begin with the 8-byte PNG signature.
bool has_png_signature(const unsigned char* bytes, std::size_t size);

}  // namespace zorvex
