// Minimal PE writer: DOS stub header, COFF and optional headers, one section
// at RVA 0x1000 holding the export directory, the import tables and/or the
// resource tree.
#include "pe_builder.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "resources/build_constants_layout.h"

namespace zorvex::testing {
namespace {

// Builds small PE images in memory as byte strings. Tables are appended to a single section
// string, and the RVA each append returns is patched into directories reserved earlier. build_pe
// runs the helpers in a fixed order, because the export and resource sizes are taken from how far
// the section has grown. It then pads the section, writes the headers into a separate 0x200-byte
// string and joins the two, with an optional second section last. launcher_image feeds a constants
// block through the same path as that second section.
constexpr std::uint32_t section_rva = 0x1000;
constexpr std::uint32_t section_file_offset = 0x200;
// Lies below section_rva, so it can never fall in the export directory's range, where a loader
// would read the address as a forwarder string.
constexpr std::uint32_t code_rva = 0x800;  // where exported functions "are": outside the export directory

// Writes the low 16 bits in little-endian order and grows the buffer with zeros if the field lies
// past its end. A wrong offset therefore lengthens the string instead of failing.
void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

// Returns an RVA, not an offset, so callers subtract section_rva before patching the bytes.
// Positions stay valid when the string reallocates, which pointers into it would not.
std::uint32_t append(std::string& section, const std::string& data) {
    const auto at = static_cast<std::uint32_t>(section.size());
    section += data;
    return section_rva + at;
}

// Export directory, address table, name pointers, ordinals and the names;
// a forwarder's address is its text, inside the export directory.
std::uint32_t add_exports(std::string& section, std::vector<std::string> names,
                          const std::vector<std::pair<std::string, std::string>>& forwarders) {
    // Forwarders go after the plain names, so index i belongs to a forwarder exactly when i >=
    // plain.
    for (const auto& forwarder : forwarders) names.push_back(forwarder.first);
    const auto count = static_cast<std::uint32_t>(names.size());
    const std::uint32_t directory = append(section, std::string(40, '\0'));
    const std::uint32_t functions = append(section, std::string(4 * count, '\0'));
    const std::uint32_t name_pointers = append(section, std::string(4 * count, '\0'));
    const std::uint32_t ordinals = append(section, std::string(2 * count, '\0'));
    // The length 12 counts the 11 characters plus the terminating zero.
    const std::uint32_t library_name = append(section, std::string("fixture.dll", 12));
    const std::size_t plain = count - forwarders.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address =
            i < plain ? code_rva : append(section, forwarders[i - plain].second + '\0');
        put32(section, functions - section_rva + 4 * i, address);
        put32(section, name_pointers - section_rva + 4 * i, append(section, names[i] + '\0'));
        // The ordinal table holds zero-based indexes into the address table; the base of 1 written
        // below makes index 0 ordinal 1.
        put16(section, ordinals - section_rva + 2 * i, i);
    }
    const std::size_t at = directory - section_rva;
    put32(section, at + 12, library_name);
    put32(section, at + 16, 1);
    put32(section, at + 20, count);
    put32(section, at + 24, count);
    put32(section, at + 28, functions);
    put32(section, at + 32, name_pointers);
    put32(section, at + 36, ordinals);
    return directory;
}

// One import descriptor's tables (names, addresses) and names; returns the
// RVAs of the DLL's name, the name table and the address table.
std::array<std::uint32_t, 3> add_import_tables(std::string& section, const PeImport& import, bool pe32_plus) {
    const std::uint32_t width = pe32_plus ? 8 : 4;
    const std::uint32_t name = append(section, import.dll + '\0');
    // One slot more than there are functions: the last stays zero and ends both tables.
    const auto slots = static_cast<std::uint32_t>(import.functions.size() + 1);
    const std::uint32_t names = append(section, std::string(width * slots, '\0'));
    const std::uint32_t addresses = append(section, std::string(width * slots, '\0'));
    for (std::size_t i = 0; i < import.functions.size(); ++i) {
        const std::string& function = import.functions[i];
        std::uint32_t low = 0, high = 0;
        if (function.starts_with('#')) {
            // "#17" imports by ordinal: the number goes in the low half and the top bit of the
            // entry is set. That gives 0x80000011 in PE32, while in PE32+ the flag is bit 63 and
            // so lands in the high half. stoul throws if no number follows the '#'.
            low = static_cast<std::uint32_t>(std::stoul(function.substr(1)));
            (pe32_plus ? high : low) |= 0x80000000;
        } else {
            low = append(section, std::string(2, '\0') + function + '\0');  // hint, name
        }
        // Both tables start with the same entries, as in an unbound file; a loader later
        // overwrites the address table with resolved addresses.
        for (const std::uint32_t table : {names, addresses}) {
            put32(section, table - section_rva + width * i, low);
            if (pe32_plus) put32(section, table - section_rva + width * i + 4, high);
        }
    }
    return {name, names, addresses};
}

// The import directory (20-byte descriptors) or the delay-load directory
// (32-byte ones, RVA based), each ending in a zero descriptor.
std::pair<std::uint32_t, std::uint32_t> add_imports(std::string& section, const std::vector<PeImport>& imports,
                                                    bool delay_loaded, bool pe32_plus) {
    std::vector<const PeImport*> chosen;
    for (const PeImport& import : imports) {
        if (import.delay_loaded == delay_loaded) chosen.push_back(&import);
    }
    // A zero RVA and size mark the data directory as absent.
    if (chosen.empty()) return {0, 0};
    const std::uint32_t descriptor_size = delay_loaded ? 32 : 20;
    const auto size = static_cast<std::uint32_t>(descriptor_size * (chosen.size() + 1));
    // All descriptors are reserved before any table is appended, since they must be contiguous.
    // Two ordinary imports take 20 * 3 = 60 bytes, the last 20 being the zero descriptor.
    const std::uint32_t directory = append(section, std::string(size, '\0'));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const auto [name, names, addresses] = add_import_tables(section, *chosen[i], pe32_plus);
        const std::size_t at = directory - section_rva + descriptor_size * i;
        if (delay_loaded) {
            put32(section, at, 1);  // RVA based
            put32(section, at + 4, name);
            put32(section, at + 8, append(section, std::string(8, '\0')));  // module handle
            put32(section, at + 12, addresses);
            put32(section, at + 16, names);
        } else {
            put32(section, at, names);
            put32(section, at + 12, name);
            put32(section, at + 16, addresses);
        }
    }
    return {directory, size};
}

