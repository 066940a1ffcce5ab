// `zorvex-pack exe`: one application's launcher, linked in a work directory
// from the launcher kit and put in place as OUT.exe only when complete.
//
// Packaging links a launcher rather than patching a prebuilt one. The kit
// holds the launcher's code as libraries, its entry object, the resource,
// manifest and build-constants templates, and the link options of the
// Windows build itself. The product name goes into the generated constants
// file and resource script from one value, so the PRODUCT text in the code
// and the version strings agree by construction, and every launcher gets
// exactly the image settings of build/bin/launcher.exe.
#include "package_exe.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "attached_writer.h"
#include "errors.h"
#include "extract_once.h"
#include "file_reader.h"
#include "icon.h"
#include "interrupts.h"
#include "launcher_kit.h"
#include "output_file.h"
#include "pack_input.h"
#include "pe_image.h"
#include "platform.h"
#include "progress.h"
#include "resource_code_page.h"
#include "signing.h"
#include "source_date.h"
#include "text.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view work_prefix = "zorvex-exe-";

// A fresh directory under the system's temporary directory, removed with its
// contents at the end; only a directory this object created is ever removed.
class WorkDirectory {
public:
    WorkDirectory() {
        std::error_code error;
        fs::path base = fs::temp_directory_path(error);
        if (error) throw OutputError("no temporary directory for the work: " + error.message());
        base = fs::absolute(base);
        std::string pattern = (base / (std::string(work_prefix) + "XXXXXX")).string();
        const auto held = hold_interrupts();
        if (!mkdtemp(pattern.data())) {
            throw OutputError("cannot create a work directory under " + quote(base) + ": " + std::strerror(errno));
        }
        path_ = pattern;
        remove_on_interrupt(path_);
    }
    ~WorkDirectory() {
        if (path_.empty() || !path_.filename().string().starts_with(work_prefix)) return;
        const auto held = hold_interrupts();
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        forget_on_interrupt(path_);
    }
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) throw ToolchainError("cannot read " + quote(path));
    return text.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw OutputError("cannot write " + quote(path));
}

// Replaces each @NAME@ as CMake's configure_file(@ONLY) does, in one pass so
// that a value is never substituted into again. A placeholder this packer
// does not know means the kit comes from a different build.
std::string fill_template(const fs::path& path, const std::map<std::string, std::string>& values) {
    const std::string text = read_text(path);
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('@', at);
        const std::size_t close = open == std::string::npos ? open : text.find('@', open + 1);
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        out.append(text, at, open - at);
        if (const auto value = values.find(name); value != values.end()) {
            out += value->second;
            at = close + 1;
        } else if (!name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos) {
            throw ToolchainError("launcher kit template " + quote(path) + " uses @" + name +
                                 "@, which this zorvex-pack does not fill: kit and packer come from different builds");
        } else {
            out += '@';
            at = open + 1;
        }
    }
    return out + text.substr(at);
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

PackSummary write_attached(const ExeCommand& command, const PackInput& input, const fs::path& destination) {
    TerminalProgress progress(stderr);
    ProgressCallback on_progress;
    if (!command.quiet && stderr_is_terminal()) {
        on_progress = [&progress](std::uint64_t done, std::uint64_t total) { progress.update(done, total); };
    }
    AtomicOutputFile attached(destination);
    const PackSummary summary = write_attached_data(input, command.options, attached, on_progress);
    attached.commit();
    progress.finish();
    return summary;
}

void copy_into(const fs::path& source, AtomicOutputFile& out) {
    FileReader in(source);
    std::vector<unsigned char> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < in.size();) {
        const std::size_t got = in.read_some(offset, buffer.data(), buffer.size());
        out.write(buffer.data(), got);
        offset += got;
    }
}

}  // namespace

