// inspect's list of entries: each as the stream holds it (size and name),
// what Windows would refuse in its name, and what an `exe --run` package starts.
#pragma once

#include <optional>
#include <string>

#include "data/inspect_section.h"

namespace zorvex {

class EntryListing : public InspectSection {
public:
    explicit EntryListing(InspectListing& listing) : listing_(listing) {}

    void entry_started(const ParsedEntry& entry) override;
    void entry_content(std::span<const unsigned char> bytes) override;
    void entry_ended(const ParsedEntry& entry) override;

private:
    InspectListing& listing_;
    std::string line_;
    std::optional<std::string> kept_;  // the content of the entry being read, when it is one the packer makes
};

}  // namespace zorvex
