// zorvex-pack: runs one subcommand and maps its failures to the documented
// exit statuses, with messages on stderr.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "data/attached_writer.h"
#include "cli/command_line.h"
#include "base/errors.h"
#include "image/icon.h"
#include "data/inspect.h"
#include "platform/interrupts.h"
#include "kit/launcher_kit.h"
#include "platform/output_file.h"
#include "input/pack_input.h"
#include "cli/package_exe.h"
#include "platform/platform.h"
#include "platform/program_entry.h"
#include "cli/progress.h"
#include "base/text.h"

namespace zorvex {
namespace {

// Each subcommand has its own run overload that returns an exit status. Failures leave as
// exceptions, which packer_main turns into a status and a message.
int run(const HelpCommand&) {
    std::cout << help_text();
    return exit_success;
}

int run(const VersionCommand&) {
    std::cout << program_version << "\n";
    return exit_success;
}

int run(const DataCommand& command) {
    const PackInput input = collect_pack_input(command.library, command.folder);
    if (!command.quiet) {
        for (const std::string& warning : input.warnings) std::cerr << "zorvex-pack: warning: " << warning << "\n";
    }

    // Declared before the callback, which keeps a reference to it. The callback stays empty when
    // quiet or when stderr is not a terminal, so redirected output gets no progress updates.
    TerminalProgress progress(stderr);
    ProgressCallback on_progress;
    if (!command.quiet && stderr_is_terminal()) {
        on_progress = [&progress](std::uint64_t done, std::uint64_t total) { progress.update(done, total); };
    }
    AtomicOutputFile output(command.output);
    const PackSummary summary = write_attached_data(input, command.options, output, on_progress);
    // Reached only when write_attached_data has returned; an exception skips it and the summary
    // below.
    output.commit();
    progress.finish();

    if (!command.quiet) {
        std::cerr << "zorvex-pack: wrote " << quote(command.output) << ": " << input.entries.size()
                  << (input.entries.size() == 1 ? " entry, " : " entries, ") << input.content_bytes()
                  << " content bytes, " << summary.attached_bytes << " bytes of attached data\n";
    }
    return exit_success;
}

int run(const InspectCommand& command) {
    // Zero from inspect_file means success. Any other result becomes the invalid-input status
    // without a further message from here.
    return inspect_file(command.file, std::cout) == 0 ? exit_success : exit_invalid_input;
}

int run(const IconCommand& command) {
    // The icon is built in memory before the output is opened, so a bad input fails before the
    // destination is touched.
    const std::string icon = launcher_icon(command.input);
    AtomicOutputFile output(command.output);
    output.write(reinterpret_cast<const unsigned char*>(icon.data()), icon.size());
    output.commit();
    return exit_success;
}

int run(const ExeCommand& command) {
    package_exe(command);
    return exit_success;
}

int run(const LauncherCommand& command) {
    fill_launcher(command);
    return exit_success;
}

int fail(int status, const std::string& message) {
    // Text already sent to stdout, such as part of an inspection, comes out before the error when
    // both streams go to the same place.
    std::cout.flush();
    std::cerr << "zorvex-pack: error: " << message << "\n";
    return status;
}

}  // namespace

int packer_main(const std::vector<std::string>& arguments) {
    start_interrupt_handling();
    try {
        const Command command = parse_command_line(arguments);
        // The overload is chosen by the type the variant holds. A new alternative in Command does
        // not compile until it has a run overload.
        return std::visit([](const auto& subcommand) { return run(subcommand); }, command);
    } catch (const UsageError& error) {
        // Usage mistakes bypass fail() because they end with a hint to the help text.
        std::cerr << "zorvex-pack: " << error.what() << "\nTry 'zorvex-pack --help'.\n";
        return exit_usage;
    } catch (const InputError& error) {
        return fail(exit_invalid_input, error.what());
    } catch (const OutputError& error) {
        return fail(exit_output_error, error.what());
    } catch (const ToolchainError& error) {
        return fail(exit_toolchain_error, error.what());
    } catch (const std::bad_alloc&) {
        // Handlers are tried in order and bad_alloc derives from std::exception, so this one must
        // stay above the general handler to keep its plain message.
        return fail(exit_internal, "out of memory");
    } catch (const std::exception& error) {
        return fail(exit_internal, error.what());
    }
}

}  // namespace zorvex
