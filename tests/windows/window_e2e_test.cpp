// Window launchers under a virtual display (Xvfb, started by scripts/test):
// the hidden window that answers the session's end and a close, and the
// message box of a failure that nobody reads on standard error.
#include "harness.h"
#include "unpacked_payload.h"

#include <gtest/gtest.h>

#include <optional>

using namespace harness;

namespace {

// The file's content once there is some: the writer creates the file before
// it writes, so a file that exists may still be empty.
bytes wait_for_content(const std::wstring& path)
{
    for (int i = 0; i < 12000; ++i) {
        bytes content = read_file(path);
        if (!content.empty())
            return content;
        Sleep(10);
    }
    return {};
}

// ---- Session end and close ----

struct session_case {
    const char* name;
    UINT message;
    WPARAM wparam;
    bool ends_run;
    friend void PrintTo(const session_case& c, std::ostream* out) { *out << c.name; }
};

class SessionEnd : public testing::TestWithParam<session_case> {};

// The child waits for ever and gets no message of its own: the parent gives
// it its grace, ends it and deletes the folder, then ends itself.
TEST_P(SessionEnd, EndsTheChildAndDeletesTheFolder)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring exe = packaged_launcher(scratch_directory(), package({{L"app.dll", program_library()},
                                                                       {L"data.txt", text_bytes("d")}}));
    std::wstring flags = scratch_directory(L"flags");
    std::wstring pid_file = flags + L"\\pid";
    started_run run = start(exe, {.arguments = {L"--write-pid", pid_file, L"--wait-for", flags + L"\\go"}});
    bytes pid = wait_for_content(pid_file);
    ASSERT_FALSE(pid.empty());
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(std::string(pid.begin(), pid.end())));
    ASSERT_NE(child, nullptr);
    HWND window = wait_for_window(run.process, L"ZorvexSessionEnd");
    ASSERT_NE(window, nullptr) << "no hidden window";
    EXPECT_FALSE(IsWindowVisible(window));

    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000,
                                    &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the launcher must not hold up the session's end";
    ULONGLONG sent = GetTickCount64();
    // The launcher ends while it handles the message, so the call may fail.
    SendMessageTimeoutW(window, GetParam().message, GetParam().wparam, ENDSESSION_LOGOFF, SMTO_BLOCK,
                        30000, &answer);
    if (!GetParam().ends_run) {
        EXPECT_EQ(WaitForSingleObject(run.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(target_directory_in(run.temp).empty());
        write_file(flags + L"\\go", {});
    }
    run_result result = finish(run);
    printf("%s: the launcher ended %llu ms after the message\n", GetParam().name, GetTickCount64() - sent);
    EXPECT_EQ(WaitForSingleObject(child, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(child);
    // Ended by the window's thread (STATUS_CONTROL_C_EXIT) or, should the main
    // thread come first once the child is gone, with the status of the child
    // ended after its grace (0): as after a console event, either may end it.
    if (GetParam().ends_run)
        EXPECT_TRUE(result.exit_code == STATUS_CONTROL_C_EXIT || result.exit_code == 0) << result.exit_code;
    else
        EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_TRUE(result.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Window, SessionEnd,
    testing::Values(session_case{"session_ends", WM_ENDSESSION, TRUE, true},
                    session_case{"session_goes_on", WM_ENDSESSION, FALSE, false},
                    session_case{"close", WM_CLOSE, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A close while an entry table's frames are decoded on every core (128 MiB
// that cannot be compressed: seconds of unpacking, where the window is there
// within a fraction of one): every decoder stops at its next piece, every
// file is closed, no child starts, and the folder goes whole.
TEST(Window, CloseWhileFramesAreDecodedLeavesNothing)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring exe = packaged_launcher(scratch_directory(), payload_test::slow_package());
    std::wstring ready = scratch_directory(L"flags") + L"\\ready";
    started_run run = start(exe, {.arguments = {L"--touch", ready}});
    HWND window = wait_for_window(run.process, L"ZorvexSessionEnd");
    ASSERT_NE(window, nullptr) << "no hidden window";
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_BLOCK, 30000, &answer);
    run_result result = finish(run);
    EXPECT_EQ(result.exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(GetFileAttributesW(ready.c_str()), INVALID_FILE_ATTRIBUTES) << "the close came after the unpacking";
    EXPECT_TRUE(result.left_behind.empty()) << narrow(result.left_behind.front());
}

// ---- The message box of a failure nobody reads ----

struct box_case {
    const char* name;
    std::optional<bytes> data;
    std::string text_start;  // of the box's text
    std::string text_end;
    friend void PrintTo(const box_case& c, std::ostream* out) { *out << c.name; }
};

class ErrorBox : public testing::TestWithParam<box_case> {};

struct shown_box {
    std::wstring title;
    std::string line;
    std::vector<std::wstring> temp_while_shown;  // what the run's TEMP held meanwhile
};

// The message box of the run started without standard handles, once it
// shows, and what TEMP holds then; the box is closed with OK.
std::optional<shown_box> answer_box(started_run& run)
{
    HWND box = wait_for_window(run.process, L"#32770");
    if (box == nullptr)
        return std::nullopt;
    // Found while it is being made: its texts come with its showing.
    for (int i = 0; i < 12000 && !IsWindowVisible(box); ++i)
        Sleep(10);
    wchar_t title[256] = L"";
    GetWindowTextW(box, title, 256);
    wchar_t text[4096] = L"";
    GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 4096);
    shown_box shown = {title, narrow(text), list_tree(run.temp)};
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return shown;
}

// Started as Explorer starts a window program, without standard handles: the
// box carries the message's one line under the product's name, shows only
// once the folder is deleted, and the run ends with status 2 once it is closed.
TEST_P(ErrorBox, ShowsTheLineUnderTheProductName)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring exe = packaged_launcher(scratch_directory(), GetParam().data);
    started_run run = start(exe, {.standard_handles = false});
    std::optional<shown_box> box = answer_box(run);
    run_result result = finish(run);
    ASSERT_TRUE(box) << "no message box";

    EXPECT_EQ(box->title, L"Zorvex");
    EXPECT_TRUE(box->line.starts_with(GetParam().text_start)) << box->line;
    EXPECT_TRUE(box->line.ends_with(GetParam().text_end)) << box->line;
    EXPECT_EQ(box->line.find('\n'), std::string::npos) << box->line;
    EXPECT_TRUE(box->temp_while_shown.empty()) << "the folder outlived the failure";
    EXPECT_EQ(result.exit_code, 2u);
}

// A program of an `exe --run` build that Windows' loader ends (its DLL is not
// packed): the line explaining it shows in a box once the folder is deleted,
// and the run ends with the loader's status, passed on.
TEST(Window, LoaderFailureShowsInABoxAndItsStatusIsPassedOn)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring exe = packaged_launcher(
        scratch_directory(),
        package({{L"zorvex-run.dll", read_file(from_unix_path(ZORVEX_RUNNER_DLL))},
                 {L"zorvex-run.program", text_bytes("needs plug.exe")},
                 {L"needs plug.exe", read_file(from_unix_path(ZORVEX_TEST_PROGRAM_NEEDING_PLUG_EXE))}}),
        L"app.exe", from_unix_path(ZORVEX_PROGRAM_STARTING_LAUNCHER_EXE));
    // Away from the tests' own directory, where plug.dll lies: Windows looks there too.
    started_run run = start(exe, {.current_directory = scratch_directory(L"current"), .standard_handles = false});
    std::optional<shown_box> box = answer_box(run);
    run_result result = finish(run);
    ASSERT_TRUE(box) << "no message box";

    EXPECT_EQ(box->title, L"ZorvexRun");
    EXPECT_TRUE(box->line.starts_with("Error, couldn't start '" + narrow(result.temp) + "\\onefile_"))
        << box->line;
    EXPECT_TRUE(box->line.ends_with("\\needs plug.exe': a DLL it needs was not found (status 0xC0000135)."))
        << box->line;
    EXPECT_TRUE(box->temp_while_shown.empty()) << "the folder outlived the program";
    EXPECT_EQ(result.exit_code, static_cast<DWORD>(STATUS_DLL_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(
    Window, ErrorBox,
    testing::Values(box_case{"plain_message", bytes{'X', 'Y', 'Z'},
                             "Error, couldn't find attached data header.", "."},
                    box_case{"message_with_a_path",
                             package({{L"app.dll", program_library()}, {L"d\\a.txt", {}}, {L"d", {}}}),
                             "Error, failed to open '", "\\d' for writing."}),
    [](const auto& info) { return std::string(info.param.name); });

struct no_box_case {
    const char* name;
    bool console;
    bool standard_handles;
    std::wstring desktop;
    friend void PrintTo(const no_box_case& c, std::ostream* out) { *out << c.name; }
};

class NoErrorBox : public testing::TestWithParam<no_box_case> {};

// A box would wait for ever here: the run must end by itself with status 2.
TEST_P(NoErrorBox, EndsWithStatus2ByItself)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    bytes bad = {'X', 'Y', 'Z'};
    std::wstring exe = GetParam().console ? packaged_console_launcher(scratch_directory(), bad)
                                          : packaged_launcher(scratch_directory(), bad);
    run_result result = run(exe, {.standard_handles = GetParam().standard_handles,
                                  .desktop = GetParam().desktop,
                                  .timeout_ms = 60000});
    EXPECT_EQ(result.exit_code, 2u);
    if (GetParam().standard_handles)
        EXPECT_EQ(result.out, "Error, couldn't find attached data header.\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Window, NoErrorBox,
    testing::Values(no_box_case{"standard_error_usable", false, true, L""},
                    // A service's or a scheduled task's: no user sees it.
                    no_box_case{"window_station_not_visible", false, false, L"ZorvexService\\Default"},
                    no_box_case{"console_launcher", true, false, L""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
