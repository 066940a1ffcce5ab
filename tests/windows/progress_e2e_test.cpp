// The progress window of a slow start, under a virtual display (Xvfb,
// started by scripts/test): when it shows, what it carries, when it closes,
// its Cancel, and the starts that never show it.
#include "harness.h"
#include "process_pause.h"
#include "unpacked_payload.h"

#include <commctrl.h>
#include <gtest/gtest.h>

using namespace harness;

namespace {

const std::wstring progress_class = L"ZorvexProgress";

std::wstring progress_launcher(const bytes& data)
{
    return packaged_launcher(scratch_directory(), data, L"app.exe", from_unix_path(ZORVEX_PROGRESS_LAUNCHER_EXE));
}

std::wstring extract_once_progress_launcher(const bytes& data)
{
    return packaged_launcher(scratch_directory(), data, L"app.exe",
                             from_unix_path(ZORVEX_EXTRACT_ONCE_PROGRESS_LAUNCHER_EXE));
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Polls `done` every 10 ms for up to `ms`; true once it holds.
template <class Condition>
bool within(DWORD ms, Condition done)
{
    for (ULONGLONG start = GetTickCount64(); !done(); Sleep(10)) {
        if (GetTickCount64() - start > ms)
            return done();
    }
    return true;
}

std::wstring text_of(HWND window)
{
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, 512);
    return text;
}

HWND control_of_class(HWND window, const wchar_t* class_name)
{
    return FindWindowExW(window, nullptr, class_name, nullptr);
}

// Closing is what the user sees: the window hidden, within `ms`; then it is
// destroyed. Wine (8.0) hides it at once, but with no window manager on the
// display (Xvfb alone) its DestroyWindow then waits 2 s for one to withdraw
// the window before it returns, the window existing until then.
bool closes_within(HWND window, DWORD ms)
{
    return within(ms, [&] { return !IsWindowVisible(window); });
}

bool destroyed_after_closing(HWND window)
{
    return within(5000, [&] { return !IsWindow(window); });
}

// Held back for longer than the window waits: the unpacking alone may be done
// within 0.4 s on a fast machine, whereas a slow start is what is tested.
constexpr DWORD held_at_start_ms = 600;

// The shown window, once its making is done (it is found while being made).
HWND wait_for_shown_window(HANDLE process)
{
    HWND window = wait_for_window(process, progress_class.c_str());
    if (window != nullptr && !within(10000, [&] { return IsWindowVisible(window) != FALSE; }))
        return nullptr;
    return window;
}

DWORD read_pid(const std::wstring& path)
{
    bytes pid;
    within(60000, [&] { return !(pid = read_file(path)).empty(); });
    return pid.empty() ? 0 : std::stoul(std::string(pid.begin(), pid.end()));
}

// Shows while the program is not ready, carrying the product's name, the
// text, a bar that is full once the program runs, and Cancel; closes once the
// program's window answers its messages, long before the ten seconds.
TEST(Progress, ShowsTheProductUntilTheProgramIsReadyForInput)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring flags = scratch_directory(L"flags");
    std::wstring pid_file = flags + L"\\pid", go = flags + L"\\go";
    hold_next_start(held_at_start_ms);
    started_run run = start(progress_launcher(payload_test::slow_package()),
                            {.arguments = {L"--write-pid", pid_file, L"--sleep", L"1500", L"--window-until", go}});
    HWND window = wait_for_shown_window(run.process);
    ASSERT_NE(window, nullptr) << "no progress window for a slow start";
    EXPECT_EQ(text_of(window), L"Zorvex Progress");
    EXPECT_EQ(text_of(GetDlgItem(window, 101)), L"Starting Zorvex Progress\u2026");
    HWND bar = control_of_class(window, PROGRESS_CLASSW);
    ASSERT_NE(bar, nullptr);
    HWND cancel = GetDlgItem(window, IDCANCEL);
    EXPECT_EQ(text_of(cancel), L"Cancel");
    EXPECT_TRUE(GetWindowLongW(cancel, GWL_STYLE) & BS_DEFPUSHBUTTON);

