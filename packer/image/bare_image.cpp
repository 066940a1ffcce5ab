// Reading and checking the headers of a prebuilt launcher image: every field
// the writer relies on is checked here once, so that writing cannot go wrong.
#include "image/bare_image.h"

#include <algorithm>

#include "image/pe_format.h"

namespace zorvex {
namespace {

// Zero is ruled out first because it would pass the bit test. 512 & 511 is 0, so 512 passes; 768 &
// 767 leaves 512, so 768 fails.
bool is_power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Turns each failed check into a MalformedImage. The condition is computed before the call, so a
// check that guards a read must come earlier, in a previous call or further left in the same &&
// chain.
void require(bool condition, const char* problem) {
    if (!condition) throw MalformedImage(problem);
}

}  // namespace

// The pointer leads into `sections`, so it holds only while that vector is neither changed nor
// destroyed. If two sections share a name, the first in table order is returned.
const ImageSection* BareImage::section(std::string_view name) const {
    for (const ImageSection& section : sections) {
        if (section.name == name) return &section;
    }
    return nullptr;
}

// Checks run from the outside in: each header is proved to lie inside the file before its fields
// are read, and those fields then bound the next one. Nothing is returned unless every check
// passes.
BareImage read_bare_image(Bytes bytes) {
    BareImage image;
    const std::size_t size = bytes.size();
    // The 0x40 bytes cover the whole MZ header, including the pointer read next, and keep the
    // subtraction that bounds `pe` from wrapping below zero.
    require(size >= 0x40 && bytes[0] == 'M' && bytes[1] == 'Z', "not a Windows PE image (no MZ header)");
    const std::size_t pe = get_u32(bytes, pe::new_header_pointer);
    require(pe <= size - 4 - pe::coff_header_size && get_u32(bytes, pe) == 0x00004550, "no PE signature");
    const std::size_t coff = pe + pe::coff_header;
    const std::size_t optional = coff + pe::coff_header_size;
    const std::size_t optional_size = get_u16(bytes, coff + pe::optional_header_size);
    require(get_u16(bytes, coff + pe::machine) == pe::machine_x86_64, "not an x86-64 image");
    // The order matters: the size tests come first, so that the magic and the directory count are
    // read only when they lie inside the file.
    require(optional_size >= pe::directories + 16 * 8 && optional + optional_size <= size &&
                get_u16(bytes, optional + pe::magic) == pe::magic_pe32_plus &&
                get_u32(bytes, optional + pe::directory_count) >= 16,
            "no PE32+ optional header with 16 data directories");
    const std::uint16_t characteristics = get_u16(bytes, coff + pe::characteristics);
    require((characteristics & pe::characteristic_executable) && !(characteristics & pe::characteristic_dll),
            "not an executable program");

    image.coff_header = coff;
    image.optional_header = optional;
    image.section_table = optional + optional_size;
    image.section_alignment = get_u32(bytes, optional + pe::section_alignment);
    image.file_alignment = get_u32(bytes, optional + pe::file_alignment);
    // Settled before either alignment is used for rounding below.
    require(is_power_of_two(image.file_alignment) && is_power_of_two(image.section_alignment) &&
                image.file_alignment >= 512 && image.section_alignment >= image.file_alignment,
            "its section and file alignments are not powers of two from 512 on");
    const std::size_t headers_size = get_u32(bytes, optional + pe::headers_size);
    const std::size_t section_count = get_u16(bytes, coff + pe::section_count);
    require(headers_size <= size && image.section_table + section_count * pe::section_header_size <= headers_size,
            "its section table lies outside its headers");
    // The writer adds a section header in place, so a free slot must exist between the table and
    // the end of the headers.
    require(image.section_table + (section_count + 1) * pe::section_header_size <= headers_size,
            "its headers have no room for one more section");
    // Each directory entry is 8 bytes, an address and then a size; the 4 skips the address.
    const auto directory_size = [&](std::size_t index) { return get_u32(bytes, optional + pe::directories + index * 8 + 4); };
    require(directory_size(pe::resource_directory) == 0, "it has resources already");
    require(directory_size(pe::certificate_directory) == 0, "it is signed");
    require(get_u32(bytes, coff + pe::symbol_table) == 0, "it has a symbol table");

    // Both ends are 64-bit, so that sums of two 32-bit header fields cannot wrap and slip past the
    // checks.
    std::uint64_t data_end = headers_size, rva_end = pe::align_up(headers_size, image.section_alignment);
    for (std::size_t i = 0; i < section_count; ++i) {
        const std::size_t at = image.section_table + i * pe::section_header_size;
        ImageSection section;
        const auto* name = reinterpret_cast<const char*>(&bytes[at]);
        // A name that fills its whole field has no terminating zero, so the search is bounded by
        // the field's size.
        section.name.assign(name, std::find(name, name + pe::section_name_size, '\0'));
        section.virtual_size = get_u32(bytes, at + pe::section_virtual_size);
        section.virtual_address = get_u32(bytes, at + pe::section_virtual_address);
        section.raw_size = get_u32(bytes, at + pe::section_raw_size);
        section.raw_offset = get_u32(bytes, at + pe::section_raw_offset);
        require(section.virtual_address >= rva_end, "its sections overlap or are out of order");
        // The larger of the two sizes counts. With an alignment of 0x1000, a section at 0x1000
        // with virtual size 0x1234 and raw size 0x1400 ends at 0x2400, so the next may start at
        // 0x3000.
        rva_end = pe::align_up(std::uint64_t{section.virtual_address} + std::max(section.virtual_size, section.raw_size),
                           image.section_alignment);
        // A section without file data, such as zero-initialised memory, has no meaningful raw
        // offset to check.
        if (section.raw_size > 0) {
            require(section.raw_offset >= headers_size && std::uint64_t{section.raw_offset} + section.raw_size <= size,
                    "a section's data lies outside the file");
            data_end = std::max<std::uint64_t>(data_end, std::uint64_t{section.raw_offset} + section.raw_size);
        }
        image.sections.push_back(section);
    }
    // Bytes past the last section's data would be in the way of a section appended at the end of
    // the file.
    require(data_end == size, "data follows its sections");
    require(rva_end < 0xFFFFFFFFu, "its sections fill the address space");
    image.end_rva = static_cast<std::uint32_t>(rva_end);
    // Moved last, since every read above goes through `bytes`. The recorded positions are offsets,
    // not pointers, and so stay valid.
    image.bytes = std::move(bytes);
    return image;
}

}  // namespace zorvex
