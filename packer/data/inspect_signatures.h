// inspect's list of a package's programs and DLLs: whether each is signed,
// by whom, and which signatures do not verify.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/inspect_section.h"
#include "image/authenticode.h"

namespace zorvex {

// Told of every entry: the first entry, and each entry named as the DLL
// check names programs and DLLs that is a PE image, is checked as it streams
// by; the list and the count of unsigned ones come once the data ends.
class SignatureListing : public InspectSection {
public:
    explicit SignatureListing(InspectListing& listing) : listing_(listing) {}

    void entry_started(const ParsedEntry& entry) override;
    void entry_content(std::span<const unsigned char> bytes) override;
    void entry_ended(const ParsedEntry& entry) override;
    void data_ended(const StreamTotals& totals) override;

private:
    struct Listed {
        std::u16string name;
        SignatureCheck check;
    };

    InspectListing& listing_;
    bool first_ = true;
    std::optional<AuthenticodeCheck> current_;
    std::vector<Listed> listed_;
};

}  // namespace zorvex
