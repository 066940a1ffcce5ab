// What Windows shows of a packaged application: product, version, description
// and the optional company and copyright, and the texts derived from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex {

// Four numbers, each 0 to 65535; "2.3.1" is 2.3.1.0.
using AppVersion = std::array<std::uint16_t, 4>;

inline constexpr AppVersion default_app_version = {1, 0, 0, 0};

// Why `text` cannot be an application version (1 to 4 dot-separated whole
// numbers, each 0 to 65535), or nothing when it can.
std::optional<std::string> app_version_problem(std::string_view text);

// The version in `text`, which app_version_problem accepts.
AppVersion parse_app_version(std::string_view text);

struct ApplicationIdentity {
    std::string product;   // UTF-8
    std::string assembly;  // ASCII
    AppVersion version = default_app_version;
    std::optional<std::string> description;  // UTF-8; derived when not given
    std::optional<std::string> company;      // UTF-8; only when given
    std::optional<std::string> copyright;    // UTF-8; only when given
};

// "2.3.1.0": the version strings and the manifest's version.
std::string full_version(const AppVersion& version);
// "2.3.1-2.3.1.0": the VERSION text.
std::string version_text(const AppVersion& version);
// "<product>_2.3.1": the InternalName; with ".exe" the OriginalFilename.
std::string internal_name(const ApplicationIdentity& identity);
// The given description, else the OriginalFilename.
std::string file_description(const ApplicationIdentity& identity);

}  // namespace zorvex
