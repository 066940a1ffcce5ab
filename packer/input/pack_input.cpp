// Walks the input folder following symbolic links, applies the Windows name
// rules and case-collision checks, and orders the entries deterministically.
#include "input/pack_input.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "data/attached_format.h"
#include "input/entry_name.h"
#include "base/errors.h"
#include "platform/file_reader.h"
#include "platform/platform.h"
#include "input/program_library.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace zorvex {
namespace {

// Builds the entry list from the program library and an optional folder. collect_pack_input() puts
// the library at the front, and FolderWalker then adds the folder's files depth first, comparing
// top-level names with that front entry, so the library has to be there before the walk. Sorting
// and the check for case collisions need the complete list and come last. Problems are thrown as
// InputError, except that an empty subfolder only leaves a warning.
std::string describe_file_type(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo: return "a named pipe (fifo)";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::block: return "a block device";
        case fs::file_type::character: return "a character device";
        default: return "a special file";
    }
}

// The path's type with symbolic links followed, or an InputError saying why
// the link cannot be followed.
fs::file_type followed_type(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A missing file is recognised by its type as well as by the error code, so both are tested
    // before the type is returned.
    if (!error && status.type() != fs::file_type::not_found) return status.type();
    // A separate error code, because the tests and the message below still need the one from
    // status().
    std::error_code ignored;
    // symlink_status() looks at the link itself, which tells a link with a missing target from a
    // path that does not exist at all.
    const bool is_link = fs::is_symlink(fs::symlink_status(path, ignored));
    const bool missing = status.type() == fs::file_type::not_found || error == std::errc::not_a_directory;
    if (is_link && error == std::errc::too_many_symbolic_link_levels) {
        throw InputError(quote(path) + ": symbolic link loop");
    }
    if (is_link && missing) {
        throw InputError(quote(path) + ": dangling symbolic link (its target " +
                         quote(fs::read_symlink(path, ignored)) + " does not exist)");
    }
    if (missing) throw InputError(quote(path) + ": does not exist");
    throw InputError(quote(path) + ": cannot read its file status: " + error.message());
}

// Links are resolved in the result, so one folder reached by two routes gives equal paths;
// refuse_loop() depends on that.
fs::path canonical_folder(const fs::path& folder) {
    std::error_code error;
    fs::path canonical = fs::canonical(folder, error);
    if (error) throw InputError(quote(folder) + ": cannot resolve its real path: " + error.message());
    return canonical;
}

std::u16string checked_file_name(const fs::path& path) {
    const auto name = file_name_to_utf16(path.filename());
    if (!name) throw InputError(quote(path) + ": name is not valid UTF-8, so it has no Windows equivalent");
    if (auto problem = file_name_problem(*name)) throw InputError(quote(path) + ": name " + *problem);
    return *name;
}

// The name is checked before the file is opened. content stays unset, which marks an entry whose
// bytes come from its source path.
PackEntry readable_file_entry(const fs::path& path, std::u16string name) {
    if (auto problem = entry_name_problem(name)) {
        throw InputError(quote(path) + ": entry name " + quote(name) + " " + *problem);
    }
    FileReader reader(path);  // throws when it cannot be opened
    return PackEntry{std::move(name), path, reader.size()};
}

// Recursive walk that appends to input.entries in visiting order, not in the final order. It keeps
// references to the input and the library path, so both must outlive it.
class FolderWalker {
public:
    FolderWalker(PackInput& input, const fs::path& library) : input_(input), library_(library) {}

    void walk_root(const fs::path& folder) {
        if (followed_type(folder) != fs::file_type::directory) {
            throw InputError(quote(folder) + ": not a folder");
        }
        // The empty prefix marks the top folder: only there is a file compared with the program
        // library, and an empty top folder gives no warning.
        walk(folder, u"");
    }

private:
    void walk(const fs::path& folder, const std::u16string& prefix) {
        ancestors_.push_back(canonical_folder(folder));
        const auto children = sorted_children(folder);
        // Only a folder without any children is reported. If "a" holds nothing but the empty
        // folder "b", the warning names "b" alone.
        if (children.empty() && !prefix.empty()) {
            input_.warnings.push_back("empty folder " + quote(folder) +
                                      " is not packed: the attached data cannot hold folders, only files");
        }
        for (const fs::path& child : children) {
            const std::u16string name = checked_file_name(child);
            // With prefix "bin" and name "app.dll" the entry is "bin\app.dll".
            const std::u16string entry_name = prefix.empty() ? name : prefix + name_separator + name;
            // The type is that of a link's target, while the entry name above is the link's own,
            // so a linked file is packed under the name of the link.
            switch (const fs::file_type type = followed_type(child)) {
                case fs::file_type::regular:
                    if (prefix.empty() && is_program_library(child, name)) break;
                    input_.entries.push_back(readable_file_entry(child, entry_name));
                    break;
                case fs::file_type::directory:
                    // Must come before the descent, or a link to a parent folder would make walk()
                    // call itself again and again.
                    refuse_loop(child);
                    walk(child, entry_name);
                    break;
                default:
                    throw InputError(quote(child) + ": is " + describe_file_type(type) +
                                     "; only files, folders and links to them can be packed");
            }
        }
        ancestors_.pop_back();
    }

