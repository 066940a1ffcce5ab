// Failure kinds the packer reports, each tied to the exit status a script sees.
#pragma once

#include <stdexcept>
#include <string>

namespace zorvex {

enum ExitStatus : int {
    exit_success = 0,
    exit_invalid_input = 1,    // refused or unreadable input, bad data found by inspect
    exit_usage = 2,            // wrong command line
    exit_output_error = 3,     // the output could not be written
    exit_internal = 4,         // compression library failure, out of memory
    exit_toolchain_error = 5,  // the kit missing or damaged, or a tool missing or failed
};

// The input cannot be packed as it is, or cannot be read.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writing, flushing or renaming the output failed.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The kit is missing, damaged or from another build, or a tool is missing or failed.
struct ToolchainError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// zstd reported an error that does not stem from the input or the output.
struct InternalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace zorvex
