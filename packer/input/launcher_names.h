// Product and assembly names and the other texts of a packaged application:
// what the launcher's version strings, manifest and PRODUCT text can carry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex {

inline constexpr std::size_t max_product_name_length = 64;       // characters
inline constexpr std::size_t max_assembly_name_length = 128;
inline constexpr std::size_t max_version_string_length = 1024;   // characters

// Why `name` (UTF-8) cannot be a product name, or nothing when it can.
std::optional<std::string> product_name_problem(std::string_view name);

// Why `name` cannot be a manifest assembly name, or nothing when it can.
std::optional<std::string> assembly_name_problem(std::string_view name);

// Why `text` (UTF-8) cannot be the version string `kind` ("description",
// "company name", ...), or nothing when it can.
std::optional<std::string> version_string_problem(std::string_view kind, std::string_view text);

// "Zorvex.<product>" with every run of characters an assembly name cannot
// hold (non-ASCII ones included) replaced by "_"; valid for every valid
// product name.
std::string default_assembly_name(std::string_view product);

}  // namespace zorvex
