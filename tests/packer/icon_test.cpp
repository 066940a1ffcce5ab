// `zorvex-pack icon`: PNGs of every colour type and size to the launcher's
// bitmap icon, .ico files of several images, and refusals of what cannot be used.
#include <gtest/gtest.h>
#include <png.h>

#include "png_fixture.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// The sum of the parts laid out below: 22 bytes of directory, 40 of bitmap header, 262,144 of
// pixels and 8,192 of mask (256 rows of 32 bytes, one bit per pixel).
constexpr std::size_t ico_size = 270398;
constexpr std::size_t bitmap_at = 22;                // after ICONDIR and its one entry
constexpr std::size_t pixels_at = bitmap_at + 40;    // after BITMAPINFOHEADER
constexpr std::size_t mask_at = pixels_at + 262144;  // after 256 × 256 × 4 bytes

// Reads four bytes little-endian, highest byte first so that each shift makes room for the next.
// The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the bits
// already read. There is no bounds check: at + 3 must lie inside the string.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Overwrites four bytes in place, lowest byte first, the mirror of u32. It does not lengthen the
// string, so the four bytes must already exist.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Checks every pixel and mask bit of an icon against the picture it was made from.
void expect_icon_shows(const std::string& ico, const PixelFunction& pixel) {
    // All indexing below relies on this exact size, so it has to be settled first.
    ASSERT_EQ(ico.size(), ico_size);
    // Differences are counted and reported once at the end; an expectation per pixel could print
    // 65,536 failures for one wrong picture.
    std::size_t wrong_pixels = 0, wrong_mask_bits = 0;
    for (std::uint32_t y = 0; y < 256; ++y) {
        const std::uint32_t row = 255 - y;  // bottom-up
        for (std::uint32_t x = 0; x < 256; ++x) {
            const Rgba p = pixel(x, y);
            // For example, the top-left pixel (0, 0) is in stored row 255, at 62 + 255 × 256 × 4 =
            // 261,182.
            const std::size_t at = pixels_at + (row * 256 + x) * 4;
            // The file stores blue, green, red, alpha; indexes 2, 1, 0, 3 bring them into the
            // order of Rgba. All four are compared, so the colour under a fully transparent pixel
            // must survive as well.
            const Rgba stored = {static_cast<std::uint8_t>(ico[at + 2]), static_cast<std::uint8_t>(ico[at + 1]),
                                 static_cast<std::uint8_t>(ico[at]), static_cast<std::uint8_t>(ico[at + 3])};
            wrong_pixels += stored != p;
            // A mask row takes 32 bytes and its leftmost pixel is the highest bit: x = 10 is in
            // byte 1, shifted right by 5. A set bit means transparent.
            const bool mask_bit = (static_cast<unsigned char>(ico[mask_at + row * 32 + x / 8]) >> (7 - x % 8)) & 1;
            wrong_mask_bits += mask_bit != (p[3] == 0);
        }
    }
    EXPECT_EQ(wrong_pixels, 0u);
    EXPECT_EQ(wrong_mask_bits, 0u);
}

struct PngCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold just
    // letters, digits and underscores.
    std::string label;
    PngShape shape;
    // Serves both to draw the PNG and to check the icon, so it may return only colours that
    // `shape` can store without loss, such as equal red, green and blue for a grey type.
    PixelFunction pixel;
};

// GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const PngCase& test, std::ostream* out) { *out << test.label; }

// Keeps the lowest 8 bits, so 300 becomes 44. The explicit cast is needed because list
// initialisation refuses to narrow a 32-bit value silently.
std::uint8_t low(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

// Top-left quarter fully transparent, elsewhere alpha falls from 255 to 0
// along x: the mask must follow alpha 0 exactly, not a threshold.
Rgba colourful(std::uint32_t x, std::uint32_t y) {
    // Both arms are std::uint8_t so that the result stays one; a plain 0 would turn it into an
    // int. Outside the clear quarter, x = 254 has alpha 1 and must leave its mask bit clear, while
    // x = 255 has alpha 0 and must set it.
    return {low(x), low(y), low(x ^ y), x < 128 && y < 128 ? std::uint8_t{0} : low(255 - x)};
}
Rgba opaque(std::uint32_t x, std::uint32_t y) { return {low(x), low(y), low(x + y), 255}; }
Rgba grey(std::uint32_t x, std::uint32_t) { return {low(x), low(x), low(x), 255}; }
// Grey follows y and alpha follows x, so a mix-up of the two channels shows. Only column 0 is
// fully transparent.
Rgba grey_alpha(std::uint32_t x, std::uint32_t y) { return {low(y), low(y), low(y), low(x)}; }
Rgba black_white(std::uint32_t x, std::uint32_t y) {
    // Squares of 8 pixels: (8, 0) is white, (8, 8) is black again. Just 0 and 255 occur, the two
    // greys a depth of 1 bit can hold.
    const std::uint8_t v = (x / 8 + y / 8) % 2 ? 255 : 0;
    return {v, v, v, 255};
}
Rgba four_colours(std::uint32_t x, std::uint32_t y) {
    // Four colours are as many as a 2-bit palette index can address. Their alphas of 0, 128 and
    // 255 check that transparency is taken from the palette entry: (64, 0) is half transparent,
    // (128, 0) fully.
    static const Rgba colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {9, 8, 7, 255}};
    return colours[(x / 64 + y / 64) % 4];
}

