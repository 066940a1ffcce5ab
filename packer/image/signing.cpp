// osslsigncode's command line, built so that the password never appears on
// it, where other users could read it, nor in any file: osslsigncode reads
// it from the pipe run_tool hands it.
#include "image/signing.h"

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "cli/command_line.h"
#include "platform/file_reader.h"
#include "platform/platform.h"
#include "platform/tool_process.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

constexpr const char* signing_tool = "osslsigncode";
// A time-stamping server is asked this often, with a pause of 1 s, then 2 s.
constexpr int timestamp_attempts = 3;

fs::path signing_tool_path() {
    if (auto found = find_program_on_path(signing_tool)) return *found;
    throw ToolchainError(std::string(signing_tool) +
                         " not found on PATH; it signs the package. Install it (Debian package osslsigncode; on "
                         "Windows put osslsigncode.exe on PATH), or package without the --sign options and sign "
                         "the package afterwards, for instance with the Windows SDK's signtool: signtool sign "
                         "/fd SHA256 /f CERT.pfx OUT.exe");
}

std::string absolute_text(const fs::path& path) { return path_text(fs::absolute(path)); }

}  // namespace

std::vector<NamedInput> signing_files(const SigningOptions& options) {
    std::vector<NamedInput> files;
    for (const auto& [role, file] :
         {std::pair{"the signing certificate", options.certificate}, std::pair{"the signing key", options.key},
          std::pair{"the PKCS#12 file", options.pkcs12}, std::pair{"the password file", options.password_file}}) {
        if (file) files.push_back({role, *file});
    }
    return files;
}

std::optional<std::string> signing_options_problem(const SigningOptions& options) {
    if (options.pkcs12 && (options.certificate || options.key)) {
        return "--sign-pkcs12 holds the certificate and the key: give it alone, or --sign-cert with --sign-key";
    }
    if (options.certificate.has_value() != options.key.has_value()) {
        return "--sign-cert and --sign-key go together";
    }
    if (options.password_file && options.password_variable) {
        return "give the key's password once: --sign-password-file or --sign-password-env";
    }
    if (!options.enabled() && options.contents != ContentSigning::off) {
        return "--sign-contents signs with the package's certificate: give --sign-cert and --sign-key, or "
               "--sign-pkcs12";
    }
    if (!options.enabled() && (options.password_file || options.password_variable || options.timestamp_url)) {
        return "--sign-password-file, --sign-password-env and --sign-timestamp need --sign-cert and --sign-key, or "
               "--sign-pkcs12";
    }
    return std::nullopt;
}

void check_signing_inputs(const SigningOptions& options) {
    if (!options.enabled()) return;
    // Opening each file now names one that cannot be read before any work.
    for (const NamedInput& file : signing_files(options)) FileReader{file.path};
    if (options.password_variable) {
        const auto password = environment_variable(options.password_variable->c_str());
        if (!password) throw UsageError("--sign-password-env " + *options.password_variable + ": that variable is not set");
        if (password->size() > max_secret_bytes) {
            throw UsageError("--sign-password-env " + *options.password_variable + ": the password is " +
                             std::to_string(password->size()) + " bytes long; osslsigncode reads at most " +
                             std::to_string(max_secret_bytes));
        }
    }
    signing_tool_path();
}

void sign_image(const SigningOptions& options, const fs::path& work, const std::string& description,
                std::optional<std::uint32_t> signing_time, const fs::path& image, const fs::path& signed_image) {
    std::vector<std::string> command = {path_text(signing_tool_path()), "sign"};
    if (options.pkcs12) {
        command.insert(command.end(), {"-pkcs12", absolute_text(*options.pkcs12)});
    } else {
        command.insert(command.end(), {"-certs", absolute_text(*options.certificate), "-key", absolute_text(*options.key)});
    }
    std::optional<std::string> password;
    if (options.password_file) {
        command.insert(command.end(), {"-readpass", absolute_text(*options.password_file)});
    } else if (options.password_variable) {
        password = environment_variable(options.password_variable->c_str()).value_or("");
        command.insert(command.end(), {"-readpass", secret_input_name});
    }
    command.insert(command.end(), {"-h", "sha256", "-n", description});
    if (options.timestamp_url) command.insert(command.end(), {"-ts", *options.timestamp_url});
    if (signing_time) command.insert(command.end(), {"-time", std::to_string(*signing_time)});
    command.insert(command.end(), {"-in", absolute_text(image), "-out", absolute_text(signed_image)});
    for (int attempt = 1;; ++attempt) {
        try {
            run_tool(command, work, password);
            return;
        } catch (const ToolFailure& failure) {
            if (!options.timestamp_url || failure.output.find("timestamping failed") == std::string::npos) throw;
            if (attempt == timestamp_attempts) {
                throw ToolchainError("signing: the time-stamping server " + quote(*options.timestamp_url) +
                                     " did not answer (asked " + std::to_string(attempt) + " times): " +
                                     tool_message(failure.output));
            }
        }
        // osslsigncode overwrites no file, and may have left one behind.
        std::error_code ignored;
        fs::remove(signed_image, ignored);
        std::this_thread::sleep_for(std::chrono::seconds(attempt));
    }
}

std::string tool_message(const std::string& output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // OpenSSL's queue: "40A037D2487F0000:error:1E08010C:...".
        const std::size_t colon = line.find(":error:");
        const bool queued = colon != std::string::npos && colon > 0 &&
                            line.find_first_not_of("0123456789ABCDEFabcdef") == colon;
        if (!line.empty() && !queued && line != "Failed") return line;
    }
    return "it failed without saying why";
}

}  // namespace zorvex
