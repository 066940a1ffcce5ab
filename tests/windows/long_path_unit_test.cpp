// long_path_form: the "\\?\" form in which files and directories are created
// and deleted. Wine (8.0) has no MAX_PATH limit, so the forms are checked as
// text here; only a stock Windows refuses the plain form beyond 259 units.
#include "paths/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct form_case {
    const char* name;
    std::wstring path;
    std::wstring long_form;
    friend void PrintTo(const form_case& c, std::ostream* out) { *out << c.name; }
};

class LongPathForm : public testing::TestWithParam<form_case> {};

TEST_P(LongPathForm, IsThePathTheSystemTakesWhole)
{
    wchar_t buffer[long_path_capacity];
    long_path_form(buffer, GetParam().path.c_str());
    EXPECT_EQ(std::wstring(buffer), GetParam().long_form);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongPathForm,
    testing::Values(form_case{"drive", L"C:\\Users\\a\\Temp\\onefile_1_2", L"\\\\?\\C:\\Users\\a\\Temp\\onefile_1_2"},
                    form_case{"drive_root", L"c:\\", L"\\\\?\\c:\\"},
                    form_case{"unc", L"\\\\server\\share\\t\\x", L"\\\\?\\UNC\\server\\share\\t\\x"},
                    form_case{"already_long", L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
                    form_case{"already_long_unc", L"\\\\?\\UNC\\s\\x", L"\\\\?\\UNC\\s\\x"},
                    form_case{"device", L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
                    form_case{"drive_relative", L"C:x\\y", L"C:x\\y"},
                    form_case{"relative", L"temp\\x", L"temp\\x"},
                    form_case{"rooted_without_drive", L"\\temp\\x", L"\\temp\\x"},
                    form_case{"empty", L"", L""}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest path a launch state buffer holds, in the longest form.
TEST(LongPathForm, LongestUncPathFits)
{
    std::wstring path = L"\\\\server\\share\\" + std::wstring(path_capacity - 1 - 15, L'x');
    ASSERT_EQ(path.size(), path_capacity - 1);
    wchar_t buffer[long_path_capacity];
    long_path_form(buffer, path.c_str());
    EXPECT_EQ(std::wstring(buffer), L"\\\\?\\UNC" + path.substr(1));
}

}  // namespace
