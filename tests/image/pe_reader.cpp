// PE parsing for the image tests, independent of the packer's own reader so
// that the tests do not check the packer with itself.
#include "pe_reader.h"

#include <gtest/gtest.h>

namespace zorvex::testing {

// Parses a PE32+ image held in memory and reports malformed input as test failures rather than
// exceptions. The constructor checks the headers, then records where the COFF and optional headers
// start and copies the section table; the other methods build on those offsets. Imports and
// resources are walked on demand: a data directory gives an RVA, offset_of turns it into a file
// offset through the section table, and the bounds-checked integer readers fetch the fields. Check
// valid() before relying on header fields, since both header offsets stay zero after an early
// return.
PeFile::PeFile(std::string bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 0x40 || bytes_.compare(0, 2, "MZ") != 0) {
        ADD_FAILURE() << "no MZ header";
        return;
    }
    const std::size_t pe = u32(0x3C);
    if (pe + 24 > bytes_.size() || bytes_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        ADD_FAILURE() << "no PE signature";
        return;
    }
    coff_ = pe + 4;
    optional_ = coff_ + 20;
    const std::size_t optional_size = u16(coff_ + 16);
    const std::size_t section_count = u16(coff_ + 2);
    // 240 bytes hold the 112 fixed bytes of a PE32+ optional header plus 16 data directories of 8
    // bytes, so directory_rva(1) and directory_rva(2) stay inside the header.
    if (optional_size < 240 || optional_ + optional_size + section_count * 40 > bytes_.size()) {
        ADD_FAILURE() << "truncated headers";
        return;
    }
    for (std::size_t i = 0; i < section_count; ++i) {
        const std::size_t at = optional_ + optional_size + i * 40;
        PeSection section;
        // Going through c_str() drops the NUL padding; a name filling all 8 bytes is kept whole.
        section.name = bytes_.substr(at, 8).c_str();
        section.virtual_size = u32(at + 8);
        section.rva = u32(at + 12);
        section.raw_size = u32(at + 16);
        section.raw_offset = u32(at + 20);
        sections_.push_back(section);
    }
    valid_ = true;
}

std::uint16_t PeFile::u16(std::size_t at) const {
    // Yielding 0 after the failure lets callers carry on, and their zero-terminated loops stop.
    if (at + 2 > bytes_.size()) {
        ADD_FAILURE() << "read past the end at " << at;
        return 0;
    }
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[at]) |
                                      static_cast<unsigned char>(bytes_[at + 1]) << 8);
}

// Widening before the shift keeps a high half of 0x8000 or more out of the sign bit of int.
std::uint32_t PeFile::u32(std::size_t at) const { return u16(at) | std::uint32_t{u16(at + 2)} << 16; }

std::uint64_t PeFile::u64(std::size_t at) const { return u32(at) | std::uint64_t{u32(at + 4)} << 32; }

std::size_t PeFile::offset_of(std::uint32_t rva, std::uint32_t length) const {
    for (const PeSection& section : sections_) {
        // Bounded by the raw size, as only bytes present in the file can be read; the 64-bit sums
        // cannot wrap. With a section at RVA 0x2000 and raw offset 0x400, RVA 0x2010 maps to
        // 0x410.
        if (rva >= section.rva && std::uint64_t{rva} + length <= std::uint64_t{section.rva} + section.raw_size) {
            return section.raw_offset + (rva - section.rva);
        }
    }
    ADD_FAILURE() << "RVA 0x" << std::hex << rva << " is in no section";
    // One past the last byte: integer reads there fail and give 0, while substr gives an empty
    // string instead of throwing.
    return bytes_.size();
}

std::string PeFile::c_string_at(std::uint32_t rva) const {
    const std::size_t at = offset_of(rva);
    if (at >= bytes_.size()) return {};
    return bytes_.substr(at, bytes_.find('\0', at) - at);
}

std::vector<PeImport> PeFile::imports() const {
    std::vector<PeImport> imports;
    const std::uint32_t directory = directory_rva(1);
    for (std::uint32_t entry = directory; directory != 0; entry += 20) {
        const std::size_t at = offset_of(entry, 20);
        if (at >= bytes_.size() || u32(at + 12) == 0) break;  // the all-zero terminator
        PeImport import{c_string_at(u32(at + 12)), {}, 0};
        // Without a lookup table, the address table at offset 16 supplies the thunks.
        const std::uint32_t lookup = u32(at) != 0 ? u32(at) : u32(at + 16);
        for (std::uint32_t thunk = lookup;; thunk += 8) {
            const std::uint64_t value = u64(offset_of(thunk, 8));
            if (value == 0) break;
            if (value >> 63) ++import.by_ordinal;
            else import.names.push_back(c_string_at(static_cast<std::uint32_t>(value) + 2));  // after the hint
        }
        imports.push_back(import);
    }
    return imports;
}

void PeFile::collect_resources(std::uint32_t offset, int depth, std::vector<std::uint16_t>& path,
                               std::vector<PeResource>& out) const {
    const std::uint32_t base = directory_rva(2);
    const std::size_t table = offset_of(base + offset, 16);
    const std::size_t named = u16(table + 12), numbered = u16(table + 14);
    EXPECT_EQ(named, 0u) << "resource names must be integer ids";
    for (std::size_t i = 0; i < named + numbered; ++i) {
        const std::size_t entry = table + 16 + i * 8;
        const std::uint32_t target = u32(entry + 4);
        // Holds the ids from the root down to this entry; the pop at the end of the loop body
        // restores it for the next sibling.
        path.push_back(static_cast<std::uint16_t>(u32(entry)));
        if (target & 0x80000000u) {
            if (depth < 3) collect_resources(target & 0x7FFFFFFFu, depth + 1, path, out);
            else ADD_FAILURE() << "resource tree deeper than type, id and language";
        } else if (depth != 3) {
            ADD_FAILURE() << "resource data entry at depth " << depth;
        } else {
            const std::size_t leaf = offset_of(base + target, 16);
            const std::uint32_t size = u32(leaf + 4);
            // Table and leaf positions are relative to the resource directory, but the leaf's data
            // address is an RVA, so base is not added.
            const std::size_t data = offset_of(u32(leaf), size);
            out.push_back({path[0], path[1], path[2], u32(leaf + 8), bytes_.substr(data, size)});
        }
        path.pop_back();
    }
}

std::vector<PeResource> PeFile::resources() const {
    std::vector<PeResource> out;
    std::vector<std::uint16_t> path;
    if (directory_rva(2) != 0) collect_resources(0, 1, path, out);
    return out;
}

// Sum of the file's 16-bit words, the checksum field taken as zero, folded
// into 16 bits after every addition, plus the file's length.
std::uint32_t PeFile::computed_checksum() const {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < bytes_.size(); at += 2) {
        if (at >= checksum_offset() && at < checksum_offset() + 4) continue;
        std::uint32_t word = static_cast<unsigned char>(bytes_[at]);
        // In a file of odd length the last byte counts as a word with a zero high byte.
        if (at + 1 < bytes_.size()) word |= std::uint32_t(static_cast<unsigned char>(bytes_[at + 1])) << 8;
        sum += word;
        // The carry is added back at the low end: 0xFFFF + 2 = 0x10001 becomes 2.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<std::uint32_t>(bytes_.size());
}

}  // namespace zorvex::testing
