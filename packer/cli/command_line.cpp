// Parses "zorvex-pack SUBCOMMAND [OPTIONS] ARGS"; each subcommand owns its
// options, so later subcommands slot in beside "data" and "inspect".
#include "cli/command_line.h"

#include <charconv>

#include "data/attached_format.h"
#include "input/launcher_names.h"
#include "input/run_program.h"
#include "platform/output_clash.h"
#include "platform/platform.h"
#include "base/text.h"

namespace zorvex {
namespace {

// Walks the arguments after the subcommand, splitting "--name=value" and
// treating everything after "--" as positional.
class ArgumentCursor {
public:
    // Keeps a reference to the vector and, in name_, a view into its strings. The vector must
    // therefore outlive the cursor and stay unchanged while the cursor walks it.
    explicit ArgumentCursor(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    // Moves to the next argument and works out what it is. The accessors describe an argument only
    // after this has returned true; false means that the arguments are used up.
    bool next() {
        if (at_ >= arguments_.size()) return false;
        std::string_view argument = arguments_[at_++];
        // Drops the value of the option before. Otherwise, after "--level=5 --threads 4", value()
        // would hand the old 5 to --threads.
        inline_value_.reset();
        if (!options_ended_ && argument == "--") {
            // The "--" itself is not reported: the call below returns the argument after it, or
            // false if there is none. It recurses at most once, because a second "--" now counts
            // as an ordinary positional argument.
            options_ended_ = true;
            return next();
        }
        // A lone "-" is too short to be an option and counts as positional.
        is_option_ = !options_ended_ && argument.size() > 1 && argument[0] == '-';
        name_ = argument;
        if (is_option_ && argument.starts_with("--")) {
            // Splits at the first '=' only, so "--arg=a=b" is the option --arg with the value
            // "a=b". Short options are not split: "-o=x" keeps that whole text as its name and
            // matches no option.
            if (const auto equals = argument.find('='); equals != std::string_view::npos) {
                name_ = argument.substr(0, equals);
                inline_value_ = std::string(argument.substr(equals + 1));
            }
        }
        return true;
    }

    bool is_option() const { return is_option_; }
    // The argument as typed, with any "=value" part. It reads the element just before at_, so it
    // must be taken before value() moves at_ past a separate value.
    const std::string& text() const { return arguments_[at_ - 1]; }
    std::string_view name() const { return name_; }

    // Returns the "=value" part if there is one, even when it is empty. Otherwise it takes the
    // following argument, whatever it looks like: "--arg --verbose" gives --arg the value
    // "--verbose". That step moves the cursor, so an option should call this once, and next() then
    // carries on after the value.
    std::string value() {
        if (inline_value_) return *inline_value_;
        if (at_ >= arguments_.size()) throw UsageError("option " + std::string(name_) + " needs a value");
        return arguments_[at_++];
    }

    // The "=VALUE" of "--name=VALUE", for an option whose value may be left out.
    const std::optional<std::string>& inline_value() const { return inline_value_; }

    // Called by options that are plain switches, so that "--long=no" is an error and does not
    // quietly switch the option on.
    void refuse_value() const {
        if (inline_value_) throw UsageError("option " + std::string(name_) + " takes no value");
    }

private:
    const std::vector<std::string>& arguments_;
    std::size_t at_ = 1;  // after the subcommand
    bool options_ended_ = false;
    bool is_option_ = false;
    // A view into the argument's text, cut before '=' where the argument was split. It still names
    // the option after value() has moved at_, which lets callers use it in later messages.
    std::string_view name_;
    // Empty when no '=' was given, while "--product=" holds an empty string. The difference
    // decides whether value() takes the next argument.
    std::optional<std::string> inline_value_;
};

// Options people try where they do not belong, and what to use instead; ""
// as the mode matches every subcommand.
struct OptionAdvice {
    std::string_view mode, option, advice;
};
// The first matching row wins, so a row for one subcommand must stand before the row for every
// subcommand with the same option. "exe --version x" thus hears of --app-version, while "data
// --version x" is pointed to the packer's own --version.
constexpr OptionAdvice option_advice[] = {
    {"exe", "--version", "the application's version is --app-version VERSION"},
    {"", "--version", "for the packer's own version run 'zorvex-pack --version' alone"},
    {"", "--help", "for help run 'zorvex-pack --help' alone"},
    {"", "-h", "for help run 'zorvex-pack --help' alone"},
    {"exe", "--sign-password", "a password is never taken on the command line: use --sign-password-file FILE or "
                               "--sign-password-env VARIABLE"},
};

// Reports the option by name(), without its "=value" part. A password typed as
// "--sign-password=..." is therefore not repeated in the message.
[[noreturn]] void refuse_unknown_option(const ArgumentCursor& cursor, std::string_view mode) {
    std::string message = "unknown option '" + std::string(cursor.name()) + "' for " + std::string(mode);
    for (const OptionAdvice& advice : option_advice) {
        if ((advice.mode.empty() || advice.mode == mode) && advice.option == cursor.name()) {
            message += "; " + std::string(advice.advice);
            break;
        }
    }
    throw UsageError(message);
}

// Both limits are allowed values. The error message repeats the option, the limits and the text,
// so callers need no check or message of their own.
int integer_option(std::string_view option, const std::string& text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end must be compared too:
    // "12x" parses as 12 but stops before the x and is refused. Empty text, a leading space or
    // '+', and numbers too large for int are refused as well.
    if (error != std::errc{} || end != text.data() + text.size() || value < lowest || value > highest) {
        throw UsageError("option " + std::string(option) + " needs a whole number from " + std::to_string(lowest) +
                         " to " + std::to_string(highest) + ", not '" + text + "'");
    }
    return value;
}

// The attached-data options that "data" and "exe" share; false when the
// cursor is at none of them.
bool take_pack_option(ArgumentCursor& cursor, PackOptions& options, bool& quiet) {
    const std::string_view name = cursor.name();
    if (name == "--level") {
        options.compression.level = integer_option(name, cursor.value(), min_compression_level(), max_compression_level());
    } else if (name == "--threads") {
        options.compression.threads = static_cast<unsigned>(integer_option(name, cursor.value(), 1, 256));
    } else if (name == "--frame-size") {
        // MiB become bytes by the shift: 8 gives 8388608. The value is widened first because the
        // largest, 4095, gives 4293918720, which does not fit in a 32-bit int. 0 stays 0 and asks
        // for a single frame.
        options.compression.frame_size = std::uint64_t(integer_option(name, cursor.value(), 0, 4095)) << 20;
    } else if (name == "--window-log") {
        options.compression.window_log = integer_option(name, cursor.value(), min_window_log, max_window_log);
    } else if (name == "--long" || name == "--no-checksum" || name == "--trailer" || name == "-q" || name == "--quiet") {
        // One check serves all the switches of this branch, before any of them takes effect. A
        // switch added to the condition above also needs its own line below, or it falls through
        // to the last one and sets quiet.
        cursor.refuse_value();
        if (name == "--long") options.compression.long_distance = true;
        else if (name == "--no-checksum") options.compression.checksum = false;
        else if (name == "--trailer") options.trailer = true;
        else quiet = true;
    } else {
        // Nothing has been taken from the cursor at this point, so the caller can still report the
        // option by its name.
        return false;
    }
    return true;
}

// --sign-contents, or --sign-contents=replace.
ContentSigning content_signing_option(const std::optional<std::string>& value) {
    // A bare --sign-contents. "--sign-contents=" is different: it holds an empty value, which is
    // not "replace", and is refused below.
    if (!value) return ContentSigning::sign;
    if (*value == "replace") return ContentSigning::sign_replacing_broken;
    throw UsageError("--sign-contents takes no value but '=replace', not " + quote(*value));
}

// The signing options of "exe"; false when the cursor is at none of them.
bool take_signing_option(ArgumentCursor& cursor, SigningOptions& signing) {
    // Only records what was given; whether the signing options fit together is checked in
    // parse_exe once all are known. --sign-contents is handed inline_value() and not value(),
    // which without a '=' would swallow the next argument, perhaps the program library.
    const std::string_view name = cursor.name();
    if (name == "--sign-cert") signing.certificate = path_from_utf8(cursor.value());
    else if (name == "--sign-key") signing.key = path_from_utf8(cursor.value());
    else if (name == "--sign-pkcs12") signing.pkcs12 = path_from_utf8(cursor.value());
    else if (name == "--sign-password-file") signing.password_file = path_from_utf8(cursor.value());
    else if (name == "--sign-password-env") signing.password_variable = cursor.value();
    else if (name == "--sign-timestamp") signing.timestamp_url = cursor.value();
    else if (name == "--sign-contents") signing.contents = content_signing_option(cursor.inline_value());
    else return false;
    return true;
}

// The program library, an optional folder and "-o OUTPUT", which "data" and
// "exe" both need.
template <typename Command>
void take_inputs_and_output(Command& command, const std::vector<std::string>& positional,
                            const std::optional<std::string>& output, const std::string& mode,
                            const std::string& output_form) {
    // The first operand is the library and the second, if there is one, the folder. parse_exe
    // relies on this order when it puts in a placeholder for the library.
    if (positional.empty() || positional.size() > 2) {
        throw UsageError(mode + " needs the program library and at most one folder");
    }
    // An empty name, as from an unset shell variable in -o "$OUT", is treated like a missing
    // option.
    if (!output || output->empty()) throw UsageError(mode + " needs an output file: -o " + output_form);
    command.library = path_from_utf8(positional[0]);
    if (positional.size() == 2) command.folder = path_from_utf8(positional[1]);
    command.output = path_from_utf8(*output);
}

// The one operand of a mode that takes no options.
std::string only_operand(const std::vector<std::string>& arguments, const std::string& mode, const std::string& what) {
    // The cursor is still needed here although no option is accepted: it refuses options with the
    // usual advice, and it lets a file name start with a dash, as in "inspect -- -file".
    std::vector<std::string> positional;
    for (ArgumentCursor cursor(arguments); cursor.next();) {
        if (cursor.is_option()) refuse_unknown_option(cursor, mode);
        positional.push_back(cursor.text());
    }
    if (positional.size() != 1) throw UsageError(mode + " needs exactly one " + what);
    return positional[0];
}

// Operands and options may come in any order, so the loop only collects them. What is missing or
// does not fit together is found afterwards.
DataCommand parse_data(const std::vector<std::string>& arguments) {
    DataCommand command;
    std::vector<std::string> positional;
    std::optional<std::string> output;
    for (ArgumentCursor cursor(arguments); cursor.next();) {
        const std::string_view name = cursor.name();
        if (!cursor.is_option()) {
            positional.push_back(cursor.text());
        } else if (name == "-o" || name == "--output") {
            // A repeated -o replaces the earlier one, so the last one counts.
            output = cursor.value();
        } else if (!take_pack_option(cursor, command.options, command.quiet)) {
            refuse_unknown_option(cursor, "data");
        }
    }
    take_inputs_and_output(command, positional, output, "data", "FILE");
    // Needs the paths that take_inputs_and_output has just filled in. The folder is handed over
    // too, because an output inside it would be among the files to pack.
    refuse_output_clash(command.output, {{"the program library", command.library}}, command.folder);
    return command;
}

// The operand comes back as UTF-8 text and becomes a path here; only_operand has already refused
// options and a wrong number of files.
InspectCommand parse_inspect(const std::vector<std::string>& arguments) {
    return InspectCommand{path_from_utf8(only_operand(arguments, "inspect", "file"))};
}

IconCommand parse_icon(const std::vector<std::string>& arguments) {
    std::vector<std::string> positional;
    std::optional<std::string> output;
    for (ArgumentCursor cursor(arguments); cursor.next();) {
        // A chain with one branch per argument: operands first, then the output option, and
        // whatever is left is refused.
        if (!cursor.is_option()) positional.push_back(cursor.text());
        else if (cursor.name() == "-o" || cursor.name() == "--output") output = cursor.value();
        else refuse_unknown_option(cursor, "icon");
    }
    if (positional.size() != 1) throw UsageError("icon needs exactly one input image");
    if (!output || output->empty()) throw UsageError("icon needs an output file: -o FILE.ico");
    IconCommand command{path_from_utf8(positional[0]), path_from_utf8(*output)};
    // Writing over the input image is refused. The icon mode has no folder, hence the empty last
    // argument.
    refuse_output_clash(command.output, {{"the input image", command.input}}, std::nullopt);
    return command;
}

// The value of a version-string option, refused as a usage error naming the option.
std::string version_string_option(std::string_view option, std::string_view kind, const std::string& text) {
    // The check returns a description of the problem or nothing. Wrapping it here puts the option
    // and the quoted text in front, so that a user who gave several texts sees which one is meant.
    if (const auto problem = version_string_problem(kind, text)) {
        throw UsageError(std::string(option) + " " + quote(text) + ": " + *problem);
    }
    return text;
}

AppVersion app_version_option(const std::string& text) {
    // Checked before it is parsed, so parse_app_version gets just those texts that passed
    // app_version_problem.
    if (const auto problem = app_version_problem(text)) throw UsageError("--app-version: " + *problem);
    return parse_app_version(text);
}

// The output, product and assembly options of "exe" and "launcher".
struct OutputAndNames {
    // Optional, so that an option left out can be told from one given an empty value: a missing
    // product has its own message, while an empty one goes on to the product name check.
    std::optional<std::string> output, product, assembly;
};

// False when the cursor is at none of the options OutputAndNames holds.
bool take_output_or_name(ArgumentCursor& cursor, OutputAndNames& given) {
    // Shared by two subcommands, so an option added here appears in both "exe" and "launcher".
    // Repeated options overwrite, and the last one counts.
    const std::string_view name = cursor.name();
    if (name == "-o" || name == "--output") given.output = cursor.value();
    else if (name == "--product") given.product = cursor.value();
    else if (name == "--assembly") given.assembly = cursor.value();
    else return false;
    return true;
}

// The product name and the assembly name, given or derived from it.
void take_names(ApplicationIdentity& identity, const std::string& product, const std::optional<std::string>& assembly) {
    // The product is checked first because the default assembly name is derived from it.
    if (const auto problem = product_name_problem(product)) throw UsageError("--product " + quote(product) + ": " + *problem);
    identity.product = product;
    identity.assembly = assembly ? *assembly : default_assembly_name(product);
    // A derived name passes through the same check as a given one. The message speaks of
    // --assembly in both cases, since that is the option with which the user can choose another
    // name.
    if (const auto problem = assembly_name_problem(identity.assembly)) {
        throw UsageError("--assembly " + quote(identity.assembly) + ": " + *problem);
    }
}

// The fixed arguments travel as UTF-8 and must leave room on the program's
// command line (32767 characters) for its path and the user's arguments.
void check_run_arguments(const std::vector<std::string>& arguments) {
    // Counts UTF-16 units, the measure of a Windows command line, and not UTF-8 bytes.
    std::size_t units = 0;
    for (const std::string& argument : arguments) {
        // The conversion does two jobs: it refuses malformed UTF-8, and its length counts a
        // character above U+FFFF as two units.
        const auto text = utf8_to_utf16(argument);
        if (!text) throw UsageError("--arg " + quote(argument) + ": not valid UTF-8");
        // One more unit for the space that separates it from the next argument: "-x" and "main"
        // count 3 + 5 = 8.
        units += text->size() + 1;
    }
    // A total equal to the limit still passes.
    if (units > max_run_argument_units) {
        throw UsageError("--arg: the fixed arguments take " + std::to_string(units) + " characters; at most " +
                         std::to_string(max_run_argument_units) + " leave room for the user's on a command line");
    }
}

// A DLL's file name, as it stands in an import table.
std::string dll_name_option(const std::string& name) {
    // Both kinds of slash are refused because an import names a DLL without a folder; a value with
    // a path could not match one.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
        throw UsageError("--allow-missing-dll " + quote(name) + ": name a DLL by its file name, as in libfoo-1.dll");
    }
    return name;
}

// Works in two stages. The loop records each option and refuses values that are wrong by
// themselves; the checks after it look at combinations, which can be judged only when all options
// are known. Nothing is packed here: the result is a filled-in command.
ExeCommand parse_exe(const std::vector<std::string>& arguments) {
    ExeCommand command;
    // A reference into the command, so what the loop and take_names store through it is already in
    // the returned value.
    ApplicationIdentity& identity = command.identity;
    std::vector<std::string> positional;
    OutputAndNames given;
    for (ArgumentCursor cursor(arguments); cursor.next();) {
        const std::string_view name = cursor.name();
        // The order of this chain matters at its ends. Operands must be caught first, and
        // take_pack_option stands last because its false means that no group knows the option. The
        // "continue" branches are empty on purpose: the helper in the condition has already stored
        // the value.
        if (!cursor.is_option()) positional.push_back(cursor.text());
        else if (take_output_or_name(cursor, given)) continue;
        else if (name == "--app-version") identity.version = app_version_option(cursor.value());
        else if (name == "--description") identity.description = version_string_option(name, "description", cursor.value());
        else if (name == "--company") identity.company = version_string_option(name, "company name", cursor.value());
        else if (name == "--copyright") identity.copyright = version_string_option(name, "copyright", cursor.value());
        else if (name == "--icon") command.icon = path_from_utf8(cursor.value());
        else if (name == "--kit") command.kit = path_from_utf8(cursor.value());
        else if (name == "--run") command.run = cursor.value();
        else if (name == "--arg") command.run_arguments.push_back(cursor.value());
        else if (name == "--allow-missing-dll") command.allowed_missing_dlls.push_back(dll_name_option(cursor.value()));
        else if (name == "--dll-path") command.dll_path.push_back(path_from_utf8(cursor.value()));
        else if (name == "--add-found-dlls") cursor.refuse_value(), command.add_found_dlls = true;
        else if (name == "--extract-once") cursor.refuse_value(), command.extract_once = true;
        else if (name == "--progress") cursor.refuse_value(), command.progress_window = true;
        else if (take_signing_option(cursor, command.signing)) continue;
        else if (name == "--console") {
            cursor.refuse_value();
            // --console is the one option that sets the subsystem here; without it the command
            // keeps its default.
            command.subsystem = Subsystem::console;
        } else if (!take_pack_option(cursor, command.options, command.quiet)) {
            refuse_unknown_option(cursor, "exe");
        }
    }
    // Checked after the loop so that it holds whichever of the two options came first.
    if (command.progress_window && command.subsystem == Subsystem::console) {
        throw UsageError("--progress and --console exclude each other: the progress window is a window "
                         "launcher's; a console launcher shows its start in its console");
    }
    // Only a program named by --run has fixed arguments; a package with its own library would have
    // nothing to give them to.
    if (!command.run && !command.run_arguments.empty()) {
        throw UsageError("--arg needs --run: the fixed arguments are those of the program it starts");
    }
    // Without any --arg the total is 0 and this passes, so it needs no condition.
    check_run_arguments(command.run_arguments);
    // The option only says what to do with DLLs that are found. Without a folder to search, it
    // would have no effect.
    if (command.add_found_dlls && command.dll_path.empty()) {
        throw UsageError("--add-found-dlls needs --dll-path DIR, the folders to take the DLLs from");
    }
    if (command.run) {
        // With --run the single operand is the folder and not a library, so the count is checked
        // here, before the placeholder below changes it.
        if (positional.size() != 1) throw UsageError("exe --run PROGRAM needs exactly one folder, the application's");
        // The placeholder moves the folder to the second position, where take_inputs_and_output
        // expects it: {"app"} becomes {"", "app"}. That function then sees a valid pair, and
        // command.library is made from the empty text, which is why the clash check below leaves
        // the library out under --run.
        positional.insert(positional.begin(), "");  // no program library: the kit's runner is one
    }
    take_inputs_and_output(command, positional, given.output, "exe", "FILE.exe");
    // Must come before take_names, which is given the product by dereferencing the optional.
    if (!given.product) throw UsageError("exe needs the application's product name: --product NAME");
    take_names(identity, *given.product, given.assembly);
    // Windows drops a trailing dot from a name; a folder made with one anyway
    // (the launcher creates through "\\?\" paths) is one Explorer cannot delete.
    if (command.extract_once && given.product->ends_with('.')) {
        throw UsageError("--product " + quote(*given.product) +
                         ": with --extract-once it names a folder, and may not end in '.'");
    }
    // Checks the signing options as a group, whichever order they came in, before their files are
    // listed below.
    if (const auto problem = signing_options_problem(command.signing)) throw UsageError(*problem);
    // Gathers the files that the output must not overwrite. The signing files are among them, so a
    // mistyped -o cannot replace the user's key or certificate.
    std::vector<NamedInput> inputs = signing_files(command.signing);
    // Under --run the library is just the placeholder and no file of the user's, so it is not
    // compared.
    if (!command.run) inputs.push_back({"the program library", command.library});
    if (command.icon) inputs.push_back({"the icon", *command.icon});
    // Comes last, when the output, the folder and all other inputs have their final paths.
    refuse_output_clash(command.output, inputs, command.folder);
    return command;
}

// Takes fewer options than parse_exe: it calls neither take_pack_option nor take_signing_option,
// since a launcher written here carries no attached data. "--level", for example, is refused as
// unknown.
LauncherCommand parse_launcher(const std::vector<std::string>& arguments) {
    LauncherCommand command;
    std::vector<std::string> positional;
    OutputAndNames given;
    for (ArgumentCursor cursor(arguments); cursor.next();) {
        const std::string_view name = cursor.name();
        if (!cursor.is_option()) positional.push_back(cursor.text());
        else if (take_output_or_name(cursor, given)) continue;
        else if (name == "--icon") command.icon = path_from_utf8(cursor.value());
        else if (name == "--extract-once-spec") command.extract_once_spec = cursor.value();
        else if (name == "--parent-starts-program") cursor.refuse_value(), command.parent_starts_program = true;
        else if (name == "--progress") cursor.refuse_value(), command.progress_window = true;
        else refuse_unknown_option(cursor, "launcher");
    }
    if (positional.size() != 1) throw UsageError("launcher needs exactly one launcher image");
    if (!given.output || given.output->empty()) throw UsageError("launcher needs an output file: -o FILE.exe");
    if (!given.product) throw UsageError("launcher needs the product name: --product NAME");
    // Leaving the option out is fine and keeps the fresh folder per run. Giving it an empty value
    // is refused, so that an unset variable in a build script does not pass unnoticed.
    if (command.extract_once_spec && command.extract_once_spec->empty()) throw UsageError("--extract-once-spec is empty");
    take_names(command.identity, *given.product, given.assembly);
    command.image = path_from_utf8(positional[0]);
    command.output = path_from_utf8(*given.output);
    // Only the icon is compared with the output. The launcher image is left out on purpose,
    // because OUT may be IMAGE itself, and adding it here would refuse that use.
    if (command.icon) refuse_output_clash(command.output, {{"the icon", *command.icon}}, std::nullopt);
    return command;
}

}  // namespace

// "--help" and "--version" act only as the whole request ("SUBCOMMAND
// --help" included); anywhere else they are options like any other, so that
// a mistyped option never turns a packaging run into a silent success.
Command parse_command_line(const std::vector<std::string>& arguments) {
    // Also guards the access to the first element below.
    if (arguments.empty()) throw UsageError("no subcommand given");
    const std::string& subcommand = arguments[0];
    if (subcommand == "help" || subcommand == "--help" || subcommand == "-h" || subcommand == "--version") {
        // Refuses "--version exe" and the like, so that a command with words in the wrong order
        // does not print a version and end as if it had done its work.
        if (arguments.size() > 1) throw UsageError("'" + subcommand + "' stands alone: nothing may follow it");
        // Both sides are wrapped in Command because the two structs are different types, and the
        // conditional operator needs a common one.
        return subcommand == "--version" ? Command{VersionCommand{}} : Command{HelpCommand{}};
    }
    // Exactly two arguments: "exe --help" shows the help, while "exe --help app.dll" goes on to
    // parse_exe and is refused with advice. This stands before the subcommand is looked at, so a
    // mistyped one followed by --help still gets the help. "exe --version" is not covered and is
    // refused with advice too.
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h")) return HelpCommand{};
    // The parsers get the whole list, subcommand included; ArgumentCursor skips it by starting at
    // index 1. Passing a list without it would lose the first real argument.
    if (subcommand == "data") return parse_data(arguments);
    if (subcommand == "inspect") return parse_inspect(arguments);
    if (subcommand == "icon") return parse_icon(arguments);
    if (subcommand == "exe") return parse_exe(arguments);
    if (subcommand == "launcher") return parse_launcher(arguments);
    // The comparisons above are exact and case-sensitive, so "Exe" or an empty first argument ends
    // here.
    throw UsageError("unknown subcommand '" + subcommand + "'");
}

std::string help_text() {
    // The raw string is interrupted twice to insert the zstd level limits, which come from the
    // same functions that take_pack_option checks against. The other limits, such as 10 to 27 for
    // --window-log, are plain text and must be changed by hand together with the checks. Inside
    // the text a closing parenthesis directly followed by a double quote would end the string
    // early.
    return std::string(program_version) + R"( - packs an application for the zorvex launcher

Usage:
  zorvex-pack exe --run PROGRAM.exe FOLDER -o OUT.exe --product NAME [options]
  zorvex-pack exe LIBRARY [FOLDER] -o OUT.exe --product NAME [options]
  zorvex-pack data LIBRARY [FOLDER] -o OUT [options]
  zorvex-pack inspect FILE
  zorvex-pack icon IMAGE.png|IMAGE.ico -o OUT.ico
  zorvex-pack launcher IMAGE -o OUT.exe --product NAME [options]
  zorvex-pack --help | --version

exe       Packages an application as one Windows executable, OUT.exe: a copy
          of the launcher kit's prebuilt launcher with the attached data of
          LIBRARY and FOLDER (as "data" writes it) as resource 27, the icon,
          version information naming the product, and a manifest naming the
          assembly. Needs only the kit: no compiler or other tool runs (but
          osslsigncode for signing). OUT.exe appears only once complete.
  --run PROGRAM.exe  package FOLDER as it is: OUT.exe starts PROGRAM.exe
                     (a 64-bit x86 Windows program, named relative
                     to FOLDER) from the unpacked files with the user's
                     arguments and ends with its exit status; the kit's
                     ready program library (the runner), which does the
                     same, is the first entry; no LIBRARY is given
  --product NAME     product name, shown by Windows and given to {PRODUCT}:
                     1 to 64 characters of any script (UTF-8), no control
                     characters, none of < > : " / \ | ? *, no space at
                     either end (required)
  --app-version V    the application's version: 1 to 4 numbers, each 0 to
                     65535, missing ones 0 (default 1.0.0.0); it goes into
                     the version information, the manifest, {VERSION}
                     ("2.3.1-2.3.1.0") and the file names derived from the
                     product ("NAME_2.3.1.exe")
  --description TEXT the file description Windows shows, in Task Manager
                     too (default: "NAME_1.0.0.exe", with the version)
  --company TEXT     CompanyName in the version information (only if given)
  --copyright TEXT   LegalCopyright in the version information (only if
                     given); these three texts: 1 to 1024 characters (UTF-8),
                     no control characters
  --arg TEXT         with --run: an argument PROGRAM.exe always gets before
                     the user's (repeatable, in order); "{APP_DIR}" in TEXT
                     stands for the folder the package unpacks into, as in
                     --arg {APP_DIR}\main.lua. Stored in the attached data
                     beside the program's name, quoted as the launcher
                     quotes every argument
  --console          a console launcher: started from a console it shares
                     it, and the shell waits for it (default: a window
                     launcher, which opens no console of its own); needed
                     for a console PROGRAM.exe of --run
  --assembly NAME    manifest assembly name: letters, digits, '.', '-', '_'
                     (default: "Zorvex." and the product name, with every
                     run of other characters replaced by "_")
  --icon FILE        the application icon, as for "icon" (default: the
                     kit's default icon)
  --allow-missing-dll NAME
                     accept an imported DLL that is neither in the package
                     nor part of Windows, where the users' machines have it
                     (repeatable). Before any work, exe follows the imports
                     of every program and DLL (.exe .dll .pyd .ocx .cpl .ax
                     .node) and refuses a DLL or function the package lacks
                     and Windows does not ship, a DLL built for another
                     machine than its importer, and a DLL that the program
                     started first needs at its start but that lies only in
                     another folder; a delay-loaded one, one that another
                     program needs from another folder, and a program or
                     DLL of another machine that nothing imports are
                     warned of
  --dll-path DIR     look for the DLLs the package lacks in DIR (repeatable,
                     searched in order), and for the DLLs those import:
                     exe refuses the package naming each DLL found with
                     its folder, all at once. The MinGW-w64 runtime lies in
                     /usr/lib/gcc/x86_64-w64-mingw32/12-posix and
                     /usr/x86_64-w64-mingw32/lib on Debian 12, in
                     C:\msys64\mingw64\bin or C:\msys64\ucrt64\bin in MSYS2
  --add-found-dlls   with --dll-path: pack the DLLs found there, each beside
                     the program that needs it (the folders stay as they are)
  --kit DIR          the launcher kit (default: $ZORVEX_KIT, else
                     <dir of zorvex-pack>/../lib/zorvex)
  --extract-once     unpack on the first start only, into
                     %LOCALAPPDATA%\PRODUCT\VERSION_DIGEST (DIGEST: from
                     the attached data), and run the application from there
                     in the launcher's own process; later starts only check
                     that each file is there at its size. Nothing is deleted
                     at exit, and each new build adds a folder. The entry
                     name .zorvex-manifest is kept for the list of files.
  --progress         a start that has not reached the application within
                     0.4 s shows a small window with the icon, "Starting
                     NAME..." and the unpacking's progress, until the
                     application is ready for input (at most 10 s after
                     it started); its Cancel button stops the start and
                     leaves nothing. Window launchers only (not with
                     --console)
  --sign-cert FILE --sign-key FILE, or --sign-pkcs12 FILE
                     sign OUT.exe (Authenticode, SHA-256) with osslsigncode
                     as the last step: a PEM certificate (chain) and its
                     key, or both in one PKCS#12 file
  --sign-password-file FILE, --sign-password-env VARIABLE
                     the key's password, from the first line of FILE or
                     from VARIABLE (never on the command line)
  --sign-timestamp URL
                     an RFC 3161 time-stamping server, so the signature
                     outlives the certificate (asked up to 3 times)
  --sign-contents[=replace]
                     with a --sign option: sign every program and DLL the
                     package unpacks (.exe .dll .pyd .ocx .cpl .ax .node,
                     the program library and the runner too) with the same
                     certificate before compression, in work copies; one
                     signed already is kept as it is, one whose signature
                     does not verify is refused, or with =replace signed
                     anew
  -o, --output, --level, --threads, --frame-size, --window-log, --long,
  --no-checksum, --trailer, -q:
                     as for "data"
          With SOURCE_DATE_EPOCH set (seconds since 1970), the image's time
          stamp and every signature's signing time are that time, and the
          same input gives byte-identical packages (without a time-stamping
          server); otherwise they are the time of packaging.

data      Writes the launcher's attached data (the content of its resource
          RT_RCDATA 27) to OUT. LIBRARY is the program library, a 64-bit x86
          DLL exporting run_code; it becomes the first entry, under its file
          name. Every file under FOLDER follows, named by its path relative to
          FOLDER, in UTF-16 code unit order. Symbolic links are followed.
          Empty folders cannot be stored and are dropped with a warning.
          Before writing anything the input is checked, and refused, for what
          the launcher cannot handle: a LIBRARY that is not such a DLL, names
          Windows cannot create (reserved devices like NUL, characters such as
          < > : " \ | ? *, a trailing dot or space, invalid UTF-8), names over
          1023 UTF-16 units (512 for LIBRARY), names that differ only in
          letter case, special files, link loops, dangling links and
          unreadable files. OUT appears only once complete; it may not be
          an input or lie inside FOLDER (a usage error).
  -o, --output OUT   file to write (required)
  --level N          zstd level, )" +
           std::to_string(min_compression_level()) + " to " + std::to_string(max_compression_level()) +
           R"( (default 19)
  --threads N        compression threads (default: one per CPU); the
                     output is the same for any number
  --frame-size MIB   decoded MiB per zstd frame, which the launcher decodes
                     on two cores (default: one frame below 32 MiB of data,
                     else two even frames per 128 MiB, about 1 % larger
                     than one frame and unpacked in about half the time);
                     smaller frames cost size (8 MiB: some 5 % on 100 MB)
                     for more cores. 0 writes one frame without the entry
                     table: the smallest output, unpacked on one core
                     through a 128 KiB buffer
  --window-log N     zstd windows of 2^N bytes, 10 to 27 (default: the
                     level's own, at most 2^23 in frames); each decoder
                     holds one: 2^23 allows two decoders in the launcher's
                     20 MiB, 2^20 ten, and smaller windows cost size (2^20
                     in 8 MiB frames, the previous default: 19 % on 100 MB)
  --long             long-distance matching with windows up to 128 MiB,
                     as large as each frame: smaller output where files
                     repeat far apart, slower packing, and the launcher
                     then holds one such window, decoding on one core
  --no-checksum      leave out the zstd content checksum
  --trailer          end with the 11-byte trailer holding (length - 8)
  -q, --quiet        no progress, warnings or summary on stderr

inspect   Lists the entries of attached data, or of the resource 27 of a
          launcher .exe, and checks that it decodes cleanly to its end marker.
          For framed data it lists each data frame with its window and the
          files it holds, and the memory a start's decoders will need.
          Lists the programs and DLLs among them, each signed or not, by
          whom, and whether its signature verifies (one that does not is a
          problem).

icon      Writes the icon form the launcher carries: one 256 x 256 image at
          32 bits per pixel as a bitmap (BGRA pixels and an AND mask with a
          1 bit for each fully transparent pixel), 270,398 bytes. A PNG must
          be square; any other size than 256 x 256 is scaled. From an .ico
          the 256 x 256 image is taken, stored as a 32-bit bitmap or as PNG;
          its other images are left out.
  -o, --output OUT   file to write (required)

launcher  Writes a launcher without attached data, for a project's own build:
          the product name, the resources and the settings below into a copy
          of IMAGE, a launcher image of the kit (OUT may be IMAGE itself).
  --product NAME, --assembly NAME, --icon FILE
                     as for "exe" (without --icon: no icon)
  --extract-once-spec SPEC
                     an extract-once launcher unpacking into the folder SPEC
                     names (default: a fresh folder per run, "{TEMP}\onefile_{PID}_{TIME}")
  --parent-starts-program
                     the parent starts the program that attached data made
                     by "exe --run" names, in place of a child copy
  --progress         as for "exe"

Exit status:
  0  success (inspect: the data decodes cleanly)
  1  invalid input: refused or unreadable input, or inspect found a problem
  2  usage error, also a product or assembly name "exe" cannot use
  3  the output could not be written
  4  internal error (compression library failure, out of memory)
  5  exe, launcher: the launcher kit is missing, damaged or from another
     version of zorvex-pack, or osslsigncode is missing or failed
  128+N  interrupted by signal N (SIGINT, SIGTERM, SIGHUP): the running tool
     is stopped and nothing the run made is left behind
  0xC000013A  on Windows, the same for Ctrl+C, Ctrl+Break or the console
     closing
)";
}

}  // namespace zorvex
