// The sweep of left-behind folders in a directory as TEMP holds them: only
// a launcher's folder of this user that no process uses goes, with its lock;
// anything that merely looks like one stays, and so do live runs' folders.
#include "cleanup/cleanup.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void make_file(const std::wstring& path, const char* text = "x")
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << harness::unix_path(path).size();
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

void make_folder(const std::wstring& folder)
{
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    make_file(folder + L"\\app.dll");
    make_file(folder + L"\\sub\\data.txt");
}

// The lock a launcher makes beside its folder, left open when `held`.
HANDLE make_lock(const std::wstring& folder)
{
    SECURITY_ATTRIBUTES attributes;
    EXPECT_TRUE(current_user_only(attributes));
    HANDLE lock = create_run_lock(folder.c_str(), attributes);
    EXPECT_NE(lock, nullptr);
    return lock;
}

// Wine (8.0) shows the owner it stored with a file where the file system
// keeps extended attributes, and otherwise one from the Unix owner (S-1-5-7
// for another user): the folder is given to another Unix user (chown needs
// root, as CI runs) and loses what Wine stored; false when it still reads as
// this user's.
bool give_to_another_user(const std::wstring& path)
{
    std::wstring unix_path = harness::unix_path(path);
    harness::run_unix_program(L"Z:\\bin\\chown", L"chown -R nobody " + unix_path);
    harness::run_unix_program(L"Z:\\usr\\bin\\python3",
                              L"python3 -c \"import os,sys;[os.removexattr(sys.argv[1],a) for a in "
                              L"os.listxattr(sys.argv[1]) if 'wine' in a]\" " + unix_path);
    HANDLE folder = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool another = folder != INVALID_HANDLE_VALUE && !owned_by_current_user(folder);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    return another;
}

struct sweep_case {
    const char* name;
    // Makes the entry `path` (and whatever belongs to it) in the swept directory.
    std::function<void(const std::wstring& path, std::vector<HANDLE>& held)> make;
    bool swept;
};

const std::vector<sweep_case>& cases()
{
    static const std::vector<sweep_case> all = {
        {"onefile_1_1", [](auto& p, auto&) { make_folder(p); CloseHandle(make_lock(p)); }, true},
        {"onefile_2_2", [](auto& p, auto& held) { make_folder(p); held.push_back(make_lock(p)); },
         false},
        {"onefile_3_3", [](auto& p, auto&) { make_folder(p); }, false},  // no lock: not a launcher's
        {"onefile_4_4", [](auto& p, auto&) { make_folder(p); make_file(p + L".lock", ""); }, false},
        {"onefile_5_5", [](auto& p, auto&) { make_folder(p); make_file(p + L".lock", "ZVL2"); },
         false},
        {"onefile_6_6", [](auto& p, auto&) { make_file(p); CloseHandle(make_lock(p)); }, false},
        {"onefile_7_7",
         [](auto& p, auto&) {
             harness::make_unix_link(p, p.substr(0, p.rfind(L'\\')) + L"\\outside");
             CloseHandle(make_lock(p));
         },
         false},
        {"onefile_8_8",
         [](auto& p, auto& held) {
             make_folder(p);
             CloseHandle(make_lock(p));
             HANDLE file = CreateFileW((p + L"\\sub\\data.txt").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                       nullptr);
             ASSERT_NE(file, INVALID_HANDLE_VALUE);
             held.push_back(file);
         },
         false},
        {"onefile_9_9", [](auto& p, auto&) { CloseHandle(make_lock(p)); }, true},  // lock alone
        {"onefile_junk", [](auto& p, auto&) { make_folder(p); CloseHandle(make_lock(p)); }, false},
        {"unrelated", [](auto& p, auto&) { make_folder(p); CloseHandle(make_lock(p)); }, false},
    };
    return all;
}

class Sweep : public testing::Test {
protected:
    void SetUp() override
    {
        std::wstring root = harness::from_unix_path(ZORVEX_TEST_SCRATCH);
        CreateDirectoryW(root.c_str(), nullptr);
        scratch = root + L"\\Sweep." + std::to_wstring(GetCurrentProcessId()) + L"."
                  + std::to_wstring(GetTickCount64());
        ASSERT_TRUE(CreateDirectoryW(scratch.c_str(), nullptr));
        temp = scratch + L"\\temp";
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((temp + L"\\outside").c_str(), nullptr));
        make_file(temp + L"\\outside\\keep.txt");
    }
    void TearDown() override
    {
        for (HANDLE handle : held)
            CloseHandle(handle);
        EXPECT_TRUE(exists(temp + L"\\outside\\keep.txt"));
        wmemset(target_directory, L'\0', path_capacity);
        harness::run_unix_program(L"Z:\\bin\\rm", L"rm -rf " + harness::unix_path(scratch));
    }
    std::wstring scratch, temp;
    std::vector<HANDLE> held;
};

// One sweep over every case at once, as TEMP holds them side by side; the
// directory is found from the target directory as a parent finds it.
TEST_F(Sweep, TakesOnlyUnusedFoldersThatALauncherMadeForThisUser)
{
    for (const sweep_case& c : cases())
        c.make(temp + L"\\" + std::wstring(c.name, c.name + strlen(c.name)), held);
    text_copy(target_directory, temp + L"\\onefile_100_100");
    sweep_left_behind_folders();

    for (const sweep_case& c : cases()) {
        std::wstring path = temp + L"\\" + std::wstring(c.name, c.name + strlen(c.name));
        if (c.swept) {
            EXPECT_FALSE(exists(path)) << c.name;
            EXPECT_FALSE(exists(path + L".lock")) << c.name;
        } else {
            EXPECT_TRUE(exists(path)) << c.name;
            bool folder = GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY;
            bool link = GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT;
            if (folder && !link)
                EXPECT_TRUE(exists(path + L"\\sub\\data.txt")) << c.name << ": not left whole";
        }
    }
}

TEST_F(Sweep, LeavesAFolderOfAnotherUser)
{
    std::wstring folder = temp + L"\\onefile_1_2";
    make_folder(folder);
    CloseHandle(make_lock(folder));
    if (!give_to_another_user(folder))
        GTEST_SKIP() << "no folder of another user can be made here (chown needs root, as CI runs)";
    sweep_folders(temp.c_str(), L"onefile_*_*");
    EXPECT_TRUE(exists(folder + L"\\sub\\data.txt"));
    EXPECT_TRUE(exists(folder + L".lock"));
}

// A lock taken for the removal keeps copies out: one that comes then takes
// a run of its own instead of a folder being deleted.
TEST_F(Sweep, NoCopyJoinsARunWhoseFolderIsBeingRemoved)
{
    std::wstring folder = temp + L"\\onefile_3_4";
    make_folder(folder);
    HANDLE own = make_lock(folder);
    EXPECT_TRUE(join_run_lock(folder.c_str()));  // a copy while the run lives
    CloseHandle(own);
    EXPECT_FALSE(remove_unused_run_folder(folder.c_str(), true)) << "the copy still holds it";
    EXPECT_TRUE(exists(folder + L"\\app.dll"));
    EXPECT_FALSE(join_run_lock((temp + L"\\onefile_5_6").c_str())) << "no lock, no run to join";
}

}  // namespace