class PngConversion : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngConversion, GivesTheSameBitmapForEveryColourType) {
    const PngCase& test = GetParam();
    ScratchFolder scratch;
    write_file(scratch / "in.png", png_bytes(test.shape, test.pixel));

    const RunResult result = run_packer({"icon", scratch / "in.png", "-o", scratch / "out.ico"});
    // Stops here on failure, since there may then be no output file to read.
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string ico = read_file(scratch / "out.ico");
    expect_icon_shows(ico, test.pixel);

    // The headers: one 256 × 256 entry of 270,376 bytes at 22; height 512 (two halves).
    EXPECT_EQ(ico.substr(0, 14), std::string("\0\0\1\0\1\0\0\0\0\0\1\0\40\0", 14));
    // The file without its 22 directory bytes: 270,398 - 22.
    EXPECT_EQ(u32(ico, 14), 270376u);
    EXPECT_EQ(u32(ico, 18), 22u);
    EXPECT_EQ(u32(ico, bitmap_at), 40u);
    EXPECT_EQ(u32(ico, bitmap_at + 4), 256u);
    EXPECT_EQ(u32(ico, bitmap_at + 8), 512u);
    EXPECT_EQ(u32(ico, bitmap_at + 12), 0x00200001u);  // 1 plane, 32 bits per pixel
    EXPECT_EQ(u32(ico, bitmap_at + 16), 0u);           // uncompressed
}

// Fields a shape does not name keep the defaults of PngShape. The 16-bit and interlaced cases
// reuse the picture of the plain one, so depth and row order in the PNG must make no difference to
// the 8-bit result.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngConversion,
    ::testing::Values(PngCase{"rgba8", {}, colourful},
                      PngCase{"rgba16", {.bit_depth = 16}, colourful},
                      PngCase{"rgba8_interlaced", {.interlaced = true}, colourful},
                      PngCase{"rgb8", {.colour_type = PNG_COLOR_TYPE_RGB}, opaque},
                      PngCase{"grey8", {.colour_type = PNG_COLOR_TYPE_GRAY}, grey},
                      PngCase{"grey1", {.colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1}, black_white},
                      PngCase{"grey_alpha8", {.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA}, grey_alpha},
                      PngCase{"palette_trns", {.colour_type = PNG_COLOR_TYPE_PALETTE}, four_colours},
                      PngCase{"palette_2bit", {.colour_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 2}, four_colours}),
    [](const auto& info) { return info.param.label; });