    // Sorted so that errors and warnings come out the same on every run.
    static std::vector<fs::path> sorted_children(const fs::path& folder) {
        std::error_code error;
        std::vector<fs::path> children = list_directory(folder, error);
        if (error) throw InputError(quote(folder) + ": cannot list folder: " + error.message());
        std::sort(children.begin(), children.end());
        return children;
    }

    // A top-level file that is the program library itself is packed once, as
    // the first entry; any other file of that name would collide with it.
    bool is_program_library(const fs::path& child, const std::u16string& name) const {
        const std::u16string& library_name = input_.entries.front().name;
        if (upper_case_for_file_names(name) != upper_case_for_file_names(library_name)) return false;
        std::error_code error;
        // Compares the files themselves, not their paths, so a link to the library also counts as
        // the library. If the comparison fails, it yields false and the file is refused.
        if (fs::equivalent(child, library_, error)) return true;
        throw InputError(quote(child) + ": has the same name as the program library " + quote(library_) +
                         " (Windows ignores letter case) but is a different file");
    }

    void refuse_loop(const fs::path& folder) const {
        const fs::path target = canonical_folder(folder);
        // Only folders on the current path are compared. Two sibling links to the same folder are
        // no loop, and its files are packed once under each link's name.
        if (std::find(ancestors_.begin(), ancestors_.end(), target) != ancestors_.end()) {
            throw InputError(quote(folder) + ": symbolic link loop (leads back to " + quote(target) +
                             ", which contains it)");
        }
    }

    PackInput& input_;
    const fs::path& library_;
    std::vector<fs::path> ancestors_;  // canonical folders being walked
};

// Windows ignores letter case, so two names that differ only in case would
// land on the same file or folder. Folders on the path of a file count too.
void refuse_case_collisions(const std::vector<PackEntry>& entries) {
    // The first use of a name. The entry pointer leads into the vector being checked, which must
    // not change while claims exist.
    struct Claim {
        std::u16string spelling;
        bool is_folder;
        const PackEntry* entry;
    };
    const auto describe = [](const Claim& claim) {
        if (!claim.is_folder) return quote(claim.entry->source);
        return "the folder " + quote(claim.spelling) + " of " + quote(claim.entry->source);
    };
    std::map<std::u16string, Claim> claims;
    const auto claim = [&](const Claim& wanted) {
        // try_emplace() leaves an existing claim in place, so `held` is the earlier user of the
        // name, or `wanted` itself if it was new.
        const auto [it, inserted] = claims.try_emplace(upper_case_for_file_names(wanted.spelling), wanted);
        const Claim& held = it->second;
        // Many files may share a folder, provided it is spelled the same: "bin\a.dll" and
        // "bin\b.dll" pass, but "Bin\a.dll" and "bin\b.dll" clash on the folder. A file never
        // shares its name with another file or a folder.
        if (inserted || (wanted.is_folder && held.is_folder && held.spelling == wanted.spelling)) return;
        throw InputError(describe(held) + " and " + describe(wanted) +
                         " differ only in letter case; Windows would treat them as the same " +
                         (wanted.is_folder || held.is_folder ? "name" : "file"));
    };
    for (const PackEntry& entry : entries) {
        // "a\b\c.dll" claims the folders "a" and "a\b" here, and the whole name as a file after
        // the loop.
        for (std::size_t at = entry.name.find(name_separator); at != std::u16string::npos;
             at = entry.name.find(name_separator, at + 1)) {
            claim({entry.name.substr(0, at), true, &entry});
        }
        claim({entry.name, false, &entry});
    }
}

}  // namespace

std::uint64_t PackInput::content_bytes() const {
    std::uint64_t total = 0;
    for (const PackEntry& entry : entries) total += entry.size;
    return total;
}

std::uint64_t PackInput::stream_bytes() const {
    std::uint64_t total = encode_end_marker().size();
    // The header size depends on the length of the name in UTF-16 units, so renaming an entry can
    // change the total even when its content stays the same.
    for (const PackEntry& entry : entries) total += record_header_size(entry.name.size()) + entry.size;
    return total;
}

// Without a folder the result holds the library alone. Otherwise the steps depend on their order:
// the library goes in first because the walk reads entries.front(), and the sort leaves it there.
PackInput collect_pack_input(const fs::path& library, const std::optional<fs::path>& folder) {
    if (followed_type(library) != fs::file_type::regular) throw InputError(quote(library) + ": not a file");
    check_program_library(library);

    PackInput input;
    std::u16string library_name = checked_file_name(library);
    // Stricter than the limit for other entries, and tested here because readable_file_entry()
    // knows only the general one.
    if (library_name.size() > max_first_name_units) {
        throw InputError("program library " + quote(library) + ": name is " + std::to_string(library_name.size()) +
                         " UTF-16 code units long; the first entry may have at most " +
                         std::to_string(max_first_name_units) + " so its unpacked path stays within 1023");
    }
    input.entries.push_back(readable_file_entry(library, std::move(library_name)));

    if (folder) FolderWalker(input, library).walk_root(*folder);
    // The walk's order is not yet the order by name: it visits folder "a" before file "a.txt", but
    // "a.txt" sorts before "a\x" because '.' is a lower code unit than '\'.
    std::sort(input.entries.begin() + 1, input.entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    // Done after the sort, so the same input names the same pair of files in the error.
    refuse_case_collisions(input.entries);
    return input;
}

}  // namespace zorvex
