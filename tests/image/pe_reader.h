// A small reader of whole PE32+ files for the image tests: headers, sections,
// imports and the resource tree with each leaf's language and code page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvex::testing {

struct PeSection {
    std::string name;
    std::uint32_t rva = 0, virtual_size = 0, raw_offset = 0, raw_size = 0;
};

struct PeResource {
    std::uint16_t type = 0, id = 0, language = 0;
    std::uint32_t code_page = 0;
    std::string data;
};

struct PeImport {
    std::string dll;
    std::vector<std::string> names;  // imported by name
    std::size_t by_ordinal = 0;
};

class PeFile {
public:
    // Fails the calling test (ADD_FAILURE) and leaves the object empty when
    // `bytes` is not a well-formed PE32+ image.
    explicit PeFile(std::string bytes);

    bool valid() const { return valid_; }
    const std::string& bytes() const { return bytes_; }

    std::uint16_t machine() const { return u16(coff_ + 0); }
    std::uint32_t time_stamp() const { return u32(coff_ + 4); }
    std::uint16_t characteristics() const { return u16(coff_ + 18); }
    std::uint16_t magic() const { return u16(optional_ + 0); }
    std::uint16_t subsystem() const { return u16(optional_ + 68); }
    std::uint16_t subsystem_major() const { return u16(optional_ + 48); }
    std::uint16_t subsystem_minor() const { return u16(optional_ + 50); }
    std::uint16_t dll_characteristics() const { return u16(optional_ + 70); }
    std::uint64_t stack_reserve() const { return u64(optional_ + 72); }
    std::uint64_t stack_commit() const { return u64(optional_ + 80); }
    std::uint64_t heap_reserve() const { return u64(optional_ + 88); }
    std::uint64_t heap_commit() const { return u64(optional_ + 96); }
    std::uint32_t stored_checksum() const { return u32(checksum_offset()); }
    // The checksum of the bytes as they are, computed here independently of the packer.
    std::uint32_t computed_checksum() const;
    std::uint32_t directory_rva(int index) const { return u32(optional_ + 112 + index * 8); }
    std::uint32_t directory_size(int index) const { return u32(optional_ + 116 + index * 8); }

    const std::vector<PeSection>& sections() const { return sections_; }
    std::vector<PeImport> imports() const;
    // Every leaf of the resource tree, in directory order.
    std::vector<PeResource> resources() const;

    std::uint16_t u16(std::size_t at) const;
    std::uint32_t u32(std::size_t at) const;
    std::uint64_t u64(std::size_t at) const;

private:
    std::size_t checksum_offset() const { return optional_ + 64; }
    // File offset of `rva`, failing the test when `length` bytes there are not in one section.
    std::size_t offset_of(std::uint32_t rva, std::uint32_t length = 1) const;
    std::string c_string_at(std::uint32_t rva) const;
    void collect_resources(std::uint32_t offset, int depth, std::vector<std::uint16_t>& path,
                           std::vector<PeResource>& out) const;

    std::string bytes_;
    bool valid_ = false;
    std::size_t coff_ = 0, optional_ = 0;
    std::vector<PeSection> sections_;
};

}  // namespace zorvex::testing
