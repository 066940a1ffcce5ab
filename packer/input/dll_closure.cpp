// Follows the imports of the package's programs and DLLs: each imported DLL
// found in the package or in Windows, each function imported from a DLL of
// the package found in its export table (through forwarders), and the DLLs a
// program needs at its start found beside it.
#include "input/dll_closure.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/errors.h"
#include "base/text.h"
#include "image/pe_image.h"
#include "input/windows_dlls.h"
#include "platform/file_reader.h"

namespace zorvex {
namespace {

constexpr std::string_view module_extensions[] = {".exe", ".dll", ".pyd", ".ocx", ".cpl", ".ax", ".node"};
// Longer chains of forwarders than Windows' own are taken as a loop.
constexpr std::size_t max_forwarder_chain = 16;

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The file name the loader looks for: no folder, lower case, and ".dll"
// added to a name without an extension.
std::string dll_file_name(std::string_view imported) {
    const std::size_t slash = imported.find_last_of("\\/");
    std::string name = lower_ascii(slash == std::string_view::npos ? imported : imported.substr(slash + 1));
    if (name.find('.') == std::string::npos) name += ".dll";
    return name;
}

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

struct Module {
    std::string folder;  // lower case, '\' separated, "" at the top
    std::string name;    // lower case
    enum class State { unread, skipped, read } state = State::unread;
    std::vector<ImportedDll> imports;
    std::optional<ExportTable> exports;
};

// A DLL neither in the package nor in Windows, and who imports it.
struct MissingDll {
    std::vector<std::size_t> importers, delay_importers;
};

class DllClosure {
public:
    DllClosure(PackInput& input, const DllCheck& check) : input_(input) {
        for (const std::string& name : check.allowed_missing) allowed_.insert(dll_file_name(name));
        modules_.resize(input.entries.size());
        for (std::size_t i = 0; i < input.entries.size(); ++i) {
            const PackEntry& entry = input.entries[i];
            if (entry.content) continue;  // made by the packer, no image
            const std::string name = lower_ascii(utf16_to_utf8(entry.name));
            const std::size_t separator = name.rfind('\\');
            modules_[i].folder = separator == std::string::npos ? "" : name.substr(0, separator);
            modules_[i].name = separator == std::string::npos ? name : name.substr(separator + 1);
            by_name_[modules_[i].name].push_back(i);
            if (entry.name == check.start) start_ = i;
        }
    }

    void run() {
        for (std::size_t i = 0; i < modules_.size(); ++i) {
            if (is_module_file(i)) visit(i, false);
        }
        while (!pending_.empty()) {
            const std::size_t next = pending_.back();
            pending_.pop_back();
            visit(next, true);
        }
        std::vector<std::string> errors;
        report_missing(errors);
        for (std::size_t i = 0; i < modules_.size(); ++i) {
            if (i == start_ || (is_module_file(i) && modules_[i].name.ends_with(".exe"))) warn_of_far_dlls(i);
        }
        if (errors.size() == 1) throw InputError(errors.front());
        if (!errors.empty()) {
            std::string message = "the package lacks " + std::to_string(errors.size()) +
                                  " DLLs or functions that its programs import:";
            for (const std::string& error : errors) message += "\n  " + error;
            throw InputError(message);
        }
    }

private:
    bool is_module_file(std::size_t index) const {
        if (input_.entries[index].content) return false;
        return std::any_of(std::begin(module_extensions), std::end(module_extensions),
                           [&](std::string_view extension) { return modules_[index].name.ends_with(extension); });
    }

    std::string source(std::size_t index) const { return quote(input_.entries[index].source); }

