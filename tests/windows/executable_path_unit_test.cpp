// Executable path resolution on real files under the system's temporary
// directory, the final-path prefix rewrite on strings, and the parent check.
#include "paths/paths.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <string>
#include <vector>

namespace {

// GetShortPathNameW returns 0 on failure and the size it needs when the buffer is too small. Both
// become a readable text, which then shows up in the failed comparison.
std::wstring short_path(const std::wstring& path)
{
    wchar_t result[4096];
    DWORD length = GetShortPathNameW(path.c_str(), result, 4096);
    return length == 0 || length >= 4096 ? L"(no short path)" : std::wstring(result, length);
}

std::wstring module_file_name()
{
    wchar_t path[4097];
    return {path, GetModuleFileNameW(nullptr, path, 4097)};
}

// resolve_final_path edits its buffer in place, so the path is copied into one of 4,097
// characters. The zeros that resize adds also terminate it: "Tool Launcher.exe" has 17 characters
// and gets 4,080 zeros. The returned string ends at the first zero.
std::wstring resolved(const std::wstring& path)
{
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.resize(4097, L'\0');
    resolve_final_path(buffer);
    return buffer.data();
}

// Same buffer handling as resolved(), but for shorten_directory_part, which also takes paths whose
// last component does not exist.
std::wstring shortened(const std::wstring& path)
{
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.resize(4097, L'\0');
    shorten_directory_part(buffer);
    return buffer.data();
}

void create_empty_file(const std::wstring& path)
{
    // CREATE_ALWAYS also empties a file left by an earlier run. The share mode of 0 keeps others
    // from opening the file until the handle is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

// ---- The prefix of a final path, on strings (there are no network shares under Wine) ----

struct prefix_case {
    const char* name;
    const wchar_t* final_path;
    const wchar_t* expected;
};

// Test names and their listed values stay the same from build to build.
void PrintTo(const prefix_case& c, std::ostream* os) { *os << c.name; }

class FinalPathPrefix : public testing::TestWithParam<prefix_case> {};

TEST_P(FinalPathPrefix, IsRewrittenOnlyForDriveAndUncPaths)
{
    wchar_t path[256] = {};
    wcscpy(path, GetParam().final_path);
    rewrite_final_path_prefix(path);
    EXPECT_STREQ(path, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ExecutablePath, FinalPathPrefix,
    testing::Values(prefix_case{"drive", L"\\\\?\\C:\\x\\y.exe", L"C:\\x\\y.exe"},
                    prefix_case{"drive_root", L"\\\\?\\Z:\\", L"Z:\\"},
                    prefix_case{"unc", L"\\\\?\\UNC\\srv\\sh\\y.exe", L"\\\\srv\\sh\\y.exe"},
                    prefix_case{"volume_guid",
                                L"\\\\?\\Volume{1b3b1a4c-8c2d-11e0-a3b4-806e6f6e6963}\\x\\y.exe",
                                L"\\\\?\\Volume{1b3b1a4c-8c2d-11e0-a3b4-806e6f6e6963}\\x\\y.exe"},
                    prefix_case{"device", L"\\\\?\\GLOBALROOT\\Device\\y.exe",
                                L"\\\\?\\GLOBALROOT\\Device\\y.exe"},
                    prefix_case{"drive_letter_only", L"\\\\?\\C", L"\\\\?\\C"},
                    prefix_case{"dot_prefix", L"\\\\.\\C:\\y.exe", L"\\\\.\\C:\\y.exe"},
                    prefix_case{"plain_drive", L"C:\\x\\y.exe", L"C:\\x\\y.exe"},
                    prefix_case{"plain_unc", L"\\\\srv\\sh\\y.exe", L"\\\\srv\\sh\\y.exe"}),
    [](const testing::TestParamInfo<prefix_case>& info) { return std::string(info.param.name); });

// ---- Real files: a directory with a long name, which has a distinct 8.3 form ----

class RealFiles : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        // GetTempPathW ends its result with a backslash, so the name is appended directly. The
        // process id keeps test programs that run at the same time apart.
        root = std::wstring(temp) + L"executable path test " + std::to_wstring(GetCurrentProcessId());
        long_directory = root + L"\\A long directory name";
        tool = long_directory + L"\\Tool Launcher.exe";
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW(long_directory.c_str(), nullptr);
        create_empty_file(tool);
        // Saved before the assertion below, because TearDown runs even when SetUp fails and needs
        // it.
        GetCurrentDirectoryW(MAX_PATH, saved_directory);
        // Without a distinct 8.3 form, the tests could not tell a shortened directory from an
        // untouched one.
        ASSERT_NE(short_path(long_directory), long_directory) << "no 8.3 names on this volume";
    }
    void TearDown() override
    {
        // Has to come first: Windows does not remove a directory that is a process's current one.
        // The files go next and the inner directory before root, since RemoveDirectoryW takes only
        // empty directories.
        SetCurrentDirectoryW(saved_directory);
        for (const std::wstring& file : created_files)
            DeleteFileW(file.c_str());
        DeleteFileW(tool.c_str());
        RemoveDirectoryW(long_directory.c_str());
        RemoveDirectoryW(root.c_str());
    }
    // Creates the file and records its path, so that TearDown can empty the directory before
    // removing it.
    std::wstring in_long_directory(const std::wstring& name)
    {
        std::wstring path = long_directory + L"\\" + name;
        create_empty_file(path);
        created_files.push_back(path);
        return path;
    }

    std::wstring root, long_directory, tool;
    std::vector<std::wstring> created_files;
    wchar_t saved_directory[MAX_PATH] = {};
};

TEST_F(RealFiles, ResolvedPathHasShortDirectoryAndLongFileName)
{
    // Only the directory part is expected in 8.3 form; the file name keeps its long spelling.
    std::wstring expected = short_path(long_directory) + L"\\Tool Launcher.exe";
    EXPECT_EQ(resolved(tool), expected);
}

TEST_F(RealFiles, EverySpellingOfTheSameFileResolvesAlike)
{
    std::wstring canonical = resolved(tool);
    std::wstring upper_case = tool;
    for (wchar_t& c : upper_case)
        c = towupper(c);
    // The same file with a prefix, in other letter case, with dot components that lead back to the
    // same directory, and in 8.3 form throughout.
    const std::wstring spellings[] = {
        L"\\\\?\\" + tool,
        upper_case,
        long_directory + L"\\.\\..\\A long directory name\\Tool Launcher.exe",
        short_path(tool),
    };
    for (const std::wstring& spelling : spellings)
        EXPECT_EQ(resolved(spelling), canonical) << "spelled " << testing::PrintToString(spelling);
}

TEST_F(RealFiles, NameWithoutBackslashResolvesAgainstCurrentDirectory)
{
    ASSERT_TRUE(SetCurrentDirectoryW(long_directory.c_str()));
    EXPECT_EQ(resolved(L"Tool Launcher.exe"), resolved(tool));
}

TEST_F(RealFiles, ShorteningKeepsTheLastComponentEvenIfItDoesNotExist)
{
    EXPECT_EQ(shortened(long_directory + L"\\Not Created Yet.txt"),
              short_path(long_directory) + L"\\Not Created Yet.txt");
}

TEST_F(RealFiles, DirectoryThatCannotBeShortenedStaysAsItIs)
{
    // The directory is missing too, so Windows has no short form to give and the path must come
    // back unchanged.
    std::wstring missing = root + L"\\No such directory\\Long File Name.txt";
    EXPECT_EQ(shortened(missing), missing);
}

TEST_F(RealFiles, NameWithoutBackslashIsShortenedWhole)
{
    in_long_directory(L"Long File Name.txt");
    ASSERT_TRUE(SetCurrentDirectoryW(long_directory.c_str()));
    // A relative name, so it is looked up in the current directory set just above. With no
    // directory part to shorten, the file name itself is expected in 8.3 form.
    std::wstring expected = short_path(L"Long File Name.txt");
    ASSERT_NE(expected, L"Long File Name.txt");
    EXPECT_EQ(shortened(L"Long File Name.txt"), expected);
    EXPECT_EQ(shortened(L"No Such File.txt"), L"No Such File.txt");
}

TEST(ExecutablePathDeathTest, ResolvingAMissingFileAborts)
{
    EXPECT_EXIT(resolved(L"C:\\no such directory\\missing.exe"), testing::ExitedWithCode(3), "");
}

TEST(ExecutablePath, PlainPathIsTheModuleFileNameComputedOnce)
{
    const wchar_t* first = own_executable_path(false);
    EXPECT_EQ(std::wstring(first), module_file_name());
    // Compares the pointers, not the text: the second call must hand back the same buffer.
    EXPECT_EQ(own_executable_path(false), first);
}

TEST(ExecutablePath, ResolvedPathIsTheModuleFileResolved)
{
    std::wstring module = module_file_name();
    size_t last = module.rfind(L'\\');
    // The second substr starts at the backslash, so the separator comes with the file name and
    // none is added.
    std::wstring expected = short_path(module.substr(0, last)) + module.substr(last);
    const wchar_t* first = own_executable_path(true);
    EXPECT_EQ(std::wstring(first), expected);
    EXPECT_EQ(own_executable_path(true), first);
}

// ---- The parent check ----

TEST(ParentCheck, OwnProcessRunsTheSameExecutable)
{
    std::wstring id = std::to_wstring(GetCurrentProcessId());
    EXPECT_TRUE(parent_is_same_executable(id.c_str()));
    // Leading zeros must not change the number or make it octal.
    EXPECT_TRUE(parent_is_same_executable((L"000" + id).c_str()));
}

TEST(ParentCheck, TextThatIsNotAProcessIdIsNotAParent)
{
    std::wstring own = std::to_wstring(GetCurrentProcessId());
    // A character or space around the digits must reject the whole text. Twenty nines exceed even
    // 64 bits, and 4294967296 is 2^32, which would wrap to 0 in 32 bits.
    const std::wstring texts[] = {own + L"x", L"x" + own, own + L" ", L"99999999999999999999",
                                  L"4294967296" /* one past unsigned long */};
    for (const std::wstring& text : texts)
        EXPECT_FALSE(parent_is_same_executable(text.c_str())) << testing::PrintToString(text);
}

// A started program, kept alive while it waits for input on a pipe that the
// test holds, and ended when it goes out of scope.
struct started_program {
    PROCESS_INFORMATION process = {};
    HANDLE input = nullptr;

