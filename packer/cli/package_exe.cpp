// `zorvex-pack exe`: one application's launcher written in one pass, without
// any tool: a copy of the kit's launcher image (window or console), its
// resources (icon, version information, manifest) and then the attached
// data as resource 27, compressed straight into its place in OUT.exe; the
// build constants and the sizes are filled in once the data is written.
// OUT.exe appears only when complete (and signed, when asked for).
#include "cli/package_exe.h"

#include <ctime>
#include <iostream>

#include "base/errors.h"
#include "base/text.h"
#include "cli/progress.h"
#include "data/attached_writer.h"
#include "data/extract_once.h"
#include "image/icon.h"
#include "image/image_writer.h"
#include "image/launcher_resources.h"
#include "input/dll_closure.h"
#include "input/pack_input.h"
#include "input/run_program.h"
#include "kit/build_constants.h"
#include "kit/launcher_image.h"
#include "kit/launcher_kit.h"
#include "platform/file_reader.h"
#include "platform/interrupts.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "image/contents_signing.h"
#include "image/contents_to_sign.h"
#include "image/signing.h"
#include "image/signing_trial.h"
#include "platform/source_date.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view work_prefix = "zorvex-exe-";
constexpr ResourceId attached_data_resource = {resource_type_rcdata, 27};

// A fresh directory under the system's temporary directory for signing,
// removed with its contents at the end; only a directory this object
// created is ever removed.
class WorkDirectory {
public:
    WorkDirectory() {
        std::error_code error;
        const fs::path base = fs::absolute(fs::temp_directory_path(error));
        if (error) throw OutputError("no temporary directory for the work: " + error.message());
        // Private to the user: the unsigned and signed images wait here.
        const auto held = hold_interrupts();
        // Creating and registering the directory happen under one hold, so an interrupt cannot
        // fall between them and leave a directory that nobody removes.
        path_ = make_unique_directory(base / work_prefix);
        remove_on_interrupt(path_);
    }
    ~WorkDirectory() {
        // The path stays registered until the removal is done, and the hold keeps an interrupt
        // from acting on a half-removed directory.
        const auto held = hold_interrupts();
        std::error_code ignored;
        // The error_code overload reports failure without a filesystem exception. One leaving this
        // destructor would end the process, even while another error is being reported.
        fs::remove_all(path_, ignored);
        forget_on_interrupt(path_);
    }
    // A copy would remove the same directory twice, the first time while the other object still
    // uses it. With no move either, package_exe constructs the object in place with emplace.
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

// SOURCE_DATE_EPOCH, else the time of packaging.
std::uint32_t image_time_stamp(std::optional<std::uint32_t> source_date) {
    // The test is for presence, not value, so a source date of 0 is used as given and does not
    // fall back to the clock.
    return source_date ? *source_date : static_cast<std::uint32_t>(std::time(nullptr));
}

BuildConstants build_constants(const ApplicationIdentity& identity, std::string target_spec, bool extract_once,
                               bool parent_starts_program, bool progress_window) {
    // The fields are filled by position. The last three are all bools, so a swapped order would
    // still compile.
    return {identity.product, version_text(identity.version), std::move(target_spec), extract_once,
            parent_starts_program, progress_window};
}

// Streams the compressed entries into out and shows progress on a terminal. The size limit is
// known only to the sink, so overflow appears here as ImageTooLarge and is rethrown as an
// InputError, which packer_main reports as invalid input.
PackSummary write_attached(const ExeCommand& command, const PackInput& input, ByteSink& out) {
    TerminalProgress progress(stderr);
    ProgressCallback on_progress;
    if (!command.quiet && stderr_is_terminal()) {
        on_progress = [&progress](std::uint64_t done, std::uint64_t total) { progress.update(done, total); };
    }
    try {
        const PackSummary summary = write_attached_data(input, command.options, out, on_progress);
        progress.finish();
        return summary;
    } catch (const ImageTooLarge& full) {
        throw InputError("the application is too large for one Windows image: its " +
                         std::to_string(input.content_bytes()) + " bytes of files compress to more than the " +
                         std::to_string(full.limit) + " bytes of attached data that fit in the launcher; pack fewer "
                         "or more compressible files");
    }
}

// Fills out in a fixed order: the image and its resources, the streamed data, the build constants,
// then finish(). The caller commits, so the same steps serve both the final file and the unsigned
// intermediate one.
PackSummary write_package(const ExeCommand& command, const PackInput& input, const LauncherImage& launcher,
                          const std::string& icon, std::uint32_t time_stamp, AtomicOutputFile& out) {
    LauncherImageWriter writer(launcher.image, launcher_resources(icon, command.identity), attached_data_resource,
                               time_stamp, out);
    const PackSummary summary = write_attached(command, input, writer.streamed_data());
    // The extract-once spec comes from a digest of the data as it stands in out, starting at
    // streamed_data_offset() and attached_bytes long. It therefore cannot be computed before
    // write_attached returns.
    const std::string spec =
        command.extract_once
            ? extract_once_spec(attached_data_digest(out, writer.streamed_data_offset(), summary.attached_bytes))
            : std::string(default_target_spec);
    // An extract-once build is one process, in which the runner starts the program.
    const bool parent_starts_program = command.run && !command.extract_once;
    writer.overwrite(launcher.constants_offset,
                     build_constants_block(build_constants(command.identity, spec, command.extract_once,
                                                           parent_starts_program, command.progress_window)));
    writer.finish();
    return summary;
}

void copy_into(const fs::path& source, AtomicOutputFile& out) {
    FileReader in(source);
    std::vector<unsigned char> buffer(1 << 20);
    // Copies in pieces of at most 1 MiB, and short reads are fine because offset advances by what
    // was read. With full reads, 2,500,000 bytes take three rounds: 1,048,576 twice, then 402,848.
    // An empty source writes nothing. Before the end, read_some must return at least one byte or
    // the loop would not advance.
    for (std::uint64_t offset = 0; offset < in.size();) {
        const std::size_t got = in.read_some(offset, buffer.data(), buffer.size());
        out.write(buffer.data(), got);
        offset += got;
    }
}

}  // namespace

