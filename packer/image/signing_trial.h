// A trial signing before any work, so that a signing mistake is found in a
// second and told in one line, not after the packing in OpenSSL's words.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "image/signing.h"

namespace zorvex {

// Signs `sample_image` (the kit's launcher image) into `work` as the package
// will be signed, but without a time-stamping server. Throws InputError with
// one line naming the input at fault (a password that does not open the key,
// a key of another certificate, a file that is not what its option says);
// ToolchainError, as sign_image, for a failure no input explains.
void try_signing(const SigningOptions& options, const std::filesystem::path& work,
                 const std::filesystem::path& sample_image);

// What osslsigncode's `output` of a failed signing says is wrong with the
// inputs, as one line; nothing when it names no input at fault.
std::optional<std::string> signing_mistake(const SigningOptions& options, const std::string& output);

}  // namespace zorvex
