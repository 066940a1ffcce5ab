// Deleting the target directory: long paths, read-only files, links and a
// file held open for a while, and never anything outside the tree; and the
// check that nothing in a tree is in use.
#include "cleanup/cleanup.h"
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
        harness::run_unix_program(L"Z:\\bin\\rm", L"rm -rf " + harness::unix_path(scratch));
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

// Under Wine (8.0) the link itself stays: a handle opened on it leads to
// what it links to, and deleting through that handle would delete the
// target (a file, or an empty directory), so nothing is done through it.
// What matters is that nothing it leads to is deleted (TearDown).
TEST_F(RemoveTree, LinkInsideIsNotFollowed)
{
    make_directory(tree);
    make_directory(tree + L"\\sub");
    make_file(tree + L"\\sub\\a.txt");
    harness::make_unix_link(tree + L"\\sub\\to_outside", outside);
    remove_tree(tree.c_str());
    EXPECT_FALSE(exists(tree + L"\\sub\\a.txt"));
}

// A link to a file looks like a plain file under Wine (8.0); deleting it
// through the handle the way a file is deleted would delete the file it leads to.
TEST_F(RemoveTree, LinkToAFileOutsideLeavesThatFile)
{
    make_directory(tree);
    make_file(tree + L"\\a.txt");
    harness::run_unix_program(L"Z:\\bin\\ln",
                     L"ln -s " + harness::unix_path(outside + L"\\keep.txt") + L" " + harness::unix_path(tree + L"\\to_keep"));
    make_directory(outside + L"\\empty");
    harness::make_unix_link(tree + L"\\to_empty", outside + L"\\empty");
    remove_tree(tree.c_str());
    EXPECT_FALSE(exists(tree + L"\\a.txt"));
    EXPECT_TRUE(exists(outside + L"\\empty")) << "an empty directory a link led to was deleted";
}

TEST_F(RemoveTree, RootThatIsALinkIsNotFollowed)
{
    harness::make_unix_link(tree, outside);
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
    SECURITY_ATTRIBUTES attributes;
    ASSERT_TRUE(current_user_only(attributes));
    own_run_folder(tree.c_str(), create_run_lock(tree.c_str(), attributes));
    std::thread deleting(remove_own_run_folder);
    // The first pass takes what it can; the held file is released then, well
    // within the two seconds of retries. Two minutes are a safety net only.
    for (int i = 0; i < 24000 && exists(tree + L"\\free.txt"); ++i)
        Sleep(5);
    EXPECT_FALSE(exists(tree + L"\\free.txt"));
    EXPECT_TRUE(exists(tree + L"\\held.txt"));
    CloseHandle(held);
    deleting.join();
    EXPECT_FALSE(exists(tree));
    EXPECT_FALSE(exists(tree + L".lock"));
}

struct holder_case {
    const char* name;
    DWORD share;     // the other opener's sharing; nothing held when 0xFFFFFFFF
    DWORD attributes;
    bool unused;
    bool program = false;  // the held file is a program, mapped as a process runs it
    friend void PrintTo(const holder_case& c, std::ostream* out) { *out << c.name; }
};

class TreeInUse : public RemoveTree, public testing::WithParamInterface<holder_case> {};

// Asking changes nothing: every file stays, and the held one is still open.
TEST_P(TreeInUse, IsToldWithoutChangingAnything)
{
    make_directory(tree);
    make_directory(tree + L"\\sub");
    make_file(tree + L"\\top.txt");
    make_file(tree + L"\\sub\\deep.txt");
    SetFileAttributesW((tree + L"\\sub\\deep.txt").c_str(), GetParam().attributes);
    if (GetParam().program)
        ASSERT_TRUE(CopyFileW(harness::from_unix_path(ZORVEX_TEST_ARGV_ECHO).c_str(),
                              (tree + L"\\sub\\deep.txt").c_str(), FALSE));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (GetParam().share != 0xFFFFFFFF) {
        held = CreateFileW((tree + L"\\sub\\deep.txt").c_str(), GENERIC_READ | GENERIC_EXECUTE, GetParam().share,
                           nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    HANDLE image = GetParam().program ? CreateFileMappingW(held, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr)
                                      : nullptr;
    const void* view = image != nullptr ? MapViewOfFile(image, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (GetParam().program)
        ASSERT_NE(view, nullptr);
    EXPECT_EQ(tree_is_unused(tree.c_str()), GetParam().unused);
    if (view != nullptr)
        UnmapViewOfFile(view);
    if (image != nullptr)
        CloseHandle(image);
    EXPECT_TRUE(exists(tree + L"\\top.txt"));
    EXPECT_TRUE(exists(tree + L"\\sub\\deep.txt"));
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    SetFileAttributesW((tree + L"\\sub\\deep.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(exists(tree + L"\\sub\\deep.txt")) << "marked for deletion and not unmarked";
}

INSTANTIATE_TEST_SUITE_P(
    RemoveTree, TreeInUse,
    testing::Values(holder_case{"nothing_held", 0xFFFFFFFF, FILE_ATTRIBUTE_NORMAL, true},
                    holder_case{"read_only_file", 0xFFFFFFFF, FILE_ATTRIBUTE_READONLY, true},
                    holder_case{"held_sharing_everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                FILE_ATTRIBUTE_NORMAL, true},
                    holder_case{"held_without_delete_sharing", FILE_SHARE_READ | FILE_SHARE_WRITE,
                                FILE_ATTRIBUTE_NORMAL, false},
                    holder_case{"held_without_write_sharing", FILE_SHARE_READ | FILE_SHARE_DELETE,
                                FILE_ATTRIBUTE_NORMAL, false},
                    holder_case{"program_that_runs", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                FILE_ATTRIBUTE_NORMAL, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One open deletes a plain file; whatever it cannot take is left as it was
// for the long way. (Under Wine the walk itself never takes this way.)
TEST_F(RemoveTree, FileDeletedInOneOpenOrLeftAsItWas)
{
    make_directory(tree);
    make_file(tree + L"\\plain.txt");
    make_file(tree + L"\\read_only.txt");
    SetFileAttributesW((tree + L"\\read_only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    make_directory(tree + L"\\sub");
    make_file(tree + L"\\held.txt");
    HANDLE held = CreateFileW((tree + L"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE directory = CreateFileW(tree.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(directory, INVALID_HANDLE_VALUE);
    struct {
        const wchar_t* name;
        bool deleted;
    } cases[] = {{L"plain.txt", true}, {L"read_only.txt", false}, {L"sub", false},
                 {L"held.txt", false}, {L"missing.txt", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(delete_listed_file(directory, c.name), c.deleted) << c.name;
        if (std::wstring(c.name) != L"missing.txt")
            EXPECT_EQ(exists(tree + L"\\" + c.name), !c.deleted) << c.name;
    }
    CloseHandle(held);
    CloseHandle(directory);
    EXPECT_TRUE(exists(tree + L"\\held.txt")) << "marked for deletion when refused";
    SetFileAttributesW((tree + L"\\read_only.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(exists(tree + L"\\read_only.txt")) << "marked for deletion when refused";
}

TEST_F(RemoveTree, LinkInPlaceOfTheRootIsNoUnusedTree)
{
    harness::make_unix_link(tree, outside);
    EXPECT_FALSE(tree_is_unused(tree.c_str()));
}

}  // namespace