    started_program(const std::wstring& image, const std::wstring& arguments)
    {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr;
        CreatePipe(&read_end, &input, &inherit, 0);
        // The pipe was created with both ends inheritable. If the child also inherited the write
        // end, closing the test's copy would not give it an end of input.
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        // Detached: with a console of its own, Wine 8.0 starts a conhost.exe that
        // outlives the test and keeps ctest waiting on the output pipe.
        startup.dwFlags = STARTF_USESTDHANDLES;  // no output of its own in the test's
        startup.hStdInput = read_end;
        // Quoted because the path may hold spaces, and kept in a string of its own because
        // CreateProcessW may write to the command line.
        std::wstring command_line = L"\"" + image + L"\" " + arguments;
        if (!CreateProcessW(image.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            DETACHED_PROCESS, nullptr, nullptr, &startup, &process))
            ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError();
        // The child has its own inherited copy of the read end by now, so this one is no longer
        // needed, whether or not the start succeeded.
        CloseHandle(read_end);
    }
    ~started_program()
    {
        CloseHandle(input);
        release();
    }
    // Ends the process and closes its handles. Clearing hProcess makes a second call, such as the
    // destructor's, do nothing; a failed start leaves it null as well. The process id stays
    // readable through id().
    void release()
    {
        if (process.hProcess == nullptr)
            return;
        TerminateProcess(process.hProcess, 0);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        process.hProcess = nullptr;
    }
    std::wstring id() const { return std::to_wstring(process.dwProcessId); }
};

std::wstring command_interpreter()
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\cmd.exe";
}

