// The launcher trusts nothing in the table that the stream does not confirm:
// frames, records and lengths must agree with it exactly. Two readers walk
// the table's frame and entry records beside the decoding.
#include "data/inspect_table.h"

#include <algorithm>

#include "base/text.h"
#include "data/frame_listing.h"

namespace zorvex {
namespace {

namespace format = entry_table_format;

// Holds the entry table against what decoding the attached data finds. frames_begin reads the
// header, has check_form count the records that are there whole, prints the listing and sets up
// two readers, at the first frame record and the first entry record. frame_decoded and
// entry_started then take one record per frame or entry, so they rely on being told in stream
// order, and data_ended compares the totals. Without a usable header, header_ stays empty and the
// later steps do nothing.
constexpr std::size_t record_buffer = 16 * 1024;

}  // namespace

void EntryTableCheck::frames_begin(std::uint64_t offset) {
    RegionReader reader(file_, {data_.offset + offset, data_.size - offset}, table_header_bytes);
    const auto head = reader.peek(table_header_bytes);
    if (!opens_with_entry_table(head)) return;
    const TableHeader header = decode_table_header(head);
    // header_ is still unset at this return, so an impossible frame size is reported once and
    // nothing after it is compared.
    if (header.frame_size < table_header_bytes || header.frame_size > reader.remaining()) {
        listing_.problem("the entry table's frame is " + std::to_string(header.frame_size) +
                         " bytes long, which its header and the attached data cannot hold");
        return;
    }
    header_ = header;
    table_ = {data_.offset + offset, header.frame_size};
    listing_.out() << "entry table: " << header.frame_count << (header.frame_count == 1 ? " data frame, " : " data frames, ")
                   << header.entry_count << (header.entry_count == 1 ? " entry" : " entries") << ", stream of "
                   << header.stream_length << " bytes, windows up to 2^" << header.window_log << "\n";
    if (header.window_log < format::min_window_log || header.window_log > format::max_window_log) {
        listing_.problem("the entry table gives a window log of " + std::to_string(header.window_log) +
                         "; the launcher takes " + std::to_string(format::min_window_log) + " to " +
                         std::to_string(format::max_window_log));
    }
    if (header.frame_count == 0) listing_.problem("the entry table lists no data frame");
    // Has to come before the listing and the comparisons, which go by frames_listed_ and
    // entries_listed_.
    check_form();
    const std::uint64_t frames_at = table_header_bytes, entries_at = frames_at + header.frame_count * format::frame_record_size;
    const FileRegion frame_records{table_.offset + frames_at, table_.size - frames_at};
    // Clamped for a table that ends inside its list of frames: with a size of 100 and entries due
    // at 140, the region starts at 100 and is empty, where 100 - 140 would wrap to a huge size.
    const FileRegion entry_records{table_.offset + std::min(entries_at, table_.size),
                                   table_.size - std::min(entries_at, table_.size)};
    frame_records_.emplace(file_, frame_records, record_buffer);
    entry_records_.emplace(file_, entry_records, record_buffer);
    // The listing gets readers of its own, so frame_records_ and entry_records_ still stand at
    // their first record when comparing starts.
    print_frame_listing(header.window_log,
                        {RegionReader(file_, frame_records, record_buffer), frames_listed_,
                         RegionReader(file_, entry_records, record_buffer), entries_listed_},
                        listing_.out());
}

// Counts the records the table holds whole and says where it is cut short
// or runs on.
void EntryTableCheck::check_form() {
    RegionReader records(file_, table_, record_buffer);
    records.consume(table_header_bytes);
    // The division drops a partial record: room for two and a half counts as 2.
    frames_listed_ = std::min<std::uint64_t>(header_->frame_count, records.remaining() / format::frame_record_size);
    if (frames_listed_ < header_->frame_count) {
        listing_.problem("the entry table ends inside its list of frames");
        return;
    }
    records.consume(frames_listed_ * format::frame_record_size);
    // Entry records vary in length, so finding where one ends means decoding it; the count stops
    // at the first that does not decode.
    for (; entries_listed_ < header_->entry_count; ++entries_listed_) {
        const auto bytes = records.peek(largest_entry_record);
        const auto record = decode_entry_record(bytes);
        if (!record) {
            // A full peek that still holds no whole record means a name that is too long; a
            // shorter one means the table ran out.
            listing_.problem("the entry table ends inside entry #" + std::to_string(entries_listed_ + 1) + " of " +
                             std::to_string(header_->entry_count) +
                             (bytes.size() == largest_entry_record
                                  ? ": its name runs past " + std::to_string(max_name_units) + " code units"
                                  : std::string()));
            return;
        }
        records.consume(record->second);
    }
    if (records.remaining() > 0) {
        listing_.problem("the entry table holds " + std::to_string(records.remaining()) +
                         " bytes after its last entry");
    }
}

// The table's frame is the first; data frame i is frame #i + 1.
void EntryTableCheck::frame_decoded(const InspectedFrame& frame) {
    // Testing for a number below 2 first keeps the subtraction from wrapping. With 3 records
    // listed, frames #2 to #4 are compared with records 0 to 2.
    if (!header_ || frame.number < 2 || frame.number - 2 >= frames_listed_) return;
    const TableFrame listed = decode_frame_record(frame_records_->peek(format::frame_record_size));
    frame_records_->consume(format::frame_record_size);
    const std::uint64_t compressed = frame.compressed_size.value_or(0);
    if (frame.skippable || compressed != listed.compressed_size || frame.decoded_size != listed.decoded_size) {
        listing_.problem("the entry table gives frame #" + std::to_string(frame.number) + " " +
                         std::to_string(listed.compressed_size) + " bytes decoding to " +
                         std::to_string(listed.decoded_size) + "; it is " + std::to_string(compressed) +
                         " bytes decoding to " + std::to_string(frame.decoded_size));
    }
    // Shifting a 64-bit value by 64 or more is undefined, so a log of 70 is treated as 63.
    if (!frame.skippable && frame.window_size > (std::uint64_t{1} << std::min(header_->window_log, 63u))) {
        listing_.problem("frame #" + std::to_string(frame.number) + " needs a window above the entry table's 2^" +
                         std::to_string(header_->window_log));
    }
}

void EntryTableCheck::entry_started(const ParsedEntry& found) {
    if (!header_ || !entries_agree_ || found.number > entries_listed_) return;
    // The record is used untested because check_form has already decoded this many records from
    // the same bytes.
    const auto record = decode_entry_record(entry_records_->peek(largest_entry_record));
    entry_records_->consume(record->second);
    const TableEntry& listed = record->first;
    if (listed.name != found.name || listed.size != found.size || listed.offset != found.offset) {
        listing_.problem("the entry table gives entry #" + std::to_string(found.number) + " as " +
                         quote(listed.name) + ", " + std::to_string(listed.size) + " bytes at " +
                         std::to_string(listed.offset) + "; the stream holds " + quote(found.name) + ", " +
                         std::to_string(found.size) + " bytes at " + std::to_string(found.offset));
        entries_agree_ = false;
    }
}

void EntryTableCheck::data_ended(const StreamTotals& totals) {
    if (!header_) return;
    // The table's own frame is not a data frame: 4 frames make 3, and none stays 0 instead of
    // wrapping.
    const std::uint64_t data_frames = totals.frames ? totals.frames - 1 : 0;
    if (frames_listed_ > data_frames) {
        listing_.problem("the entry table lists " + std::to_string(frames_listed_) +
                         " data frames; the attached data holds " + std::to_string(data_frames));
    }
    // The end marker's 2 bytes belong to the stream, so a marker at 1000 makes 1002. Without a
    // marker the length counts as 0, and a table giving any other length is a problem.
    const std::uint64_t stream_length = totals.end_marker_offset ? *totals.end_marker_offset + 2 : 0;
    if (header_->stream_length != stream_length) {
        listing_.problem("the entry table gives a stream of " + std::to_string(header_->stream_length) +
                         " bytes; the entries and end marker take " + std::to_string(stream_length));
    }
    if (entries_listed_ != totals.entries) {
        listing_.problem("the entry table lists " + std::to_string(entries_listed_) + " entries; the stream holds " +
                         std::to_string(totals.entries));
    }
}

}  // namespace zorvex
