// expand_spec in-process: placeholders, literals, the trailing-backslash rule,
// and the difference between a literal and a value at the capacity limit.
#include "paths/paths.h"
#include "resources/build_constants.h"

#include "test_files.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using harness::system_time_now;

// Source of {PID}. An absent or empty variable gives this process's own id, digits are taken as
// they stand, and a value with another character in it ends the process.
const wchar_t* const parent_name = L"ZORVEX_ONEFILE_PARENT";
// Source of {TIME}, and also written by it: when the variable is absent or unusable, the expansion
// stores the time it chose here, so one test could hand its time to the next if the fixture did
// not remove it.
const wchar_t* const start_name = L"ZORVEX_ONEFILE_START";

using harness::environment_variable;

std::wstring without_trailing_backslashes(std::wstring text)
{
    while (!text.empty() && text.back() == L'\\')
        text.pop_back();
    return text;
}

std::wstring system_temp()
{
    wchar_t path[MAX_PATH + 1];
    // The string is built from pointer and length, and its characters are copied only after
    // GetTempPathW has filled the buffer. The returned length leaves out the terminator, and a
    // failure returns 0, which gives an empty string.
    return without_trailing_backslashes({path, GetTempPathW(MAX_PATH + 1, path)});
}

std::wstring system_folder(int folder)
{
    wchar_t path[MAX_PATH];
    // Any result but S_OK counts as a failure, including S_FALSE for a folder that does not exist.
    // The marker text then turns up in the expected value, where an empty string could be mistaken
    // for a real result.
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return L"(no folder)";
    return without_trailing_backslashes(path);
}

void replace_all(std::wstring& text, const std::wstring& token, const std::wstring& value)
{
    // The search goes on behind the inserted value, so a value that contains the token is not
    // replaced again and the loop ends. The token must not be empty, since an empty one is found
    // at every position.
    for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

// The text is filled in for a false result too: what was written before the expansion stopped is
// part of what the tests check.
struct expansion {
    bool expanded;
    std::wstring text;
};

constexpr wchar_t guard = L'#';

// Expands into a buffer of `capacity` characters that sits inside a larger one,
// so that a write past the capacity shows in the guard characters behind it.
expansion expand(const std::wstring& spec, size_t capacity)
{
    // The whole buffer starts as guard characters, the usable part included, so a missing
    // terminator shows as extra characters in the text. The 64 behind the capacity belong to the
    // vector, so a short overrun lands in valid memory and can be reported.
    std::vector<wchar_t> buffer(capacity + 64, guard);
    // The span ends at the capacity, so expand_spec is told nothing of the room behind it.
    bool expanded = expand_spec(std::span(buffer.data(), capacity), spec.c_str());
    for (size_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != guard) {
            // A non-fatal failure: the test is marked as failed at the first damaged position, and
            // the expansion is still returned to the caller.
            ADD_FAILURE() << "written past the capacity at " << i;
            break;
        }
    }
    // The length search stops at the capacity. With a capacity of 4 a terminated text has at most
    // 3 characters, so a text of 4 means that the terminator is missing.
    return {expanded, std::wstring(buffer.data(), wcsnlen(buffer.data(), capacity))};
}

// Every test starts with both handoff variables absent and no argument vector.
class SpecTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved_count = argument_count;
        saved_vector = argument_vector;
        argument_count = 0;
        argument_vector = nullptr;
        // A null value deletes the variable, which is not the same as setting it to an empty text.
        // The test process may have inherited either one.
        SetEnvironmentVariableW(parent_name, nullptr);
        SetEnvironmentVariableW(start_name, nullptr);
    }
    // The argument globals get their old values back, while the two variables are removed rather
    // than restored. This also clears a start time that a {TIME} expansion stored during the test.
    void TearDown() override
    {
        argument_count = saved_count;
        argument_vector = saved_vector;
        SetEnvironmentVariableW(parent_name, nullptr);
        SetEnvironmentVariableW(start_name, nullptr);
    }
    void set_program(const wchar_t* program)
    {
        // Only the pointer is kept, so the text must outlive the expansions of the test. The
        // second element of the array stays null and ends the vector as in a normal argument list.
        // Call this after SetUp, which clears the globals.
        program_vector[0] = const_cast<wchar_t*>(program);
        argument_vector = program_vector;
        argument_count = 1;
    }

