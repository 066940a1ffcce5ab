// Texts written into the resource script and the constants file: every
// character outside printable ASCII, and the quote and backslash, escaped.
#include <gtest/gtest.h>

#include "kit/launcher_sources.h"

namespace zorvex {
namespace {

TEST(LauncherSources, ResourceScriptStringsEscapeAllButPlainAscii) {
    const std::pair<const char*, const char*> cases[] = {
        {"Zorvex_1.0.0.exe", R"(L"Zorvex_1.0.0.exe")"},
        {"Caf\xc3\xa9 Manager", R"(L"Caf\x00e9 Manager")"},
        {"\xc3\xa9" "abc", R"(L"\x00e9abc")"},  // four digits: the "abc" stays text
        {"say \"hi\" \\ there", R"(L"say \x0022hi\x0022 \x005c there")"},
        {"\xf0\x9f\x98\x80", R"(L"\xd83d\xde00")"},
    };
    for (const auto& [text, script] : cases) EXPECT_EQ(resource_script_string(text), script) << text;
}

TEST(LauncherSources, CppLiteralsUseUniversalCharacterNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Zorvex", "Zorvex"},
        {"Caf\xc3\xa9 Manager", R"(Caf\u00e9 Manager)"},
        {"\xc3\xa9" "abc", R"(\u00e9abc)"},
        {"\xe6\x97\xa5", R"(\u65e5)"},
        {"\xf0\x9f\x98\x80!", R"(\U0001f600!)"},
        {"say \"hi\" \\", R"(say \"hi\" \\)"},
    };
    for (const auto& [text, literal] : cases) EXPECT_EQ(cpp_wide_literal_body(text), literal) << text;
}

}  // namespace
}  // namespace zorvex
