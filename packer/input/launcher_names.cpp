// Name rules for products, assemblies and version strings, and the derived
// assembly name.
#include "input/launcher_names.h"

#include <cstdio>

#include "base/text.h"

namespace zorvex {
namespace {

bool is_assembly_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

std::string shown_byte(char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
    static const char digits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 0xF];
}

std::string shown(char16_t c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
}

// Windows shows these texts on one line; a control character (C0, DEL or
// C1) would show as a box or break the line.
bool is_control(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::size_t characters(std::u16string_view text) {
    std::size_t count = 0;
    for (const char16_t c : text) count += (c < 0xDC00 || c > 0xDFFF) ? 1 : 0;  // a pair counts once
    return count;
}

// The text as UTF-16, or why it cannot be a `kind` of at most `most` characters.
std::optional<std::string> text_problem(std::string_view kind, std::string_view text, std::size_t most,
                                        std::u16string& wide) {
    if (text.empty()) return "the " + std::string(kind) + " is empty";
    const auto converted = utf8_to_utf16(text);
    if (!converted) return "the " + std::string(kind) + " is not valid UTF-8";
    wide = *converted;
    if (const std::size_t count = characters(wide); count > most) {
        return "the " + std::string(kind) + " has " + std::to_string(count) + " characters; at most " +
               std::to_string(most) + " are allowed";
    }
    for (const char16_t c : wide) {
        if (is_control(c)) return "the " + std::string(kind) + " may not hold control characters, such as " + shown(c);
    }
    return std::nullopt;
}

}  // namespace

// A product name becomes part of file names ("<product>_1.0.0.exe"), so it
// holds no file-name delimiter and no space at either end; any other
// printable character of any script is written escaped into the resource
// script and the constants file.
std::optional<std::string> product_name_problem(std::string_view name) {
    std::u16string wide;
    if (auto problem = text_problem("product name", name, max_product_name_length, wide)) return problem;
    for (const char16_t c : wide) {
        if (std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) {
            return "the product name may not hold " + shown(c) +
                   " (it becomes part of a file name); none of < > : \" / \\ | ? *";
        }
    }
    if (wide.front() == u' ' || wide.back() == u' ') return std::string("the product name may not start or end with a space");
    return std::nullopt;
}

std::optional<std::string> version_string_problem(std::string_view kind, std::string_view text) {
    std::u16string wide;
    return text_problem(kind, text, max_version_string_length, wide);
}

std::optional<std::string> assembly_name_problem(std::string_view name) {
    if (name.empty()) return std::string("the assembly name is empty");
    if (name.size() > max_assembly_name_length) {
        return "the assembly name has " + std::to_string(name.size()) + " characters; at most " +
               std::to_string(max_assembly_name_length) + " are allowed";
    }
    for (const char c : name) {
        if (!is_assembly_character(c)) {
            return "the assembly name may hold only letters, digits, '.', '-' and '_', not " + shown_byte(c);
        }
    }
    if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
        return std::string("the assembly name's dot-separated parts may not be empty");
    }
    return std::nullopt;
}

std::string default_assembly_name(std::string_view product) {
    std::string name = "Zorvex.";
    for (const char c : product) {
        if (is_assembly_character(c)) {
            if (c == '.' && name.back() == '.') continue;
            name.push_back(c);
        } else if (name.back() != '_') {
            name.push_back('_');
        }
    }
    while (name.back() == '.') name.pop_back();
    return name;
}

}  // namespace zorvex
