// The launcher's icon made from a square PNG (scaled with stb's resizer) or
// from the 256 × 256 image of an .ico file, bitmap or PNG.
#include "image/icon.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/errors.h"
#include "platform/file_reader.h"
#include "image/png_image.h"
#include "base/text.h"

namespace zorvex {
namespace {

void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t get_u16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::string icon_file_header() {
    std::string out;
    put_u16(out, 0);  // reserved
    put_u16(out, 1);  // an icon, not a cursor
    put_u16(out, 1);  // one image
    out.push_back(0);  // width 0 means 256
    out.push_back(0);  // height 0 means 256
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    put_u16(out, 1);   // planes
    put_u16(out, 32);  // bits per pixel
    put_u32(out, icon_image_bytes);
    put_u32(out, icon_header_bytes);
    return out;
}

// The colour half is BGRA, bottom row first. The AND mask has a 1 bit where
// alpha is 0: Windows draws 32-bit icons by their alpha and ignores the mask,
// but the few paths that draw with the mask alone then still leave the fully
// transparent parts of the picture out instead of painting a square.
std::string icon_from_rgba(const RgbaImage& image) {
    std::string out = icon_file_header();
    put_u32(out, icon_bitmap_header_bytes);
    put_u32(out, icon_side);
    put_u32(out, icon_side * 2);  // colour and mask halves
    put_u16(out, 1);              // planes
    put_u16(out, 32);             // bits per pixel
    put_u32(out, 0);              // BI_RGB
    put_u32(out, icon_colour_bytes + icon_mask_bytes);
    for (int i = 0; i < 4; ++i) put_u32(out, 0);  // resolution and palette counts

    std::string mask(icon_mask_bytes, '\0');
    for (std::uint32_t row = 0; row < icon_side; ++row) {
        const std::uint32_t y = icon_side - 1 - row;
        const unsigned char* pixel = image.pixels.data() + std::size_t{y} * icon_side * 4;
        for (std::uint32_t x = 0; x < icon_side; ++x, pixel += 4) {
            out.push_back(static_cast<char>(pixel[2]));
            out.push_back(static_cast<char>(pixel[1]));
            out.push_back(static_cast<char>(pixel[0]));
            out.push_back(static_cast<char>(pixel[3]));
            if (pixel[3] == 0) mask[row * (icon_side / 8) + x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
    }
    return out + mask;
}

// What keeps `image`, the 256 × 256 entry of an .ico file, from being the
// launcher's bitmap as it stands.
std::optional<std::string> bitmap_problem(const std::string& image) {
    const auto expect = [](std::uint32_t found, std::uint32_t wanted, const char* what) -> std::optional<std::string> {
        if (found == wanted) return std::nullopt;
        return std::string(what) + " is " + std::to_string(found) + ", not " + std::to_string(wanted);
    };
    if (image.size() < icon_bitmap_header_bytes) return "it is " + std::to_string(image.size()) + " bytes long, too short for a bitmap";
    const std::uint32_t image_size = get_u32(image, 20);
    for (const auto& problem : {expect(get_u32(image, 0), icon_bitmap_header_bytes, "the bitmap header size"),
                                expect(get_u32(image, 4), icon_side, "the bitmap width"),
                                expect(get_u32(image, 8), icon_side * 2, "the bitmap height (colour and mask halves)"),
                                expect(get_u16(image, 12), 1, "the bitmap's plane count"),
                                expect(get_u16(image, 14), 32, "the bitmap's bits per pixel"),
                                expect(get_u32(image, 16), 0, "the bitmap compression (0 is uncompressed)"),
                                expect(get_u32(image, 32), 0, "the bitmap's palette size"),
                                expect(image.size(), icon_image_bytes, "its size in bytes")}) {
        if (problem) return problem;
    }
    if (image_size != 0 && image_size != icon_colour_bytes && image_size != icon_colour_bytes + icon_mask_bytes) {
        return "the bitmap's image size is " + std::to_string(image_size) + ", which fits neither its pixels nor its mask";
    }
    return std::nullopt;
}

constexpr std::uint32_t max_png_side = 4096;
constexpr std::uint64_t max_ico_bytes = 16 << 20;
constexpr const char* what_an_icon_needs =
    "give a square PNG (any size; it is scaled to 256 × 256) or an .ico holding a 256 × 256 image at 32 bits "
    "per pixel, stored as a bitmap or as PNG";

// A square picture of any size, as the launcher's icon; `name` leads the
// message that refuses any other.
std::string icon_from_png(const std::function<RgbaImage(const PngSizeCheck&)>& read, const std::string& name) {
    const RgbaImage image = read([&](std::uint32_t width, std::uint32_t height) {
        const std::string size = std::to_string(width) + " × " + std::to_string(height) + " pixels";
        if (width != height) {
            throw InputError(name + ": the PNG image is " + size +
                             "; an icon must be square: crop or pad it to a square first (it is then scaled to 256 × 256)");
        }
        if (width > max_png_side) {
            throw InputError(name + ": the PNG image is " + size + "; scale it to 256 × 256 first (at most " +
                             std::to_string(max_png_side) + " × " + std::to_string(max_png_side) + " is scaled here)");
        }
    });
    if (image.width == icon_side) return icon_from_rgba(image);
    // Alpha-weighted filtering in linear light, so that transparent pixels
    // do not bleed their colour into the edges of the picture.
    RgbaImage scaled{icon_side, icon_side, std::vector<unsigned char>(icon_colour_bytes)};
    if (!stbir_resize_uint8_srgb(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
                                 scaled.pixels.data(), icon_side, icon_side, 0, 4, 3, 0)) {
        throw InternalError(name + ": the image could not be scaled to 256 × 256");
    }
    return icon_from_rgba(scaled);
}

std::string shown_side(unsigned char side) { return std::to_string(side == 0 ? 256 : side); }

// The 256 × 256 image of an .ico file: a 32-bit bitmap is taken as it
// stands, a PNG is decoded; the file's other images are left out.
std::string icon_from_ico(FileReader& file) {
    const std::string name = quote(file.path());
    const auto refuse = [&](const std::string& problem) {
        return InputError(name + ": not an icon the launcher can use: " + problem + "; " + what_an_icon_needs);
    };
    if (file.size() > max_ico_bytes) throw refuse("it is " + std::to_string(file.size()) + " bytes long, more than 16 MiB");
    const std::vector<unsigned char> data = file.read_exact(0, static_cast<std::size_t>(file.size()));
    const std::string bytes(data.begin(), data.end());
    if (bytes.size() < 6 || get_u16(bytes, 0) != 0 || get_u16(bytes, 2) != 1) {
        throw refuse("it does not start with an icon directory");
    }
    const std::uint16_t count = get_u16(bytes, 4);
    const std::size_t directory_end = 6 + std::size_t{count} * 16;
    if (count == 0) throw refuse("it holds no image");
    if (bytes.size() < directory_end) {
        throw refuse("the file is " + std::to_string(bytes.size()) + " bytes long, too short for its directory of " +
                     std::to_string(count) + " images");
    }

    std::string sizes;
    std::optional<std::string> unusable;
    for (std::size_t entry = 6; entry < directory_end; entry += 16) {
        const auto width = static_cast<unsigned char>(bytes[entry]), height = static_cast<unsigned char>(bytes[entry + 1]);
        sizes += (sizes.empty() ? "" : ", ") + shown_side(width) + " × " + shown_side(height);
        if (width != 0 || height != 0) continue;
        const std::uint64_t size = get_u32(bytes, entry + 8), offset = get_u32(bytes, entry + 12);
        if (offset + size > bytes.size()) {
            unusable = "its 256 × 256 image lies beyond the end of the file (" + std::to_string(bytes.size()) + " bytes long)";
            continue;
        }
        const std::string image = bytes.substr(offset, size);
        if (has_png_signature(reinterpret_cast<const unsigned char*>(image.data()), image.size())) {
            const std::string png_name = name + " (its PNG image)";
            return icon_from_png([&](const PngSizeCheck& check) { return read_png(image, png_name, check); }, png_name);
        }
        if (!(unusable = bitmap_problem(image))) return icon_file_header() + image;
        unusable = "its 256 × 256 image: " + *unusable;
    }
    if (unusable) throw refuse(*unusable);
    throw refuse("it holds no 256 × 256 image, only " + sizes);
}

}  // namespace

std::string launcher_icon(const std::filesystem::path& input) {
    FileReader file(input);
    const std::vector<unsigned char> start = file.read_exact(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 8)));

    if (has_png_signature(start.data(), start.size())) {
        return icon_from_png([&](const PngSizeCheck& check) { return read_png(input, check); }, quote(input));
    }
    if (start.size() >= 4 && start[0] == 0 && start[1] == 0 && start[2] == 1 && start[3] == 0) return icon_from_ico(file);
    throw InputError(quote(input) + ": neither a PNG image nor a Windows icon (.ico) file");
}

}  // namespace zorvex