TEST(ParentCheck, LiveProcessOfAnotherExecutableIsNotAParent)
{
    // With /k, cmd.exe stays open and waits for input on the pipe.
    started_program cmd(command_interpreter(), L"/k");
    ASSERT_NE(cmd.process.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(cmd.process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The check must get as far as comparing paths: wait until the new process
    // has its module list, and with it a readable image name.
    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, cmd.process.dwProcessId);
    ASSERT_NE(opened, nullptr);
    wchar_t image[2048];
    bool readable = false;
    // Up to 1,000 tries with 10 ms between them, so a process that never becomes readable fails
    // the test after about ten seconds instead of hanging it.
    for (int i = 0; i < 1000 && !readable; ++i) {
        readable = K32GetModuleFileNameExW(opened, nullptr, image, 2048) > 0;
        if (!readable)
            Sleep(10);
    }
    CloseHandle(opened);
    ASSERT_TRUE(readable) << "cmd.exe never showed its image name";

    EXPECT_FALSE(parent_is_same_executable(cmd.id().c_str()));
}

TEST(ParentCheck, EndedCopyOfTheSameExecutableIsNotAParent)
{
    // The filter matches no test, so the copy exits by itself and does not start further copies.
    started_program copy(module_file_name(), L"--gtest_filter=NoTestHasThisName");
    ASSERT_NE(copy.process.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(copy.process.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Still referenced by the handle held here: the id opens, but its image is gone.
    EXPECT_FALSE(parent_is_same_executable(copy.id().c_str()));
    std::wstring id = copy.id();
    // Once this handle is closed, Windows can discard the ended process, so the last check also
    // covers an id that may no longer open.
    copy.release();
    EXPECT_FALSE(parent_is_same_executable(id.c_str()));
}

}  // namespace
