// Follows the imports of the package's programs and DLLs: each imported DLL
// found in the package, in Windows or in a --dll-path folder, built for its
// importer's machine; each function imported from a DLL of the package found
// in its export table (through forwarders); and the DLLs a program needs at
// its start found beside it.
#include "input/dll_closure.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/errors.h"
#include "base/text.h"
#include "image/pe_image.h"
#include "input/dll_search_path.h"
#include "input/windows_dlls.h"
#include "platform/file_reader.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view module_extensions[] = {".exe", ".dll", ".pyd", ".ocx", ".cpl", ".ax", ".node"};
// Longer chains of forwarders than Windows' own are taken as a loop.
constexpr std::size_t max_forwarder_chain = 16;

std::string describe_function(const ImportedFunction& function) {
    return function.name.empty() ? "ordinal " + std::to_string(function.ordinal) : quote(function.name);
}

// "DLL.name" or "DLL.#ordinal"; nothing for text of another form.
std::optional<std::pair<std::string, ImportedFunction>> parse_forwarder(const std::string& forwarder) {
    const std::size_t dot = forwarder.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == forwarder.size()) return std::nullopt;
    ImportedFunction function{forwarder.substr(dot + 1), 0};
    if (function.name.starts_with('#')) {
        const std::string digits = function.name.substr(1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        function = {"", static_cast<std::uint32_t>(std::stoul(digits))};
    }
    return std::pair{dll_file_name(forwarder.substr(0, dot)), function};
}

// A file of the package, or a DLL found in a --dll-path folder.
struct Module {
    fs::path source;
    std::u16string entry_folder;  // the folder of its entry, as spelled there
    std::string folder;           // lower case, '\' separated, "" at the top
    std::string name;             // lower case
    bool found = false;           // found in a --dll-path folder
    enum class State { unread, skipped, read } state = State::unread;
    std::uint16_t machine = 0;
    bool any_cpu = false;        // .NET code alone: loads into a process of any machine
    bool wrong_machine = false;  // refused for its importer's machine
    std::vector<std::size_t> importers;
    std::vector<ImportedDll> imports;
    std::optional<ExportTable> exports;
};

// A DLL neither in the package nor in Windows nor found, and who imports it.
struct MissingDll {
    std::vector<std::size_t> importers, delay_importers;
    std::optional<std::pair<fs::path, std::uint16_t>> other_machine;  // a --dll-path file of another machine
};

// The module that provides a DLL an image imports (its imports[import]).
struct Link {
    std::size_t importer, import, provider;
};

class DllClosure {
public:
    DllClosure(PackInput& input, const DllCheck& check)
        : input_(input), add_found_(check.add_found), search_path_(check.dll_path) {
        for (const std::string& name : check.allowed_missing) allowed_.insert(dll_file_name(name));
        modules_.resize(input.entries.size());
        for (std::size_t i = 0; i < input.entries.size(); ++i) {
            const PackEntry& entry = input.entries[i];
            if (entry.content) continue;  // made by the packer, no image
            Module& module = modules_[i];
            module.source = entry.source;
            const std::size_t separator = entry.name.rfind(u'\\');
            const bool at_top = separator == std::u16string::npos;
            module.entry_folder = at_top ? u"" : entry.name.substr(0, separator);
            module.folder = lower_ascii(utf16_to_utf8(module.entry_folder));
            module.name = lower_ascii(utf16_to_utf8(at_top ? entry.name : entry.name.substr(separator + 1)));
            by_name_[module.name].push_back(i);
            if (entry.name == check.start) start_ = i;
        }
    }

