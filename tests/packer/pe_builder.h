// Builds tiny PE images in memory for tests: headers, one section, an
// optional export table (with forwarders), import and delay-load tables (or
// descriptors that share one name table), an optional RT_RCDATA 27 resource,
// an optional .NET header, and an optional second section (a launcher image's
// build constants).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvex::testing {

// One DLL an image imports: functions by name, or "#N" for ordinal N.
struct PeImport {
    std::string dll;
    std::vector<std::string> functions;
    bool delay_loaded = false;
};

// Import descriptors that share one name table, as no linker writes them:
// `descriptors` of them name `dll`, the first pointing to the table's start
// and each next one `stagger` entries further in; the table's `entries`
// entries all import `function` (a name, or "#N"), from one hint and name.
struct SharedNameTable {
    std::string dll;
    std::uint32_t descriptors = 0;
    std::uint32_t entries = 0;
    std::string function;
    std::uint32_t stagger = 0;
};

struct PeShape {
    std::uint16_t machine = 0x8664;
    bool pe32_plus = true;
    bool dll = true;
    std::uint16_t subsystem = 2;  // Windows GUI; 3 is console
    std::vector<std::string> exports = {"run_code"};
    std::vector<std::pair<std::string, std::string>> forwarders;  // exported name, "DLL.function"
    std::vector<PeImport> imports;
    std::optional<SharedNameTable> shared_name_table;  // the import table instead of `imports`' own
    std::optional<std::string> resource_27;
    std::optional<std::uint32_t> clr_flags;  // a .NET header with these flags (1: IL only, 2: 32-bit required)
    std::optional<std::pair<std::string, std::string>> extra_section;  // name and content
    std::uint32_t extra_section_rva = 0;  // 0: right after the first section
};

std::string build_pe(const PeShape& shape);

// A program library the launcher accepts.
inline std::string valid_library() { return build_pe({}); }

// A launcher kit image's build-constants block with this marker and layout version.
std::string constants_block(const std::string& marker, std::uint32_t layout_version);
// A kit image zorvex-pack accepts: an executable whose second section is
// such a block, of the packer's own layout, at `constants_rva` if not 0.
std::string launcher_image(std::uint16_t subsystem = 2, std::uint32_t constants_rva = 0);

}  // namespace zorvex::testing
