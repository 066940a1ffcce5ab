// The output is compared with each input as the file system sees it, so that
// another spelling, a symbolic link or a hard link of an input is caught too.
#include "platform/output_clash.h"

#include <algorithm>

#include "cli/command_line.h"
#include "base/errors.h"
#include "base/text.h"
#include "platform/output_file.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

// Where the output's directory entry will be: its folder resolved, its own
// name kept, since the output replaces that entry rather than what it links to.
fs::path entry_location(const fs::path& path) {
    std::error_code ignored;
    const fs::path absolute = fs::absolute(path, ignored);
    return fs::weakly_canonical(absolute.parent_path(), ignored) / absolute.filename();
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error) && !error) return true;
    return entry_location(a) == entry_location(b);
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
    std::error_code ignored;
    const fs::path inside = entry_location(path);
    const fs::path base = fs::weakly_canonical(fs::absolute(folder, ignored), ignored);
    const auto [mismatch, rest] = std::mismatch(base.begin(), base.end(), inside.begin(), inside.end());
    // A trailing separator leaves an empty last component in `base`.
    return (mismatch == base.end() || (mismatch->empty() && std::next(mismatch) == base.end())) &&
           rest != inside.end();
}

}  // namespace

void refuse_output_clash(const fs::path& output, const std::vector<NamedInput>& inputs,
                         const std::optional<fs::path>& folder) {
    for (const NamedInput& input : inputs) {
        if (same_file(output, input.path)) {
            throw UsageError("-o " + quote(output) + " is " + input.role + " " + quote(input.path) +
                             "; writing it would destroy an input: choose another output");
        }
    }
    if (folder && same_file(output, *folder)) {
        throw UsageError("-o " + quote(output) + " is the folder being packed: choose an output outside it");
    }
    if (folder && lies_inside(output, *folder)) {
        throw UsageError("-o " + quote(output) + " lies inside the folder being packed, " + quote(*folder) +
                         ", so the next package would carry it: choose an output outside it");
    }
    // Found out only at the end otherwise, when the finished file cannot take
    // its place; an output that cannot be written is status 3, as ever.
    std::error_code ignored;
    if (fs::is_directory(output, ignored)) {
        throw OutputError("-o " + quote(output) + " is a folder: name the file to write, such as " +
                         quote(output / "App.exe"));
    }
    refuse_unwritable_output(output);
}

}  // namespace zorvex