    DWORD child_id = read_pid(pid_file);
    ULONGLONG reached = GetTickCount64();
    ASSERT_NE(child_id, 0u);
    // The program runs, but sleeps without a window: not ready for input.
    EXPECT_TRUE(within(1000, [&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 1000; }))
        << "the bar is at " << SendMessageW(bar, PBM_GETPOS, 0, 0) << " of 1000 once everything is written";
    EXPECT_TRUE(IsWindowVisible(window)) << "closed while the program was not ready";
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child_id);
    ASSERT_NE(child, nullptr);
    EXPECT_NE(wait_for_window(child, L"ZorvexTestProgram"), nullptr);
    EXPECT_TRUE(closes_within(window, 3000)) << "still shown with the program ready";
    EXPECT_LT(GetTickCount64() - reached, 8000u) << "closed by the ten seconds, not by the program's readiness";
    EXPECT_TRUE(destroyed_after_closing(window)) << "hidden, never destroyed";
    write_file(go, {});
    run_result result = finish(run);
    CloseHandle(child);
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_TRUE(result.left_behind.empty());
}

// A program that ends before it is ready closes the window at once, while
// the parent still deletes the folder (held here by an open file).
TEST(Progress, ClosesAtOnceWhenTheProgramEnds)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring flags = scratch_directory(L"flags");
    std::wstring pid_file = flags + L"\\pid", go = flags + L"\\go";
    hold_next_start(held_at_start_ms);
    started_run run = start(progress_launcher(payload_test::slow_package()),
                            {.arguments = {L"--write-pid", pid_file, L"--wait-for", go, L"--exit", L"5"}});
    HWND window = wait_for_shown_window(run.process);
    ASSERT_NE(window, nullptr) << "no progress window for a slow start";
    DWORD child_id = read_pid(pid_file);
    ASSERT_NE(child_id, 0u);
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, child_id);
    ASSERT_NE(child, nullptr);
    std::wstring held_path = target_directory_in(run.temp) + L"\\big\\part0";
    HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << narrow(held_path);
    EXPECT_TRUE(IsWindowVisible(window)) << "closed before the program ended";

    write_file(go, {});
    EXPECT_EQ(WaitForSingleObject(child, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(closes_within(window, 1000)) << "shown on after the program ended";
    EXPECT_EQ(WaitForSingleObject(run.process, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the parent ended before the folder could be deleted: nothing tells the window's close from it";
    CloseHandle(held);
    EXPECT_TRUE(destroyed_after_closing(window)) << "hidden, never destroyed";
    CloseHandle(child);
    run_result result = finish(run);
    EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
}

// A start that reaches its program within 0.4 s shows nothing, whatever the
// program does after (this one never becomes ready for input).
TEST(Progress, NeverShowsForAFastStart)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring pid_file = scratch_directory(L"flags") + L"\\pid";
    started_run run = start(progress_launcher(package({{L"app.dll", program_library()}})),
                            {.arguments = {L"--write-pid", pid_file, L"--sleep", L"2000"}});
    bool shown = false;
    HANDLE child = nullptr;  // opened while it runs: an ended process may be gone for good
    while (WaitForSingleObject(run.process, 10) == WAIT_TIMEOUT) {
        shown = shown || find_window(GetProcessId(run.process), progress_class.c_str()) != nullptr;
        if (child == nullptr && exists(pid_file))
            child = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, read_pid(pid_file));
    }
    FILETIME parent_created, child_created, unused[3];
    bool timed = child != nullptr && GetProcessTimes(run.process, &parent_created, unused, unused + 1, unused + 2)
                 && GetProcessTimes(child, &child_created, unused, unused + 1, unused + 2);
    if (child != nullptr)
        CloseHandle(child);
    run_result result = finish(run);
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    ASSERT_TRUE(timed);
    auto ticks = [](FILETIME t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; };
    uint64_t to_program_ms = (ticks(child_created) - ticks(parent_created)) / 10000;
    if (to_program_ms >= 350)
        GTEST_SKIP() << "the machine took " << to_program_ms << " ms to reach the program: no fast start to show";
    EXPECT_FALSE(shown) << "a window for a start that reached its program after " << to_program_ms << " ms";
}

struct cancel_case {
    const char* name;
    bool extract_once;
    bool escape_key;  // else the button is clicked
    friend void PrintTo(const cancel_case& c, std::ostream* out) { *out << c.name; }
};

class ProgressCancel : public testing::TestWithParam<cancel_case> {};

// Cancel, as soon as the window shows: the unpacking stops (or, should it be
// over on a busy machine, the program that does not get ready is ended), and
// nothing partial is left: no folder of the run, no private folder, and an
// extract-once folder only if it was published complete.
TEST_P(ProgressCancel, StopsTheUnpackingAndLeavesNothing)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring exe = GetParam().extract_once ? extract_once_progress_launcher(payload_test::slow_package())
                                               : progress_launcher(payload_test::slow_package());
    std::wstring ready = scratch_directory(L"flags") + L"\\ready";
    hold_next_start(held_at_start_ms);
    started_run run = start(exe, {.arguments = {L"--touch", ready, L"--sleep", L"60000"}});
    HWND window = wait_for_shown_window(run.process);
    ASSERT_NE(window, nullptr) << "no progress window for a slow start";
    HWND cancel = GetDlgItem(window, IDCANCEL);
    if (GetParam().escape_key)
        PostMessageW(cancel, WM_KEYDOWN, VK_ESCAPE, 0);
    else
        PostMessageW(cancel, BM_CLICK, 0, 0);
    run_result result = finish(run);
    EXPECT_EQ(result.exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << result.out << result.err;
    if (exists(ready))
        printf("the Cancel came once the program ran: the machine unpacked before the window showed\n");
    if (!GetParam().extract_once) {
        EXPECT_TRUE(result.left_behind.empty()) << narrow(result.left_behind.back());
        return;
    }
    std::wstring published = result.temp + L"\\once\\ZorvexOnce\\1.0.0-1.0.0.0_build";
    for (const std::wstring& path : result.left_behind)
        EXPECT_EQ(path.find(L".partial-"), std::wstring::npos) << narrow(path);
    if (exists(published))
        EXPECT_EQ(read_file(published + L"\\big\\part3"), payload_test::random_bytes(32 << 20, 4));
    else
        EXPECT_EQ(result.left_behind, (std::vector<std::wstring>{L"once\\", L"once\\ZorvexOnce\\"}));
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressCancel,
                         testing::Values(cancel_case{"button", false, false}, cancel_case{"escape_key", false, true},
                                         cancel_case{"extract_once", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A service's or a scheduled task's window station, which no user sees: the
// window is not made, and the start goes on as without it.
TEST(Progress, WithoutAVisibleWindowStationTheProgramStartsAsWithout)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    run_result result = run(progress_launcher(payload_test::slow_package()),
                            {.arguments = {L"--exit", L"7"}, .desktop = L"ZorvexService\\Default"});
    EXPECT_EQ(result.exit_code, 7u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty());
}

// An extract-once build's first start shows the window; a later one, which
// finds the folder complete, never does, however long its program takes.
TEST(Progress, ExtractOnceShowsItOnTheFirstStartOnly)
{
    if (!have_display())
        GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    std::wstring exe = extract_once_progress_launcher(payload_test::slow_package());
    std::wstring temp = scratch_directory(L"temp");
    hold_next_start(held_at_start_ms);
    started_run first = start(exe, {.arguments = {L"--exit", L"3"}, .temp = temp});
    EXPECT_NE(wait_for_shown_window(first.process), nullptr) << "no window for the first start";
    EXPECT_EQ(finish(first).exit_code, 3u);

    started_run later = start(exe, {.arguments = {L"--sleep", L"1500", L"--exit", L"4"}, .temp = temp});
    bool shown = false;
    while (WaitForSingleObject(later.process, 10) == WAIT_TIMEOUT)
        shown = shown || find_window(GetProcessId(later.process), progress_class.c_str()) != nullptr;
    EXPECT_EQ(finish(later).exit_code, 4u);
    EXPECT_FALSE(shown) << "a later start showed the window";
}

}  // namespace
