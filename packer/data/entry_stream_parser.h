// Incremental parser of the decoded entry stream: records (UTF-16 name,
// 0x0000, uint64 size, content) until the end marker, fed in any pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zorvex {

struct ParsedEntry {
    std::uint64_t number = 0;  // from 1, in stream order
    std::u16string name;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of the record in the decoded stream
};

// Told of each record as the parser meets it; the parser keeps none.
class EntryListener {
public:
    virtual ~EntryListener() = default;
    virtual void entry_started(const ParsedEntry& entry) = 0;  // its name and size read
    virtual void entry_content(std::span<const unsigned char> bytes) = 0;  // its content, piece by piece
    virtual void entry_ended(const ParsedEntry& entry) = 0;  // all its content read
};

class EntryStreamParser {
public:
    explicit EntryStreamParser(EntryListener& listener) : listener_(listener) {}

    // Consumes decoded bytes; after a malformed record it ignores the rest.
    void feed(const unsigned char* data, std::size_t size);

    std::uint64_t entry_count() const { return last_.number; }
    std::uint64_t content_bytes() const { return content_bytes_; }
    std::uint64_t decoded_bytes() const { return offset_; }
    bool end_marker_found() const { return state_ == State::after_end_marker; }
    bool malformed() const { return state_ == State::malformed; }
    std::optional<std::uint64_t> end_marker_offset() const { return end_marker_offset_; }
    std::uint64_t bytes_after_end_marker() const { return bytes_after_end_marker_; }

    // What is wrong with the stream so far, if this were all of it: a
    // malformed record, or the place where it stops short of the end marker.
    std::optional<std::string> problem() const;

private:
    enum class State { name, size, content, after_end_marker, malformed };

    void take_byte(unsigned char byte);

    EntryListener& listener_;
    State state_ = State::name;
    ParsedEntry current_;  // the record whose name or size is being read
    ParsedEntry last_;     // the last record whose size was read
    std::uint64_t content_left_ = 0;
    std::uint64_t content_bytes_ = 0;
    std::uint64_t offset_ = 0;
    unsigned char pending_[8] = {};  // bytes of a code unit or of the size field
    std::size_t pending_count_ = 0;
    std::optional<std::uint64_t> end_marker_offset_;
    std::uint64_t bytes_after_end_marker_ = 0;
    std::string malformed_;
};

}  // namespace zorvex