    std::vector<AddedDll> run() {
        for (std::size_t i = 0; i < input_.entries.size(); ++i) {
            if (is_module_file(i)) visit(i, false);
        }
        follow();
        set_aside_what_wrong_machines_import();
        std::vector<std::string> errors(machine_errors_.begin(), machine_errors_.end());
        report_missing(errors);
        for (std::size_t i = 0; i < input_.entries.size(); ++i) {
            if (i == start_ || (is_module_file(i) && modules_[i].name.ends_with(".exe"))) check_start(i, errors);
        }
        if (!add_found_) report_found(errors);
        for (const auto& [text, importer] : missing_function_errors_) {
            if (!set_aside_.contains(importer)) errors.push_back(text);
        }
        warn_of_foreign_machines();
        refuse(errors);
        return add_found_ ? add_found_dlls() : std::vector<AddedDll>{};
    }

private:
    bool is_module_file(std::size_t index) const {
        if (index >= input_.entries.size() || input_.entries[index].content) return false;
        return std::any_of(std::begin(module_extensions), std::end(module_extensions),
                           [&](std::string_view extension) { return modules_[index].name.ends_with(extension); });
    }

    std::string source(std::size_t index) const { return quote(modules_[index].source); }

    // Opens the image (a file found by its extension only if it starts as
    // one); failures name the file and say what was being done.
    template <typename Read>
    auto read_image(std::size_t index, bool found_by_extension, Read read)
        -> decltype(read(std::declval<PeImage&>())) {
        try {
            FileReader file(modules_[index].source);
            const bool starts_as_image =
                file.size() >= 2 && file.read_exact(0, 2) == std::vector<unsigned char>{'M', 'Z'};
            if (found_by_extension && !starts_as_image) return {};
            PeImage image(file);
            return read(image);
        } catch (const InputError& error) {
            throw InputError(std::string(error.what()) + "; so the DLLs it needs cannot be checked");
        }
    }

    // A file found by its extension is taken only as a program or DLL of
    // Windows' own subsystems (not a driver, not a firmware image, not data
    // under such a name); a file that is imported is read whatever it is.
    void visit(std::size_t index, bool imported) {
        Module& module = modules_[index];  // a deque: stays where it is while modules are added
        if (module.state == Module::State::read || (module.state == Module::State::skipped && !imported)) return;
        const bool taken = read_image(index, !imported, [&](PeImage& image) {
            const bool windows_subsystem =
                image.subsystem() == subsystem_windows_gui || image.subsystem() == subsystem_windows_console;
            if (!windows_subsystem && !imported) return false;
            module.machine = image.machine();
            module.any_cpu = image.is_any_cpu_assembly();
            module.imports = image.imported_dlls();
            return true;
        });
        module.state = taken ? Module::State::read : Module::State::skipped;
        if (!taken) return;
        for (std::size_t import = 0; import < module.imports.size(); ++import) resolve(index, import);
    }

    // Reads what is imported, and checks each link once both its ends are read.
    void follow() {
        while (!pending_.empty() || checked_links_ < links_.size()) {
            if (!pending_.empty()) {
                const std::size_t next = pending_.back();
                pending_.pop_back();
                visit(next, true);
            } else {
                check_link(links_[checked_links_++]);
            }
        }
    }

    void resolve(std::size_t importer, std::size_t import) {
        const ImportedDll& dll = modules_[importer].imports[import];
        const std::string name = dll_file_name(dll.name);
        if (allowed_.contains(name)) return;
        std::optional<std::size_t> provider = find_in_package(name, importer);
        if (!provider && windows_ships(name)) return;
        if (!provider) provider = find_in_search_path(name, importer);
        if (!provider) return add_missing(name, importer, dll.delay_loaded);
        note_importer(*provider, importer);
        pending_.push_back(*provider);
        // Descriptors that share a name table and a DLL are checked once.
        if (!linked_tables_.emplace(*provider, dll.functions.get(), dll.delay_loaded).second) return;
        links_.push_back({importer, import, *provider});
    }

    void note_importer(std::size_t provider, std::size_t importer) {
        std::vector<std::size_t>& importers = modules_[provider].importers;
        if (provider != importer && std::find(importers.begin(), importers.end(), importer) == importers.end()) {
            importers.push_back(importer);
        }
    }

