// Reading DER, the encoding of certificates and signatures: one element at
// a time, every length checked against the element that holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

namespace zorvex {

using ByteView = std::span<const unsigned char>;

inline constexpr std::uint8_t der_integer = 0x02, der_bit_string = 0x03, der_octet_string = 0x04,
                              der_object = 0x06, der_sequence = 0x30, der_set = 0x31,
                              der_context_0 = 0xA0, der_context_1 = 0xA1;

struct DerElement {
    std::uint8_t tag = 0;
    ByteView content;  // the value, without tag and length
    ByteView whole;    // tag, length and value
};

// A malformed element: the message says what was expected.
struct DerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class DerReader {
public:
    explicit DerReader(ByteView bytes) : rest_(bytes) {}
    // The elements inside a constructed one.
    explicit DerReader(const DerElement& element) : rest_(element.content) {}

    bool at_end() const { return rest_.empty(); }
    // The next element, of any tag.
    DerElement next();
    // The next element, which must have this tag (`what` names it in the error).
    DerElement next(std::uint8_t tag, const char* what);
    // The next element if it has this tag; nothing (and nothing consumed) otherwise.
    std::optional<DerElement> next_if(std::uint8_t tag);

private:
    ByteView rest_;
};

// Whether an OBJECT IDENTIFIER's content is `oid`, given as its encoded bytes.
bool is_oid(const DerElement& element, ByteView oid);

}  // namespace zorvex