TEST(IconFromIco, ItsOwnOutputIsAcceptedUnchanged) {
    ScratchFolder scratch;
    write_file(scratch / "in.png", png_bytes({}, colourful));
    ASSERT_EQ(run_packer({"icon", scratch / "in.png", "-o", scratch / "a.ico"}).exit_status, 0);
    const RunResult again = run_packer({"icon", scratch / "a.ico", "-o", scratch / "b.ico"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    // Compared byte for byte: converting an icon a second time must change nothing, not even in
    // the headers.
    EXPECT_EQ(read_file(scratch / "b.ico"), read_file(scratch / "a.ico"));
}

// An .ico file holding `images` (side 256 is written as 0), in this order.
std::string ico_file(const std::vector<std::pair<int, std::string>>& images) {
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    std::string out("\0\0\1\0", 4);
    // The count is a 16-bit little-endian field whose high byte is fixed at 0, so at most 255
    // images can be described.
    out += {static_cast<char>(images.size()), '\0'};
    // Image data starts after the 6-byte header and 16 bytes per entry: at 22 for one image, at 54
    // for three.
    std::size_t offset = 6 + 16 * images.size();
    std::string data;
    for (const auto& [side, image] : images) {
        std::string entry(16, '\0');
        // Width and height are one byte each, which cannot hold 256.
        entry[0] = entry[1] = static_cast<char>(side == 256 ? 0 : side);
        entry[4] = 1;
        entry[6] = 32;
        put_u32(entry, 8, static_cast<std::uint32_t>(image.size()));
        // Must be computed before this image is appended, as data.size() is then the length of the
        // images before it. With a 1,128-byte image first of two, the second starts at 38 + 1,128
        // = 1,166.
        put_u32(entry, 12, static_cast<std::uint32_t>(offset + data.size()));
        out += entry;
        data += image;
    }
    return out + data;
}

// 16 × 16 and 48 × 48 bitmaps that must not be picked: any bytes will do.
const std::string small_bitmap(40 + 16 * 16 * 4 + 16 * 4, '\x11');
// Mask rows are padded to a multiple of 4 bytes: 48 pixels need 6 bytes and take 8, and 16 pixels
// need 2 and take 4.
const std::string medium_bitmap(40 + 48 * 48 * 4 + 48 * 8, '\x22');

TEST(IconFromIco, TakesThe256PixelImageAmongSeveralStoredAsBitmapOrPng) {
    ScratchFolder scratch;
    const std::string png = png_bytes({}, colourful);
    write_file(scratch / "in.png", png);
    ASSERT_EQ(run_packer({"icon", scratch / "in.png", "-o", scratch / "expected.ico"}).exit_status, 0);
    const std::string expected = read_file(scratch / "expected.ico");
    // Drops the directory and keeps the bare bitmap, which ico_file then places behind a directory
    // of its own.
    const std::string bitmap = expected.substr(bitmap_at);

    const std::pair<const char*, std::string> cases[] = {
        {"bitmap_last.ico", ico_file({{16, small_bitmap}, {48, medium_bitmap}, {256, bitmap}})},
        {"bitmap_first.ico", ico_file({{256, bitmap}, {16, small_bitmap}})},
        {"png_among_bitmaps.ico", ico_file({{16, small_bitmap}, {256, png}, {48, medium_bitmap}})},
        {"png_alone.ico", ico_file({{256, png}})},
    };
    for (const auto& [name, contents] : cases) {
        write_file(scratch / name, contents);
        const RunResult result = run_packer({"icon", scratch / name, "-o", scratch / "out.ico"});
        // The status matters besides the contents: out.ico from the previous case is still there,
        // and a run that wrote nothing would compare equal to it.
        EXPECT_EQ(result.exit_status, 0) << name << ": " << result.err;
        EXPECT_EQ(read_file(scratch / "out.ico"), expected) << name;
    }
}

// Four quadrants of one colour each: scaled by any factor, the middle of
// each quadrant keeps its colour exactly and the mask follows alpha 0.
Rgba quadrant(std::uint32_t x, std::uint32_t y, std::uint32_t side) {
    static const Rgba colours[4] = {{200, 30, 30, 255}, {30, 200, 30, 255}, {30, 30, 200, 128}, {0, 0, 0, 0}};
    // Multiplying before dividing keeps each index at 0 or 1 for odd sides too, provided x and y
    // are below side. With side 255, x = 127 gives 254 / 255 = 0 and x = 254 gives 508 / 255 = 1;
    // dividing by a halved side of 127 would give 2 there and run past the table.
    return colours[(x * 2 / side) + 2 * (y * 2 / side)];
}

TEST(IconFromPng, ASquarePictureOfAnySizeIsScaledTo256) {
    // Two sizes to enlarge, one just short of 256 that gives an uneven factor, and one to reduce.
    for (const std::uint32_t side : {16u, 48u, 255u, 1000u}) {
        ScratchFolder scratch;
        write_file(scratch / "in.png", png_bytes({.width = side, .height = side},
                                                 [side](auto x, auto y) { return quadrant(x, y, side); }));
        const RunResult result = run_packer({"icon", scratch / "in.png", "-o", scratch / "out.ico"});
        ASSERT_EQ(result.exit_status, 0) << side << ": " << result.err;
        const std::string ico = read_file(scratch / "out.ico");
        ASSERT_EQ(ico.size(), ico_size) << side;
        // Points in the middle of each quadrant of the 256 × 256 result. Pixels near the borders
        // may be blended by the scaling, so the whole picture cannot be compared exactly.
        for (const auto& [x, y] : {std::pair{64u, 64u}, {192u, 64u}, {64u, 192u}, {192u, 192u}}) {
            // Same bottom-up layout as in expect_icon_shows: (64, 64) is at 62 + (191 × 256 + 64)
            // × 4 = 195,902.
            const std::size_t at = pixels_at + ((255 - y) * 256 + x) * 4;
            const Rgba expected = quadrant(x, y, 256);
            const Rgba stored = {static_cast<std::uint8_t>(ico[at + 2]), static_cast<std::uint8_t>(ico[at + 1]),
                                 static_cast<std::uint8_t>(ico[at]), static_cast<std::uint8_t>(ico[at + 3])};
            EXPECT_EQ(stored, expected) << side << " at " << x << "," << y;
            const bool mask_bit = (static_cast<unsigned char>(ico[mask_at + (255 - y) * 32 + x / 8]) >> (7 - x % 8)) & 1;
            EXPECT_EQ(mask_bit, expected[3] == 0) << side << " at " << x << "," << y;
        }
    }
}

struct RefusedIcon {
    std::string label;
    std::string file_name;
    // A function, because the good icon it may start from exists only once the test has run the
    // packer; cases that build their own bytes ignore the argument.
    std::function<std::string(const std::string& good_ico)> contents;
    std::string message_part;
};

void PrintTo(const RefusedIcon& test, std::ostream* out) { *out << test.label; }

// Takes the bytes by value, so the patch lands in a copy and the good icon the case was given
// stays as it was.
std::string with_u32(std::string bytes, std::size_t at, std::uint32_t value) {
    put_u32(bytes, at, value);
    return bytes;
}

class IconRefusal : public ::testing::TestWithParam<RefusedIcon> {};

TEST_P(IconRefusal, NamesTheFileAndWritesNothing) {
    const RefusedIcon& test = GetParam();
    ScratchFolder scratch;
    write_file(scratch / "good.png", png_bytes({}, colourful));
    ASSERT_EQ(run_packer({"icon", scratch / "good.png", "-o", scratch / "good.ico"}).exit_status, 0);
    write_file(scratch / test.file_name, test.contents(read_file(scratch / "good.ico")));

    const RunResult result = run_packer({"icon", scratch / test.file_name, "-o", scratch / "out.ico"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find((scratch / test.file_name).string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(test.message_part), std::string::npos) << result.err;
    // The good icon was written under another name, so an out.ico here could come only from the
    // refused run.
    EXPECT_FALSE(fs::exists(scratch / "out.ico"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IconRefusal,
    ::testing::Values(
        RefusedIcon{"png_255x256", "narrow.png", [](auto&) { return png_bytes({.width = 255}, opaque); },
                    "255 × 256 pixels; an icon must be square: crop or pad it"},
        RefusedIcon{"png_too_large", "huge.png",
                    [](auto&) {
                        // One bit per pixel keeps this big picture cheap: a row packs into 513
                        // bytes instead of the 16,400 that 8-bit RGBA would take.
                        return png_bytes({.width = 4100, .height = 4100, .colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1},
                                         black_white);
                    },
                    "4100 × 4100 pixels; scale it to 256 × 256 first"},
        RefusedIcon{"text_named_png", "icon.png", [](auto&) { return std::string("just text\n"); },
                    "neither a PNG image nor a Windows icon"},
        RefusedIcon{"truncated_png", "cut.png", [](auto&) { return png_bytes({}, colourful).substr(0, 300); },
                    "cannot decode the PNG image"},
        RefusedIcon{"ico_without_256", "small.ico",
                    [](auto&) { return ico_file({{16, small_bitmap}, {48, medium_bitmap}}); },
                    "it holds no 256 × 256 image, only 16 × 16, 48 × 48; give a square PNG"},
        RefusedIcon{"ico_no_images", "empty.ico", [](auto&) { return std::string("\0\0\1\0\0\0", 6); },
                    "it holds no image"},
        RefusedIcon{"ico_directory_cut_short", "short.ico",
                    [](const std::string& good) {
                        // 20 bytes hold the 6-byte header and 14 bytes of the first entry. With
                        // the count raised to 2 the directory would need 6 + 2 × 16 = 38.
                        std::string ico = good.substr(0, 20);
                        ico[4] = 2;
                        return ico;
                    },
                    "too short for its directory of 2 images"},
        RefusedIcon{"ico_24_bits", "rgb.ico",
                    [](const std::string& good) { return with_u32(good, bitmap_at + 12, 0x00180001); },
                    "its 256 × 256 image: the bitmap's bits per pixel is 24, not 32"},
        RefusedIcon{"ico_png_not_square", "packed.ico",
                    [](auto&) { return ico_file({{256, png_bytes({.width = 256, .height = 200}, opaque)}}); },
                    "(its PNG image): the PNG image is 256 × 200 pixels; an icon must be square"},
        RefusedIcon{"ico_height_256", "half.ico",
                    [](const std::string& good) { return with_u32(good, bitmap_at + 8, 256); },
                    "bitmap height (colour and mask halves) is 256, not 512"},
        RefusedIcon{"ico_cut_short", "cut.ico", [](const std::string& good) { return good.substr(0, 1000); },
                    "its 256 × 256 image lies beyond the end of the file (1000 bytes long)"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace zorvex::testing
