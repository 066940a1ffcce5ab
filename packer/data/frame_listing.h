// inspect's listing of framed data: each data frame with its window and the
// files it holds, and the memory a start's decoders will need.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "data/entry_table.h"
#include "data/region_reader.h"

namespace zorvex {

// The table's records, read from the file as they are listed: `frames` and
// `entries` stand at the first frame and entry record, of which the table
// holds `frame_count` and `entry_count` whole.
struct TableRecords {
    RegionReader frames;
    std::uint64_t frame_count = 0;
    RegionReader entries;
    std::uint64_t entry_count = 0;
};

void print_frame_listing(std::uint32_t window_log, TableRecords records, std::ostream& out);

}  // namespace zorvex
