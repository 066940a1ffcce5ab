// Locating the launcher kit.
#include "kit/launcher_kit.h"

#include "base/text.h"
#include "platform/platform.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

// Where the kit is looked for, and what to say when it is not there.
struct KitPlace {
    // Not yet known to exist; find_launcher_kit checks it and adds the advice to its message.
    fs::path directory;
    std::string advice;
};

// The first source that is set decides, with no falling back: a wrong --kit folder is reported
// even if the environment variable names a good one. The advice matches the source chosen, so the
// user learns which setting to correct.
KitPlace kit_place(const std::optional<fs::path>& kit_option) {
    const std::string holds = " names the folder that holds launcher-window.exe: " +
                              quote(fs::path("lib") / "zorvex") + " of an unzipped or installed zorvex-pack";
    if (kit_option) return {*kit_option, "--kit" + holds};
    // A variable that is set but empty counts as unset.
    if (const auto variable = environment_variable(kit_environment_variable); variable && !variable->empty()) {
        return {path_from_utf8(*variable), std::string(kit_environment_variable) + holds};
    }
    std::error_code error;
    const fs::path program = running_program_path(error);
    if (error) throw ToolchainError("cannot find the launcher kit: the packer's own path: " + error.message() + "; use --kit DIR");
    // An unzipped or installed zorvex-pack: bin/zorvex-pack and lib/zorvex/ side by side.
    const fs::path bin = program.parent_path();
    // A packer at /opt/z/bin/zorvex-pack gives /opt/z/lib/zorvex.
    return {bin.parent_path() / "lib" / "zorvex",
            "zorvex-pack looks for it in " + quote(fs::path("..") / "lib" / "zorvex") + " from its own folder " +
                quote(bin) + ": keep the folders bin and lib of the unzipped (or installed) zorvex-pack together, "
                "or name the kit with --kit DIR or " + kit_environment_variable};
}

}  // namespace

LauncherKit find_launcher_kit(const std::optional<fs::path>& kit_option) {
    LauncherKit kit;
    KitPlace place = kit_place(kit_option);
    // Moves the directory out but leaves place.advice intact for the message below.
    kit.directory = std::move(place.directory);
    const fs::path& d = kit.directory;
    if (!fs::is_directory(d)) throw ToolchainError("launcher kit " + quote(d) + " not found: " + place.advice);
    kit.window_image = d / "launcher-window.exe";
    kit.console_image = d / "launcher-console.exe";
    kit.default_icon = d / "default-icon.png";
    // Filled in but left out of the check below, so a kit without the runner still loads; code
    // that uses this path has to allow for its absence.
    kit.runner_library = d / "zorvex-run.dll";
    // The order of this list decides which of several missing files is named.
    for (const fs::path& file : {kit.window_image, kit.console_image, kit.default_icon}) {
        if (!fs::is_regular_file(file)) throw ToolchainError("launcher kit " + quote(d) + " is incomplete: it lacks " + quote(file.filename()));
    }
    return kit;
}

}  // namespace zorvex
