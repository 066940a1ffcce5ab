// Converting a PNG into the launcher's icon form, and checking that an .ico
// given instead already has that form, field by field.
#include "icon.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "errors.h"
#include "file_reader.h"
#include "png_image.h"
#include "text.h"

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

// What keeps an .ico file of `file_size` bytes, whose first bytes (at most
// icon_file_bytes) are `bytes`, from being the launcher's icon.
std::optional<std::string> icon_problem(const std::string& bytes, std::uint64_t file_size) {
    const auto expect = [](std::uint32_t found, std::uint32_t wanted, const char* what) -> std::optional<std::string> {
        if (found == wanted) return std::nullopt;
        return std::string(what) + " is " + std::to_string(found) + ", not " + std::to_string(wanted);
    };
    if (bytes.size() < icon_header_bytes) return "it is too short for an icon directory (" + std::to_string(file_size) + " bytes)";
    if (get_u16(bytes, 0) != 0 || get_u16(bytes, 2) != 1) return std::string("it does not start with an icon directory");
    const std::uint16_t count = get_u16(bytes, 4);
    if (count != 1) return "it holds " + std::to_string(count) + " images; the launcher's icon holds exactly one";

    const auto width = static_cast<unsigned char>(bytes[6]), height = static_cast<unsigned char>(bytes[7]);
    if (width != 0 || height != 0) {
        return "its image is " + std::to_string(width == 0 ? 256 : width) + " × " +
               std::to_string(height == 0 ? 256 : height) + " pixels, not 256 × 256";
    }
    for (const auto& problem : {expect(static_cast<unsigned char>(bytes[8]), 0, "the directory's colour count"),
                                expect(static_cast<unsigned char>(bytes[9]), 0, "the directory's reserved byte"),
                                expect(get_u16(bytes, 10), 1, "the directory's plane count"),
                                expect(get_u16(bytes, 12), 32, "the directory's bits per pixel"),
                                expect(get_u32(bytes, 14), icon_image_bytes, "the directory's image size"),
                                expect(get_u32(bytes, 18), icon_header_bytes, "the directory's image offset")}) {
        if (problem) return problem;
    }
    if (file_size != icon_file_bytes) {
        return "the file is " + std::to_string(file_size) + " bytes long, not " + std::to_string(icon_file_bytes);
    }

    const std::size_t at = icon_header_bytes;
    if (bytes.compare(at, 4, "\x89PNG") == 0) return std::string("its image is PNG-compressed; it must be a bitmap (convert the PNG with zorvex-pack icon)");
    const std::uint32_t image_size = get_u32(bytes, at + 20);
    for (const auto& problem : {expect(get_u32(bytes, at), icon_bitmap_header_bytes, "the bitmap header size"),
                                expect(get_u32(bytes, at + 4), icon_side, "the bitmap width"),
                                expect(get_u32(bytes, at + 8), icon_side * 2, "the bitmap height (colour and mask halves)"),
                                expect(get_u16(bytes, at + 12), 1, "the bitmap's plane count"),
                                expect(get_u16(bytes, at + 14), 32, "the bitmap's bits per pixel"),
                                expect(get_u32(bytes, at + 16), 0, "the bitmap compression (0 is uncompressed)"),
                                expect(get_u32(bytes, at + 32), 0, "the bitmap's palette size")}) {
        if (problem) return problem;
    }
    if (image_size != 0 && image_size != icon_colour_bytes && image_size != icon_colour_bytes + icon_mask_bytes) {
        return "the bitmap's image size is " + std::to_string(image_size) + ", which fits neither its pixels nor its mask";
    }
    return std::nullopt;
}

}  // namespace

std::string launcher_icon(const std::filesystem::path& input) {
    FileReader file(input);
    const std::vector<unsigned char> start = file.read_exact(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 8)));

    if (has_png_signature(start.data(), start.size())) {
        const RgbaImage image = read_png(input, [&](std::uint32_t width, std::uint32_t height) {
            if (width != icon_side || height != icon_side) {
                throw InputError(quote(input) + ": the PNG image is " + std::to_string(width) + " × " +
                                 std::to_string(height) + " pixels; the launcher's icon must be 256 × 256 (scale it first)");
            }
        });
        return icon_from_rgba(image);
    }
    if (start.size() >= 4 && start[0] == 0 && start[1] == 0 && start[2] == 1 && start[3] == 0) {
        // A file larger than the one valid size is refused without being read whole.
        const std::vector<unsigned char> data =
            file.read_exact(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), icon_file_bytes)));
        const std::string bytes(data.begin(), data.end());
        if (const auto problem = icon_problem(bytes, file.size())) {
            throw InputError(quote(input) + ": not an icon the launcher can carry: " + *problem +
                             " (it needs one 256 × 256 image, 32 bits per pixel, stored as a bitmap)");
        }
        return bytes;
    }
    throw InputError(quote(input) + ": neither a PNG image nor a Windows icon (.ico) file");
}

}  // namespace zorvex
