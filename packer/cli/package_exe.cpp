// `zorvex-pack exe`: one application's launcher, linked in a work directory
// from the launcher kit and put in place as OUT.exe only when complete.
//
// Packaging links a launcher rather than patching a prebuilt one. The kit
// holds the launcher's code as libraries, its entry objects (GUI and
// console), the resource, manifest and build-constants templates, and the
// link options of the Windows build itself. The product name and version go
// into the generated constants file and resource script from one value, so
// the PRODUCT and VERSION texts in the code and the version strings agree by
// construction, and every launcher gets exactly the image settings of
// build/bin/launcher.exe.
#include "cli/package_exe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "data/attached_writer.h"
#include "base/errors.h"
#include "data/extract_once.h"
#include "platform/file_reader.h"
#include "image/icon.h"
#include "platform/interrupts.h"
#include "kit/launcher_kit.h"
#include "kit/launcher_sources.h"
#include "platform/output_file.h"
#include "input/pack_input.h"
#include "image/pe_image.h"
#include "platform/platform.h"
#include "cli/progress.h"
#include "image/resource_code_page.h"
#include "input/run_program.h"
#include "image/signing.h"
#include "platform/source_date.h"
#include "base/text.h"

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
        const auto held = hold_interrupts();
        path_ = make_unique_directory(base / work_prefix);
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

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw OutputError("cannot write " + quote(path));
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
    const LauncherKit kit = find_launcher_kit(command.kit);
    const PackInput input = command.run ? collect_run_input(*command.run, *command.folder, kit.runner_library,
                                                            command.subsystem == Subsystem::console)
                                        : collect_pack_input(command.library, command.folder);
    if (command.extract_once) refuse_manifest_name(input);
    std::string icon;
    if (command.icon) icon = launcher_icon(*command.icon);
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

    const TargetSettings target = {
        .spec = command.extract_once ? extract_once_spec(work / "attached.bin") : std::string(default_target_spec),
        .extract_once = command.extract_once,
        // An extract-once build is one process, in which the runner starts the program.
        .parent_starts_program = command.run && !command.extract_once};
    const LauncherSources sources = launcher_sources(
        kit, command.identity, {.manifest = "manifest.xml", .icon = "icon.ico", .attached_data = "attached.bin"}, target);
    write_bytes(work / "manifest.xml", sources.manifest);
    write_bytes(work / "launcher.rc", sources.resource_script);
    write_bytes(work / "build_constants.cpp", sources.build_constants);

    // The tools run inside the work directory and see only these relative
    // names, so no path needs quoting for the resource script or the shell
    // that windres starts its preprocessor through.
    run_tool({tools.windres.string(), "-O", "coff", "launcher.rc", "launcher.res.o"}, work.path());
    std::vector<std::string> compile = {tools.compiler.string(), "-c", "build_constants.cpp", "-o",
                                        "build_constants.o", "-I" + kit.include_directory.string()};
    compile.insert(compile.end(), kit.compile_options.begin(), kit.compile_options.end());
    run_tool(compile, work.path());
    // The one difference between a console and a GUI launcher.
    const SubsystemLink subsystem = subsystem_link(kit, command.subsystem);
    std::vector<std::string> link = {tools.compiler.string(), "-o", "launcher.exe", subsystem.entry_object.string(),
                                     "build_constants.o", "launcher.res.o", kit.core_library.string(),
                                     kit.decoder_library.string()};
    link.insert(link.end(), kit.link_options.begin(), kit.link_options.end());
    link.push_back(subsystem.driver_option);
    run_tool(link, work.path());

    const fs::path linked = work / "launcher.exe";
    set_resource_code_pages(linked, launcher_resource_code_page);
    fs::path finished = linked;
    if (command.signing.enabled()) {
        finished = work / "signed.exe";
        sign_image(command.signing, work.path(), command.identity.product, build_time, linked, finished);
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
        const ApplicationIdentity& identity = command.identity;
        std::cerr << "zorvex-pack: wrote " << quote(command.output) << ": "
                  << (command.subsystem == Subsystem::console ? "console" : "GUI") << " program, product "
                  << quote(identity.product) << " " << full_version(identity.version) << ", assembly "
                  << quote(identity.assembly) << ", icon "
                  << quote(command.icon ? *command.icon : kit.default_icon) << ", " << input.entries.size()
                  << (input.entries.size() == 1 ? " entry, " : " entries, ") << summary.attached_bytes
                  << " bytes of attached data" << (command.signing.enabled() ? ", signed" : "") << "\n";
    }
}

}  // namespace zorvex
