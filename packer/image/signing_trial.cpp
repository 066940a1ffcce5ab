// osslsigncode reports a signing mistake in its own words followed by
// OpenSSL's error queue; the first words name the input at fault, and a PEM
// key says itself whether it is encrypted.
#include "image/signing_trial.h"

#include <algorithm>
#include <string_view>

#include "base/errors.h"
#include "base/text.h"
#include "kit/launcher_kit.h"
#include "platform/file_reader.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

bool says(const std::string& output, std::string_view words) { return output.find(words) != std::string::npos; }

// A PEM private key encrypted with a password, in either form OpenSSL writes.
bool is_encrypted_pem_key(const fs::path& key) {
    try {
        FileReader file(key);
        const auto head = file.read_exact(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 4096)));
        const std::string text(head.begin(), head.end());
        return says(text, "-----BEGIN ENCRYPTED PRIVATE KEY-----") || says(text, "Proc-Type: 4,ENCRYPTED");
    } catch (const InputError&) {
        return false;
    }
}

bool has_password(const SigningOptions& options) { return options.password_file || options.password_variable; }

const char* const give_password = "give its password with --sign-password-file or --sign-password-env";

}  // namespace

std::optional<std::string> signing_mistake(const SigningOptions& options, const std::string& output) {
    if (options.pkcs12 && says(output, "Failed to parse PKCS#12 file")) {
        return "the PKCS#12 file " + quote(*options.pkcs12) + " cannot be opened: " +
               (has_password(options) ? "the password given does not open it, or it is not a PKCS#12 file"
                                      : std::string("it is not a PKCS#12 file, or it needs a password: ") + give_password);
    }
    if (options.key && says(output, "Failed to decode private key file")) {
        const std::string key = "the signing key " + quote(*options.key);
        if (is_encrypted_pem_key(*options.key)) {
            return has_password(options) ? key + " cannot be opened with the password given"
                                         : key + " is encrypted: " + give_password;
        }
        return key + " cannot be read as a private key (PEM or DER)" +
               (has_password(options) ? ", or the password given does not open it" : "");
    }
    if (options.certificate && (says(output, "No certificate found") || says(output, "Failed to read certificate"))) {
        return "the signing certificate " + quote(*options.certificate) + " holds no certificate (PEM or DER X.509)";
    }
    if (options.certificate && says(output, "consistency of a private key")) {
        return "the signing key " + quote(*options.key) + " does not belong to the certificate " +
               quote(*options.certificate) + ": their public keys differ";
    }
    return std::nullopt;
}

void try_signing(const SigningOptions& options, const fs::path& work, const fs::path& sample_image) {
    SigningOptions offline = options;
    offline.timestamp_url.reset();  // the server is asked once, for the package
    // A folder of its own, gone afterwards: the real signing finds the work
    // directory as it was.
    const fs::path trial = work / "signing-trial";
    std::error_code error;
    if (!fs::create_directory(trial, error)) throw OutputError("cannot create " + quote(trial) + ": " + error.message());
    // A copy, so that the tool reads and writes nothing but the work directory.
    if (!fs::copy_file(sample_image, trial / "unsigned.exe", error)) {
        throw OutputError("cannot copy " + quote(sample_image) + " into " + quote(trial) + ": " + error.message());
    }
    try {
        sign_image(offline, trial, "trial", std::nullopt, trial / "unsigned.exe", trial / "signed.exe");
    } catch (const ToolchainError& failure) {
        if (const auto mistake = signing_mistake(options, failure.what())) throw InputError("signing: " + *mistake);
        throw;
    }
    fs::remove_all(trial, error);
}

}  // namespace zorvex
