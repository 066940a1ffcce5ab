// Locating the launcher kit, and running a helper tool with posix_spawn in
// the packaging's work directory.
#include "kit/launcher_kit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/interrupts.h"
#include "base/text.h"

extern char** environ;

namespace zorvex {
namespace {

namespace fs = std::filesystem;

fs::path kit_directory(const std::optional<fs::path>& kit_option) {
    if (kit_option) return *kit_option;
    if (const char* variable = std::getenv(kit_environment_variable); variable && *variable) return variable;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) throw ToolchainError("cannot find the launcher kit: /proc/self/exe: " + error.message() + "; use --kit DIR");
    return program.parent_path().parent_path() / "lib" / "zorvex";
}

}  // namespace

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

// The packer's environment with TMPDIR set to the work directory, so that
// the temporary files of the compiler driver go where an interrupt removes them.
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

}  // namespace

LauncherKit find_launcher_kit(const std::optional<fs::path>& kit_option) {
    LauncherKit kit;
    kit.directory = kit_directory(kit_option);
    const fs::path& d = kit.directory;
    if (!fs::is_directory(d)) {
        throw ToolchainError("launcher kit " + quote(d) +
                             " not found: build the Windows tree (it installs the kit there), or name it with --kit DIR or " +
                             kit_environment_variable);
    }
    kit.window_image = d / "launcher-window.exe";
    kit.console_image = d / "launcher-console.exe";
    kit.default_icon = d / "default-icon.png";
    kit.runner_library = d / "zorvex-run.dll";
    for (const fs::path& file : {kit.window_image, kit.console_image, kit.default_icon}) {
        if (!fs::is_regular_file(file)) throw ToolchainError("launcher kit " + quote(d) + " is incomplete: it lacks " + quote(file.filename()));
    }
    return kit;
}

void run_tool(const std::vector<std::string>& arguments, const fs::path& working_directory) {
    const fs::path log = working_directory / "tool-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // A process group of its own, so that an interrupt stops the tool with
    // everything it started; the signals the packer blocks are unblocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argument_texts = arguments;
    std::vector<std::string> environment = tool_environment(working_directory);
    pid_t child = 0;
    int spawned = 0;
    {
        const auto held = hold_interrupts();
        spawned = posix_spawn(&child, argument_texts[0].c_str(), &actions, &attributes,
                              pointers_to(argument_texts).data(), pointers_to(environment).data());
        if (spawned == 0) set_running_tool(child);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw ToolchainError("cannot start " + arguments[0] + ": " + std::strerror(spawned));

    int status = 0;
    int waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
    const int wait_error = errno;
    {
        const auto held = hold_interrupts();  // an interrupt that stopped the tool ends the process here
        set_running_tool(0);
    }
    if (waited < 0) throw ToolchainError("cannot wait for " + arguments[0] + ": " + std::strerror(wait_error));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;

    std::ifstream in(log);
    std::stringstream output;
    output << in.rdbuf();
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    throw ToolchainError(fs::path(arguments[0]).filename().string() + " failed (" + how + "):\n  " +
                         command_text(arguments) + "\n" + output.str());
}

}  // namespace zorvex
