// Byte-wise state machine for names and sizes, bulk skipping for contents,
// so any split of the decoded stream into pieces parses the same way.
#include "data/entry_stream_parser.h"

#include <algorithm>

#include "data/attached_format.h"
#include "base/text.h"

namespace zorvex {

void EntryStreamParser::feed(const unsigned char* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        if (state_ == State::malformed) return;
        if (state_ == State::after_end_marker) {
            bytes_after_end_marker_ += size - at;
            offset_ += size - at;
            return;
        }
        if (state_ == State::content) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(content_left_, size - at));
            if (keeping_) entries_.back().content->append(reinterpret_cast<const char*>(data + at), take);
            if (observer_) observer_->content(data + at, take);
            content_left_ -= take;
            offset_ += take;
            at += take;
            if (content_left_ == 0) end_content();
            continue;
        }
        take_byte(data[at++]);
    }
}

void EntryStreamParser::take_byte(unsigned char byte) {
    if (pending_.empty() && state_ == State::name && current_.name.empty()) current_.offset = offset_;
    ++offset_;
    pending_.push_back(static_cast<char>(byte));

    if (state_ == State::name && pending_.size() == 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(pending_[0]) |
                                                (static_cast<unsigned char>(pending_[1]) << 8));
        pending_.clear();
        if (unit != 0) {
            current_.name.push_back(unit);
            if (current_.name.size() > max_name_units) {
                state_ = State::malformed;
                malformed_ = "entry #" + std::to_string(entries_.size() + 1) + " at decoded offset " +
                             std::to_string(current_.offset) + ": name runs past " +
                             std::to_string(max_name_units) + " code units without a terminator";
            }
        } else if (current_.name.empty()) {
            end_marker_offset_ = offset_ - 2;
            state_ = State::after_end_marker;
        } else {
            state_ = State::size;
        }
    } else if (state_ == State::size && pending_.size() == 8) {
        current_.size = read_u64le(reinterpret_cast<const unsigned char*>(pending_.data()));
        pending_.clear();
        entries_.push_back(current_);
        constexpr std::uint64_t largest_kept = 1 << 20;
        keeping_ = current_.size <= largest_kept &&
                   std::find(kept_names_.begin(), kept_names_.end(), current_.name) != kept_names_.end();
        if (keeping_) entries_.back().content.emplace();
        content_left_ = current_.size;
        content_bytes_ += current_.size;
        current_ = ParsedEntry{};
        if (observer_) observer_->begin_entry(entries_.back());
        state_ = State::content;
        if (content_left_ == 0) end_content();
    }
}

void EntryStreamParser::end_content() {
    state_ = State::name;
    if (observer_) observer_->end_entry();
}

std::optional<std::string> EntryStreamParser::problem() const {
    switch (state_) {
        case State::after_end_marker: return std::nullopt;
        case State::malformed: return malformed_;
        case State::content: {
            const ParsedEntry& entry = entries_.back();
            return "the stream stops inside the content of entry #" + std::to_string(entries_.size()) + " " +
                   quote(entry.name) + " (" + std::to_string(entry.size - content_left_) + " of " +
                   std::to_string(entry.size) + " bytes) at decoded offset " + std::to_string(offset_);
        }
        case State::size:
            return "the stream stops inside the size field of entry #" + std::to_string(entries_.size() + 1) +
                   " " + quote(current_.name) + " at decoded offset " + std::to_string(offset_);
        case State::name:
            if (current_.name.empty() && pending_.empty()) {
                return "the stream ends after " + std::to_string(entries_.size()) +
                       " entries without an end marker (decoded offset " + std::to_string(offset_) + ")";
            }
            return "the stream stops inside the name of entry #" + std::to_string(entries_.size() + 1) +
                   " at decoded offset " + std::to_string(offset_);
    }
    return std::nullopt;
}

}  // namespace zorvex
