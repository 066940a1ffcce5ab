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
constexpr bool is_separator(Char c)
{
    return c == Char('\\') || c == Char('/');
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

// A component that Windows reads as "." or "..": a dot, then only dots and
// spaces, which it trims.
template <class Char>
constexpr bool is_dot_component(std::basic_string_view<Char> component)
{
    if (component.empty() || component.front() != Char('.'))
        return false;
    for (Char c : component) {
        if (c != Char('.') && c != Char(' '))
            return false;
    }
    return true;
}

// A name must stay inside the target directory: not absolute, no drive, UNC
// or device prefix (all of which start with a separator or hold a ":"), no
// component that Windows reads as "." or "..", and no component that names a
// device instead of a file.
template <class Char>
constexpr bool is_safe(std::basic_string_view<Char> name)
{
    if (name.empty() || is_separator(name.front()) || name.find(Char(':')) != name.npos)
        return false;
    for (size_t start = 0; start <= name.size();) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        std::basic_string_view<Char> component = name.substr(start, end - start);
        if (is_dot_component(component) || is_device_name(component))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace entry_name_rules
