// Incremental parser of the decoded entry stream: records (UTF-16 name,
// 0x0000, uint64 size, content) until the end marker, fed in any pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvex {

struct ParsedEntry {
    std::u16string name;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of the record in the decoded stream
    std::optional<std::string> content;  // for an entry named by keep_content_of, of at most 1 MiB
};

// Told of each entry's content as it streams by.
class EntryContentObserver {
public:
    virtual ~EntryContentObserver() = default;
    virtual void begin_entry(const ParsedEntry& entry) = 0;
    virtual void content(const unsigned char* data, std::size_t size) = 0;
    // Only once the whole content has arrived.
    virtual void end_entry() = 0;
};

class EntryStreamParser {
public:
    // `observer` sees every entry's content from now on; nullptr for none.
    void observe_contents(EntryContentObserver* observer) { observer_ = observer; }

    // Keeps the content of the entries of this name (small ones the packer makes).
    void keep_content_of(std::u16string name) { kept_names_.push_back(std::move(name)); }

    // Consumes decoded bytes; after a malformed record it ignores the rest.
    void feed(const unsigned char* data, std::size_t size);

    const std::vector<ParsedEntry>& entries() const { return entries_; }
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
    void end_content();

    State state_ = State::name;
    std::vector<ParsedEntry> entries_;
    ParsedEntry current_;
    std::uint64_t content_left_ = 0;
    std::uint64_t content_bytes_ = 0;
    std::uint64_t offset_ = 0;
    std::string pending_;  // bytes of a code unit or of the size field
    std::optional<std::uint64_t> end_marker_offset_;
    std::uint64_t bytes_after_end_marker_ = 0;
    std::string malformed_;
    std::vector<std::u16string> kept_names_;
    bool keeping_ = false;  // the current content goes to entries_.back().content
    EntryContentObserver* observer_ = nullptr;
};

}  // namespace zorvex
