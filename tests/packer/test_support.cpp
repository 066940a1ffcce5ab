// Test helpers: scratch folders, running the packer binary through the
// shell, decoding with the zstd command and parsing the entry stream.
#include "test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

// Commands are built as shell text with each word quoted, run with their output sent to files in a
// scratch folder, and the files are read back before that folder goes away. Programs that need
// their own process ID and signal state are spawned directly instead, and waited for through the
// returned struct. Packer output takes a third path: its signature and trailer are cut off, the
// zstd command decodes the rest, and a strict parser turns the bytes into entries. The parser
// throws on malformed input, while the command helpers record a test failure and carry on.
extern char** environ;

namespace zorvex::testing {
namespace {

std::string shell_quote(const std::string& text) {
    // Inside single quotes the shell treats nothing as special except the closing quote, so each
    // quote in the text closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // A shell ended by a signal gives -1, which no ordinary exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t u64_at(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    // The number is little-endian, so the loop starts at the highest byte: 05 01 followed by six
    // zeros gives 0x0105, or 261. The cast keeps bytes above 0x7F from being sign-extended. The
    // caller must have checked that 8 bytes are there.
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string utf16le_to_utf8(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        // A high surrogate joins with the unit after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. One at the very end has no partner and is encoded by itself as three
        // bytes.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low =
                static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        // The size of the code point selects one to four UTF-8 bytes; U+00E9 takes two, C3 A9.
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (unit >> 18));
            out += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

}  // namespace

ScratchFolder::ScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("zorvex-pack-test-" + std::to_string(random()));
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    // Restore permissions that tests take away, so removal succeeds.
    std::error_code ignored;
    // The error_code overloads keep exceptions out of the destructor. A folder gets its
    // permissions back before the increment that descends into it, so its contents can be listed.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // Changing permissions follows symbolic links, so links are skipped to leave their targets
        // outside the folder alone.
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that is missing or cannot be opened yields an empty string, not an error; is_running
    // depends on this.
    content << in.rdbuf();
    return content.str();
}

std::string within_limits(std::uint64_t mebibytes) {
    if (sanitized_build) return "timeout 120";
    // ulimit counts in KiB, so 512 MiB becomes 524288. It limits the shell itself and is inherited
    // by what follows. The text ends in the timeout command because the program's words are
    // appended straight after it.
    return "ulimit -v " + std::to_string(mebibytes * 1024) + "; timeout 120";
}

RunResult run_packer(const std::vector<std::string>& arguments, const std::string& wrapper) {
    std::vector<std::string> command = {ZORVEX_PACK_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_program(command, wrapper);
}

RunResult run_program(const std::vector<std::string>& words, const std::string& wrapper) {
    ScratchFolder outputs;
    // The wrapper goes in unquoted so that it can hold shell syntax such as "ulimit ...; timeout
    // 120". The redirections come last and so apply to the command that runs the program.
    std::string command = wrapper;
    for (const std::string& word : words) command.append(" ").append(shell_quote(word));
    command.append(" </dev/null >").append(shell_quote(outputs / "out"));
    command.append(" 2>").append(shell_quote(outputs / "err"));
    RunResult result;
    result.exit_status = run_shell(command);
    result.out = read_file(outputs / "out");
    result.err = read_file(outputs / "err");
    // A sanitizer's report fails the test, whatever the test expects of the program.
    if (sanitized_build) {
        // The undefined behaviour sanitizer by default prints its report and lets the program go
        // on, so the exit status alone would not reveal it.
        for (const char* report : {"runtime error: ", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
            EXPECT_EQ(result.err.find(report), std::string::npos) << result.err;
        }
    }
    return result;
}

FILE* start_in_terminal(const std::string& program, const fs::path& output, const std::string& setup) {
    const std::string line = setup + (setup.empty() ? "" : "; ") + "exec " + program;
    // The line is quoted once for the shell popen starts, and script hands it to a second shell.
    // -e passes on the program's exit status, and /dev/null takes the place of the transcript
    // file.
    const std::string command =
        "timeout 120 script -qec " + shell_quote(line) + " /dev/null >" + shell_quote(output) + " 2>&1";
    return popen(command.c_str(), "w");
}

std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    return names;
}

int StartedProgram::wait() const {
    int status = 0;
    // A signal arriving in the test process can interrupt the wait, which is then resumed. The
    // wait reaps the process, so its ID must not be used afterwards.
    while (waitpid(process, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

StartedProgram start_program(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                             const fs::path& err) {
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);  // the first one wins
    // These pointers refer to the strings in command and variables. They are taken only once
    // variables is complete, since growing it could move the strings.
    std::vector<char*> argv, envp;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The empty set is stored as the signal mask first; the same variable is then refilled for the
    // default dispositions.
    posix_spawnattr_setsigmask(&attributes, &signals);
    // An ignored signal stays ignored across exec, so a test run with SIGHUP ignored, as under
    // nohup, would otherwise pass that on.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Without these flags the spawn would disregard both sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    StartedProgram started{0, err};
    // posix_spawnp returns the error number itself, 0 meaning success.
    const int spawned = posix_spawnp(&started.process, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(spawned, 0) << "cannot start " << command[0];
    return started;
}

bool is_running(pid_t process) {
    const std::string stat = read_file("/proc/" + std::to_string(process) + "/stat");
    // The name may contain parentheses, so the last one is sought: in "12 (a) b) S 1" the state is
    // S, two characters on. For a process that is gone the text is empty and the result false.
    const auto state_at = stat.rfind(')');  // the state follows the name in parentheses
    return state_at != std::string::npos && state_at + 2 < stat.size() && stat[state_at + 2] != 'Z';
}

std::string zstd_decode(const std::string& frames) {
    ScratchFolder work;
    write_file(work / "in.zst", frames);
    const int status = run_shell("/usr/bin/zstd -q -d -c " + shell_quote(work / "in.zst") + " > " +
                                 shell_quote(work / "out") + " 2>" + shell_quote(work / "err"));
    EXPECT_EQ(status, 0) << "zstd -d failed: " << read_file(work / "err");
    return read_file(work / "out");
}

std::string zstd_encode(const std::string& data) {
    ScratchFolder work;
    write_file(work / "in", data);
    const int status =
        run_shell("/usr/bin/zstd -q -c " + shell_quote(work / "in") + " > " + shell_quote(work / "out"));
    EXPECT_EQ(status, 0);
    return read_file(work / "out");
}

std::string encode_record(std::string_view ascii_name, std::string_view content) {
    std::string record;
    // Each ASCII character becomes one UTF-16LE unit. Name "a" with content "xyz" gives 2 name
    // bytes, 2 for the terminator, 8 for the size and 3 of content, 15 in all.
    for (char c : ascii_name) record += {c, '\0'};
    record += std::string(2, '\0');
    for (int i = 0; i < 8; ++i) record += static_cast<char>((std::uint64_t{content.size()} >> (8 * i)) & 0xFF);
    return record += content;
}

std::vector<UnpackedEntry> parse_entry_stream(const std::string& stream) {
    std::vector<UnpackedEntry> entries;
    std::size_t at = 0;
    const auto need = [&](std::size_t bytes) {
        // at never passes the end of the stream, so the subtraction cannot wrap, whereas at +
        // bytes could for a huge size field.
        if (bytes > stream.size() - at) throw std::runtime_error("entry stream cut short at " + std::to_string(at));
    };
    for (;;) {
        std::size_t name_end = at;
        for (;; name_end += 2) {
            need(name_end - at + 2);
            // Only whole units are compared: in 61 00 00 01, the letter a and U+0100, the two
            // adjacent zeros belong to different units and do not end the name.
            if (stream[name_end] == 0 && stream[name_end + 1] == 0) break;
        }
        // An empty name is the end marker, so no entry can have one.
        if (name_end == at) {
            at += 2;
            break;  // end marker
        }
        UnpackedEntry entry;
        entry.name = utf16le_to_utf8(stream.substr(at, name_end - at));
        at = name_end + 2;
        need(8);
        const std::uint64_t size = u64_at(stream, at);
        at += 8;
        // The check must precede substr, which would quietly shorten the content instead of
        // failing.
        need(size);
        entry.content = stream.substr(at, size);
        at += size;
        entries.push_back(std::move(entry));
    }
    if (at != stream.size()) throw std::runtime_error(std::to_string(stream.size() - at) + " bytes after end marker");
    return entries;
}

std::vector<UnpackedEntry> unpack_attached(const std::string& attached, bool has_trailer) {
    EXPECT_EQ(attached.substr(0, 3), "WQJ");
    // The offsets drop 3 bytes in front and 11 behind: of 100 bytes with a trailer, end is 89 and
    // 86 bytes are decoded.
    const std::size_t end = attached.size() - (has_trailer ? 11 : 0);
    return parse_entry_stream(zstd_decode(attached.substr(3, end - 3)));
}

bool take_path_options(int argc, char** argv, const std::map<std::string, fs::path*>& options) {
    std::string usage = std::string("usage: ") + argv[0];
    for (const auto& [name, path] : options) usage += " " + name + "=PATH";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The split is at the first equals sign, so a path may contain more: --out=/tmp/a=b sets
        // /tmp/a=b. The option names in the map include their dashes.
        const auto equals = argument.find('=');
        const auto option = options.find(argument.substr(0, equals));
        if (equals == std::string::npos || option == options.end()) {
            std::fprintf(stderr, "unknown argument %s\n%s\n", argv[i], usage.c_str());
            return false;
        }
        *option->second = argument.substr(equals + 1);
    }
    for (const auto& [name, path] : options) {
        // "--name=" counts as missing too, while a path already filled in by the caller makes its
        // option optional.
        if (path->empty()) {
            std::fprintf(stderr, "%s missing\n%s\n", name.c_str(), usage.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace zorvex::testing
