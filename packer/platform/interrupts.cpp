// The clean-up runs as ordinary code on a thread of its own: on POSIX one
// that takes the blocked signals with sigwait, on Windows the thread the
// system starts for a console control handler.
#include "platform/interrupts.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/tool_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace zorvex {
namespace {

namespace fs = std::filesystem;

std::mutex state_guard;
// Never destroyed, so that an interrupt during the process's exit still finds them.
std::vector<fs::path>& made_paths = *new std::vector<fs::path>;  // removed newest first
std::vector<std::FILE*>& open_files = *new std::vector<std::FILE*>;
std::vector<RunningTool*>& running_tools = *new std::vector<RunningTool*>;

// A tool just stopped may still hold a file for a moment; once a directory
// itself is gone nothing can appear in it.
void remove_made(const fs::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code error;
        fs::remove_all(path, error);
        if (!fs::exists(fs::symlink_status(path, error))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs with the guard held for good: no thread of the run starts a tool,
// makes a file or touches an open one again.
void clean_up(const std::string& cause) {
    state_guard.lock();
    for (RunningTool* tool : running_tools) stop_running_tool(*tool);
    for (std::FILE* file : open_files) std::fclose(file);
    for (auto path = made_paths.rbegin(); path != made_paths.rend(); ++path) remove_made(*path);
    const std::string message = "\nzorvex-pack: interrupted by " + cause + "; removed everything this run had made\n";
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
#else
    [[maybe_unused]] const auto written = write(STDERR_FILENO, message.data(), message.size());
#endif
}

#ifdef _WIN32

// Ends the process as Windows ends one on Ctrl+C, STATUS_CONTROL_C_EXIT, at
// once: the main thread stays blocked and no exit handler runs.
BOOL WINAPI on_console_event(DWORD event) {
    const char* cause = event == CTRL_C_EVENT ? "Ctrl+C" : event == CTRL_BREAK_EVENT ? "Ctrl+Break"
                      : event == CTRL_CLOSE_EVENT ? "the console closing" : nullptr;
    if (!cause) return FALSE;
    clean_up(cause);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

#else

[[noreturn]] void clean_up_and_exit(int signal) {
    clean_up(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    _exit(128 + signal);
}

#endif

}  // namespace

void start_interrupt_handling() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&signals, signal);
    }
    if (sigisemptyset(&signals)) return;
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (int signal = 0;;) {
            if (sigwait(&signals, &signal) == 0) clean_up_and_exit(signal);
        }
    }).detach();
#endif
}

std::unique_lock<std::mutex> hold_interrupts() { return std::unique_lock<std::mutex>(state_guard); }

void remove_on_interrupt(const fs::path& path) { made_paths.push_back(fs::absolute(path)); }

void forget_on_interrupt(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    made_paths.erase(std::remove(made_paths.begin(), made_paths.end(), absolute), made_paths.end());
}

void close_on_interrupt(std::FILE* file) { open_files.push_back(file); }

void forget_open_file(std::FILE* file) {
    open_files.erase(std::remove(open_files.begin(), open_files.end(), file), open_files.end());
}

void stop_on_interrupt(RunningTool* tool) { running_tools.push_back(tool); }

void forget_running_tool(RunningTool* tool) {
    running_tools.erase(std::remove(running_tools.begin(), running_tools.end(), tool), running_tools.end());
}

}  // namespace zorvex
