// The folders of --dll-path, where the DLLs a package lacks are looked for,
// and the entries --add-found-dlls makes of the DLLs found there.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/pack_input.h"

namespace zorvex {

// The file name the loader looks for when an image imports `imported`: no
// folder, lower case, and ".dll" added to a name without an extension.
std::string dll_file_name(std::string_view imported);

class DllSearchPath {
public:
    // Lists each folder once, now; throws InputError naming a folder that
    // does not exist or cannot be listed.
    explicit DllSearchPath(const std::vector<std::filesystem::path>& folders);

    bool empty() const { return folders_.empty(); }

    // The files named `name` (lower case; on disk in any letter case), in
    // the order of the folders.
    std::vector<std::filesystem::path> files_named(const std::string& name) const;

private:
    std::vector<std::filesystem::path> folders_;
    std::unordered_map<std::string, std::vector<std::filesystem::path>> files_;
};

// Adds `source` to `input` as the entry `folder\NAME` (`folder` "" for the
// top), NAME being its own file name, and returns that entry's name; throws
// InputError if it cannot be an entry's. The entries stay in their order
// (the program library first, then by name).
std::u16string add_found_dll(PackInput& input, const std::u16string& folder, const std::filesystem::path& source);

}  // namespace zorvex