    // Opens the image (a file found by its extension only if it starts as
    // one); failures name the file and say what was being done.
    template <typename Read>
    auto read_image(std::size_t index, bool found_by_extension, Read read)
        -> decltype(read(std::declval<PeImage&>())) {
        try {
            FileReader file(input_.entries[index].source);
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
        Module& module = modules_[index];
        if (module.state == Module::State::read || (module.state == Module::State::skipped && !imported)) return;
        const bool taken = read_image(index, !imported, [&](PeImage& image) {
            const bool windows_subsystem =
                image.subsystem() == subsystem_windows_gui || image.subsystem() == subsystem_windows_console;
            if (!windows_subsystem && !imported) return false;
            module.imports = image.imported_dlls();
            return true;
        });
        module.state = taken ? Module::State::read : Module::State::skipped;
        if (!taken) return;
        for (const ImportedDll& dll : modules_[index].imports) resolve(index, dll);
    }

    void resolve(std::size_t importer, const ImportedDll& dll) {
        const std::string name = dll_file_name(dll.name);
        if (allowed_.contains(name)) return;
        if (const auto provider = find_in_package(name, importer)) {
            pending_.push_back(*provider);
            for (const ImportedFunction& function : dll.functions) {
                std::vector<std::pair<std::size_t, std::string>> chain;
                check_function(*provider, function, importer, dll.delay_loaded, chain);
            }
            return;
        }
        if (windows_ships(name)) return;
        MissingDll& missing = missing_dlls_[name];
        auto& list = dll.delay_loaded ? missing.delay_importers : missing.importers;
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

    const ExportTable& exports_of(std::size_t index) {
        Module& module = modules_[index];
        if (!module.exports) {
            module.exports =
                read_image(index, false, [](PeImage& image) { return std::optional(image.export_table()); });
        }
        return *module.exports;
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
            (delay_loaded ? missing_function_warnings_ : missing_function_errors_).insert(text);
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
        const auto next = find_in_package(dll, provider);
        if (next) {
            const std::string next_step = modules_[*next].name + "!" + describe_function(target);
            const bool looped = std::any_of(chain.begin(), chain.end(), [&](const auto& link) {
                return link.first == *next && link.second == next_step;
            });
            if (looped || chain.size() >= max_forwarder_chain) {
                std::string path;
                for (const auto& link : chain) path += link.second + " -> ";
                throw InputError(source(chain.front().first) + ": an export is forwarded in a loop (" + path +
                                 next_step + "); Windows cannot resolve it");
            }
            pending_.push_back(*next);
            check_function(*next, target, importer, delay_loaded, chain);
        } else if (!windows_ships(dll)) {
            MissingDll& missing = missing_dlls_[dll];
            auto& list = delay_loaded ? missing.delay_importers : missing.importers;
            if (std::find(list.begin(), list.end(), provider) == list.end()) list.push_back(provider);
        }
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

    std::string what_to_do(const std::string& name) const {
        const std::string accept = "; --allow-missing-dll " + name + " accepts it where every user's machine has it";
        if (const auto redistributable = redistributable_of(name)) {
            return "a DLL of " + redistributable->name + ", " + redistributable->remedy + accept;
        }
        if (is_api_set(name)) return "an API set that not every supported Windows provides" + accept;
        return "which is neither in the package nor part of Windows: add it to the folder, or link its code "
               "statically" + accept;
    }

    void report_missing(std::vector<std::string>& errors) {
        for (const auto& [name, missing] : missing_dlls_) {
            if (!missing.importers.empty()) {
                errors.push_back(importers_text(missing.importers) +
                                 (missing.importers.size() == 1 ? " imports " : " import ") + quote(name) + ", " +
                                 what_to_do(name));
            } else {
                input_.warnings.push_back(importers_text(missing.delay_importers) +
                                          (missing.delay_importers.size() == 1 ? " delay-loads " : " delay-load ") +
                                          quote(name) + ", " + what_to_do(name) +
                                          "; the program fails when it first calls into it, unless it checks first");
            }
        }
        errors.insert(errors.end(), missing_function_errors_.begin(), missing_function_errors_.end());
        input_.warnings.insert(input_.warnings.end(), missing_function_warnings_.begin(),
                               missing_function_warnings_.end());
    }

    // Windows looks for a program's DLLs in the program's own folder (for the
    // program library: the top of the package), not where other copies lie.
    void warn_of_far_dlls(std::size_t root) {
        const std::string& folder = modules_[root].folder;
        std::vector<std::size_t> queue = {root};
        std::set<std::size_t> seen = {root};
        std::set<std::string> warned;
        for (std::size_t at = 0; at < queue.size(); ++at) {
            for (const ImportedDll& dll : modules_[queue[at]].imports) {
                const std::string name = dll_file_name(dll.name);
                const auto copies = by_name_.find(name);
                if (allowed_.contains(name) || windows_ships(name) || copies == by_name_.end()) continue;
                const auto near = std::find_if(copies->second.begin(), copies->second.end(),
                                               [&](std::size_t copy) { return modules_[copy].folder == folder; });
                if (near != copies->second.end()) {
                    if (seen.insert(*near).second) queue.push_back(*near);
                } else if (warned.insert(name).second) {
                    input_.warnings.push_back(
                        source(queue[at]) + " imports " + quote(name) + ", which the package holds only as " +
                        quote(input_.entries[copies->second.front()].name) + ": Windows looks for the DLLs of " +
                        quote(input_.entries[root].name) + " in " +
                        (folder.empty() ? std::string("the package's top folder") : "its folder") + ", so it " +
                        (dll.delay_loaded ? "would fail when it first calls into it" : "would not start") +
                        "; put the DLL there");
                }
            }
        }
    }

    PackInput& input_;
    std::vector<Module> modules_;  // one per entry
    std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
    std::set<std::string> allowed_;
    std::size_t start_ = 0;
    std::vector<std::size_t> pending_;
    std::map<std::string, MissingDll> missing_dlls_;  // sorted, so messages come out the same on every run
    std::set<std::string> missing_function_errors_, missing_function_warnings_;
};

}  // namespace

void check_dll_closure(PackInput& input, const DllCheck& check) { DllClosure(input, check).run(); }

}  // namespace zorvex
