// Reading environment variables, widening their names, and the three
// operations that write the handoff variables, in-process.
#include "paths/paths.h"

#include "test_files.h"

#include <gtest/gtest.h>
#include <winternl.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Environment variables belong to the whole process, so one test's leftovers would reach the next;
// the fixture unsets this name and the four handoff names around each of its tests.
const wchar_t* const probe_name = L"ZORVEX_TEST_PROBE";
const wchar_t* const handoff_names[] = {L"ZORVEX_ONEFILE_PARENT", L"ZORVEX_ONEFILE_START",
                                        L"ZORVEX_ONEFILE_DIRECTORY", L"ZORVEX_ORIGINAL_ARGV0"};

using harness::environment_variable;

// SetEnvironmentVariableW cuts a value to 32,766 characters (seen in Wine 8.0,
// whose UNICODE_STRING for it stops at 0xfffc bytes); ntdll takes the length as given.
void set_with_exact_length(const wchar_t* name, const std::wstring& value)
{
    using set_function = NTSTATUS(NTAPI*)(PWSTR*, PUNICODE_STRING, PUNICODE_STRING);
    // The step through void* avoids the warning some compilers give for a direct cast between
    // unrelated function pointer types.
    auto set = reinterpret_cast<set_function>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlSetEnvironmentVariable")));
    ASSERT_NE(set, nullptr);
    std::wstring name_copy = name, value_copy = value;
    // The lengths are in bytes, without the terminator: 32,767 characters make 65,534, which still
    // fits a USHORT, while 32,768 would wrap to 0.
    UNICODE_STRING name_string = {static_cast<USHORT>(name_copy.size() * 2),
                                  static_cast<USHORT>(name_copy.size() * 2), name_copy.data()};
    UNICODE_STRING value_string = {static_cast<USHORT>(value_copy.size() * 2),
                                   static_cast<USHORT>(value_copy.size() * 2), value_copy.data()};
    // The null first argument selects the current process's environment. A failed ASSERT leaves
    // only this helper, so the caller has to check the stored value itself.
    ASSERT_EQ(set(nullptr, &name_string, &value_string), 0);
}

// Takes ownership of a string from env_get or env_get_narrow and frees it. Null turns into visible
// text, so a missing value fails the comparison instead of crashing the test.
std::wstring take(wchar_t* copy)
{
    std::wstring text = copy ? copy : L"(null)";
    free(copy);
    return text;
}

class Environment : public testing::Test {
protected:
    void SetUp() override
    {
        // The launcher variable test points these globals at a local array, which is gone once the
        // test returns; TearDown puts the originals back.
        saved_count = argument_count;
        saved_vector = argument_vector;
        clear_all();
    }
    void TearDown() override
    {
        argument_count = saved_count;
        argument_vector = saved_vector;
        clear_all();
    }
    static void clear_all()
    {
        // A null value removes the variable, whereas L"" would leave it set but empty.
        SetEnvironmentVariableW(probe_name, nullptr);
        for (const wchar_t* name : handoff_names)
            SetEnvironmentVariableW(name, nullptr);
    }

private:
    int saved_count = 0;
    wchar_t** saved_vector = nullptr;
};

TEST_F(Environment, GetReturnsACopyOfTheValue)
{
    SetEnvironmentVariableW(probe_name, L"C:\\some dir\\x=y");
    wchar_t* copy = env_get(probe_name);
    // Changing the variable while the first result is still held shows that the result does not
    // follow later changes.
    SetEnvironmentVariableW(probe_name, L"changed");
    EXPECT_EQ(take(copy), L"C:\\some dir\\x=y");
    EXPECT_EQ(take(env_get_narrow("ZORVEX_TEST_PROBE")), L"changed");
}

TEST_F(Environment, AbsentAndEmptyVariablesAreNull)
{
    EXPECT_EQ(env_get(probe_name), nullptr);
    SetEnvironmentVariableW(probe_name, L"");
    ASSERT_EQ(environment_variable(probe_name), L"");  // set, but empty
    EXPECT_EQ(env_get(probe_name), nullptr);
    EXPECT_EQ(env_get_narrow("ZORVEX_TEST_PROBE"), nullptr);
}

TEST_F(Environment, LongestValueIsReadWhole)
{
    std::wstring longest(32767, L'v');
    longest.back() = L'z';  // a value cut short would lose this
    set_with_exact_length(probe_name, longest);
    // Confirms that the environment holds all 32,767 characters, so a mismatch on the next line
    // can only come from env_get.
    ASSERT_EQ(environment_variable(probe_name), longest);
    EXPECT_EQ(take(env_get(probe_name)), longest);
}

TEST_F(Environment, WidenedNameOfThirtyNineCharactersFits)
{
    // 39 characters and the terminator fill 40 places; the 40 characters of the death test below
    // need 41. The distinct first letter would expose a shifted copy.
    std::string name(39, 'N');
    name.front() = 'Z';
    wchar_t wide[variable_name_capacity];
    widen_variable_name(name.c_str(), wide);
    EXPECT_EQ(std::wstring(wide), std::wstring(name.begin(), name.end()));
}

TEST(EnvironmentDeathTest, WidenedNameOfFortyCharactersAborts)
{
    // The statement runs in a child process, so the abort does not end the test program. Exit code
    // 3 is what abort gives in Microsoft's C runtime.
    EXPECT_EXIT(
        {
            std::string name(40, 'N');
            wchar_t wide[variable_name_capacity];
            widen_variable_name(name.c_str(), wide);
        },
        testing::ExitedWithCode(3), "");
}

TEST_F(Environment, ParentVariableIsOwnProcessId)
{
    set_parent_variable();
    EXPECT_EQ(environment_variable(L"ZORVEX_ONEFILE_PARENT"), std::to_wstring(GetCurrentProcessId()));
}

TEST_F(Environment, ClearingRemovesParentAndStartOnly)
{
    // All four start out set, so the checks show both what is removed and what must survive.
    for (const wchar_t* name : handoff_names)
        SetEnvironmentVariableW(name, L"inherited");
    clear_parent_variables();
    EXPECT_EQ(environment_variable(L"ZORVEX_ONEFILE_PARENT"), std::nullopt);
    EXPECT_EQ(environment_variable(L"ZORVEX_ONEFILE_START"), std::nullopt);
    EXPECT_EQ(environment_variable(L"ZORVEX_ONEFILE_DIRECTORY"), L"inherited");
    EXPECT_EQ(environment_variable(L"ZORVEX_ORIGINAL_ARGV0"), L"inherited");
}

TEST_F(Environment, LauncherVariablesAreExecutableDirectoryAndFirstArgument)
{
    wchar_t first[] = L"My Tool";
    wchar_t* vector[] = {first, nullptr};
    argument_vector = vector;
    argument_count = 1;

    wchar_t module[4097];
    std::wstring module_path(module, GetModuleFileNameW(nullptr, module, 4097));
    // Cuts before the last backslash, so the expected directory has no trailing separator.
    std::wstring directory = module_path.substr(0, module_path.rfind(L'\\'));

    set_launcher_variables();
    EXPECT_EQ(environment_variable(L"ZORVEX_ONEFILE_DIRECTORY"), directory);
    EXPECT_EQ(std::wstring(launcher_directory), directory);
    EXPECT_EQ(environment_variable(L"ZORVEX_ORIGINAL_ARGV0"), L"My Tool");
}

}  // namespace
