// PNG decoding through libpng's transforms, which turn every colour type,
// depth and transparency chunk into 8-bit RGBA.
#include "image/png_image.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "platform/platform.h"
#include "base/text.h"

namespace zorvex {
namespace {

// libpng reports errors by longjmp. Each method below calls setjmp itself and
// makes only C calls after it, so a longjmp never skips a C++ destructor; it
// just makes the method return false with libpng's message kept in `error`.
class PngDecoder {
public:
    explicit PngDecoder(std::FILE* file) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) throw InternalError("libpng cannot allocate its decoder");
        png_init_io(png_, file);
    }
    ~PngDecoder() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    bool read_header(std::uint32_t& width, std::uint32_t& height) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_info(png_, info_);
        width = png_get_image_width(png_, info_);
        height = png_get_image_height(png_, info_);
        return true;
    }

    // Sets up the transforms to RGBA and checks that a row is width × 4 bytes.
    bool set_rgba_output(std::uint32_t width) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_expand(png_);  // palette → RGB, grey below 8 bits → 8, tRNS → alpha
        png_set_scale_16(png_);
        png_set_gray_to_rgb(png_);
        png_set_add_alpha(png_, 0xFF, PNG_FILLER_AFTER);  // only where no alpha exists yet
        png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        if (png_get_rowbytes(png_, info_) != std::size_t{width} * 4) png_error(png_, "unexpected row size after conversion to RGBA");
        return true;
    }

    bool read_rows(unsigned char** rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rows);
        png_read_end(png_, nullptr);
        return true;
    }

    const char* error() const { return error_; }

private:
    static void on_error(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
        std::snprintf(self->error_, sizeof self->error_, "%s", message);
        png_longjmp(png, 1);
    }
    // Warnings (an odd colour profile, say) do not stop the decoding.
    static void on_warning(png_structp, png_const_charp) {}

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char error_[256] = "unknown libpng error";
};

struct FileCloser {
    std::FILE* file;
    ~FileCloser() { std::fclose(file); }
};

// Decodes from `file`, at its start; `name` leads every message.
RgbaImage decode_png(std::FILE* file, const std::string& name, const PngSizeCheck& check_size) {
    unsigned char signature[8] = {};
    const std::size_t got = std::fread(signature, 1, sizeof signature, file);
    if (!has_png_signature(signature, got)) throw InputError(name + ": not a PNG image (no PNG signature)");
    std::rewind(file);

    PngDecoder decoder(file);
    const auto failed = [&] { return InputError(name + ": cannot decode the PNG image: " + decoder.error()); };
    RgbaImage image;
    if (!decoder.read_header(image.width, image.height)) throw failed();
    if (check_size) check_size(image.width, image.height);
    if (!decoder.set_rgba_output(image.width)) throw failed();

    const std::size_t row_bytes = std::size_t{image.width} * 4;
    image.pixels.resize(row_bytes * image.height);
    std::vector<unsigned char*> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + y * row_bytes;
    if (!decoder.read_rows(rows.data())) throw failed();
    return image;
}

}  // namespace

bool has_png_signature(const unsigned char* bytes, std::size_t size) {
    return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

RgbaImage read_png(const std::filesystem::path& path, const PngSizeCheck& check_size) {
    errno = 0;
    std::FILE* file = open_file(path, "rb");
    if (!file) throw InputError(quote(path) + ": cannot open: " + std::strerror(errno ? errno : EIO));
    const FileCloser closer{file};
    return decode_png(file, quote(path), check_size);
}

RgbaImage read_png(std::string_view bytes, const std::string& name, const PngSizeCheck& check_size) {
    std::FILE* file = bytes.empty() ? nullptr : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!file) throw InputError(name + ": not a PNG image (no PNG signature)");
    const FileCloser closer{file};
    return decode_png(file, name, check_size);
}

}  // namespace zorvex
