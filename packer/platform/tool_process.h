// Running a helper tool (osslsigncode, the cross tools) in the packaging's
// work directory: found on PATH, its output kept for the error message, a
// secret handed over through a pipe, never a file, and the tool ended when
// the packer ends, however it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"

namespace zorvex {

// The first executable `name` (on Windows `name`.exe) in the directories of
// PATH, as an absolute path.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// The file name under which a tool that run_tool started reads its secret:
// a pipe it inherits ("/dev/fd/3"), or on Windows its standard input ("-").
extern const char* const secret_input_name;

// The most a secret may hold: one write to a pipe, which no reader can
// see half done, and what osslsigncode reads of a password.
inline constexpr std::size_t max_secret_bytes = 4095;

// A tool that ran and failed: its exit status and output, also in what().
struct ToolFailure : ToolchainError {
    ToolFailure(const std::string& message, std::string tool_output)
        : ToolchainError(message), output(std::move(tool_output)) {}
    std::string output;
};

// Runs `arguments` (the program first, UTF-8) in `working_directory`, whose
// folder also takes the tool's temporary files; its output is collected, and
// `secret`, if any, waits for it under secret_input_name. Throws
// ToolFailure when the tool fails, ToolchainError when it cannot start.
// Several threads may run tools at once, each in a working directory of its
// own; each call waits on its own thread, which must not end before the
// tool does (on Linux the tool's parent-death signal follows that thread).
void run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& working_directory,
              const std::optional<std::string>& secret = std::nullopt);

// A tool started by run_tool, for the interrupt clean-up.
struct RunningTool;
// Stops the tool and everything it started, and waits (briefly) until they are gone.
void stop_running_tool(RunningTool& tool);

}  // namespace zorvex