    void add_missing(const std::string& name, std::size_t importer, bool delay_loaded) {
        MissingDll& missing = missing_dlls_[name];
        auto& list = delay_loaded ? missing.delay_importers : missing.importers;
        if (std::find(list.begin(), list.end(), importer) == list.end()) list.push_back(importer);
    }

    // The copy the loader most likely takes: beside the importer, else the
    // one nearest the top (a program there has loaded it before its plugins).
    std::optional<std::size_t> find_in_package(const std::string& name, std::size_t importer) const {
        const auto found = by_name_.find(name);
        if (found == by_name_.end()) return std::nullopt;
        const std::vector<std::size_t>& copies = found->second;
        for (const std::size_t copy : copies) {
            if (modules_[copy].folder == modules_[importer].folder) return copy;
        }
        const auto depth = [&](std::size_t copy) {
            const std::string& folder = modules_[copy].folder;
            return folder.empty() ? 0 : 1 + std::count(folder.begin(), folder.end(), '\\');
        };
        return *std::min_element(copies.begin(), copies.end(),
                                 [&](std::size_t a, std::size_t b) { return depth(a) < depth(b); });
    }

    // A DLL the package lacks, from the first --dll-path folder that holds it
    // built for the importer's machine; it is to go where the program started
    // first finds its DLLs, unless another program needs it at its start.
    std::optional<std::size_t> find_in_search_path(const std::string& name, std::size_t importer) {
        if (const auto known = found_.find(name); known != found_.end()) return known->second;
        for (const fs::path& file : search_path_.files_named(name)) {
            Module candidate;
            candidate.source = file;
            candidate.folder = modules_[start_].folder;
            candidate.name = name;
            candidate.found = true;
            try {
                FileReader reader(file);
                PeImage image(reader);
                candidate.machine = image.machine();
                candidate.any_cpu = image.is_any_cpu_assembly();
            } catch (const InputError&) {
                continue;  // not an image: the loader would go on looking too
            }
            if (candidate.machine == modules_[importer].machine || candidate.any_cpu) {
                modules_.push_back(std::move(candidate));
                return found_[name] = modules_.size() - 1;
            }
            missing_dlls_[name].other_machine = {file, candidate.machine};
        }
        return std::nullopt;
    }

    const ExportTable& exports_of(std::size_t index) {
        Module& module = modules_[index];
        if (!module.exports) {
            module.exports =
                read_image(index, false, [](PeImage& image) { return std::optional(image.export_table()); });
        }
        return *module.exports;
    }

    // Windows loads no image of another machine into a process (.NET code
    // built for any CPU aside); one that is delay-loaded fails when called.
    void check_link(const Link& link) {
        const Module& importer = modules_[link.importer];
        Module& provider = modules_[link.provider];
        const ImportedDll& dll = importer.imports[link.import];
        if (importer.machine != provider.machine && !importer.any_cpu && !provider.any_cpu) {
            const std::string text =
                source(link.importer) + " is built for machine " + describe_machine(importer.machine) +
                (dll.delay_loaded ? " and delay-loads " : " and imports ") + quote(dll_file_name(dll.name)) + ", but " +
                source(link.provider) + " is built for machine " + describe_machine(provider.machine) + ": " +
                (dll.delay_loaded ? "the call fails when it is made" : "Windows would not load it (\"bad image format\")") +
                "; package the build of that DLL for machine " + describe_machine(importer.machine);
            if (dll.delay_loaded) {
                input_.warnings.push_back(text);
            } else {
                machine_errors_.insert(text);
                provider.wrong_machine = true;
            }
            return;
        }
        for (const ImportedFunction& function : *dll.functions) {
            std::vector<std::pair<std::size_t, std::string>> chain;
            check_function(link.provider, function, link.importer, dll.delay_loaded, chain);
        }
    }

