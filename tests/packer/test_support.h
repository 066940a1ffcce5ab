// Shared helpers for the packer tests: scratch folders, running the
// zorvex-pack binary, and an independent decoder of its output (zstd CLI).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex::testing {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end of the test.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

// Creates parent folders as needed.
void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);

struct RunResult {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Runs a program (the first word) with these arguments through the shell,
// with stdin from /dev/null; `wrapper` goes before the program (for example
// "env NAME=VALUE" or a command that drops privileges).
RunResult run_program(const std::vector<std::string>& command, const std::string& wrapper = "");

// Whether this is the sanitized build (scripts/test makes one), whose
// programs run several times slower and, with AddressSanitizer's shadow,
// take terabytes of address space.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

// A `wrapper` for run_program that keeps the program within `mebibytes` of
// address space and two minutes; in the sanitized build, the time alone.
std::string within_limits(std::uint64_t mebibytes);

// run_program for zorvex-pack.
RunResult run_packer(const std::vector<std::string>& arguments, const std::string& wrapper = "");

// Every path under `folder`, in directory order.
std::vector<std::string> files_under(const fs::path& folder);

// A program started by start_program, running or ended.
struct StartedProgram {
    pid_t process = 0;
    fs::path err;  // its standard error

    // Waits for it: its exit status, or -signal when a signal ended it.
    int wait() const;
};

// Starts `command` (searched on PATH) with default signal dispositions, no
// signal blocked, the variables of `environment` set over the test's own,
// stdin and stdout on /dev/null and stderr into the file `err`.
StartedProgram start_program(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                             const fs::path& err);

// Runs the shell command `program` on a terminal of its own (script(1)),
// its output going to the file `output`: what is written to the stream
// returned is typed there, and pclose gives the program's exit status. The
// shell that script starts (whatever $SHELL names, /bin/sh when unset) runs
// `setup` and then execs the program: a shell left waiting would be killed
// by a typed Ctrl+C itself, and script would report that instead.
FILE* start_in_terminal(const std::string& program, const fs::path& output, const std::string& setup = "");

// False once `process` has ended (also while it is a zombie).
bool is_running(pid_t process);

// Decodes zstd frames with the reference zstd command (default 128 MiB window limit).
std::string zstd_decode(const std::string& frames);

// zstd frames from the reference zstd command, for data the packer did not write.
std::string zstd_encode(const std::string& data);

// One entry record (name, 0x0000, uint64 size, content) for an ASCII name.
std::string encode_record(std::string_view ascii_name, std::string_view content);
inline const std::string end_marker(2, '\0');

struct UnpackedEntry {
    std::string name;  // UTF-8, '\' separators
    std::string content;
    bool operator==(const UnpackedEntry&) const = default;
};

// Parses a decoded entry stream; fails the test unless it is well formed
// and ends exactly with the end marker.
std::vector<UnpackedEntry> parse_entry_stream(const std::string& stream);

// Signature and (if present) trailer stripped, frames decoded, entries parsed.
std::vector<UnpackedEntry> unpack_attached(const std::string& attached, bool has_trailer);

// For a test program's main: sets each of `options` from its argument
// "--name=PATH"; false, with a usage message, for an unknown argument or an
// option left unset.
bool take_path_options(int argc, char** argv, const std::map<std::string, fs::path*>& options);

}  // namespace zorvex::testing
