// inspect's listing of framed data: each data frame with its window and the
// files it holds, and the memory a start's decoders will need.
#pragma once

#include <iosfwd>

#include "data/entry_table.h"

namespace zorvex {

void print_frame_listing(const EntryTable& table, std::ostream& out);

}  // namespace zorvex
