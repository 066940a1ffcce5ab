// Name rules for products and assemblies, and the derived assembly name.
#include "launcher_names.h"

namespace zorvex {
namespace {

bool is_assembly_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

std::string shown(char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
    static const char digits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 0xF];
}

// An empty name, or one longer than the launcher's build takes.
std::optional<std::string> size_problem(std::string_view kind, std::string_view name, size_t most) {
    if (name.empty()) return "the " + std::string(kind) + " name is empty";
    if (name.size() <= most) return std::nullopt;
    return "the " + std::string(kind) + " name has " + std::to_string(name.size()) + " characters; at most " +
           std::to_string(most) + " are allowed";
}

}  // namespace

// A product name goes verbatim into a C++ wide string, into resource-script
// strings and into file names ("<product>_1.0.0.exe"), so it is printable
// ASCII without quotes, backslashes or file-name delimiters.
std::optional<std::string> product_name_problem(std::string_view name) {
    if (auto problem = size_problem("product", name, max_product_name_length)) return problem;
    for (const char c : name) {
        if (c < 0x20 || c > 0x7E) return "the product name may hold only printable ASCII characters, not " + shown(c);
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return "the product name may not hold " + shown(c) +
                   " (it becomes part of a file name and of quoted strings); none of < > : \" / \\ | ? *";
        }
    }
    if (name.front() == ' ' || name.back() == ' ') return std::string("the product name may not start or end with a space");
    return std::nullopt;
}

std::optional<std::string> assembly_name_problem(std::string_view name) {
    if (auto problem = size_problem("assembly", name, max_assembly_name_length)) return problem;
    for (const char c : name) {
        if (!is_assembly_character(c)) {
            return "the assembly name may hold only letters, digits, '.', '-' and '_', not " + shown(c);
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
