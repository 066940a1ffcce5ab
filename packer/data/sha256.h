// SHA-256 (FIPS 180-4) of a file, for names that must differ whenever the
// content does.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorvex {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// Throws InputError when the file cannot be read.
Sha256Digest sha256_of_file(const std::filesystem::path& path);
std::string hex(const Sha256Digest& digest, std::size_t bytes);

}  // namespace zorvex
