// PNG fixture writer. A libpng error here is a test failure: libpng's default
// handler prints its message and longjmps back into png_bytes.
#include "png_fixture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <map>
#include <vector>

namespace zorvex::testing {
namespace {

// Turns a pixel function into a PNG file held in a string. png_bytes first asks for each pixel,
// row by row, and collects samples in the shape's channel layout, building a palette on the way if
// the colour type needs one; pack_row then squeezes each row to the bit depth. Only after that
// does libpng come in, and it hands its output piece by piece to this callback, which finds the
// target string through the io pointer set in png_bytes.
void append_to_string(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Packs one row of samples (one per channel, 8-bit values) at the bit depth.
std::vector<png_byte> pack_row(const std::vector<std::uint32_t>& samples, int bit_depth) {
    std::vector<png_byte> row;
    if (bit_depth == 16) {
        for (const std::uint32_t v : samples) {
            row.push_back(static_cast<png_byte>(v));  // v × 257 has the same high and low byte
            row.push_back(static_cast<png_byte>(v));
        }
    } else if (bit_depth == 8) {
        row.assign(samples.begin(), samples.end());
    } else {
        const int per_byte = 8 / bit_depth;
        // Rounds up so that a partly filled last byte exists: 10 samples at depth 1 give (10 + 7)
        // / 8 = 2 bytes. The zero fill matters because samples are ORed in.
        row.assign((samples.size() + per_byte - 1) / per_byte, 0);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // PNG puts the leftmost sample in the highest bits: at depth 2, sample 0 is shifted by
            // 6, sample 1 by 4, sample 3 by 0.
            const int shift = 8 - bit_depth * (1 + static_cast<int>(i % per_byte));
            row[i / per_byte] |= static_cast<png_byte>(samples[i] << shift);
        }
    }
    return row;
}

}  // namespace

std::string png_bytes(const PngShape& shape, const PixelFunction& pixel) {
    // Rows of samples in the shape's channel layout, palette indices included.
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    std::map<Rgba, std::uint32_t> palette_index;
    std::vector<std::vector<png_byte>> rows;
    for (std::uint32_t y = 0; y < shape.height; ++y) {
        std::vector<std::uint32_t> samples;
        for (std::uint32_t x = 0; x < shape.width; ++x) {
            const Rgba p = pixel(x, y);
            switch (shape.colour_type) {
            case PNG_COLOR_TYPE_GRAY:
                // At depth 1 the grey values 0 and 255 become the samples 0 and 1.
                samples.push_back(shape.bit_depth == 1 ? p[0] / 255 : p[0]);
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA: samples.insert(samples.end(), {p[0], p[3]}); break;
            case PNG_COLOR_TYPE_RGB: samples.insert(samples.end(), {p[0], p[1], p[2]}); break;
            case PNG_COLOR_TYPE_RGB_ALPHA: samples.insert(samples.end(), {p[0], p[1], p[2], p[3]}); break;
            case PNG_COLOR_TYPE_PALETTE: {
                // The next free index is offered; a colour seen before keeps its old one. Colours
                // A, B, A give 0, 1, 0. Alpha is part of the key, so one RGB value with two alphas
                // takes two entries.
                const auto [at, added] = palette_index.try_emplace(p, static_cast<std::uint32_t>(palette.size()));
                if (added) {
                    palette.push_back({p[0], p[1], p[2]});
                    palette_alpha.push_back(p[3]);
                }
                samples.push_back(at->second);
                break;
            }
            }
        }
        rows.push_back(pack_row(samples, shape.bit_depth));
    }
    EXPECT_LE(palette.size(), 256u) << "too many colours for a palette fixture";

    std::string out;
    std::vector<png_bytep> row_pointers;
    // These point into the rows' own buffers, so rows must stay unchanged until the image is
    // written.
    for (auto& row : rows) row_pointers.push_back(row.data());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Has to come before the calls below, whose errors jump back here. Objects with destructors
    // are created above it, so the jump skips none of this function's.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, append_to_string, nullptr);
    png_set_IHDR(png, info, shape.width, shape.height, shape.bit_depth, shape.colour_type,
                 shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Only the palette branch fills these vectors, in step, so each colour has its alpha at the
    // same index.
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_set_tRNS(png, info, palette_alpha.data(), static_cast<int>(palette_alpha.size()), nullptr);
    }
    png_write_info(png, info);
    // Takes the whole image because libpng goes over the rows several times when interlacing.
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace zorvex::testing
