// The parts of inspect's listing: each is told what the reading of the
// attached data meets, as it meets it, prints its lines then and keeps only
// what it still has to report.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "data/entry_stream_parser.h"

namespace zorvex {

// Where the listing goes, and the problems found: each is printed as it is
// found and counted.
class InspectListing {
public:
    explicit InspectListing(std::ostream& out) : out_(out) {}

    std::ostream& out() { return out_; }

    // A way the launcher would fail on the data.
    void problem(const std::string& text) {
        out_ << "problem: " << text << "\n";
        ++problems_;
    }
    std::uint64_t problems() const { return problems_; }

private:
    std::ostream& out_;
    std::uint64_t problems_ = 0;
};

struct InspectedFrame {
    std::uint64_t number = 0;  // from 1, as listed
    std::uint64_t offset = 0;  // within the attached data
    std::optional<std::uint64_t> compressed_size;  // unless the data ends inside the frame
    std::uint64_t window_size = 0;
    std::optional<std::uint64_t> content_size;
    std::uint64_t decoded_size = 0;  // once decoded
    bool checksum = false;
    bool skippable = false;
};

// What the reading found once it stopped.
struct StreamTotals {
    std::uint64_t frames = 0;  // listed, decoded or not
    std::uint64_t entries = 0;
    std::uint64_t content_bytes = 0;
    std::optional<std::uint64_t> end_marker_offset;  // in the decoded stream
};

// A part of the listing; the reading tells each part in the order they were
// given to it. Entries come between frame_started and frame_decoded of the
// frame whose bytes complete their record's header.
class InspectSection : public EntryListener {
public:
    // The frames begin at `offset` of the attached data (after its signature).
    virtual void frames_begin(std::uint64_t /*offset*/) {}
    virtual void frame_started(const InspectedFrame&) {}
    virtual void frame_decoded(const InspectedFrame&) {}  // to its end, decoded_size set
    void entry_started(const ParsedEntry&) override {}
    void entry_content(std::span<const unsigned char>) override {}
    void entry_ended(const ParsedEntry&) override {}
    virtual void data_ended(const StreamTotals&) {}  // after the last frame, before the result
};

}  // namespace zorvex
