// osslsigncode's command line, built so that the password never appears on
// it, where other users could read it: osslsigncode reads it from a file.
#include "image/signing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/command_line.h"
#include "base/errors.h"
#include "platform/file_reader.h"
#include "kit/launcher_kit.h"
#include "base/text.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

constexpr const char* signing_tool = "osslsigncode";

fs::path signing_tool_path() {
    if (auto found = find_program_on_path(signing_tool)) return *found;
    throw ToolchainError(std::string(signing_tool) + " not found on PATH; it signs the package (Debian package osslsigncode)");
}

void write_private_file(const fs::path& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw OutputError("cannot create " + quote(path) + ": " + std::strerror(errno));
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (close(fd) != 0 || !written) throw OutputError("cannot write " + quote(path));
}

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
    if (options.password_variable && !std::getenv(options.password_variable->c_str())) {
        throw UsageError("--sign-password-env " + *options.password_variable + ": that variable is not set");
    }
    signing_tool_path();
}

void sign_image(const SigningOptions& options, const fs::path& work, const std::string& description,
                std::optional<std::uint32_t> signing_time, const fs::path& image, const fs::path& signed_image) {
    std::vector<std::string> command = {signing_tool_path().string(), "sign"};
    if (options.pkcs12) {
        command.insert(command.end(), {"-pkcs12", fs::absolute(*options.pkcs12).string()});
    } else {
        command.insert(command.end(), {"-certs", fs::absolute(*options.certificate).string(), "-key",
                                       fs::absolute(*options.key).string()});
    }
    if (options.password_file) {
        command.insert(command.end(), {"-readpass", fs::absolute(*options.password_file).string()});
    } else if (options.password_variable) {
        const fs::path password = work / "signing-password";
        write_private_file(password, std::getenv(options.password_variable->c_str()));
        command.insert(command.end(), {"-readpass", password.string()});
    }
    command.insert(command.end(), {"-h", "sha256", "-n", description});
    if (options.timestamp_url) command.insert(command.end(), {"-ts", *options.timestamp_url});
    if (signing_time) command.insert(command.end(), {"-time", std::to_string(*signing_time)});
    command.insert(command.end(), {"-in", fs::absolute(image).string(), "-out", fs::absolute(signed_image).string()});
    run_tool(command, work);
}

}  // namespace zorvex
