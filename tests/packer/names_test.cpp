// Entry names: the Windows file-name rules, strict UTF-8 decoding, and the
// upper-casing used to find names that differ only in letter case.
#include <gtest/gtest.h>

#include "input/entry_name.h"
#include "payload/entry_name_rules.h"
#include "platform/platform.h"
#include "base/text.h"

namespace zorvex {
namespace {

struct NameCase {
    std::u16string name;
    std::string problem;  // empty: the name is fine
};

void PrintTo(const NameCase& test, std::ostream* out) {
    if (test.name.size() <= 24) *out << quote(test.name);
    else *out << quote(test.name.substr(0, 8)) << "... (" << test.name.size() << " units)";
}

class EntryNameRules : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameRules, AcceptOrExplain) {
    const auto& [name, problem] = GetParam();
    const auto found = entry_name_problem(name);
    if (problem.empty()) {
        EXPECT_FALSE(found) << quote(name) << ": " << *found;
    } else {
        ASSERT_TRUE(found) << quote(name) << " should be refused";
        EXPECT_NE(found->find(problem), std::string::npos) << *found;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, EntryNameRules,
    ::testing::Values(
        NameCase{u"readme.txt", ""}, NameCase{u"sub\\deep\\lib.pyd", ""}, NameCase{u".hidden", ""},
        NameCase{u"console.txt", ""}, NameCase{u"com10", ""}, NameCase{u"conin", ""}, NameCase{u"nul_", ""},
        NameCase{u"caf\u00e9 \U0001F600.txt", ""}, NameCase{std::u16string(1023, u'a'), ""},
        NameCase{u"", "is empty"}, NameCase{std::u16string(1024, u'a'), "at most 1023"},
        NameCase{u"\\abs.txt", "absolute"}, NameCase{u"a\\\\b", "empty path component"},
        NameCase{u"a\\.\\b", "'.' or '..'"}, NameCase{u"..\\b", "'.' or '..'"},
        NameCase{u"a:b", "character ':'"}, NameCase{u"C:\\x", "character ':'"}, NameCase{u"why?", "character '?'"},
        NameCase{u"a*b", "character '*'"}, NameCase{u"x<y", "character '<'"}, NameCase{u"x>y", "character '>'"},
        NameCase{u"\"q\"", "character '\"'"}, NameCase{u"p|q", "character '|'"}, NameCase{u"a/b", "character '/'"},
        NameCase{u"tab\there", "control character 0x09"}, NameCase{u"sub\\\x1f", "control character 0x1f"},
        NameCase{u"CON", "reserved"}, NameCase{u"sub\\nul.txt", "reserved"}, NameCase{u"Com1.log", "reserved"},
        NameCase{u"lpt9", "reserved"}, NameCase{u"aux.tar.gz", "reserved"}, NameCase{u"PRN .txt", "reserved"},
        NameCase{u"com\u00b9", "reserved"}, NameCase{u"lpt0", "reserved"}, NameCase{u"com0.log", "reserved"},
        NameCase{u"CONIN$", "reserved"}, NameCase{u"sub\\conout$.txt", "reserved"},
        NameCase{u"name.", "dot or space"}, NameCase{u"name ", "dot or space"},
        NameCase{u"dir.\\x", "dot or space"}));

// The launcher checks every name again before it unpacks it. A name it
// refuses makes every start of the package fail, so the packer must refuse it
// first; a name it takes that the packer refuses comes only from damaged or
// hand-made data, which it must refuse as such. So both refuse the same names
// (but for the length, which the launcher's readers limit). Names are built
// from components of every kind either judges, joined by both separators.
TEST(LauncherAndPackerNames, RefuseTheSameNames) {
    const std::u16string components[] = {
        u"a", u"app.dll", u".", u"..", u"...", u". .", u".. ", u".a", u"a.", u"a..b", u"", u" ",
        u"dir.", u"dir ", u" dir", u"a.b",
        u"CON", u"con.txt", u"Con .log", u"CONIN$", u"conout$.x", u"com0", u"COM0.log", u"lpt0", u"com9",
        u"COM\u00b9", u"lpt\u00b3.a", u"com10", u"console", u"nul1", u"NUL", u"aux.tar.gz", u"prn",
        u"x:y", u"C:", u"file::$DATA", u"?", u"\\?", u"a<b", u"a>b", u"a\"b", u"a|b", u"a*b", u"a\tb",
        u"a\x1f", u"caf\u00e9"};
    const std::u16string prefixes[] = {u"", u"\\", u"/", u"\\\\", u"//"};
    std::vector<std::u16string> names;
    for (const auto& prefix : prefixes) {
        for (const auto& first : components) {
            names.push_back(prefix + first);
            for (const auto& second : components) {
                names.push_back(prefix + first + u"\\" + second);
                names.push_back(prefix + first + u"/" + second);
            }
        }
    }
    int refused = 0;
    for (const auto& name : names) {
        const bool launcher_takes = entry_name_rules::is_safe(std::u16string_view(name));
        const auto problem = entry_name_problem(name);
        if (!launcher_takes) ++refused;
        if (launcher_takes) EXPECT_FALSE(problem) << quote(name) << " is taken by the launcher only: " << *problem;
        else EXPECT_TRUE(problem) << quote(name) << " is refused by the launcher only";
    }
    // The corpus must exercise both verdicts.
    EXPECT_GT(refused, static_cast<int>(names.size()) / 2);
    EXPECT_LT(refused, static_cast<int>(names.size()));
}

TEST(Utf8Names, WellFormedConvertsToUtf16) {
    EXPECT_EQ(utf8_to_utf16("a\\b"), u"a\\b");
    EXPECT_EQ(utf8_to_utf16("caf\xc3\xa9"), u"caf\u00e9");
    EXPECT_EQ(utf8_to_utf16("\xe2\x82\xac"), u"\u20ac");
    EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80"), std::u16string({0xD83D, 0xDE00}));
}

TEST(Utf8Names, MalformedIsRejected) {
    for (const char* bad : {"bad\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82",
                            "\x80", "\xc3("}) {
        EXPECT_FALSE(utf8_to_utf16(bad)) << quote(std::string_view(bad));
    }
}

TEST(Utf8Names, MessagesEscapeWhatATerminalCannotShow) {
    EXPECT_EQ(quote(std::string_view("a\nb\xff\xc3\xa9")), "'a\\x0ab\\xff\xc3\xa9'");
}

TEST(CaseInsensitiveNames, LettersOfMajorScriptsCompareEqual) {
    const std::pair<std::u16string, std::u16string> same[] = {
        {u"Readme.TXT", u"README.txt"},
        {u"caf\u00e9", u"CAF\u00c9"},
        {u"\u03c3\u03bf\u03c6\u03af\u03b1", u"\u03a3\u039f\u03a6\u038a\u0391"},
        {u"\u0436\u0443\u043a", u"\u0416\u0423\u041a"},
        {u"\uff41", u"\uff21"}};
    for (const auto& [a, b] : same) {
        EXPECT_EQ(upper_case_for_file_names(a), upper_case_for_file_names(b)) << quote(a) << " vs " << quote(b);
    }
}

TEST(CaseInsensitiveNames, DifferentNamesStayDifferent) {
    const std::pair<std::u16string, std::u16string> different[] = {
        {u"a", u"b"}, {u"\u00df", u"SS"}, {u"file1", u"file2"}, {u"\U0001F600", u"\U0001F601"}};
    for (const auto& [a, b] : different) {
        EXPECT_NE(upper_case_for_file_names(a), upper_case_for_file_names(b)) << quote(a) << " vs " << quote(b);
    }
}

}  // namespace
}  // namespace zorvex
