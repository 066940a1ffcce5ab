// PNG decoding with stb_image, compiled into the packer on every host (see
// stb_implementations.cpp), so that the same file gives the same pixels on
// Linux and on Windows: every colour type, depth and transparency chunk
// becomes 8-bit RGBA.
#include "image/png_image.h"

#include <stb_image.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/errors.h"
#include "base/text.h"
#include "platform/file_reader.h"

namespace zorvex {
namespace {

// Beyond any PNG of the largest picture an icon is made from.
constexpr std::uint64_t max_png_bytes = std::uint64_t{256} << 20;

struct StbFree {
    void operator()(void* pixels) const { stbi_image_free(pixels); }
};

// 16-bit samples rounded to the nearest 8-bit value (libpng's accurate
// scaling), not cut to their high byte.
std::uint8_t scale_16_to_8(std::uint16_t sample) { return static_cast<std::uint8_t>((sample * 255u + 32767u) / 65535u); }

RgbaImage decode_png(std::string_view bytes, const std::string& name, const PngSizeCheck& check_size) {
    if (!has_png_signature(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
        throw InputError(name + ": not a PNG image (no PNG signature)");
    }
    const auto data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    const auto failed = [&] { return InputError(name + ": cannot decode the PNG image: " + stbi_failure_reason()); };
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels)) throw failed();
    if (check_size) check_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));

    RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    const std::size_t samples = std::size_t{image.width} * image.height * 4;
    if (stbi_is_16_bit_from_memory(data, length)) {
        const std::unique_ptr<stbi_us, StbFree> pixels(stbi_load_16_from_memory(data, length, &width, &height, &channels, 4));
        if (!pixels) throw failed();
        image.pixels.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) image.pixels[i] = scale_16_to_8(pixels.get()[i]);
    } else {
        const std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(data, length, &width, &height, &channels, 4));
        if (!pixels) throw failed();
        image.pixels.assign(pixels.get(), pixels.get() + samples);
    }
    return image;
}

}  // namespace

bool has_png_signature(const unsigned char* bytes, std::size_t size) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::equal(signature, signature + 8, bytes);
}

RgbaImage read_png(const std::filesystem::path& path, const PngSizeCheck& check_size) {
    FileReader file(path);
    if (file.size() > max_png_bytes) {
        throw InputError(quote(path) + ": the PNG file is " + std::to_string(file.size()) + " bytes long, more than " +
                         std::to_string(max_png_bytes >> 20) + " MiB");
    }
    const std::vector<unsigned char> bytes = file.read_exact(0, static_cast<std::size_t>(file.size()));
    return decode_png({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, quote(path), check_size);
}

RgbaImage read_png(std::string_view bytes, const std::string& name, const PngSizeCheck& check_size) {
    return decode_png(bytes, name, check_size);
}

}  // namespace zorvex
