// Windows file-name rules for entry names: forbidden characters, reserved
// device names, trailing dots and spaces, relative paths within a length.
#include "entry_name.h"

#include "attached_format.h"

namespace zorvex {
namespace {

// Turns a name into either nothing, when it may be used, or the first problem found, worded as a
// predicate without a subject. entry_name_problem checks the name as a whole, then cuts it at each
// separator and hands the parts to file_name_problem, which can also judge a single file name by
// itself. No state is kept between calls.
constexpr std::u16string_view forbidden_characters = u"<>:\"/\\|?*";

// Folds a to z only, so the result depends on no locale; the device names compared through it need
// no more.
char16_t ascii_upper(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

// Windows maps these names to devices whatever extension follows ("nul.txt"),
// and ignores spaces before the extension ("CON .log"). The superscript
// digits count as digits here, as Windows treats them.
bool is_reserved_device_name(std::u16string_view component) {
    // The first dot ends the base, so "nul.tar.gz" gives "nul"; without a dot, find returns npos
    // and substr keeps the whole component.
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);

    for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
        if (equals_ignoring_ascii_case(base, device)) return true;
    }
    // "COM1" goes on from here while "COM10" is an ordinary name; the test also keeps base[3] in
    // range.
    if (base.size() != 4) return false;
    const bool com_or_lpt = equals_ignoring_ascii_case(base.substr(0, 3), u"COM") ||
                            equals_ignoring_ascii_case(base.substr(0, 3), u"LPT");
    const char16_t digit = base[3];
    const bool device_digit = (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' ||
                              digit == u'\u00B2' || digit == u'\u00B3';
    return com_or_lpt && device_digit;
}

// The cast to char loses nothing, because the caller passes only control characters and the ASCII
// characters of forbidden_characters. 0x1F is written as "0x1f".
std::string describe_unit(char16_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    if (unit < 0x20) return std::string("control character 0x") + hex[unit >> 4] + hex[unit & 0xF];
    return std::string("character '") + static_cast<char>(unit) + "'";
}

}  // namespace

std::optional<std::string> file_name_problem(std::u16string_view component) {
    if (component.empty()) return "has an empty path component";
    // Comes before the trailing-dot test, which would otherwise report these two with a less exact
    // reason.
    if (component == u"." || component == u"..") return "has a '.' or '..' component";
    for (char16_t unit : component) {
        if (unit < 0x20 || forbidden_characters.find(unit) != std::u16string_view::npos) {
            return "contains the " + describe_unit(unit) + ", which Windows does not allow in file names";
        }
    }
    if (is_reserved_device_name(component)) {
        return "is a device name reserved by Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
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
        // For the last part end is npos, and substr cuts the oversized count to what is left. A
        // doubled or trailing separator yields an empty part, which is refused.
        if (auto problem = file_name_problem(name.substr(start, end - start))) return problem;
        if (end == std::u16string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

}  // namespace zorvex
