// Checking SOURCE_DATE_EPOCH before any work, so that a value that is not a
// time the image's 32-bit time stamp can hold is refused, never replaced.
#include "platform/source_date.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "cli/command_line.h"
#include "base/text.h"

namespace zorvex {

std::optional<std::uint32_t> source_date_epoch() {
    const char* variable = std::getenv(source_date_variable);
    if (!variable || !*variable) return std::nullopt;
    const std::string_view text = variable;
    std::uint32_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError(std::string(source_date_variable) + "=" + quote(std::string(text)) +
                         ": not a whole number of seconds since 1970 from 0 to 4294967295 (the image's time stamp)");
    }
    return seconds;
}

}  // namespace zorvex
