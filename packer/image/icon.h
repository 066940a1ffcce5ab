// The launcher's icon file: one 256 × 256 image at 32 bits per pixel, stored
// as a device-independent bitmap in an .ico file, made from a PNG or checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zorvex {

inline constexpr std::uint32_t icon_side = 256;
inline constexpr std::size_t icon_header_bytes = 6 + 16;  // ICONDIR and its one entry
inline constexpr std::size_t icon_bitmap_header_bytes = 40;
inline constexpr std::size_t icon_colour_bytes = icon_side * icon_side * 4;
inline constexpr std::size_t icon_mask_bytes = icon_side * (icon_side / 8);
inline constexpr std::size_t icon_image_bytes = icon_bitmap_header_bytes + icon_colour_bytes + icon_mask_bytes;
inline constexpr std::size_t icon_file_bytes = icon_header_bytes + icon_image_bytes;

// The .ico bytes for `input`: a square PNG of any size is scaled to
// 256 × 256 and converted; from an .ico the 256 × 256 image is taken, a
// 32-bit bitmap as it stands, a PNG converted. Anything else throws
// InputError naming the file, what is wrong and what to give instead.
std::string launcher_icon(const std::filesystem::path& input);

}  // namespace zorvex