    void check_function(std::size_t provider, const ImportedFunction& function, std::size_t importer, bool delay_loaded,
                        std::vector<std::pair<std::size_t, std::string>>& chain) {
        const ExportTable::Function* found = exports_of(provider).find(function);
        if (!found) {
            const std::string text = source(importer) + (delay_loaded ? " delay-loads " : " imports ") +
                                     describe_function(function) + " from " + source(provider) +
                                     ", which does not export it: " +
                                     (delay_loaded ? "the call fails when it is made"
                                                   : "Windows would not load it (\"entry point not found\")") +
                                     "; package the build of that DLL it was linked against";
            (delay_loaded ? missing_function_warnings_ : missing_function_errors_).emplace(text, importer);
            return;
        }
        if (found->forwarder.empty()) return;
        const auto forwarded = parse_forwarder(found->forwarder);
        if (!forwarded) {
            throw InputError(source(provider) + ": its export " + describe_function(function) + " forwards to " +
                             quote(found->forwarder) + ", which names no DLL and function");
        }
        const auto& [dll, target] = *forwarded;
        if (allowed_.contains(dll)) return;
        const std::string step = modules_[provider].name + "!" + describe_function(function);
        chain.emplace_back(provider, step);
        std::optional<std::size_t> next = find_in_package(dll, provider);
        if (!next && windows_ships(dll)) return;
        if (!next) next = find_in_search_path(dll, provider);
        if (!next) return add_missing(dll, provider, delay_loaded);
        const std::string next_step = modules_[*next].name + "!" + describe_function(target);
        const bool looped = std::any_of(chain.begin(), chain.end(), [&](const auto& link) {
            return link.first == *next && link.second == next_step;
        });
        if (looped || chain.size() >= max_forwarder_chain) {
            std::string path;
            for (const auto& link : chain) path += link.second + " -> ";
            throw InputError(source(chain.front().first) + ": an export is forwarded in a loop (" + path + next_step +
                             "); Windows cannot resolve it");
        }
        note_importer(*next, provider);
        pending_.push_back(*next);
        check_function(*next, target, importer, delay_loaded, chain);
    }