private:
    int saved_count = 0;
    wchar_t** saved_vector = nullptr;
    wchar_t* program_vector[2] = {};
};

// ---- The table: spec in, text and result out ----

struct expansion_case {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique and made of letters, digits and underscores.
    const char* label;
    std::wstring spec;
    bool expanded;
    // <TEMP>, <HOME>, <CACHE_DIR> and <PID> stand for the system's values.
    std::wstring expected;
    // Counted in wide characters with the terminator: abcd needs 5 and is cut to abc at 4.
    size_t capacity = 4096;
    const wchar_t* program = nullptr;  // argument_vector[0]
    // Null leaves the variable absent and an empty text sets it to empty; the rows for {PID} rely
    // on this difference.
    const wchar_t* parent = nullptr;   // ZORVEX_ONEFILE_PARENT
    const wchar_t* start = nullptr;    // ZORVEX_ONEFILE_START
    // GoogleTest finds this by argument-dependent lookup and prints the label instead of the bytes
    // of the struct.
    friend void PrintTo(const expansion_case& c, std::ostream* out) { *out << c.label; }
};

class SpecExpansion : public SpecTest, public testing::WithParamInterface<expansion_case> {};

// The fixture has already cleared the variables and the argument vector, so a row has to set only
// what it needs. The text is compared for false results as well, which pins down how much is left
// in the buffer.
TEST_P(SpecExpansion, GivesTextAndResult)
{
    const expansion_case& c = GetParam();
    if (c.program)
        set_program(c.program);
    if (c.parent)
        SetEnvironmentVariableW(parent_name, c.parent);
    if (c.start)
        SetEnvironmentVariableW(start_name, c.start);
    std::wstring expected = c.expected;
    // The markers are filled in when the test runs, by asking Windows directly, so the expected
    // text does not come from the code under test.
    replace_all(expected, L"<TEMP>", system_temp());
    replace_all(expected, L"<HOME>", system_folder(CSIDL_PROFILE));
    replace_all(expected, L"<CACHE_DIR>", system_folder(CSIDL_LOCAL_APPDATA));
    replace_all(expected, L"<PID>", std::to_wstring(GetCurrentProcessId()));

    expansion result = expand(c.spec, c.capacity);
    EXPECT_EQ(result.expanded, c.expanded);
    EXPECT_EQ(result.text, expected);
}

std::wstring long_name(size_t length)
{
    return std::wstring(length, L'n');
}

// 16 characters, so 17 with the terminator. The capital extension makes the {PROGRAM_BASE} rows
// show that .exe is removed whatever its case.
const wchar_t* const tool_exe = L"C:\\Apps\\Tool.EXE";

