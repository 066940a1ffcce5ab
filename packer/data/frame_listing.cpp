// Walks the table's frames and records side by side, as the launcher's
// decoders meet them, and prices the decoders as the launcher does.
#include "data/frame_listing.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "base/text.h"
#include "data/attached_format.h"
#include "payload/decoder_memory.h"

namespace zorvex {
namespace {

std::string mib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// The table's entries in its order, one at a time; an entry stays current
// until a frame ends inside it, so that a file split by frame bounds is
// listed in each frame, and each record is read once.
class EntryCursor {
public:
    EntryCursor(RegionReader& records, std::uint64_t count) : records_(records), left_(count) { next(); }

    const TableEntry* current() const { return current_ ? &*current_ : nullptr; }

    void next() {
        current_.reset();
        if (left_ == 0) return;
        --left_;
        if (auto record = decode_entry_record(records_.peek(largest_entry_record))) {
            records_.consume(record->second);
            current_ = std::move(record->first);
        }
    }

private:
    RegionReader& records_;
    std::uint64_t left_;
    std::optional<TableEntry> current_;
};

// The records that lie in the stream range [start, end), each marked where
// only part of its content does.
void print_files_in(EntryCursor& entries, std::uint64_t start, std::uint64_t end, std::ostream& out) {
    for (const TableEntry* entry; (entry = entries.current()) != nullptr;) {
        const std::uint64_t content = entry->offset + record_header_size(entry->name.size());
        const std::uint64_t record_end = content + entry->size;
        if (record_end <= start) {
            entries.next();
            continue;
        }
        if (entry->offset >= end) break;
        out << "    " << quote(entry->name);
        const std::uint64_t from = std::max(start, content), to = std::min(end, record_end);
        if (entry->size > 0 && (from > content || to < record_end)) {
            if (to <= from) out << " (its header only)";
            else out << " (content bytes " << from - content << " to " << to - content << " of " << entry->size << ")";
        }
        out << "\n";
        if (record_end > end) break;
        entries.next();
    }
}

}  // namespace

void print_frame_listing(std::uint32_t window_log, TableRecords records, std::ostream& out) {
    EntryCursor entries(records.entries, records.entry_count);
    std::uint64_t start = 0, largest = 0;
    for (std::uint64_t i = 0; i < records.frame_count; ++i) {
        const TableFrame frame = decode_frame_record(records.frames.peek(entry_table_format::frame_record_size));
        records.frames.consume(entry_table_format::frame_record_size);
        const std::uint64_t end = start + frame.decoded_size;
        out << "data frame " << i + 1 << ": stream bytes " << start << " to " << end << " (" << frame.decoded_size
            << "), " << frame.compressed_size << " bytes compressed, window at most "
            << decoder_memory::window_limit(window_log, frame.decoded_size) << " bytes\n";
        print_files_in(entries, start, end, out);
        largest = std::max(largest, frame.decoded_size);
        start = end;
    }
    if (records.frame_count == 0 || window_log < static_cast<std::uint32_t>(min_window_log) ||
        window_log > static_cast<std::uint32_t>(max_window_log)) {
        return;
    }
    const std::uint64_t window = decoder_memory::window_limit(window_log, largest);
    const std::uint64_t each = decoder_memory::per_decoder(window);
    const unsigned most = decoder_memory::decoders(window, decoder_memory::max_decoders, records.frame_count);
    out << "memory a start needs: " << each << " bytes a decoder (" << mib(each) << ": windows up to " << window
        << " bytes, zstd's buffers, the pieces), one decoder per core up to "
        << most << (most == 1 ? " decoder" : " decoders") << " (" << mib(most * each) << ") within the launcher's "
        << mib(decoder_memory::budget) << "\n";
}

}  // namespace zorvex
