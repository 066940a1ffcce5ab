// SOURCE_DATE_EPOCH: the one time a package records (the image's time stamp
// and a signature's signing time), so the same input gives the same bytes.
#pragma once

#include <cstdint>
#include <optional>

namespace zorvex {

inline constexpr const char* source_date_variable = "SOURCE_DATE_EPOCH";

// The variable's value, or nothing when it is unset or empty; throws
// UsageError when it is not a whole number of seconds that the image's
// 32-bit time stamp can hold.
std::optional<std::uint32_t> source_date_epoch();

}  // namespace zorvex
