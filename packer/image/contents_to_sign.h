// Which files of a package --sign-contents signs: every program and DLL
// that Windows checks when it loads them, decided before any is signed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "image/signing.h"
#include "input/pack_input.h"

namespace zorvex {

struct ContentsToSign {
    std::vector<std::size_t> entries;  // of PackInput::entries, in order
    std::size_t kept_signed = 0;       // signed already, and kept byte for byte
    std::vector<std::string> warnings;
};

// The first entry (the program library or the runner), `program` (the
// program --run starts; empty without it) and every file whose name has an
// extension the DLL check follows and that is a Windows program or DLL (not
// a driver; a file of such a name that is not an image is data). One whose
// signature verifies is kept; one signed with an algorithm that cannot be
// checked is kept with a warning. Throws InputError naming the file for an
// image too damaged to sign (cut short, no entry for a certificate table)
// and, unless `mode` replaces them, for a signature that does not verify.
ContentsToSign contents_to_sign(const PackInput& input, ContentSigning mode, const std::u16string& program);

}  // namespace zorvex
