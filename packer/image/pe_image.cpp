// PE headers, section mapping, the export name table and the resource tree,
// read on demand so that large images are never loaded whole.
#include "image/pe_image.h"

#include <algorithm>
#include <cstdio>

#include "base/errors.h"
#include "base/text.h"

namespace zorvex {
namespace {

// Parses the headers once in the constructor and answers later queries by translating RVAs to file
// offsets through the section list. Table and resource reads then go through a block cache, so
// scattered small reads cost few file accesses. Reading exports also draws on a byte budget, which
// must be set before the first table or name is read. Malformed structures end in an InputError
// that names the file.
std::uint16_t u16_at(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::size_t at) {
    return u16_at(bytes, at) | (std::uint32_t{u16_at(bytes, at + 2)} << 16);
}

constexpr std::uint16_t optional_magic_pe32 = 0x10B;
constexpr std::uint16_t optional_magic_pe32_plus = 0x20B;
// The high bit of an entry's offset tells a further directory from a data entry; the other 31 bits
// are the offset.
constexpr std::uint32_t resource_subdirectory_flag = 0x80000000;
constexpr std::size_t max_export_name = 4096;
constexpr std::uint64_t cache_block_size = 64 * 1024;

}  // namespace

// Reads the headers and section table alone. Each size is checked before the fields behind it are
// used, so a short header gives an InputError and not an out-of-range exception from u16_at().
PeImage::PeImage(FileReader& file) : file_(file) {
    const std::string name = quote(file.path());
    // The size is tested first so that an empty or one-byte file gets this message and not a
    // failed read.
    if (file.size() < 2 || file.read_exact(0, 2) != std::vector<unsigned char>{'M', 'Z'}) {
        throw InputError(name + ": not a Windows PE image (no MZ header)");
    }
    const std::uint32_t pe_offset = u32_at(file.read_exact(0x3C, 4), 0);
    if (file.read_exact(pe_offset, 4) != std::vector<unsigned char>{'P', 'E', 0, 0}) {
        throw InputError(name + ": not a Windows PE image (no PE signature)");
    }
    const auto coff = file.read_exact(pe_offset + 4, 20);
    machine_ = u16_at(coff, 0);
    const std::uint16_t section_count = u16_at(coff, 2);
    time_stamp_ = u32_at(coff, 4);
    const std::uint16_t optional_size = u16_at(coff, 16);
    characteristics_ = u16_at(coff, 18);

    // 24 is the 4-byte signature plus the 20-byte COFF header.
    const std::uint64_t optional_offset = pe_offset + 24;
    const auto optional = file.read_exact(optional_offset, optional_size);
    if (optional_size < 2) throw InputError(name + ": PE image without an optional header");
    const std::uint16_t magic = u16_at(optional, 0);
    if (magic != optional_magic_pe32 && magic != optional_magic_pe32_plus) {
        throw InputError(name + ": PE optional header has unknown magic " + std::to_string(magic));
    }
    pe32_plus_ = magic == optional_magic_pe32_plus;
    // PE32+ widens the image base and the four stack and heap sizes to 8 bytes and drops one
    // 4-byte field, which moves the directory count from 92 to 108.
    const std::size_t directory_count_at = pe32_plus_ ? 108 : 92;
    // This also covers the fixed fields read below, the last of which ends at byte 70.
    if (optional.size() < directory_count_at + 4) throw InputError(name + ": PE optional header is truncated");
    image_base_ = pe32_plus_ ? (u32_at(optional, 24) | std::uint64_t{u32_at(optional, 28)} << 32) : u32_at(optional, 28);
    size_of_headers_ = u32_at(optional, 60);
    subsystem_ = u16_at(optional, 68);
    const std::uint32_t directory_count = u32_at(optional, directory_count_at);
    // A directory counts as absent, with address and size zero, if the declared count leaves it
    // out or the header ends before it. In PE32+, index 14 lies at 112 + 14 × 8 = 224 and needs a
    // header of at least 232 bytes.
    const auto directory = [&](std::uint32_t index) {
        const std::size_t at = directory_count_at + 4 + index * 8;
        if (index >= directory_count || at + 8 > optional.size()) return DataDirectory{};
        return DataDirectory{u32_at(optional, at), u32_at(optional, at + 4)};
    };
    export_directory_ = directory(0);
    import_directory_ = directory(1);
    resource_directory_ = directory(2);
    certificate_table_ = directory(4);
    delay_import_directory_ = directory(13);
    clr_directory_ = directory(14);

    // The table follows the optional header by its declared size, not by the size usual for its
    // format.
    const auto table = file.read_exact(optional_offset + optional_size, std::size_t{section_count} * 40);
    for (std::uint32_t i = 0; i < section_count; ++i) {
        const std::size_t at = i * 40;
        sections_.push_back({u32_at(table, at + 12), u32_at(table, at + 8), u32_at(table, at + 16),
                             u32_at(table, at + 20)});
        sections_by_address_.push_back(i);
    }
    // Of sections that start at one address, the first in the table stands.
    const auto address = [&](std::uint32_t index) { return sections_[index].virtual_address; };
    // The sort must be stable: equal addresses keep their table order, and unique() keeps the
    // first of each run. Sections at 0x2000, 0x1000 and 0x2000 leave the indexes 1, 0.
    std::stable_sort(sections_by_address_.begin(), sections_by_address_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return address(a) < address(b); });
    sections_by_address_.erase(std::unique(sections_by_address_.begin(), sections_by_address_.end(),
                                           [&](std::uint32_t a, std::uint32_t b) { return address(a) == address(b); }),
                               sections_by_address_.end());
}