// An unknown name stops the expansion with false and keeps the text before it, so ab{FOO}cd gives
// ab. An unclosed name is dropped and still counts as success, and a second opening brace starts
// the name afresh. The long names lie around the limit of 1023 characters: a longer one is unknown
// even if its end spells a valid name. The product and version texts must agree with the build
// constants this test is built with.
INSTANTIATE_TEST_SUITE_P(
    Spec, SpecExpansion,
    testing::Values(
        expansion_case{.label = "empty", .spec = L"", .expanded = true, .expected = L""},
        expansion_case{.label = "no_braces", .spec = L"C:\\plain\\path", .expanded = true,
                       .expected = L"C:\\plain\\path"},
        expansion_case{.label = "literal_one_too_many", .spec = L"abcd", .expanded = false,
                       .expected = L"abc", .capacity = 4},
        expansion_case{.label = "literal_exactly_fits", .spec = L"abcd", .expanded = true,
                       .expected = L"abcd", .capacity = 5},
        expansion_case{.label = "temp", .spec = L"{TEMP}", .expanded = true, .expected = L"<TEMP>"},
        expansion_case{.label = "temp_lower_case", .spec = L"{temp}\\x", .expanded = true,
                       .expected = L"<TEMP>\\x"},
        expansion_case{.label = "temp_mixed_case", .spec = L"{Temp}", .expanded = true,
                       .expected = L"<TEMP>"},
        expansion_case{.label = "target_spec", .spec = target_spec, .expanded = true,
                       .expected = L"<TEMP>\\onefile_812_133475904000000000", .parent = L"812",
                       .start = L"133475904000000000"},
        expansion_case{.label = "unknown_name", .spec = L"{FOO}", .expanded = false, .expected = L""},
        expansion_case{.label = "unknown_after_text", .spec = L"ab{FOO}cd", .expanded = false,
                       .expected = L"ab"},
        expansion_case{.label = "space_is_part_of_name", .spec = L"{ TEMP}", .expanded = false,
                       .expected = L""},
        expansion_case{.label = "unclosed_is_dropped", .spec = L"abc{TEMP", .expanded = true,
                       .expected = L"abc"},
        expansion_case{.label = "brace_restarts_name", .spec = L"{A{TEMP}", .expanded = true,
                       .expected = L"<TEMP>"},
        expansion_case{.label = "home", .spec = L"{HOME}\\x", .expanded = true,
                       .expected = L"<HOME>\\x"},
        expansion_case{.label = "cache_dir", .spec = L"{CACHE_DIR}", .expanded = true,
                       .expected = L"<CACHE_DIR>"},
        expansion_case{.label = "product_and_version", .spec = L"{PRODUCT}-{version}",
                       .expanded = true, .expected = L"TestProduct-1.0.0-1.0.0.0"},
        expansion_case{.label = "program", .spec = L"{PROGRAM}", .expanded = true,
                       .expected = tool_exe, .program = tool_exe},
        expansion_case{.label = "program_base", .spec = L"{PROGRAM_BASE}", .expanded = true,
                       .expected = L"C:\\Apps\\Tool", .program = tool_exe},
        expansion_case{.label = "program_dir", .spec = L"{PROGRAM_DIR}", .expanded = true,
                       .expected = L"C:\\Apps", .program = tool_exe},
        // The nested expansion appends after the text so far and trims only its own value.
        expansion_case{.label = "program_base_after_text", .spec = L"x\\{PROGRAM_BASE}.log",
                       .expanded = true, .expected = L"x\\C:\\Apps\\Tool.log", .program = tool_exe},
        expansion_case{.label = "program_dir_after_text", .spec = L"C:\\pre\\{PROGRAM_DIR}",
                       .expanded = true, .expected = L"C:\\pre\\tool", .program = L"tool"},
        expansion_case{.label = "bare_program_base", .spec = L"{PROGRAM_BASE}", .expanded = true,
                       .expected = L"tool", .program = L"tool"},
        expansion_case{.label = "bare_program_dir", .spec = L"{PROGRAM_DIR}", .expanded = true,
                       .expected = L"tool", .program = L"tool"},
        expansion_case{.label = "only_extension_base", .spec = L"{PROGRAM_BASE}", .expanded = true,
                       .expected = L"", .program = L".exe"},
        expansion_case{.label = "only_extension_dir", .spec = L"{PROGRAM_DIR}", .expanded = true,
                       .expected = L".exe", .program = L".exe"},
        expansion_case{.label = "inner_extension_kept", .spec = L"{PROGRAM_BASE}", .expanded = true,
                       .expected = L"a.exe.txt", .program = L"a.exe.txt"},
        expansion_case{.label = "relative_program_dir", .spec = L"{PROGRAM_DIR}", .expanded = true,
                       .expected = L"bin", .program = L"bin\\tool.exe"},
        // Only {TEMP}, {HOME} and {CACHE_DIR} lose trailing backslashes.
        expansion_case{.label = "program_keeps_backslash", .spec = L"{PROGRAM}", .expanded = true,
                       .expected = L"C:\\Apps\\", .program = L"C:\\Apps\\"},
        expansion_case{.label = "pid_absent", .spec = L"{PID}", .expanded = true, .expected = L"<PID>"},
        expansion_case{.label = "pid_empty_counts_as_absent", .spec = L"{PID}", .expanded = true,
                       .expected = L"<PID>", .parent = L""},
        expansion_case{.label = "pid_from_parent", .spec = L"{PID}", .expanded = true,
                       .expected = L"812", .parent = L"812"},
        expansion_case{.label = "longest_name_unknown", .spec = L"{" + long_name(1023) + L"}",
                       .expanded = false, .expected = L""},
        // The name stops fitting exactly where "TEMP" begins; it must not be looked up as "TEMP".
        expansion_case{.label = "overlong_name_ending_in_temp",
                       .spec = L"{" + long_name(1023) + L"TEMP}", .expanded = false, .expected = L""},
        expansion_case{.label = "overlong_name", .spec = L"ab{" + long_name(5000) + L"}",
                       .expanded = false, .expected = L"ab"},
        expansion_case{.label = "overlong_unclosed_name", .spec = L"ab{" + long_name(5000),
                       .expanded = true, .expected = L"ab"},
        expansion_case{.label = "brace_after_overlong_name_starts_over",
                       .spec = L"{" + long_name(2000) + L"{TEMP}", .expanded = true,
                       .expected = L"<TEMP>"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- {TEMP} ----

// TMP and TEMP, which GetTempPathW reads, set for one test.
class TempVariables : public SpecTest {
protected:
    // The base class runs first, so the handoff variables are absent here too.
    void SetUp() override
    {
        SpecTest::SetUp();
        saved_tmp = environment_variable(L"TMP");
        saved_temp = environment_variable(L"TEMP");
    }
    void TearDown() override
    {
        // A variable that did not exist before is deleted again instead of being left behind
        // empty. The base TearDown has to be called by hand because this one overrides it.
        SetEnvironmentVariableW(L"TMP", saved_tmp ? saved_tmp->c_str() : nullptr);
        SetEnvironmentVariableW(L"TEMP", saved_temp ? saved_temp->c_str() : nullptr);
        SpecTest::TearDown();
    }
    std::optional<std::wstring> saved_tmp, saved_temp;
};

TEST_F(TempVariables, DriveRootLosesItsBackslashSoTheSpecSuppliesOne)
{
    // Both are set because GetTempPathW looks at TMP first and at TEMP only when TMP is missing.
    SetEnvironmentVariableW(L"TMP", L"C:\\");
    SetEnvironmentVariableW(L"TEMP", L"C:\\");
    EXPECT_EQ(expand(L"{TEMP}", 4096).text, L"C:");
    EXPECT_EQ(expand(L"{TEMP}\\x", 4096).text, L"C:\\x");
}

TEST_F(SpecTest, TempThatDoesNotFitIsEmptyAndTakesTheBackslashesBeforeIt)
{
    // Two characters written, one slot left: GetTempPathW cannot fit.
    expansion result = expand(L"x\\{TEMP}", 3);
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(result.text, L"x");

    result = expand(L"\\\\{TEMP}", 3);  // the removal stops at the start of the buffer
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(result.text, L"");
}

TEST_F(SpecTest, TempAtTheCapacityLimit)
{
    wchar_t raw[MAX_PATH + 1];
    size_t length = GetTempPathW(MAX_PATH + 1, raw);  // with its trailing backslash
    // With a length of 0 the capacities below would say nothing about the limit.
    ASSERT_GT(length, 0u);

    expansion exact = expand(L"{TEMP}", length + 1);
    EXPECT_TRUE(exact.expanded);
    EXPECT_EQ(exact.text, system_temp());

    // In the same example a capacity of 8 would hold the trimmed C:\Temp with its terminator, but
    // the untrimmed path does not fit and the value is empty.
    expansion short_by_one = expand(L"{TEMP}", length);
    EXPECT_TRUE(short_by_one.expanded);
    EXPECT_EQ(short_by_one.text, L"");
}

// ---- {TIME} ----

bool all_digits(const std::wstring& text)
{
    // The check for an empty text is needed because all_of is true for an empty range. Comparing
    // with the ASCII range turns down digits of other scripts, and a text that passes can go to
    // stoll without an invalid_argument exception.
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

TEST_F(SpecTest, TimeWithoutStartVariableIsTheCurrentTimeAndIsKept)
{
    // The clock is read on both sides of the expansions, so the value can be checked by range
    // without knowing it exactly.
    long long before = system_time_now();
    expansion first = expand(L"{TIME}", 4096);
    expansion second = expand(L"t{TIME}", 4096);
    long long after = system_time_now();

    ASSERT_TRUE(first.expanded);
    ASSERT_TRUE(all_digits(first.text)) << first.text.c_str();
    long long value = std::stoll(first.text);
    EXPECT_LE(before, value);
    EXPECT_LE(value, after);
    // The second expansion reads the variable the first one stored, so both agree even if the
    // clock moved on between them.
    EXPECT_EQ(second.text, L"t" + first.text);
    EXPECT_EQ(environment_variable(start_name), first.text);
}

TEST_F(SpecTest, TimeTakesNumericStartVariableAsItStandsAndLeavesIt)
{
    // The leading zeros show that the text is copied as it is: parsed and printed again it would
    // be 123.
    SetEnvironmentVariableW(start_name, L"000123");
    EXPECT_EQ(expand(L"{TIME}", 4096).text, L"000123");
    EXPECT_EQ(environment_variable(start_name), L"000123");
}

// An inherited start time ends up in the name of a directory that is deleted
// recursively: anything but ASCII digits is replaced by the current time.
TEST_F(SpecTest, TimeReplacesStartVariableThatIsNotANumber)
{
    // The values cover a path, digits followed by a letter, digits around a space, and two digits
    // that are not ASCII.
    for (const wchar_t* unusable : {L"..\\..\\Windows", L"12a", L"1 2", L"\u0661\u0662"}) {
        SetEnvironmentVariableW(start_name, unusable);
        long long before = system_time_now();
        expansion result = expand(L"{TIME}", 4096);
        long long after = system_time_now();
        ASSERT_TRUE(all_digits(result.text)) << testing::PrintToString(std::wstring(unusable));
        // Taking just the leading digits of 12a would give 12, which passes the digit check but
        // fails this lower bound.
        EXPECT_LE(before, std::stoll(result.text));
        EXPECT_LE(std::stoll(result.text), after);
        EXPECT_EQ(environment_variable(start_name), result.text);
    }
}

// ---- Ends of the process ----

class SpecPidDeathTest : public SpecTest, public testing::WithParamInterface<const wchar_t*> {};

TEST_P(SpecPidDeathTest, NonDigitInParentVariableAborts)
{
    SetEnvironmentVariableW(parent_name, GetParam());
    // The expansion runs in a child process, which on Windows starts anew and repeats the fixture
    // and the lines above. Exit code 3 is what abort gives with the Microsoft C runtime.
    EXPECT_EXIT(expand(L"{PID}", 4096), testing::ExitedWithCode(3), "");
}

// Several of these would pass a lenient parser: wcstol reads 12 from 12a and skips the space
// before 12. Here a single character that is not a digit is enough to end the process.
INSTANTIATE_TEST_SUITE_P(Spec, SpecPidDeathTest, testing::Values(L"12a", L"-12", L" 12", L"12 ", L"0x1F"));

// {PROGRAM} has no fallback, unlike {PID} and {TIME}, which work without their variables.
TEST_F(SpecTest, ProgramWithoutArgumentVectorAborts)
{
    argument_count = 0;
    argument_vector = nullptr;
    EXPECT_EXIT(expand(L"{PROGRAM}", 4096), testing::ExitedWithCode(3), "");
}

// ---- A value against the space left: capacity - 1, capacity, capacity + 1 ----

struct value_case {
    const char* label;
    const wchar_t* placeholder;
    std::wstring value;
    // Characters the placeholder needs in the space left, terminator included. For
    // {PROGRAM_BASE} and {PROGRAM_DIR} that is the whole {PROGRAM} value, which the
    // nested expansion writes before trimming.
    size_t needed;
    const wchar_t* program = nullptr;
    const wchar_t* parent = nullptr;
    const wchar_t* start = nullptr;
    friend void PrintTo(const value_case& c, std::ostream* out) { *out << c.label; }
};

// Each row runs through three tests with capacities one above, equal to and one below what it
// needs.
class ValueAtCapacity : public SpecTest, public testing::WithParamInterface<value_case> {
protected:
    void SetUp() override
    {
        // Must come before the lines below, as it would otherwise wipe the program and variables
        // they set.
        SpecTest::SetUp();
        const value_case& c = GetParam();
        if (c.program)
            set_program(c.program);
        if (c.parent)
            SetEnvironmentVariableW(parent_name, c.parent);
        if (c.start)
            SetEnvironmentVariableW(start_name, c.start);
    }
    // The two letters in front make the space left smaller than the capacity, so a check against
    // the whole capacity would be caught.
    std::wstring spec() const { return std::wstring(L"ab") + GetParam().placeholder; }
    // The 2 is the length of the prefix in spec() and has to change with it. For {PRODUCT} this
    // gives 2 + 12 = 14.
    size_t capacity_for_exact_fit() const { return 2 + GetParam().needed; }
};

TEST_P(ValueAtCapacity, FitsWithOneToSpare)
{
    expansion result = expand(spec(), capacity_for_exact_fit() + 1);
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(result.text, L"ab" + GetParam().value);
}

TEST_P(ValueAtCapacity, FitsExactly)
{
    expansion result = expand(spec(), capacity_for_exact_fit());
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(result.text, L"ab" + GetParam().value);
}

TEST_P(ValueAtCapacity, OneCharacterShortAborts)
{
    // A value is not cut short to fit. For {PROGRAM_DIR} the capacity here is 18, and the process
    // ends although the trimmed result would need only 10.
    EXPECT_EXIT(expand(spec(), capacity_for_exact_fit() - 1), testing::ExitedWithCode(3), "");
}

// Each size is the length of the written value plus its terminator: TestProduct has 11 characters
// and needs 12. The three program rows share 17 because all of them first write the full path.
INSTANTIATE_TEST_SUITE_P(
    Spec, ValueAtCapacity,
    testing::Values(
        value_case{.label = "product", .placeholder = L"{PRODUCT}", .value = L"TestProduct", .needed = 12},
        value_case{.label = "version", .placeholder = L"{VERSION}", .value = L"1.0.0-1.0.0.0", .needed = 14},
        value_case{.label = "program", .placeholder = L"{PROGRAM}", .value = tool_exe, .needed = 17,
                   .program = tool_exe},
        value_case{.label = "program_base", .placeholder = L"{PROGRAM_BASE}", .value = L"C:\\Apps\\Tool",
                   .needed = 17, .program = tool_exe},
        value_case{.label = "program_dir", .placeholder = L"{PROGRAM_DIR}", .value = L"C:\\Apps",
                   .needed = 17, .program = tool_exe},
        value_case{.label = "pid", .placeholder = L"{PID}", .value = L"81234", .needed = 6,
                   .parent = L"81234"},
        value_case{.label = "time", .placeholder = L"{TIME}", .value = L"133475904000000000",
                   .needed = 19, .start = L"133475904000000000"}),
    [](const auto& info) { return std::string(info.param.label); });

// The same characters as a literal in the same position: a false result, not an end.
TEST_F(SpecTest, LiteralWhereAValueWouldAbortReturnsFalse)
{
    // The capacity of 13 is the one at which {PRODUCT} after ab aborts. The literal is cut to 12
    // characters and a terminator instead.
    expansion result = expand(L"abTestProduct", 2 + 12 - 1);
    EXPECT_FALSE(result.expanded);
    EXPECT_EQ(result.text, L"abTestProduc");
}

}  // namespace