void package_exe(const ExeCommand& command) {
    // Everything the user gave is checked before anything is built.
    const std::optional<std::uint32_t> build_time = source_date_epoch();
    const PackInput input = collect_pack_input(command.library, command.folder);
    if (command.extract_once) refuse_manifest_name(input);
    std::string icon;
    if (command.icon) icon = launcher_icon(*command.icon);
    const LauncherKit kit = find_launcher_kit(command.kit);
    const CrossTools tools = find_cross_tools();
    check_signing_inputs(command.signing);
    if (!command.icon) icon = launcher_icon(kit.default_icon);
    if (!command.quiet) {
        for (const std::string& warning : input.warnings) std::cerr << "zorvex-pack: warning: " << warning << "\n";
    }

    // Created now so that an unwritable destination fails before the work.
    AtomicOutputFile output(command.output);
    const WorkDirectory work;
    const PackSummary summary = write_attached(command, input, work / "attached.bin");
    write_bytes(work / "icon.ico", icon);

    const std::map<std::string, std::string> values = {
        {"PRODUCT", command.product},
        {"ASSEMBLY", command.assembly},
        {"MANIFEST", "manifest.xml"},
        {"ICON_LINE", "1 ICON \"icon.ico\""},
        {"ATTACHED_DATA_LINE", "27 RCDATA \"attached.bin\""},
        {"TARGET_SPEC", c_string_text(command.extract_once ? extract_once_spec(work / "attached.bin")
                                                           : std::string(default_target_spec))},
        {"EXTRACT_ONCE", command.extract_once ? "true" : "false"},
    };
    // The manifest resource is the file's bytes: one line, no trailing newline.
    write_bytes(work / "manifest.xml", trimmed(fill_template(kit.manifest_template, values)));
    write_bytes(work / "launcher.rc", fill_template(kit.resource_template, values));
    write_bytes(work / "build_constants.cpp", fill_template(kit.constants_template, values));

    // The tools run inside the work directory and see only these relative
    // names, so no path needs quoting for the resource script or the shell
    // that windres starts its preprocessor through.
    run_tool({tools.windres.string(), "-O", "coff", "launcher.rc", "launcher.res.o"}, work.path());
    std::vector<std::string> compile = {tools.compiler.string(), "-c", "build_constants.cpp", "-o",
                                        "build_constants.o", "-I" + kit.include_directory.string()};
    compile.insert(compile.end(), kit.compile_options.begin(), kit.compile_options.end());
    run_tool(compile, work.path());
    std::vector<std::string> link = {tools.compiler.string(), "-o", "launcher.exe", kit.entry_object.string(),
                                     "build_constants.o", "launcher.res.o", kit.core_library.string(),
                                     kit.decoder_library.string()};
    link.insert(link.end(), kit.link_options.begin(), kit.link_options.end());
    run_tool(link, work.path());

    const fs::path linked = work / "launcher.exe";
    set_resource_code_pages(linked, launcher_resource_code_page);
    fs::path finished = linked;
    if (command.signing.enabled()) {
        finished = work / "signed.exe";
        sign_image(command.signing, work.path(), command.product, build_time, linked, finished);
    }
    {
        FileReader file(finished);
        PeImage image(file);
        const auto resource = image.find_resource(resource_type_rcdata, 27);
        if (!resource || resource->size != summary.attached_bytes) {
            throw InternalError("the linked launcher does not carry the attached data as resource 27");
        }
        if (build_time && image.time_stamp() != *build_time) {
            throw ToolchainError("the linker did not take the time stamp from " + std::string(source_date_variable));
        }
    }
    copy_into(finished, output);
    output.commit();

    if (!command.quiet) {
        std::cerr << "zorvex-pack: wrote " << quote(command.output) << ": product " << quote(command.product)
                  << ", assembly " << quote(command.assembly) << ", icon "
                  << quote(command.icon ? *command.icon : kit.default_icon) << ", " << input.entries.size()
                  << (input.entries.size() == 1 ? " entry, " : " entries, ") << summary.attached_bytes
                  << " bytes of attached data" << (command.signing.enabled() ? ", signed" : "") << "\n";
    }
}

}  // namespace zorvex
