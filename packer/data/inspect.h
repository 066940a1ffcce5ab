// Inspecting attached data, alone or inside a launcher .exe's resource 27:
// frames, trailer, entries, and whether it decodes cleanly to its end marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "data/entry_stream_parser.h"
#include "data/entry_table.h"
#include "data/inspect_signatures.h"
#include "image/pe_image.h"

namespace zorvex {

struct InspectedFrame {
    std::uint64_t offset = 0;           // within the attached data
    std::uint64_t compressed_size = 0;  // 0 when it could not be decoded to its end
    std::uint64_t window_size = 0;
    std::optional<std::uint64_t> content_size;
    std::uint64_t decoded_size = 0;     // what it decoded to
    bool checksum = false;
    bool skippable = false;
};

struct InspectReport {
    std::filesystem::path path;
    std::optional<FileRegion> resource;  // set when the attached data came from an .exe
    std::uint64_t attached_size = 0;
    std::vector<InspectedFrame> frames;
    std::optional<EntryTable> table;  // when the data opens with an entry table
    std::optional<std::uint64_t> trailer_value;  // as stored, when a trailer is present
    std::vector<ParsedEntry> entries;
    std::uint64_t content_bytes = 0;
    std::optional<std::uint64_t> end_marker_offset;
    std::uint64_t bytes_after_end_marker = 0;
    bool other_kind_of_file = false;     // neither an executable nor attached data: nothing else is read
    std::vector<std::string> problems;  // empty when the data would unpack cleanly
    SignatureListing signatures;        // of the programs and DLLs among the entries

    bool clean() const { return problems.empty(); }
};

// Throws InputError when the file cannot be read or is a malformed PE image;
// everything wrong with the attached data itself lands in `problems`.
InspectReport inspect_file(const std::filesystem::path& path);

void print_report(const InspectReport& report, std::ostream& out);

}  // namespace zorvex
