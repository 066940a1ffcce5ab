// Strict UTF-8 <-> UTF-16 conversion and printable names for messages.
#include "base/text.h"

#include "platform/platform.h"

#include <cstdint>

namespace zorvex {
namespace {

// The length is the number of bytes read, which callers add to their position to reach the next
// sequence.
struct DecodedCodePoint {
    char32_t value;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at `at`, or nothing if malformed.
std::optional<DecodedCodePoint> decode_utf8_at(std::string_view text, std::size_t at) {
    // The cast matters where char is signed: 0xC3 would otherwise become negative and fail the
    // comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return DecodedCodePoint{lead, 1};

    std::size_t length = 0;
    char32_t value = 0;
    // The lowest value that needs this many bytes. Anything below it is an overlong form: C0 80
    // decodes to 0, under 0x80, and is refused.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; smallest = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; smallest = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; smallest = 0x10000; }
    else return std::nullopt;

    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value < smallest || value > 0x10FFFF || surrogate) return std::nullopt;
    return DecodedCodePoint{value, length};
}

// Does not check the value itself: utf16_to_utf8 passes joined pairs, U+FFFD or units that are no
// surrogates.
void append_utf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

void append_escaped_byte(std::string& out, unsigned char byte) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, since a sequence of one to three bytes gives one unit and one of four
    // bytes gives two.
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto decoded = decode_utf8_at(utf8, at);
        if (!decoded) return std::nullopt;
        const char32_t value = decoded->value;
        if (value < 0x10000) {
            out.push_back(static_cast<char16_t>(value));
        } else {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower
            // ten, 0x200, give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        }
        at += decoded->length;
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            // The low half was used up with the high one; without this step it would come round
            // again as an unpaired surrogate and add a U+FFFD.
            ++i;
        } else if (high || low) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::optional<std::string> utf16_to_utf8_exactly(std::u16string_view utf16) {
    std::string utf8 = utf16_to_utf8(utf16);
    // An unpaired surrogate has turned into U+FFFD by now, so the way back differs from the input.
    // A genuine U+FFFD in the input comes back equal and is accepted.
    const auto round_trip = utf8_to_utf16(utf8);
    if (!round_trip || *round_trip != utf16) return std::nullopt;
    return utf8;
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    // Compares with 'A' to 'Z' directly, so the locale has no say and the bytes of multi-byte
    // UTF-8 characters stay intact.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string quote(std::string_view text) {
    std::string out = "'";
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode_utf8_at(text, at);
        // Only one byte is escaped before decoding resumes, so valid text after a bad byte stays
        // readable: the bytes 61 FF 62 print as 'a\xffb'. Control characters are one byte long, so
        // the same step fits them.
        if (!decoded || decoded->value < 0x20 || decoded->value == 0x7F) {
            append_escaped_byte(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        out.append(text.substr(at, decoded->length));
        at += decoded->length;
    }
    return out + "'";
}

std::string quote(std::u16string_view utf16) { return quote(utf16_to_utf8(utf16)); }

std::string quote(const std::filesystem::path& path) { return quote(path_text(path)); }

}  // namespace zorvex
