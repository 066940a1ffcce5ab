// inspect's list of a package's programs and DLLs: whether each is signed,
// by whom, and which signatures do not verify.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "data/entry_stream_parser.h"
#include "image/authenticode.h"

namespace zorvex {

// Fed the entry stream's contents (see EntryStreamParser::observe_contents):
// the first entry, and each entry named as the DLL check names programs and
// DLLs that is a PE image, is checked as it streams by.
class SignatureListing : public EntryContentObserver {
public:
    struct Listed {
        std::u16string name;
        SignatureCheck check;
    };

    void begin_entry(const ParsedEntry& entry) override;
    void content(const unsigned char* data, std::size_t size) override;
    void end_entry() override;

    const std::vector<Listed>& listed() const { return listed_; }
    // One line for each file whose signature does not verify.
    void add_problems(std::vector<std::string>& problems) const;
    void print(std::ostream& out) const;

private:
    bool first_ = true;
    std::optional<AuthenticodeCheck> current_;
    std::u16string current_name_;
    std::vector<Listed> listed_;
};

}  // namespace zorvex
