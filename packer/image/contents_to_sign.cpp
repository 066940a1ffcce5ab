// Headers are read for every candidate, whole files only for those signed
// already (their signature is checked against their bytes).
#include "image/contents_to_sign.h"

#include "base/errors.h"
#include "base/text.h"
#include "image/authenticode.h"
#include "image/pe_image.h"
#include "input/dll_closure.h"
#include "platform/file_reader.h"

namespace zorvex {
namespace {

// The size is tested first, so a file of fewer than two bytes is simply no image and is never
// read.
bool starts_as_image(FileReader& file) {
    return file.size() >= 2 && file.read_exact(0, 2) == std::vector<unsigned char>{'M', 'Z'};
}

bool windows_subsystem(const PeImage& image) {
    return image.subsystem() == subsystem_windows_gui || image.subsystem() == subsystem_windows_console;
}

}  // namespace

// Each entry passes the cheap filters first (name, first two bytes, subsystem), then the signature
// check. The first unusable file ends the whole plan with an exception, so a caller never gets
// half a plan.
ContentsToSign contents_to_sign(const PackInput& input, ContentSigning mode, const std::u16string& program) {
    ContentsToSign plan;
    for (std::size_t i = 0; i < input.entries.size(); ++i) {
        const PackEntry& entry = input.entries[i];
        if (entry.content) continue;  // made by the packer
        // These two skip the filters on name, MZ and subsystem: if one is not a usable image, that
        // must surface as an error, not as a file quietly left unsigned.
        const bool loaded_for_sure = i == 0 || entry.name == program;
        if (!loaded_for_sure && !has_module_extension(utf16_to_utf8(entry.name))) continue;
        FileReader file(entry.source);
        if (!loaded_for_sure && !starts_as_image(file)) continue;
        const std::string name = quote(entry.source);
        const PeImage image(file);
        if (!loaded_for_sure && !windows_subsystem(image)) continue;
        // Tested before the signature, so a truncated file is reported as cut short and not as one
        // whose signature fails. Headers describing 5000 bytes in a file of 4096 are refused; a
        // file longer than described passes.
        if (image.described_file_size() > file.size()) {
            throw InputError(name + ": cannot be signed: it is cut short (its headers describe " +
                             std::to_string(image.described_file_size()) + " bytes, the file has " +
                             std::to_string(file.size()) + ")");
        }
        const SignatureCheck signature = check_signature(file);
        switch (signature.state) {
            case SignatureCheck::State::not_signed:
                if (!signature.room_for_signature) {
                    throw InputError(name + ": cannot be signed: its headers have no entry for a certificate table");
                }
                // Indexes are added in rising order, so the plan follows the package's order.
                plan.entries.push_back(i);
                break;
            case SignatureCheck::State::verified:
                ++plan.kept_signed;
                break;
            // Counted as kept just like a verified one; only the warning tells the two apart.
            case SignatureCheck::State::not_checked:
                ++plan.kept_signed;
                plan.warnings.push_back(name + " is signed by " + quote(signature.signer) + ", but " +
                                        signature.reason + ": it is packed as it is, unchecked");
                break;
            case SignatureCheck::State::does_not_verify:
                // Only the replacing mode gets past this, and the file then joins the unsigned
                // ones to be signed.
                if (mode != ContentSigning::sign_replacing_broken) {
                    throw InputError(name + ": its signature" +
                                     (signature.signer.empty() ? "" : " by " + quote(signature.signer)) +
                                     " does not verify: " + signature.reason +
                                     "; --sign-contents=replace signs it anew with your certificate");
                }
                plan.entries.push_back(i);
                break;
            case SignatureCheck::State::not_an_image:
                throw InputError(name + ": cannot be signed: its headers are not those of a PE image");
        }
    }
    return plan;
}

}  // namespace zorvex
