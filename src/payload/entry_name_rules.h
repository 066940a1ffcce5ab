// The entry names the launcher refuses to unpack: one list and one check,
// compiled into the launcher (wchar_t) and into zorvex-pack (char16_t).
#pragma once

#include <string_view>

namespace entry_name_rules {

// Names that Windows opens as a device instead of a file, whatever extension
// follows ("com1.txt") and with spaces before it ("CON .log"). The
// superscript digits count as digits, as Windows treats them.
inline constexpr std::u16string_view device_names[] = {
    u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$",
    u"COM0", u"COM1", u"COM2", u"COM3", u"COM4", u"COM5", u"COM6", u"COM7", u"COM8", u"COM9",
    u"COM\u00B9", u"COM\u00B2", u"COM\u00B3",
    u"LPT0", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9",
    u"LPT\u00B9", u"LPT\u00B2", u"LPT\u00B3"};

template <class Char>
constexpr char16_t ascii_upper(Char c)
{
    auto unit = static_cast<char16_t>(c);
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

template <class Char>
constexpr bool is_device_name(std::basic_string_view<Char> component)
{
    std::basic_string_view<Char> base = component.substr(0, component.find(Char('.')));
    while (!base.empty() && base.back() == Char(' '))
        base.remove_suffix(1);
    for (std::u16string_view device : device_names) {
        if (base.size() != device.size())
            continue;
        size_t i = 0;
        while (i < base.size() && ascii_upper(base[i]) == device[i])
            ++i;
        if (i == base.size())
            return true;
    }
    return false;
}

// Characters that Windows does not allow in a file name, besides the control
// characters; "\" separates the components of a name.
inline constexpr std::u16string_view forbidden_characters = u"<>:\"/\\|?*";

template <class Char>
constexpr bool is_forbidden_character(Char c)
{
    auto unit = static_cast<char16_t>(c);
    return unit < 0x20 || forbidden_characters.find(unit) != std::u16string_view::npos;
}

// A component that Windows makes under this very name: not empty, none of its
// forbidden characters, no device name, and no dot or space at its end,
// which Windows strips ("..", ". ." and "dir." would name another file; made
// through a "\\?\" path, which keeps them, "dir." is a folder that the
// clean-up and the sweep cannot remove).
template <class Char>
constexpr bool is_plain_component(std::basic_string_view<Char> component)
{
    if (component.empty() || component.back() == Char('.') || component.back() == Char(' '))
        return false;
    for (Char c : component) {
        if (is_forbidden_character(c))
            return false;
    }
    return !is_device_name(component);
}

// A name is components separated by "\", each plain: so it is relative
// (no leading separator, drive, UNC or device prefix, all of which start with
// a separator or hold a ":"), stays inside the target directory, and names
// what the packer writes. The packer refuses the same names, and names longer
// than the launcher's name buffer, which its readers refuse.
template <class Char>
constexpr bool is_safe(std::basic_string_view<Char> name)
{
    for (size_t start = 0;;) {
        size_t end = name.find(Char('\\'), start);
        if (!is_plain_component(name.substr(start, end - start)))
            return false;
        if (end == name.npos)
            return true;
        start = end + 1;
    }
}

}  // namespace entry_name_rules
