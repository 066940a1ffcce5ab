// Checks the program that `exe --run` names and adds the entry that carries
// its name; the runner itself is packed as an ordinary program library.
#include "input/run_program.h"

#include <algorithm>
#include <vector>

#include "data/attached_format.h"
#include "base/errors.h"
#include "platform/file_reader.h"
#include "kit/launcher_kit.h"
#include "image/pe_image.h"
#include "platform/platform.h"
#include "base/text.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

// Prepares the input for --run. entry_name_of() turns the argument into an entry name,
// program_entry() finds that entry among the files collect_pack_input() gathered with the runner
// as program library, and check_program() examines its PE headers. The program's name, and any
// arguments, then become entries whose bytes are held in memory. run_program_name() reads the name
// back from the finished input.
std::string run_option(const std::string& program) { return "--run " + quote(program) + ": "; }

// The entry name `program` stands for: relative to the folder, or an
// absolute path into it; '.' and empty components dropped, '..' taken back,
// '/' and '\' both separators.
std::u16string entry_name_of(const std::string& program, const fs::path& folder) {
    std::string relative = program;
    if (const fs::path given = path_from_utf8(program); given.is_absolute()) {
        std::error_code ignored;
        // Both paths are resolved first, so links and ".." in either one do not hide that the
        // program lies in the folder.
        const fs::path inside = fs::weakly_canonical(given, ignored).lexically_relative(fs::weakly_canonical(folder, ignored));
        // An absolute path that leads elsewhere is replaced by "/", which the test for rooted
        // names below turns into the "not inside the folder" error.
        relative = inside.empty() || *inside.begin() == ".." ? "/" : path_text(inside);
    }
    const auto text = utf8_to_utf16(relative);
    if (!text) throw InputError(run_option(program) + "not valid UTF-8");
    const std::string outside = run_option(program) + "not inside the folder " + quote(folder) +
                                "; name the program relative to it, as in bin/app.exe";
    // The second test catches drive forms such as "C:\app.exe" and "C:app.exe".
    const bool rooted = (!text->empty() && (text->front() == u'/' || text->front() == u'\\')) ||
                        (text->size() > 1 && (*text)[1] == u':');
    if (rooted) throw InputError(outside);
    std::vector<std::u16string> components;
    // The loop runs while at <= size, so the last component is handled too. "bin/app.exe" has 11
    // units: "bin" ends at 3, "app.exe" starts at 4 and ends at 11, and at becomes 12, which stops
    // the loop.
    for (std::size_t at = 0; at <= text->size();) {
        const std::size_t end = std::min(text->find_first_of(u"/\\", at), text->size());
        const std::u16string component = text->substr(at, end - at);
        if (component == u"..") {
            // Going above the folder is refused even if the path would come back: "a/../../b"
            // removes "a", then finds nothing left to remove.
            if (components.empty()) throw InputError(outside);
            components.pop_back();
        } else if (!component.empty() && component != u".") {
            components.push_back(component);
        }
        at = end + 1;
    }
    if (components.empty()) throw InputError(run_option(program) + "names the folder itself, not a program in it");
    std::u16string name;
    for (const std::u16string& component : components) name += (name.empty() ? u"" : u"\\") + component;
    return name;
}

// The folder's entry of that name. Windows ignores letter case, and so does
// the look-up; what is stored is the entry's own spelling.
const PackEntry& program_entry(const PackInput& input, const std::u16string& name, const std::string& program,
                               const fs::path& folder) {
    const std::u16string wanted = upper_case_for_file_names(name);
    // Starts after the first entry, which is the runner; it must not be taken for the program even
    // if the names match.
    for (auto entry = input.entries.begin() + 1; entry != input.entries.end(); ++entry) {
        if (upper_case_for_file_names(entry->name) == wanted) return *entry;
    }
    throw InputError(run_option(program) + "no such file inside the folder " + quote(folder));
}

