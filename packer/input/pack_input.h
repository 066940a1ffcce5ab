// Gathering what to pack: the program library and a folder, walked and
// checked for everything the launcher would trip over, in a fixed order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvex {

struct PackEntry {
    std::u16string name;           // relative to the unpack folder, '\' separated
    std::filesystem::path source;  // where its content is read from
    std::uint64_t size = 0;
    std::optional<std::string> content;  // the content itself, for an entry the packer makes
};

struct PackInput {
    // The program library first, then the folder's files by name (UTF-16 code
    // unit order), so the same input always gives the same bytes.
    std::vector<PackEntry> entries;
    // Things that are dropped rather than refused: empty folders.
    std::vector<std::string> warnings;

    std::uint64_t content_bytes() const;
    // Length of the decoded entry stream, end marker included.
    std::uint64_t stream_bytes() const;
};

// Checks the program library (PE32+ x86-64 DLL exporting run_code) and every
// file under `folder`, then lists the entries. Symbolic links are followed;
// loops, dangling links, special files, unreadable files and names Windows
// cannot create are refused with an InputError naming the file.
PackInput collect_pack_input(const std::filesystem::path& library,
                             const std::optional<std::filesystem::path>& folder);

}  // namespace zorvex
