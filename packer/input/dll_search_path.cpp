// Looks up DLLs by name in the folders of --dll-path, as the loader matches
// names (letter case ignored), and adds the DLLs found to the package.
#include "input/dll_search_path.h"

#include <algorithm>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "input/entry_name.h"
#include "platform/file_reader.h"
#include "platform/platform.h"

namespace zorvex {

namespace fs = std::filesystem;

// Indexes the files of the given folders by lower-case name, so that files_named() is a single map
// look-up for a name that dll_file_name() has put in the same form. The folders are read once, in
// the constructor, and files that appear later are not seen. add_found_dll() turns a path into an
// entry and needs input.entries to hold the program library first and the rest already sorted by
// name.
std::string dll_file_name(std::string_view imported) {
    const std::size_t slash = imported.find_last_of("\\/");
    std::string name = lower_ascii(slash == std::string_view::npos ? imported : imported.substr(slash + 1));
    // "KERNEL32" becomes "kernel32.dll", while "winspool.drv" has a dot and stays as it is.
    if (name.find('.') == std::string::npos) name += ".dll";
    return name;
}

DllSearchPath::DllSearchPath(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        std::error_code error;
        if (!fs::is_directory(folder, error)) {
            throw InputError("--dll-path " + quote(folder) + ": " +
                             (fs::exists(folder, error) ? "not a folder" : "does not exist"));
        }
        // A folder given twice would otherwise list each of its files twice under the same key.
        if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) continue;
        folders_.push_back(folder);
        std::vector<fs::path> children = list_directory(folder, error);
        if (error) throw InputError("--dll-path " + quote(folder) + ": cannot list folder: " + error.message());
        std::sort(children.begin(), children.end());  // the same choice on every run
        for (const fs::path& child : children) {
            // Foo.dll and foo.dll can both exist on a case-sensitive disk; they share one key and
            // are both kept, in sorted order.
            if (fs::is_regular_file(child, error)) files_[lower_ascii(path_text(child.filename()))].push_back(child);
        }
    }
}

std::vector<fs::path> DllSearchPath::files_named(const std::string& name) const {
    const auto found = files_.find(name);
    return found == files_.end() ? std::vector<fs::path>{} : found->second;
}

std::u16string add_found_dll(PackInput& input, const std::u16string& folder, const fs::path& source) {
    const auto file_name = file_name_to_utf16(source.filename());
    if (!file_name) throw InputError(quote(source) + ": name is not valid UTF-8, so it has no Windows equivalent");
    const std::u16string name = folder.empty() ? *file_name : folder + u"\\" + *file_name;
    if (const auto problem = entry_name_problem(name)) {
        throw InputError(quote(source) + ": entry name " + quote(name) + " " + *problem);
    }
    FileReader reader(source);
    // The search starts after the program library, which stays first whatever its name; inserting
    // at the upper bound keeps the rest sorted without another sort.
    const auto at = std::upper_bound(input.entries.begin() + 1, input.entries.end(), name,
                                     [](const std::u16string& wanted, const PackEntry& entry) { return wanted < entry.name; });
    input.entries.insert(at, PackEntry{name, source, reader.size(), std::nullopt});
    return name;
}

}  // namespace zorvex