// The headers decide, not the file extension. A console program in a window launcher is refused,
// the reverse only adds a warning, and a subsystem that is neither window nor console is refused.
void check_program(const PackEntry& entry, const std::string& program, bool console_launcher,
                   std::vector<std::string>& warnings) {
    FileReader file(entry.source);
    PeImage image(file);
    const std::string name = run_option(program) + quote(entry.source);
    // A 32-bit program would run on Windows, but never in the tests (their
    // Wine runs 64-bit programs only): what is never run is not accepted.
    if (const auto fault = not_x86_64(image)) {
        throw InputError(name + " is " + *fault + "; the launcher runs 64-bit x86 programs only: build the "
                                "program for x86-64 (machine 0x8664)");
    }
    if (image.is_dll()) throw InputError(name + " is a DLL, not a program: name the .exe that loads it");
    if (image.subsystem() == subsystem_windows_console && !console_launcher) {
        throw InputError(name + " is a console program: package it with --console. In a window launcher it "
                                "would get a console window of its own, and a command prompt would not wait "
                                "for it or show its output");
    }
    if (image.subsystem() == subsystem_windows_gui && console_launcher) {
        warnings.push_back(quote(entry.source) + " is a window program in a console launcher: started from "
                                                 "Explorer it shows an empty console window beside its own");
    } else if (image.subsystem() != subsystem_windows_gui && image.subsystem() != subsystem_windows_console) {
        throw InputError(name + " is not a window or console program (subsystem " +
                         std::to_string(image.subsystem()) + ")");
    }
}

}  // namespace

// The name is worked out before the folder is walked, so a malformed argument is reported without
// reading the files.
PackInput collect_run_input(const std::string& program, const fs::path& folder, const fs::path& runner,
                            bool console_launcher, const std::vector<std::string>& arguments) {
    const std::u16string name = entry_name_of(program, folder);
    // A missing runner is a fault of the launcher kit, not of the user's input, hence the
    // different error type.
    if (!fs::is_regular_file(runner)) {
        throw ToolchainError("the launcher kit lacks " + quote(runner) + ", the ready program library of --run");
    }
    PackInput input = collect_pack_input(runner, folder);
    // A reference into input.entries, valid only until an entry is added below.
    const PackEntry& entry = program_entry(input, name, program, folder);
    check_program(entry, program, console_launcher, input.warnings);
    // The unpacked folder's own path (%TEMP%\onefile_PID_TIME) commonly takes
    // some 60 to 100 characters of the 259 that Windows allows a program it starts.
    constexpr std::size_t longest_safe_name = 150;
    if (entry.name.size() > longest_safe_name) {
        input.warnings.push_back(quote(entry.source) + ": its name in the folder is " + std::to_string(entry.name.size()) +
                                 " characters long; with the unpacked folder's path before it, it may pass the 259 "
                                 "characters from which Windows starts no program");
    }
    // Copied before the vector grows. It is the spelling found in the folder, not the one typed:
    // "BIN/App.exe" is stored as "bin\app.exe" if that is the file's name.
    const std::string stored = utf16_to_utf8(entry.name);

    // Both names are refused whether or not arguments were given, and in any letter case, since a
    // file of that name would collide with the entry added below.
    for (const std::u16string_view kept : {program_name_entry, run_arguments_entry}) {
        const std::u16string taken = upper_case_for_file_names(kept);
        for (const PackEntry& other : input.entries) {
            if (upper_case_for_file_names(other.name) == taken) {
                throw InputError(quote(other.source) + ": the folder holds a file named " + quote(kept) +
                                 ", an entry that tells the runner which program to start and how");
            }
        }
    }
    // The content comes from `stored`, and size counts its UTF-8 bytes, not characters. The
    // runner's path only fills the source field.
    input.entries.push_back(PackEntry{std::u16string(program_name_entry), runner, stored.size(), stored});
    if (!arguments.empty()) {
        std::string text;
        // A NUL ends each argument, so spaces and empty arguments survive: "a b" followed by an
        // empty argument gives 5 bytes, three characters and two NULs.
        for (const std::string& argument : arguments) text += argument + '\0';
        input.entries.push_back(PackEntry{std::u16string(run_arguments_entry), runner, text.size(), text});
    }
    // The new entries were appended at the end, so the order by name has to be restored; the
    // runner keeps its place at the front.
    std::sort(input.entries.begin() + 1, input.entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    return input;
}

std::u16string run_program_name(const PackInput& input) {
    for (const PackEntry& entry : input.entries) {
        // An entry counts only if it carries its own content, so a file of that name read from
        // disk is passed over. Without a match the result is empty.
        if (entry.name == program_name_entry && entry.content) return utf8_to_utf16(*entry.content).value_or(u"");
    }
    return {};
}

}  // namespace zorvex