// Takes the furthest end that the headers, sections and certificate table claim. The result is not
// compared with the real size, so it can be smaller, when data is appended, or larger, when the
// file is cut short.
std::uint64_t PeImage::described_file_size() const {
    std::uint64_t end = size_of_headers_;
    for (const Section& section : sections_) {
        // A section without raw data takes no room in the file, so its offset is ignored.
        if (section.raw_size > 0) end = std::max(end, std::uint64_t{section.raw_offset} + section.raw_size);
    }
    // The certificate table's "address" is a file offset: it lies after the sections.
    if (certificate_table_.size > 0) end = std::max(end, std::uint64_t{certificate_table_.rva} + certificate_table_.size);
    return end;
}

// The bytes lie in the section that starts last at or before them: Windows
// maps sections in ascending order, each up to the next.
std::uint64_t PeImage::file_offset(std::uint32_t rva, std::uint32_t length) const {
    // Added in 64 bits, so a range near the top of the address space cannot wrap round and pass
    // the checks.
    const std::uint64_t end = std::uint64_t{rva} + length;
    // The headers are mapped at the image's start, where RVA and file offset are equal.
    if (end <= size_of_headers_) return rva;
    // Finds the first section starting after the RVA; the one before it is the candidate. With
    // sections at 0x1000 and 0x3000, RVA 0x2FFF leads to the first.
    const auto after = std::upper_bound(sections_by_address_.begin(), sections_by_address_.end(), rva,
                                        [&](std::uint32_t at, std::uint32_t index) {
                                            return at < sections_[index].virtual_address;
                                        });
    if (after != sections_by_address_.begin()) {
        const Section& section = sections_[*std::prev(after)];
        // Measured by raw size, since memory beyond it is zero-filled and has no bytes in the
        // file. For a section at 0x2000 with raw offset 0x600, RVA 0x2010 gives 0x610.
        if (end <= std::uint64_t{section.virtual_address} + section.raw_size) {
            return std::uint64_t{section.raw_offset} + (rva - section.virtual_address);
        }
    }
    char where[64];
    std::snprintf(where, sizeof where, "RVA 0x%x (+%u bytes)", rva, length);
    throw InputError(quote(file_.path()) + ": " + where + " lies outside the data of its sections");
}

std::vector<unsigned char> PeImage::read_rva(std::uint32_t rva, std::uint32_t length) {
    return read_cached(file_offset(rva, length), length);
}

