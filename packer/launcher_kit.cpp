// Locating the launcher kit and the cross tools, and running those tools
// with posix_spawn in the packaging's work directory.
#include "launcher_kit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "text.h"

// Finds the files and programs needed to build a launcher, and runs such programs as child
// processes. The kit directory comes from the option, the environment or the packer's own
// location; its files are checked before the option lists are read from it. The compiler and the
// resource compiler are looked up on PATH and kept as absolute paths, which run_tool needs because
// it starts a program in another directory and does no PATH search. Failures along the way surface
// as ToolchainError, and a failed tool's output becomes part of the message.
extern char** environ;

namespace zorvex {
namespace {

namespace fs = std::filesystem;

fs::path kit_directory(const std::optional<fs::path>& kit_option) {
    if (kit_option) return *kit_option;
    // An empty variable is treated like an unset one.
    if (const char* variable = std::getenv(kit_environment_variable); variable && *variable) return variable;
    std::error_code error;
    // The link leads to the executable itself, so a packer started through a symbolic link
    // elsewhere still finds the kit beside its real location.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) throw ToolchainError("cannot find the launcher kit: /proc/self/exe: " + error.message() + "; use --kit DIR");
    // Goes up from the program to its folder and then to that folder's parent:
    // /opt/z/bin/zorvex-pack gives /opt/z/lib/zorvex.
    return program.parent_path().parent_path() / "lib" / "zorvex";
}

// One option per line; blank lines are ignored.
std::vector<std::string> read_option_lines(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw ToolchainError("the launcher kit's " + quote(path) + " cannot be read");
    std::vector<std::string> options;
    for (std::string line; std::getline(in, line);) {
        // A line is kept whole, so an option containing spaces stays one argument.
        if (!line.empty()) options.push_back(line);
    }
    return options;
}

std::optional<fs::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The fallback applies only when PATH is unset; a PATH set to the empty string yields no
    // directories and so no match.
    std::stringstream directories(path ? path : "/usr/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        // Absolute, since the tools run in the work directory.
        const fs::path candidate = fs::absolute(fs::path(directory.empty() ? "." : directory) / name);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Serves error messages only. Arguments are joined without quoting, so one with a space in it
// looks like two.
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
    kit.core_library = d / "liblauncher_core.a";
    kit.decoder_library = d / "libzstd_decoder.a";
    kit.entry_object = d / "launcher_entry.obj";
    kit.console_entry_object = d / "launcher_console_entry.obj";
    kit.include_directory = d / "include";
    kit.resource_template = d / "launcher.rc.in";
    kit.manifest_template = d / "manifest.xml.in";
    kit.constants_template = d / "build_constants.cpp.in";
    kit.default_icon = d / "default-icon.png";
    // Testing one header stands in for the whole include directory. The two option files are in
    // the list so that a missing one is reported as an incomplete kit before it is opened below.
    for (const fs::path& file : {kit.core_library, kit.decoder_library, kit.entry_object, kit.console_entry_object,
                                 kit.include_directory / "resources" / "build_constants.h", kit.resource_template,
                                 kit.manifest_template, kit.constants_template, kit.default_icon,
                                 d / "compile-options.txt", d / "link-options.txt"}) {
        if (!fs::is_regular_file(file)) throw ToolchainError("launcher kit " + quote(d) + " is incomplete: it lacks " + quote(file.filename()));
    }
    kit.compile_options = read_option_lines(d / "compile-options.txt");
    kit.link_options = read_option_lines(d / "link-options.txt");
    return kit;
}

// The entry object and the linker flag have to change together, because the flag selects the
// subsystem whose entry point the object provides.
SubsystemLink subsystem_link(const LauncherKit& kit, Subsystem subsystem) {
    if (subsystem == Subsystem::console) return {kit.console_entry_object, "-mconsole"};
    return {kit.entry_object, "-mwindows"};
}

CrossTools find_cross_tools() {
    CrossTools tools;
    const auto require = [](const std::string& name, const char* package) {
        // The first missing tool ends the search, with windres looked for before the compiler.
        if (auto found = find_on_path(name)) return *found;
        throw ToolchainError(name + " not found on PATH; it links the launcher (Debian package " + package + ")");
    };
    tools.windres = require("x86_64-w64-mingw32-windres", "binutils-mingw-w64-x86-64");
    tools.compiler = require("x86_64-w64-mingw32-g++-posix", "g++-mingw-w64-x86-64-posix");
    return tools;
}

// Expects at least one argument, the program's path, and blocks until the child ends. Each call
// overwrites the log of the call before it in the same directory.
void run_tool(const std::vector<std::string>& arguments, const fs::path& working_directory) {
    const fs::path log = working_directory / "tool-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added, so the change of directory
    // precedes the opens. The packer's own working directory stays as it was.
    posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Has to follow the open of standard output, since it copies that descriptor. Sharing it keeps
    // errors and normal output in one file, in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A tool that tries to read input gets end of file at once instead of waiting on the user's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    // The pointers borrow the strings of arguments, which outlive the call. The cast only
    // satisfies the signature of posix_spawn, which does not modify the strings.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    // The error code is the return value, not errno, which is why strerror gets spawned below.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw ToolchainError("cannot start " + arguments[0] + ": " + std::strerror(spawned));

    int status = 0;
    // A signal to the packer can interrupt the wait; EINTR means the child still has to be
    // collected, so the wait is repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw ToolchainError("cannot wait for " + arguments[0] + ": " + std::strerror(errno));
    }
    // Success leaves without reading the log; death by a signal counts as failure just like a
    // nonzero exit status.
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
