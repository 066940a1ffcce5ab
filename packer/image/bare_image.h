// A prebuilt x86-64 executable read into memory, checked to be one the image
// writer can extend: sections only, no resources, signature or appended data.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/little_endian.h"

namespace zorvex {

// Why the bytes are not such an image.
struct MalformedImage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ImageSection {
    std::string name;
    std::uint32_t virtual_address = 0, virtual_size = 0, raw_offset = 0, raw_size = 0;
};

struct BareImage {
    Bytes bytes;
    std::size_t coff_header = 0, optional_header = 0, section_table = 0;
    std::uint32_t section_alignment = 0, file_alignment = 0;
    std::uint32_t end_rva = 0;  // where a section after the last one may start
    std::vector<ImageSection> sections;

    // The section named `name`, or null.
    const ImageSection* section(std::string_view name) const;
};

// Throws MalformedImage saying what is wrong.
BareImage read_bare_image(Bytes bytes);

}  // namespace zorvex
