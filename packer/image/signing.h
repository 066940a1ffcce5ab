// Authenticode signing of a packaged launcher with osslsigncode, as the last
// step of `exe`: the output appears only once signed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/output_clash.h"

namespace zorvex {

// --sign-contents: the package's programs and DLLs signed too, each in a
// work copy; a signature that does not verify is refused, or with
// "=replace" signed anew.
enum class ContentSigning { off, sign, sign_replacing_broken };

struct SigningOptions {
    std::optional<std::filesystem::path> certificate;  // PEM, with --sign-key
    std::optional<std::filesystem::path> key;
    std::optional<std::filesystem::path> pkcs12;        // certificate and key in one file
    std::optional<std::filesystem::path> password_file;
    std::optional<std::string> password_variable;       // name of an environment variable
    std::optional<std::string> timestamp_url;            // an RFC 3161 time-stamping server
    ContentSigning contents = ContentSigning::off;

    bool enabled() const { return certificate || key || pkcs12; }
};

// The files the options name, for the check that -o is none of them.
std::vector<NamedInput> signing_files(const SigningOptions& options);

// What is wrong with this combination of options, for a usage error.
std::optional<std::string> signing_options_problem(const SigningOptions& options);

// Before any work: the files can be read, the password variable is set and
// osslsigncode is on PATH. Throws InputError, UsageError or ToolchainError.
void check_signing_inputs(const SigningOptions& options);

// Signs `image` into `signed_image`, running osslsigncode in `work`; a
// password from the environment reaches it through a pipe.
// `signing_time` fixes the signature's time, for reproducible packages.
// A time-stamping server that does not answer is asked again, twice, after
// a pause; then a ToolchainError says so in one line. Other failures throw
// ToolFailure (platform/tool_process.h).
void sign_image(const SigningOptions& options, const std::filesystem::path& work, const std::string& description,
                std::optional<std::uint32_t> signing_time, const std::filesystem::path& image,
                const std::filesystem::path& signed_image);

// The line of a failed osslsigncode's output that says what went wrong,
// without OpenSSL's error queue.
std::string tool_message(const std::string& output);

}  // namespace zorvex