// Exactly `length` bytes from `offset`, as FileReader::read_exact, through blocks_.
std::vector<unsigned char> PeImage::read_cached(std::uint64_t offset, std::size_t length) {
    if (offset > file_.size() || length > file_.size() - offset) return file_.read_exact(offset, length);  // throws
    std::vector<unsigned char> bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        const std::uint64_t at = offset + bytes.size();
        // Rounds down to the block's start: offset 70000 falls in the block at 65536, 4464 bytes
        // in.
        const std::uint64_t start = at - at % cache_block_size;
        auto block = blocks_.find(start);
        if (block == blocks_.end()) {
            // The file's last block may be shorter than the others.
            const auto size = static_cast<std::size_t>(std::min(cache_block_size, file_.size() - start));
            block = blocks_.emplace(start, file_.read_exact(start, size)).first;
        }
        const std::size_t from = static_cast<std::size_t>(at - start);
        // A request that crosses a block boundary takes the rest of this block and goes round
        // again for the next.
        const std::size_t take = std::min(block->second.size() - from, length - bytes.size());
        bytes.insert(bytes.end(), block->second.begin() + from, block->second.begin() + from + take);
    }
    return bytes;
}

// Entries of the tables are small, but many may point to one name or one
// table, and tables and names may overlap: read entry by entry, a small file
// could take time and memory in the product of its tables' sizes. So one
// reading of the tables takes at most twice the file's bytes (an image whose
// tables share nothing takes less than the file holds), a shared name table
// counting once.
void PeImage::start_reading_tables(const char* which) {
    // Each reading of the tables starts with a fresh budget; read_table() and read_name_at() draw
    // on it, so this call must come first.
    table_bytes_left_ = 2 * file_.size();
    tables_read_ = which;
}

void PeImage::take_table_bytes(std::uint64_t count) {
    if (count > table_bytes_left_) {
        malformed(std::string("its ") + tables_read_ + " overlap: reading them takes more than twice the " +
                  std::to_string(file_.size()) + " bytes of the file");
    }
    table_bytes_left_ -= count;
}

std::vector<unsigned char> PeImage::read_table(std::uint32_t rva, std::uint32_t length) {
    // Charged before the read, so an excessive length is refused before memory is set aside for
    // it.
    take_table_bytes(length);
    return read_rva(rva, length);
}

std::string PeImage::read_name_at(std::uint32_t rva) {
    // The length is not known yet, so just the first byte is checked against the sections; the
    // search then runs on through the file.
    const std::uint64_t offset = file_offset(rva, 1);
    std::string name;
    // Without a terminator the search stops at 4096 bytes or the file's end, so the longest name
    // accepted has 4095 bytes.
    while (name.size() < max_export_name && offset + name.size() < file_.size()) {
        const std::uint64_t at = offset + name.size();
        const auto chunk = read_cached(at, static_cast<std::size_t>(std::min<std::uint64_t>(256, file_.size() - at)));
        const auto end = std::find(chunk.begin(), chunk.end(), 0);
        name.append(chunk.begin(), end);
        if (end != chunk.end()) {
            // Charges the name and its terminator on each call, so a thousand entries pointing to
            // one name pay for it a thousand times.
            take_table_bytes(name.size() + 1);
            return name;
        }
    }
    malformed("unterminated name at RVA " + std::to_string(rva));
}

bool PeImage::is_any_cpu_assembly() {
    constexpr std::uint32_t il_only = 0x1, requires_32_bit = 0x2;
    // Such assemblies carry the 32-bit x86 machine type, so the machine field alone cannot tell
    // them from real 32-bit code. The 20 bytes required reach to the end of the flags at offset
    // 16.
    if (machine_ != machine_i386 || clr_directory_.rva == 0 || clr_directory_.size < 20) return false;
    const std::uint32_t flags = u32_at(read_rva(clr_directory_.rva, 20), 16);
    return (flags & il_only) != 0 && (flags & requires_32_bit) == 0;
}

void PeImage::malformed(const std::string& what) const { throw InputError(quote(file_.path()) + ": " + what); }

// Returns the names in table order; functions exported by ordinal alone have no entry in this
// table and do not appear.
std::vector<std::string> PeImage::exported_names() {
    if (export_directory_.rva == 0 || export_directory_.size == 0) return {};
    start_reading_tables("export tables");
    const auto directory = read_table(export_directory_.rva, 40);
    const std::uint32_t name_count = u32_at(directory, 24);
    const std::uint32_t name_table = u32_at(directory, 32);
    if (name_count == 0) return {};
    // Each name needs a 4-byte pointer, so a file cannot hold more than a quarter of its size in
    // names. The second bound keeps name_count * 4 within 32 bits.
    if (name_count > file_.size() / 4 || name_count > (1u << 24)) {
        throw InputError(quote(file_.path()) + ": export directory claims " + std::to_string(name_count) + " names");
    }
    const auto pointers = read_table(name_table, name_count * 4);
    std::vector<std::string> names;
    names.reserve(name_count);
    for (std::uint32_t i = 0; i < name_count; ++i) names.push_back(read_name_at(u32_at(pointers, i * 4)));
    return names;
}

