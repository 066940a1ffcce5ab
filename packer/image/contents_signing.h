// Signing the files --sign-contents picked: each a work copy, signed by an
// osslsigncode of its own, as many at once as there are cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/signing.h"
#include "input/pack_input.h"

namespace zorvex {

// Signs a copy of each of `entries` of `input` under `work` (which takes the
// copies, signed and unsigned, and the tools' files) and points the entry at
// the signed copy; the files given are only read. `threads` 0 means one per
// core. Throws InputError naming the file and osslsigncode's message when
// the tool fails on one; the files signed so far are left in `work`, which
// the caller removes. Time-stamping failures and a tool that cannot start
// are ToolchainErrors, as for sign_image.
void sign_contents(PackInput& input, const std::vector<std::size_t>& entries, const SigningOptions& options,
                   const std::filesystem::path& work, const std::string& description,
                   std::optional<std::uint32_t> signing_time, unsigned threads);

}  // namespace zorvex