// Writes many import descriptors that share one DLL name and one run of identical entries, so the
// listed imports can far outnumber the bytes stored. Each descriptor uses the same start for its
// name and address tables.
std::pair<std::uint32_t, std::uint32_t> add_shared_name_table(std::string& section, const SharedNameTable& shared,
                                                              bool pe32_plus) {
    const std::uint32_t width = pe32_plus ? 8 : 4;
    const std::uint32_t size = 20 * (shared.descriptors + 1);
    const std::uint32_t directory = append(section, std::string(size, '\0'));
    const std::uint32_t name = append(section, shared.dll + '\0');
    std::uint32_t low = 0, high = 0;
    if (shared.function.starts_with('#')) {
        low = static_cast<std::uint32_t>(std::stoul(shared.function.substr(1)));
        (pe32_plus ? high : low) |= 0x80000000;
    } else {
        low = append(section, std::string(2, '\0') + shared.function + '\0');  // hint, name
    }
    std::string entry(width, '\0');
    put32(entry, 0, low);
    if (pe32_plus) put32(entry, 4, high);
    std::string entries;
    for (std::uint32_t i = 0; i < shared.entries; ++i) entries += entry;
    const std::uint32_t table = append(section, entries + std::string(width, '\0'));
    for (std::uint32_t i = 0; i < shared.descriptors; ++i) {
        // Each descriptor starts stagger entries after the previous one, clamped to the
        // terminator. With 3 entries, stagger 2 and 3 descriptors, the starts are entries 0, 2 and
        // 3, listing 3, 1 and 0 functions. A stagger of 0 gives them all the full list.
        const std::uint32_t start = table + width * std::min(i * shared.stagger, shared.entries);
        put32(section, directory - section_rva + 20 * i, start);       // name table
        put32(section, directory - section_rva + 20 * i + 12, name);
        put32(section, directory - section_rva + 20 * i + 16, start);  // address table
    }
    return {directory, size};
}

