// Deleting the target directory: long paths, read-only files, links and a
// file held open for a while, and never anything outside the tree.
#include "child/child.h"
#include "paths/paths.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

bool exists(const std::wstring& path)
{
    return GetFileAttributesW((L"\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void make_directory(const std::wstring& path)
{
    if (!CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr))
        throw std::runtime_error("cannot create a test directory: " + std::to_string(GetLastError()));
}

void make_file(const std::wstring& path, const char* text = "x")
{
    HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create a test file: " + std::to_string(GetLastError()));
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

std::wstring unix_path(const std::wstring& path)
{
    std::wstring out = path.substr(2);  // "Z:" is the Unix root
    for (wchar_t& c : out)
        if (c == L'\\')
            c = L'/';
    return out;
}

// Wine (8.0) starts Unix programs such as Z:\bin\ln as it starts Windows ones.
void run_unix_program(const wchar_t* program, std::wstring command_line)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        throw std::runtime_error("CreateProcessW failed with error " + std::to_string(GetLastError()));
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

// A Unix symbolic link: Wine (8.0) makes none through CreateSymbolicLinkW (it
// reports success and does nothing) nor through reparse points, and shows a
// Unix link to a directory as a reparse point.
void make_unix_link(const std::wstring& link, const std::wstring& target)
{
    run_unix_program(L"Z:\\bin\\ln", L"ln -s " + unix_path(target) + L" " + unix_path(link));
    if (!(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
        throw std::runtime_error("the link was not made");
}

// Beside the tree: a directory with a file and a file of its own, which no
// removal may touch.
class RemoveTree : public testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        std::wstring root = harness::from_unix_path(ZORVEX_TEST_SCRATCH);
        CreateDirectoryW(root.c_str(), nullptr);
        scratch = root + L"\\RemoveTree." + std::to_wstring(GetCurrentProcessId()) + L"."
                  + std::to_wstring(GetTickCount64()) + L"." + std::to_wstring(++counter);
        make_directory(scratch);
        tree = scratch + L"\\onefile_1_2";
        outside = scratch + L"\\outside";
        make_directory(outside);
        make_file(outside + L"\\keep.txt", "keep");
        make_file(scratch + L"\\beside.txt", "beside");
    }

    void TearDown() override
    {
        EXPECT_TRUE(exists(outside + L"\\keep.txt"));
        EXPECT_TRUE(exists(scratch + L"\\beside.txt"));
        wmemset(target_directory, L'\0', path_capacity);
        // Wine leaves links behind (see below); Unix rm removes them unfollowed.
        run_unix_program(L"Z:\\bin\\rm", L"rm -rf " + unix_path(scratch));
    }

    std::wstring scratch, tree, outside;
};

// Every level of the deepest path at most 255 units, as a Linux file name
// under Wine holds; `length` units from the tree's root to the file's end.
std::wstring make_deep_file(const std::wstring& tree, size_t length)
{
    std::wstring path = tree;
    while (length - (path.size() - tree.size()) > 256 + 10) {
        path += L"\\" + std::wstring(255, L'd');
        make_directory(path);
    }
    size_t rest = length - (path.size() - tree.size()) - 1;
    path += L"\\" + std::wstring(rest, L'f');
    make_file(path);
    return path;
}

TEST_F(RemoveTree, PathsBeyondMaxPathGoWhole)
{
    make_directory(tree);
    make_directory(tree + L"\\a");
    std::wstring over_max_path = make_deep_file(tree + L"\\a", 300 - tree.size() - 2);
    ASSERT_EQ(over_max_path.size(), 300u);
    make_directory(tree + L"\\b");
    std::wstring longest = make_deep_file(tree + L"\\b", 4000 - tree.size() - 2);
    ASSERT_EQ(longest.size(), 4000u);
    ASSERT_TRUE(exists(longest));
    remove_tree(tree.c_str());
    EXPECT_FALSE(exists(tree));
}

TEST_F(RemoveTree, ReadOnlyFilesAndDirectoriesGo)
{
    make_directory(tree);
    make_directory(tree + L"\\sub");
    make_file(tree + L"\\sub\\locked.txt");
    make_file(tree + L"\\top.txt");
    SetFileAttributesW((tree + L"\\sub\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((tree + L"\\top.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW((tree + L"\\sub").c_str(), FILE_ATTRIBUTE_READONLY);
    remove_tree(tree.c_str());
    EXPECT_FALSE(exists(tree));
}

// Under Wine (8.0) the link itself stays: it removes a link to a directory
// only with the directory it leads to, and only when that is empty. What
// matters is that nothing it leads to is deleted.
TEST_F(RemoveTree, LinkInsideIsNotFollowed)
{
    make_directory(tree);
    make_directory(tree + L"\\sub");
    make_file(tree + L"\\sub\\a.txt");
    make_unix_link(tree + L"\\sub\\to_outside", outside);
    remove_tree(tree.c_str());
    EXPECT_FALSE(exists(tree + L"\\sub\\a.txt"));
}

TEST_F(RemoveTree, RootThatIsALinkIsNotFollowed)
{
    make_unix_link(tree, outside);
    remove_tree(tree.c_str());
}

TEST_F(RemoveTree, FileReleasedDuringTheRetriesGoesToo)
{
    make_directory(tree);
    make_file(tree + L"\\held.txt");
    make_file(tree + L"\\free.txt");
    HANDLE held = CreateFileW((tree + L"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    text_copy(target_directory, tree);
    std::thread deleting(delete_target_directory);
    // The first pass takes what it can; the held file is released then, well
    // within the two seconds of retries. Two minutes are a safety net only.
    for (int i = 0; i < 24000 && exists(tree + L"\\free.txt"); ++i)
        Sleep(5);
    EXPECT_FALSE(exists(tree + L"\\free.txt"));
    EXPECT_TRUE(exists(tree + L"\\held.txt"));
    CloseHandle(held);
    deleting.join();
    EXPECT_FALSE(exists(tree));
}

}  // namespace
