// Byte-wise state machine for names and sizes, bulk passing for contents,
// so any split of the decoded stream into pieces parses the same way.
#include "data/entry_stream_parser.h"

#include <algorithm>

#include "data/attached_format.h"
#include "base/text.h"

namespace zorvex {

// Splits the decoded stream into records and reports them to the listener as they are met. Names
// and sizes go through take_byte one byte at a time, with pending_ carrying a partial unit or size
// over to the next call, while content is passed on in runs without being copied. A malformed
// record or the end marker is final: no later byte returns the parser to reading records.
void EntryStreamParser::feed(const unsigned char* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        if (state_ == State::malformed) return;
        if (state_ == State::after_end_marker) {
            bytes_after_end_marker_ += size - at;
            offset_ += size - at;
            return;
        }
        if (state_ == State::content) {
            // With 10 content bytes left and 4 in this piece, 4 are passed on and the state stays
            // content with 6 left for the next call.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(content_left_, size - at));
            listener_.entry_content({data + at, take});
            content_left_ -= take;
            offset_ += take;
            at += take;
            if (content_left_ == 0) {
                state_ = State::name;
                listener_.entry_ended(last_);
            }
            continue;
        }
        take_byte(data[at++]);
    }
}

void EntryStreamParser::take_byte(unsigned char byte) {
    // True only at a record's first byte, so the offset is that of the record and not of a later
    // unit.
    if (pending_count_ == 0 && state_ == State::name && current_.name.empty()) current_.offset = offset_;
    ++offset_;
    pending_[pending_count_++] = byte;

    if (state_ == State::name && pending_count_ == 2) {
        // Low byte first: 0x41 0x00 gives u'A'.
        const auto unit = static_cast<char16_t>(pending_[0] | pending_[1] << 8);
        pending_count_ = 0;
        if (unit != 0) {
            current_.name.push_back(unit);
            // A name of 1023 units passes; the 1024th non-zero unit makes the record malformed.
            if (current_.name.size() > max_name_units) {
                state_ = State::malformed;
                malformed_ = "entry #" + std::to_string(last_.number + 1) + " at decoded offset " +
                             std::to_string(current_.offset) + ": name runs past " +
                             std::to_string(max_name_units) + " code units without a terminator";
            }
        } else if (current_.name.empty()) {
            // A zero unit with no name before it is the end marker; offset_ has already moved past
            // its two bytes.
            end_marker_offset_ = offset_ - 2;
            state_ = State::after_end_marker;
        } else {
            state_ = State::size;
        }
    } else if (state_ == State::size && pending_count_ == 8) {
        current_.size = read_u64le(pending_);
        // Taken before last_ is replaced below, since last_ still holds the previous record's
        // number.
        current_.number = last_.number + 1;
        pending_count_ = 0;
        last_ = std::move(current_);
        // The next record relies on an empty name, both to note its offset and to recognise the
        // end marker.
        current_ = ParsedEntry{};
        content_left_ = last_.size;
        content_bytes_ += last_.size;
        state_ = content_left_ ? State::content : State::name;
        listener_.entry_started(last_);
        // An empty entry never enters the content state, so its end is reported here instead of in
        // feed.
        if (!content_left_) listener_.entry_ended(last_);
    }
}

std::optional<std::string> EntryStreamParser::problem() const {
    switch (state_) {
        // Bytes after the end marker are not reported as a problem; bytes_after_end_marker()
        // counts them.
        case State::after_end_marker: return std::nullopt;
        case State::malformed: return malformed_;
        case State::content:
            return "the stream stops inside the content of entry #" + std::to_string(last_.number) + " " +
                   quote(last_.name) + " (" + std::to_string(last_.size - content_left_) + " of " +
                   std::to_string(last_.size) + " bytes) at decoded offset " + std::to_string(offset_);
        case State::size:
            return "the stream stops inside the size field of entry #" + std::to_string(last_.number + 1) + " " +
                   quote(current_.name) + " at decoded offset " + std::to_string(offset_);
        case State::name:
            // Nothing of a next record has been read, so the stream stops cleanly between records
            // and lacks only the marker.
            if (current_.name.empty() && pending_count_ == 0) {
                return "the stream ends after " + std::to_string(last_.number) +
                       " entries without an end marker (decoded offset " + std::to_string(offset_) + ")";
            }
            return "the stream stops inside the name of entry #" + std::to_string(last_.number + 1) +
                   " at decoded offset " + std::to_string(offset_);
    }
    return std::nullopt;
}

}  // namespace zorvex