// Type 10 -> id 27 -> language 0x409 -> data entry -> content.
std::uint32_t add_resource_27(std::string& section, const std::string& content) {
    const std::uint32_t root = append(section, std::string(16 + 8, '\0'));
    const std::uint32_t id_directory = append(section, std::string(16 + 8, '\0'));
    const std::uint32_t language_directory = append(section, std::string(16 + 8, '\0'));
    const std::uint32_t data_entry = append(section, std::string(16, '\0'));
    const std::uint32_t data = append(section, content);
    // Fills a directory that has a single id entry. Targets are stored relative to the root, and
    // the top bit, which marks a subdirectory, survives the subtraction: with root 0x1000 and a
    // child at 0x1018, 0x80001018 becomes 0x80000018.
    const auto directory = [&](std::uint32_t rva, std::uint32_t id, std::uint32_t target) {
        put16(section, rva - section_rva + 14, 1);  // one id entry
        put32(section, rva - section_rva + 16, id);
        put32(section, rva - section_rva + 20, target - root);
    };
    directory(root, 10, 0x80000000 | id_directory);
    directory(id_directory, 27, 0x80000000 | language_directory);
    directory(language_directory, 0x409, data_entry);
    // Unlike the tree's links, the data entry holds a real RVA, so root is not subtracted.
    put32(section, data_entry - section_rva, data);
    put32(section, data_entry - section_rva + 4, static_cast<std::uint32_t>(content.size()));
    return root;
}

}  // namespace