void package_exe(const ExeCommand& command) {
    // Everything the user gave, and the kit, is checked before any work.
    const std::optional<std::uint32_t> source_date = source_date_epoch();
    const LauncherKit kit = find_launcher_kit(command.kit);
    const LauncherImage launcher = load_launcher_image(kit.image(command.subsystem));
    // With --run the folder is dereferenced unchecked, so a command that sets run must set folder
    // too. The library then comes from the kit, and command.library is not used.
    PackInput input = command.run ? collect_run_input(*command.run, *command.folder, kit.runner_library,
                                                      command.subsystem == Subsystem::console, command.run_arguments)
                                  : collect_pack_input(command.library, command.folder);
    // Runs before the manifest name check and the choice of contents to sign, so that both see the
    // DLLs added here. Without --run the name passed is that of the first entry, so the input must
    // not be empty. The returned list serves only for the messages below.
    const std::vector<AddedDll> added = check_dll_closure(
        input, {command.run ? run_program_name(input) : input.entries.front().name, command.allowed_missing_dlls,
                command.dll_path, command.add_found_dlls});
    if (command.extract_once) refuse_manifest_name(input);
    std::string icon;
    // A user's icon is read this early so that a bad one fails before any signing. The kit's
    // default icon is loaded later.
    if (command.icon) icon = launcher_icon(*command.icon);
    check_signing_inputs(command.signing);
    std::optional<ContentsToSign> contents;
    if (command.signing.contents != ContentSigning::off) {
        contents = contents_to_sign(input, command.signing.contents, command.run ? run_program_name(input) : u"");
        // Merged into the input's own warnings so that one loop prints them all.
        input.warnings.insert(input.warnings.end(), contents->warnings.begin(), contents->warnings.end());
    }
    // A trial signing, so that a signing mistake is found now, not after the work.
    std::optional<WorkDirectory> work;
    if (command.signing.enabled()) {
        // The directory exists only when signing is enabled, and each later use of work relies on
        // that. It lives until package_exe returns or throws, then goes with the images in it.
        work.emplace();
        try_signing(command.signing, work->path(), kit.image(command.subsystem));
    }
    if (contents) {
        // Must come before write_package, which compresses the entries: a signature made
        // afterwards would not reach the package. It needs the work directory, so content signing
        // has to go together with enabled signing.
        sign_contents(input, contents->entries, command.signing, work->path(), command.identity.product, source_date,
                      command.options.compression.threads);
    }
    if (!command.icon) icon = launcher_icon(kit.default_icon);
    if (!command.quiet) {
        for (const std::string& warning : input.warnings) std::cerr << "zorvex-pack: warning: " << warning << "\n";
        for (const AddedDll& dll : added) {
            std::cerr << "zorvex-pack: adding " << quote(dll.source) << " as " << quote(dll.entry) << "\n";
        }
    }

    // Created now so that an unwritable destination fails before the work.
    AtomicOutputFile output(command.output, NewFileKind::program);
    // Taken once, after signing the contents. Without a source date this is the clock at this
    // moment, not at the start of the run.
    const std::uint32_t time_stamp = image_time_stamp(source_date);
    PackSummary summary;
    if (!command.signing.enabled()) {
        summary = write_package(command, input, launcher, icon, time_stamp, output);
    } else {
        {
            // The inner scope closes the unsigned image before the signing step opens it by name.
            // The commit has to come first, since sign_image is given only the path.
            AtomicOutputFile unsigned_image(*work / "unsigned.exe");
            summary = write_package(command, input, launcher, icon, time_stamp, unsigned_image);
            unsigned_image.commit();
        }
        sign_image(command.signing, work->path(), command.identity.product, source_date, *work / "unsigned.exe",
                   *work / "signed.exe");
        // The signed image goes through the output opened earlier, so both branches end in the
        // same commit and the unsigned image never enters the destination.
        copy_into(*work / "signed.exe", output);
    }
    output.commit();

    if (!command.quiet) {
        const ApplicationIdentity& identity = command.identity;
        std::cerr << "zorvex-pack: wrote " << quote(command.output) << ": "
                  << (command.subsystem == Subsystem::console ? "console" : "GUI") << " program, product "
                  << quote(identity.product) << " " << full_version(identity.version) << ", assembly "
                  << quote(identity.assembly) << ", icon "
                  << quote(command.icon ? *command.icon : kit.default_icon) << ", " << input.entries.size()
                  << (input.entries.size() == 1 ? " entry, " : " entries, ") << summary.attached_bytes
                  << " bytes of attached data" << (command.signing.enabled() ? ", signed" : "");
        // Added only when content signing was asked for. For example, three entries signed and one
        // kept gives "; 3 of its programs and DLLs signed, 1 kept with the signature they had".
        if (contents) {
            std::cerr << "; " << contents->entries.size() << " of its programs and DLLs signed, "
                      << contents->kept_signed << " kept with the signature they had";
        }
        std::cerr << "\n";
    }
}

