// The zorvex-pack command line: subcommands, their options, and the help
// text that documents them and the exit statuses.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "input/application_identity.h"
#include "data/attached_writer.h"
#include "image/signing.h"
#include "kit/launcher_kit.h"

namespace zorvex {

inline constexpr std::string_view program_version = "zorvex-pack 1.0.0";

struct HelpCommand {};
struct VersionCommand {};

struct DataCommand {
    std::filesystem::path library;
    std::optional<std::filesystem::path> folder;
    std::filesystem::path output;
    PackOptions options;
    bool quiet = false;
};

struct InspectCommand {
    std::filesystem::path file;
};

struct IconCommand {
    std::filesystem::path input;
    std::filesystem::path output;
};

struct ExeCommand {
    std::filesystem::path library;        // empty with --run: the kit's runner
    std::optional<std::string> run;       // --run: the program to start, relative to the folder
    std::vector<std::string> run_arguments;  // --arg: passed to it before the user's, in this order
    std::optional<std::filesystem::path> folder;
    std::filesystem::path output;
    ApplicationIdentity identity;  // the assembly name is derived from the product unless given
    Subsystem subsystem = Subsystem::window;
    std::optional<std::filesystem::path> icon;
    std::optional<std::filesystem::path> kit;
    SigningOptions signing;
    PackOptions options;
    bool quiet = false;
    bool extract_once = false;  // unpack once into the user's cache and run from there
    bool progress_window = false;  // --progress: a window while a slow start unpacks
    std::vector<std::string> allowed_missing_dlls;  // --allow-missing-dll: DLLs the users' machines have
    std::vector<std::filesystem::path> dll_path;    // --dll-path: where DLLs the package lacks are looked for
    bool add_found_dlls = false;                    // --add-found-dlls: those found there are packed
};

// A launcher without attached data, for the project's own build: the
// product, assembly, icon and target settings written into a kit image.
struct LauncherCommand {
    std::filesystem::path image;
    std::filesystem::path output;  // may be the image: it is read whole first
    ApplicationIdentity identity;
    std::optional<std::filesystem::path> icon;
    std::optional<std::string> extract_once_spec;
    bool parent_starts_program = false;
    bool progress_window = false;
};

using Command = std::variant<HelpCommand, VersionCommand, DataCommand, InspectCommand, IconCommand, ExeCommand,
                             LauncherCommand>;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Arguments without the program name. Throws UsageError.
Command parse_command_line(const std::vector<std::string>& arguments);

std::string help_text();

}  // namespace zorvex