    // A DLL refused for its machine is to be replaced, and so is what it
    // needs: its imports, and DLLs found only for it, are not reported.
    void set_aside_what_wrong_machines_import() {
        for (std::size_t i = 0; i < modules_.size(); ++i) {
            if (modules_[i].wrong_machine) set_aside_.insert(i);
        }
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [name, index] : found_) {
                const std::vector<std::size_t>& importers = modules_[index].importers;
                if (!set_aside_.contains(index) && !importers.empty() &&
                    std::all_of(importers.begin(), importers.end(), [&](std::size_t i) { return set_aside_.contains(i); })) {
                    grew = set_aside_.insert(index).second;
                }
            }
        }
    }

    std::vector<std::size_t> reported(const std::vector<std::size_t>& importers) const {
        std::vector<std::size_t> kept;
        std::copy_if(importers.begin(), importers.end(), std::back_inserter(kept),
                     [&](std::size_t importer) { return !set_aside_.contains(importer); });
        return kept;
    }

    std::string importers_text(const std::vector<std::size_t>& importers) const {
        std::string text = source(importers[0]);
        const std::size_t shown = std::min<std::size_t>(importers.size(), 3);
        for (std::size_t i = 1; i < shown; ++i) {
            text += (i + 1 == shown && shown == importers.size() ? " and " : ", ") + source(importers[i]);
        }
        if (importers.size() > shown) text += " and " + std::to_string(importers.size() - shown) + " more";
        return text;
    }

    std::string what_to_do(const std::string& name, const MissingDll& missing) const {
        std::string searched;
        if (missing.other_machine) {
            searched = "; the --dll-path folders hold it only as " + quote(missing.other_machine->first) +
                       ", built for machine " + describe_machine(missing.other_machine->second);
        } else if (!search_path_.empty()) {
            searched = "; the --dll-path folders lack it too";
        }
        const std::string accept =
            "; --allow-missing-dll " + name + " accepts it where every user's machine has it" + searched;
        if (const auto redistributable = redistributable_of(name)) {
            return "a DLL of " + redistributable->name + ", " + redistributable->remedy + accept;
        }
        if (is_api_set(name)) return "an API set that not every supported Windows provides" + accept;
        return "which is neither in the package nor part of Windows: add it to the folder (--dll-path DIR finds it "
               "in DIR), or link its code statically" + accept;
    }

    void report_missing(std::vector<std::string>& errors) {
        for (const auto& [name, missing] : missing_dlls_) {
            const std::vector<std::size_t> importers = reported(missing.importers);
            const std::vector<std::size_t> delay_importers = reported(missing.delay_importers);
            if (!importers.empty()) {
                errors.push_back(importers_text(importers) + (importers.size() == 1 ? " imports " : " import ") +
                                 quote(name) + ", " + what_to_do(name, missing));
            } else if (!delay_importers.empty()) {
                input_.warnings.push_back(importers_text(delay_importers) +
                                          (delay_importers.size() == 1 ? " delay-loads " : " delay-load ") +
                                          quote(name) + ", " + what_to_do(name, missing) +
                                          "; the program fails when it first calls into it, unless it checks first");
            }
        }
        for (const auto& [text, importer] : missing_function_warnings_) {
            if (!set_aside_.contains(importer)) input_.warnings.push_back(text);
        }
    }

    // Each DLL found, with the folder it was found in: every one at once,
    // since the imports of those found were followed too.
    void report_found(std::vector<std::string>& errors) {
        for (const auto& [name, index] : found_) {
            const std::vector<std::size_t> importers = reported(modules_[index].importers);
            if (set_aside_.contains(index) || importers.empty()) continue;
            errors.push_back(importers_text(importers) + (importers.size() == 1 ? " imports " : " import ") +
                             quote(name) + ", which the package lacks: found in " +
                             quote(modules_[index].source.parent_path()));
            ++found_reported_;
        }
    }

    // Windows looks for the DLLs a program needs at its start in the
    // program's own folder (for the program library: the top of the
    // package), not where other copies lie. The program started first would
    // not start; another program may be started with a PATH that leads
    // there, and a delay-loaded DLL may be loaded by its full path: those are
    // warned of. The DLLs found in --dll-path that a program needs at its
    // start go beside it.
    void check_start(std::size_t root, std::vector<std::string>& errors) {
        const Module& program = modules_[root];
        const std::u16string& program_name = input_.entries[root].name;
        std::vector<std::size_t> queue = {root};
        std::set<std::size_t> seen = {root};
        std::set<std::string> reported;
        for (std::size_t at = 0; at < queue.size(); ++at) {
            for (const ImportedDll& dll : modules_[queue[at]].imports) {
                const std::string name = dll_file_name(dll.name);
                if (allowed_.contains(name) || windows_ships(name)) continue;
                if (const auto found = found_.find(name); found != found_.end()) {
                    placements_[found->second].insert(program.entry_folder);
                    if (seen.insert(found->second).second) queue.push_back(found->second);
                    continue;
                }
                const auto copies = by_name_.find(name);
                if (copies == by_name_.end()) continue;
                const auto near = std::find_if(copies->second.begin(), copies->second.end(),
                                               [&](std::size_t copy) { return modules_[copy].folder == program.folder; });
                if (near != copies->second.end()) {
                    if (seen.insert(*near).second) queue.push_back(*near);
                    continue;
                }
                if (!reported.insert(name).second) continue;
                const bool refused = root == start_ && !dll.delay_loaded;
                const std::string where = program.folder.empty() ? std::string("the package's top folder")
                                                                 : "its folder " + quote(program.entry_folder);
                const std::string text =
                    source(queue[at]) + (dll.delay_loaded ? " delay-loads " : " imports ") + quote(name) +
                    ", which the package holds only as " + quote(input_.entries[copies->second.front()].name) +
                    ": Windows looks for the DLLs of " + quote(program_name) + " in " + where + ", so it " +
                    (dll.delay_loaded ? "would fail when it first calls into it" : "would not start") +
                    "; put the DLL there" +
                    (refused ? ", or --allow-missing-dll " + name + " accepts it where every user's machine has it"
                             : "");
                (refused ? errors : input_.warnings).push_back(text);
            }
        }
    }

    // Nothing in the package loads these: left over, or for another
    // program's process than the package's.
    void warn_of_foreign_machines() {
        const Module& start = modules_[start_];
        const std::uint16_t expected = start.state == Module::State::read ? start.machine : machine_x86_64;
        const std::string start_name = quote(input_.entries[start_].name);
        for (std::size_t i = 0; i < input_.entries.size(); ++i) {
            const Module& module = modules_[i];
            if (module.state != Module::State::read || !module.importers.empty() || module.machine == expected ||
                module.any_cpu) {
                continue;
            }
            input_.warnings.push_back(source(i) + " is built for machine " + describe_machine(module.machine) +
                                      ", not for machine " + describe_machine(expected) + " as " + start_name +
                                      " is, and nothing in the package imports it: " + start_name +
                                      " cannot load it");
        }
    }

    void refuse(const std::vector<std::string>& errors) const {
        if (errors.empty()) return;
        std::string message = errors.front();
        if (errors.size() > 1) {
            message = std::to_string(errors.size()) +
                      " DLLs or functions that the package's programs import are missing, elsewhere or built for "
                      "another machine:";
            for (const std::string& error : errors) message += "\n  " + error;
        }
        if (found_reported_ > 0) {
            message += std::string(errors.size() > 1 ? "\n" : "; ") + "--add-found-dlls adds " +
                       (found_reported_ == 1 ? "the DLL" : "the " + std::to_string(found_reported_) + " DLLs") +
                       " found to the package, beside the program that needs " +
                       (found_reported_ == 1 ? "it" : "them") + " (the folders stay as they are)";
        }
        throw InputError(message);
    }

    std::vector<AddedDll> add_found_dlls() {
        std::vector<AddedDll> added;
        for (const auto& [name, index] : found_) {
            std::set<std::u16string> folders = placements_[index];
            if (folders.empty()) folders.insert(modules_[start_].entry_folder);
            for (const std::u16string& folder : folders) {
                added.push_back({add_found_dll(input_, folder, modules_[index].source), modules_[index].source});
            }
        }
        return added;
    }

    PackInput& input_;
    const bool add_found_;
    const DllSearchPath search_path_;
    std::deque<Module> modules_;  // one per entry, then the DLLs found in --dll-path
    std::unordered_map<std::string, std::vector<std::size_t>> by_name_;  // the package's modules
    std::set<std::string> allowed_;
    std::size_t start_ = 0;
    std::vector<std::size_t> pending_;
    std::vector<Link> links_;
    std::size_t checked_links_ = 0;
    std::set<std::tuple<std::size_t, const void*, bool>> linked_tables_;  // provider, name table, delay-loaded
    std::map<std::string, std::size_t> found_;  // sorted, as every report, so that messages come out the same
    std::map<std::size_t, std::set<std::u16string>> placements_;  // found DLL -> folders of the programs it goes beside
    std::set<std::size_t> set_aside_;
    std::size_t found_reported_ = 0;
    std::map<std::string, MissingDll> missing_dlls_;
    std::set<std::string> machine_errors_;
    std::map<std::string, std::size_t> missing_function_errors_, missing_function_warnings_;  // text -> importer
};

}  // namespace

std::vector<AddedDll> check_dll_closure(PackInput& input, const DllCheck& check) {
    return DllClosure(input, check).run();
}

bool has_module_extension(std::string_view name) {
    const std::string lower = lower_ascii(name);
    return std::any_of(std::begin(module_extensions), std::end(module_extensions),
                       [&](std::string_view extension) { return lower.ends_with(extension); });
}

}  // namespace zorvex
