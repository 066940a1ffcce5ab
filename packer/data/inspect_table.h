// inspect's check of the entry table that opens framed attached data: read
// from the file a record at a time, its own form checked first, then each
// record against the frame or entry the stream holds in its place.
#pragma once

#include <optional>

#include "data/entry_table.h"
#include "data/inspect_section.h"
#include "data/region_reader.h"

namespace zorvex {

class EntryTableCheck : public InspectSection {
public:
    // `data` is the attached data's region of `file`.
    EntryTableCheck(FileReader& file, FileRegion data, InspectListing& listing)
        : file_(file), data_(data), listing_(listing) {}

    void frames_begin(std::uint64_t offset) override;
    void frame_decoded(const InspectedFrame& frame) override;
    void entry_started(const ParsedEntry& entry) override;
    void data_ended(const StreamTotals& totals) override;

private:
    void check_form();

    FileReader& file_;
    FileRegion data_;
    InspectListing& listing_;
    std::optional<TableHeader> header_;  // when the data opens with a table of a possible size
    FileRegion table_;                   // its frame, in the file
    // The records the table holds whole, and where the next ones to compare are read.
    std::uint64_t frames_listed_ = 0, entries_listed_ = 0;
    std::optional<RegionReader> frame_records_, entry_records_;
    bool entries_agree_ = true;  // until the first that differs: every later offset differs as well
};

}  // namespace zorvex
