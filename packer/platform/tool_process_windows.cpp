// Tools started suspended inside a job object that kills them, and every
// process they start, when its last handle closes: when the packer ends,
// however it ends. The secret goes to the tool's standard input through a
// pipe; only the standard handles are inherited.
#include "platform/tool_process.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "base/text.h"
#include "platform/interrupts.h"
#include "platform/platform.h"

namespace zorvex {

namespace fs = std::filesystem;

struct RunningTool {
    HANDLE job;
};

const char* const secret_input_name = "-";

namespace {

std::wstring wide(std::string_view utf8) { return path_from_utf8(utf8).native(); }

std::string system_message(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// Closes a handle at the end of a scope.
struct OwnedHandle {
    HANDLE handle = nullptr;
    ~OwnedHandle() {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// Quoted so that the C runtime's and CommandLineToArgvW's splitting give the
// argument back unchanged: backslashes double only where a quote follows
// them, and an empty argument becomes "".
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto c = argument.begin();; ++c) {
        std::size_t backslashes = 0;
        for (; c != argument.end() && *c == L'\\'; ++c) ++backslashes;
        if (c == argument.end()) {
            line.append(2 * backslashes, L'\\');
            break;
        }
        line.append(*c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        line += *c;
    }
    line += L'"';
}

// The packer's environment with TMP and TEMP set to the work directory, so
// that the temporary files of the tool go where an interrupt removes them.
std::wstring tool_environment(const fs::path& working_directory) {
    std::wstring block;
    wchar_t* const variables = GetEnvironmentStringsW();
    for (const wchar_t* variable = variables; variables && *variable; variable += std::wcslen(variable) + 1) {
        const std::wstring_view text = variable;
        const auto named = [&](std::wstring_view name) {
            return text.size() > name.size() && text[name.size()] == L'=' &&
                   CompareStringOrdinal(text.data(), static_cast<int>(name.size()), name.data(),
                                        static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
        };
        if (named(L"TMP") || named(L"TEMP")) continue;
        block.append(text) += L'\0';
    }
    if (variables) FreeEnvironmentStringsW(variables);
    for (const wchar_t* name : {L"TMP=", L"TEMP="}) block.append(name).append(working_directory.native()) += L'\0';
    return block += L'\0';
}

HANDLE inheritable(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// A job that ends every process in it when its last handle, the packer's, closes.
HANDLE killing_job() {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::string command_text(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
}

}  // namespace

std::optional<fs::path> find_program_on_path(const std::string& name) {
    const std::string path = environment_variable("PATH").value_or("");
    std::stringstream directories(path);
    for (std::string directory; std::getline(directories, directory, ';');) {
        if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"') {
            directory = directory.substr(1, directory.size() - 2);
        }
        if (directory.empty()) continue;
        std::error_code error;
        const fs::path candidate = fs::absolute(path_from_utf8(directory) / path_from_utf8(name + ".exe"), error);
        if (!error && fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

void run_tool(const std::vector<std::string>& arguments, const fs::path& working_directory,
              const std::optional<std::string>& secret) {
    const fs::path log = working_directory / "tool-output.txt";
    const std::string tool_name = path_text(path_from_utf8(arguments[0]).filename());
    const auto cannot_start = [&](DWORD error) {
        return ToolchainError("cannot start " + arguments[0] + ": " + system_message(error));
    };
    OwnedHandle output{inheritable(CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr))};
    if (output.handle == INVALID_HANDLE_VALUE) throw cannot_start(GetLastError());
    OwnedHandle input;
    if (secret) {
        if (secret->size() > max_secret_bytes) throw ToolchainError("a secret for " + tool_name + " is too long");
        OwnedHandle writing;
        if (!CreatePipe(&input.handle, &writing.handle, nullptr, static_cast<DWORD>(max_secret_bytes + 1))) {
            throw cannot_start(GetLastError());
        }
        inheritable(input.handle);
        // Within the pipe's buffer, so this returns at once; closing the
        // writing end then gives the tool the end of its input.
        DWORD written = 0;
        if (!WriteFile(writing.handle, secret->data(), static_cast<DWORD>(secret->size()), &written, nullptr) ||
            written != secret->size()) {
            throw cannot_start(GetLastError());
        }
    } else {
        input.handle = inheritable(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        if (input.handle == INVALID_HANDLE_VALUE) throw cannot_start(GetLastError());
    }

    // Only these two handles reach the tool, not every inheritable one the
    // packer holds.
    HANDLE inherited[] = {input.handle, output.handle};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_storage(attribute_size);
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        throw cannot_start(GetLastError());
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.handle;
    startup.StartupInfo.hStdOutput = output.handle;
    startup.StartupInfo.hStdError = output.handle;
    startup.lpAttributeList = attributes;

    std::wstring command_line;
    for (const std::string& argument : arguments) {
        if (!command_line.empty()) command_line += L' ';
        append_quoted(command_line, wide(argument));
    }
    std::wstring environment = tool_environment(working_directory);
    const std::wstring program = wide(arguments[0]);

    OwnedHandle job{killing_job()};
    if (!job.handle) throw cannot_start(GetLastError());
    PROCESS_INFORMATION started{};
    RunningTool tool{job.handle};
    // Made and put in the job before the guard is taken, which a console
    // event's handler waits for: with the guard held across CreateProcessW,
    // Wine (8.0) now and then never ended the packer on a Ctrl+C during
    // parallel signing (2 of 12 tries on a loaded machine; 15 of 15 ended
    // since). Until it is resumed the process is suspended in a job that ends
    // it with the packer, so an interrupt meanwhile leaves nothing running.
    const BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                        environment.data(), working_directory.c_str(), &startup.StartupInfo, &started);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created) throw cannot_start(error);
    // In the job before it runs a single instruction, so that nothing it
    // starts escapes the job either.
    if (!AssignProcessToJobObject(job.handle, started.hProcess)) {
        const DWORD assign_error = GetLastError();
        TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        throw cannot_start(assign_error);
    }
    {
        const auto held = hold_interrupts();
        stop_on_interrupt(&tool);
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
    }
    OwnedHandle process{started.hProcess};
    CloseHandle(input.handle);
    input.handle = nullptr;
    CloseHandle(output.handle);
    output.handle = nullptr;

    WaitForSingleObject(process.handle, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.handle, &status);
    {
        const auto held = hold_interrupts();  // an interrupt that stopped the tool ends the process here
        forget_running_tool(&tool);
    }
    if (status == 0) return;

    std::ifstream in(log);
    std::stringstream collected;
    collected << in.rdbuf();
    throw ToolFailure(tool_name + " failed (exit status " + std::to_string(status) + "):\n  " +
                      command_text(arguments) + "\n" + collected.str(),
                      collected.str());
}

// Everything in the job ends at once; the wait lets their files close.
void stop_running_tool(RunningTool& tool) {
    TerminateJobObject(tool.job, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    for (int i = 0; i < 400; ++i) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(tool.job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                       nullptr) ||
            accounting.ActiveProcesses == 0) {
            return;
        }
        Sleep(5);
    }
}

}  // namespace zorvex
