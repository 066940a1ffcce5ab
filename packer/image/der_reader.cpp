// Definite lengths of at most four bytes and one-byte tags: all that
// Authenticode's structures use; anything else is refused as malformed.
#include "image/der_reader.h"

#include <algorithm>
#include <string>

namespace zorvex {

// The element's spans point into the reader's bytes, which must outlive it. `rest_` moves only
// after every check, so a throw leaves the reader where it was.
DerElement DerReader::next() {
    if (rest_.size() < 2) throw DerError("an element is cut short");
    const std::uint8_t tag = rest_[0];
    if ((tag & 0x1F) == 0x1F) throw DerError("an element has a multi-byte tag");
    std::size_t header = 2;
    std::uint64_t length = rest_[1];
    // With the high bit set, the low seven bits count the length bytes that follow. 30 82 01 0A
    // has two, giving a length of 266, a header of 4 and a total of 270.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4) throw DerError("an element has an indefinite or oversized length");
        if (rest_.size() < 2 + count) throw DerError("an element's length is cut short");
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | rest_[2 + i];
        header += count;
    }
    // The checks above ensure that `rest_` holds the whole header, so the subtraction cannot wrap.
    if (length > rest_.size() - header) throw DerError("an element runs past the one that holds it");
    const std::size_t total = header + static_cast<std::size_t>(length);
    DerElement element{tag, rest_.subspan(header, static_cast<std::size_t>(length)), rest_.first(total)};
    rest_ = rest_.subspan(total);
    return element;
}

DerElement DerReader::next(std::uint8_t tag, const char* what) {
    if (rest_.empty() || rest_[0] != tag) throw DerError(std::string("no ") + what + " where one belongs");
    return next();
}

// A matching tag on a malformed element still throws; only an absent element gives nothing.
std::optional<DerElement> DerReader::next_if(std::uint8_t tag) {
    if (rest_.empty() || rest_[0] != tag) return std::nullopt;
    return next();
}

bool is_oid(const DerElement& element, ByteView oid) {
    // Comparing with both ends makes the lengths count, so a mere prefix does not match.
    return element.tag == der_object && std::equal(element.content.begin(), element.content.end(), oid.begin(), oid.end());
}

}  // namespace zorvex
