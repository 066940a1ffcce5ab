// Which private folders of an extract-once build a start removes: those whose
// lock no process holds, and nothing else beside them.
#include "cache/cache.h"
#include "cleanup/cleanup.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The file inside makes each folder non-empty, so a removal has to delete contents too, and a kept
// folder can be checked for being whole. A failed ASSERT leaves only this helper; the calling test
// goes on.
void make_folder_with_file(const std::wstring& folder)
{
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    HANDLE file = CreateFileW((folder + L"\\app.dll").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

// Creates the lock file beside the folder, named as the folder plus ".lock", and hands the open
// handle to the caller, who must close it. EXPECT is used because ASSERT cannot return from a
// function with a result.
HANDLE lock_of(const std::wstring& folder)
{
    SECURITY_ATTRIBUTES attributes;
    EXPECT_TRUE(current_user_only(attributes));
    HANDLE lock = create_run_lock(folder.c_str(), attributes);
    EXPECT_NE(lock, nullptr);
    return lock;
}

TEST(PrivateFolders, OnlyThoseWhoseLockNobodyHoldsAreRemoved)
{
    std::wstring scratch = harness::from_unix_path(ZORVEX_TEST_SCRATCH);
    CreateDirectoryW(scratch.c_str(), nullptr);
    scratch += L"\\PrivateFolders." + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(scratch.c_str(), nullptr));
    std::wstring published = scratch + L"\\1.0_abc";
    std::wstring in_use = published + L".partial-10-0";
    std::wstring killed = published + L".partial-11-0";
    std::wstring without_lock = published + L".partial-12-1";
    // Differs from the published name only in its last letter, abd for abc. Its lock is free as
    // well, so the name alone must protect it.
    std::wstring other_build = scratch + L"\\1.0_abd.partial-13-0";
    std::wstring unrelated = published + L".partial";
    for (const std::wstring& folder :
         {published, in_use, killed, without_lock, other_build, unrelated})
        make_folder_with_file(folder);
    HANDLE held = lock_of(in_use);  // as a running start holds it
    CloseHandle(lock_of(killed));   // as a killed start's lock stays
    CloseHandle(lock_of(other_build));

    // The sweep takes no argument: it derives the names it looks for from this global, so it must
    // be set first.
    wcscpy(target_directory, published.c_str());
    remove_stale_private_folders();

    EXPECT_TRUE(exists(in_use + L"\\app.dll"));
    EXPECT_FALSE(exists(killed));
    EXPECT_FALSE(exists(killed + L".lock"));
    EXPECT_TRUE(exists(without_lock + L"\\app.dll")) << "no lock tells it is a launcher's";
    EXPECT_TRUE(exists(published + L"\\app.dll"));
    EXPECT_TRUE(exists(other_build + L"\\app.dll"));
    EXPECT_TRUE(exists(unrelated + L"\\app.dll"));

    CloseHandle(held);
    // The second sweep depends on this: without the leftover lock file the folder would be kept,
    // as without_lock was.
    EXPECT_TRUE(exists(in_use + L".lock")) << "the lock outlives its handle";
    remove_stale_private_folders();
    EXPECT_FALSE(exists(in_use));
    EXPECT_FALSE(exists(in_use + L".lock"));
    // The global outlives this test, so it is cleared before its folder disappears.
    wmemset(target_directory, L'\0', path_capacity);
    harness::remove_tree(scratch);
}

}  // namespace
