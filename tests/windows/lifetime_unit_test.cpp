// The end of the child and the clean-up of the target directory, driven in-process:
// the console handler for each control type, its grace for the child, its overlap with run_child.
#include "child/child.h"
#include "cleanup/cleanup.h"
#include "payload/payload.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void write_file(const std::wstring& path, const char* text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create a test file");
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

// Polls until `condition` holds; two minutes are a safety net, not a measure.
void wait_until(const std::function<bool()>& condition)
{
    for (int i = 0; i < 24000 && !condition(); ++i)
        Sleep(5);
    ASSERT_TRUE(condition()) << "waited two minutes in vain";
}

// Real console events cannot reach the launcher in these tests: under Wine 8.0
// without a terminal, GenerateConsoleCtrlEvent fails with ERROR_INVALID_ACCESS
// even towards a console program, and the GUI launcher has no console at all.
// So the tests call console_ctrl_handler on a thread of their own, as the
// system does on a thread that it creates for each event.
BOOL handle_event_on_own_thread(DWORD control_type)
{
    BOOL result = TRUE;
    std::thread([&] { result = console_ctrl_handler(control_type); }).join();
    return result;
}

// A target directory with files, the launch state pointing at it, and an
// idle_child that exits with 42 once the release file exists.
class Lifetime : public testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        std::wstring root = harness::from_unix_path(ZORVEX_TEST_SCRATCH);
        CreateDirectoryW(root.c_str(), nullptr);
        scratch = root + L"\\Lifetime." + std::to_wstring(GetCurrentProcessId()) + L"."
                  + std::to_wstring(GetTickCount64()) + L"." + std::to_wstring(++counter);
        harness::remove_tree(scratch);
        ASSERT_TRUE(CreateDirectoryW(scratch.c_str(), nullptr));
        directory = scratch + L"\\onefile_1_2";
        CreateDirectoryW(directory.c_str(), nullptr);
        CreateDirectoryW((directory + L"\\data").c_str(), nullptr);
        write_file(directory + L"\\app.dll", "library");
        write_file(directory + L"\\data\\a.txt", "hello");
        text_copy(target_directory, directory);
        // The main thread of these tests writes no files.
        unpacking_finished();
        release_file = scratch + L"\\release";
        SetEnvironmentVariableW(L"IDLE_CHILD_RELEASE", release_file.c_str());
        SetEnvironmentVariableW(L"IDLE_CHILD_STATUS", L"42");
    }

    void TearDown() override
    {
        if (HANDLE left = child_process.exchange(nullptr))
            CloseHandle(left);
        if (child != nullptr) {
            TerminateProcess(child, 0xDEAD);
            CloseHandle(child);
        }
        remove_own_run_folder();
        cleanup_begun = false;
        child_started = false;
        wmemset(target_directory, L'\0', path_capacity);
        module_path[0] = L'\0';
        harness::remove_tree(scratch);
    }

    void start_idle_child()
    {
        std::wstring program = harness::from_unix_path(ZORVEX_TEST_IDLE_CHILD);
        std::wstring command_line = L"idle_child";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                   0, nullptr, nullptr, &startup, &process))
            << "CreateProcessW failed with error " << GetLastError();
        CloseHandle(process.hThread);
        child = process.hProcess;
    }

    // As run_child does: child_process holds a duplicate, the test keeps its own.
    HANDLE store_duplicate_of_child()
    {
        HANDLE duplicate = nullptr;
        DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &duplicate, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        child_process = duplicate;
        return duplicate;
    }

    void release_child() { write_file(release_file, ""); }

    // As the parent holds the directory it made: its lock beside it, held.
    void own_directory()
    {
        SECURITY_ATTRIBUTES attributes;
        ASSERT_TRUE(current_user_only(attributes));
        HANDLE lock = create_run_lock(directory.c_str(), attributes);
        ASSERT_NE(lock, nullptr);
        own_run_folder(directory.c_str(), lock);
    }

    DWORD exit_code_of_child()
    {
        EXPECT_EQ(WaitForSingleObject(child, 120000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(child, &code);
        return code;
    }

    std::wstring scratch;
    std::wstring directory;
    std::wstring release_file;
    HANDLE child = nullptr;
};

// Before the parent made its directory (and its lock) there is nothing of its own to delete.
TEST_F(Lifetime, EventBeforeUnpackingDeletesNothing)
{
    EXPECT_FALSE(handle_event_on_own_thread(CTRL_C_EVENT));
    EXPECT_TRUE(exists(directory + L"\\app.dll"));
    EXPECT_TRUE(exists(directory + L"\\data\\a.txt"));
}

struct control_case {
    const char* name;
    DWORD control_type;
    bool cleans_up;
    friend void PrintTo(const control_case& c, std::ostream* out) { *out << c.name; }
};

class ControlType : public Lifetime, public testing::WithParamInterface<control_case> {};

// The ending events take the child and delete the directory; any other type
// leaves the child running, its handle stored and the directory whole. (Ctrl+C
// and Ctrl+Break are the child's once it has started: see ProgramsOwnEvent.)
TEST_P(ControlType, OnlyEndingEventsCleanUp)
{
    start_idle_child();
    HANDLE stored = store_duplicate_of_child();
    own_directory();
    if (GetParam().cleans_up) {
        release_child();  // so that the handler's wait for the child returns at once
        ASSERT_EQ(exit_code_of_child(), 42u);
    }
    EXPECT_FALSE(handle_event_on_own_thread(GetParam().control_type));
    if (GetParam().cleans_up) {
        EXPECT_EQ(child_process.load(), nullptr);
        EXPECT_FALSE(exists(directory));
        EXPECT_FALSE(exists(directory + L".lock"));
    } else {
        EXPECT_EQ(child_process.load(), stored);
        EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(exists(directory + L"\\data\\a.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lifetime, ControlType,
    testing::Values(control_case{"close", CTRL_CLOSE_EVENT, true},
                    control_case{"unassigned_3", 3, false}, control_case{"unassigned_4", 4, false},
                    control_case{"logoff", CTRL_LOGOFF_EVENT, true},
                    control_case{"shutdown", CTRL_SHUTDOWN_EVENT, true},
                    control_case{"unassigned_7", 7, false},
                    control_case{"all_bits", 0xFFFFFFFF, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifetime, EventEndsChildThatIgnoresItWithStatusZero)
{
    start_idle_child();
    store_duplicate_of_child();
    own_directory();
    EXPECT_FALSE(handle_event_on_own_thread(CTRL_CLOSE_EVENT));  // after the 5-second grace
    EXPECT_EQ(exit_code_of_child(), 0u);  // terminated: neither its own 42 nor the idle 99
    EXPECT_EQ(child_process.load(), nullptr);
    EXPECT_FALSE(exists(directory));
}

TEST_F(Lifetime, EventWaitsForChildThatEndsWithinTheGrace)
{
    start_idle_child();
    store_duplicate_of_child();
    own_directory();
    BOOL handled = TRUE;
    std::thread handler([&] { handled = console_ctrl_handler(CTRL_LOGOFF_EVENT); });
    wait_until([] { return child_process.load() == nullptr; });  // the handler took the handle
    release_child();
    handler.join();
    EXPECT_FALSE(handled);
    EXPECT_EQ(exit_code_of_child(), 42u);  // it ended on its own, not by TerminateProcess
    EXPECT_FALSE(exists(directory));
}

// run_child against a console event on another thread. The handler closes the
// handle it took from child_process while run_child still waits on and reads
// the exit code from its own.
struct overlap_case {
    const char* name;
    bool console_event;
    bool child_ends_by_itself;
    DWORD status;
    friend void PrintTo(const overlap_case& c, std::ostream* out) { *out << c.name; }
};

class RunChildOverlap : public Lifetime, public testing::WithParamInterface<overlap_case> {};

TEST_P(RunChildOverlap, StatusIsReadAndDirectoryDeleted)
{
    const overlap_case& c = GetParam();
    // run_child starts module_path; idle_child ignores the test's arguments it is given.
    text_copy(module_path, harness::from_unix_path(ZORVEX_TEST_IDLE_CHILD));
    own_directory();
    if (!c.console_event && c.child_ends_by_itself)
        release_child();

    DWORD status = 0xBAD;
    std::thread main_thread([&] { status = run_child(); });
    BOOL handled = TRUE;
    std::thread handler;
    if (c.console_event) {
        wait_until([] { return child_process.load() != nullptr; });
        handler = std::thread([&] { handled = console_ctrl_handler(CTRL_CLOSE_EVENT); });
        wait_until([] { return child_process.load() == nullptr; });
        if (c.child_ends_by_itself)
            release_child();
    }
    main_thread.join();
    if (handler.joinable()) {
        handler.join();
        EXPECT_FALSE(handled);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(child_process.load(), nullptr);
    EXPECT_FALSE(exists(directory));
}

INSTANTIATE_TEST_SUITE_P(
    Lifetime, RunChildOverlap,
    testing::Values(overlap_case{"normal_end", false, true, 42},
                    overlap_case{"event_child_ends_within_grace", true, true, 42},
                    overlap_case{"event_child_terminated", true, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class ProgramsOwnEvent : public Lifetime, public testing::WithParamInterface<DWORD> {};

// Ctrl+C or Ctrl+Break during the unpacking: no child may start after its clean-up.
TEST_P(ProgramsOwnEvent, BeforeTheStartEndsTheRun)
{
    text_copy(module_path, harness::from_unix_path(ZORVEX_TEST_IDLE_CHILD));
    release_child();  // a child that did start would end at once with 42
    own_directory();
    EXPECT_FALSE(handle_event_on_own_thread(GetParam()));
    EXPECT_FALSE(exists(directory));
    EXPECT_EQ(run_child(), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(child_process.load(), nullptr);
}

// Once the child runs, the event is its own (it reaches it from the console):
// the handler returns at once without touching it, and the parent goes on
// waiting, passes the child's own status on and then cleans up.
TEST_P(ProgramsOwnEvent, AfterTheStartIsLeftToTheChild)
{
    text_copy(module_path, harness::from_unix_path(ZORVEX_TEST_IDLE_CHILD));
    own_directory();
    DWORD status = 0xBAD;
    std::thread main_thread([&] { status = run_child(); });
    wait_until([] { return child_process.load() != nullptr; });
    HANDLE stored = child_process.load();
    EXPECT_TRUE(handle_event_on_own_thread(GetParam()));
    EXPECT_EQ(child_process.load(), stored);
    EXPECT_EQ(WaitForSingleObject(stored, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(exists(directory + L"\\data\\a.txt"));
    release_child();
    main_thread.join();
    EXPECT_EQ(status, 42u);  // its own end, not the handler's
    EXPECT_FALSE(exists(directory));
}

INSTANTIATE_TEST_SUITE_P(Lifetime, ProgramsOwnEvent, testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT),
                         [](const auto& info) {
                             return std::string(info.param == CTRL_C_EVENT ? "ctrl_c" : "ctrl_break");
                         });

// A copy that the application started holds the run's lock: the parent's
// clean-up leaves the directory to it, and the copy's end makes it free for
// a later sweep.
TEST_F(Lifetime, DirectoryThatACopyStillHoldsIsLeftToIt)
{
    own_directory();
    HANDLE copy = CreateFileW((directory + L".lock").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(copy, INVALID_HANDLE_VALUE);
    cleanup_target();
    EXPECT_TRUE(exists(directory + L"\\data\\a.txt"));
    CloseHandle(copy);
    EXPECT_TRUE(remove_unused_run_folder(directory.c_str(), true));
    EXPECT_FALSE(exists(directory));
    EXPECT_FALSE(exists(directory + L".lock"));
}

TEST_F(Lifetime, DirectoryAlreadyRemovedIsLeftAlone)
{
    own_directory();
    harness::remove_tree(directory);
    cleanup_target();
    EXPECT_FALSE(exists(directory));
    EXPECT_FALSE(exists(directory + L".lock"));
    EXPECT_TRUE(exists(scratch));
}

}  // namespace
