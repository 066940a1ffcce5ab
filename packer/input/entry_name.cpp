// Windows file-name rules for entry names: forbidden characters, reserved
// device names, trailing dots and spaces, relative paths within a length.
#include "input/entry_name.h"

#include "data/attached_format.h"
#include "payload/entry_name_rules.h"

namespace zorvex {
namespace {

// Checks names and returns either nothing or the rest of a sentence, such as "is empty", which the
// caller puts after the name of the file. entry_name_problem() tests the length and start of the
// whole name, then passes it component by component to file_name_problem(). The first problem
// found ends the check.
constexpr std::u16string_view forbidden_characters = u"<>:\"/\\|?*";

std::string describe_unit(char16_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    if (unit < 0x20) return std::string("control character 0x") + hex[unit >> 4] + hex[unit & 0xF];
    // The cast loses nothing, as the caller passes only control units and the forbidden
    // characters, which are ASCII.
    return std::string("character '") + static_cast<char>(unit) + "'";
}

}  // namespace

std::optional<std::string> file_name_problem(std::u16string_view component) {
    // Also what makes the call to back() below valid. A doubled or trailing separator in an entry
    // name ends up here.
    if (component.empty()) return "has an empty path component";
    if (component == u"." || component == u"..") return "has a '.' or '..' component";
    for (char16_t unit : component) {
        if (unit < 0x20 || forbidden_characters.find(unit) != std::u16string_view::npos) {
            return "contains the " + describe_unit(unit) + ", which Windows does not allow in file names";
        }
    }
    if (entry_name_rules::is_device_name(component)) {
        return "is a device name reserved by Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9)";
    }
    if (component.back() == u'.' || component.back() == u' ') {
        return "has a component ending in a dot or space, which Windows strips";
    }
    return std::nullopt;
}

std::optional<std::string> entry_name_problem(std::u16string_view name) {
    if (name.empty()) return "is empty";
    if (name.size() > max_name_units) {
        return "is " + std::to_string(name.size()) + " UTF-16 code units long; the launcher allows at most " +
               std::to_string(max_name_units);
    }
    if (name.front() == name_separator) return "is absolute; entry names are relative to the unpack folder";
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find(name_separator, start);
        // For the last component end is npos, and substr() cuts the oversized count to what is
        // left.
        if (auto problem = file_name_problem(name.substr(start, end - start))) return problem;
        if (end == std::u16string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

}  // namespace zorvex