std::string build_pe(const PeShape& shape) {
    std::string section;
    std::uint32_t export_rva = 0, export_size = 0, resource_rva = 0, resource_size = 0;
    // Exports must be added first: export_size is the whole section so far, which puts the
    // forwarder strings inside the directory's range.
    if (!shape.exports.empty() || !shape.forwarders.empty()) {
        export_rva = add_exports(section, shape.exports, shape.forwarders);
        export_size = static_cast<std::uint32_t>(section.size());
    }
    // A shared name table replaces the ordinary imports; delay-loaded ones from shape.imports are
    // still written below.
    const auto [import_rva, import_size] =
        shape.shared_name_table ? add_shared_name_table(section, *shape.shared_name_table, shape.pe32_plus)
                                : add_imports(section, shape.imports, false, shape.pe32_plus);
    const auto [delay_rva, delay_size] = add_imports(section, shape.imports, true, shape.pe32_plus);
    if (shape.resource_27) {
        resource_rva = add_resource_27(section, *shape.resource_27);
        // Measured from the root to the current end, so it has to be taken before the CLR header
        // is appended.
        resource_size = static_cast<std::uint32_t>(section_rva + section.size() - resource_rva);
    }
    std::uint32_t clr_rva = 0;
    // Tests for presence, not value: flags of 0 still produce a header.
    if (shape.clr_flags) {
        clr_rva = append(section, std::string(72, '\0'));
        put32(section, clr_rva - section_rva, 72);
        put32(section, clr_rva - section_rva + 16, *shape.clr_flags);
    }
    // Rounds up to the 0x200 file alignment: 0x201 becomes 0x400, and an empty section stays
    // empty.
    section.resize((section.size() + 0x1FF) & ~std::size_t{0x1FF}, '\0');
    // An RVA of 0 means the next free page after the main section: a size of 0x1200 rounds to
    // 0x2000 and gives 0x3000. The minimum of one page keeps an empty main section from sharing
    // its RVA with the extra one.
    const std::uint32_t extra_rva =
        shape.extra_section_rva
            ? shape.extra_section_rva
            : section_rva + std::max(0x1000u, (static_cast<std::uint32_t>(section.size()) + 0xFFF) & ~0xFFFu);
    std::string extra = shape.extra_section ? shape.extra_section->second : "";
    extra.resize((extra.size() + 0x1FF) & ~std::size_t{0x1FF}, '\0');

    std::string image(section_file_offset, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, 0x40);
    image.replace(0x40, 4, std::string("PE\0\0", 4));

    // 16 data directories of 8 bytes follow 112 fixed bytes in PE32+ or 96 in PE32.
    const std::size_t optional_size = shape.pe32_plus ? 240 : 224;
    put16(image, 0x44, shape.machine);
    put16(image, 0x46, shape.extra_section ? 2 : 1);  // sections
    put16(image, 0x54, static_cast<std::uint32_t>(optional_size));
    put16(image, 0x56, 0x0022 | (shape.dll ? 0x2000 : 0));  // executable, large address aware

    // 0x40 plus the 4-byte signature and the 20-byte COFF header.
    const std::size_t optional = 0x58;
    put16(image, optional, shape.pe32_plus ? 0x20B : 0x10B);
    put32(image, optional + 32, 0x1000);  // section alignment
    put32(image, optional + 36, 0x200);   // file alignment
    put32(image, optional + 56, extra_rva + static_cast<std::uint32_t>(extra.size()));  // image size
    put32(image, optional + 60, section_file_offset);                                       // header size
    put16(image, optional + 68, shape.subsystem);
    const std::size_t directories = optional + (shape.pe32_plus ? 112 : 96);
    // The directory count sits just before the array in both formats. Slot n is at directories + 8
    // * n, so delay imports use slot 13 and the CLR header slot 14.
    put32(image, directories - 4, 16);
    put32(image, directories, export_rva);
    put32(image, directories + 4, export_size);
    put32(image, directories + 8, import_rva);
    put32(image, directories + 12, import_size);
    put32(image, directories + 16, resource_rva);
    put32(image, directories + 20, resource_size);
    put32(image, directories + 13 * 8, delay_rva);
    put32(image, directories + 13 * 8 + 4, delay_size);
    put32(image, directories + 14 * 8, clr_rva);
    put32(image, directories + 14 * 8 + 4, clr_rva ? 72 : 0);

    // In PE32+ the section headers start at 0x148, and two of 40 bytes end at 0x198. They must
    // stay below 0x200, because the section data is appended right where the header string ends.
    const std::size_t header = optional + optional_size;
    image.replace(header, 8, std::string(".data\0\0\0", 8));
    put32(image, header + 8, static_cast<std::uint32_t>(section.size()));
    put32(image, header + 12, section_rva);
    put32(image, header + 16, static_cast<std::uint32_t>(section.size()));
    put32(image, header + 20, section_file_offset);
    put32(image, header + 36, 0x40000040);  // initialized data, readable
    if (shape.extra_section) {
        const std::size_t second = header + 40;
        // Pads and cuts the name to exactly 8 bytes; any other length would shift everything after
        // it.
        image.replace(second, 8, (shape.extra_section->first + std::string(8, '\0')).substr(0, 8));
        // The virtual size is the unpadded content length, while the raw size below includes the
        // file padding.
        put32(image, second + 8, static_cast<std::uint32_t>(shape.extra_section->second.size()));
        put32(image, second + 12, extra_rva);
        put32(image, second + 16, static_cast<std::uint32_t>(extra.size()));
        put32(image, second + 20, section_file_offset + static_cast<std::uint32_t>(section.size()));
        put32(image, second + 36, 0x40000040);
    }
    return image + section + extra;
}

// Produces a zero-filled block with only the marker, version and size set. Offsets and total size
// come from the shared layout type, so a change there carries over here. The marker must fit its
// field, since replace would lengthen the block for one longer than the whole block.
std::string constants_block(const std::string& marker, std::uint32_t layout_version) {
    std::string block(sizeof(build_constants_layout::block<char16_t>), '\0');
    block.replace(0, marker.size(), marker);
    put32(block, offsetof(build_constants_layout::block<char16_t>, layout_version), layout_version);
    put32(block, offsetof(build_constants_layout::block<char16_t>, size), static_cast<std::uint32_t>(block.size()));
    return block;
}

// Builds a non-DLL image whose extra section holds a constants block with the current marker and
// version. A constants_rva of 0 lets build_pe choose the address.
std::string launcher_image(std::uint16_t subsystem, std::uint32_t constants_rva) {
    return build_pe({.dll = false,
                     .subsystem = subsystem,
                     .exports = {},
                     .extra_section = {{build_constants_layout::section_name,
                                        constants_block(build_constants_layout::marker, build_constants_layout::version)}},
                     .extra_section_rva = constants_rva});
}

}  // namespace zorvex::testing
