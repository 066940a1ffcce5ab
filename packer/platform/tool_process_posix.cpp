// Tools started with fork and exec, so that the child can ask for SIGKILL
// when the packer dies (a parent-death signal, which posix_spawn cannot
// set) and take the secret's pipe as descriptor 3.
#include "platform/tool_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/errors.h"
#include "base/text.h"
#include "platform/interrupts.h"

extern char** environ;

namespace zorvex {

namespace fs = std::filesystem;

struct RunningTool {
    pid_t process_group;
};

const char* const secret_input_name = "/dev/fd/3";

std::optional<fs::path> find_program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        // Absolute, since the tools run in the work directory.
        const fs::path candidate = fs::absolute(fs::path(directory.empty() ? "." : directory) / name);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

namespace {

// Closes a descriptor at the end of a scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// No live process is left in the group. Zombies do not count: a tool's child
// that ends after the tool is reaped by whatever adopts it, which may take
// its time (kill(-group, 0) would still find it).
bool group_is_gone(pid_t group) {
    if (kill(-group, 0) != 0) return true;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        long parent = 0, process_group = 0;
        if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return false;
    }
    return true;
}

// The packer's environment with TMPDIR set to the work directory, so that
// the temporary files of the tool go where an interrupt removes them.
std::vector<std::string> tool_environment(const fs::path& working_directory) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        if (!std::string_view(*variable).starts_with("TMPDIR=")) environment.emplace_back(*variable);
    }
    environment.push_back("TMPDIR=" + working_directory.string());
    return environment;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string command_text(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
}

// In the child between fork and exec: async-signal-safe calls only. A
// session of its own, so that an interrupt stops the tool with everything it
// started (its process group) and no tool can prompt on the packer's terminal; SIGKILL when the packer dies, also by kill -9; the
// signals the packer blocks unblocked; descriptors 0 to 2 (and 3, the
// secret) as given, every other one closed at exec. Failure reports errno
// on `report` and ends the child.
[[noreturn]] void become_tool(pid_t packer, char** argv, char** envp, const char* directory, int input, int output,
                              int secret, int report) {
    setsid();
    const int first_closed = secret >= 0 ? 4 : 3;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == packer) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Out of the way of 0 to 3 first: any of them may sit there.
        input = fcntl(input, F_DUPFD_CLOEXEC, 10);
        output = fcntl(output, F_DUPFD_CLOEXEC, 10);
        secret = secret >= 0 ? fcntl(secret, F_DUPFD_CLOEXEC, 10) : -2;
        report = fcntl(report, F_DUPFD_CLOEXEC, 10);
        if (input >= 0 && output >= 0 && secret != -1 && report >= 0 && dup2(input, STDIN_FILENO) >= 0 &&
            dup2(output, STDOUT_FILENO) >= 0 && dup2(output, STDERR_FILENO) >= 0 && (secret < 0 || dup2(secret, 3) == 3) &&
            chdir(directory) == 0) {
            if (close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
                for (int fd = first_closed; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            execve(argv[0], argv, envp);
        }
    }
    const int error = errno ? errno : ECHILD;
    [[maybe_unused]] const auto written = write(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

void run_tool(const std::vector<std::string>& arguments, const fs::path& working_directory,
              const std::optional<std::string>& secret) {
    const fs::path log = working_directory / "tool-output.txt";
    const std::string tool_name = fs::path(arguments[0]).filename().string();
    const auto cannot_start = [&](int error) {
        return ToolchainError("cannot start " + arguments[0] + ": " + std::strerror(error));
    };
    Descriptor output{open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    Descriptor input{open("/dev/null", O_RDONLY | O_CLOEXEC)};
    if (output.fd < 0 || input.fd < 0) throw cannot_start(errno);
    Descriptor secret_read, secret_write, report_read, report_write;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw cannot_start(errno);
    report_read.fd = pipe_ends[0], report_write.fd = pipe_ends[1];
    if (secret) {
        if (secret->size() > max_secret_bytes) throw ToolchainError("a secret for " + tool_name + " is too long");
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw cannot_start(errno);
        secret_read.fd = pipe_ends[0], secret_write.fd = pipe_ends[1];
        // One write within the pipe's buffer: the tool finds it whole, then the end.
        if (write(secret_write.fd, secret->data(), secret->size()) != static_cast<ssize_t>(secret->size())) {
            throw cannot_start(errno);
        }
        close(secret_write.fd);
        secret_write.fd = -1;
    }

    // Everything the child uses is made before fork: it may not allocate.
    std::vector<std::string> argument_texts = arguments;
    std::vector<std::string> environment = tool_environment(working_directory);
    std::vector<char*> argv = pointers_to(argument_texts), envp = pointers_to(environment);
    const std::string directory = working_directory.string();
    const pid_t packer = getpid();
    RunningTool tool{0};
    {
        const auto held = hold_interrupts();
        const pid_t child = fork();
        if (child == 0) {
            become_tool(packer, argv.data(), envp.data(), directory.c_str(), input.fd, output.fd, secret_read.fd,
                        report_write.fd);
        }
        if (child < 0) throw cannot_start(errno);
        tool.process_group = child;
        stop_on_interrupt(&tool);
    }
    close(report_write.fd);
    report_write.fd = -1;
    int start_error = 0;
    ssize_t got = 0;
    while ((got = read(report_read.fd, &start_error, sizeof start_error)) < 0 && errno == EINTR) {}

    int status = 0;
    int waited = 0;
    while ((waited = waitpid(tool.process_group, &status, 0)) < 0 && errno == EINTR) {}
    const int wait_error = errno;
    {
        const auto held = hold_interrupts();  // an interrupt that stopped the tool ends the process here
        forget_running_tool(&tool);
    }
    if (got == sizeof start_error) throw cannot_start(start_error);
    if (waited < 0) throw ToolchainError("cannot wait for " + arguments[0] + ": " + std::strerror(wait_error));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;

    std::ifstream in(log);
    std::stringstream collected;
    collected << in.rdbuf();
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    throw ToolFailure(tool_name + " failed (" + how + "):\n  " + command_text(arguments) + "\n" + collected.str(),
                      collected.str());
}

// SIGTERM lets the tool remove its own temporary files (which go to the work
// directory anyway); SIGKILL follows for one that lingers.
void stop_running_tool(RunningTool& tool) {
    const pid_t group = tool.process_group;
    kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!group_is_gone(group) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(-group, SIGKILL);
    for (int i = 0; i < 200 && !group_is_gone(group); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace zorvex
