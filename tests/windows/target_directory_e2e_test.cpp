// The parent's target directory end to end: a name taken in advance is
// neither used nor deleted, the directory is made for the current user alone,
// and a directory that cannot be made ends the run with the write message.
#include "harness.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace harness;

namespace {

// A run started suspended: the parent's process id, and with ZORVEX_ONEFILE_START
// fixed its first choice of target directory, are known before the launcher runs.
struct suspended_run {
    PROCESS_INFORMATION process = {};
    std::wstring directory;  // stdout.txt and stderr.txt
    std::wstring target;
};

suspended_run start_suspended(const std::wstring& exe, const std::wstring& temp,
                              const std::vector<std::wstring>& arguments)
{
    const std::wstring start_time = L"133000000000000000";
    std::wstring environment;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* s = strings; *s; s += wcslen(s) + 1) {
        if (_wcsnicmp(s, L"ZORVEX_", 7) != 0 && _wcsnicmp(s, L"TEMP=", 5) != 0 && _wcsnicmp(s, L"TMP=", 4) != 0)
            environment += std::wstring(s) + L'\0';
    }
    FreeEnvironmentStringsW(strings);
    environment += L"TEMP=" + temp + L'\0' + L"TMP=" + temp + L'\0' + L"ZORVEX_ONEFILE_START=" + start_time + L'\0';

    suspended_run run;
    run.directory = scratch_directory(L"run");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW((run.directory + L"\\stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW((run.directory + L"\\stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup = {.cb = sizeof startup, .dwFlags = STARTF_USESTDHANDLES, .hStdOutput = out, .hStdError = err};
    std::wstring command_line = quote_argument(exe);
    for (const std::wstring& argument : arguments)
        command_line += L" " + quote_argument(argument);
    bool started = CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                                  &startup, &run.process);
    DWORD error = GetLastError();
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        throw std::runtime_error("CreateProcessW failed with error " + std::to_string(error));
    run.target = temp + L"\\onefile_" + std::to_wstring(run.process.dwProcessId) + L"_" + start_time;
    return run;
}

DWORD resume_and_wait(suspended_run& run)
{
    ResumeThread(run.process.hThread);
    // A safety net only: the run ends on its own.
    if (WaitForSingleObject(run.process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(run.process.hProcess, 0xDEAD);
        WaitForSingleObject(run.process.hProcess, INFINITE);
        ADD_FAILURE() << "the run did not end";
    }
    DWORD status = 0;
    GetExitCodeProcess(run.process.hProcess, &status);
    CloseHandle(run.process.hProcess);
    CloseHandle(run.process.hThread);
    return status;
}

std::string text_of(const std::wstring& path)
{
    bytes content = read_file(path);
    return std::string(content.begin(), content.end());
}

// ---- A name taken before the parent comes to it ----

enum class planted { empty_directory, directory_with_dlls, read_only_file, file_held_open, file_of_that_name };

const char* name_of(planted what)
{
    switch (what) {
    case planted::empty_directory: return "empty_directory";
    case planted::directory_with_dlls: return "directory_with_dlls";
    case planted::read_only_file: return "read_only_file";
    case planted::file_held_open: return "file_held_open";
    default: return "file_of_that_name";
    }
}

void PrintTo(planted what, std::ostream* os) { *os << name_of(what); }

class TakenName : public testing::TestWithParam<planted> {};

// Process ids are small and reused and times coarse, so a name can be taken
// in advance, here with the inherited start time the run will try first. The
// parent takes a fresh time instead; the program library's loads by name
// never see what was planted, and the planted tree is left as it was.
TEST_P(TakenName, IsNeitherUsedNorDeleted)
{
    std::wstring temp = scratch_directory(L"temp");
    std::wstring exe = packaged_launcher(
        scratch_directory(), package({{L"app.dll", program_library()}, {L"data.txt", text_bytes("packaged")}}));
    suspended_run run = start_suspended(exe, temp, {L"--print-directory", L"--load", L"plug.dll"});
    std::wstring name = run.target.substr(temp.size() + 1);
    std::vector<std::wstring> planted_tree = {name + L"\\"};
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (GetParam() == planted::file_of_that_name) {
        write_file(run.target, text_bytes("planted"));
        planted_tree = {name};
    } else {
        CreateDirectoryW(run.target.c_str(), nullptr);
    }
    if (GetParam() == planted::directory_with_dlls) {
        write_file(run.target + L"\\app.dll", library_without_run_code());
        write_file(run.target + L"\\plug.dll", read_file(from_unix_path(ZORVEX_TEST_PLUG_DLL)));
        planted_tree.insert(planted_tree.end(), {name + L"\\app.dll", name + L"\\plug.dll"});
    }
    if (GetParam() == planted::read_only_file || GetParam() == planted::file_held_open) {
        write_file(run.target + L"\\data.txt", text_bytes("planted"));
        planted_tree.push_back(name + L"\\data.txt");
    }
    if (GetParam() == planted::read_only_file)
        SetFileAttributesW((run.target + L"\\data.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    if (GetParam() == planted::file_held_open)
        holder = CreateFileW((run.target + L"\\data.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);

    DWORD status = resume_and_wait(run);
    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);
    std::string out = text_of(run.directory + L"\\stdout.txt");
    EXPECT_EQ(status, 0u) << out << text_of(run.directory + L"\\stderr.txt");
    EXPECT_NE(out.find("library directory=" + narrow(temp) + "\\onefile_"), std::string::npos) << out;
    EXPECT_EQ(out.find("library directory=" + narrow(run.target) + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("file data.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("load failed 126"), std::string::npos) << out;
    EXPECT_EQ(list_tree(temp), planted_tree);
    if (GetParam() != planted::empty_directory && GetParam() != planted::directory_with_dlls) {
        std::wstring planted_file = GetParam() == planted::file_of_that_name ? run.target : run.target + L"\\data.txt";
        EXPECT_EQ(read_file(planted_file), text_bytes("planted"));
        SetFileAttributesW(planted_file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

INSTANTIATE_TEST_SUITE_P(TargetDirectory, TakenName,
                         testing::Values(planted::empty_directory, planted::directory_with_dlls,
                                         planted::read_only_file, planted::file_held_open,
                                         planted::file_of_that_name),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// ---- A directory that cannot be made ----

TEST(TargetDirectory, TempThatIsAFileEndsWithTheWriteMessage)
{
    std::wstring temp = scratch_directory(L"temp") + L"\\not_a_directory";
    write_file(temp, text_bytes("a file where TEMP should be"));
    std::wstring exe = packaged_launcher(scratch_directory(), package({{L"app.dll", program_library()}}));
    std::wstring child_ran = scratch_directory(L"flags") + L"\\child_ran";
    run_result result = run(exe, {.arguments = {L"--touch", child_ran}, .temp = temp});
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("Error, couldn't unpack file to target path. ([Error ")) << result.err;
    EXPECT_EQ(GetFileAttributesW(child_ran.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(read_file(temp), text_bytes("a file where TEMP should be"));
}

}  // namespace
