// Refusing an output path that would overwrite an input of the same run,
// land inside the folder being packed, or cannot be written (a folder, a
// read-only file, a missing folder), before any work is done.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvex {

struct NamedInput {
    std::string role;  // "the program library", "the icon", ...
    std::filesystem::path path;
};

// Throws UsageError naming `output` and the input it clashes with, if any;
// OutputError when `output` is a folder or refuse_unwritable_output refuses it.
void refuse_output_clash(const std::filesystem::path& output, const std::vector<NamedInput>& inputs,
                         const std::optional<std::filesystem::path>& folder);

}  // namespace zorvex