// Offset field of the entry with this id (or of the first entry), relative
// to the start of the resource tree.
std::optional<std::uint32_t> PeImage::find_resource_entry(std::uint32_t directory_rva,
                                                          std::optional<std::uint16_t> id) {
    const auto header = read_rva(directory_rva, 16);
    // Named entries come first, then those with numeric ids, each kind with its own count in the
    // header.
    const std::uint32_t named = u16_at(header, 12);
    const std::uint32_t total = named + u16_at(header, 14);
    if (total == 0) return std::nullopt;
    const auto entries = read_rva(directory_rva + 16, total * 8);
    // Without an id the first entry is taken, whether it is named or numbered.
    if (!id) return u32_at(entries, 4);
    // Starts past the named entries, whose first field refers to a string and is no id.
    for (std::uint32_t i = named; i < total; ++i) {
        if (u32_at(entries, i * 8) == *id) return u32_at(entries, i * 8 + 4);
    }
    return std::nullopt;
}

// Walks the tree's three levels: type, id, language. A missing entry gives nullopt, while an entry
// of the wrong kind for its level throws.
std::optional<FileRegion> PeImage::find_resource(std::uint16_t type, std::uint16_t id) {
    const std::uint32_t root = resource_directory_.rva;
    if (root == 0 || resource_directory_.size == 0) return std::nullopt;
    const std::string malformed = quote(file_.path()) + ": malformed resource directory";

    const auto type_entry = find_resource_entry(root, type);
    if (!type_entry) return std::nullopt;
    if (!(*type_entry & resource_subdirectory_flag)) throw InputError(malformed);
    // Offsets in the tree count from its root, not from the current directory: an entry of
    // 0x80000018 means the directory at root + 0x18.
    const auto id_entry = find_resource_entry(root + (*type_entry & ~resource_subdirectory_flag), id);
    if (!id_entry) return std::nullopt;
    if (!(*id_entry & resource_subdirectory_flag)) throw InputError(malformed);
    // Any language will do, so the first one listed is used.
    const auto language_entry = find_resource_entry(root + (*id_entry & ~resource_subdirectory_flag), std::nullopt);
    if (!language_entry) return std::nullopt;
    if (*language_entry & resource_subdirectory_flag) throw InputError(malformed);

    const auto data_entry = read_rva(root + *language_entry, 16);
    // Unlike the offsets in the tree, the data's address is an RVA of the image and is not added
    // to root.
    const std::uint32_t data_rva = u32_at(data_entry, 0);
    const std::uint32_t data_size = u32_at(data_entry, 4);
    // file_offset() accepts the range only if it lies wholly in the headers or in one section's
    // raw data, so the region is contiguous in the file.
    return FileRegion{file_offset(data_rva, data_size), data_size};
}

std::string describe_machine(std::uint16_t machine) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", machine);
    switch (machine) {
        case machine_x86_64: return std::string(hex) + " (x86-64)";
        case machine_i386: return std::string(hex) + " (32-bit x86)";
        case 0xAA64: return std::string(hex) + " (ARM64)";
        case 0x01C4: return std::string(hex) + " (32-bit ARM)";
        default: return hex;
    }
}

// Returns the reason for a refusal, or nullopt for an x86-64 PE32+ image. The machine is tested
// first, so the PE32 message appears only when the machine field says x86-64 but the optional
// header has the 32-bit form.
std::optional<std::string> not_x86_64(const PeImage& image) {
    if (image.machine() != machine_x86_64) return "built for machine " + describe_machine(image.machine());
    if (!image.is_pe32_plus()) return std::string("a PE32 image, the 32-bit form (64-bit ones are PE32+)");
    return std::nullopt;
}

}  // namespace zorvex
