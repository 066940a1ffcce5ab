// Strict UTF-8 <-> UTF-16 conversion for entry names, and printable forms of
// names and paths for messages (control characters and bad bytes escaped).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex {

// Empty optional for anything that is not well-formed UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD; for display only.
std::string utf16_to_utf8(std::u16string_view utf16);

// The UTF-8 form, or nothing when `utf16` holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_exactly(std::u16string_view utf16);

// ASCII letters in lower case, every other byte as it is: how Windows
// compares the names of DLLs, which are ASCII in practice.
std::string lower_ascii(std::string_view text);

// Quoted, with control characters and invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view utf8_or_bytes);
std::string quote(std::u16string_view utf16);
std::string quote(const std::filesystem::path& path);
// Exact matches, so that strings do not turn into paths.
inline std::string quote(const std::string& text) { return quote(std::string_view(text)); }
inline std::string quote(const std::u16string& text) { return quote(std::u16string_view(text)); }

}  // namespace zorvex
