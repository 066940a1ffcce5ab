// entry_name_is_safe: which entry names stay inside the target directory once
// Windows has read them as a path relative to it, and name what the packer writes.
#include "payload/payload.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct name_case {
    const wchar_t* name;
    bool safe;
    friend void PrintTo(const name_case& c, std::ostream* out)
    {
        *out << (c.safe ? "safe " : "unsafe ") << testing::PrintToString(std::wstring(c.name));
    }
};

class EntryName : public testing::TestWithParam<name_case> {};

TEST_P(EntryName, IsSafeOnlyWhenItStaysInside)
{
    EXPECT_EQ(entry_name_is_safe(GetParam().name), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Outside, EntryName,
    testing::Values(
        // Rooted, drive-relative, UNC and device paths.
        name_case{L"\\x", false}, name_case{L"/x", false}, name_case{L"C:\\x", false},
        name_case{L"C:x", false}, name_case{L"C:", false}, name_case{L"\\\\srv\\sh\\x", false},
        name_case{L"//srv/sh/x", false}, name_case{L"\\\\?\\C:\\x", false}, name_case{L"\\\\.\\x", false},
        name_case{L"\\??\\C:\\x", false},
        // Components that Windows reads as the parent or the same directory.
        name_case{L"..", false}, name_case{L"..\\x", false}, name_case{L"a\\..\\..\\x", false},
        name_case{L"a/../../x", false}, name_case{L"a\\..", false}, name_case{L".", false},
        name_case{L".\\x", false}, name_case{L"a\\.\\b", false}, name_case{L"a/./b", false},
        // Only dots and trailing spaces, which Windows trims to "." or "..".
        name_case{L"...", false}, name_case{L"a\\...\\b", false}, name_case{L".. ", false},
        name_case{L"..  \\x", false}, name_case{L". \\x", false}, name_case{L"a\\. .\\b", false},
        // Alternate data streams, and a drive after a separator.
        name_case{L"x:stream", false}, name_case{L"a\\b:c", false}, name_case{L"a\\C:\\x", false},
        name_case{L"file::$DATA", false},
        // Device names, which Windows opens as devices whatever the extension.
        name_case{L"NUL", false}, name_case{L"con.txt", false}, name_case{L"a\\Com1.log", false},
        name_case{L"LPT9", false}, name_case{L"aux .x", false}, name_case{L"conout$", false},
        name_case{L"COM\u00B9", false}));

// Names that the packer never writes: each names another file than it says,
// or one that Windows does not allow.
INSTANTIATE_TEST_SUITE_P(
    NotThePackers, EntryName,
    testing::Values(
        // A dot or a space at a component's end, which Windows strips.
        name_case{L"dir.\\x.txt", false}, name_case{L"dir \\x.txt", false},
        name_case{L"a\\b.", false}, name_case{L"a\\b ", false}, name_case{L"x.txt.", false},
        // Empty components: leading, doubled or trailing separators, and no name.
        name_case{L"", false}, name_case{L"a\\\\b", false}, name_case{L"sub\\", false},
        // "/" is a character Windows refuses in a name (and reads as a separator).
        name_case{L"a/b.txt", false},
        // The other characters Windows refuses, and control characters.
        name_case{L"a<b", false}, name_case{L"a>b", false}, name_case{L"a\"b", false},
        name_case{L"a|b", false}, name_case{L"a?b", false}, name_case{L"a*b", false},
        name_case{L"a\tb", false}, name_case{L"sub\\\x1Fx", false}));

INSTANTIATE_TEST_SUITE_P(
    Inside, EntryName,
    testing::Values(name_case{L"app.dll", true}, name_case{L"a\\b.txt", true},
                    name_case{L"a..b", true}, name_case{L"..a", true}, name_case{L"a.b\\c", true},
                    name_case{L".hidden", true}, name_case{L"x\\.config\\y", true},
                    name_case{L"a\\...b\\c", true}, name_case{L" lead", true},
                    name_case{L"caf\u00e9 \u20ac\\\U0001F600", true},
                    name_case{L"console.txt", true}, name_case{L"nul1", true}, name_case{L"COM10", true}));

}  // namespace
