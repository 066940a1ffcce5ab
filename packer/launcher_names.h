// Product and assembly names of a packaged application: what the launcher's
// version strings, manifest and PRODUCT text can carry unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex {

inline constexpr std::size_t max_product_name_length = 64;
inline constexpr std::size_t max_assembly_name_length = 128;

// Why `name` cannot be a product name, or nothing when it can.
std::optional<std::string> product_name_problem(std::string_view name);

// Why `name` cannot be a manifest assembly name, or nothing when it can.
std::optional<std::string> assembly_name_problem(std::string_view name);

// "Zorvex.<product>" with every run of characters an assembly name cannot
// hold replaced by "_"; valid for every valid product name.
std::string default_assembly_name(std::string_view product);

}  // namespace zorvex