void fill_launcher(const LauncherCommand& command) {
    const std::optional<std::uint32_t> source_date = source_date_epoch();
    // Read whole first, so that the output may replace the image itself.
    const LauncherImage launcher = load_launcher_image(command.image);
    // Stays empty when no icon is given, and launcher_resources receives it that way. No kit is
    // searched here, so there is no default icon to fall back on, unlike in package_exe.
    std::optional<std::string> icon;
    if (command.icon) icon = launcher_icon(*command.icon);
    // The presence of a spec is also what sets the extract-once flag below. Even an empty string
    // counts as given and is used in place of the default.
    const std::string spec = command.extract_once_spec ? *command.extract_once_spec : std::string(default_target_spec);
    const Bytes constants = build_constants_block(build_constants(command.identity, spec,
                                                                  command.extract_once_spec.has_value(),
                                                                  command.parent_starts_program,
                                                                  command.progress_window));

    AtomicOutputFile output(command.output, NewFileKind::program);
    // With nullopt there is no streamed resource, so no data has to be written between
    // construction and the constants. The constants still go in before finish(), and the commit
    // comes last.
    LauncherImageWriter writer(launcher.image, launcher_resources(icon, command.identity), std::nullopt,
                               image_time_stamp(source_date), output);
    writer.overwrite(launcher.constants_offset, constants);
    writer.finish();
    output.commit();
}

}  // namespace zorvex
